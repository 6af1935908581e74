// The input step: key events settle into held, pressed and released flags one
// step at a time, the keyboard string, the modifier keys, the special keys, the
// mouse buttons and wheel, and the double tap as right button.
#include "platform/input.h"
#include "platform/input_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Down and Up only queue an event, with 0 as press and 1 as release. Nothing shows in the flags
// until the next IO_Start_Step, so the tests read state only after a step.
class InputStateTest : public testing::Test {
protected:
    void SetUp() override {
        IO_State_Reset();
        IO_Init();
        // The process's first update copies the visible string over the live
        // one; take it here so that each test starts past it, alone or not.
        IO_Start_Step();
    }
    void TearDown() override { IO_State_Reset(); }
    static void Down(int key, int ch = 0) { registerRunnerKeyEvent(0, key, ch); }
    static void Up(int key, int ch = 0) { registerRunnerKeyEvent(1, key, ch); }
    // Makes one element per byte with no UTF-8 decoding, so it suits plain ASCII text.
    static std::vector<uint32_t> Codes(const std::string& s) { return {s.begin(), s.end()}; }
};

TEST_F(InputStateTest, APressAndReleaseBetweenTwoStepsArePressedThenReleased) {
    Down(65, 'a');
    // Both events are queued before the first step, yet they may not cancel out. The release waits
    // one update: step one shows pressed and down, step two released, and step three nothing, with
    // the queue empty.
    Up(65, 'a');
    IO_Start_Step();
    EXPECT_TRUE(IO_Key_Pressed(65));
    EXPECT_TRUE(IO_Key_Down(65));
    EXPECT_FALSE(IO_Key_Released(65));
    EXPECT_EQ(IO_Key_Last_Get(), 65);
    EXPECT_STREQ(IO_String_Get(), "a");
    IO_Start_Step();
    EXPECT_FALSE(IO_Key_Pressed(65));
    EXPECT_FALSE(IO_Key_Down(65));
    EXPECT_TRUE(IO_Key_Released(65));
    IO_Start_Step();
    EXPECT_FALSE(IO_Key_Released(65));
    EXPECT_EQ(IO_KeyQueueLength(), 0);
}

// Codes 160 and 161 are the two sides, and 16 is the combined key the game asks for.
TEST_F(InputStateTest, ShiftIsHeldWhileEitherSideIsAndReleasedWithTheLastOne) {
    Down(160);
    IO_Start_Step();
    EXPECT_TRUE(IO_Key_Pressed(16));
    Down(161);
    IO_Start_Step();
    EXPECT_TRUE(IO_Key_Down(16));
    // 161 is still down here, so 16 must stay held and must not report a release yet.
    Up(160);
    IO_Start_Step();
    EXPECT_TRUE(IO_Key_Down(16));
    EXPECT_FALSE(IO_Key_Released(16));
    Up(161);
    IO_Start_Step();
    EXPECT_FALSE(IO_Key_Down(16));
    EXPECT_TRUE(IO_Key_Released(16));
}

TEST_F(InputStateTest, SpecialKeysSetOnlyTheAnyFlagsForOneUpdate) {
    // 300 lies past the key flags, which end at 255, and 0 names no key. Both raise the shared
    // any-key flags and leave the last key at 0.
    for (int code : {0, 300}) {
        SCOPED_TRACE(code);
        Down(code);
        IO_Start_Step();
        EXPECT_EQ(_IO_AnySpecialKeysPressed, 1);
        EXPECT_EQ(_IO_AnySpecialKeysDown, 1);
        EXPECT_EQ(IO_Key_Last_Get(), 0);
        IO_Start_Step();
        EXPECT_EQ(_IO_AnySpecialKeysPressed, 0);
        EXPECT_EQ(_IO_AnySpecialKeysDown, 0);
    }
}

TEST_F(InputStateTest, AScriptReleaseOfAKeyThatIsNotDownReleasesNothing) {
    // Key 70 was never pressed, so there is no held state to end and the released flag stays
    // clear.
    RegisteriOSKeyEvent(1, 70, 70, false);
    IO_Start_Step();
    EXPECT_FALSE(IO_Key_Released(70));
}

