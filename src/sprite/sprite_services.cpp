#include "sprite/sprite_services.h"

// The sprite table lives in sprites.cpp; the particle module owns its slot
// tables and reports their sizes here. Until they exist there are no particle
// slots.
int32_t g_nFontTextureSize = 1024;

// No particle slots exist before the particle module makes its tables.
int ParticleSystem_Number() { return 0; }
int ParticleType_Number() { return 0; }
