#include "graphics/texture_hooks.h"

#include "core/console.h"
#include "graphics/render_state.h"

GraphicsTextureHooks g_TextureHooks;
bool g_TextureStageDisturbed[8] = {};

namespace Graphics {

void SetTexture(int32_t stage, void* texture, bool force) {
    g_States.SetTexture(stage, texture);
    if (g_TextureHooks.setTexture != nullptr) {
        g_TextureHooks.setTexture(stage, texture, force);
        return;
    }
    // Binding texture records is the texture library's; until it is installed a
    // texture drawn with is not bound (once a run is said once).
    static bool s_told = false;
    if (texture != nullptr && !s_told) {
        s_told = true;
        dbg_csol->Output("Graphics: no texture library installed, textures are not bound\n");
    }
}

}  // namespace Graphics
