/*
 * Forwards the wallpaper network step to an optional function pointer; null skips it.
 */
#include "platform/platform_pending.h"

#include "platform/device.h"

void Wallpaper_ProcessNetwork() {
    if (g_pfnWallpaperProcessNetwork != nullptr) g_pfnWallpaperProcessNetwork();
}
