// The gamepad built-ins as scripts call them: their registration, the pad
// index rules, thresholds and dead zones, mappings (per pad, from text and from
// files of the game's own areas) and the options this system does not offer.
#include "core/builtin_call.h"
#include "core/ref_string.h"
#include "io/async_events.h"
#include "platform/device.h"
#include "platform/gamepad.h"
#include "platform/gamepad_source.h"
#include "save_area.h"
#include "vm/function_registry.h"
#include "vm/internal_builtins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// No controllers: the pads are fed by the arcade keys only.
class NoControllers : public GamepadControllerSource {
public:
    void Open() override {}
    void Close() override {}
    void Poll() override {}
    // With no controllers the counts and the connected state stay at 0, and the answers per index
    // below are neutral fillers. Button and axis values can then come from the arcade keys alone.
    int Count() override { return 0; }
    uint64_t Key(int) override { return 0; }
    ControllerProfile Profile(int) override { return ControllerProfile::None; }
    std::string ProductCategory(int) override { return ""; }
    bool HasPauseHandler(int) override { return true; }
    void SetPauseHandler(int, int32_t, void (*)(int32_t)) override {}
    int32_t PlayerIndex(int) override { return -1; }
    void ReadExtended(int, float*, float*) override {}
    void ReadStandard(int, float*) override {}
    void AddMapping(const char*) override {}
};

// Owns one script value. The implicit constructors let numbers and text be written directly in a
// call's argument list, and the destructor frees what they created.
struct Val {
    RValue v{};
    Val(double d) { v.val = d, v.kind = VALUE_REAL; }  // NOLINT
    Val(const char* t) { ZZCreateString(&v, t); }      // NOLINT
    Val(const std::string& t) { ZZCreateString(&v, t.c_str()); }  // NOLINT
    // Both objects free their value, so the copy needs COPY_RValue and not a copy of the bits;
    // braced lists make such copies.
    Val(const Val& o) { COPY_RValue(&v, &o.v); }
    Val& operator=(const Val&) = delete;
    ~Val() { FREE_RValue(&v); }
};

// Starts each test with cleared pads and a source that has no controllers. Built-ins are called by
// name through the registry, as in a script.
class GamepadBuiltins : public SaveAreaTest {
protected:
    void SetUp() override {
        SaveAreaTest::SetUp();
        if (Code_Function_Find_BuiltIn("gamepad_is_supported") < 0) InitGamepadFunctions();
        // The source is swapped before the pads are reset and initialised, so that initialising
        // works with the fake and not with real devices.
        m_saved = SetGamepadControllerSource(&m_source);
        Gamepad_Reset();
        GamepadInitM();
    }
    void TearDown() override {
        Gamepad_Reset();
        // The fake is a member of this fixture, so the earlier source has to be back in place
        // before the fixture goes away.
        SetGamepadControllerSource(m_saved);
        ClearAsyncList();
        SaveAreaTest::TearDown();
    }
    // Empties the shared request list, so that events queued during one test do not reach the
    // next.
    static void ClearAsyncList() {
        MutexGuard http(HttpMutex());
        // The head is read afresh on each pass and ends the loop when null. Unlinking is what
        // moves it on; the request's own cleanup has to run before the delete, while its fields
        // are still valid.
        while (HTTP_REQ_CONTEXT* r = g_pHttpHead) {
            AsyncList_Unlink(nullptr, r);
            if (r->m_pCleanup != nullptr) r->m_pCleanup(r);
            delete r;
        }
    }

    static Val Call(const char* name, const std::vector<Val>& args = {}) {
        const int id = Code_Function_Find_BuiltIn(name);
        EXPECT_GE(id, 0) << name;
        const char* n = nullptr;
        PFUNC_BUILTIN routine = nullptr;
        int argc = 0;
        Code_Function_GET_the_function(id, &n, &routine, &argc);
        std::vector<RValue> plain;
        // Bitwise copies that borrow from args, which keeps ownership and outlives the call.
        for (const Val& a : args) plain.push_back(a.v);
        Val out(0.0);
        // Safe to overwrite without a release because the placeholder is a real; out then owns the
        // result.
        out.v = CallBuiltin(routine, plain, name);
        return out;
    }
    // NaN for any other kind makes a comparison with an expected number fail instead of reading a
    // meaningless value.
    static double Num(const Val& v) {
        return KindOf(v.v) == VALUE_REAL || KindOf(v.v) == VALUE_BOOL ? v.v.val : NAN;
    }
    static std::string Text(const Val& v) {
        return KindOf(v.v) == VALUE_STRING ? RValue_StringText(v.v) : std::string("<not text>");
    }

