// The interaction built-ins as scripts call them: their registration (the 47
// names in order with their counts, then the gesture names), the keyboard and
// mouse checks, the notices that replace blocking dialogs, the high-score
// table's loading rule, the gesture settings, the virtual keys and the input
// recorder's built-ins.
#include "console_capture.h"
#include "core/builtin_call.h"
#include "core/ref_string.h"
#include "platform/device.h"
#include "platform/dialog_requests.h"
#include "platform/gestures.h"
#include "platform/input.h"
#include "platform/input_sink.h"
#include "platform/input_state.h"
#include "platform/interaction_builtins.h"
#include "platform/virtual_keys.h"
#include "save_area.h"
#include "vm/function_registry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Owns one script value for as long as a test expression needs it. The constructors convert
// implicitly, so {66.0, 65.0} builds an argument list. Copies go through COPY_RValue and the
// destructor releases, so tables and vectors of Val can be copied freely.
struct Val {
    RValue v{};
    Val(double d) { v.val = d, v.kind = VALUE_REAL; }  // NOLINT
    Val(const char* t) { ZZCreateString(&v, t); }      // NOLINT
    Val(const Val& o) { COPY_RValue(&v, &o.v); }
    Val& operator=(const Val&) = delete;
    ~Val() { FREE_RValue(&v); }
};

// Keeps each alert as "caption|message" and ignores the other three kinds of request, so the
// length of shown counts alerts alone.
class Alerts : public DialogResponder {
public:
    void ShowInput(int32_t, const char*, const char*) override {}
    void ShowQuestion(int32_t, const char*, const char*) override {}
    void ShowLogin(int32_t, const char*, const char*) override {}
    void ShowAlert(int32_t, const char* caption, const char* message) override {
        shown.emplace_back(std::string(caption) + "|" + message);
    }
    std::vector<std::string> shown;
};

// Stands in for the high-score table. The counters are static because the hooks are lambdas
// without captures, and Install zeroes them so that each test counts its own calls.
struct FakeScores {
    static inline int loads = 0;
    static inline int clears = 0;
    static void Install() {
        loads = clears = 0;
        g_HighScoreHooks.initLoad = [] { ++loads; };
        g_HighScoreHooks.clear = [] { ++clears; };
        g_HighScoreHooks.add = [](const char*, int32_t) {};
        g_HighScoreHooks.value = [](int32_t rank) { return rank * 100; };
        // Rank 1 alone has a name. The null for other ranks lets a test see what highscore_name
        // makes of a missing one.
        g_HighScoreHooks.name = [](int32_t rank) { return rank == 1 ? "best" : static_cast<const char*>(nullptr); };
    }
};

class InteractionBuiltins : public SaveAreaTest {
protected:
    void SetUp() override {
        SaveAreaTest::SetUp();
        // Registered functions outlive a single test, so each set is added only when its first
        // name cannot be found yet.
        if (Code_Function_Find_BuiltIn("show_message") < 0) InitInteractionFunctions();
        if (Code_Function_Find_BuiltIn("virtual_key_add") < 0) InitKivoFunctions();
        // One step is run after the reset and the start, so a test begins as a game does between
        // two input steps. State written directly by a test stays as written until it runs a step
        // itself.
        IO_State_Reset();
        IO_Init();
        IO_Start_Step();
        m_savedHooks = g_HighScoreHooks;
        // Makes the table count as not yet loaded, so that the first high-score call of a test has
        // to go through initLoad.
        g_HighScoreSystemInitialised = false;
    }
    void TearDown() override {
        g_HighScoreHooks = m_savedHooks;
        // The recorder test ends with playback still on, so the sink is reset before another test
        // reads input.
        g_pInputSink->Reset();
        Gestures_Reset();
        IO_Quit();
        IO_State_Reset();
        SaveAreaTest::TearDown();
    }
    // Calls a built-in the way a script does, by name through the registry. The registered
    // argument count is read but not compared with args; the registration test checks the counts.
    static Val Call(const char* name, const std::vector<Val>& args = {}) {
        const int id = Code_Function_Find_BuiltIn(name);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
        // return a Val.
        EXPECT_GE(id, 0) << name;
        const char* n = nullptr;
        PFUNC_BUILTIN routine = nullptr;
        int argc = 0;
        Code_Function_GET_the_function(id, &n, &routine, &argc);
        std::vector<RValue> plain;
        // The args keep ownership of their values. The entries of plain are never freed here, so
        // the Vals must live until the call is over.
        for (const Val& a : args) plain.push_back(a.v);
        Val out(0.0);
        // out held a plain 0, which has nothing to release, so it can be overwritten. From here
        // its destructor frees the result.
        out.v = CallBuiltin(routine, plain, name);
        return out;
    }
    // Anything but a number or a bool becomes NAN, which equals nothing, so an undefined or text
    // result fails a comparison instead of passing as 0.
    static double Num(const Val& v) {
        return KindOf(v.v) == VALUE_REAL || KindOf(v.v) == VALUE_BOOL ? v.v.val : NAN;
    }
    static std::string Text(const Val& v) {
        // The marker keeps a result of the wrong kind apart from an empty string, which several
        // tests expect as an answer.
        return KindOf(v.v) == VALUE_STRING ? RValue_StringText(v.v) : std::string("<not text>");
    }
    HighScoreHooks m_savedHooks;
};

