// The game data's texture pages (TXTR) and texture-page entries (TPAG): one
// texture per page, and the entries' page numbers rewritten into texture ids in
// place in the image.
#pragma once

#include <cstdint>

// Texture id of each page, by page index; null when there are none.
extern int32_t* g_ZZTextures;
extern int32_t g_NumZZTextures;

// The TPAG chunk: checks the entry list and registers every entry as a live
// page entry. The TXTR chunk: creates the textures and rewrites the entries.
bool KeepTexturePages(uint8_t* payload, uint32_t size, uint8_t* base);
bool Texture_Load(uint8_t* payload, uint32_t size, uint8_t* base);
// The TGIN and EMBI chunks: texture groups and embedded images.
bool TextureGroups_LoadChunk(uint8_t* payload, uint32_t size, uint8_t* base);
bool EmbeddedImages_LoadChunk(uint8_t* payload, uint32_t size, uint8_t* base);
// After every chunk: the groups' texture lists become texture ids and each
// listed texture learns its group.
void TextureChunks_Finish();
// Forgets the pages of the last game (a new load or shutdown).
void TextureChunks_Reset();
