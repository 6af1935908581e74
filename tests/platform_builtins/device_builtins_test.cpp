// The device and operating-system built-ins as scripts call them, and the
// registration of every device name and every other platform's name against
// the list in device_names.tsv.
#include "console_capture.h"
#include "core/builtin_call.h"
#include "core/memory_manager.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "io/async_events.h"
#include "io/device_id.h"
#include "io/ds_map.h"
#include "platform/device.h"
#include "platform/device_builtins.h"
#include "platform/shell.h"
#include "platform/device_services.h"
#include "platform/shell.h"
#include "platform/input_state.h"
#include "platform/platform_variables.h"
#include "room/room_draw.h"
#include "room/views.h"
#include "room/window_views.h"
#include "texture/app_surface.h"
#include "save_area.h"
#include "vm/function_registry.h"
#include "vm/internal_builtins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Stands in for the host's services: a URL that gets past the built-ins' checks is recorded in
// opened instead of launched, and the clipboard is a plain string. Tests read these fields to see
// what reached the host, or write them to prepare what the host answers.
class FakeServices : public DeviceServices {
public:
    bool OpenURL(const char* url) override {
        opened.emplace_back(url);
        return true;
    }
    bool ClipboardHasText() override { return hasText; }
    // With no text set this returns false and leaves the output untouched; the state is the flag,
    // not whether the string is empty.
    bool ClipboardGetText(std::string* text) override {
        if (!hasText) return false;
        *text = clipboard;
        return true;
    }
    void ClipboardSetText(const char* text) override {
        clipboard = text;
        hasText = true;
    }
    // A full locale with region, while os_get_language is expected to answer two characters.
    std::string PreferredLanguage() override { return "de_AT"; }
    std::string CountryCode() override { return "AT"; }

    std::vector<std::string> opened;
    std::string clipboard;
    bool hasText = false;
};

// A value that releases what it holds.
struct Val {
    // Zeroed first, so the constructors below start from a known value rather than from stray
    // bits.
    RValue v{};
    Val(double d) { v.val = d, v.kind = VALUE_REAL; }  // NOLINT
    Val(const char* t) { ZZCreateString(&v, t); }      // NOLINT
    Val(const std::string& t) { ZZCreateString(&v, t.c_str()); }  // NOLINT
    // The destructor frees v in the original and in the copy, so a copy has to go through
    // COPY_RValue instead of duplicating the bits. Braced argument lists depend on this, because a
    // vector built from an initializer list copies its elements.
    Val(const Val& o) { COPY_RValue(&v, &o.v); }
    // A plain assignment would overwrite v without releasing what it held.
    Val& operator=(const Val&) = delete;
    ~Val() { FREE_RValue(&v); }
};

// Runs built-ins by name through the function registry, with FakeServices in place of the host and
// the save area and bundle directories supplied by SaveAreaTest. The registry and the g_ variables
// outlive a test, so tests that change such a variable save it first or put it back to its unset
// value at the end.
class DeviceBuiltins : public SaveAreaTest {
protected:
    void SetUp() override {
        SaveAreaTest::SetUp();
        // The registry outlives the fixture, so names are added when the lookup answers a negative
        // id; adding them again would register them twice. The clipboard names are looked up
        // separately because a test that rebuilds the table can leave url_open present without
        // them.
        if (Code_Function_Find_BuiltIn("url_open") < 0) InitKivoFunctions();
        // The clipboard rows belong to the miscellaneous family.
        if (Code_Function_Find_BuiltIn("clipboard_has_text") < 0) {
            Function_Add("clipboard_has_text", F_ClipboardHasText, 0, true);
            Function_Add("clipboard_set_text", F_ClipboardSetText, 1, true);
            Function_Add("clipboard_get_text", F_ClipboardGetText, 0, true);
        }
        // The pointer refers to a member of this fixture, so TearDown has to put the earlier
        // services back before the fixture is destroyed.
        m_savedServices = SetDeviceServices(&services);
    }
    void TearDown() override {
        SetDeviceServices(m_savedServices);
        SaveAreaTest::TearDown();
    }

