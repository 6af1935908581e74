// The file built-ins as scripts reach them: numbered binary and text files with
// their slot limit, files, folders and searches, file names, the open INI file,
// and zip archives built from files.
#include "async_pump.h"
#include "builtin_calls.h"
#include "core/job_manager.h"
#include "io/buffer_async.h"
#include "io/buffer_table.h"
#include "io/ds_grid.h"
#include "io/file_slots.h"
#include "io/unzip.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// Exercises the file built-ins against a temporary save area and a separate bundle folder. Tests
// place files with PutSave and PutBundle, act through Call, and then compare the returned value,
// the last error and the bytes left in either folder. Reads may come from the bundle, but changes
// land in the save area and leave the bundle as it was. Numbered files keep their state between
// calls, so a test has to close a file before it checks the written content.
class FileBuiltins : public BuiltinTest {
protected:
    // Some tests leave files open, so the slots are finalized first, while the save area those
    // files belong to still exists.
    void TearDown() override {
        FINALIZE_FileSlots();
        BuiltinTest::TearDown();
    }
};

TEST_F(FileBuiltins, BinarySlotsAndTheirLimit) {
    std::vector<double> handles;
    for (int i = 0; i < 31; ++i) handles.push_back(Num(Call("file_bin_open", {"f" + std::to_string(i), 1})));
    EXPECT_EQ(handles.front(), 1);
    EXPECT_EQ(handles.back(), 31);
    EXPECT_EQ(Num(Call("file_bin_open", {"extra", 1})), -1);
    EXPECT_EQ(LastError(), "Cannot open another file (maximum exceeded).");
    EXPECT_EQ(GetSave("f4"), "<none>");  // nothing before the close
    // Handles start at 1, so f4, the fifth file opened, has handle 5. Byte 65 is the letter A.
    Call("file_bin_write_byte", {5, 65});
    EXPECT_EQ(Num(Call("file_bin_close", {5})), 1);
    EXPECT_EQ(GetSave("f4"), "A");
    EXPECT_EQ(Num(Call("file_bin_open", {"again", 0})), -1);  // missing, read-only
    // Closing f4 freed the one available slot, and the failed open above did not use it up, so
    // handle 5 comes back.
    EXPECT_EQ(Num(Call("file_bin_open", {"f4", 0})), 5);
    // Valid handles run from 1 to 31. The errors are cleared on each pass so that an earlier
    // message cannot satisfy the check.
    for (double h : {0.0, 32.0, 40.0}) {
        Errors().clear();
        Call("file_bin_close", {h});
        EXPECT_EQ(LastError(), "Trying to close unopened file.") << h;
    }
    Call("file_bin_rewrite", {0});
    EXPECT_EQ(LastError(), "Trying to rewrite unopened file.");
    Call("file_bin_position", {33});
    EXPECT_EQ(LastError(), "File is not opened.");
}

TEST_F(FileBuiltins, BinaryReadWriteAndTheBundle) {
    PutSave("data.bin", std::string("\x01\xFF", 2));
    const Arg h = Call("file_bin_open", {"data.bin", 2});
    EXPECT_EQ(Num(Call("file_bin_read_byte", {h})), 1);
    EXPECT_EQ(Num(Call("file_bin_size", {h})), 2);
    EXPECT_EQ(Num(Call("file_bin_position", {h})), 1);  // the size does not move it
    EXPECT_EQ(Num(Call("file_bin_read_byte", {h})), 255);
    Errors().clear();
    // Reading past the end returns 0, which is also a possible byte; the error is what tells the
    // two apart.
    EXPECT_EQ(Num(Call("file_bin_read_byte", {h})), 0);
    EXPECT_EQ(LastError(), "Error reading byte.");
    // Just the low byte is kept, so 0x102 is stored as 2.
    Call("file_bin_write_byte", {h, 0x102});
    Call("file_bin_close", {h});
    EXPECT_EQ(GetSave("data.bin"), std::string("\x01\xFF\x02", 3));
    const Arg r = Call("file_bin_open", {"data.bin", 0});
    Call("file_bin_write_byte", {r, 7});  // read-only: nothing
    // Closing returns 0 for the read-only file, against 1 for a file that was written.
    EXPECT_EQ(Num(Call("file_bin_close", {r})), 0);
    EXPECT_EQ(GetSave("data.bin"), std::string("\x01\xFF\x02", 3));

    // A bundle file opened for writing keeps its content and lands in the save area.
    PutBundle("level.bin", "LVL");
    const Arg b = Call("file_bin_open", {"level.bin", 2});
    Call("file_bin_seek", {b, 3});
    Call("file_bin_write_byte", {b, '!'});
    EXPECT_EQ(Num(Call("file_bin_close", {b})), 1);
    EXPECT_EQ(GetSave("level.bin"), "LVL!");
    EXPECT_EQ(Get(BundleDir() + "/level.bin"), "LVL");
}

