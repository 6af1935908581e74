#include "runner/runner_main.h"

#include "core/console.h"
#include "core/frame_loop_state.h"
#include "core/game_globals.h"
#include "core/game_header.h"
#include "core/run_state.h"
#include "core/timing_source.h"
#include "extension/app_delegate.h"
#include "extension/extension_call.h"
#include "graphics/device.h"
#include "graphics/egl/egl_context.h"
#include "platform/game_view.h"
#include "platform/sdl/sdl_shell.h"
#include "platform/shell.h"
#include "room/window_views.h"
#include "runner/command_line.h"
#include "runner/game_file.h"
#include "runner/game_state.h"
#include "runner/startup.h"
#include "texture/render_targets.h"
#include "vm/exceptions.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The window the game is shown in; off for a headless run.
bool s_windowed = false;

long long FrameLimit(int argc, const char* const* argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-frames") == 0) return std::strtoll(argv[i + 1], nullptr, 10);
    return -1;
}

bool HasSwitch(int argc, const char* const* argv, const char* name) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return true;
    return false;
}

// A display to open a window on: an X or Wayland session, or a video driver
// named outright.
bool DisplayAvailable() {
    return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr ||
           std::getenv("SDL_VIDEODRIVER") != nullptr;
}

bool Startup() {
    if (s_windowed && !Graphics_HasBackend()) {
        int32_t w = 0, h = 0;
        SdlShell_DrawableSize(&w, &h);
        Graphics_InstallBackend(&EGL_GLApi(), w, h);
    }
    iPad_Startup();
    if (s_windowed && g_GameStarted) {
        SdlShell_Resize(g_InitialScreenSizeX, g_InitialScreenSizeY);
        // The view has loaded: the game hears its layout once (a desktop window
        // has no safe-area insets).
        static bool s_layoutPosted = false;
        if (!s_layoutPosted) {
            UpdateInsetInfo(static_cast<float>(g_InitialScreenSizeX), static_cast<float>(g_InitialScreenSizeY), 0, 0, 0, 0);
            s_layoutPosted = true;
        }
    }
    return g_GameStarted;
}

// What ends the process after the runtime stopped: a game that could not be
// loaded fails the same way every time (shown once, exit 1); a fatal error
// restarts a windowed game and ends a headless one with 1; a game that ended
// makes way for the "-exit" game, if one was named, else ends with its code.
int ExitCodeAfterStop() {
    if (!g_GameStarted) {
        const char* why = GameFile_FailureMessage();
        rel_csol->Output("Failed to load the game%s%s\n", why[0] != '\0' ? ": " : "", why);
        return 1;
    }
    if (New_Room == ROOM_ABORTGAME) return g_fHeadless ? 1 : -1;
    if (g_pExitGameName != nullptr) return -1;
    return g_ReturnCode;
}

}  // namespace

void Runner_InstallShellHooks() {
    g_ShellHooks.startup = &Startup;
    g_ShellHooks.process = &iPad_Process;
    g_ShellHooks.cleanupForRestart = &iOSCleanUpForRestart;
    g_ShellHooks.running = [] { return Run_Running; };
    g_ShellHooks.clearFirstRun = [] { g_FirstRun = false; };
    g_ShellHooks.exitCodeAfterStop = &ExitCodeAfterStop;
    g_ShellHooks.frameRate = [] { return g_GameTimer.GetFPS(); };
    g_ShellHooks.getFlip = [] { return g_fFlip; };
    g_ShellHooks.setFlip = [](bool flip) { g_fFlip = flip; };
    g_ShellHooks.bindScreen = [](uint32_t framebuffer, int32_t width, int32_t height) {
        if (!s_windowed) return;
        // The drawing surface is the window's drawable: a new size (the game's
        // size set after start-up, a resized window) becomes the device's.
        g_DeviceWidth = width;
        g_DeviceHeight = height;
        g_ClientWidth = width;
        g_ClientHeight = height;
        g_defaultFramebuffer = framebuffer;
        if (g_GraphicsInitialised) bindFBO(framebuffer, width, height, 6);
    };
    g_ShellHooks.options = []() -> const IniFile* { return g_pGameINI; };
    g_ShellHooks.forwardActivity = &Extension_ForwardActivity;
    AppDelegate_InstallHooks();
    g_ShellHooks.clearScreen = [] {
        if (s_windowed) SdlShell_ClearFrame();
    };
    g_ShellHooks.renderSplash = [](const uint8_t* data, int size, int fill, float r, float g, float b, float factor) {
        RenderSplash(data, size, fill, r, g, b, factor);
    };
}

int RunnerMain(int argc, const char* const* argv) {
    const long long limit = FrameLimit(argc, argv);
    Runner_InstallShellHooks();
    Shell_Reset();
    const bool headless = HasSwitch(argc, argv, "-headless");
    s_windowed = !headless && DisplayAvailable() && SdlShell_Open(640, 480, false);
    std::vector<const char*> args(argv + 1, argv + argc);
    if (!headless && !s_windowed) {
        rel_csol->Output("No window could be opened: running headless\n");
        args.push_back("-headless");
    }
    SetCommandLineFromArguments(static_cast<int>(args.size()), args.data());
    Shell_WillFinishLaunching();
    Shell_DidFinishLaunching();
    long long frames = 0;
    bool closed = false;
    while (!g_ShellQuit && (limit < 0 || frames < limit)) {
        if (s_windowed) {
            if (!SdlShell_PumpEvents()) {
                closed = true;
                break;
            }
            SdlShell_PrepareFrame();
        }
        const bool runtimeFrame = g_EngineState == 7;
        drawView();
        if (runtimeFrame) ++frames;
        if (s_windowed && g_fFlip && GameView_IsVisible()) SdlShell_Present(g_DisplayDriven ? g_SyncInterval : 0);
    }
    // The window was closed or the frame limit reached while the game ran: the
    // runtime is taken down and the run ends well.
    const bool takeDown = !g_ShellQuit && g_EngineState == 7;
    if (takeDown) {
        iOSCleanUpForRestart();
        g_FirstRun = false;
    }
    if (s_windowed) {
        // The window's context goes with it: the device forgets it.
        Graphics_InstallBackend(nullptr, 0, 0);
        g_defaultFramebuffer = 0;
        SdlShell_Close();
    }
    s_windowed = false;
    if (closed || takeDown) return 0;
    return g_ShellExitCode;
}