    // Resolves a name as far as its routine: name to id, then id to table entry. An unknown name
    // is reported as a failure with the name in the message.
    static PFUNC_BUILTIN Handler(const char* name) {
        const int id = Code_Function_Find_BuiltIn(name);
        EXPECT_GE(id, 0) << name;
        const char* n = nullptr;
        PFUNC_BUILTIN routine = nullptr;
        int argc = 0;
        Code_Function_GET_the_function(id, &n, &routine, &argc);
        return routine;
    }
    // The call's result; the caller frees it (Val takes it over).
    static Val Call(const char* name, const std::vector<Val>& args = {}) {
        std::vector<RValue> plain;
        // The plain values are bitwise copies that borrow from args; the Val objects keep
        // ownership and release them after the call.
        for (const Val& a : args) plain.push_back(a.v);
        RValue r = CallBuiltin(Handler(name), plain, name);
        Val out(0.0);
        // The placeholder 0.0 is a real and holds nothing to release, so it can be overwritten bit
        // for bit. From here the returned Val owns the result and frees it.
        out.v = r;
        return out;
    }
    // A result of another kind becomes NaN, which equals nothing, itself included. An EXPECT_EQ on
    // the number therefore also fails when the built-in answered text or undefined.
    static double Num(const Val& v) { return KindOf(v.v) == VALUE_REAL || KindOf(v.v) == VALUE_BOOL ? v.v.val : NAN; }
    // The marker keeps a result of the wrong kind apart from an empty string, which several cases
    // expect as a real answer.
    static std::string Text(const Val& v) {
        return KindOf(v.v) == VALUE_STRING ? RValue_StringText(v.v) : std::string("<not text>");
    }

    FakeServices services;
    DeviceServices* m_savedServices = nullptr;
};

// One tab-separated row of the list. A negative argc marks a variadic function; answer is either
// the word real or the fixed value in text form.
struct NameRow {
    std::string name;
    int argc;
    std::string answer;
};

std::vector<NameRow> ReadNames() {
    // The list is found beside this source file: a __FILE__ of /src/t/a.cpp is cut at its last
    // slash to /src/t and gives /src/t/device_names.tsv. The test thus depends on the source tree
    // being present at run time.
    const std::string file = std::string(__FILE__).substr(0, std::string(__FILE__).rfind('/')) + "/device_names.tsv";
    std::ifstream in(file);
    EXPECT_TRUE(in.good()) << file;
    std::vector<NameRow> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        NameRow row;
        std::string argc;
        std::getline(fields, row.name, '\t');
        std::getline(fields, argc, '\t');
        std::getline(fields, row.answer, '\t');
        // std::stoi throws on a field that is not a number, so a row without a count stops the
        // test instead of passing as zero.
        row.argc = std::stoi(argc);
        rows.push_back(row);
    }
    return rows;
}

