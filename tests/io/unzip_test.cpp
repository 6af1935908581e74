// Zip extraction at once and as asynchronous work: entries land below the
// destination in the save area, names that climb out, absolute names and
// over-long paths are refused with nothing written outside, entries whose
// names differ only in case keep their own bytes, and the asynchronous form
// ends in one event.
#include "async_pump.h"
#include "core/job_manager.h"
#include "io/buffer_table.h"
#include "io/load_save.h"
#include "io/unzip.h"
#include "save_area.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// An archive of the entries (a name ending in '/' is a folder).
std::string MakeZip(const Entries& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    // zip_close gives up the reference that zip_open_from_source took over, so an extra one is
    // taken here; without it the finished bytes could not be read from target afterwards.
    zip_source_keep(target);
    std::vector<std::string> keep;
    // zip_source_buffer stores a pointer rather than a copy, and the data is read as late as
    // zip_close. Reserving up front stops the vector from moving its strings, which would leave
    // the pointers of short entries dangling.
    keep.reserve(entries.size());
    for (const auto& [name, bytes] : entries) {
        if (!name.empty() && name.back() == '/') {
            zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_RAW);
            continue;
        }
        keep.push_back(bytes);
        zip_source_t* s = zip_source_buffer(archive, keep.back().data(), keep.back().size(), 0);
        zip_file_add(archive, name.c_str(), s, ZIP_FL_ENC_RAW);
    }
    // The archive is written into target here, so the size must be asked for after this call and
    // keep must still be alive.
    zip_close(archive);
    zip_stat_t st;
    zip_source_stat(target, &st);
    std::string out(st.size, '\0');
    zip_source_open(target);
    zip_source_read(target, out.data(), st.size);
    zip_source_close(target);
    zip_source_free(target);
    zip_error_fini(&error);
    return out;
}

class Unzip : public SaveAreaTest {
protected:
    // One level below the save folder, so an entry that climbs out by a single step would land in
    // the save folder itself, where GetSave can look for it.
    std::string Dest() const { return SaveDir() + "/out"; }
};

TEST_F(Unzip, ImmediateExtractionRefusesNamesThatLeave) {
    const std::string longName = std::string(1100, 'n');
    PutSave("pack.zip", MakeZip({{"a.txt", "A"},
                                 {"sub/b.txt", "B"},
                                 {"../up.txt", "x"},
                                 {"sub\\..\\..\\mixed.txt", "x"},
                                 {"/abs.txt", "x"},
                                 {"Case.txt", "upper"},
                                 {"case.txt", "lower"},
                                 {longName, "x"},
                                 {"folder/", ""}}));
    EXPECT_EQ(Command_Unzip("pack.zip", Dest().c_str(), 0, 0, nullptr), 9);  // every entry counted
    EXPECT_EQ(GetSave("out/a.txt"), "A");
    EXPECT_EQ(GetSave("out/sub/b.txt"), "B");
    // Opened by index: each keeps its own bytes.
    EXPECT_EQ(GetSave("out/Case.txt"), "upper");
    EXPECT_EQ(GetSave("out/case.txt"), "lower");
    // Joined to the destination, "../up.txt" would become up.txt in the save folder. The mixed
    // entry gets to the same level if backslashes count as separators: down into sub, then up
    // twice.
    EXPECT_EQ(GetSave("up.txt"), "<none>");
    EXPECT_EQ(GetSave("mixed.txt"), "<none>");
    // An absolute name is not re-rooted below the destination either; the entry is dropped.
    EXPECT_EQ(Get(Dest() + "/abs.txt"), "<none>");
    EXPECT_TRUE(FilesOutsideAreas().empty());
    // The three are the two climbing names and the absolute one. The long name is looked for under
    // its own message.
    EXPECT_EQ(ConsoleCapture::Count("Suspicious zip entry"), 3);
    EXPECT_TRUE(ConsoleCapture::Has("too long"));

    // An archive that cannot be opened gives 0, the count of entries handled.
    EXPECT_EQ(Command_Unzip("missing.zip", Dest().c_str(), 0, 0, nullptr), 0);
    PutSave("junk.zip", "not an archive");
    EXPECT_EQ(Command_Unzip("junk.zip", Dest().c_str(), 0, 0, nullptr), 0);
    EXPECT_TRUE(ConsoleCapture::Has("Unable to open junk.zip for decompression"));
}

