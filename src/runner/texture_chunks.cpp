/*
 * Turns the texture chunks of the game data into live textures. KeepTexturePages checks and
 * registers the page entries and keeps a pointer to their chunk; Texture_Load then creates one
 * texture per record, notes the ids in g_ZZTextures and uses that table to rewrite the entries'
 * page numbers. The page entries therefore have to be handled before the textures.
 * TextureChunks_Finish hands the same table to the texture groups, so it must come after both the
 * textures and the groups are loaded.
 */
#include "runner/texture_chunks.h"

#include "core/console.h"
#include "core/game_data.h"
#include "runner/game_file.h"
#include "texture/gl_texture.h"
#include "texture/texture_groups.h"
#include "texture/texture_table.h"

#include <cstring>

// Allocated by Texture_Load and freed by TextureChunks_Reset; g_NumZZTextures has to change
// together with it.
int32_t* g_ZZTextures = nullptr;
int32_t g_NumZZTextures = 0;

namespace {

constexpr uint32_t kPageEntryBytes = 22;
constexpr uint32_t kTextureRecordBytes = 28;

uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

bool KeepTexturePages(uint8_t* payload, uint32_t size, uint8_t*) {
    // The size test comes first because size - 4 would wrap below 4. Dividing the size instead of
    // multiplying the count avoids overflow: a 16-byte chunk can hold at most 3 offsets.
    if (size < 4 || ReadU32(payload) > (size - 4) / 4) {
        GameFile_Fail("TPAG: the list of page entries does not fit in the chunk");
        return false;
    }
    const uint32_t n = ReadU32(payload);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t offset = ReadU32(payload + 4 + 4 * i);
        // Entries are read as 16-bit fields in place: they must be aligned.
        if (!WadRangeValid(offset, kPageEntryBytes) || offset % 2 != 0) {
            GameFile_Fail("TPAG: page entry %u lies outside the game data", i);
            return false;
        }
    }
    // Registration waits for a second pass, so one bad entry fails the load before anything is
    // registered.
    for (uint32_t i = 0; i < n; ++i)
        GR_Texture_Register_Entry(reinterpret_cast<ZZTPageEntry*>(g_pWADBaseAddress + ReadU32(payload + 4 + 4 * i)));
    // Texture_Load finds the entries through this pointer and skips the rewriting while it is
    // null.
    g_pTexturePageChunk = payload;
    return true;
}

bool Texture_Load(uint8_t* payload, uint32_t size, uint8_t*) {
    if (size < 4 || ReadU32(payload) > (size - 4) / 4) {
        GameFile_Fail("TXTR: the list of textures does not fit in the chunk");
        return false;
    }
    const auto n = static_cast<int32_t>(ReadU32(payload));
    // Page entries hold a texture id in a signed 16-bit field.
    if (n > 0 && tex_numb + n - 1 > INT16_MAX) {
        GameFile_Fail("TXTR: %d textures are more than page entries can refer to", n);
        return false;
    }
    // Every record is checked before the old table is dropped or a texture is created, so the
    // creating loop below can read without tests.
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t record = ReadU32(payload + 4 + 4 * i);
        if (!WadRangeValid(record, kTextureRecordBytes)) {
            GameFile_Fail("TXTR: texture %d lies outside the game data", i);
            return false;
        }
        const uint8_t* r = g_pWADBaseAddress + record;
        const uint32_t dataOffset = ReadU32(r + 0x18);
        // An offset of 0 means the record has no data here; its length is then not checked and the
        // texture is created from a null pointer.
        if (dataOffset != 0 && !WadRangeValid(dataOffset, ReadU32(r + 0x08))) {
            GameFile_Fail("TXTR: the data of texture %d lies outside the game data", i);
            return false;
        }
    }
    TextureChunks_Reset();
    if (n > 0) {
        g_ZZTextures = new int32_t[static_cast<size_t>(n)];
        g_NumZZTextures = n;
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t* r = g_pWADBaseAddress + ReadU32(payload + 4 + 4 * i);
            const uint32_t flags = ReadU32(r), mips = ReadU32(r + 4), length = ReadU32(r + 8);
            const uint32_t dataOffset = ReadU32(r + 0x18);
            unsigned char* data = dataOffset != 0 ? g_pWADBaseAddress + dataOffset : nullptr;
            const int32_t id = GR_Texture_Create(data, static_cast<int32_t>(length), false, (flags & 1) != 0);
            g_ZZTextures[i] = id;
            RTexture* e = tex_textures[id];
            e->mipLevels = static_cast<int32_t>(mips);
            e->dataIndex = i;
            e->groupSlot = static_cast<int32_t>(ReadU32(r + 0x14));
            // Without a texture object the size comes from the record, and the texel size is its
            // reciprocal: a width of 256 gives 0.00390625.
            if (e->texture == nullptr) {
                const auto w = static_cast<int16_t>(ReadU32(r + 0x0C)), h = static_cast<int16_t>(ReadU32(r + 0x10));
                e->width = e->glWidth = w;
                e->height = e->glHeight = h;
                e->texelWidth = 1.0f / w;
                e->texelHeight = 1.0f / h;
            } else if (mips != 0) {
                e->texture->flags |= kTexFlag_WantsMips;
                e->texture->mipCount = static_cast<int32_t>(mips);
            }
        }
    } else {
        g_NumZZTextures = n;
    }
    // With g_ZZTextures = {5, 6}, an entry for page 1 ends up with texture 6. The number is
    // overwritten in the image itself, so a second pass over the same image would take ids for
    // page numbers. Pages outside 0 to n - 1 are logged and left as they are.
    if (g_pTexturePageChunk != nullptr) {
        GR_Page_Draw_Changed();
        const uint32_t m = ReadU32(g_pTexturePageChunk);
        for (uint32_t i = 0; i < m; ++i) {
            auto* entry = reinterpret_cast<ZZTPageEntry*>(g_pWADBaseAddress + ReadU32(g_pTexturePageChunk + 4 + 4 * i));
            const int16_t page = entry->texture;
            if (page >= 0 && page < n)
                entry->texture = static_cast<int16_t>(g_ZZTextures[page]);
            else
                dbg_csol->Output("what!!!!\n");
        }
    }
    return true;
}

// Frees just the id table, not the textures it refers to; calling it again is harmless.
void TextureChunks_Reset() {
    delete[] g_ZZTextures;
    g_ZZTextures = nullptr;
    g_NumZZTextures = 0;
}

bool TextureGroups_LoadChunk(uint8_t* payload, uint32_t size, uint8_t* base) {
    if (!TextureGroupInfo_Load(payload, size, base)) {
        // Drops whatever was read before the failure, so no half-filled groups remain.
        TextureGroupInfo_Reset();
        GameFile_Fail("TGIN: the texture groups could not be read");
        return false;
    }
    return true;
}

bool EmbeddedImages_LoadChunk(uint8_t* payload, uint32_t size, uint8_t* base) {
    if (!EmbeddedImages_Load(payload, size, base)) {
        EmbeddedImages_Reset();
        GameFile_Fail("EMBI: the embedded images could not be read");
        return false;
    }
    return true;
}

void TextureChunks_Finish() {
    // The lists must hold texture ids before the textures can be told their group, hence this
    // order.
    TextureGroupInfo_RemapIndices(g_ZZTextures, g_NumZZTextures);
    TextureGroupInfo_UpdateTextureGroupIDs();
}