// Checks the list and the registry against each other in two passes: first names, counts and
// duplicates, then a real call of each function whose answer is fixed.
TEST_F(DeviceBuiltins, EveryNameIsRegisteredOnceWithItsCountAndFixedAnswer) {
    const std::vector<NameRow> rows = ReadNames();
    ASSERT_EQ(rows.size(), 540u);

    // What the registration adds besides the script language's own built-ins.
    FINALIZE_Code_Function();
    // The table is filled once with the language's own built-ins to learn their number, emptied,
    // and filled again in full. The difference is what the device registration adds, whatever the
    // size of the language's own set.
    InitJavaScriptFunctions();
    const int32_t languageOnly = the_numb;
    FINALIZE_Code_Function();
    InitKivoFunctions();
    ASSERT_EQ(the_numb - languageOnly, 540);

    std::map<std::string, int> registered;
    // Ids are handed out in order of registration, and the device names are expected to take the
    // first 540, ahead of the language's own.
    for (int id = 0; id < 540; ++id) {
        const char* name = nullptr;
        PFUNC_BUILTIN routine = nullptr;
        int argc = 0;
        Code_Function_GET_the_function(id, &name, &routine, &argc);
        // emplace reports false in second when the key exists already, which is how a name
        // registered twice shows up.
        EXPECT_TRUE(registered.emplace(name, argc).second) << "twice: " << name;
    }

    std::map<std::string, int> answers;
    for (const NameRow& row : rows) {
        auto it = registered.find(row.name);
        ASSERT_NE(it, registered.end()) << row.name;
        EXPECT_EQ(it->second, row.argc) << row.name;
        // Functions marked real do actual work and their answer depends on state, so for them the
        // name and count are checked here and nothing is called.
        if (row.answer == "real") continue;
        ++answers[row.answer];
        // Called with its count of arguments (three for the variadic ones),
        // whatever they are, it answers its fixed value and raises nothing.
        const int n = row.argc < 0 ? 3 : row.argc;
        std::vector<Val> args;
        // Numbers and text alternate, so a variadic function gets 7, "x", 7. The mixed kinds show
        // that these functions do not check their argument types.
        for (int i = 0; i < n; ++i) args.push_back(i % 2 == 0 ? Val(7.0) : Val("x"));
        Errors().clear();
        Val r = Call(row.name.c_str(), args);
        // The list writes an empty answer as two quote characters, since an empty field would be
        // hard to tell from a missing one.
        if (row.answer == "\"\"") {
            EXPECT_EQ(Text(r), "") << row.name;
        } else {
            EXPECT_EQ(Num(r), std::stod(row.answer)) << row.name;
        }
        EXPECT_TRUE(Errors().empty()) << row.name;
    }
    // Together these make 462 of the 540 rows. Indexing a map with an absent key yields 0, so a
    // group that vanished from the list fails here too.
    EXPECT_EQ(answers["0"], 55);
    EXPECT_EQ(answers["\"\""], 1);
    EXPECT_EQ(answers["-1"], 406);
}

TEST_F(DeviceBuiltins, UrlOpenOpensWebMailAndOwnFilesAndRefusesTheRest) {
    PutSave("notes.txt", "hello");
    PutBundle("manual.html", "<p>");
    struct Case {
        std::string url;
        const char* error;   // empty: opened
        std::string opened;  // what reached the opener (empty: as given)
    };
    // Kept as a named string because the cases below store its c_str() pointer; it has to live as
    // long as they do.
    const std::string protocol =
        "Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or included file.";
    // The mixed-case schemes show that matching ignores case. The long URL has 8 + 3000 = 3008
    // characters and is refused with the same message as a foreign scheme, although it starts with
    // https. A bare name is looked up among the game's own files and reaches the opener as a file
    // address; when none is found the message about the missing protocol appears.
    const Case cases[] = {
        {"https://example.org/page", "", ""},
        {"mailto:a@example.org", "", ""},
        {"JavaScript:alert(1)", "Requested URI protocol is not supported.", ""},
        {"FILE:/etc/passwd", "Requested URI protocol is not supported.", ""},
        {"ftp://example.org/x", "Requested URI protocol is not supported.", ""},
        {"steam://run/1", "Requested URI protocol is not supported.", ""},
        {"https://" + std::string(3000, 'a'), "Requested URI protocol is not supported.", ""},
        {"notes.txt", "", "file:/" + SaveDir() + "/notes.txt"},
        {"manual.html", "", "file:/" + BundleDir() + "/manual.html"},
        {"missing.txt", protocol.c_str(), ""},
        {"../../../etc/passwd", protocol.c_str(), ""},
    };
    for (const Case& c : cases) {
        services.opened.clear();
        Errors().clear();
        Val r = Call("url_open", {c.url});
        // The numeric result is 0 whether the URL was opened or refused, so success has to be read
        // from the errors and from the opener.
        EXPECT_EQ(Num(r), 0);
        if (c.error[0] != '\0') {
            // rfind with position 0 can match at the start alone, which makes this a prefix test:
            // the reported message may carry more text after the expected part.
            EXPECT_EQ(LastError().rfind(c.error, 0), 0u) << c.url.substr(0, 40) << ": " << LastError();
            EXPECT_TRUE(services.opened.empty()) << c.url.substr(0, 40);
        } else {
            EXPECT_TRUE(Errors().empty()) << c.url << ": " << LastError();
            // ASSERT rather than EXPECT, because the next line indexes the first element.
            ASSERT_EQ(services.opened.size(), 1u) << c.url;
            EXPECT_EQ(services.opened[0], c.opened.empty() ? c.url : c.opened);
        }
    }

    // The sisters pass their first argument only.
    services.opened.clear();
    Call("url_open_ext", {"https://example.org", "_blank"});
    Call("url_open_full", {"javascript:x", "_blank", 0.0});
    // A single entry is left from two calls: the https one was opened, the javascript one was
    // refused before it reached the services and left the error checked next.
    EXPECT_EQ(services.opened, std::vector<std::string>{"https://example.org"});
    EXPECT_EQ(LastError(), "Requested URI protocol is not supported.");

    Errors().clear();
    Call("url_open", {"https://a.org", "b"});
    EXPECT_EQ(LastError(), "Illegal argument count");
    Call("url_open", {5.0});
    EXPECT_EQ(LastError(), "Illegal argument type");
}

