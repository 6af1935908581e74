/*
 * Holds the table of texture groups, where a group's id is its index, and a smaller table of
 * embedded images found by name. Both are filled from chunks of the game data, with offsets
 * checked before they are followed. Groups can also be created and deleted at run time, with ids
 * handed out from a free list. RefreshTextureState derives a group's loaded and fetched flags from
 * its textures, and GetStatus reports from them. After loading, RemapIndices has to turn file
 * indices into texture ids before UpdateTextureGroupIDs can mark the textures with their group.
 */
#include "texture/texture_groups.h"

#include "core/console.h"
#include "core/game_data.h"
#include "core/locks.h"
#include "graphics/vertex_batch.h"
#include "io/buffer_table.h"
#include "texture/gl_texture.h"
#include "texture/texture_load.h"
#include "texture/texture_table.h"

#include <strings.h>

#include <cstring>

// The size is the capacity, not the number of groups: free slots stay in place with inUse 0, so
// loops must skip them.
std::vector<STextureGroupInfo> g_TextureGroupInfo;
int32_t g_NumTextureGroupInfo = 0;
int32_t g_NumWadTextureGroupInfo = 0;
// As long as the table. Entries from index g_NumTextureGroupInfo upwards are the free ids; those
// below it have no meaning.
std::vector<int32_t> g_TextureGroupFreeList;
std::vector<SEmbeddedImage> g_EmbeddedImages;
int32_t g_NumEmbeddedImages = 0;
TextureGroupAssetHooks g_TextureGroupAssetHooks;

namespace {

// Copied bytewise because values in the game data need not be aligned.
uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The u32 at an offset of the game data, when it lies inside it.
bool WadU32(uint64_t offset, uint32_t* out) {
    if (!WadRangeValid(offset, 4)) return false;
    *out = ReadU32(g_pWADBaseAddress + offset);
    return true;
}

// A list of the game data: an int32 count and that many int32 values. Offset 0
// is an empty list.
bool WadList(uint32_t offset, std::vector<int32_t>* out) {
    out->clear();
    if (offset == 0) return true;
    uint32_t n;
    // Sums and products are done in 64 bits so they cannot wrap: a count of 0x40000000 times 4
    // would be 0 in 32 bits and pass the range check. The list is resized only after that check.
    if (!WadU32(offset, &n) || n > 0x7FFFFFFFu || !WadRangeValid(uint64_t{offset} + 4, uint64_t{n} * 4)) return false;
    out->resize(n);
    for (uint32_t i = 0; i < n; ++i) (*out)[i] = static_cast<int32_t>(ReadU32(g_pWADBaseAddress + offset + 4 + 4 * i));
    return true;
}

// A string that cannot be read becomes empty text and does not fail the load.
std::string WadText(uint32_t offset) {
    const char* s = WadString(offset);
    return s != nullptr ? std::string(s) : std::string();
}

// Holds the texture load mutex for a scope, if there is one. Both ends test the pointer, so it
// must not change while an object is alive.
struct MaybeLock {
    MaybeLock() {
        if (g_pTextureLoadMutex != nullptr) g_pTextureLoadMutex->Lock();
    }
    ~MaybeLock() {
        if (g_pTextureLoadMutex != nullptr) g_pTextureLoadMutex->Unlock();
    }
};

}  // namespace

// Gives null for ids out of range and for free slots. The pointer goes stale when the table is
// reloaded or when TextureGroupInfo_Create grows it.
STextureGroupInfo* TextureGroupInfo_Get(int32_t id) {
    if (id < 0 || id >= static_cast<int32_t>(g_TextureGroupInfo.size())) return nullptr;
    STextureGroupInfo& g = g_TextureGroupInfo[static_cast<size_t>(id)];
    return g.inUse != 0 ? &g : nullptr;
}

void TextureGroupInfo_Reset() {
    g_TextureGroupInfo.clear();
    g_TextureGroupFreeList.clear();
    g_NumTextureGroupInfo = g_NumWadTextureGroupInfo = 0;
}