TEST_F(InputStateTest, TheKeyboardStringRestartsWhenFullAndKeepsControlCharactersOut) {
    // Only the last of the 1023 events types 'z', which makes the end of the full string
    // recognisable below.
    for (int i = 0; i < 1023; ++i) Down(65, i == 1022 ? 'z' : 'a');
    // One event per key and update: every 'a' waits for its own update.
    for (int i = 0; i < 1023; ++i) IO_Start_Step();
    EXPECT_EQ(g_IO_String_Curr, 1023);
    // The string is full at 1023, so this character restarts it with the last one carried over:
    // 'z' is kept, 'b' is added, giving "zb".
    Down(66, 'b');
    IO_Start_Step();
    EXPECT_STREQ(IO_String_Get(), "zb");

    IO_String_Set("");
    // A backspace on an empty string has nothing to remove and must leave it empty.
    Down(8);
    IO_Start_Step();
    EXPECT_STREQ(IO_String_Get(), "");
    // A tab is remembered as the last character but is not added to the string.
    Down(9, 9);
    IO_Start_Step();
    EXPECT_STREQ(IO_String_Get(), "");
    EXPECT_EQ(IO_Char_Last_Get(), 9u);
}

TEST_F(InputStateTest, TheStringSetterKeepsTheFirst1024CharactersAndTheOnScreenTextReplacesIt) {
    // The setter cuts 1100 characters to 1024, one more than the length at which typing restarted
    // the string.
    IO_String_Set(std::string(1100, 'x').c_str());
    EXPECT_EQ(g_IO_String_Curr, 1024);
    EXPECT_EQ(std::string(IO_String_Get()).size(), 1024u);
    // Two characters in three bytes: the text must come back as the same UTF-8.
    IO_String_Set("h\xC3\xA9");
    EXPECT_STREQ(IO_String_Get(), "h\xC3\xA9");
    IO_String_Set(nullptr);
    EXPECT_STREQ(IO_String_Get(), "");

    const std::vector<uint32_t> text = Codes("hi!");
    // The on-screen keyboard hands over the whole text, not single keys. After the update, the
    // last and current key are both its final character, here '!'.
    registerRunnerKeyboardStringChange(text.data(), 3);
    EXPECT_STREQ(IO_String_Get(), "") << "seen after the next update";
    IO_Start_Step();
    EXPECT_STREQ(IO_String_Get(), "hi!");
    EXPECT_EQ(IO_Key_Last_Get(), '!');
    EXPECT_EQ(IO_Key_Current_Get(), '!');
    // A length of 0 empties the string even though the pointer is valid.
    registerRunnerKeyboardStringChange(text.data(), 0);
    IO_Start_Step();
    EXPECT_STREQ(IO_String_Get(), "");
    // A longer text than the string holds keeps its first 1024 characters.
    const std::vector<uint32_t> longText(1500, 'q');
    registerRunnerKeyboardStringChange(longText.data(), 1500);
    IO_Start_Step();
    EXPECT_EQ(g_IO_String_Curr, 1024);
    EXPECT_EQ(std::string(IO_String_Get()), std::string(1024, 'q'));
}

TEST_F(InputStateTest, AccessorsRejectCodesDevicesAndButtonsOutOfRange) {
    // The two setters differ: the current key refuses 300 and stays 0, while the last key stores
    // it as given.
    IO_Key_Current_Set(300);
    EXPECT_EQ(IO_Key_Current_Get(), 0);
    IO_Key_Last_Set(300);
    EXPECT_EQ(IO_Key_Last_Get(), 300);
    EXPECT_FALSE(IO_Key_Down(-1));
    EXPECT_FALSE(IO_Key_Down(256));
    EXPECT_FALSE(IO_Button_Down(6, 0));
    EXPECT_FALSE(IO_Button_Down(1, 10));
    IO_Button_Current_Set(6, 0);
    EXPECT_EQ(IO_Button_Current_Get(0), 0);
    // A code outside the map comes back unchanged.
    EXPECT_EQ(IO_Keymap_Get(300), 300);
    // The map applies when the event is taken: pressing 65 sets only the flags of 66.
    IO_Keymap_Set(65, 66);
    Down(65);
    IO_Start_Step();
    EXPECT_TRUE(IO_Key_Down(66));
    EXPECT_FALSE(IO_Key_Down(65));
    IO_Keymap_Clear();
    EXPECT_EQ(IO_Keymap_Get(65), 65);
    EXPECT_EQ(IO_KeycodeToImGuiKeycode(9), 0);
    EXPECT_NE(IO_KeycodeToImGuiKeycode(37), 0);
}

