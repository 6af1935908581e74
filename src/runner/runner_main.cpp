#include "runner/runner_main.h"

#include "core/console.h"
#include "runner/command_line.h"
#include "core/frame_loop_state.h"
#include "runner/game_file.h"
#include "runner/game_state.h"
#include "core/run_state.h"
#include "runner/startup.h"
#include "vm/exceptions.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// The display callback's pace when a window is shown.
constexpr std::chrono::microseconds kDisplayFrame(16667);

long long FrameLimit(int argc, const char* const* argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-frames") == 0) return std::strtoll(argv[i + 1], nullptr, 10);
    return -1;
}

}  // namespace

int RunnerMain(int argc, const char* const* argv) {
    const long long limit = FrameLimit(argc, argv);
    SetCommandLineFromArguments(argc - 1, argv + 1);
    long long frames = 0;
    for (;;) {
        iPad_Startup();
        if (!g_GameStarted) {
            // A game that cannot be loaded fails the same way every time: the
            // failure is shown once and the runner stops.
            const char* why = GameFile_FailureMessage();
            rel_csol->Output("Failed to load the game%s%s\n", why[0] != '\0' ? ": " : "", why);
            iOSCleanUpForRestart();
            g_FirstRun = false;
            return 1;
        }
        while (Run_Running && (limit < 0 || frames < limit)) {
            iPad_Process();
            ++frames;
            if (!g_fHeadless) std::this_thread::sleep_for(kDisplayFrame);
        }
        const bool limitReached = Run_Running && limit >= 0 && frames >= limit;
        const bool fatal = New_Room == ROOM_ABORTGAME;
        const int32_t returnCode = g_ReturnCode;
        const bool another = g_pExitGameName != nullptr;
        const bool headless = g_fHeadless;
        iOSCleanUpForRestart();
        g_FirstRun = false;
        if (limitReached) return 0;
        // A fatal error restarts the game; a headless run has no one to restart
        // it for and stops with a failure instead. A game that ended makes way
        // for the "-exit" game, if one was named.
        if (fatal && headless) return 1;
        if (!fatal && !another) return returnCode;
    }
}
