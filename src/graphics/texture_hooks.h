// What the renderer needs of the texture code, which sits beside it in a
// higher library: binding a texture record to a stage, turning sampler values
// into texture parameters and forgetting cached bindings. The texture library
// installs these; until it does, textures are recorded per stage and nothing is
// bound.
#pragma once

#include <cstdint>

struct GraphicsTextureHooks {
    // Binds the texture (a texture record, or null for none) to the stage; force
    // binds even when the cache says it is bound.
    void (*setTexture)(int32_t stage, void* texture, bool force) = nullptr;
    // Applies the stage's sampler values to its bound texture.
    void (*updateTextureSettings)(int32_t stage) = nullptr;
    // Forgets every cached binding (a new frame).
    void (*invalidateTextureState)() = nullptr;
    // The window opened: make the texture resources (the blank texture).
    void (*initResources)() = nullptr;
    // The GL context goes: drop every GL texture object (the data stays) and
    // free the texture resources.
    void (*freeResources)() = nullptr;
};
extern GraphicsTextureHooks g_TextureHooks;

// Stages whose binding the texture code disturbed (it bound a texture of its own
// for an upload); the next draw binds them again.
extern bool g_TextureStageDisturbed[8];

namespace Graphics {
void SetTexture(int32_t stage, void* texture, bool force = false);
}
