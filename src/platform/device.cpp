/*
 * Holds the platform's global device settings and the small functions that write them.
 * Platform_SetupM takes the splash time from the options file, then hands the same file to the
 * shell options. Functions with nothing to act on here keep empty bodies. The network connection
 * is reached only through function pointers, so this code does not depend on the sockets.
 */
#include "platform/device.h"
#include "core/console.h"
#include "platform/shell.h"

#include "io/ini_file.h"

#include <cstdlib>
#include <cstring>

char* g_pKivoConfig = nullptr;
int32_t g_OrientationAllowed = 15;
int64_t g_SplashTime = 500000;
bool g_fDoWallpaper = false;
int32_t g_WallpaperDisplayMode = 0;
int32_t g_Monitor = 0;
bool g_PowerSaveEnabled = true;

namespace {

int64_t SecondsKey(IniFile* ini, const char* section, const char* key, int64_t fallback) {
    const char* value = ini->GetValue(section, key);
    if (value == nullptr) return fallback;
    // Whole seconds become microseconds: "3" gives 3000000. Text with no leading number gives 0,
    // not the fallback.
    return static_cast<int64_t>(std::strtol(value, nullptr, 10)) * 1000000;
}

}  // namespace

void Platform_SetupM(IniFile* ini) {
    g_SplashTime = 500000;
    if (ini == nullptr) return;
    g_SplashTime = SecondsKey(ini, "tvOS", "SplashTime", g_SplashTime);
    // Read second, so this key wins when both are present; the value so far is its fallback.
    g_SplashTime = SecondsKey(ini, "iOS", "iosSplashTime", g_SplashTime);
    Platform_SetupShellOptions(ini);
}

void RestrictOrientation(bool landscape, bool portrait, bool landscapeFlipped, bool portraitFlipped) {
    // Landscape and portrait together give 2 | 4 = 6.
    int32_t mask = (landscapeFlipped ? 1 : 0) | (landscape ? 2 : 0) | (portrait ? 4 : 0) | (portraitFlipped ? 8 : 0);
    g_OrientationAllowed = mask != 0 ? mask : 15;
}

// The desktop window has no orientation to apply.
void ForceNewOrientation() {}

const char* ZZGetFileName() { return nullptr; }

void ZZPowersaveEnable(bool on) { g_PowerSaveEnabled = on; }

int32_t g_ApplicationWidth = -1;
int32_t g_ApplicationHeight = -1;

void CreateDesktopWindow(int32_t width, int32_t height) {
    g_ApplicationWidth = width;
    g_ApplicationHeight = height;
}

void zzDestroyWindow(void* /*window*/) {}

void QuitKivoFunctions() {}

void (*g_pfnWallpaperStartNetwork)() = nullptr;
void (*g_pfnWallpaperProcessNetwork)() = nullptr;

namespace Wallpaper {
// The companion connection lives with the network sockets, which install it;
// a program without them says so once on the debug console.
void InitNetworkManager() {
    if (g_pfnWallpaperStartNetwork != nullptr) {
        g_pfnWallpaperStartNetwork();
        return;
    }
    static bool said = false;
    if (said) return;
    said = true;
    dbg_csol->Output("The live-wallpaper companion connection is not built: it needs the network sockets.\n");
}
}  // namespace Wallpaper
