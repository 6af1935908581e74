// Tilesets: what start-up and shutdown call of them.
#pragma once

// Start of a load: deletes the tilesets of the previous run.
void Tileset_Init();
// Once the graphics device runs: makes the tilesets' textures.
void Tileset_InitTextures();
// Shutdown: deletes every tileset.
void FINALIZE_Tileset();
