// The live-wallpaper built-ins. Live wallpapers do not run on this platform:
// each call says so on the release console and leaves its result untouched.
#include "core/console.h"
#include "platform/device.h"
#include "vm/function_registry.h"

namespace {

void F_WallpaperUnsupported(RValue&, CInstance*, CInstance*, int, RValue*) {
    rel_csol->Output("LiveWallpaper is not supported on the current platform!\n");
}

}  // namespace

void Wallpaper::InitWallpaperFunctions() {
    Function_Add("wallpaper_set_config", F_WallpaperUnsupported, 1, false);
    Function_Add("wallpaper_set_subscriptions", F_WallpaperUnsupported, 1, false);
}
