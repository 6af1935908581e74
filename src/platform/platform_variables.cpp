/*
 * Registers getter functions under the names that scripts read. The platform getters write a
 * number into the result and return true, while the wallpaper names share one getter that reports
 * and returns false. Device type and size are read from the globals at each access, so a later
 * change shows without registering again.
 */
#include "platform/platform_variables.h"

#include "core/console.h"
#include "core/builtin_variables.h"
#include "platform/device_services.h"

int32_t g_DeviceType = 0;
int32_t g_DeviceWidth = 0;
int32_t g_DeviceHeight = 0;

namespace {

// The platform number this runtime reports everywhere it names its platform.
constexpr int kPlatformNumber = 3;

// Overwrites the result without freeing what it held, unlike SetNumber in the native library code.
// The true it returns becomes the getter's own success answer.
bool Number(RValue* result, double d) {
    result->val = d;
    result->flags = 0;
    result->kind = VALUE_REAL;
    return true;
}

bool GET_Kivo_GetPlatform(CInstance*, int, RValue* result) { return Number(result, kPlatformNumber); }
bool GET_Kivo_GetDevice(CInstance*, int, RValue* result) { return Number(result, g_DeviceType); }
bool GET_Kivo_GetOSVersion(CInstance*, int, RValue* result) { return Number(result, GetVersionM()); }
bool GET_Kivo_GetOSBrowser(CInstance*, int, RValue* result) { return Number(result, -1); }
bool GET_Kivo_GetBrowserWidth(CInstance*, int, RValue* result) { return Number(result, g_DeviceWidth); }
bool GET_Kivo_GetBrowserHeight(CInstance*, int, RValue* result) { return Number(result, g_DeviceHeight); }

// Live wallpapers do not run on this platform: every read says so and fails.
bool GV_WallpaperUnsupported(CInstance*, int, RValue*) {
    // The result is not written, so a caller must look at the returned false before using it.
    rel_csol->Output("LiveWallpaper is not supported on the current platform!\n");
    return false;
}

}  // namespace

void InitKivoBuiltInVariables() {
    Variable_BuiltIn_Add("os_type", GET_Kivo_GetPlatform, nullptr, false);
    Variable_BuiltIn_Add("os_device", GET_Kivo_GetDevice, nullptr, false);
    Variable_BuiltIn_Add("os_version", GET_Kivo_GetOSVersion, nullptr, false);
    Variable_BuiltIn_Add("os_browser", GET_Kivo_GetOSBrowser, nullptr, false);
    Variable_BuiltIn_Add("browser_width", GET_Kivo_GetBrowserWidth, nullptr, false);
    Variable_BuiltIn_Add("browser_height", GET_Kivo_GetBrowserHeight, nullptr, false);
}

void Wallpaper::InitWallpaperVariables() {
    // With one getter for both names, the message cannot tell which variable was read.
    Variable_BuiltIn_Add("wallpaper_config", GV_WallpaperUnsupported, nullptr, false);
    Variable_BuiltIn_Add("wallpaper_subscription_data", GV_WallpaperUnsupported, nullptr, false);
}