bool TextureGroupInfo_Load(const uint8_t* chunk, uint32_t size, const uint8_t*) {
    if (size < 8) return false;
    const auto version = static_cast<int32_t>(ReadU32(chunk));
    if (version > 1) return false;
    const auto count = static_cast<int32_t>(ReadU32(chunk + 4));
    // From here on a failure leaves an empty table; the checks above leave the old one alone.
    TextureGroupInfo_Reset();
    if (count <= 0) return true;
    // One 4-byte record offset per group follows the 8-byte header, so a chunk of 20 bytes holds
    // at most 3. Dividing avoids overflow, and the check also bounds the allocation below.
    if (static_cast<uint32_t>(count) > (size - 8) / 4) return false;
    std::vector<STextureGroupInfo> groups(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        // A record is eight 32-bit values: three text offsets, the load type and four list
        // offsets, 32 bytes in all.
        const uint32_t record = ReadU32(chunk + 8 + 4 * i);
        if (!WadRangeValid(record, 32)) return false;
        const uint8_t* r = g_pWADBaseAddress + record;
        STextureGroupInfo& g = groups[static_cast<size_t>(i)];
        g.name = WadText(ReadU32(r));
        g.directory = WadText(ReadU32(r + 4));
        g.extension = WadText(ReadU32(r + 8));
        g.loadType = static_cast<int32_t>(ReadU32(r + 12));
        g.inUse = 1;
        g.loaded = g.loadType == eTexGroup_Default ? 1 : 0;
        if (!WadList(ReadU32(r + 16), &g.textures) || !WadList(ReadU32(r + 20), &g.sprites) ||
            !WadList(ReadU32(r + 24), &g.fonts) || !WadList(ReadU32(r + 28), &g.tilesets))
            return false;
    }
    // Built aside and moved in whole, so a bad record never leaves half a table behind.
    g_TextureGroupInfo = std::move(groups);
    g_NumTextureGroupInfo = g_NumWadTextureGroupInfo = count;
    // All slots are in use, so this list has no free part yet and the next TextureGroupInfo_Create
    // grows both vectors.
    g_TextureGroupFreeList.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) g_TextureGroupFreeList[static_cast<size_t>(i)] = i;
    return true;
}

// Replaces positions in ids by the values there: with ids {5, 9} the list {0, 1} becomes {5, 9}.
// Run it once per load, as a second pass would map the new ids again. Values outside the range
// stay as they are.
void TextureGroupInfo_RemapIndices(const int32_t* ids, int32_t count) {
    for (STextureGroupInfo& g : g_TextureGroupInfo) {
        if (g.inUse == 0) continue;
        for (int32_t& t : g.textures)
            if (t >= 0 && t < count) t = ids[t];
    }
}

// A texture listed in several groups ends up with the highest of their ids, because later groups
// overwrite earlier ones.
void TextureGroupInfo_UpdateTextureGroupIDs() {
    for (size_t id = 0; id < g_TextureGroupInfo.size(); ++id) {
        const STextureGroupInfo& g = g_TextureGroupInfo[id];
        if (g.inUse == 0) continue;
        const bool internal = g.name.compare(0, 6, "__ZZ__") == 0;
        for (int32_t t : g.textures) {
            if (t < 0 || t >= tex_numb || tex_textures[t] == nullptr) continue;
            tex_textures[t]->group = static_cast<int32_t>(id);
            if (internal) tex_textures[t]->internalGroup = 1;
        }
    }
}

int32_t TextureGroupInfo_Create() {
    auto capacity = static_cast<int32_t>(g_TextureGroupInfo.size());
    // Full, so five slots are added. With 3 groups in use, ids 3 to 7 become free and 3 is handed
    // out. The resize can move the table, which invalidates pointers to groups.
    if (g_NumTextureGroupInfo == capacity) {
        g_TextureGroupInfo.resize(static_cast<size_t>(capacity + 5));
        g_TextureGroupFreeList.resize(static_cast<size_t>(capacity + 5));
        for (int32_t i = g_NumTextureGroupInfo; i < capacity + 5; ++i) g_TextureGroupFreeList[static_cast<size_t>(i)] = i;
    }
    const int32_t id = g_TextureGroupFreeList[static_cast<size_t>(g_NumTextureGroupInfo)];
    STextureGroupInfo& g = g_TextureGroupInfo[static_cast<size_t>(id)];
    if (g.inUse != 0) dbg_csol->Output("Trying to reuse texture group ID %d which is still in use!\n", id);
    ++g_NumTextureGroupInfo;
    // Clears whatever the slot's former group left behind.
    g = STextureGroupInfo();
    g.inUse = 1;
    return id;
}

