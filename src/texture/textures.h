// Textures as the game-data loader and shutdown see them.
#pragma once

// Picks the embedded image whose name contains "fallbacktexture" as the fallback
// texture (none when there is none).
void SetupFallbackTexture();
// Shutdown: frees every texture.
void FINALIZE_Graphics_Texture();
