#include "sprite/sprite_services.h"

// The sprite loader fills the table; the particle module owns its slot tables
// and reports their sizes here. Until they exist there are no sprites and no
// particle slots.
int32_t g_NumberOfSprites = 0;
CSprite** g_SpriteItems = nullptr;
int32_t g_nFontTextureSize = 1024;

bool Sprite_Exists(int index) {
    return index >= 0 && index < g_NumberOfSprites && g_SpriteItems != nullptr && g_SpriteItems[index] != nullptr;
}

CSprite* Sprite_Data(int index) { return Sprite_Exists(index) ? g_SpriteItems[index] : nullptr; }

// No particle slots exist before the particle module makes its tables.
int ParticleSystem_Number() { return 0; }
int ParticleType_Number() { return 0; }
