// A windowed run under SDL's offscreen video driver: the game runs in a window
// with a GL ES 2 context and closing the window ends the run with exit code 0.
#include "room_writer.h"
#include "runtime_fixture.h"

#include "core/frame_loop_state.h"
#include "core/run_state.h"
#include "graphics/device.h"
#include "core/game_globals.h"
#include "platform/shell.h"
#include "runner/runner_main.h"
#include "runner/startup.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

vqgame::GameWriter OneRoom() {
    vqgame::GameWriter w;
    w.Header().rooms = {0};
    vqgame::RoomSpec room;
    room.name = "rm_only";
    vqgame::AddRoomChunk(w, {room});
    return w;
}

}  // namespace

// The state machine drives the real runtime headless: start-up in state 3, one
// runtime frame per display frame, and after a fatal stop (-400) the runtime is
// taken down and started again in the same process with the first command line.
TEST_F(RuntimeTest, TheShellStartsTheGameAndStartsItAgainAfterAnAbort) {
    const std::string path = WriteGame(OneRoom().Build());
    SetCommandLine(("-game \"" + path + "\" -headless").c_str());
    const ShellHooks saved = g_ShellHooks;
    Runner_InstallShellHooks();
    Shell_Reset();
    // A windowed run starts again after a fatal stop; this one is headless.
    g_ShellHooks.exitCodeAfterStop = [] { return -1; };
    std::vector<int32_t> states;
    auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) {
            drawView();
            states.push_back(g_EngineState);
        }
    };
    frames(4);
    ASSERT_TRUE(Run_Running);
    const int64_t before = g_GlobalGameFrame;
    frames(1);
    EXPECT_EQ(g_GlobalGameFrame, before + 1) << "one runtime frame per display frame";
    New_Room = ROOM_ABORTGAME;
    frames(3);
    EXPECT_EQ(states, (std::vector<int32_t>{1, 2, 7, 7, 7, 2, 7, 7}));
    EXPECT_TRUE(Run_Running);
    EXPECT_TRUE(g_GameStarted);
    EXPECT_FALSE(g_ShellQuit);
    EXPECT_FALSE(g_FirstRun);
    iOSCleanUpForRestart();
    g_ShellHooks = saved;
    Shell_Reset();
}

TEST_F(RuntimeTest, AWindowedRunEndsWithZeroWhenTheWindowIsClosed) {
    const std::string path = WriteGame(OneRoom().Build());
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    std::atomic<bool> pushed{false};
    std::atomic<bool> done{false};
    const int32_t scenes = g_SceneBegin;
    // Closes the window once the video system is up and a little time has passed,
    // and a frame has been drawn (a loaded machine may take longer to draw one).
    std::thread closer([&] {
        for (int i = 0; i < 500 && !done; ++i) {
            if (SDL_WasInit(SDL_INIT_VIDEO) != 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                for (int w = 0; w < 650 && !done; ++w) {
                    if (std::atomic_ref<int32_t>(g_SceneBegin).load(std::memory_order_relaxed) != scenes) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                SDL_Event quit{};
                quit.type = SDL_QUIT;
                pushed = SDL_PushEvent(&quit) == 1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const char* argv[] = {"velqor", "-game", path.c_str(), "-frames", "600"};
    const auto start = std::chrono::steady_clock::now();
    const int code = RunnerMain(5, argv);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    done = true;
    closer.join();
    unsetenv("SDL_VIDEODRIVER");
    if (!pushed) GTEST_SKIP() << "no window under the offscreen driver";
    EXPECT_EQ(code, 0);
    EXPECT_GT(g_SceneBegin - scenes, 0) << "frames were drawn in the window's context";
    // 600 frames at the game's 30 a second would take 20 s.
    EXPECT_LT(elapsed, std::chrono::seconds(10)) << "the run ended when the window closed, not at the frame limit";
    EXPECT_FALSE(Run_Running);
}

// Mesa's EGL keeps a block per display it was started on (the window's, not the
// headless one) for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libEGL_mesa.so\n"; }
