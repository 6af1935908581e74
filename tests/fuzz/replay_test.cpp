// Every fuzz target's corpus and every crash input found so far, run through
// the target's entry in the normal test build. An input that brings back a
// fault fails the test through the sanitizers.
#include "fuzz_target.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> TargetNames() {
    std::vector<std::string> names;
    for (const FuzzTargetInfo& t : FuzzTargets()) names.push_back(t.name);
    return names;
}

FuzzEntry EntryOf(const std::string& name) {
    for (const FuzzTargetInfo& t : FuzzTargets())
        if (name == t.name) return t.entry;
    return nullptr;
}

std::vector<fs::path> FilesIn(const fs::path& dir) {
    std::vector<fs::path> files;
    if (!fs::is_directory(dir)) return files;
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<uint8_t> Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Replay : public ::testing::TestWithParam<std::string> {
protected:
    void TearDown() override { fuzz::StopRuntime(); }
};

TEST_P(Replay, EveryCorpusAndCrashInputRunsCleanly) {
    const std::string name = GetParam();
    const FuzzEntry entry = EntryOf(name);
    ASSERT_NE(entry, nullptr);
    const fs::path root = VQ_FUZZ_INPUTS;
    const std::vector<fs::path> corpus = FilesIn(root / "corpus" / name);
    // Every target starts from seeds of its own.
    ASSERT_FALSE(corpus.empty()) << "no corpus for " << name;
    std::vector<fs::path> inputs = corpus;
    for (const fs::path& p : FilesIn(root / "crashes" / name)) inputs.push_back(p);
    for (const fs::path& p : inputs) {
        SCOPED_TRACE(p.string());
        const std::vector<uint8_t> bytes = Read(p);
        EXPECT_EQ(entry(bytes.data(), bytes.size()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, Replay, ::testing::ValuesIn(TargetNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