TEST_F(DeviceBuiltins, EncodingsAndDigests) {
    struct Case {
        const char* builtin;
        std::string input;
        std::string output;
    };
    // The _unicode digests run over 16-bit units, which is why abc gives other values there than
    // under _utf8. For U+1F600 the units are 0xF600 and then 0x1, not the surrogate pair D83D DE00
    // that UTF-16 would use.
    const Case cases[] = {
        {"base64_encode", "Hello", "SGVsbG8="},
        {"base64_decode", "SGVsbG8=", "Hello"},
        {"base64_decode", "QU==", "A"},          // stops at the first "="
        {"base64_decode", "SGVs bG8=", "Hel"},   // and before a space
        {"md5_string_utf8", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"sha1_string_utf8", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"md5_string_unicode", "abc", "ce1473cf80c6b3fda8e3dfc006adc315"},
        {"sha1_string_unicode", "abc", "9f04f41a848514162050e3d68c1a7abb441dc2b5"},
        // U+1F600 gives its low 16 bits, then its bits above bit 15.
        {"md5_string_unicode", "a\xF0\x9F\x98\x80", "258580ee252dca40e905b660d43e744f"},
        {"sha1_string_unicode", "a\xF0\x9F\x98\x80", "c18880f707edfe8968142f6d3098c4d2bc826e4a"},
        {"md5_file", "data.bin", "78205afdc31c9e4ffb1541bb14462afd"},
        {"sha1_file", "data.bin", "a669e6be1eed8270acf1fcd72122d1d37ffa37c4"},
        {"md5_file", "only_bundle.bin", "78205afdc31c9e4ffb1541bb14462afd"},
        {"md5_file", "nowhere.bin", ""},
        {"sha1_file", "../outside.bin", ""},
    };
    PutSave("data.bin", "file bytes");
    // Same bytes as data.bin but placed in the bundle alone, so the equal digest shows that the
    // lookup falls back from the save area to the bundle.
    PutBundle("only_bundle.bin", "file bytes");
    // This file does exist, so the empty digest expected for ../outside.bin tests the path rule,
    // whereas nowhere.bin tests a file that is absent.
    Put(Root() + "/data/outside.bin", "file bytes");
    for (const Case& c : cases) EXPECT_EQ(Text(Call(c.builtin, {c.input})), c.output) << c.builtin << " " << c.input;
    const std::string text = "round trip \xC3\xA9!";
    // The accented letter is two bytes above 0x7F, so the trip also covers bytes that are not
    // ASCII.
    EXPECT_EQ(Text(Call("base64_decode", {Text(Call("base64_encode", {text}))})), text);
}

