// Particle systems as start-up and shutdown see them, the shape textures, and
// their built-ins.
#pragma once

#include <cstdint>

struct Texture;
struct ZZTPageEntry;

void INITIALIZE_Particle_Main();
void FINALIZE_Particle_Main();
// Creates the particle shape textures and the mouse cursor texture.
void Part_CreateTextures();
// Looks up the game's own images of the shapes among its embedded images.
void Part_SetupEmbeddedImages();
// Registers the particle built-ins through Function_Add (particle_builtins.cpp).
void InitParticlesFunctions();

// The textures of the 14 shapes (0..13) and the flat white texture (14).
constexpr int32_t kParticleTextureCount = 16;
constexpr int32_t kParticleFlatTexture = 14;
extern Texture* g_ParticleTextures[kParticleTextureCount];
extern Texture* g_pFlatTexture;
extern Texture* g_pCursorTexture;
// The game's embedded images that replace the shape textures (null: none).
constexpr int32_t g_ParticleImages_Count = 14;
extern ZZTPageEntry* g_ParticleImages[g_ParticleImages_Count];
extern const char* const g_ParticleImageNames[g_ParticleImages_Count];

// The bytes of an image of the program's built-in image disk (1..14 the shapes,
// 16 the cursor); null when there is none. Installed by the runner.
extern const uint8_t* (*g_pfnParticleBuiltinImage)(int32_t index, uint32_t* size);
// An embedded image of the game data by name; null when there is none. Installed
// by the loader of embedded images.
extern ZZTPageEntry* (*g_pfnFindEmbeddedImage)(const char* name);
