// What other subsystems read of sprites, fonts and particles: the sprite table,
// the run-time font page size and the particle slot counts.
#pragma once

#include <cstdint>

class CSprite;

// The sprite table: g_NumberOfSprites slots, each a sprite or null.
extern int32_t g_NumberOfSprites;
extern CSprite** g_SpriteItems;

// True when the index names a sprite in the table.
bool Sprite_Exists(int index);
// The sprite at the index, or null.
CSprite* Sprite_Data(int index);

// Texture page size of fonts made while the game runs.
extern int32_t g_nFontTextureSize;

// The number of particle system instance slots and of particle type slots.
int ParticleSystem_Number();
int ParticleType_Number();
