#include "sprite/sprites.h"

// Sprites are built with the sprite loader; until then the table is empty and
// there is nothing to reset, texture or delete.
void Sprite_Init() {}
void Sprite_InitTextures() {}
void FINALIZE_Sprite_Class() {}
void FINALIZE_Sprite_Main() {}