TEST_F(FileBuiltins, TextFiles) {
    const Arg w = Call("file_text_open_write", {"t.txt"});
    Call("file_text_write_string", {w, "a"});
    Call("file_text_writeln", {w});
    Call("file_text_write_string", {w, "b"});
    // A real is written with up to six significant digits and one space after it, and writeln adds
    // a carriage return and a line feed.
    Call("file_text_write_real", {w, 3.14159265});
    Call("file_text_write_real", {w, 1e20});
    EXPECT_EQ(Num(Call("file_text_close", {w})), 1);
    EXPECT_EQ(GetSave("t.txt"), "a\r\nb3.14159 1e+20 ");

    // The literal is split because a hex escape takes in any hex digits that follow, and the 1 and
    // 2 would become part of it. The three leading bytes are the UTF-8 byte order mark, which the
    // reader skips.
    PutSave("n.txt", "\xEF\xBB\xBF" "12 abc\r\ncd");
    const Arg r = Call("file_text_open_read", {"n.txt"});
    EXPECT_EQ(Num(Call("file_text_read_real", {r})), 12);
    // The next characters are no number, so the result is 0 and the letters stay unread for the
    // string call below.
    EXPECT_EQ(Num(Call("file_text_read_real", {r})), 0);
    EXPECT_EQ(Text(Call("file_text_read_string", {r})), "abc");
    EXPECT_EQ(Num(Call("file_text_eoln", {r})), 1);
    EXPECT_EQ(Text(Call("file_text_readln", {r})), "\r\n");
    EXPECT_EQ(Text(Call("file_text_read_string", {r})), "cd");
    EXPECT_EQ(Num(Call("file_text_eof", {r})), 1);
    EXPECT_EQ(Text(Call("file_text_readln", {r})), "");
    Call("file_text_write_string", {r, "x"});
    EXPECT_EQ(LastError(), "File not opened for writing.");
    EXPECT_EQ(Num(Call("file_text_close", {r})), 0);
    Call("file_text_eof", {r});
    EXPECT_EQ(LastError(), "File is not opened for reading.");

    // Unlike a file, text given directly keeps its byte order mark as content.
    const Arg s = Call("file_text_open_from_string", {"\xEF\xBB\xBFq"});
    EXPECT_EQ(Text(Call("file_text_read_string", {s})), "\xEF\xBB\xBFq");
    EXPECT_EQ(Num(Call("file_text_open_from_string", {5})), -1);
    EXPECT_TRUE(ConsoleCapture::Has("ERROR!!! :: wrong type for filename"));

    PutBundle("log.txt", "first");
    // Appending to a bundle file starts from its content but writes to the save area. The line
    // feed in the added text comes out as a carriage return and line feed.
    const Arg a = Call("file_text_open_append", {"log.txt"});
    Call("file_text_write_string", {a, "\nsecond"});
    Call("file_text_close", {a});
    EXPECT_EQ(GetSave("log.txt"), "first\r\nsecond");
    EXPECT_EQ(Get(BundleDir() + "/log.txt"), "first");
    EXPECT_EQ(Num(Call("file_text_open_read", {"missing.txt"})), -1);
    // A path that climbs out of the save area is refused with the same -1 as a missing file, and
    // nothing is created outside.
    EXPECT_EQ(Num(Call("file_text_open_write", {"../../x.txt"})), -1);
    EXPECT_TRUE(FilesOutsideAreas().empty());
}