// The ids have to follow each other without a gap: entry k is looked up at the id of show_message
// plus k. A name added, dropped or moved shifts all those after it and fails here.
TEST_F(InteractionBuiltins, TheNamesAreRegisteredInOrderWithTheirCountsThenTheGestureNames) {
    const std::vector<std::pair<const char*, int>> expected = {
        {"show_message", 1}, {"show_question", 1}, {"get_string", 2}, {"get_integer", 2},
        {"show_message_async", 1}, {"show_question_async", 1}, {"get_string_async", 2},
        {"get_integer_async", 2}, {"get_login_async", 2}, {"show_error", 2}, {"show_info", 0},
        {"load_info", 1}, {"highscore_clear", 0}, {"highscore_add", 2}, {"highscore_value", 1},
        {"highscore_name", 1}, {"draw_highscore", 4}, {"get_open_filename", 2}, {"get_save_filename", 2},
        {"get_open_filename_ext", 4}, {"get_save_filename_ext", 4}, {"keyboard_check", 1},
        {"keyboard_check_direct", 1}, {"keyboard_check_pressed", 1}, {"keyboard_check_released", 1},
        {"keyboard_clear", 1}, {"keyboard_set_map", 2}, {"keyboard_get_map", 1}, {"keyboard_unset_map", 0},
        {"keyboard_key_press", 1}, {"keyboard_key_release", 1}, {"mouse_check_button", 1},
        {"mouse_check_button_pressed", 1}, {"mouse_check_button_released", 1}, {"mouse_wheel_up", 0},
        {"mouse_wheel_down", 0}, {"mouse_clear", 1}, {"io_clear", 0}, {"device_mouse_dbclick_enable", 1},
        {"keyboard_virtual_show", 4}, {"keyboard_virtual_hide", 0}, {"keyboard_virtual_status", 0},
        {"keyboard_virtual_height", 0}, {"keyboard_virtual_set_position", 2}, {"keyboard_get_numlock", 0},
        {"keyboard_set_numlock", 1}, {"browser_input_capture", 1},
        // then the gesture settings
        {"gesture_drag_time", 1}, {"gesture_drag_distance", 1}, {"gesture_flick_speed", 1},
        {"gesture_double_tap_time", 1}, {"gesture_double_tap_distance", 1}, {"gesture_pinch_distance", 1},
        {"gesture_pinch_angle_towards", 1}, {"gesture_pinch_angle_away", 1}, {"gesture_rotate_time", 1},
        {"gesture_rotate_angle", 1}, {"gesture_tap_count", 1}, {"gesture_get_drag_time", 0},
        {"gesture_get_drag_distance", 0}, {"gesture_get_flick_speed", 0}, {"gesture_get_double_tap_time", 0},
        {"gesture_get_double_tap_distance", 0}, {"gesture_get_pinch_distance", 0},
        {"gesture_get_pinch_angle_towards", 0}, {"gesture_get_pinch_angle_away", 0},
        {"gesture_get_rotate_time", 0}, {"gesture_get_rotate_angle", 0}, {"gesture_get_tap_count", 0},
    };
    // Checks the table itself, 69 entries, before the registry is compared with it.
    ASSERT_EQ(expected.size(), 47u + 22u);
    const int first = Code_Function_Find_BuiltIn("show_message");
    for (size_t k = 0; k < expected.size(); ++k) {
        const char* name = nullptr;
        PFUNC_BUILTIN routine = nullptr;
        // No expected count is negative, so a count that was never filled in cannot pass for a
        // real one.
        int argc = -2;
        Code_Function_GET_the_function(first + static_cast<int>(k), &name, &routine, &argc);
        ASSERT_NE(name, nullptr) << k;
        EXPECT_STREQ(name, expected[k].first) << k;
        EXPECT_EQ(argc, expected[k].second) << name;
        EXPECT_NE(routine, nullptr) << name;
    }
}

