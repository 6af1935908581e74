// Sprites as start-up and shutdown see them.
#pragma once

// Start of a load: deletes the sprites of the previous run and empties the table.
void Sprite_Init();
// Once the graphics device runs: prepares every sprite's textures.
void Sprite_InitTextures();
void FINALIZE_Sprite_Class();
// Shutdown: deletes every sprite and its name.
void FINALIZE_Sprite_Main();
