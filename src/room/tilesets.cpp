/*
 * Keeps the tilesets in a table by index, with a parallel table of their names. Tileset_Load
 * checks the chunk's list and then each record before pointing into it, and the lookups afterwards
 * treat a null slot as no tileset. The table owns the tileset objects and the name copies, but
 * page entries and frames tables stay in the game data, which must outlive the tilesets. A reload
 * or shutdown empties everything through FreeTables.
 */
#include "room/tilesets.h"

#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "core/game_data.h"
#include "core/game_data.h"

#include <cstring>

namespace Tileset_Main {
// Slots in both tables, empty ones included, so it bounds the index and is not a count of
// tilesets.
int32_t number = 0;
CTileset** tilesets = nullptr;
char** names = nullptr;
}  // namespace Tileset_Main

using namespace Tileset_Main;

// ---- one tileset ----

CTileset::~CTileset() { Release(); }

void CTileset::Release() {
    // Tilesets never own a bitmap in this build: only tilesets made at run time
    // from a bitmap would, and nothing makes them yet.
    bitmap = nullptr;
    // An entry inside the game data is not a heap block of its own, so just a private one may be
    // freed.
    if (pageEntryPrivate && pageEntry != nullptr) MemoryManager::Free(pageEntry);
    pageEntry = nullptr;
    pageEntryPrivate = false;
    FreeTexture();
}

bool CTileset::LoadFromChunk(ZZBackground* record, uint8_t* base) {
    Release();
    const uint64_t at = static_cast<uint64_t>(reinterpret_cast<uint8_t*>(record) - base);
    if (base != g_pWADBaseAddress || !WadRangeValid(at, kTilesetRecordV1Bytes)) {
        GameFile_Fail("BGND: a tileset record lies outside the game data");
        return false;
    }
    // Zeroed first, because a version 1 record fills just the first 24 bytes.
    ZZBackground r{};
    std::memcpy(&r, record, kTilesetRecordV1Bytes);
    if (r.version >= 2) {
        if (!WadRangeValid(at, kTilesetRecordV2Bytes)) {
            GameFile_Fail("BGND: a tileset record runs past the end of the game data");
            return false;
        }
        std::memcpy(&r, record, kTilesetRecordV2Bytes);
        // Negative counts are refused before the casts, which would make them huge. The product
        // needs 64 bits: 100 tiles of 4 frames take 1600 bytes, and even two counts of 2147483647
        // stay below 2 to the 64th.
        if (r.tileCount < 0 || r.frameCount < 0 ||
            !WadRangeValid(at + kTilesetRecordV2Bytes,
                           4ull * static_cast<uint64_t>(r.tileCount) * static_cast<uint64_t>(r.frameCount))) {
            GameFile_Fail("BGND: the frames table of a tileset (%d tiles, %d frames) does not fit in the game data",
                          r.tileCount, r.frameCount);
            return false;
        }
    }
    if (r.pageEntry != 0 && !WadRangeValid(r.pageEntry, sizeof(ZZTPageEntry))) {
        GameFile_Fail("BGND: the page entry of a tileset lies outside the game data");
        return false;
    }
    transparent = r.transparent != 0;
    smooth = r.smooth != 0;
    preload = r.preload != 0;
    // Points into the game data; pageEntryPrivate is still false from Release, so the entry will
    // not be freed.
    pageEntry = r.pageEntry != 0 ? reinterpret_cast<ZZTPageEntry*>(base + r.pageEntry) : nullptr;
    width = height = 0;
    if (pageEntry != nullptr) {
        ZZTPageEntry entry;
        std::memcpy(&entry, pageEntry, sizeof entry);
        width = entry.originalWidth;
        height = entry.originalHeight;
    }
    if (r.version >= 2) {
        tileWidth = r.tileWidth;
        tileHeight = r.tileHeight;
        hsep = r.hsep;
        vsep = r.vsep;
        borderX = r.borderX;
        borderY = r.borderY;
        columns = r.columns;
        frameCount = r.frameCount;
        tileCount = r.tileCount;
        collisionMask = r.collisionMask;
        frameLength = r.frameLength;
        frames = reinterpret_cast<const uint32_t*>(base + at + kTilesetRecordV2Bytes);
    } else {
        tileWidth = tileHeight = hsep = vsep = borderX = borderY = columns = frameCount = tileCount = 0;
        collisionMask = -1;
        frameLength = 0;
        frames = nullptr;
    }
    return true;
}

// The table holds frameCount values per tile in a row, so tile 3, frame 2 of 4 reads value 14. The
// product is taken in 64 bits, since tile times frameCount can pass the 32-bit range.
uint32_t CTileset::FrameTile(int32_t tile, int32_t frame) const {
    if (frames == nullptr || tile < 0 || tile >= tileCount || frame < 0 || frame >= frameCount) return 0;
    uint32_t v;
    std::memcpy(&v, frames + static_cast<int64_t>(tile) * frameCount + frame, 4);
    return v;
}

