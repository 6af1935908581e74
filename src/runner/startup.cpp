/*
 * Brings the runtime up from a command line to a running game, steps it, and takes it down again.
 * iPad_Startup processes the command line, then Init sets up the subsystems and BeginToEnd loads
 * the game, opens the window and graphics, and hands over to DoTheWork. The outcome is left in
 * g_GameStarted, as the start-up call returns nothing. iPad_Process then runs one frame per call,
 * and iOSCleanUpForRestart ends the game, finalises the subsystems and prepares the command line
 * that the next iPad_Startup reads.
 */
#include "runner/startup.h"

#include "audio/audio.h"
#include "core/console.h"
#include "core/digests.h"
#include "core/gc.h"
#include "core/job_manager.h"
#include "core/math_builtins.h"
#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "core/support.h"
#include "debug/debug_server.h"
#include "debug/debugger.h"
#include "debug/profiler.h"
#include "graphics/device.h"
#include "graphics/graphics_builtins.h"
#include "runner/headless_graphics.h"
#include "runner/game_builtins.h"
#include "instance/motion_grids.h"
#include "instance/objects.h"
#include "instance/paths.h"
#include "instance/time_sources.h"
#include "instance/time_source_builtins.h"
#include "instance/timelines.h"
#include "io/io_services.h"
#include "io/json_builtins.h"
#include "io/load_save.h"
#include "runner/async_delivery.h"
#include "net/networking.h"
#include "physics/physics_builtins.h"
#include "platform/device.h"
#include "platform/device_builtins.h"
#include "platform/input.h"
#include "rollback/rollback_builtins.h"
#include "room/room_table.h"
#include "room/run_room.h"
#include "room/tilesets.h"
#include "room/window_colour.h"
#include "sprite/font_builtins.h"
#include "runner/command_line.h"
#include "runner/frame_loop.h"
#include "runner/debugger_hooks.h"
#include "runner/game_file.h"
#include "runner/game_state.h"
#include "runner/game_step.h"
#include "runner/header.h"
#include "runner/rom_disk.h"
#include "runner/room_transitions.h"
#include "core/run_state.h"
#include "runner/runner_finalise.h"
#include "runner/runner_builtins.h"
#include "runner/score.h"
#include "sequence/sequences.h"
#include "sprite/font_builtins.h"
#include "sprite/fonts.h"
#include "sprite/particles.h"
#include "sprite/sprites.h"
#include "sprite/sprite_asset_builtins.h"
#include "sprite/sprite_builtins.h"
#include "texture/shader.h"
#include "texture/shader_builtins.h"
#include "texture/texture_load.h"
#include "texture/textures.h"
#include "vm/builtin_variables.h"
#include "vm/code.h"
#include "vm/error.h"
#include "vm/exception.h"
#include "vm/exception_report.h"
#include "vm/function_registry.h"
#include "vm/global_store.h"
#include "vm/interpreter.h"
#include "vm/script.h"
#include "core/variable_names.h"
#include "runner/rollback_link.h"

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <string>

// 1 while iPad_Process is running a frame, otherwise 0.
int32_t g_insideProcess = 0;
int64_t g_GameStartTime = 0;
// Set only from DoTheWork's result, so it is still false here while Run_Start runs.
bool g_GameStarted = false;
bool g_DebugMode = false;

namespace {

// Runs a step whose script exception is reported, not passed on.
template <typename F>
void Reported(F step) {
    // Only ZZVQLException is caught, and the rest of the step is skipped when it is thrown. Other
    // exceptions pass through to the caller.
    try {
        step();
    } catch (const ZZVQLException& e) {
        ZZCatchVQLException(e);
    }
}

}  // namespace

// ---- the registration order of the built-in families ----