    NoControllers m_source;
    GamepadControllerSource* m_saved = nullptr;
};

TEST_F(GamepadBuiltins, TheThirtyNamesAreRegisteredInOrderWithTheirCounts) {
    const struct {
        const char* name;
        int argc;
    } expected[] = {
        {"gamepad_is_supported", 0},
        {"gamepad_get_device_count", 0},
        {"gamepad_is_connected", 1},
        {"gamepad_get_description", 1},
        {"gamepad_get_button_threshold", 1},
        {"gamepad_set_button_threshold", 2},
        {"gamepad_get_axis_deadzone", 1},
        {"gamepad_set_axis_deadzone", 2},
        {"gamepad_button_count", 1},
        {"gamepad_button_check", 2},
        {"gamepad_button_check_pressed", 2},
        {"gamepad_button_check_released", 2},
        {"gamepad_button_value", 2},
        {"gamepad_axis_count", 1},
        {"gamepad_axis_value", 2},
        {"gamepad_hat_value", 2},
        {"gamepad_hat_count", 1},
        {"gamepad_remove_mapping", 1},
        {"gamepad_test_mapping", 2},
        {"gamepad_get_mapping", 1},
        {"gamepad_get_guid", 1},
        {"gamepad_set_vibration", 3},
        {"gamepad_enumerate", 0},
        {"gamepad_add_hardware_mapping_from_string", 1},
        {"gamepad_add_hardware_mapping_from_file", 1},
        {"gamepad_get_hardware_mappings", 0},
        {"gamepad_set_color", 2},
        {"gamepad_set_colour", 2},
        {"gamepad_set_option", 3},
        {"gamepad_get_option", 2},
    };
    // Emptied so that ids start at 0 and match the positions in the list above. Afterwards the
    // table holds the gamepad names alone; fixtures that need other names look them up in SetUp
    // and add them again.
    FINALIZE_Code_Function();
    InitGamepadFunctions();
    ASSERT_EQ(the_numb, 30);
    for (int id = 0; id < 30; ++id) {
        const char* name = nullptr;
        PFUNC_BUILTIN routine = nullptr;
        int argc = 0;
        Code_Function_GET_the_function(id, &name, &routine, &argc);
        EXPECT_STREQ(name, expected[id].name) << id;
        EXPECT_EQ(argc, expected[id].argc) << expected[id].name;
    }
    // The colour's two spellings share one handler.
    PFUNC_BUILTIN color = nullptr, colour = nullptr;
    const char* n = nullptr;
    int argc = 0;
    // 26 and 27 are the zero-based places of gamepad_set_color and gamepad_set_colour in the list.
    Code_Function_GET_the_function(26, &n, &color, &argc);
    Code_Function_GET_the_function(27, &n, &colour, &argc);
    EXPECT_EQ(color, colour);
}

TEST_F(GamepadBuiltins, InvalidPadsKeepThePresetResults) {
    EXPECT_EQ(Num(Call("gamepad_is_supported")), 1);
    EXPECT_EQ(Num(Call("gamepad_get_device_count")), 5);
    // The pads are 0 to 4, so these are the nearest invalid indices on either side. Each function
    // keeps its preset answer: 0, empty text, a message, undefined or false, and none of them
    // raises an error.
    for (double pad : {-1.0, 5.0}) {
        EXPECT_EQ(Num(Call("gamepad_is_connected", {pad})), 0);
        EXPECT_EQ(Text(Call("gamepad_get_description", {pad})), "");
        EXPECT_EQ(Num(Call("gamepad_get_button_threshold", {pad})), 0);
        EXPECT_EQ(Num(Call("gamepad_button_check", {pad, 32769.0})), 0);
        EXPECT_EQ(Num(Call("gamepad_axis_value", {pad, 32785.0})), 0);
        EXPECT_EQ(Text(Call("gamepad_get_mapping", {pad})), "device index out of range");
        EXPECT_EQ(Text(Call("gamepad_get_guid", {pad})), "device index out of range");
        EXPECT_EQ(KindOf(Call("gamepad_remove_mapping", {pad}).v), VALUE_UNDEFINED);
        const Val set = Call("gamepad_set_option", {pad, "x", 1.0});
        EXPECT_EQ(KindOf(set.v), VALUE_BOOL);
        EXPECT_EQ(set.v.val, 0.0);
    }
    EXPECT_TRUE(Errors().empty());
    // Valid pads without a controller answer none, which differs from the out of range text above.
    for (double pad = 0; pad < 5; ++pad) EXPECT_EQ(Text(Call("gamepad_get_guid", {pad})), "none");
}

