#include "texture/textures.h"

#include "texture/texture_table.h"

// Embedded images are not built yet: there is no "fallbacktexture" to choose.
void SetupFallbackTexture() { g_pFallbackTexture = nullptr; }

void FINALIZE_Graphics_Texture() {
    GR_Texture_End();
    GR_Texture_Clear_Entries();
}
