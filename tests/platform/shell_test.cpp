// The start-up state machine run headless through its hooks, the frame driver's
// choice of pacing, the splash video names, the orientation mask and the
// options lookup.
#include "async_pump.h"
#include "platform/game_view.h"
#include "platform/input_state.h"
#include "platform/shell.h"

#include "core/frame_loop_state.h"
#include "io/ini_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the start-up machine and the frame driver without a real runtime. The hooks that SetUp
// installs either log their call in a Fake or answer from its fields, so a test steers the runtime
// by changing those fields. States draws frames and collects the engine state after each, and
// tests compare that list with the order of the logged calls. Hooks and timing globals are saved
// and put back around each test.
struct Fake {
    std::vector<std::string> calls;
    bool running = true;
    bool flip = true;
    int exitCode = -1;
    double rate = 60.0;
    const IniFile* ini = nullptr;
};
// The hook lambdas capture nothing, so they reach the running test's Fake through this pointer. It
// must be set before a hook can run, and is cleared once the old hooks are back.
Fake* s_fake = nullptr;

class ShellTest : public testing::Test {
protected:
    void SetUp() override {
        m_saved = g_ShellHooks;
        m_savedCounting = g_FrameCounting;
        m_savedMethod = g_FrameTimingMethod;
        s_fake = &m_fake;
        Shell_Reset();
        GameView_Reset();
        ShellHooks h;
        h.startup = [] {
            // The state is logged here because States cannot show it: the same frame that starts
            // the runtime in state 3 ends in state 7.
            s_fake->calls.push_back("startup in state " + std::to_string(g_EngineState));
            // A restarted runtime runs again; otherwise the next frame would find it stopped once
            // more.
            s_fake->running = true;
            return true;
        };
        h.process = [] { s_fake->calls.push_back("process"); };
        h.cleanupForRestart = [] { s_fake->calls.push_back("cleanup"); };
        h.running = [] { return s_fake->running; };
        h.clearFirstRun = [] { s_fake->calls.push_back("clearFirstRun"); };
        h.exitCodeAfterStop = [] { return s_fake->exitCode; };
        h.frameRate = [] { return s_fake->rate; };
        h.getFlip = [] { return s_fake->flip; };
        h.setFlip = [](bool f) { s_fake->flip = f; };
        h.clearScreen = [] { s_fake->calls.push_back("clear"); };
        h.osPause = [] { s_fake->calls.push_back("osPause"); };
        h.options = [] { return s_fake->ini; };
        g_ShellHooks = h;
        g_FrameCounting = true;
        g_FrameTimingMethod = 1;
        // A display that paces frames.
        g_DisplayLinkSupported = true;
    }
    void TearDown() override {
        PumpAsync();  // the system events the shell posted
        g_ShellHooks = m_saved;
        g_FrameCounting = m_savedCounting;
        g_FrameTimingMethod = m_savedMethod;
        Shell_Reset();
        GameView_Reset();
        s_fake = nullptr;
    }
    std::vector<int32_t> States(int frames) {
        std::vector<int32_t> states;
        for (int i = 0; i < frames; ++i) {
            drawView();
            states.push_back(g_EngineState);
        }
        return states;
    }

    Fake m_fake;
    ShellHooks m_saved;
    bool m_savedCounting = true;
    int32_t m_savedMethod = 1;
};

TEST_F(ShellTest, TheMachineWalksToRunningWithOneRuntimeFramePerDisplayFrame) {
    // Frame 1 clears the screen, frame 3 starts the runtime, and only frames 4 and 5 process,
    // hence two calls for five frames.
    EXPECT_EQ(States(5), (std::vector<int32_t>{1, 2, 7, 7, 7}));
    EXPECT_EQ(m_fake.calls, (std::vector<std::string>{"clear", "startup in state 3", "process", "process"}));
    // The flag began as true and the fake process leaves it alone, so the driver itself cleared it
    // through setFlip.
    EXPECT_FALSE(m_fake.flip) << "a frame that did not flip is not presented";
}

TEST_F(ShellTest, AStoppedRuntimeIsTakenDownAndStartedAgainInTheSameProcess) {
    States(3);
    m_fake.calls.clear();
    m_fake.running = false;
    // The first frame processes, finds the runtime stopped, cleans up and goes back to state 2.
    // The second starts it and the third processes. The screen is not cleared again, as state 1 is
    // not revisited.
    EXPECT_EQ(States(3), (std::vector<int32_t>{2, 7, 7}));
    EXPECT_EQ(m_fake.calls,
              (std::vector<std::string>{"process", "cleanup", "clearFirstRun", "startup in state 3", "process"}));
    EXPECT_FALSE(g_ShellQuit);
}

TEST_F(ShellTest, TheRunnerMayEndTheProcessAfterAStop) {
    States(3);
    m_fake.running = false;
    // The Fake's default of -1 lets the runtime restart, as in the test before; 3 ends the process
    // with that code.
    m_fake.exitCode = 3;
    States(1);
    EXPECT_TRUE(g_ShellQuit);
    EXPECT_EQ(g_ShellExitCode, 3);
}

TEST_F(ShellTest, AHiddenViewRaisesTheOSPauseBeforeTheFrame) {
    States(3);
    m_fake.calls.clear();
    Shell_DidEnterBackground();
    States(1);
    EXPECT_EQ(m_fake.calls, (std::vector<std::string>{"osPause", "process"}));
    Shell_WillEnterForeground();
    EXPECT_TRUE(GameView_IsVisible());
}