TEST_F(GamepadBuiltins, ThresholdAndDeadZoneAcceptZeroToOneOnly) {
    struct Case {
        const char* setter;
        const char* getter;
        const char* error;
    };
    const Case cases[] = {
        {"gamepad_set_button_threshold", "gamepad_get_button_threshold", "Button threshold is outside the accepted range"},
        {"gamepad_set_axis_deadzone", "gamepad_get_axis_deadzone", "Axis dead zone is outside the accepted range"},
    };
    for (const Case& c : cases) {
        // The order matters: 0.25 comes last and is the value that the rejected settings below
        // must leave in place. Both ends of the range are accepted.
        for (double ok : {0.0, 1.0, 0.25}) {
            Call(c.setter, {2.0, ok});
            EXPECT_FLOAT_EQ(Num(Call(c.getter, {2.0})), ok) << c.setter;
        }
        // NaN needs its own case because it compares false with both limits, so a check for below
        // 0 or above 1 would let it through.
        for (double bad : {1.01, -0.01, static_cast<double>(NAN)}) {
            Errors().clear();
            Call(c.setter, {2.0, bad});
            EXPECT_EQ(LastError(), c.error) << c.setter << " " << bad;
            EXPECT_FLOAT_EQ(Num(Call(c.getter, {2.0})), 0.25) << c.setter;
        }
    }
}

TEST_F(GamepadBuiltins, TheArcadePadReadsWhileItCountsNothing) {
    // Key 32 drives the button read as 32769 and key 1 the axis read as 32786. The states become
    // visible to the built-ins after GamepadUpdateM.
    iCadeSetButtonState(32, true);
    iCadeSetButtonState(1, true);
    GamepadUpdateM();
    EXPECT_EQ(Num(Call("gamepad_button_check", {0.0, 32769.0})), 1);
    EXPECT_EQ(Num(Call("gamepad_button_check_pressed", {0.0, 32769.0})), 1);
    EXPECT_EQ(Num(Call("gamepad_button_value", {0.0, 32769.0})), 1);
    EXPECT_EQ(Num(Call("gamepad_button_check", {0.0, 0.0})), 1);  // the raw index works too
    EXPECT_EQ(Num(Call("gamepad_axis_value", {0.0, 32786.0})), -1);
    // The counts and the connected state describe real controllers, so they stay 0 although the
    // pad delivers values.
    EXPECT_EQ(Num(Call("gamepad_button_count", {0.0})), 0);
    EXPECT_EQ(Num(Call("gamepad_axis_count", {0.0})), 0);
    EXPECT_EQ(Num(Call("gamepad_is_connected", {0.0})), 0);
    iCadeSetButtonState(32, false);
    // Released is a change between two updates: the key was down in the previous one and is up in
    // this one.
    GamepadUpdateM();
    EXPECT_EQ(Num(Call("gamepad_button_check_released", {0.0, 32769.0})), 1);
    EXPECT_EQ(Num(Call("gamepad_hat_value", {0.0, 0.0})), 0);
    EXPECT_EQ(Num(Call("gamepad_hat_count", {0.0})), 0);
}

TEST_F(GamepadBuiltins, APadsMappingIsTestedReadAndRemoved) {
    EXPECT_EQ(Text(Call("gamepad_get_mapping", {1.0})), "no mapping");
    Call("gamepad_test_mapping", {1.0, "0300ff,Test Pad,leftx:a3~,a:b0,dpup:h0.4"});
    // The text is rebuilt, not echoed: a platform field is added after the name, the bindings come
    // out as a, dpup, leftx instead of in the order given, and a comma closes the line.
    EXPECT_EQ(Text(Call("gamepad_get_mapping", {1.0})), "0300ff,Test Pad,platform:Windows,a:b0,dpup:h0.4,leftx:a3~,");
    Call("gamepad_remove_mapping", {1.0});
    EXPECT_EQ(Text(Call("gamepad_get_mapping", {1.0})), "no mapping");
    // Text that cannot be parsed must leave the pad as it was, here without a mapping.
    Call("gamepad_test_mapping", {1.0, "not a mapping"});
    EXPECT_EQ(Text(Call("gamepad_get_mapping", {1.0})), "no mapping");
}

