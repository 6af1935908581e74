// Texture groups: the named sets of texture pages with the sprites, fonts and
// tilesets drawn from them (the game data's "TGIN" chunk and groups made by
// scripts), their load status, and the embedded images of the "EMBI" chunk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ZZTPageEntry;

// Load types of a group.
enum eTextureGroupLoadType : int32_t {
    eTexGroup_Default = 0,  // in the game data
    eTexGroup_Dynamic = 1,  // one file per page beside the game data
    eTexGroup_Script = 3,   // made by texturegroup_add
};

struct STextureGroupInfo {
    std::string name;
    // Folder of the page files (game-data groups).
    std::string directory;
    // Script groups: per texture the file to read ("" for a texture given as a
    // buffer) and the buffer handle holding its bytes (-1 for a file).
    std::vector<std::string> files;
    std::vector<int32_t> buffers;
    std::string extension;
    int32_t loadType = 0;
    uint8_t inUse = 0;
    uint8_t loaded = 0;
    uint8_t fetched = 0;
    uint8_t error = 0;
    std::vector<int32_t> textures;
    std::vector<int32_t> sprites;
    std::vector<int32_t> fonts;
    std::vector<int32_t> tilesets;
};

// The group table: capacity is its size; ids below the game-data count came
// from the game data. Free ids are stacked in g_TextureGroupFreeList from index
// g_NumTextureGroupInfo upwards.
extern std::vector<STextureGroupInfo> g_TextureGroupInfo;
extern int32_t g_NumTextureGroupInfo;
extern int32_t g_NumWadTextureGroupInfo;
extern std::vector<int32_t> g_TextureGroupFreeList;

struct SEmbeddedImage {
    const char* name;
    ZZTPageEntry* entry;
};
extern std::vector<SEmbeddedImage> g_EmbeddedImages;
extern int32_t g_NumEmbeddedImages;

// The assets of a group that deleting a script group deletes; installed by the
// layers that own them (null: nothing deleted).
struct TextureGroupAssetHooks {
    void (*deleteSprite)(int32_t sprite) = nullptr;
    void (*deleteFont)(int32_t font) = nullptr;
    void (*deleteTileset)(int32_t tileset) = nullptr;
};
extern TextureGroupAssetHooks g_TextureGroupAssetHooks;

// The group, when the id is in the table and in use; else null.
STextureGroupInfo* TextureGroupInfo_Get(int32_t id);

// The "TGIN" chunk; false for a version above 1 or a record that does not fit.
bool TextureGroupInfo_Load(const uint8_t* chunk, uint32_t size, const uint8_t* base);
// After the textures are made: game-data texture indices become texture ids.
void TextureGroupInfo_RemapIndices(const int32_t* ids, int32_t count);
// Stores each group's id in its textures' entries.
void TextureGroupInfo_UpdateTextureGroupIDs();
int32_t TextureGroupInfo_Create();
bool TextureGroupInfo_Delete(int32_t id);
// The first group in use that lists the texture; -1 none.
int32_t TextureGroupInfo_FindTex(int32_t texture);
// -1 unknown, 0 unloaded, 1 loading, 2 loaded, 3 fetched.
int32_t TextureGroupInfo_GetStatus(int32_t id);
// The group in use with this name (ignoring case); -1 none.
int32_t TextureGroupInfo_Find(const char* name);
void TextureGroupInfo_RefreshTextureState(int32_t id);
// Empties the table (a new load or shutdown).
void TextureGroupInfo_Reset();

// The "EMBI" chunk; false for a version other than 1 or a record that does not fit.
bool EmbeddedImages_Load(const uint8_t* chunk, uint32_t size, const uint8_t* base);
ZZTPageEntry* EmbeddedImage_Find(const char* name, bool partial);
void EmbeddedImages_Reset();