TEST_F(DeviceBuiltins, GuiSizeAndMaximise) {
    const int32_t savedWidth = g_DeviceWidth;
    // Given a known value because the GUI width is worked out from it once maximise is in force.
    g_DeviceWidth = 2048;
    Call("display_set_gui_size", {1024.0, 768.0});
    EXPECT_EQ(Num(Call("display_get_gui_width")), 1024);
    EXPECT_EQ(Num(Call("display_get_gui_height")), 768);
    EXPECT_FALSE(g_GUI_Maximise);
    EXPECT_EQ(g_GUI_Xoffset, kGUIOffsetUnset);

    // A scale of -1 selects the default of 1. The stored width goes back to -1, meaning unset, so
    // the 1024 set above no longer decides the answer.
    Call("display_set_gui_maximise", {-1.0, -1.0});
    EXPECT_EQ(g_GUI_X_Scale, 1.0f);
    EXPECT_EQ(g_GUI_Y_Scale, 1.0f);
    EXPECT_EQ(g_GUI_Width, -1);
    Call("display_set_gui_maximize", {2.0, 3.0});
    EXPECT_EQ(g_GUI_X_Scale, 2.0f);
    EXPECT_EQ(g_GUI_Y_Scale, 3.0f);
    EXPECT_EQ(Num(Call("display_get_gui_width")), 1024);  // 2048 at scale 2
    // With four arguments the last two are the offsets; the call without arguments further down
    // must undo both scales and offsets.
    Call("display_set_gui_maximise", {4.0, 5.0, 10.0, 20.0});
    EXPECT_EQ(g_GUI_X_Scale, 4.0f);
    EXPECT_EQ(g_GUI_Yoffset, 20.0f);
    Call("display_set_gui_maximise");
    EXPECT_EQ(g_GUI_X_Scale, 1.0f);
    EXPECT_EQ(g_GUI_Xoffset, kGUIOffsetUnset);

    g_DeviceWidth = savedWidth;
    // Returns the GUI to its unset state, so that a later test does not inherit the fixed size or
    // the maximise flag.
    g_GUI_Width = g_GUI_Height = -1;
    g_GUI_Maximise = false;
}

// The allowed orientations are a bit set. Locking takes the shell's current shape, 4 for portrait
// and 2 for landscape; unlocking goes back to the default flags, or to 15, all four bits, when no
// default is set.
TEST_F(DeviceBuiltins, OrientationLock) {
    const int32_t saved = g_OrientationAllowed;
    const int32_t savedWidth = g_ShellWidth, savedHeight = g_ShellHeight;
    g_ShellWidth = 480;
    g_ShellHeight = 640;  // portrait
    Call("os_lock_orientation", {1.0});
    EXPECT_EQ(g_OrientationAllowed, 4);
    g_DefaultOrient_landscape = g_DefaultOrient_portrait = false;
    g_DefaultOrient_landscapeFlipped = g_DefaultOrient_portraitFlipped = false;
    Call("os_lock_orientation", {0.0});
    EXPECT_EQ(g_OrientationAllowed, 15);
    g_DefaultOrient_landscape = true;
    Call("os_lock_orientation", {0.0});
    EXPECT_EQ(g_OrientationAllowed, 2);
    g_ShellWidth = 640;
    g_ShellHeight = 480;  // landscape
    // Opened up first, because the value is already 2 from the step before and the lock would
    // otherwise prove nothing.
    g_OrientationAllowed = 15;
    Call("os_lock_orientation", {1.0});
    EXPECT_EQ(g_OrientationAllowed, 2);
    // This call names the orientations itself, landscape then portrait, so the result is 4 even
    // though the shell is landscape at this point.
    Call("os_set_orientation_lock", {0.0, 1.0});
    EXPECT_EQ(g_OrientationAllowed, 4);
    g_DefaultOrient_landscape = false;
    g_ShellWidth = savedWidth;
    g_ShellHeight = savedHeight;
    g_OrientationAllowed = saved;
}

