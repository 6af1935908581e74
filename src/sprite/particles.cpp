/*
 * Resets and tears down the particle state and builds the textures for the particle shapes.
 * Start-up and shutdown share the dropping of systems, types and effects; only shutdown also frees
 * the textures. Part_CreateTextures fills the global slots from images handed out by the
 * g_pfnParticleBuiltinImage hook, so that hook must be installed first, and
 * Part_SetupEmbeddedImages depends on g_pfnFindEmbeddedImage in the same way. A missing hook or
 * image leaves its slot null.
 */
#include "sprite/particles.h"

#include "core/memory_manager.h"
#include "sprite/particle_effects.h"
#include "sprite/particle_systems.h"
#include "sprite/particle_types.h"
#include "texture/gl_texture.h"

#include <cstring>

Texture* g_ParticleTextures[kParticleTextureCount] = {};
Texture* g_pFlatTexture = nullptr;
Texture* g_pCursorTexture = nullptr;
ZZTPageEntry* g_ParticleImages[g_ParticleImages_Count] = {};
const char* const g_ParticleImageNames[g_ParticleImages_Count] = {
    "pt_shape_pixel", "pt_shape_disk",  "pt_shape_square", "pt_shape_line",      "pt_shape_star",
    "pt_shape_circle", "pt_shape_ring", "pt_shape_sphere", "pt_shape_flare",     "pt_shape_spark",
    "pt_shape_explosion", "pt_shape_cloud", "pt_shape_smoke", "pt_shape_snow"};
const uint8_t* (*g_pfnParticleBuiltinImage)(int32_t index, uint32_t* size) = nullptr;
ZZTPageEntry* (*g_pfnFindEmbeddedImage)(const char* name) = nullptr;

namespace {

constexpr int32_t kCursorImage = 16;

// Frees every system's particles and emitters and the records themselves
// without touching their layer elements (the room owns and frees those).
void DropAllSystems() {
    for (RParticleSystem* s : g_particleSystemManager.All()) s->elementId = -1;
    for (RParticleSystem* s : g_particleSystemManager.All()) ParticleSystem_Clear(s->id, false);
    g_particleSystemManager.RemoveAll();
}

Texture* BuiltinTexture(int32_t index) {
    if (g_pfnParticleBuiltinImage == nullptr) return nullptr;
    uint32_t size = 0;
    const uint8_t* data = g_pfnParticleBuiltinImage(index, &size);
    if (data == nullptr || size == 0) return nullptr;
    Texture* t = Graphics::CreateTextureFromFile(const_cast<uint8_t*>(data), size, nullptr, 0, true);
    // The bytes belong to the program: the texture never frees them.
    if (t != nullptr) t->ownsEncoded = false;
    return t;
}

void FreeTextures() {
    for (Texture*& t : g_ParticleTextures) {
        if (t != nullptr) Graphics::FreeTexture(t);
        t = nullptr;
    }
    // This is a second pointer to slot kParticleFlatTexture, which the loop has just freed, so it
    // is only cleared; freeing it too would be a double free.
    g_pFlatTexture = nullptr;
    if (g_pCursorTexture != nullptr) Graphics::FreeTexture(g_pCursorTexture);
    g_pCursorTexture = nullptr;
    for (ZZTPageEntry*& e : g_ParticleImages) e = nullptr;
}

}  // namespace

void INITIALIZE_Particle_Main() {
    ParticleType_FreeAll();
    types_created = false;
    DropAllSystems();
    Effect_Reset();
}

void FINALIZE_Particle_Main() {
    DropAllSystems();
    ParticleType_FreeAll();
    types_created = false;
    Effect_Reset();
    CParticleSystem::FreeAll();
    activeParticleEmitters = 0;
    FreeTextures();
}

void Part_CreateTextures() {
    // Releases the textures of an earlier call, so that calling this again does not leak them.
    FreeTextures();
    // Slots count from 0 but the built-in images from 1, so slot 0 takes image 1 and slot 13 takes
    // image 14.
    for (int32_t i = 0; i < ePartShape_Count; ++i) g_ParticleTextures[i] = BuiltinTexture(i + 1);
    constexpr uint32_t kHeader = 16, kPixels = 64 * 64 * 4;
    // The block is a 16-byte header followed by 64 * 64 pixels of 4 bytes, 16 + 16384 = 16400
    // bytes.
    auto* flat = static_cast<uint8_t*>(MemoryManager::Alloc(kHeader + kPixels, __FILE__, __LINE__, false));
    const uint32_t header[4] = {0x20574152u /* "RAW " */, 64, 64, 0};
    std::memcpy(flat, header, sizeof(header));
    // Every channel of every pixel becomes 255, which makes the texture opaque white.
    std::memset(flat + kHeader, 0xFF, kPixels);
    // The texture takes the block over.
    g_ParticleTextures[kParticleFlatTexture] = Graphics::CreateTextureFromFile(flat, kHeader + kPixels, nullptr, 0, true);
    g_pFlatTexture = g_ParticleTextures[kParticleFlatTexture];
    g_pCursorTexture = BuiltinTexture(kCursorImage);
}

void Part_SetupEmbeddedImages() {
    for (int32_t i = 0; i < g_ParticleImages_Count; ++i)
        g_ParticleImages[i] = g_pfnFindEmbeddedImage != nullptr ? g_pfnFindEmbeddedImage(g_ParticleImageNames[i]) : nullptr;
}
