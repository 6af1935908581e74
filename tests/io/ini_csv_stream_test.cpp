// INI files (grammar, first-wins rules, LF and CRLF comments, quoting on
// write-back), CSV text into rows of cells, and the files that scripts open
// over buffers.
#include "io/buffer.h"
#include "io/csv_reader.h"
#include "io/ini_file.h"
#include "io/zz_file.h"
#include "save_area.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A missing key comes back as "<missing>", so the cases can tell it from a key whose value is the
// empty string, as with "k=" at the very end of the text.
std::string Value(const IniFile& ini, const char* section, const char* key) {
    const char* v = ini.GetValue(section, key);
    return v != nullptr ? v : "<missing>";
}

TEST(IniParse, Grammar) {
    struct Case {
        const char* what;
        const char* text;
        const char* section;
        const char* key;
        const char* value;
    };
    // A key runs to the next '=' even across a line end, so "abc" and the "k" below it make the
    // single key "abc\nk". A value does not cross one: "k=" followed by a line break drops the
    // key, and an unclosed quote stops at its own line, leaving j on the next line readable.
    // First-wins holds for sections as well as keys, so a repeated [s] adds nothing to the first.
    const Case cases[] = {
        {"plain", "[s]\nk=v\n", "s", "k", "v"},
        {"quoted keeps the semicolon", "[s]\nk=\"a;b\"\n", "s", "k", "a;b"},
        {"unquoted ends at the semicolon", "[s]\nk=a;b\n", "s", "k", "a"},
        {"unquoted loses trailing blanks", "[s]\nk=a  \t\n", "s", "k", "a"},
        {"quoted keeps them", "[s]\nk=\"a  \"\n", "s", "k", "a  "},
        {"single quotes", "[s]\nk='say \"hi\"'\n", "s", "k", "say \"hi\""},
        {"value on the next line drops the key", "[s]\nk=\nv\n", "s", "k", "<missing>"},
        {"= at the very end", "[s]\nk=", "s", "k", ""},
        {"key before any section", "k=v\n[s]\n", "s", "k", "<missing>"},
        {"first of two keys wins", "[s]\nk=1\nk=2\n", "s", "k", "1"},
        {"second header's keys are lost", "[s]\nk=1\n[s]\nj=2\n", "s", "j", "<missing>"},
        {"line without = joins the key", "[s]\nabc\nk=v\n", "s", "abc\nk", "v"},
        {"LF comment before a key", "[s]\n; note\nkey=v\n", "s", "key", "v"},
        {"LF comment before a header", "; note\n[sec]\nk=v\n", "sec", "k", "v"},
        {"CRLF comment before a key", "[s]\r\n# note\r\nkey=v\r\n", "s", "key", "v"},
        {"no final newline", "[s]\r\nk=last", "s", "k", "last"},
        {"byte-order mark", "\xEF\xBB\xBF[s]\nk=v", "s", "k", "v"},
        {"case matters", "[S]\nK=v\n", "s", "k", "<missing>"},
        {"unclosed quote runs to the line end", "[s]\nk=\"abc\nj=2\n", "s", "j", "2"},
        {"header without ]", "[s]\nk=v\n[t\nj=2\n", "s", "k", "v"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // With one argument the constructor parses the text itself; the three-argument form used
        // further down takes a file name.
        IniFile ini(c.text);
        EXPECT_EQ(Value(ini, c.section, c.key), c.value);
    }
}

class IniFiles : public SaveAreaTest {};

TEST_F(IniFiles, WritesBackInOrderOnlyWhenChanged) {
    PutSave("game.ini", "[b]\nz=1\na=2\n[a]\nq=\"x\"\n");
    IniFile ini("game.ini", true, false);
    // The returned text is in normal form, with CRLF line ends and every value quoted, whether or
    // not the file is written. Comparing it with the file afterwards shows that parsing alone does
    // not count as a change.
    EXPECT_EQ(ini.WriteIniFile(true), "[b]\r\nz=\"1\"\r\na=\"2\"\r\n[a]\r\nq=\"x\"\r\n");
    EXPECT_EQ(GetSave("game.ini"), "[b]\nz=1\na=2\n[a]\nq=\"x\"\n");  // lookups only: not written
    // A value holding double quotes has to be written in single quotes, or its own quotes would
    // end it early when read back. The new key goes after q, at the end of its section.
    ini.SetKey("a", "quote", "say \"hi\"");
    ini.DeleteKey("b", "z");
    ini.WriteIniFile(true);
    const std::string written = GetSave("game.ini");
    EXPECT_EQ(written, "[b]\r\na=\"2\"\r\n[a]\r\nq=\"x\"\r\nquote='say \"hi\"'\r\n");
    // Read back whole, the value with a double quote included.
    IniFile again(written.c_str());
    EXPECT_EQ(Value(again, "a", "quote"), "say \"hi\"");
    // The size is computed from the parsed keys, so it must count the quotes and CRLF pairs that
    // writing adds: 5 + 7 + 5 + 7 + 18 = 42 bytes here.
    EXPECT_EQ(again.CalcFileSize(), static_cast<int64_t>(written.size()));
    // This section and key act as a command to flush, so the call must not leave a pending change
    // as an ordinary SetKey would.
    ini.SetKey("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW");
    EXPECT_FALSE(ini.Dirty());
    EXPECT_EQ(ini.SetKey(nullptr, "k", "v"), 0);
    EXPECT_EQ(ini.ReadInt("b", "a", 9), 2);
    EXPECT_EQ(ini.ReadInt("b", "none", 9), 9);
}

TEST_F(IniFiles, AnIniFromTextNeverWritesAndNamesStayConfined) {
    IniFile text("[s]\nk=v\n");
    text.SetKey("s", "k", "w");
    text.WriteIniFile(true);
    IniFile outside("../../outside.ini", false, false);
    // The change matters: an unchanged INI is not written at all, and the check below would then
    // pass without testing the name.
    outside.SetKey("s", "k", "v");
    outside.WriteIniFile(true);
    EXPECT_TRUE(FilesOutsideAreas().empty());
}

TEST(CsvParse, Table) {
    using Rows = std::vector<std::vector<std::string>>;
    struct Case {
        const char* what;
        // A std::string with an explicit length, because the last case has a NUL in the middle
        // that a plain C string would end at.
        std::string text;
        int width, height;
        Rows rows;
    };
    // The first row fixes the width. A longer row is cut to it, but a shorter one is not padded:
    // the first case has width 3 while its second row holds 2 cells, so code that indexes by width
    // must check each row's size.
    const Case cases[] = {
        {"short second row", "a,b,c\n1,2", 3, 2, {{"a", "b", "c"}, {"1", "2"}}},
        {"CR LF", "a,b\r\nc,d\r\n", 2, 2, {{"a", "b"}, {"c", "d"}}},
        {"lone CR", "a,b\rc,d", 2, 2, {{"a", "b"}, {"c", "d"}}},
        {"blank lines", "\n\na\n\n\nb\n\n", 1, 2, {{"a"}, {"b"}}},
        {"quoted lines", "\"x\"\n\"y\"\n", 1, 2, {{"x"}, {"y"}}},
        {"doubled quotes", "\"a \"\"quoted\"\" b\"", 1, 1, {{"a \"quoted\" b"}}},
        {"comma inside quotes", "\"x,y\",z", 2, 1, {{"x,y", "z"}}},
        {"break inside quotes", "\"a\r\nb\",c\nd,e", 2, 2, {{"a\r\nb", "c"}, {"d", "e"}}},
        {"long row cut", "a,b\n1,2,3,4", 2, 2, {{"a", "b"}, {"1", "2"}}},
        {"byte-order mark", "\xEF\xBB\xBFp,q", 2, 1, {{"p", "q"}}},
        {"spaces kept", " a , 1 ", 2, 1, {{" a ", " 1 "}}},
        {"unclosed quote runs to the end", "a,\"b\nc,d", 2, 1, {{"a", "b\nc,d"}}},
        {"stops at NUL", std::string("a,b\n\0c,d", 8), 2, 1, {{"a", "b"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CsvTable t;
        ASSERT_TRUE(ParseCSV(c.text.data(), c.text.size(), &t));
        EXPECT_EQ(t.width, c.width);
        EXPECT_EQ(t.height, c.height);
        EXPECT_EQ(t.rows, c.rows);
    }
    CsvTable t;
    // Text without a single row is a failure, not a table of height 0.
    EXPECT_FALSE(ParseCSV("", 0, &t));
    EXPECT_FALSE(ParseCSV("\r\n\n", 3, &t));
}

class CsvFiles : public SaveAreaTest {};

TEST_F(CsvFiles, SaveAreaFirstThenBundle) {
    PutBundle("t.csv", "b,1");
    CsvTable t;
    ASSERT_TRUE(LoadCSV("t.csv", &t));
    EXPECT_EQ(t.rows[0][0], "b");
    PutSave("t.csv", "s,1");
    // The same table is loaded again on purpose: the new rows must replace the earlier ones, not
    // follow them.
    ASSERT_TRUE(LoadCSV("t.csv", &t));
    EXPECT_EQ(t.rows[0][0], "s");
    EXPECT_FALSE(LoadCSV("missing.csv", &t));
    PutSave("empty.csv", "");
    EXPECT_FALSE(LoadCSV("empty.csv", &t));
}

class FileStreams : public SaveAreaTest {};

TEST_F(FileStreams, ModesAndWriteBack) {
    PutSave("a.txt", "old");
    _ZZFILE* w = LoadSave::fopen("a.txt", "w");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(GetSave("a.txt"), "old");  // nothing before the close
    EXPECT_TRUE(LoadSave::fclose(w));
    EXPECT_EQ(GetSave("a.txt"), "");

    PutSave("b.txt", "one");
    _ZZFILE* a = LoadSave::fopen("b.txt", "a");
    // The result counts bytes stored, not bytes given. The text has 12, and each of the two lone
    // LFs grows to CR LF, making 14; the CR LF already there is not doubled.
    EXPECT_EQ(LoadSave::fputs(a, "\ntwo\r\nthree\n"), 14);
    LoadSave::fclose(a);
    EXPECT_EQ(GetSave("b.txt"), "one\r\ntwo\r\nthree\r\n");

    PutBundle("c.bin", "bundle");
    _ZZFILE* rw = LoadSave::fopen("c.bin", "rw");
    LoadSave::fseek(rw, 0, 0);
    LoadSave::fwrite("B", 1, 1, rw);
    LoadSave::fseek(rw, 2, 8);  // past the end: a gap of zero bytes
    LoadSave::fclose(rw);
    EXPECT_EQ(GetSave("c.bin"), "Bundle");
    // A file opened from the bundle is written back to the save area, so the bundle's copy keeps
    // its small b.
    EXPECT_EQ(Get(BundleDir() + "/c.bin"), "bundle");

    EXPECT_EQ(LoadSave::fopen("missing.txt", "r"), nullptr);
    EXPECT_EQ(LoadSave::fopen("a.txt", "x"), nullptr);
    _ZZFILE* bom = LoadSave::fopen_memory("\xEF\xBB\xBFz", 4);
    // Bytes come back signed: 0xEF is 239, and 239 - 256 = -17.
    EXPECT_EQ(LoadSave::fgetc(bom), -17);  // 0xEF: no text mode, the mark is read
    LoadSave::fclose(bom);
    PutSave("bom.txt", "\xEF\xBB\xBFz");
    _ZZFILE* text = LoadSave::fopen("bom.txt", "rt");
    EXPECT_EQ(LoadSave::fgetc(text), 'z');
    EXPECT_EQ(LoadSave::fgetc(text), -1);
    EXPECT_EQ(LoadSave::fgetc(text), -1);
    // Reads at the end still move the position: 3 bytes of mark, 1 for z and 2 failed reads make
    // 6, although the file has 4 bytes.
    EXPECT_EQ(LoadSave::ftell(text), 6);
    EXPECT_TRUE(LoadSave::zzfeof(text));
    EXPECT_FALSE(LoadSave::fclose(text));  // read-only: nothing written back
}

TEST(FileStreamRead, NumbersAndSeeks) {
    _ZZFILE* f = LoadSave::fopen_memory("  -1.5e2x", 9);
    double d = 0;
    // The count leaves out the two leading blanks, but the position includes them: 2 + 6 = 8,
    // which is at the x.
    EXPECT_EQ(LoadSave::freadreal(f, &d), 6);
    EXPECT_EQ(d, -150.0);
    EXPECT_EQ(LoadSave::ftell(f), 8);
    // With no number at the x, the result is 0 and d is overwritten, so a caller cannot rely on
    // its old value surviving.
    EXPECT_EQ(LoadSave::freadreal(f, &d), 0);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(LoadSave::fseek(f, 0, 2), 9);
    // From the end, the offset counts backwards: 9 - 3 = 6. Seeks that would land before the
    // start, like the two below, stop at 0.
    EXPECT_EQ(LoadSave::fseek(f, 3, 2), 6);
    EXPECT_EQ(LoadSave::fseek(f, 100, 2), 0);
    EXPECT_EQ(LoadSave::fseek(f, -4, 1), 0);
    // Past the end a number is not read from outside the buffer.
    LoadSave::fseek(f, 1000, 0);
    // A value other than zero, so that the check below proves the failed read stored 0.0.
    d = 7;
    EXPECT_EQ(LoadSave::freadreal(f, &d), 0);
    EXPECT_EQ(d, 0.0);
    EXPECT_TRUE(LoadSave::zzfeoln(f));
    LoadSave::fclose(f);
    _ZZFILE* digits = LoadSave::fopen_memory("12345", 5);  // digits up to the very end of the data
    EXPECT_EQ(LoadSave::freadreal(digits, &d), 5);
    EXPECT_EQ(d, 12345.0);
    LoadSave::fclose(digits);
}

}  // namespace
