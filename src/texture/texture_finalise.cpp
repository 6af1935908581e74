#include "texture/texture_finalise.h"

#include "texture/app_surface.h"
#include "texture/textures.h"

void FINALIZE_Texture() {
    FINALIZE_Graphics_Texture();
    AppSurface_Reset();
}