// Only script-made groups can be deleted; groups of other load types are refused. Requests are
// aborted before the textures go, so that none is left for a freed texture.
bool TextureGroupInfo_Delete(int32_t id) {
    STextureGroupInfo* g = TextureGroupInfo_Get(id);
    if (g == nullptr || g->loadType != eTexGroup_Script) return false;
    if (g_pTexLoadMan != nullptr) g_pTexLoadMan->AbortTextureGroupLoadRequests(id, true);
    // Batched drawing may still use these textures, so it is submitted before they are freed.
    Graphics::Flush();
    for (size_t i = 0; i < g->textures.size(); ++i) {
        const int32_t t = g->textures[i];
        RTexture* e = GR_Texture_Get_NoLoad(t);
        if (e != nullptr) {
            if (e->Loaded()) Graphics::FreeTexture(e->texture);
            GR_Page_Draw_Changed();
            e->texture = nullptr;
            e->substitute = 0;
            // The entry may be marked with another group than the one being deleted, and that
            // group is then no longer fully loaded.
            if (STextureGroupInfo* owner = TextureGroupInfo_Get(e->group)) owner->loaded = 0;
            // The group's textures are the run's own: their ids are free again.
            e->group = -1;
            e->inUse = 0;
        }
        // Buffers run parallel to textures by index but may be fewer; -1 marks a slot without a
        // buffer.
        if (i < g->buffers.size() && g->buffers[i] >= 0) {
            IBuffer* b = GetIBuffer(g->buffers[i]);
            if (b != nullptr && b->m_InUse <= 0)
                dbg_csol->Output("Decrementing buffer ref count to less than zero\n");
            else
                ReleaseBufferUse(g->buffers[i]);
            g->buffers[i] = -1;
        }
    }
    g->files.clear();
    TextureGroupInfo_RefreshTextureState(id);
    // Held until the function returns, so the delete hooks below run with the mutex locked.
    MaybeLock lock;
    --g_NumTextureGroupInfo;
    // Puts the id at the start of the free part: with 8 groups in use, deleting 6 writes it at
    // index 7, and the next create returns 6.
    g_TextureGroupFreeList[static_cast<size_t>(g_NumTextureGroupInfo)] = id;
    // Copied because the slot is cleared before the hooks run; they already find the group gone.
    const std::vector<int32_t> sprites = g->sprites, fonts = g->fonts, tilesets = g->tilesets;
    *g = STextureGroupInfo();
    for (int32_t s : sprites)
        if (s >= 0 && g_TextureGroupAssetHooks.deleteSprite != nullptr) g_TextureGroupAssetHooks.deleteSprite(s);
    for (int32_t f : fonts)
        if (f >= 0 && g_TextureGroupAssetHooks.deleteFont != nullptr) g_TextureGroupAssetHooks.deleteFont(f);
    for (int32_t t : tilesets)
        if (t >= 0 && g_TextureGroupAssetHooks.deleteTileset != nullptr) g_TextureGroupAssetHooks.deleteTileset(t);
    return true;
}

// Returns the lowest matching group id, whereas the group field set by
// TextureGroupInfo_UpdateTextureGroupIDs holds the highest.
int32_t TextureGroupInfo_FindTex(int32_t texture) {
    for (size_t id = 0; id < g_TextureGroupInfo.size(); ++id) {
        const STextureGroupInfo& g = g_TextureGroupInfo[id];
        if (g.inUse == 0) continue;
        for (int32_t t : g.textures)
            if (t == texture) return static_cast<int32_t>(id);
    }
    return -1;
}

