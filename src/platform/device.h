// The device as start-up sees it: the configuration name, the allowed
// orientations, the options-file keys of the platform and the power saving.
#pragma once

#include <cstdint>

class IniFile;

// The configuration name from the game header, read by the configuration built-in.
extern char* g_pKivoConfig;
// The allowed orientations: bit 0 flipped landscape, bit 1 landscape, bit 2
// portrait, bit 3 flipped portrait.
extern int32_t g_OrientationAllowed;
// The launch splash time in microseconds.
extern int64_t g_SplashTime;
// Live-wallpaper mode ("-wallpaper") and the monitor choice ("-monitor").
extern bool g_fDoWallpaper;
extern int32_t g_WallpaperDisplayMode;
extern int32_t g_Monitor;
// The device's idle timer may dim the screen.
extern bool g_PowerSaveEnabled;

// The platform's keys of the options file (with none: only the defaults).
void Platform_SetupM(IniFile* ini);
// Stores the allowed orientations; none allowed means all four.
void RestrictOrientation(bool landscape, bool portrait, bool landscapeFlipped, bool portraitFlipped);
// Applies the allowed orientations at once.
void ForceNewOrientation();
// The platform's choice of game file; this platform makes none (null).
const char* ZZGetFileName();
// With on false the idle timer is disabled, so the screen stays lit.
void ZZPowersaveEnable(bool on);
// Records the window and application sizes; no window is created here.
void CreateDesktopWindow(int32_t width, int32_t height);
void zzDestroyWindow(void* window);
// Registration of the interaction, gamepad, device and wallpaper built-ins.
void InitInteractionFunctions();
void InitGamepadFunctions();
void InitKivoFunctions();
void QuitKivoFunctions();

// The live-wallpaper companion connection, installed by the network layer:
// its start (once per process) and its per-step service. Null until installed.
extern void (*g_pfnWallpaperStartNetwork)();
extern void (*g_pfnWallpaperProcessNetwork)();

namespace Wallpaper {
void InitWallpaperFunctions();
// Once per process: the connection to the wallpaper companion.
void InitNetworkManager();
}  // namespace Wallpaper

// The size of the application surface, which the window sets; -1 until it does.
extern int32_t g_ApplicationWidth;
extern int32_t g_ApplicationHeight;