TEST_F(FileBuiltins, FilesFoldersAndSearches) {
    PutSave("a.dat", "A");
    PutBundle("a.dat", "bundle A");
    PutBundle("b.dat", "B");
    EXPECT_EQ(Num(Call("file_exists", {"b.dat"})), 1);
    EXPECT_EQ(Num(Call("file_exists", {"c.dat"})), 0);
    // The search covers both folders, and a name found in both is listed once. An empty text marks
    // the end, and also follows a closed search.
    EXPECT_EQ(Text(Call("file_find_first", {"*.dat", 0})), "a.dat");
    EXPECT_EQ(Text(Call("file_find_next")), "b.dat");  // a.dat of the bundle listed once
    EXPECT_EQ(Text(Call("file_find_next")), "");
    Call("file_find_close");
    EXPECT_EQ(Text(Call("file_find_next")), "");
    // Copying returns 0 on success and -1 on failure, whereas rename and delete return 1 and 0.
    // The missing folder in the target path is created.
    EXPECT_EQ(Num(Call("file_copy", {"b.dat", "copies/b2.dat"})), 0);
    EXPECT_EQ(GetSave("copies/b2.dat"), "B");
    EXPECT_EQ(Num(Call("file_copy", {"none.dat", "x.dat"})), -1);
    EXPECT_EQ(Num(Call("file_rename", {"a.dat", "renamed.dat"})), 1);
    EXPECT_EQ(GetSave("renamed.dat"), "A");
    EXPECT_EQ(Num(Call("file_rename", {"b.dat", "c.dat"})), 0);  // bundle files are not renamed
    EXPECT_EQ(Num(Call("file_delete", {"renamed.dat"})), 1);
    EXPECT_EQ(Num(Call("file_delete", {"b.dat"})), 0);
    EXPECT_EQ(Get(BundleDir() + "/b.dat"), "B");
    EXPECT_EQ(Num(Call("directory_create", {"one/two"})), 1);
    EXPECT_EQ(Num(Call("directory_exists", {"one/two"})), 1);
    EXPECT_EQ(Num(Call("directory_exists", {"three"})), 0);
    EXPECT_EQ(Num(Call("file_copy", {"b.dat", "../../escape.dat"})), -1);
    EXPECT_EQ(Num(Call("file_rename", {"copies/b2.dat", "../../escape.dat"})), 0);
    EXPECT_EQ(Num(Call("file_attributes", {"b.dat", 255})), 0);
    EXPECT_TRUE(FilesOutsideAreas().empty());
}