TEST_F(InteractionBuiltins, KeyboardChecksFollowTheKeyRules) {
    // Key 70 is held and key 71 has just gone down. No step runs after these writes, so the checks
    // see exactly this state.
    _IO_KeyDown[70] = 1;
    _IO_KeyPressed[71] = 1;
    struct Case {
        const char* builtin;
        double key;
        double answer;
    };
    // Key 1 asks for any key and key 0 for none. With 70 held, keyboard_check answers 1 for key 1
    // and 0 for key 0; with nothing released, keyboard_check_released answers the other way round.
    // Keys outside the range, 256 and -5, answer 0.
    const Case cases[] = {
        {"keyboard_check", 70, 1},         {"keyboard_check", 71, 0},          {"keyboard_check", 1, 1},
        {"keyboard_check", 0, 0},          {"keyboard_check", 256, 0},         {"keyboard_check", -5, 0},
        {"keyboard_check_direct", 70, 1},  {"keyboard_check_pressed", 0, 0},   {"keyboard_check_pressed", 71, 1},
        {"keyboard_check_released", 0, 1}, {"keyboard_check_released", 1, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Num(Call(c.builtin, {c.key})), c.answer) << c.builtin << " " << c.key;
    // Nothing held at all: key 0 answers 1; pressed (0) is 1 while keys are
    // held but none went down.
    _IO_KeyPressed[71] = 0;
    EXPECT_EQ(Num(Call("keyboard_check_pressed", {0.0})), 1);
    _IO_KeyDown[70] = 0;
    EXPECT_EQ(Num(Call("keyboard_check", {0.0})), 1);
    // The function under the built-in agrees: once 70 is let go, "any key" is 0.
    EXPECT_EQ(ZZVQL_keyboard_check(1), 0);
}

TEST_F(InteractionBuiltins, KeyPressGoesThroughTheNextInputStepAndTheKeyMap) {
    // From here key 66 counts as key 65, until the map is unset below.
    Call("keyboard_set_map", {66.0, 65.0});
    EXPECT_EQ(Num(Call("keyboard_get_map", {66.0})), 65);
    Call("keyboard_key_press", {66.0});
    // The press is only queued by the built-in; it takes effect when the next step starts.
    EXPECT_FALSE(IO_Key_Pressed(65));
    IO_Start_Step();
    EXPECT_TRUE(IO_Key_Pressed(65));
    // The map changes the key but not the text: key 65 reads as pressed, while the typed character
    // is still that of 66, "B".
    EXPECT_STREQ(IO_String_Get(), "B");
    Call("keyboard_unset_map");
    EXPECT_EQ(Num(Call("keyboard_get_map", {66.0})), 66);
    // The key that went down was 65, and with the map gone 65 is also the number to release it by.
    Call("keyboard_key_release", {65.0});
    IO_Start_Step();
    EXPECT_TRUE(IO_Key_Released(65));
    // Clearing works at once, within the same step, and takes the released mark away too.
    Call("keyboard_clear", {65.0});
    EXPECT_FALSE(IO_Key_Released(65));
}

TEST_F(InteractionBuiltins, MouseButtonChecksAndClearing) {
    // Buttons are bits, with button n at bit n - 1, so 1 << 3 is button 4. The step below turns
    // these raw bits into the down and pressed states that the checks read.
    g_DoMouseButton[0] = 1 << 3;  // button 4 of device 0
    g_DoMouseButton[2] = 1;       // button 1 of device 2
    IO_Start_Step();
    struct Case {
        const char* builtin;
        std::vector<Val> args;
        double answer;
    };
    // Button 0 asks for no button and -1 for any. The plain checks read device 0; the device_ ones
    // take the device first. Device 1 has nothing down, so its button 0 answers 1, while device 12
    // answers 0.
    const Case cases[] = {
        {"mouse_check_button", {0.0}, 0},
        {"mouse_check_button", {-1.0}, 1},
        {"mouse_check_button", {4.0}, 1},
        {"mouse_check_button", {6.0}, 0},
        {"mouse_check_button_pressed", {4.0}, 1},
        {"mouse_check_button_released", {-1.0}, 0},
        {"device_mouse_check_button", {2.0, 1.0}, 1},
        {"device_mouse_check_button", {2.0, 0.0}, 0},
        {"device_mouse_check_button", {1.0, 0.0}, 1},
        {"device_mouse_check_button_pressed", {2.0, -1.0}, 1},
        {"device_mouse_check_button_released", {2.0, 1.0}, 0},
        {"device_mouse_check_button", {12.0, 1.0}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Num(Call(c.builtin, c.args)), c.answer) << c.builtin;
    Call("mouse_clear", {-1.0});
    EXPECT_EQ(Num(Call("mouse_check_button", {0.0})), 1);
    // mouse_clear emptied device 0 and left button 1 of device 2 down. The arguments here are
    // button, then device, the reverse of the script's order.
    EXPECT_TRUE(IO_Button_Down(1, 2));
    Call("device_mouse_dbclick_enable", {0.0});
    EXPECT_FALSE(g_fDoubleClickAsMbRight);
    // Turned on again, so that the setting does not stay off for the tests that follow.
    Call("device_mouse_dbclick_enable", {1.0});
}

TEST_F(InteractionBuiltins, BlockingDialogsShowANoticeAndAsyncOnesAnId) {
    Alerts alerts;
    // The responder is a local object, so the saved one has to be put back before this test
    // returns.
    DialogResponder* saved = SetDialogResponder(&alerts);
    _IO_KeyDown[70] = 1;
    const Val r = Call("show_message", {"hello"});
    EXPECT_EQ(KindOf(r.v), VALUE_UNDEFINED);
    // An ASSERT, since the next check reads the first entry.
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_NE(alerts.shown[0].find("'show_message' has been deprecated on this platform.\nPlease use "
                                   "'show_message_async' instead."),
              std::string::npos);
    // The notice also clears input: key 70, held before the call, is no longer down.
    EXPECT_FALSE(IO_Key_Down(70));
    const double id = Num(Call("show_message_async", {"later"}));
    // This checks the kind as well, because a result that is no number becomes NAN, and NAN >= 0
    // is false.
    EXPECT_GE(id, 0);
    SetDialogResponder(saved);
    // Drops the request that show_message_async left waiting for an answer.
    Dialogs_Reset();
}

TEST_F(InteractionBuiltins, ShowErrorTakesItsMessageAsPlainText) {
    // The percent signs have to come through unchanged; used as a format string, the message would
    // lose its %d and %s.
    Call("show_error", {"100%d done %s", 0.0});
    EXPECT_EQ(LastError(), "100%d done %s");
}

TEST_F(InteractionBuiltins, FilePickersFindNothingAndClearInput) {
    _IO_KeyDown[70] = 1;
    EXPECT_EQ(Text(Call("get_open_filename", {"*.txt", "a.txt"})), "");
    EXPECT_FALSE(IO_Key_Down(70));
    EXPECT_EQ(Text(Call("get_save_filename_ext", {"*.txt", "a.txt", "/", "Save"})), "");
    EXPECT_EQ(Num(Call("load_info", {"x"})), 0);
    EXPECT_TRUE(ConsoleCapture::Has("load_info(str) not supported"));
}

TEST_F(InteractionBuiltins, TheHighScoreTableLoadsOnceUnlessClearedFirst) {
    FakeScores::Install();
    EXPECT_EQ(Num(Call("highscore_value", {2.0})), 200);
    EXPECT_EQ(Text(Call("highscore_name", {1.0})), "best");
    // The hook returns null for rank 5, and the script gets an empty string.
    EXPECT_EQ(Text(Call("highscore_name", {5.0})), "");
    // Three calls, one load: the first sets the flag and the others find it set.
    EXPECT_EQ(FakeScores::loads, 1);

    // Starts over as if nothing had been loaded. Clearing first also marks the table as ready, so
    // highscore_add does not load and the count stays at 1.
    g_HighScoreSystemInitialised = false;
    Call("highscore_clear");
    Call("highscore_add", {"me", 5.0});
    EXPECT_EQ(FakeScores::clears, 1);
    EXPECT_EQ(FakeScores::loads, 1);

    // With no hooks and the flag down, the next call needs a table that nobody provides, which has
    // to end in an error message.
    g_HighScoreHooks = HighScoreHooks{};
    g_HighScoreSystemInitialised = false;
    Call("highscore_value", {1.0});
    EXPECT_NE(LastError().find("needs the high-score table"), std::string::npos);
}

TEST_F(InteractionBuiltins, GestureSettingsReadBackInTheirUnits) {
    Call("gesture_drag_time", {0.25});
    // Scripts give seconds and the setting is kept in microseconds: 0.25 becomes 250000 and reads
    // back as 0.25.
    EXPECT_EQ(g_GestureDragTriggerTime, 250000);
    EXPECT_EQ(Num(Call("gesture_get_drag_time")), 0.25);
    Call("gesture_double_tap_time", {0.0000019});
    EXPECT_EQ(g_GestureDoubleTapTriggerTime, 1);  // truncated to whole microseconds
    Call("gesture_rotate_angle", {12.0});
    // Compared as floats with a small tolerance, so a rounding in the conversion of the angle does
    // not fail the test.
    EXPECT_FLOAT_EQ(static_cast<float>(Num(Call("gesture_get_rotate_angle"))), 12.0f);
    Call("gesture_tap_count", {0.0});
    EXPECT_EQ(Num(Call("gesture_get_tap_count")), 0);
    // A count of 0 turns the use of the tap count off.
    EXPECT_FALSE(g_GestureUseTapCount);
}

TEST_F(InteractionBuiltins, VirtualKeysAreMadeShownHiddenAndDeletedByHandle) {
    const double h = Num(Call("virtual_key_add", {10.0, 20.0, 30.0, 40.0, 65.0}));
    ASSERT_EQ(h, 1);
    // Handles count from 1 and slots from 0, so handle 1 is slot 0. k is a reference, so the
    // checks below see each change of the flags.
    const VirtualKey& k = g_pVirtualKeys[0];
    EXPECT_EQ(k.flags, kVirtualKeyInUse);
    // The position and size are stored as edges: 10 + 30 = 40, and below 20 + 40 = 60.
    EXPECT_EQ(k.right, 40);
    EXPECT_EQ(k.bottom, 60);
    EXPECT_EQ(k.mouseButton, 0);
    Call("virtual_key_show", {h});
    EXPECT_EQ(k.flags, kVirtualKeyInUse | kVirtualKeyShown);
    Call("virtual_key_hide", {h});
    EXPECT_EQ(k.flags, kVirtualKeyInUse);
    Call("virtual_key_delete", {h});
    EXPECT_EQ(k.flags, 0);
    for (double bad : {0.0, 129.0}) {
        // Emptied for each handle, so the message found belongs to this call and not to the one
        // before.
        Errors().clear();
        Call("virtual_key_show", {bad});
        EXPECT_EQ(LastError(), "Illegal virtual key handle") << bad;
    }
    // The delete above gave slot 0 back, so the loop can fill every slot. One more key then finds
    // no room and gets -1.
    for (int i = 0; i < kVirtualKeySlots; ++i) Call("virtual_key_add", {0.0, 0.0, 1.0, 1.0, 65.0});
    EXPECT_EQ(Num(Call("virtual_key_add", {0.0, 0.0, 1.0, 1.0, 65.0})), -1);
}

TEST_F(InteractionBuiltins, DebugInputBuiltinsDriveTheRecorder) {
    Call("debug_input_record", {4.0});
    EXPECT_TRUE(g_pInputSink->m_recording);
    // The one step between record and save is the single frame that playback reports at the end.
    IO_Start_Step();
    Call("debug_input_save", {"rec.bin"});
    // Saving also ends the recording, so there is no separate call to stop it.
    EXPECT_FALSE(g_pInputSink->m_recording);
    EXPECT_NE(GetSave("rec.bin"), "<none>");
    Call("debug_input_playback", {"rec.bin"});
    EXPECT_TRUE(g_pInputSink->m_playing);
    EXPECT_TRUE(ConsoleCapture::Has("Found input playback of 1 frames"));
}

}  // namespace