void InitVQLFunctions() {
    // The labels carry no newline until "Fini", so they build up one console line, and the last
    // one printed shows how far registration got.
    init_csol->Output("Game..");
    InitGameFunctions();
    init_csol->Output("Math..");
    InitMathFunctions();
    init_csol->Output("Graphic..");
    InitGraphicFunctions();
    InitSpriteDrawFunctions();
    InitTextDrawFunctions();
    init_csol->Output("File..");
    // The JSON built-ins register inside the file family.
    InitFileFunctions();
    init_csol->Output("Resource..");
    InitResourceFunctions();
    InitFontResourceFunctions();
    init_csol->Output("Interaction..");
    InitInteractionFunctions();
    init_csol->Output("3D..");
    Init3DFunctions();
    init_csol->Output("Particle..");
    InitParticlesFunctions();
    init_csol->Output("Misc..");
    InitMiscFunctions();
    init_csol->Output("Time..");
    InitTimeFunctions();
    init_csol->Output("DS..");
    InitDataStructuresFunctions();
    init_csol->Output("Sound..");
    InitSoundFunctions();
    init_csol->Output("Physics..");
    InitPhysicsFunctions();
    init_csol->Output("Gamepad..");
    InitGamepadFunctions();
    init_csol->Output("Buffers..");
    InitBufferFunctions();
    InitBufferVertexFunctions();
    init_csol->Output("Networking..");
    InitNetworkingFunctions();
    init_csol->Output("Shaders..");
    InitShaderFunctions();
    InitVertexFormats();
    init_csol->Output("Kivo..");
    InitKivoFunctions();
    // The metro and layer families have no label of their own and run under "Kivo..".
    InitMetroFunctions();
    CLayerManager::InitLayerFunctions();
    init_csol->Output("Multiplayer..");
    InstallRollbackRunnerLink();
    InstallLaunchParameters();
    Rollback::InitMultiplayerFunctions();
    Wallpaper::InitWallpaperFunctions();
    init_csol->Output("Fini\n");
}

// ---- start-up ----

void iPad_Startup() {
    dbg_csol->Output("Velqor runtime starting\n");
    // The default game path is used only on the first run with no command line set. After a
    // restart, g_pCommandLine holds either the previous line or the one RunGame built.
    if (g_FirstRun && g_pCommandLine == nullptr) {
        std::string line = std::string("-game \"") + GetFilePrePend() + "games/game.ios\"";
        // The global needs its own copy because line is destroyed at the end of this block.
        g_pCommandLine = ZZStrDup(line.c_str());
    }
    dbg_csol->Output("CommandLine: %s\n", g_pCommandLine != nullptr ? g_pCommandLine : "");
    MemoryManager::Init();
    dbg_csol->Output("MemoryManager allocated: %d\n", static_cast<int>(MemoryManager::m_Total));
    ProcessCommandLine(g_pCommandLine);
    Init();
    BeginToEnd();
}

bool Init() {
    // Runs at every start, restarts included, so the steps must bear repeating. INITIALIZE_Score
    // does, since it frees each old name before setting the default.
    Reported([] {
        RomDisk::Init();
        Timing_Init();
        InitFastCRC();
        INITIALIZE_PlatformSpecific();
        INITIALIZE_Support_File();
        INITIALIZE_Graphics_Draw();
        INITIALIZE_Code_Constant();
        setlocale(LC_CTYPE, "C.UTF-8");
        // Keeps the decimal point a dot in C number formatting and parsing, so 1.5 never becomes
        // "1,5" under a user's locale. Only the time category on the next line follows the
        // environment.
        setlocale(LC_NUMERIC, "C");
        setlocale(LC_TIME, "");
        INITIALIZE_Graphics_Window();
        INITIALIZE_Particle_Main();
        INITIALIZE_Run_Global();
        INITIALIZE_Time_Main();
        INITIALIZE_Variable_BuiltIn();
        INITIALIZE_Path();
        INITIALIZE_Score();
        INITIALIZE_Main();
        CCameraManager::SetupVQLFunctions();
        ProcessMessages();
    });
    return true;
}

