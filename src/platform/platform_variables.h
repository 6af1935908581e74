// The platform's global built-in variables (os_type and its sisters) and the
// live-wallpaper ones. Both families register after the runtime's own global
// built-ins, in that order: platform, rollback, live wallpaper.
#pragma once

#include <cstdint>

// The device class and the drawing-surface size that the platform variables
// report. The game view sets them when it is created; until then they are 0.
extern int32_t g_DeviceType;
extern int32_t g_DeviceWidth;
extern int32_t g_DeviceHeight;

// os_type, os_device, os_version, os_browser, browser_width, browser_height.
void InitKivoBuiltInVariables();

namespace Wallpaper {
// wallpaper_config, wallpaper_subscription_data.
void InitWallpaperVariables();
}  // namespace Wallpaper
