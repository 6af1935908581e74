#include "texture/texture_finalise.h"

#include "texture/app_surface.h"
#include "texture/gif_writer.h"
#include "texture/primitives.h"
#include "texture/render_targets.h"
#include "texture/shader.h"
#include "texture/surfaces.h"
#include "texture/textures.h"

void FINALIZE_Texture() {
    // Open GIFs are dropped unsaved, with their buffers.
    Gif_FreeAll();
    // Surfaces give their textures back before the texture table goes.
    GR_Surface_FreeAll();
    Surfaces_Reset();
    RenderTargets_Reset();
    Primitives_Reset();
    Shader_FreeAll();
    FINALIZE_Graphics_Texture();
    AppSurface_Reset();
}