TEST_F(GamepadBuiltins, HardwareMappingsComeFromTextAndFromTheGamesOwnFiles) {
    PutBundle("pads.txt",
              "# three controllers\n"
              "0300a1,First,a:b0\n"
              "0300a2,Second,a:b1\r\n"
              "0300a3,Third,a:b2\n");
    // The comment line is not counted, and the line ending in a carriage return and line feed is
    // read like the others, which gives 3.
    EXPECT_EQ(Num(Call("gamepad_add_hardware_mapping_from_file", {"pads.txt"})), 3);
    // Mappings added later are listed first, so the file's last line leads. Just the beginning is
    // compared, because the list may go on with earlier entries.
    EXPECT_EQ(Text(Call("gamepad_get_hardware_mappings")).rfind("0300a3,Third,platform:Windows,a:b2,\n0300a2,", 0), 0u);
    // The save area's file wins over the bundle's.
    PutSave("pads.txt", "0300b1,Saved,b:b3\n");
    // The answer 1 instead of 3 tells that the saved file was read, and read alone.
    EXPECT_EQ(Num(Call("gamepad_add_hardware_mapping_from_file", {"pads.txt"})), 1);
    // Missing files and names outside the game's areas add nothing.
    Put(Root() + "/outside.txt", "0300c1,Outside,a:b0\n");
    // The outside file exists, yet neither the relative path nor the absolute one may reach it;
    // both count 0 like the file that is missing.
    for (const std::string& name : {std::string("missing.txt"), std::string("../../outside.txt"), Root() + "/outside.txt"})
        EXPECT_EQ(Num(Call("gamepad_add_hardware_mapping_from_file", {name})), 0) << name;

    ConsoleCapture::Clear();
    Call("gamepad_add_hardware_mapping_from_string", {"0300d1,From Text,x:b4"});
    EXPECT_EQ(Text(Call("gamepad_get_hardware_mappings")).rfind("0300d1,From Text,platform:Windows,x:b4,\n0300b1,", 0), 0u);
    Call("gamepad_add_hardware_mapping_from_string", {"no commas here"});
    EXPECT_TRUE(ConsoleCapture::Has("Unable to parse mapping string - no commas here"));
}

TEST_F(GamepadBuiltins, OptionsAreNotOfferedAndVibrationIsKeptInRange) {
    ConsoleCapture::Clear();
    const Val set = Call("gamepad_set_option", {1.0, "rumble", 1.0});
    // The refusal is a boolean false, while reading an option leaves the result undefined; both
    // leave a line in the console.
    EXPECT_EQ(KindOf(set.v), VALUE_BOOL);
    EXPECT_EQ(set.v.val, 0.0);
    EXPECT_TRUE(ConsoleCapture::Has("Failed to set option 'rumble' for gamepad 1."));
    EXPECT_EQ(KindOf(Call("gamepad_get_option", {1.0, "rumble"}).v), VALUE_UNDEFINED);
    EXPECT_TRUE(ConsoleCapture::Has("Could not get option 'rumble' for gamepad 1."));

    // Motor strengths are limited to 0 to 1, so 2.0 is stored as 1.0 and -1.0 as 0.0.
    Call("gamepad_set_vibration", {3.0, 2.0, -1.0});
    EXPECT_EQ(Gamepad_Get(3)->m_motorLeft, 1.0f);
    EXPECT_EQ(Gamepad_Get(3)->m_motorRight, 0.0f);
    EXPECT_EQ(Num(Call("gamepad_set_colour", {3.0, 255.0})), 0);
    EXPECT_EQ(KindOf(Call("gamepad_enumerate").v), VALUE_UNDEFINED);
}

TEST_F(GamepadBuiltins, StartUpReadsTheControllerFileAndTheEnvironment) {
    PutBundle("gamecontrollerdb.txt", "0300e1,Bundled,a:b0\n0300e2,Bundled Two,b:b1\n");
    // The last argument lets setenv replace a value already present. The variable is removed right
    // after loading, so that later tests do not pick it up.
    setenv("SDL_GAMECONTROLLERCONFIG", "0300e3,From Environment,x:b2", 1);
    // Called directly because SetUp ran before the bundle file and the variable existed.
    Gamepad_LoadStartupMappings();
    unsetenv("SDL_GAMECONTROLLERCONFIG");
    const std::string all = Text(Call("gamepad_get_hardware_mappings"));
    // As later additions come first, this order shows that the file is loaded before the
    // environment, and that within the file the second line follows the first.
    EXPECT_EQ(all.rfind("0300e3,From Environment,platform:Windows,x:b2,\n0300e2,Bundled Two,", 0), 0u) << all;
}

}  // namespace
