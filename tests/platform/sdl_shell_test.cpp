// The SDL shell under SDL's offscreen video driver: events pushed into SDL's
// queue reach the input state through the game view, and closing the window
// ends the event loop.
#include "async_pump.h"
#include "platform/game_view.h"
#include "platform/input.h"
#include "platform/input_state.h"
#include "platform/sdl/sdl_shell.h"
#include "platform/shell.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Pushes SDL events into the queue and then runs frames that pump them, update the touches and
// step the input, after which the IO queries are compared. Events pushed before one Frame land in
// the same step, so a press or release shows for that step alone while a held key stays down. The
// input state and the game view outlive a test, so both are reset before and after it.
class SdlShellTest : public testing::Test {
protected:
    void SetUp() override {
        // SDL reads this when its video subsystem starts, so it has to be set before the shell
        // opens.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        IO_State_Reset();
        IO_Init();
        IO_Start_Step();  // past the process's first update (see the input state's tests)
        GameView_Reset();
        if (!SdlShell_OpenEvents()) GTEST_SKIP() << "SDL's offscreen video driver is not available";
    }
    void TearDown() override {
        PumpAsync();  // the system events the shell posted
        SdlShell_Close();
        GameView_Reset();
        IO_State_Reset();
    }
    static void Push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1); }
    static void Key(SDL_Scancode code, SDL_Keycode sym, bool down, Uint16 mod = KMOD_NONE) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.keysym.scancode = code;
        e.key.keysym.sym = sym;
        e.key.keysym.mod = mod;
        Push(e);
    }
    static void Button(Uint8 button, bool down, int x, int y) {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = button;
        e.button.x = x;
        e.button.y = y;
        Push(e);
    }
    // The frame: events, the touch update, the game step.
    static bool Frame() {
        // The answer is kept until the end, so the touch update and the step still run in the
        // frame that sees the quit.
        const bool open = SdlShell_PumpEvents();
        UpdateIOEvents();
        IO_Start_Step();
        return open;
    }
};

TEST_F(SdlShellTest, KeysArriveHeldPressedAndReleasedPerStep) {
    // Shift comes in the event's modifiers, so the string gets a capital A although the keysym is
    // the lower-case one. The arrow follows, becomes the last key and adds no character.
    Key(SDL_SCANCODE_A, SDLK_a, true, KMOD_LSHIFT);
    Key(SDL_SCANCODE_LEFT, SDLK_LEFT, true);
    ASSERT_TRUE(Frame());
    EXPECT_TRUE(IO_Key_Pressed(65));
    EXPECT_TRUE(IO_Key_Pressed(37));
    EXPECT_EQ(IO_Key_Last_Get(), 37);
    EXPECT_STREQ(IO_String_Get(), "A");
    ASSERT_TRUE(Frame());
    EXPECT_TRUE(IO_Key_Down(37));
    EXPECT_FALSE(IO_Key_Pressed(37));
    Key(SDL_SCANCODE_LEFT, SDLK_LEFT, false);
    ASSERT_TRUE(Frame());
    EXPECT_TRUE(IO_Key_Released(37));
    // No key-up was pushed for A, so it is still down two steps after its press.
    EXPECT_TRUE(IO_Key_Down(65));
}

TEST_F(SdlShellTest, MouseButtonsMotionAndWheelReachTheDevices) {
    Button(SDL_BUTTON_LEFT, true, 40, 50);
    ASSERT_TRUE(Frame());
    EXPECT_TRUE(IO_Button_Pressed(1, 0));
    EXPECT_EQ(g_MousePosX[0], 40);
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.x = 60;
    motion.motion.y = 70;
    Push(motion);
    Button(SDL_BUTTON_RIGHT, true, 60, 70);
    ASSERT_TRUE(Frame());
    EXPECT_EQ(g_MousePosY[0], 70);
    EXPECT_TRUE(IO_Button_Down(1, 0));
    EXPECT_FALSE(IO_Button_Down(2, 0)) << "a secondary press waits while the left one is held";
    Button(SDL_BUTTON_LEFT, false, 60, 70);
    Button(SDL_BUTTON_RIGHT, false, 60, 70);
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 1;
    Push(wheel);
    ASSERT_TRUE(Frame());
    EXPECT_TRUE(IO_Button_Released(1, 0));
    EXPECT_TRUE(IO_Wheel_Up(0));
    // The earlier right press never went down, and its release came together with the left one's.
    // With nothing held, a new press goes through at once.
    Button(SDL_BUTTON_RIGHT, true, 1, 2);
    ASSERT_TRUE(Frame());
    EXPECT_TRUE(IO_Button_Pressed(2, 0));
    Button(SDL_BUTTON_RIGHT, false, 1, 2);
    ASSERT_TRUE(Frame());
    EXPECT_TRUE(IO_Button_Released(2, 0));
}

TEST_F(SdlShellTest, TextInputReplacesTheKeyboardStringAndQuitEndsTheLoop) {
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    std::snprintf(text.text.text, sizeof(text.text.text), "%s", "ok");
    Push(text);
    ASSERT_TRUE(Frame());
    EXPECT_STREQ(IO_String_Get(), "ok");
    // While the on-screen keyboard is up, backspace takes its last character.
    KeyboardToggle(true, 0, 0, 0, false, nullptr, 0);
    // No start text was passed, yet one backspace leaves "o" in both places: the keyboard works on
    // the "ok" typed before.
    Key(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, true);
    ASSERT_TRUE(Frame());
    EXPECT_STREQ(KeyboardGetUIset(), "o");
    EXPECT_STREQ(IO_String_Get(), "o");
    KeyboardToggle(false, 0, 0, 0, false, nullptr, 0);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    Push(quit);
    EXPECT_FALSE(Frame());
}

}  // namespace
