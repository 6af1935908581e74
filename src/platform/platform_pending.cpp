#include "platform/platform_pending.h"

void Wallpaper_ProcessNetwork() {}
