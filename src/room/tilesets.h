// Tilesets: images cut into equal tiles with per-tile animation, loaded from the
// BGND chunk into a table by index with a parallel table of names.
#pragma once

#include <cstdint>
#include <vector>

class CBitmap32;

// Texture-page entries (ZZTPageEntry) are the texture table's.
#include "texture/texture_table.h"

// The tileset record of the BGND chunk (the frames table follows it).
struct ZZBackground {
    uint32_t name;
    uint32_t transparent;
    uint32_t smooth;
    uint32_t preload;
    uint32_t pageEntry;
    uint32_t version;
    int32_t tileWidth, tileHeight;
    int32_t hsep, vsep;
    int32_t borderX, borderY;
    int32_t columns;
    int32_t frameCount;
    int32_t tileCount;
    int32_t collisionMask;
    int64_t frameLength;
};
// Bytes of a record up to the version field, and up to the frames table.
constexpr uint32_t kTilesetRecordV1Bytes = 24;
constexpr uint32_t kTilesetRecordV2Bytes = 72;

class CTileset {
public:
    CTileset() = default;
    ~CTileset();
    CTileset(const CTileset&) = delete;
    CTileset& operator=(const CTileset&) = delete;

    // Fills the tileset from its record; false (with the load failure reported)
    // when the record, its page entry or its frames table lies outside the image.
    bool LoadFromChunk(ZZBackground* record, uint8_t* base);
    // The texture of the tileset's own bitmap (none for tilesets from the game data).
    void InitTexture();
    // A private page entry over the whole bitmap when the tileset has no entry of its own.
    void InitLocalTPE();
    void FreeTexture();
    int32_t GetWidth() const { return width; }
    int32_t GetHeight() const { return height; }
    // The image tile shown for tile t at animation frame f; 0 (empty) outside the tables.
    uint32_t FrameTile(int32_t tile, int32_t frame) const;
    void Free();

    int32_t width = 0, height = 0;
    bool transparent = false, smooth = false, preload = false;
    int32_t textureId = -1;
    CBitmap32* bitmap = nullptr;
    ZZTPageEntry* pageEntry = nullptr;
    bool pageEntryPrivate = false;
    int32_t tileWidth = 0, tileHeight = 0, hsep = 0, vsep = 0, borderX = 0, borderY = 0;
    int32_t columns = 0, frameCount = 0, tileCount = 0, collisionMask = -1;
    int64_t frameLength = 0;
    const uint32_t* frames = nullptr;

private:
    void Release();
};

namespace Tileset_Main {
extern int32_t number;
extern CTileset** tilesets;
extern char** names;
}  // namespace Tileset_Main

// Start of a load: deletes the tilesets of the previous run.
void Tileset_Init();
// Reads the BGND chunk: u32 count, then count u32 record offsets (0: empty slot).
bool Tileset_Load(uint8_t* payload, uint32_t size, uint8_t* base);
// Once the graphics device runs: makes the tilesets' textures.
void Tileset_InitTextures();
bool Tileset_Exists(int index);
CTileset* Tileset_Data(int index);
const char* Tileset_Name(int index);
int Tileset_Find(const char* name);
void Tileset_List(std::vector<int>& out);
bool Tileset_Delete(int index);
// Shutdown: deletes every tileset.
void FINALIZE_Tileset();
