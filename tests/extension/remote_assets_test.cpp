/*
 * Drives the remote asset client with a small catalogue in a temporary folder and a loopback
 * server that answers by content hash. Checks and downloads compare the catalogue with a record of
 * the files already held; a download leaves the missing ones to workers, which post events as
 * files arrive. Finish joins those workers before it drains the events, so a test sees the whole
 * batch. The record is kept in the docs folder, where a second client or a scan can pick up the
 * state.
 */
#include "extension/remote_assets.h"

#include "loopback_http.h"
#include "service_events.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Gives the SHA-256 as 64 lower-case hex digits. The catalogue's "h" value and the server's
// content paths both come from here, so the two must keep the same form.
std::string Sha(const std::string& bytes) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
    std::string hex;
    // Room for two hex digits and the terminator that snprintf adds.
    char two[3];
    for (unsigned char b : d) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Asset {
    std::string path, bytes;
    int64_t size;  // the catalogue's size, on purpose not always the byte count
};

class RemoteAssets : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/vq_rmc_XXXXXX";
        m_dir = mkdtemp(templ);
        // The documents folder lies one level below m_dir, so a file that escaped through "../"
        // would land where the test can look and TearDown can remove it.
        fs::create_directories(m_dir / "docs");
        DrainServiceEvents();
    }
    void TearDown() override {
        DrainServiceEvents();
        fs::remove_all(m_dir);
    }
    // Puts the JSON together by hand with no escaping, so paths must not hold quotes or
    // backslashes. The first entry of kAssets becomes "gfx/a.png":{"h":"<hash>","s":100}. A second
    // call in the same test overwrites the file.
    std::string WriteCatalogue(const std::vector<Asset>& assets) {
        std::string files;
        for (const Asset& a : assets) {
            if (!files.empty()) files += ",";
            files += "\"" + a.path + "\":{\"h\":\"" + Sha(a.bytes) + "\",\"s\":" + std::to_string(a.size) + "}";
        }
        const fs::path p = m_dir / "rasc_config.json";
        // The unnamed stream closes at the end of this statement, so the file is complete before
        // its path is handed out.
        std::ofstream(p) << "{\"id\":\"v7\",\"project\":\"proj\",\"time\":1700000000,\"files\":{" << files << "}}";
        return p.string();
    }
    std::string Docs() const { return (m_dir / "docs").string(); }
    // Waits for the workers and gives the batch's events.
    std::vector<EventMap> Finish(vq_rmc& c) {
        // Joining comes first, since an event posted after the drain would be missing here and
        // turn up in a later one.
        c.JoinWorkers();
        return DrainServiceEvents();
    }
    fs::path m_dir;
};

// The sizes make the totals easy to trace: the three files under gfx/ add up to 600, and
// gfx2/d.png brings the plain prefix "gfx" to 1000.
const std::vector<Asset> kAssets = {
    {"gfx/a.png", "AAAA", 100},
    {"gfx/sub/b.png", "BBBBBB", 200},
    {"gfx/sub/c.png", "CC", 300},
    {"gfx2/d.png", "DDD", 400},
};

TEST_F(RemoteAssets, CheckSelectsByPlainPrefix) {
    vq_rmc c(WriteCatalogue(kAssets), Docs());
    EXPECT_EQ(c.remote_assets_config_id(), "v7");
    EXPECT_EQ(c.remote_assets_local_config_id(), "");
    struct Case {
        const char* prefixes;
        const char* answer;
    };
    // Nothing is held yet, so matching files count as missing. Backslashes work as slashes:
    // gfx\sub gives 200 + 300 = 500. Overlapping prefixes add up: 100 for a.png plus 600 for gfx/
    // is 700. One prefix without a match turns the whole answer into not_found.
    const Case cases[] = {
        {"", R"({"r":"not_found"})"},
        {"gfx", R"({"r":"not_ready","size":1000,"count":4})"},  // gfx also selects gfx2/
        {"gfx\\sub", R"({"r":"not_ready","size":500,"count":2})"},
        {"gfx/a.png,gfx/", R"({"r":"not_ready","size":700,"count":4})"},  // a.png counted twice
        {"gfx/,music", R"({"r":"not_found"})"},
    };
    for (const Case& k : cases) EXPECT_EQ(c.remote_assets_check(k.prefixes), k.answer) << k.prefixes;
}