void BeginToEnd() {
    // Cleared first so that each early return below reports a failed start.
    g_GameStarted = false;
    RegisterMainThread();
    init_csol->Output("Create Error Form\n");
    if (ErrorForm == nullptr) ErrorForm = new Code_Error;
    ErrorForm->Create();
    // The job system and the texture load manager live for the process; a
    // restart reuses them.
    if (g_pJobMan == nullptr) {
        g_pJobMan = new JobManager();
        g_pJobMan->Init();
        g_pJobMan->Start();
    }
    if (g_pTexLoadMan == nullptr) g_pTexLoadMan = new TextureLoadManager();
    // Runs at each start, even when the manager itself is reused.
    g_pTexLoadMan->Init();
    bucketsShouldInit = true;
    CREATE_RVALUE_MUTEX();

    // A nonzero result means the game did not load, and the start ends before a window is created.
    if (RunnerLoadGame() != 0) return;
    g_GameStartTime = static_cast<int64_t>(std::time(nullptr));
    init_csol->Output("Get Resolution\n");
    // Needs the game file's buffer, so it follows RunnerLoadGame, and it comes before the window,
    // which is sized from the two g_InitialScreenSize values.
    GetResolution(g_pGameFileBuffer, g_GameFileLength);
    init_csol->Output("Create Window\n");
    CreateDesktopWindow(g_InitialScreenSizeX, g_InitialScreenSizeY);
    init_csol->Output("Init Graphics\n");
    // Without graphics the start ends here, so neither the VM nor the debug server is set up and
    // g_GameStarted stays false.
    if (!InitGraphics()) return;
    init_csol->Output("IO Init\n");
    IO_Init();
    init_csol->Output("Process Messages\n");
    ProcessMessages();
    init_csol->Output("Splash!\n");
    init_csol->Output("Start Frame\n");
    GR_D3D_Start_Frame();
    init_csol->Output("Part Create Textures\n");
    Part_CreateTextures();
    init_csol->Output("Debug Init Remote Interface\n");
    Debug_InitRemoteInterface();
    init_csol->Output("VM Init\n");
    VM::Init();
    if (g_fDoWallpaper) {
        init_csol->Output("Wallpaper Network\n");
        Wallpaper::InitNetworkManager();
    }
    // The server is created only while g_pServer is null, so a restart that still has one keeps
    // it. When its Init fails, the pointer is reset to null and a later start can try again.
    if (g_DebugBuild == 0 && g_pServer == nullptr) {
        rel_csol->Output("Start debug server2\n");
        Runner_InstallDebuggerHooks();
        g_pServer = new DbgServer(g_bDebuggerFileProtocol);
        if (g_pServer->Init()) {
            g_bSendDebuggerOutput = false;
            DebuggerCreateIPSocket();
            g_bWaitForDebuggerConnect = true;
            ZZPowersaveEnable(false);
        } else {
            dbg_csol->Output("[DbgServer]Failed\n");
            delete g_pServer;
            g_pServer = nullptr;
        }
    }
    init_csol->Output("Create Load Form\n");
    init_csol->Output("Do The Work\n");
    try {
        g_GameStarted = DoTheWork();
    } catch (const ZZVQLException& e) {
        ZZCatchVQLException(e);
        g_GameStarted = false;
    }
}

bool DoTheWork() {
    // The seed has a resolution of one second, so two starts within the same second get the same
    // std::rand sequence.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    InitFastCRC();
    // The steps from here depend on order: the game's data is loaded, the global variables are set
    // up, the game is prepared, and only then does Run_Start begin it. The first failure returns
    // false and skips the rest.
    if (!RunnerLoadWad()) {
        dbg_csol->Output("Failed to load the game\n");
        return false;
    }
    init_csol->Output("Variable_Global_Init()\n");
    Variable_Global_Init();
    init_csol->Output("PrepareGame()\n");
    if (!PrepareGame()) return false;
    init_csol->Output("Run_Start\n");
    Run_Start();
    Audio_EngineReportStatus();
    return true;
}

// ---- frames ----

void iPad_Process() {
    // A call that arrives while a frame is still running returns at once instead of nesting a
    // second frame in the first.
    if (g_insideProcess != 0) return;
    g_insideProcess = 1;
    // The destructor lowers the flag even when MainLoop_Process throws. If it stayed at 1, every
    // later frame would be skipped.
    struct Leave {
        ~Leave() { --g_insideProcess; }
    } leave;
    MainLoop_Process();
}

// ---- shutdown and restart ----

void iOSCleanUpForRestart() {
    // The game is ended before its subsystems are finalised. RunGame comes last and only prepares
    // the next command line; the load itself happens in the next iPad_Startup.
    Run_EndGame();
    EndOfGame();
    Quit();
    RunGame();
}

