#include "room/tilesets.h"

// Tilesets are built with the tileset loader; until then there is nothing to
// reset, texture or delete.
void Tileset_Init() {}
void Tileset_InitTextures() {}
void FINALIZE_Tileset() {}