TEST_F(DeviceBuiltins, MouseDevicesOutsideTheTenAnswerZeroOrNothing) {
    IO_State_Reset();
    g_MousePosX[3] = 17;
    g_MousePosY[3] = 9;
    EXPECT_EQ(Num(Call("device_mouse_raw_x", {3.0})), 17);
    EXPECT_EQ(Num(Call("device_mouse_raw_y", {3.0})), 9);
    // Valid devices are 0 to 9, so 10 is the first index past the end. The raw reading answers 0
    // there, while the GUI variants leave the result undefined.
    EXPECT_EQ(Num(Call("device_mouse_raw_x", {10.0})), 0);
    EXPECT_EQ(KindOf(Call("device_mouse_x_to_gui", {10.0}).v), static_cast<uint32_t>(VALUE_UNDEFINED));
    EXPECT_EQ(KindOf(Call("device_mouse_y_to_gui", {-1.0}).v), static_cast<uint32_t>(VALUE_UNDEFINED));
    // A valid device gives a real, which shows that undefined above comes from the index and not
    // from the function.
    EXPECT_EQ(KindOf(Call("device_mouse_x_to_gui", {3.0}).v), static_cast<uint32_t>(VALUE_REAL));
    IO_State_Reset();
}

TEST_F(DeviceBuiltins, OsInfoMapHoldsTheDeviceFactsAndASaltedIdentifier) {
    Val r = Call("os_get_info");
    ASSERT_EQ(KindOf(r.v), static_cast<uint32_t>(VALUE_REF));
    EXPECT_EQ(RefTypeOf(r.v.v64), static_cast<uint32_t>(REFID_DS_MAP));
    // The result packs a type and an index into one 64-bit value; the type is checked first
    // because the index is meaningful for a map alone.
    const int32_t map = RefIndexOf(r.v.v64);
    std::map<std::string, RValue> entries;
    // The values are copied bit for bit and still belong to the map, so entries must not be freed
    // and its strings must be read before the map is destroyed at the end.
    GetDsMap(map)->ForEach([&](CDS_MapEntry* e) { entries[RValue_StringText(e->m_key)] = e->m_value; });
    for (const char* key : {"name", "systemName", "systemVersion", "model", "localisedModel", "uiIdiom", "platform",
                            "hwModel", "freeDiskSpace", "totalDiskSpace", "cpuFrequency", "busFrequency", "cpuCount",
                            "totalMemory", "userMemory", "maxSocketBufferSize", "udid", "is64bit"}) {
        EXPECT_EQ(entries.count(key), 1u) << key;
    }
    EXPECT_EQ(entries["is64bit"].val, 1);
    EXPECT_GE(entries["cpuCount"].val, 1);
    EXPECT_EQ(RValue_StringText(entries["systemName"]), std::string("Linux"));
    const std::string udid = RValue_StringText(entries["udid"]);
    EXPECT_EQ(udid, ZZUDID());
    const std::string machineId = SaveAreaTest::Get("/etc/machine-id");
    // The first 32 characters of the file are the machine id itself, without the line end. The
    // identifier given to scripts must not contain it in readable form.
    EXPECT_EQ(udid.find(machineId.substr(0, 32)), std::string::npos);
    DsMap_DestroyHandle(map);
}

