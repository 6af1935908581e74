// Game file names: where each lands, what is refused (and touches nothing), the
// fallback of reads to the bundle, and the folders that writes make.
#include "core/memory_manager.h"
#include "io/file_dirs.h"
#include "io/file_paths.h"
#include "io/load_save.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// One set of areas for the whole binary (the temporary and cache folders are
// fixed once made): bundle, data, cache and tmp under a fresh folder.
const std::string& Root() {
    static const std::string root = [] {
        char templ[] = "/tmp/vq_paths_XXXXXX";
        std::string r = mkdtemp(templ);
        for (const char* d : {"/bundle", "/data", "/cache", "/tmp", "/outside"}) mkdir((r + d).c_str(), 0755);
        setenv("VELQOR_BUNDLE", (r + "/bundle").c_str(), 1);
        setenv("XDG_DATA_HOME", (r + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (r + "/cache").c_str(), 1);
        setenv("TMPDIR", (r + "/tmp").c_str(), 1);
        MakeTempDir();
        return r;
    }();
    // Removed when the test binary ends.
    static const struct Cleanup {
        ~Cleanup() { std::filesystem::remove_all(root); }
    } cleanup;
    return root;
}
std::string Save() { return Root() + "/data/Velqor"; }

void Touch(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string ReadText(uint8_t* (*read)(const char*, size_t*), const char* name) {
    size_t length = 0;
    uint8_t* data = read(name, &length);
    std::string s = data != nullptr ? std::string(reinterpret_cast<char*>(data), length) : "<null>";
    MemoryManager::Free(data);
    return s;
}

// The temporary folder is the process's own: it goes, with what was written
// in it, when the process ends. The child is a fresh run of this binary (no
// folder made yet) that makes its folder in a place the parent made and names
// in the environment the child inherits.
TEST(FilePaths, TheTemporaryFolderGoesWhenTheProcessEnds) {
    if (std::getenv("VQ_EXIT_PLACE") == nullptr) {
        char templ[] = "/tmp/vq_exit_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        mkdir((std::string(templ) + "/place").c_str(), 0755);
        mkdir((std::string(templ) + "/kept").c_str(), 0755);
        setenv("VQ_EXIT_PLACE", templ, 1);
    }
    const std::string base = std::getenv("VQ_EXIT_PLACE");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("TMPDIR", (base + "/place").c_str(), 1);
            MakeTempDir();
            const char* temp = File_TempDir();
            if (temp == nullptr || std::string(temp).rfind(base + "/place/", 0) != 0) std::_Exit(2);
            Touch(std::string(temp) + "left.txt", "left");
            mkdir((std::string(temp) + "sub").c_str(), 0755);
            Touch(std::string(temp) + "sub/deeper.txt", "deeper");
            symlink((base + "/kept").c_str(), (std::string(temp) + "kept_link").c_str());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(base + "/place")) left.push_back(entry.path());
    EXPECT_TRUE(left.empty()) << left.front();
    // The link was removed, not followed: what it named is still there.
    EXPECT_TRUE(Exists(base + "/kept"));
    std::filesystem::remove_all(base);
    unsetenv("VQ_EXIT_PLACE");
}

TEST(FilePaths, NamesLandInTheirAreasOrAreRefused) {
    const std::string r = Root();
    ASSERT_NE(File_TempDir(), nullptr);
    const std::string temp = File_TempDir();
    ASSERT_EQ(temp.rfind(r + "/tmp/Velqor.", 0), 0u) << temp;
    mkdir(Save().c_str(), 0700);
    symlink((r + "/outside").c_str(), (Save() + "/out").c_str());
    const std::string tooLong(PATH_MAX + 10, 'a');
    const std::string longPart = "d/" + std::string(300, 'b');
    struct Case {
        std::string name;
        bool forWriting;
        bool inBundle;
        const char* expected;  // path below the root, or null: refused
    } cases[] = {
        {"save.txt", true, false, "/data/Velqor/save.txt"},
        {"dir\\file.txt", true, false, "/data/Velqor/dir/file.txt"},
        {"a/./../b.txt", true, false, "/data/Velqor/b.txt"},
        {"Sub Dir/My File.TXT", false, true, "/bundle/sub_dir/my_file.txt"},
        {r + "/bundle/x.txt", false, false, "/bundle/x.txt"},
        {r + "/bundle/x.txt", true, false, "/data/Velqor/x.txt"},  // the bundle is read-only
        {r + "/cache/Velqor/org.velqor.runtime/c.bin", true, false, "/cache/Velqor/org.velqor.runtime/c.bin"},
        {temp + "t.bin", true, false, nullptr},  // checked below: the temporary folder's own name
        {"../escape.txt", true, false, nullptr},
        {"a/../../escape.txt", false, true, nullptr},
        {"/etc/passwd", false, false, nullptr},
        {"/etc/passwd", true, false, nullptr},
        {r + "/outside/x", false, false, nullptr},
        {r + "/data/Velqor/../../outside/x", true, false, nullptr},
        {"out/secret", false, false, nullptr},  // a link that leads out
        {"out/new.txt", true, false, nullptr},
        {tooLong, true, false, nullptr},
        {longPart, true, false, nullptr},
        {"", true, false, nullptr},
    };
    for (const Case& c : cases) {
        ResolvedPath p;
        std::string error;
        const bool ok = File_ResolveName(c.name.c_str(), c.forWriting, c.inBundle, &p, &error);
        if (c.name == temp + "t.bin") {
            EXPECT_TRUE(ok) << error;
            EXPECT_EQ(p.path, temp + "t.bin");
            EXPECT_EQ(p.area, FileArea::Temp);
            continue;
        }
        if (c.expected == nullptr) {
            EXPECT_FALSE(ok) << c.name.substr(0, 80) << " -> " << p.path;
            EXPECT_FALSE(error.empty());
        } else {
            EXPECT_TRUE(ok) << c.name << ": " << error;
            EXPECT_EQ(p.path, r + c.expected) << c.name;
        }
    }
    // A NUL inside a script string ends nothing early: the name is refused.
    const char withNul[] = "ok.txt\0../../etc/passwd";
    ResolvedPath p;
    std::string error;
    EXPECT_FALSE(File_ResolveName(withNul, sizeof withNul - 1, true, false, &p, &error));
}

TEST(FilePaths, WholeFilesAndRefusedNamesTouchNothing) {
    const std::string r = Root();
    ASSERT_TRUE(LoadSave::WriteFile("deep/er/file.txt", "hello", 5));
    struct stat st;
    ASSERT_EQ(stat((Save() + "/deep").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(LoadSave::SaveFileExists("deep/er/file.txt"));
    EXPECT_TRUE(LoadSave::SaveFileExists("deep"));  // folders can be opened too
    EXPECT_EQ(ReadText(LoadSave::ReadSaveFile, "deep/er/file.txt"), "hello");

    // Reads fall back to the bundle; the save area's copy wins when there is one.
    Touch(r + "/bundle/level.txt", "bundle");
    EXPECT_EQ(ReadText(LoadSave::ReadFile, "level.txt"), "bundle");
    ASSERT_TRUE(LoadSave::WriteFile("level.txt", "saved", 5));
    EXPECT_EQ(ReadText(LoadSave::ReadFile, "level.txt"), "saved");
    EXPECT_TRUE(LoadSave::RemoveSaveFile("level.txt"));
    EXPECT_EQ(ReadText(LoadSave::ReadFile, "level.txt"), "bundle");

    // Refused: nothing written, read or removed.
    Touch(r + "/outside/keep.txt", "keep");
    EXPECT_FALSE(LoadSave::WriteFile("../../outside/new.txt", "x", 1));
    EXPECT_FALSE(Exists(r + "/outside/new.txt"));
    EXPECT_FALSE(LoadSave::RemoveSaveFile((r + "/outside/keep.txt").c_str()));
    EXPECT_TRUE(Exists(r + "/outside/keep.txt"));
    EXPECT_EQ(ReadText(LoadSave::ReadFile, (r + "/outside/keep.txt").c_str()), "<null>");
    char out[64] = "untouched";
    EXPECT_EQ(LoadSave::_GetSaveFileName(out, sizeof out, "../x"), -1);
    EXPECT_STREQ(out, "");
    // A path that does not fit the destination is refused, never cut.
    char tiny[8];
    EXPECT_EQ(LoadSave::_GetSaveFileName(tiny, sizeof tiny, "save.txt"), -1);
}

TEST(FilePaths, CacheFolderAndNamePieces) {
    Root();
    const char* cache = File_CacheDir();
    ASSERT_NE(cache, nullptr);
    struct stat st;
    ASSERT_EQ(stat(cache, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_TRUE(ForceDirectories((std::string(cache) + "a/b/c/").c_str()));
    EXPECT_EQ(stat((std::string(cache) + "a/b/c").c_str(), &st), 0);

    struct Piece {
        const char* name;
        const char* file;
        const char* ext;
    } pieces[] = {
        {"dir/name.tar.gz", "name.tar.gz", ".gz"},
        {"dir\\name", "name", ""},
        {"folder.d/name", "name", ".d/name"},
    };
    for (const Piece& p : pieces) {
        char* file = ExtractFileName(p.name);
        char* ext = ExtractFileExt(p.name);
        EXPECT_STREQ(file, p.file);
        EXPECT_STREQ(ext, p.ext);
        MemoryManager::Free(file);
        MemoryManager::Free(ext);
    }
}

}  // namespace