// 3 is fetched, 2 loaded, 1 a request waiting, 0 none of these, and -1 no load manager or no such
// group.
int32_t TextureGroupInfo_GetStatus(int32_t id) {
    if (g_pTexLoadMan == nullptr) return -1;
    const STextureGroupInfo* g = TextureGroupInfo_Get(id);
    if (g == nullptr) return -1;
    if (g->fetched != 0) return 3;
    // Asked before loaded is tested, so a load finishing between the two shows as 2; in the other
    // order it could show as 0.
    const bool pending = g_pTexLoadMan->HasGroupRequest(id, false);
    if (g->loaded != 0) return 2;
    return pending ? 1 : 0;
}

int32_t TextureGroupInfo_Find(const char* name) {
    if (name == nullptr) return -1;
    for (size_t id = 0; id < g_TextureGroupInfo.size(); ++id) {
        const STextureGroupInfo& g = g_TextureGroupInfo[id];
        if (g.inUse != 0 && strcasecmp(g.name.c_str(), name) == 0) return static_cast<int32_t>(id);
    }
    return -1;
}

// Starts from loaded and fetched and takes them back as textures fail the tests, so an empty group
// counts as both. Fetched implies loaded, which lets TextureGroupInfo_GetStatus test it first. If
// all textures are loaded but one lacks the ready flag, the status is 2.
void TextureGroupInfo_RefreshTextureState(int32_t id) {
    STextureGroupInfo* g = TextureGroupInfo_Get(id);
    if (g == nullptr) return;
    g->loaded = g->fetched = 1;
    g->error = 0;
    for (int32_t t : g->textures) {
        RTexture* e = GR_Texture_Get_NoLoad(t);
        if (e == nullptr) {
            g->loaded = g->fetched = 0;
            break;
        }
        if (e->loadError != 0) g->error = 1;
        if (!e->Loaded()) {
            g->loaded = g->fetched = 0;
            break;
        }
        if ((e->texture->flags & kTexFlag_Ready) == 0) g->fetched = 0;
    }
}

// ---- embedded images ----

void EmbeddedImages_Reset() {
    g_EmbeddedImages.clear();
    g_NumEmbeddedImages = 0;
}

bool EmbeddedImages_Load(const uint8_t* chunk, uint32_t size, const uint8_t*) {
    if (size < 8) return false;
    if (static_cast<int32_t>(ReadU32(chunk)) != 1) return false;
    const auto count = static_cast<int32_t>(ReadU32(chunk + 4));
    EmbeddedImages_Reset();
    if (count <= 0) return true;
    // Records are 8 bytes, a name offset and an entry offset, so a chunk of 40 bytes holds at most
    // 4.
    if (static_cast<uint32_t>(count) > (size - 8) / 8) return false;
    std::vector<SEmbeddedImage> images;
    for (int32_t i = 0; i < count; ++i) {
        const char* name = WadString(ReadU32(chunk + 8 + 8 * i));
        const uint32_t entry = ReadU32(chunk + 12 + 8 * i);
        // Entries are read as 16-bit fields in place: they must lie inside and be aligned.
        if (name == nullptr || !WadRangeValid(entry, sizeof(ZZTPageEntry)) || entry % 2 != 0) return false;
        // The entry is not copied but points into the game data, which must stay in memory while
        // the table is used.
        images.push_back({name, reinterpret_cast<ZZTPageEntry*>(g_pWADBaseAddress + entry)});
    }
    g_EmbeddedImages = std::move(images);
    g_NumEmbeddedImages = count;
    return true;
}

// Returns the first match in file order. Unlike group names, these are compared with case.
ZZTPageEntry* EmbeddedImage_Find(const char* name, bool partial) {
    if (name == nullptr) return nullptr;
    for (const SEmbeddedImage& image : g_EmbeddedImages) {
        if (partial ? std::strstr(image.name, name) != nullptr : std::strcmp(image.name, name) == 0)
            return image.entry;
    }
    return nullptr;
}