TEST_F(DeviceBuiltins, LocaleClipboardAndNetworkMode) {
    // Worked out once per process: whatever the first answer was stays.
    const std::string language = Text(Call("os_get_language"));
    EXPECT_EQ(language.size(), 2u);
    EXPECT_EQ(Text(Call("os_get_language")), language);

    EXPECT_EQ(Num(Call("clipboard_has_text")), 0);
    EXPECT_EQ(Num(Call("clipboard_set_text", {"copied \xC3\xA9"})), 0);
    EXPECT_EQ(Num(Call("clipboard_has_text")), 1);
    EXPECT_EQ(Text(Call("clipboard_get_text")), "copied \xC3\xA9");
    // Written straight into the fake, past the setter. 0xC3 opens a two-byte character whose
    // second byte is missing; hasText is still true, so the undefined result comes from the broken
    // text and not from an empty clipboard.
    services.clipboard = "bad \xC3";  // cut inside a character: no result
    EXPECT_EQ(KindOf(Call("clipboard_get_text").v), static_cast<uint32_t>(VALUE_UNDEFINED));

    Errors().clear();
    // An unsupported mode still answers a boolean false and reports the mode, with the line end as
    // part of the message.
    Val r = Call("os_is_network_connected", {7.0});
    EXPECT_EQ(KindOf(r.v), static_cast<uint32_t>(VALUE_BOOL));
    EXPECT_EQ(r.v.val, 0);
    EXPECT_EQ(LastError(), "os_is_network_connected called with unsupported attempt_connection parameter (7)\n");
}

TEST_F(DeviceBuiltins, CloudCallsGiveAnIdAndLogOnlySizes) {
    // Read before the calls, since the counter depends on what ran earlier. Both calls are
    // expected to answer this same number, so neither of them advances it.
    const int32_t next = g_HTTP_ID;
    EXPECT_EQ(Num(Call("cloud_string_save", {"payload", "slot 1"})), next);
    EXPECT_EQ(Num(Call("cloud_synchronise")), next);
    EXPECT_EQ(Num(Call("cloud_file_save", {"absent.txt", "d"})), 0);
    EXPECT_TRUE(ConsoleCapture::Has("ERROR!!! :: Failed to open file: absent.txt"));
    Errors().clear();
    Call("cloud_string_save", {"only one"});
    EXPECT_EQ(LastError(), "Illegal argument count");
    Call("cloud_string_save", {1.0, 2.0});
    EXPECT_EQ(LastError(), "Illegal argument type");

    // A back end that completes a request: the description, then the reply.
    struct Case {
        int32_t status;
        const char* result;
        const char* error;
        const char* description;
    };
    // The status picks the key the reply lands under: 0 gives resultString and a description, -1
    // gives errorString and no description.
    for (const Case& c : {Case{0, "private reply", nullptr, "desc"}, Case{-1, nullptr, "private reply", nullptr}}) {
        HTTP_REQ_CONTEXT* request = new HTTP_REQ_CONTEXT(nullptr, 0, nullptr, nullptr, nullptr, false);
        {
            // Taken off the shared list under its mutex so that the test alone holds the request
            // and can delete it below. The braces release the lock before CloudFuncAsync runs.
            MutexGuard http(HttpMutex());
            AsyncList_Unlink(nullptr, request);
        }
        // Description and reply lie back to back: 4 bytes of desc, 13 of the reply and the closing
        // zero make the 18 that the log line must show.
        const char bytes[] = "descprivate reply";
        request->m_pBuffer = static_cast<uint8_t*>(MemoryManager::Alloc(sizeof bytes, __FILE__, __LINE__, false));
        std::memcpy(request->m_pBuffer, bytes, sizeof bytes);
        request->m_BufferSize = sizeof bytes;
        // Marks where the description ends and the reply begins, and appears in the log as the
        // offset.
        request->m_DataLength = 4;
        request->m_HttpStatus = c.status;
        ConsoleCapture::Clear();
        int32_t map = -1;
        EXPECT_EQ(CloudFuncAsync(request, nullptr, &map), 67);
        std::map<std::string, RValue> e;
        GetDsMap(map)->ForEach([&](CDS_MapEntry* x) { e[RValue_StringText(x->m_key)] = x->m_value; });
        auto text = [&](const char* key) {
            return KindOf(e[key]) == VALUE_STRING ? std::string(RValue_StringText(e[key])) : std::string("0");
        };
        EXPECT_EQ(text("resultString"), c.result != nullptr ? c.result : "0");
        EXPECT_EQ(text("errorString"), c.error != nullptr ? c.error : "0");
        EXPECT_EQ(text("description"), c.description != nullptr ? c.description : "0");
        EXPECT_EQ(e["status"].val, c.status);
        EXPECT_TRUE(ConsoleCapture::Has("nDownloadBufferSize: 18. nDownloadOffset: 4."));
        // The log was cleared just before the call, so this shows that completing the request
        // writes sizes and not the content, for a result as well as for an error.
        EXPECT_FALSE(ConsoleCapture::Has("private"));
        DsMap_DestroyHandle(map);
        delete request;
    }
}