TEST_F(RemoteAssets, ListingGivesImmediateChildrenOnce) {
    vq_rmc c(WriteCatalogue(kAssets), Docs());
    // find_start gives the first name and find_next the ones after it. The empty name that ends
    // the loop is stored too, which is why the expected list closes with "".
    std::vector<std::string> names{c.remote_assets_find_start("gfx")};
    while (!names.back().empty()) names.push_back(c.remote_assets_find_next());
    EXPECT_EQ(names, (std::vector<std::string>{"a.png", "sub", ""}));  // not "2" of gfx2/
    EXPECT_EQ(c.remote_assets_find_start("./gfx/a.png"), "");  // a file: one empty name
    EXPECT_EQ(c.remote_assets_find_next(), "");
    // An empty path lists the top level here, whereas an empty prefix finds nothing in
    // remote_assets_check.
    EXPECT_EQ(c.remote_assets_find_start(""), "gfx");
    EXPECT_EQ(c.remote_assets_find_next(), "gfx2");

    vq_rmc none((m_dir / "missing.json").string(), Docs());
    EXPECT_EQ(none.remote_assets_find_start("gfx"), "");
    EXPECT_EQ(none.remote_assets_check("gfx"), R"({"r":"not_found"})");
    EXPECT_EQ(none.remote_assets_download("gfx"), R"({"r":"not_found"})");
}

TEST_F(RemoteAssets, DownloadVerifiesRecordsAndCompletes) {
    std::map<std::string, std::string> content;
    // The path is made of the server's own "/adt", the catalogue's project name and the hash of
    // the bytes; the file's name plays no part in it.
    for (const Asset& a : kAssets) content["/adt/proj/content/" + Sha(a.bytes)] = a.bytes;
    LoopbackHttp server([&](int fd, const std::string& request, LoopbackHttp&) {
        const size_t sp = request.find(' ');
        const std::string path = request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
        if (path.rfind("/bad/", 0) == 0) {  // the first server answers an error page
            LoopbackHttp::Send(fd, LoopbackHttp::Answer("404 Not Found", "missing"));
            return;
        }
        auto it = content.find(path);
        LoopbackHttp::Send(fd, it == content.end() ? LoopbackHttp::Answer("404 Not Found", "no")
                                                   : LoopbackHttp::Answer("200 OK", it->second));
    });
    // Keeps only the port from the server's URL, because the server list takes hosts without a
    // scheme. SetScheme then supplies "http", which the loopback server speaks.
    const std::string host = "127.0.0.1:" + server.Url("").substr(std::string("http://127.0.0.1:").size());
    vq_rmc c(WriteCatalogue(kAssets), Docs());
    c.SetScheme("http");
    c.remote_assets_set_servers(host + "/bad," + host + "/adt");
    EXPECT_EQ(c.Servers().size(), 2u);

    EXPECT_EQ(c.remote_assets_download("gfx/"), R"({"r":"start","size":600,"count":3})");
    const auto events = Finish(c);
    // Three download events and the closing one. The failed tries on the first server add no
    // events of their own.
    ASSERT_EQ(events.size(), 4u);
    // A set, because the files may finish in any order; only the running count in "downloaded" is
    // tied to the position.
    std::set<std::string> names;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i].at("id"), "remote_assets");
        EXPECT_EQ(events[i].at("status"), "download");
        EXPECT_EQ(events[i].at("total"), "3");
        EXPECT_EQ(events[i].at("total_size"), "600");  // catalogue sizes, not byte counts
        EXPECT_EQ(events[i].at("downloaded"), std::to_string(i + 1));
        names.insert(events[i].at("name"));
    }
    // Checked on the last event alone, since the earlier sums depend on which file finished first.
    EXPECT_EQ(events[2].at("downloaded_size"), "600");
    EXPECT_EQ(names, (std::set<std::string>{"gfx/a.png", "gfx/sub/b.png", "gfx/sub/c.png"}));
    EXPECT_EQ(events[3], (EventMap{{"id", "remote_assets"}, {"status", "complete"}}));
    EXPECT_EQ(ReadAll(m_dir / "docs/gfx/sub/b.png"), "BBBBBB");
    EXPECT_EQ(c.remote_assets_check("gfx/"), R"({"r":"ready"})");
    EXPECT_EQ(c.remote_assets_download("gfx/"), R"({"r":"ready"})");
    EXPECT_EQ(c.remote_assets_local_config_id(), "v7");

    // The record survives into a new client.
    vq_rmc again(WriteCatalogue(kAssets), Docs());
    EXPECT_EQ(again.remote_assets_local_config_id(), "v7");
    // The three files under gfx/ are known from the stored record, which leaves gfx2/d.png with
    // its 400.
    EXPECT_EQ(again.remote_assets_check("gfx"), R"({"r":"not_ready","size":400,"count":1})");
}