void EndOfGame() {
    // Reported separately from Quit, so a script exception here skips the profile dump but not the
    // finalisers.
    Reported([] {
        IO_Quit();
        g_Profiler.ProfileDump();
    });
}

void Quit() {
    Reported([] { FinaliseSubsystems(); });
}

void RunGame() {
    // With no game named, g_pCommandLine is left alone and the next start uses the same line
    // again.
    if (g_pExitGameName == nullptr) return;
    std::string line = std::string("-game \"") + g_pExitGameName + "\"";
    // Caps the line at 4095 characters, which makes 4096 bytes with the terminator.
    if (line.size() >= 4096) line.resize(4095);
    if (g_pCommandLine != nullptr) ZZStrFree(g_pCommandLine);
    g_pCommandLine = ZZStrDup(line.c_str());
    ZZStrFree(g_pExitGameName);
    // ExitCodeAfterStop in runner_main.cpp tests this same pointer, so clearing it ends the
    // request for another game.
    g_pExitGameName = nullptr;
}

// Passes the mode to both function groups as well as storing it, so the three change together.
void SetDebugMode(bool on) {
    g_DebugMode = on;
    Setup_SetupDataStructureFunctions(on);
    Setup_VertexBufferFunctions(on);
}

namespace {
// The release-mode built-in switches the debug mode through this hook.
const bool kSetDebugModeInstalled = (g_pfnSetDebugMode = &SetDebugMode, true);
}  // namespace

// ---- the launch splash image ----

SplashQuad ComputeSplashQuad(int imageWidth, int imageHeight, int textureWidth, int textureHeight, int screenWidth,
                             int screenHeight, int fillMode) {
    // Starts as the full screen in -1 to 1 coordinates. The image may fill only part of its
    // texture: 800 of 1024 texels gives u1 = 0.78125.
    SplashQuad q{-1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    if (textureWidth > 0) q.u1 = static_cast<float>(imageWidth) / static_cast<float>(textureWidth);
    if (textureHeight > 0) q.v1 = static_cast<float>(imageHeight) / static_cast<float>(textureHeight);
    // Mode 2 stretches the image over the whole screen. Sizes of zero or less also end here,
    // before they could be divided by.
    if (fillMode == 2 || imageWidth <= 0 || imageHeight <= 0 || screenWidth <= 0 || screenHeight <= 0) return q;
    const float imageRatio = static_cast<float>(imageWidth) / static_cast<float>(imageHeight);
    const float screenRatio = static_cast<float>(screenWidth) / static_cast<float>(screenHeight);
    const float r = imageRatio / screenRatio;
    const bool fit = fillMode == 1;
    // Mode 1 shrinks one axis to show the whole image, and other modes enlarge one axis to cover
    // the screen. For an 800x400 image on a 400x400 screen r is 2: mode 1 sets y to -0.5 and 0.5,
    // leaving bars, while mode 0 sets x to -2 and 2, cutting off the sides.
    if ((fit && r < 1.0f) || (!fit && r > 1.0f)) {
        q.x0 = -r;
        q.x1 = r;
    } else {
        const float s = screenRatio / imageRatio;
        q.y0 = -s;
        q.y1 = s;
    }
    return q;
}

void RenderSplash(const uint8_t*, int, int, float, float, float, float) {}

// The data must come from MemoryManager, since it is freed there; null is only logged.
void FreeSplash(uint8_t* data) {
    dbg_csol->Output("FreeSplash\n");
    dbg_csol->Output("FreePNGFile()\n");
    if (data != nullptr) MemoryManager::Free(data);
    dbg_csol->Output("FreeSplash - finished\n");
}

// ---- platform stubs ----

const char* GetFilePrePend() { return sysGetFilePrePend(); }
const char* GetSavePrePend() { return sysGetSavePrePend(); }
// The result is exactly what ReadBundleFile returns, with no handling of letter case added here.
uint8_t* iOSLoadFileCaseSensitive(const char* name, size_t* length) { return LoadSave::ReadBundleFile(name, length); }
void DrawLogo() {}
// Does nothing when Init and BeginToEnd call it; window events are pumped by the loop in
// RunnerMain.
void ProcessMessages() {}
void INITIALIZE_PlatformSpecific() {}
void FINALIZE_PlatformSpecific() {}
bool ShouldDisplaySplash() { return false; }