TEST_F(DeviceBuiltins, ApplicationSurfaceSwitchesAndReleaseMode) {
    const bool savedEnabled = g_AppSurfaceEnabled, savedAutodraw = g_Application_Surface_Autodraw;
    const int32_t savedWidth = g_ApplicationWidth, savedHeight = g_ApplicationHeight;
    g_ApplicationWidth = 640;
    g_ApplicationHeight = 360;
    // Zeroed so that the 640 and 360 found later can only have been stored by the disabling call.
    g_OldApplicationWidth = g_OldApplicationHeight = 0;
    g_AppSurfaceEnabled = true;
    // Numbers are turned into switches at one half: 0.4 and 0.5 count as off, 0.6 as on.
    Call("application_surface_enable", {0.4});
    EXPECT_EQ(Num(Call("application_surface_is_enabled")), 0);
    EXPECT_EQ(g_OldApplicationWidth, 640);  // kept while it was on
    EXPECT_EQ(g_OldApplicationHeight, 360);
    g_ApplicationWidth = 800;
    Call("application_surface_enable", {1.0});
    EXPECT_EQ(g_OldApplicationWidth, 640);  // not copied while it was off
    EXPECT_EQ(Num(Call("application_surface_is_enabled")), 1);
    Call("application_surface_draw_enable", {0.5});
    EXPECT_EQ(Num(Call("application_surface_is_draw_enabled")), 0);
    Call("application_surface_draw_enable", {0.6});
    EXPECT_EQ(Num(Call("application_surface_is_draw_enabled")), 1);

    // Static because the lambda below has to convert to a plain function pointer and so cannot
    // capture; a static local can be used without capture. It is cleared next in case the test
    // runs again in the same process.
    static std::vector<bool> modes;
    modes.clear();
    void (*saved)(bool) = g_pfnSetDebugMode;
    g_pfnSetDebugMode = [](bool on) { modes.push_back(on); };
    Call("vql_release_mode", {1.0});
    Call("vql_release_mode", {0.0});
    g_fDoWallpaper = true;
    Call("vql_release_mode", {1.0});  // nothing while a live wallpaper runs
    g_fDoWallpaper = false;
    // The hook takes the opposite sense: release mode 1 asks for debug false, 0 for debug true.
    // The third call adds no entry.
    EXPECT_EQ(modes, (std::vector<bool>{false, true}));
    g_pfnSetDebugMode = saved;
    g_AppSurfaceEnabled = savedEnabled;
    g_Application_Surface_Autodraw = savedAutodraw;
    g_ApplicationWidth = savedWidth;
    g_ApplicationHeight = savedHeight;
}

}  // namespace

TEST_F(DeviceBuiltins, LiveWallpaperCallsSayTheyAreUnsupportedAndLeaveTheResult) {
    if (Code_Function_Find_BuiltIn("wallpaper_set_config") < 0) Wallpaper::InitWallpaperFunctions();
    for (const char* name : {"wallpaper_set_config", "wallpaper_set_subscriptions"}) {
        ConsoleCaptureScope capture;
        RValue arg{};
        arg.val = 3;
        arg.kind = VALUE_REAL;
        // Called without the Val helpers: the argument is a plain real and the result is
        // undefined, so nothing has to be released.
        RValue r = CallBuiltin(Handler(name), {arg}, name);
        EXPECT_EQ(r.kind & KIND_MASK, VALUE_UNDEFINED) << name;
        EXPECT_EQ(ConsoleCapture::Count("LiveWallpaper is not supported on the current platform!"), 1) << name;
    }
}