TEST_F(ShellTest, TheDriverFollowsTheTimingMethodAndTheRate) {
    States(3);
    EXPECT_TRUE(g_DisplayDriven);
    EXPECT_EQ(g_CurrentRoomSpeed, 60.0);
    g_FrameTimingMethod = 0;
    States(1);
    EXPECT_FALSE(g_DisplayDriven);
    EXPECT_FALSE(g_FrameCounting);
    m_fake.rate = 30.0;
    States(1);
    EXPECT_EQ(g_CurrentRoomSpeed, 30.0);
    g_FrameTimingMethod = 1;
    States(1);
    EXPECT_TRUE(g_DisplayDriven);
    m_fake.rate = 0.0;
    g_DisplayRefresh = 75.0f;
    States(1);
    EXPECT_EQ(g_CurrentRoomSpeed, 75.0) << "a rate of 0 falls back to the display's";
    // The fixture keeps no copy of this value, so the test puts it back itself.
    g_DisplayRefresh = 60.0f;
}

TEST_F(ShellTest, TheOnScreenKeyboardTurnsTextInputOnAndItsTextBecomesTheString) {
    // Static, so that the lambda below can use it without a capture, and cleared in case the test
    // is repeated in one process.
    static std::vector<bool> inputs;
    inputs.clear();
    g_pTextInput = [](bool on) { inputs.push_back(on); };
    const uint32_t start[] = {'h', 0x00E9};
    KeyboardToggle(true, 3, 10, 1, true, start, 2);
    EXPECT_EQ(g_KeyboardStatus, 3);
    EXPECT_TRUE(KeyboardStatus());
    EXPECT_STREQ(KeyboardGetUIset(), "h\xC3\xA9");
    Keyboard_TextChanged("h\xC3\xA9y");
    // The text is four bytes long but three characters, since U+00E9 takes two bytes; the position
    // counts characters.
    EXPECT_EQ(g_IO_String_Curr, 3);
    KeyboardToggle(false, 0, 0, 0, false, nullptr, 0);
    EXPECT_EQ(g_KeyboardStatus, 1);
    EXPECT_FALSE(KeyboardStatus());
    EXPECT_EQ(inputs, (std::vector<bool>{true, false}));
    g_pTextInput = nullptr;
    IO_State_Reset();
}

TEST_F(ShellTest, WithoutADisplayThatPacesFramesTheFrameLoopsTimerDoes) {
    g_DisplayLinkSupported = false;
    g_FrameCounting = false;
    States(3);
    EXPECT_FALSE(g_DisplayDriven);
    EXPECT_FALSE(g_FrameCounting) << "the frame loop waits by its timer";
}

TEST_F(ShellTest, SplashVideoNamesFollowTheSurfacesAspect) {
    // The long side over the short one picks the folder: 2388 / 1668 is about 1.43, so 4.3x3, and
    // the greater height makes it portrait. Within 16x9 the size matters too, as 2208 and 1920
    // pixels lead to different files. A square matches no aspect and gets the 19.5x9 landscape
    // name.
    struct Case {
        int w, h;
        const char* path;
    } const cases[] = {
        {2732, 2048, "/r/games/h265/4x3/4x3_landscape.mp4"},
        {1668, 2388, "/r/games/h265/4.3x3/4.3x3_portrait.mp4"},
        {2560, 1600, "/r/games/h265/16x10/2880_2560_2304/16x10_landscape_2880.mp4"},
        {2208, 1242, "/r/games/h265/16x9/2560_2208/16x9_landscape_2560.mp4"},
        {1920, 1080, "/r/games/h265/16x9/1920_1366_1334_1136/16x9_landscape_1920.mp4"},
        {2532, 1170, "/r/games/h265/19.5x9/19.5x9_landscape.mp4"},
        {500, 500, "/r/games/h265/19.5x9/19.5x9_landscape.mp4"},
    };
    for (const Case& c : cases) EXPECT_EQ(GetSplashVideoPath("/r", c.w, c.h), c.path) << c.w << "x" << c.h;
}

TEST_F(ShellTest, OrientationNamesAndTheMaskTheWindowSystemSees) {
    const char* both[] = {"UIInterfaceOrientationLandscapeLeft", "UIInterfaceOrientationLandscapeRight", "other"};
    // The two landscape names give bits 1 and 2 together, and an unknown name adds nothing.
    EXPECT_EQ(OrientationBitsFromNames(both, 3), 3);
    // The result is UIKit's mask: 24 is 8 + 16 for the two landscapes, 2 is portrait and 4 is
    // portrait upside down.
    EXPECT_EQ(SupportedInterfaceOrientations(3), 24);
    EXPECT_EQ(SupportedInterfaceOrientations(4), 2);
    EXPECT_EQ(SupportedInterfaceOrientations(8), 4);
}

TEST_F(ShellTest, OptionsComeFromTheSettingsFirstThenTheOptionsFile) {
    IniFile ini("[iOS]\nquoted=\"abc\"\nempty=fromini\n");
    m_fake.ini = &ini;
    Shell_SetSettings("empty=\nset=yes\n");
    // The quotes around the value in the file are not part of the option.
    EXPECT_EQ(findOption("quoted"), "abc");
    EXPECT_EQ(findOption("empty"), "fromini") << "an empty setting defers to the options file";
    EXPECT_EQ(findOption("set"), "yes");
    EXPECT_EQ(findOption("missing"), "");
}

}  // namespace