TEST_F(RemoteAssets, FailureOnEveryServerPostsOneError) {
    LoopbackHttp server([](int fd, const std::string&, LoopbackHttp&) {
        // The status is 200, so it is the hash comparison that has to reject these bytes.
        LoopbackHttp::Send(fd, LoopbackHttp::Answer("200 OK", "wrong bytes"));
    });
    const std::string host = "127.0.0.1:" + server.Url("").substr(std::string("http://127.0.0.1:").size());
    vq_rmc c(WriteCatalogue(kAssets), Docs());
    c.SetScheme("http");
    c.remote_assets_set_servers(host + "/adt");
    EXPECT_EQ(c.remote_assets_download("gfx"), R"({"r":"start","size":1000,"count":4})");
    const auto events = Finish(c);
    // Four files are wanted, yet the batch ends with a single error event and no download event.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (EventMap{{"id", "remote_assets"}, {"status", "error"}}));
    EXPECT_EQ(c.remote_assets_check("gfx"), R"({"r":"not_ready","size":1000,"count":4})");
}

TEST_F(RemoteAssets, CancelStopsTheBatchAndBusyRefusesANewOne) {
    std::map<std::string, std::string> content;
    for (const Asset& a : kAssets) content["/adt/proj/content/" + Sha(a.bytes)] = a.bytes;
    LoopbackHttp server([&](int fd, const std::string& request, LoopbackHttp& s) {
        s.WaitForRelease();  // the first fetch is held until the test lets it go
        const size_t sp = request.find(' ');
        auto it = content.find(request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1));
        LoopbackHttp::Send(fd, LoopbackHttp::Answer("200 OK", it == content.end() ? "x" : it->second));
    });
    const std::string host = "127.0.0.1:" + server.Url("").substr(std::string("http://127.0.0.1:").size());
    vq_rmc c(WriteCatalogue(kAssets), Docs());
    c.SetScheme("http");
    c.remote_assets_set_servers(host + "/adt");
    EXPECT_EQ(c.remote_assets_download("gfx/"), R"({"r":"start","size":600,"count":3})");
    EXPECT_EQ(c.remote_assets_download("gfx/"), R"({"r":"busy"})");
    // The order matters: the first batch must still be held for the second call to answer busy,
    // and the cancel must come before the release so that no file is recorded. Without the
    // release, the join in Finish would wait on an answer that is held back.
    c.remote_assets_cancel();
    server.Release();
    const auto events = Finish(c);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (EventMap{{"id", "remote_assets"}, {"status", "cancel"}}));
    // Files that landed after the request are on disk but not recorded.
    EXPECT_EQ(c.remote_assets_check("gfx/"), R"({"r":"not_ready","size":600,"count":3})");
}

TEST_F(RemoteAssets, ScanRebuildsTheRecordFromDisk) {
    vq_rmc c(WriteCatalogue(kAssets), Docs());
    fs::create_directories(m_dir / "docs/gfx/sub");
    std::ofstream(m_dir / "docs/gfx/a.png") << "AAAA";
    std::ofstream(m_dir / "docs/gfx/sub/b.png") << "changed";
    c.remote_assets_scan();
    EXPECT_EQ(c.remote_assets_local_config_id(), "v7");
    // a.png matches by hash, although its 4 bytes differ from the catalogue's 100. The changed
    // b.png and the absent c.png stay missing: 200 + 300 = 500.
    EXPECT_EQ(c.remote_assets_check("gfx/"), R"({"r":"not_ready","size":500,"count":2})");
    const std::string record = ReadAll(m_dir / "docs/rasc_local.json");
    // The record writes a slash inside a string as "\/", so the search text needs the backslash
    // too.
    EXPECT_NE(record.find("\"gfx\\/a.png\""), std::string::npos) << record;
    EXPECT_EQ(record.find(' '), std::string::npos);  // compact
}

TEST_F(RemoteAssets, PathsLeavingTheDocumentsFolderAreNeverFetched) {
    vq_rmc c(WriteCatalogue({{"../escape.bin", "X", 1}, {"/abs.bin", "Y", 1}}), Docs());
    // The entry matches the prefix but is left out of the work, so the answer is ready rather than
    // start, and the test needs neither a server nor a join.
    EXPECT_EQ(c.remote_assets_download("../"), R"({"r":"ready"})");
    EXPECT_EQ(c.remote_assets_download("/"), R"({"r":"ready"})");
    EXPECT_FALSE(fs::exists(m_dir / "escape.bin"));
}

}  // namespace
