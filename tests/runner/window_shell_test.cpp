// A windowed run under SDL's offscreen video driver: the game runs in a window
// with a GL ES 2 context and closing the window ends the run with exit code 0.
#include "room_writer.h"
#include "runtime_fixture.h"

#include "core/frame_loop_state.h"
#include "core/run_state.h"
#include "graphics/device.h"
#include "runner/runner_main.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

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

TEST_F(RuntimeTest, AWindowedRunEndsWithZeroWhenTheWindowIsClosed) {
    const std::string path = WriteGame(OneRoom().Build());
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    std::atomic<bool> pushed{false};
    std::atomic<bool> done{false};
    // Closes the window once the video system is up and a little time has passed.
    std::thread closer([&] {
        for (int i = 0; i < 500 && !done; ++i) {
            if (SDL_WasInit(SDL_INIT_VIDEO) != 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                SDL_Event quit{};
                quit.type = SDL_QUIT;
                pushed = SDL_PushEvent(&quit) == 1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const char* argv[] = {"velqor", "-game", path.c_str(), "-frames", "600"};
    const int32_t scenes = g_SceneBegin;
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
