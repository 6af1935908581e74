#include "sprite/sprite_services.h"

// The sprite table lives in sprites.cpp; the particle slot counts are the
// particle module's (particle_systems.cpp, particle_types.cpp).
int32_t g_nFontTextureSize = 1024;