TEST_F(InputStateTest, ButtonsFollowTheRawSetAndTheWheelLastsOneStep) {
    // Bit n of the raw set stands for button n + 1, so 1 << 2 on device 3 is button 3.
    g_DoMouseButton[3] = 1 << 2;
    // A negative delta means wheel down. The step uses it up, so the second step sees no wheel
    // although the test never resets it.
    l_IO_WheelDelta = -2.0f;
    IO_Start_Step();
    EXPECT_TRUE(IO_Button_Pressed(3, 3));
    EXPECT_TRUE(IO_Button_Down(3, 3));
    EXPECT_EQ(IO_Button_Current_Get(3), 3);
    EXPECT_TRUE(IO_Wheel_Down(0));
    EXPECT_FALSE(IO_Wheel_Up(0));
    // Dropping the raw bit releases the button. The current button returns to 0, but the last
    // button still remembers 3.
    g_DoMouseButton[3] = 0;
    IO_Start_Step();
    EXPECT_TRUE(IO_Button_Released(3, 3));
    EXPECT_EQ(IO_Button_Current_Get(3), 0);
    EXPECT_EQ(IO_Button_Last_Get(3), 3);
    EXPECT_FALSE(IO_Wheel_Down(0));
}

TEST_F(InputStateTest, ClearingWhileAFingerIsHeldLeavesItHeldButNotPressed) {
    g_DoMouseButton[0] = 1 | kRawTouch;
    IO_Start_Step();
    ASSERT_TRUE(IO_Button_Pressed(1, 0));
    // The raw set is not changed by the test after this, so the next step finds the finger still
    // down. It must count as held without a second press.
    IO_Clear();
    IO_Start_Step();
    EXPECT_TRUE(IO_Button_Down(1, 0));
    EXPECT_FALSE(IO_Button_Pressed(1, 0));
}

TEST_F(InputStateTest, QuickTouchPressesBecomeTheRightButtonUnlessSwitchedOff) {
    // One full tap on device 1, with a step each for press and release. It returns whether the
    // press arrived as button 2.
    auto press = [] {
        g_DoMouseButton[1] = 1 | kRawTouch;
        IO_Start_Step();
        const bool right = IO_Button_Pressed(2, 1);
        g_DoMouseButton[1] = 0;
        IO_Start_Step();
        return right;
    };
    // However long the window, the first press is never a second one (the clock
    // may have started less than a window ago).
    g_doubleClickThreshold = INT64_MAX / 4;
    EXPECT_FALSE(press());
    EXPECT_TRUE(press());
    EXPECT_TRUE(press()) << "a converted press does not restart the timer";
    // With the switch off, a tap that would still fall in the window is no longer converted.
    g_fDoubleClickAsMbRight = false;
    EXPECT_FALSE(press());
}

TEST_F(InputStateTest, TheOverlayKeepsTheKeysItWants) {
    // Static, so the lambda can reach it without a capture; cleared because it keeps its contents
    // if the test is repeated.
    static std::vector<uint32_t> chars;
    chars.clear();
    g_InputOverlayHooks.addCharacter = [](uint32_t ch) { chars.push_back(ch); };
    g_InputOverlayHooks.wantsKeyboard = [] { return true; };
    Down(65, 'a');
    IO_Start_Step();
    // The hooks are global, so they are put back before the checks. The step above has already
    // used them: the overlay got the character, and the key and string stayed untouched.
    g_InputOverlayHooks = InputOverlayHooks{};
    EXPECT_EQ(chars, std::vector<uint32_t>{'a'});
    EXPECT_FALSE(IO_Key_Down(65));
    EXPECT_STREQ(IO_String_Get(), "");
}

}  // namespace