void CTileset::InitTexture() {
    FreeTexture();
    // A texture is made only from the tileset's own bitmap; without one there is none.
    textureId = -1;
}

void CTileset::InitLocalTPE() {
    if (pageEntry != nullptr && !pageEntryPrivate) return;
    if (pageEntryPrivate && pageEntry != nullptr) MemoryManager::Free(pageEntry);
    pageEntry = nullptr;
    pageEntryPrivate = false;
    // Only a tileset with its own bitmap gets a private entry, and none has one yet.
}

void CTileset::FreeTexture() { textureId = -1; }

// The object must come from new, and the caller's pointer is dead afterwards.
void CTileset::Free() { delete this; }

// ---- the table ----

namespace {

// Needs number at its old value to walk the slots. It leaves null tables and a number of 0, so a
// second call does nothing.
void FreeTables() {
    for (int32_t i = 0; i < number; ++i) {
        if (tilesets != nullptr && tilesets[i] != nullptr) tilesets[i]->Free();
        if (names != nullptr && names[i] != nullptr) ZZStrFree(names[i]);
    }
    if (tilesets != nullptr) MemoryManager::Free(tilesets);
    if (names != nullptr) MemoryManager::Free(names);
    tilesets = nullptr;
    names = nullptr;
    number = 0;
}

}  // namespace

void Tileset_Init() { FreeTables(); }

bool Tileset_Load(uint8_t* payload, uint32_t size, uint8_t* base) {
    uint32_t count = 0;
    if (size >= 4) std::memcpy(&count, payload, 4);
    // The size test comes first so that size - 4 cannot wrap, and dividing avoids an overflow in 4
    // * count. A chunk of 20 bytes allows at most 4 offsets.
    if (size < 4 || count > (size - 4) / 4) {
        GameFile_Fail("BGND: the list of tilesets does not fit in the chunk");
        return false;
    }
    FreeTables();
    if (count == 0) return true;
    tilesets = static_cast<CTileset**>(MemoryManager::Alloc(sizeof(CTileset*) * count, __FILE__, __LINE__, true));
    names = static_cast<char**>(MemoryManager::Alloc(sizeof(char*) * count, __FILE__, __LINE__, true));
    // A record that fails later returns with the table partly filled; null slots let FreeTables
    // and the lookups pass over the rest.
    std::memset(tilesets, 0, sizeof(CTileset*) * count);
    std::memset(names, 0, sizeof(char*) * count);
    number = static_cast<int32_t>(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t offset;
        std::memcpy(&offset, payload + 4 + 4 * i, 4);
        // The empty slot keeps its index, so the tilesets after it keep theirs.
        if (offset == 0) continue;
        if (!WadRangeValid(offset, kTilesetRecordV1Bytes)) {
            GameFile_Fail("BGND: tileset %u lies outside the game data", i);
            return false;
        }
        uint32_t nameOffset;
        std::memcpy(&nameOffset, base + offset, 4);
        const char* name = WadString(nameOffset);
        if (name == nullptr) {
            GameFile_Fail("BGND: the name of tileset %u lies outside the game data", i);
            return false;
        }
        auto* tileset = new CTileset();
        if (!tileset->LoadFromChunk(reinterpret_cast<ZZBackground*>(base + offset), base)) {
            delete tileset;
            return false;
        }
        // Stored only once loaded, so a failed tileset is deleted by the branch above and not
        // again by FreeTables.
        tilesets[i] = tileset;
        if (names[i] != nullptr) ZZStrFree(names[i]);
        names[i] = ZZStrDup(name);
    }
    return true;
}

void Tileset_InitTextures() {
    for (int32_t i = 0; i < number; ++i) {
        if (tilesets[i] == nullptr) continue;
        tilesets[i]->InitTexture();
        tilesets[i]->InitLocalTPE();
    }
}

bool Tileset_Exists(int index) { return index >= 0 && index < number && tilesets[index] != nullptr; }

CTileset* Tileset_Data(int index) { return index >= 0 && index < number ? tilesets[index] : nullptr; }

const char* Tileset_Name(int index) { return Tileset_Exists(index) ? names[index] : "<undefined>"; }

// The match is case-sensitive, and of two tilesets with the same name the lower index wins.
int Tileset_Find(const char* name) {
    if (name == nullptr) return -1;
    for (int32_t i = 0; i < number; ++i)
        if (tilesets[i] != nullptr && names[i] != nullptr && std::strcmp(names[i], name) == 0) return i;
    return -1;
}

void Tileset_List(std::vector<int>& out) {
    for (int32_t i = 0; i < number; ++i)
        if (tilesets[i] != nullptr) out.push_back(i);
}

// Leaves number and the other slots alone, so the remaining indices stay valid.
bool Tileset_Delete(int index) {
    if (!Tileset_Exists(index)) return false;
    tilesets[index]->Free();
    tilesets[index] = nullptr;
    if (names[index] != nullptr) ZZStrFree(names[index]);
    names[index] = nullptr;
    return true;
}

void FINALIZE_Tileset() { FreeTables(); }