TEST(UnzipPaths, ValidPaths) {
    struct Case {
        const char* base;
        const char* path;
        bool valid;
    };
    // The base is matched without regard to case and must be followed by a separator and a name,
    // so "/s/outer/a" fails although it starts with "/s/out". Two dots count as a climb when they
    // are a whole component, which lets "a..b" through.
    const Case cases[] = {
        {"/s/out", "/s/out/a", true},        {"/s/out", "/S/OUT/a", true},         {"/s/out", "/s/out\\a", true},
        {"/s/out", "/s/out", false},          {"/s/out", "/s/outer/a", false},      {"/s/out", "/s/out/../a", false},
        {"/s/out", "/s/out/a\\..\\..", false}, {"/s/out", "/s/out/..", false},       {"/s/out", "/s/out/a..b", true},
        {"/s/out", "/t/out/a", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isValidPath(c.base, c.path), c.valid) << c.path;
}

class UnzipAsync : public Unzip {
protected:
    void SetUp() override {
        Unzip::SetUp();
        // The job manager is a global that TearDown leaves in place, so the first test creates it
        // and later ones reuse it.
        if (g_pJobMan == nullptr) {
            g_pJobMan = new JobManager();
            g_pJobMan->Init(4);
        }
    }
    void TearDown() override {
        FreeAllBuffers();
        Unzip::TearDown();
    }
    // Pumps until an event arrives (the decompression runs on a worker).
    std::vector<PumpedEvent> Await() {
        std::vector<PumpedEvent> events;
        // Gives up after 2000 rounds, at least four seconds of sleeping, and returns an empty
        // list, so a lost event fails the size check instead of hanging the run.
        for (int i = 0; i < 2000 && events.empty(); ++i) {
            events = PumpAsync();
            if (events.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return events;
    }
};

TEST_F(UnzipAsync, EndsInOneEvent) {
    PutSave("pack.zip", MakeZip({{"a.txt", "A"}, {"../up.txt", "x"}, {"d/b.txt", "B"}}));
    const int id = Command_Unzip_Async("pack.zip", Dest().c_str());
    ASSERT_GE(id, 0);
    const auto events = Await();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, 72);
    EXPECT_EQ(events[0].numbers.at("id"), id);
    // Status 0 although "../up.txt" was refused: a skipped entry does not make the whole request
    // fail.
    EXPECT_EQ(events[0].numbers.at("status"), 0);
    EXPECT_EQ(GetSave("out/a.txt"), "A");
    EXPECT_EQ(GetSave("out/d/b.txt"), "B");
    EXPECT_TRUE(FilesOutsideAreas().empty());
    int last = 0, total = 0;
    EXPECT_EQ(CountBuffers(last, total), 0);  // the archive and entry buffers are gone
}

TEST_F(UnzipAsync, FoldersOnlyAndMissingArchives) {
    PutSave("dirs.zip", MakeZip({{"x/", ""}, {"y/", ""}}));
    // With no file to write, the request must still finish with its event.
    const int id = Command_Unzip_Async("dirs.zip", Dest().c_str());
    auto events = Await();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].numbers.at("id"), id);
    EXPECT_EQ(events[0].numbers.at("status"), 0);

    // A missing archive still yields a valid id; the failure is told later through the event's
    // status.
    const int missing = Command_Unzip_Async("missing.zip", Dest().c_str());
    ASSERT_GE(missing, 0);
    events = Await();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].numbers.at("id"), missing);  // the event names the request the script was given
    EXPECT_EQ(events[0].numbers.at("status"), -1);
}

}  // namespace
