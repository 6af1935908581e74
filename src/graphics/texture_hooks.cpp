#include "graphics/texture_hooks.h"

#include "graphics/render_state.h"

GraphicsTextureHooks g_TextureHooks;
bool g_TextureStageDisturbed[8] = {};

namespace Graphics {

void SetTexture(int32_t stage, void* texture, bool force) {
    g_States.SetTexture(stage, texture);
    if (g_TextureHooks.setTexture != nullptr) g_TextureHooks.setTexture(stage, texture, force);
}

}  // namespace Graphics
