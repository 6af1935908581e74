#include "texture/textures.h"

// Textures and embedded images are built with the texture subsystem; until then
// there is no embedded image to choose and no texture to free.
void SetupFallbackTexture() {}
void FINALIZE_Graphics_Texture() {}