TEST_F(FileBuiltins, FileNames) {
    struct Case {
        const char* name;
        std::vector<Arg> args;
        const char* result;
    };
    // The new extension replaces the old one from its dot onwards and is used as given, so "a.txt"
    // with "dat" becomes "adat". A name without a dot gets one: "a" with "dat" becomes "a.dat". A
    // number in place of a name gives empty text.
    const Case cases[] = {
        {"filename_change_ext", {"a.txt", ".dat"}, "a.dat"},
        {"filename_change_ext", {"a.txt", "dat"}, "adat"},
        {"filename_change_ext", {"a", "dat"}, "a.dat"},
        {"filename_change_ext", {"a", ".dat"}, "a.dat"},
        {"filename_ext", {"archive.tar.gz"}, ".gz"},
        {"filename_ext", {"plain"}, ""},
        {"filename_name", {"dir\\sub/file.txt"}, "file.txt"},
        {"filename_drive", {"x/y"}, "x/y"},
        {"filename_path", {"dir/file"}, "dir/"},
        {"filename_dir", {"dir/file"}, "dir"},
        {"filename_path", {"nowhere"}, ""},
        {"filename_name", {5}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Text(Call(c.name, c.args)), c.result) << c.name;
    Call("filename_path", {5});
    EXPECT_EQ(LastError(), "null string passed to filename_path");
    // With a file of that name in the save area, filename_path gives the full folder, while the
    // unknown name in the table above gives empty text.
    PutSave("here.txt", "x");
    EXPECT_EQ(Text(Call("filename_path", {"here.txt"})), SaveDir() + "/");
    setenv("VQ_TEST_VARIABLE", "value", 1);
    EXPECT_EQ(Text(Call("environment_get_variable", {"VQ_TEST_VARIABLE"})), "value");
    EXPECT_EQ(Text(Call("environment_get_variable", {"VQ_NOT_SET_ANYWHERE"})), "");
    EXPECT_EQ(Text(Call("parameter_string", {-1})), "");
}

TEST_F(FileBuiltins, IniFiles) {
    EXPECT_EQ(Text(Call("ini_close")), "");
    Errors().clear();
    // With no INI file open the default still comes back, along with an error. Reading, writing
    // and deleting each have their own message.
    EXPECT_EQ(Num(Call("ini_read_real", {"s", "k", 4})), 4);
    EXPECT_EQ(LastError(), "Trying to read from undefined INI file");
    Call("ini_write_string", {"s", "k", "v"});
    EXPECT_EQ(LastError(), "Trying to write to undefined INI file");
    Call("ini_key_delete", {"s", "k"});
    EXPECT_EQ(LastError(), "Trying to change undefined INI file");

    PutSave("opts.ini", "[s]\nword=abc\n");
    Call("ini_open", {"opts.ini"});
    // The key exists but its text is no number, so the result is 0; the default is returned for a
    // missing key.
    EXPECT_EQ(Num(Call("ini_read_real", {"s", "word", 9})), 0);
    EXPECT_EQ(Num(Call("ini_read_real", {"s", "none", 9})), 9);
    EXPECT_EQ(Text(Call("ini_read_string", {"s", "none", 3})), "3");
    // Opening a second file closes the first. Neither was changed, so nothing is written for
    // either of them.
    Call("ini_open", {"other.ini"});  // unchanged: not written back
    EXPECT_EQ(GetSave("opts.ini"), "[s]\nword=abc\n");
    EXPECT_EQ(GetSave("other.ini"), "<none>");
    Call("ini_write_real", {"n", "two", 2});
    EXPECT_EQ(Num(Call("ini_key_exists", {"n", "two"})), 1);
    EXPECT_EQ(Num(Call("ini_section_exists", {"n"})), 1);
    // The close returns the same text that it writes to the file. The real was stored with six
    // decimals and in quotes.
    EXPECT_EQ(Text(Call("ini_close")), "[n]\r\ntwo=\"2.000000\"\r\n");
    EXPECT_EQ(GetSave("other.ini"), "[n]\r\ntwo=\"2.000000\"\r\n");
    Call("ini_open_from_string", {"[a]\nb=c"});
    Call("ini_section_delete", {"a"});
    EXPECT_EQ(Text(Call("ini_close")), "");
}

class ZipBuiltins : public FileBuiltins {
protected:
    void SetUp() override {
        FileBuiltins::SetUp();
        // Saving and asynchronous unzipping need the job manager. It is global, so it is created
        // once and kept for later tests.
        if (g_pJobMan == nullptr) {
            g_pJobMan = new JobManager();
            g_pJobMan->Init(4);
        }
    }
    // Frees a zip object that is no longer saving (no collection runs here).
    static void Drop(Arg& zip) {
        ZZObjectBase::Free(zip.v.pObj, false);
        // The object is gone, so the value is marked undefined to keep the Arg destructor from
        // releasing it again.
        zip.v.kind = VALUE_UNDEFINED;
    }
    // Pumps until a first event arrives, for 2000 rounds with 2 ms of sleep, about four seconds or
    // more. The list is empty if none came, so callers check its size before they index it.
    std::vector<PumpedEvent> Await() {
        std::vector<PumpedEvent> events;
        for (int i = 0; i < 2000 && events.empty(); ++i) {
            events = PumpAsync();
            if (events.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return events;
    }
};

TEST_F(ZipBuiltins, BuildAnArchiveAndUnpackIt) {
    PutSave("one.txt", "first file");
    PutBundle("two.txt", "second file");
    Arg zip = Call("zip_create", {12});
    EXPECT_TRUE(ConsoleCapture::Has("compression level must be between 0 and 9 but specified value was 12"));
    ASSERT_EQ(KindOf(zip.v), VALUE_OBJECT);
    EXPECT_EQ(Num(Call("zip_save", {zip, "empty.zip"})), -1);  // no entries: no event
    EXPECT_TRUE(PumpAsync().empty());
    EXPECT_EQ(Num(Call("zip_add_file", {zip, "a/one.txt", "one.txt"})), 0);
    EXPECT_EQ(Num(Call("zip_add_file", {zip, "two.txt", "two.txt"})), 0);
    Call("zip_add_file", {5, "x", "y"});
    EXPECT_EQ(LastError(), "zip_add_file() - first argument should be zip file object");
    const double id = Num(Call("zip_save", {zip, "made.zip"}));
    ASSERT_GE(id, 0);
    // No event has been pumped since the save began, so the archive still counts as being saved,
    // and both another save and a new entry are refused.
    Call("zip_save", {zip, "again.zip"});
    EXPECT_EQ(LastError(), "zip_save() - can't trigger save as a save of the specified zip file is currently in progress");
    Call("zip_add_file", {zip, "late.txt", "one.txt"});
    EXPECT_EQ(LastError(), "zip_add_file() - can't add new file as specified zip file is currently being saved");
    auto events = Await();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].numbers.at("id"), id);
    EXPECT_EQ(events[0].numbers.at("status"), 0);
    EXPECT_NE(GetSave("made.zip"), "<none>");

    // The direct form returns the number of files unpacked. The asynchronous one returns an id
    // that its event repeats.
    EXPECT_EQ(Num(Call("zip_unzip", {"made.zip", "unpacked"})), 2);
    EXPECT_EQ(GetSave("unpacked/a/one.txt"), "first file");
    EXPECT_EQ(GetSave("unpacked/two.txt"), "second file");
    const double unzipId = Num(Call("zip_unzip_async", {"made.zip", "async"}));
    events = Await();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].numbers.at("id"), unzipId);
    EXPECT_EQ(GetSave("async/two.txt"), "second file");
    EXPECT_EQ(Num(Call("zip_unzip", {"missing.zip", "x"})), 0);
    Drop(zip);
}

