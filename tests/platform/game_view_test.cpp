// The game view: pointers and fingers as touch records driving mouse devices,
// the per-frame input-event list, taps, secondary buttons and the key table.
#include "platform/game_view.h"
#include "platform/input.h"
#include "platform/input_state.h"

#include <gtest/gtest.h>

namespace {

class GameViewTest : public testing::Test {
protected:
    void SetUp() override {
        IO_State_Reset();
        IO_Init();
        GameView_Reset();
        // The scale is a global that some tests change, so it is set before and restored after
        // each one.
        g_Scale = 1.0f;
    }
    void TearDown() override {
        GameView_Reset();
        IO_State_Reset();
        g_Scale = 1.0f;
    }
    // One display frame and one game step.
    static void Frame() {
        // The touch records have to become raw button state before the step derives pressed and
        // released from it. In the other order a touch would be seen a frame late.
        UpdateIOEvents();
        IO_Start_Step();
    }
};

TEST_F(GameViewTest, OneFingerPressesMovesAndReleasesDeviceZero) {
    g_Scale = 2.0f;
    GameView_TouchBegan(7, 10.5, 20.5, 1);
    Frame();
    EXPECT_TRUE(IO_Button_Pressed(1, 0));
    EXPECT_NE(g_DoMouseButton[0] & kRawTouch, 0);
    EXPECT_EQ(g_MousePosX[0], 21);
    EXPECT_EQ(g_MouseY, 41);
    ASSERT_EQ(g_InputEventCount, 1);
    EXPECT_EQ(g_InputEvents[0].device, 0);
    EXPECT_EQ(g_InputEvents[0].x, 20) << "truncated to whole points, then scaled";
    GameView_TouchMoved(7, 30.7, 40.2);
    // Moves reach the mouse at once, without a frame. The position is cut to whole points before
    // scaling: 30.7 becomes 30 and then 60, where scaling first would give 61. The start of the
    // touch above keeps its fraction, 10.5 × 2 = 21.
    EXPECT_EQ(g_MousePosX[0], 60);
    EXPECT_EQ(g_MousePosY[0], 80);
    GameView_TouchEnded(7);
    Frame();
    EXPECT_TRUE(IO_Button_Released(1, 0));
    EXPECT_EQ(g_InputEventCount, 0);
    EXPECT_EQ(g_pMouseTouch[0], nullptr);
}

TEST_F(GameViewTest, FingersTakeTheFirstFreeDeviceAndAnEleventhDrivesNone) {
    // A second quick touch on a device would count as the right button.
    g_fDoubleClickAsMbRight = false;
    // Ten devices go to the first ten fingers in order. The eleventh still appears in the event
    // list, with device -1.
    for (int f = 1; f <= 11; ++f) GameView_TouchBegan(f, f, f, 1);
    Frame();
    ASSERT_EQ(g_InputEventCount, 11);
    for (int d = 0; d < 10; ++d) EXPECT_TRUE(IO_Button_Down(1, d)) << d;
    EXPECT_EQ(g_InputEvents[10].device, -1);
    EXPECT_EQ(g_MousePosX[9], 10) << "the eleventh finger moves no mouse";
    // Lifting finger 1 frees device 0 for the next finger that begins. The eleventh, still down,
    // does not move up into it.
    GameView_TouchEnded(1);
    Frame();
    GameView_TouchBegan(12, 99, 99, 1);
    Frame();
    EXPECT_EQ(g_MousePosX[0], 99) << "a new finger takes device 0 again";
    EXPECT_TRUE(IO_Button_Pressed(1, 0));
}

TEST_F(GameViewTest, ARightClickSetsTheSecondButtonOfDeviceZeroWithoutClaimingIt) {
    GameView_TouchBegan(-2, 5, 5, 2);
    Frame();
    EXPECT_TRUE(IO_Button_Pressed(2, 0));
    // The device keeps no touch, so a finger could still claim it while the right button is down.
    EXPECT_EQ(g_pMouseTouch[0], nullptr);
    EXPECT_EQ(g_InputEventCount, 0);
    GameView_TouchEnded(-2);
    Frame();
    EXPECT_TRUE(IO_Button_Released(2, 0));
}

TEST_F(GameViewTest, ATapPressesForOneFrameAndReleasesOnTheNext) {
    GameView_RecordTap(3, 4);
    // No matching end call is made: the tap's record releases itself on the following frame.
    Frame();
    EXPECT_TRUE(IO_Button_Pressed(1, 0));
    EXPECT_EQ(g_InputEventCount, 1);
    Frame();
    EXPECT_TRUE(IO_Button_Released(1, 0));
    GameView_TouchBegan(1, 0, 0, 1);
    GameView_RecordTap(3, 4);
    Frame();
    EXPECT_EQ(g_InputEventCount, 1) << "a tap while a record is in use is ignored";
}

TEST_F(GameViewTest, TheKeyTableTranslatesByUsage) {
    struct Case {
        int usage;
        uint32_t typed;
        bool translated;
        int key;
        uint32_t ch;
    } const cases[] = {
        {225, 0, true, 160, 0},     // left shift
        {4, 'a', true, 65, 'a'},    // a
        {93, '5', true, 101, '5'},  // keypad 5
        {98, 0, true, 96, '0'},     // keypad 0
        {47, 0x00E8, true, 0, 0x00E8},  // a layout key outside the table
        {47, 0, false, 0, 0},
        {43, 0, true, 9, 9},        // tab
        {40, 13, true, 13, 0},      // return
        {58, 0, true, 112, 0},      // F1
        {82, 0, true, 38, 0},       // up
        {39, '0', true, 48, '0'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.usage);
        // The starting values match no expected result, so an output left unwritten shows up as a
        // failure.
        int key = -5;
        uint32_t ch = 99;
        // A usage in the table gives its key even when nothing was typed: keypad 0 yields 96 and
        // '0'. Outside the table, usage 47 passes on the typed character with key 0, and with no
        // character it is not translated.
        ASSERT_EQ(TranslateKeyPress(&key, &ch, c.usage, c.typed), c.translated);
        if (!c.translated) continue;
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(ch, c.ch);
    }
    GameView_KeyPress(4, 'a', true);
    GameView_KeyPress(47, 0, true);
    // The second press has neither a table entry nor a character, so only the first one is queued.
    EXPECT_EQ(IO_KeyQueueLength(), 1);
}

}  // namespace