TEST_F(ZipBuiltins, AMissingSourceFailsTheArchive) {
    Arg zip = Call("zip_create");
    // A missing source is not what this call reports; it shows up in the save event as status -1,
    // with no archive left behind.
    Call("zip_add_file", {zip, "gone.txt", "gone.txt"});
    const double id = Num(Call("zip_save", {zip, "broken.zip"}));
    auto events = Await();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].numbers.at("id"), id);
    EXPECT_EQ(events[0].numbers.at("status"), -1);
    EXPECT_EQ(GetSave("broken.zip"), "<none>");
    Call("buffer_async_group_begin", {"g"});
    Call("zip_save", {zip, "in_group.zip"});
    EXPECT_EQ(LastError(), "zip_save() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
    Call("zip_unzip_async", {"x.zip", "y"});
    EXPECT_EQ(LastError(),
              "zip_unzip_async() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
    Call("buffer_async_group_begin", {"g"});
    // The group opened here is not ended, so its state is dropped rather than carried into the
    // next test.
    FINALIZE_BufferAsync();
    Drop(zip);
}

TEST_F(ZipBuiltins, LoadCsvReportsItsArgument) {
    const Arg r = Call("load_csv", {5});
    EXPECT_EQ(LastError(), "load_csv - parameter should be a filename");
    EXPECT_EQ(RefTypeOf(r.v.v64), static_cast<uint32_t>(REFID_DS_GRID));
    EXPECT_EQ(RefIndexOf(r.v.v64), -1);
}

TEST_F(ZipBuiltins, LoadCsvFillsAGridOfTextCells) {
    // Lines may end in either style, and the blank line adds no row, which leaves three. Quotes
    // keep a comma inside a cell, and a doubled quote stands for one, so the last cell reads say
    // "hi". The widest row sets the width of 3.
    PutSave("table.csv", "a,b,c\r\n1,2\n\n\"x,y\",\"say \"\"hi\"\"\"\n");
    const Arg r = Call("load_csv", {"table.csv"});
    ASSERT_EQ(RefTypeOf(r.v.v64), static_cast<uint32_t>(REFID_DS_GRID));
    CDS_Grid* grid = DsGrid_Get(RefIndexOf(r.v.v64));
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->m_width, 3);
    ASSERT_EQ(grid->m_height, 3);
    // A null pointer marks a cell that its shorter row does not reach; such a cell holds the real
    // 0 and not empty text.
    const char* texts[3][3] = {{"a", "b", "c"}, {"1", "2", nullptr}, {"x,y", "say \"hi\"", nullptr}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            const RValue* cell = grid->Cell(x, y);
            if (texts[y][x] == nullptr) {
                EXPECT_EQ(KindOf(*cell), VALUE_REAL) << x << "," << y;
                EXPECT_EQ(cell->val, 0.0);
            } else {
                ASSERT_EQ(KindOf(*cell), VALUE_STRING) << x << "," << y;
                EXPECT_STREQ(RValue_StringText(*cell), texts[y][x]);
            }
        }
    // A missing file gives the grid reference with index -1.
    const Arg missing = Call("load_csv", {"absent.csv"});
    EXPECT_EQ(RefTypeOf(missing.v.v64), static_cast<uint32_t>(REFID_DS_GRID));
    EXPECT_EQ(RefIndexOf(missing.v.v64), -1);
}

}  // namespace
