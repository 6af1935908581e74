/*
 * Keeps the table of textures by id and draws quads from them, either by id or through a page
 * entry that names a region of a texture. Creation takes a slot from AllocateId and fills it;
 * GR_Texture_Exists and GR_Texture_Get later start loads for slots whose data is missing. The
 * drawing functions look up the entry, turn pixel positions into texture coordinates with its
 * texel size, and write vertices at GR_Depth. The registry of page entries lets a number passed as
 * a handle be checked before it is used as a pointer. Changes to the table or registry are
 * reported through GR_Page_Draw_Changed.
 */
#include "texture/texture_table.h"

#include "core/console.h"
#include "core/memory_manager.h"
#include "graphics/device.h"
#include "graphics/graphics_state.h"
#include "graphics/matrices.h"
#include "graphics/vertex_batch.h"
#include "texture/bitmaps.h"
#include "texture/gl_texture.h"
#include "texture/image_decoders.h"
#include "texture/page_quads.h"
#include "texture/texture_groups.h"
#include "texture/texture_load.h"
#include "texture/texture_upload.h"

#include <cmath>
#include <cstring>
#include <unordered_set>

// Starts past 0, the value of a draw record never made.
uint64_t g_PageDrawSerial = 1;
// An array of tex_numb owned entries. Growing it moves the array but not the entries, so an
// RTexture pointer survives new ids and dies only in GR_Texture_Init.
RTexture** tex_textures = nullptr;
// Mirrors tex_numb; AllocateId and GR_Texture_Init keep the two equal.
int32_t tex_textures_count = 0;
int32_t tex_numb = 0;
// Last resort of GR_Texture_Get when neither the texture nor a placeholder has data; null means
// there is none.
ZZTPageEntry* g_pFallbackTexture = nullptr;
// Null counts as no 3D camera. A true answer turns tiling off for page entries.
bool (*g_pActiveCameraIs3D)() = nullptr;

namespace {

// Six 4-byte fields make 24 bytes, the vertex size passed to AllocVerts in both tiled draws; a
// change to the layout must change that number too.
struct QuadVertex {
    float x, y, z;
    uint32_t colour;
    float u, v;
};

// A static local is built on first use, so entries can be registered even while other globals are
// still being initialised.
std::unordered_set<const ZZTPageEntry*>& Entries() {
    static std::unordered_set<const ZZTPageEntry*> entries;
    return entries;
}

// Checks range and slot only; a slot that is not in use still passes, so callers test inUse
// themselves.
bool ValidId(int32_t id) { return id >= 0 && id < tex_numb && tex_textures[id] != nullptr; }

// Reuses the lowest slot that is not in use, resetting its entry in place, or else grows the table
// by one. Callers fill the entry and set inUse, which keeps the slot from being handed out again.
int32_t AllocateId() {
    GR_Page_Draw_Changed();
    for (int32_t i = 0; i < tex_numb; ++i)
        if (tex_textures[i]->inUse == 0) {
            *tex_textures[i] = RTexture();
            return i;
        }
    // The old array may have moved, so tex_textures is replaced before the new slot is written.
    auto** grown = static_cast<RTexture**>(
        VQ_REALLOC(tex_textures, sizeof(RTexture*) * static_cast<size_t>(tex_numb + 1), false));
    tex_textures = grown;
    tex_textures[tex_numb] = new RTexture();
    ++tex_numb;
    tex_textures_count = tex_numb;
    return tex_numb - 1;
}

// Corners run top left, top right, bottom right, bottom left, and the four colours follow the same
// order. The result is true so that draw functions can return it directly.
bool Quad(Texture* t, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, float u0, float v0,
          float u1, float v1, const uint32_t* c) {
    const Graphics::QuadCorners q{{x1, y1, x2, y2, x3, y3, x4, y4}};
    Graphics::WriteQuad24(Graphics::AllocQuad24(t), q, GR_Depth, c, u0, v0, u1, v1);
    return true;
}

// The entry of an id form: requires the texture to exist first.
RTexture* ForId(int32_t id) {
    // With existsOnly false, a texture whose load has only been queued normally gives null here,
    // and the id draws then return false without drawing. The check itself is what starts the
    // load.
    if (!GR_Texture_Exists(id, false, false, false, true)) return nullptr;
    return GR_Texture_Get(id, false, false, false, true);
}

RTexture* ForEntry(const ZZTPageEntry* e) { return e != nullptr ? GR_Texture_Of_Entry(e) : nullptr; }

// The quad from start point S with width W and height H along angle a.
bool PartQuad(Texture* t, float sx, float sy, float W, float H, float angle, bool rotated, float u0, float v0, float u1,
              float v1, const uint32_t* c) {
    // The start point is also the pivot, so it stays put under rotation, unlike in DrawRect, where
    // the pivot can lie anywhere.
    if (!rotated) return Quad(t, sx, sy, sx + W, sy, sx + W, sy + H, sx, sy + H, u0, v0, u1, v1, c);
    float ca, sa;
    GR_Turn(angle, ca, sa);
    // With ca 0 and sa 1, W 10 and H 4, the corners are (sx, sy), (sx, sy - 10), (sx + 4, sy - 10)
    // and (sx + 4, sy): y grows downwards, so this is a quarter turn anticlockwise.
    return Quad(t, sx, sy, sx + W * ca, sy - W * sa, sx + W * ca + H * sa, sy - W * sa + H * ca, sx + H * sa,
                sy + H * ca, u0, v0, u1, v1, c);
}

// Replaces the top byte of each corner colour with alpha, held to 0 to 255. An alpha of 0.5 is
// 127.5, which becomes 127 when truncated and 128 when rounded; the id form of
// GR_Texture_Draw_Part_Color truncates and the page-entry form rounds.
void ColoursWithAlpha(uint32_t* out, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha, bool round) {
    float a = alpha * 255.0f;
    if (round) a = std::floor(a + 0.5f);
    const uint32_t ab = a <= 0.0f ? 0u : a >= 255.0f ? 255u : static_cast<uint32_t>(a);
    const uint32_t in[4] = {c1, c2, c3, c4};
    for (int32_t i = 0; i < 4; ++i) {
        uint32_t c = (in[i] & 0xFFFFFFu) | (ab << 24);
        // Stores the corner number in the lowest bits of two colour bytes: corner 1 sets bit 0,
        // corner 2 sets bit 16, corner 3 sets both and corner 0 neither. Each of those bytes
        // changes by at most 1.
        if (g_MarkVerts) {
            c &= ~0x010001u;
            if ((i & 1) != 0) c |= 0x000001u;
            if ((i & 2) != 0) c |= 0x010000u;
        }
        out[i] = c;
    }
}

// Logs once per flag, and each caller keeps its own static flag, so later refusals at the same
// place are silent even for other textures. The false result is passed on as the draw's failure.
bool TellOnce(bool& told, const char* text, int32_t id) {
    if (!told) {
        told = true;
        dbg_csol->Output(text, id);
    }
    return false;
}

}  // namespace

// ---- page-entry references ----

// Entries are registered as they are made and unregistered as they are freed:
// either is a change to what pages draw.
void GR_Texture_Register_Entry(ZZTPageEntry* entry) {
    GR_Page_Draw_Changed();
    if (entry != nullptr) Entries().insert(entry);
}
// Must run before the entry's memory goes, or GR_Texture_Find_Entry would still accept its
// address. Erasing an entry that is not registered does nothing.
void GR_Texture_Unregister_Entry(ZZTPageEntry* entry) {
    GR_Page_Draw_Changed();
    Entries().erase(entry);
}
// Forgets the entries without deleting them; the set does not own them.
void GR_Texture_Clear_Entries() {
    GR_Page_Draw_Changed();
    Entries().clear();
}

// The number is only compared with registered addresses and is not dereferenced, so an unknown
// handle gives null instead of a bad read.
ZZTPageEntry* GR_Texture_Find_Entry(int64_t handle) {
    const auto* p = reinterpret_cast<const ZZTPageEntry*>(static_cast<uintptr_t>(handle));
    return Entries().count(p) != 0 ? const_cast<ZZTPageEntry*>(p) : nullptr;
}

// Numbers up to tex_numb are taken as texture ids and larger ones as page-entry addresses. With 5
// textures, 3 gives 3 and -1 gives -1, while a large number gives its entry's texture, or -1 if it
// is not registered. A small result is not checked, so it may still name no texture.
int32_t GR_Texture_Resolve_Handle(int64_t handle) {
    if (handle <= tex_numb) return handle < INT32_MIN ? -1 : static_cast<int32_t>(handle);
    const ZZTPageEntry* e = GR_Texture_Find_Entry(handle);
    return e != nullptr ? e->texture : -1;
}

// ---- table ----

void GR_Texture_Init() {
    // Deletes the entries and the array but not the textures they point to, which is why
    // GR_Texture_End releases those first. Pointers to entries are dead after this.
    GR_Page_Draw_Changed();
    for (int32_t i = 0; i < tex_numb; ++i) delete tex_textures[i];
    if (tex_textures != nullptr) VQ_FREE(tex_textures);
    tex_textures = nullptr;
    tex_numb = tex_textures_count = 0;
}

// Releases the texture data and clears the groups' loaded marks while the entries still exist,
// then drops the table.
void GR_Texture_End() {
    GR_Page_Draw_Changed();
    for (int32_t i = 0; i < tex_numb; ++i) {
        RTexture* e = tex_textures[i];
        if (e->Loaded()) Graphics::FreeTexture(e->texture);
        e->texture = nullptr;
        if (STextureGroupInfo* g = TextureGroupInfo_Get(e->group)) g->loaded = 0;
        if (e->dataIndex == -1) e->inUse = 0;
    }
    // Surfaces are not built yet: there is no surface table to empty.
    GR_Texture_Init();
}

// Without data the result is a 1 by 1 entry with no texture behind it. The unnamed flag has no
// effect.
int32_t GR_Texture_Create(unsigned char* data, int32_t size, bool, bool scale) {
    const int32_t id = AllocateId();
    RTexture* e = tex_textures[id];
    if (data != nullptr) {
        ImageInfo info;
        // The buffer is handed over as it is, where GR_Texture_Create_And_Fill passes a private
        // copy.
        Texture* t = Graphics::CreateTextureFromFile(data, static_cast<uint32_t>(size), &info, 6, scale);
        e->texture = t;
        t->id = id;
        e->width = e->glWidth = static_cast<int16_t>(info.width);
        e->height = e->glHeight = static_cast<int16_t>(info.height);
        // Texel size turns pixels into 0 to 1 coordinates: for a width of 256 it is 1/256, so
        // pixel 64 lies at 0.25. A zero size gives 1 to avoid dividing by zero.
        e->texelWidth = info.width != 0 ? 1.0f / static_cast<float>(info.width) : 1.0f;
        e->texelHeight = info.height != 0 ? 1.0f / static_cast<float>(info.height) : 1.0f;
    } else {
        e->width = e->height = e->glWidth = e->glHeight = 1;
        e->texelWidth = e->texelHeight = 1.0f;
    }
    // Marks the texture as having no stored data to load again, so GR_Texture_Free gives its slot
    // back.
    e->dataIndex = -1;
    e->inUse = 1;
    e->substitute = 0;
    // AllocateId reported a change before these fields were set, so the finished entry is reported
    // again.
    GR_Page_Draw_Changed();
    return id;
}

int32_t GR_Texture_Create_From_File(unsigned char* data, int32_t size) {
    return GR_Texture_Create(data, size, false, false);
}

int32_t TextureFormatBytesForFill(int32_t format) { return TextureFormatBytesPerPixel(format); }

// Decides by size whether the bytes are raw pixels or an encoded file: 64 by 64 at 4 bytes a pixel
// is 16384, and exactly that size means raw. Flag 0x80 forces raw and then also accepts a buffer
// larger than needed. Failed checks return -1 before any id is taken.
int32_t GR_Texture_Create_And_Fill(int32_t width, int32_t height, const unsigned char* bytes, int32_t size,
                                   int32_t format, int32_t flags) {
    // The product is taken in 64 bits, since a large width and height could overflow 32.
    const int64_t raw = static_cast<int64_t>(width) * height * TextureFormatBytesForFill(format);
    Texture* t = nullptr;
    if ((flags & 0x80) != 0 || raw == size) {
        if (!ImageSizeAllowed(width, height) || raw > size || bytes == nullptr) return -1;
        ImageInfo info;
        t = Graphics::CreateTextureFromData(const_cast<unsigned char*>(bytes), static_cast<uint32_t>(size), width,
                                            height, &info, format, 0);
    } else {
        // An encoded file: the texture keeps its own copy.
        if (bytes == nullptr || size <= 0) return -1;
        auto* copy = static_cast<unsigned char*>(VQ_ALLOC(static_cast<size_t>(size), false));
        std::memcpy(copy, bytes, static_cast<size_t>(size));
        ImageInfo info;
        t = Graphics::CreateTextureFromFile(copy, static_cast<uint32_t>(size), &info, 6, false);
    }
    const int32_t id = AllocateId();
    RTexture* e = tex_textures[id];
    e->texture = t;
    t->id = id;
    // The entry keeps the requested size, while the gl size and texel size come from the real
    // texture. A width of 100 on a texture 128 wide is then drawn up to u = 100/128 = 0.78125.
    e->width = static_cast<int16_t>(width);
    e->height = static_cast<int16_t>(height);
    e->glWidth = static_cast<int16_t>(t->width);
    e->glHeight = static_cast<int16_t>(t->height);
    e->texelWidth = t->width != 0 ? 1.0f / static_cast<float>(t->width) : 1.0f;
    e->texelHeight = t->height != 0 ? 1.0f / static_cast<float>(t->height) : 1.0f;
    e->inUse = 1;
    GR_Page_Draw_Changed();
    return id;
}

int32_t GR_Texture_Create_Empty(int32_t width, int32_t height, bool renderTarget, bool depth, int32_t format) {
    // Depth counts only together with renderTarget: the flags are 2 for a plain target, 10 with
    // depth, and 0 otherwise. Formats 7 and 8 add 4.
    int32_t flags = renderTarget ? (depth ? 10 : 2) : 0;
    if (format == 7 || format == 8) flags |= 4;
    Texture* t = Graphics::CreateTexture(width, height, 0, flags, format, nullptr);
    const int32_t id = AllocateId();
    RTexture* e = tex_textures[id];
    e->texture = t;
    t->id = id;
    e->width = e->glWidth = static_cast<int16_t>(t->width);
    e->height = e->glHeight = static_cast<int16_t>(t->height);
    e->texelWidth = t->width != 0 ? 1.0f / static_cast<float>(t->width) : 1.0f;
    e->texelHeight = t->height != 0 ? 1.0f / static_cast<float>(t->height) : 1.0f;
    e->inUse = 1;
    GR_Page_Draw_Changed();
    return id;
}

int32_t GR_Texture_Create_Direct(const CBitmap32* bitmap) {
    if (bitmap == nullptr || !bitmap->IsValid()) return -1;
    // The size passed is that of four bytes a pixel in format 6, so the bytes are treated as raw
    // pixels and not as an encoded file.
    return GR_Texture_Create_And_Fill(bitmap->GetWidth(), bitmap->GetHeight(),
                                      reinterpret_cast<const unsigned char*>(bitmap->GetData()),
                                      bitmap->GetWidth() * bitmap->GetHeight() * 4, 6, 0);
}

// Makes a white image whose alpha comes from one byte per pixel: 0x80 becomes 0x80FFFFFF.
int32_t GR_Texture_Create_Bytes(int32_t width, int32_t height, const unsigned char* bytes) {
    if (bytes == nullptr || !ImageSizeAllowed(width, height)) return -1;
    const size_t n = static_cast<size_t>(width) * height;
    auto* pixels = static_cast<uint32_t*>(VQ_ALLOC(n * 4, false));
    for (size_t i = 0; i < n; ++i) pixels[i] = (static_cast<uint32_t>(bytes[i]) << 24) | 0xFFFFFFu;
    const int32_t id = GR_Texture_Create_Empty(width, height, false, false, 6);
    RTexture* e = GR_Texture_Get(id, false, false, false, false);
    const bool ok = e != nullptr && e->texture != nullptr &&
                    Graphics::CopySurface(e->texture, 0, width, height, pixels, static_cast<int32_t>(n * 4), 6);
    // The pixels are a temporary buffer of this function, freed whether or not the copy succeeded.
    VQ_FREE(pixels);
    if (!ok) {
        GR_Texture_Free(id);
        return -1;
    }
    return id;
}

bool GR_Texture_Is_Format_Supported(int32_t format) { return Graphics::IsTextureFormatSupported(format); }

// Asking can start a load. existsOnly accepts an entry whose data is still missing, forceLoad
// ignores the automatic loading setting, synchronous runs the whole load before returning, and
// byGroup loads a dynamic group as a unit instead of the single texture.
bool GR_Texture_Exists(int32_t id, bool existsOnly, bool forceLoad, bool synchronous, bool byGroup) {
    if (!ValidId(id) || tex_textures[id]->inUse == 0) return false;
    RTexture* e = tex_textures[id];
    const bool autoLoad = g_pTexLoadMan == nullptr || g_pTexLoadMan->m_autoLoad;
    // With automatic loading off, only forced requests and textures with internalGroup set go on
    // to load; the rest just report their present state.
    if (!forceLoad && e->internalGroup == 0 && !autoLoad) return e->Loaded() || existsOnly;
    if (g_pTexLoadMan == nullptr) return e->Loaded() || existsOnly;
    TextureLoadManager& man = *g_pTexLoadMan;
    const bool queued = !synchronous && man.m_async;
    const STextureGroupInfo* g = TextureGroupInfo_Get(e->group);
    if (byGroup && g != nullptr && g->loadType == eTexGroup_Dynamic) {
        // The group's mark is trusted without looking at this texture, so whatever frees a member
        // must clear it, as GR_Texture_Free does.
        if (g->loaded != 0) return true;
        // A fetching request for the group is already pending, so a second one is not made.
        if (man.HasGroupRequest(e->group, true)) return e->Loaded() || existsOnly;
        auto* r = new STextureGroupLoadRequest();
        r->id = NextTextureGroupLoadRequestID();
        r->group = e->group;
        r->fetch = true;
        man.ProcessTextureGroupLoadRequest(r, queued);
        // A queued request joins the manager's list, which deletes it once finished. One run at
        // once is still owned here.
        if (!queued) delete r;
        return tex_textures[id]->Loaded() || existsOnly;
    }
    if (e->Loaded()) return true;
    // The data is known to be missing at this point, so while a request is pending only existsOnly
    // can make the answer true.
    if (man.HasTextureRequest(id)) return existsOnly;
    auto* r = new STextureLoadRequest();
    r->id = NextTextureLoadRequestID();
    r->texture = id;
    r->fetch = true;
    man.ProcessTextureLoadRequest(r, queued);
    if (!queued) delete r;
    // Read again because a load run at once may have brought the data in.
    return tex_textures[id]->Loaded() || existsOnly;
}

// Returns the entry if it has data or GR_Texture_Exists accepts it; otherwise lends it a
// placeholder or fallback texture. With existsOnly set, the entry can come back before its data
// has arrived, so callers that need the texture must test Loaded.
RTexture* GR_Texture_Get(int32_t id, bool existsOnly, bool forceLoad, bool synchronous, bool byGroup) {
    if (!ValidId(id) || tex_textures[id]->inUse == 0) return nullptr;
    RTexture* e = tex_textures[id];
    // A texture with its data exists whatever the load settings ask.
    if (e->Loaded()) return e;
    if (GR_Texture_Exists(id, existsOnly, forceLoad, synchronous, byGroup)) return e;
    if (e->Loaded()) {
        dbg_csol->Output("State error for texture %d\n", id);
        return e;
    }
    // The placeholder sprite's first frame, then the fallback image.
    if (g_pTexLoadMan != nullptr && g_pTexLoadMan->m_placeholderSprite >= 0 &&
        g_pfnPlaceholderSpriteTexture != nullptr) {
        const int32_t p = g_pfnPlaceholderSpriteTexture(g_pTexLoadMan->m_placeholderSprite);
        // A texture cannot stand in for itself. Because existsOnly is true, this check also passes
        // for a placeholder that is merely queued, hence the separate Loaded test.
        if (p != id && GR_Texture_Exists(p, true, true, false, false) && ValidId(p) && tex_textures[p]->Loaded()) {
            // The texture is borrowed, not copied, and substitute records that. The entry keeps
            // its own size and texel size, so coordinates are still worked out from those.
            e->texture = tex_textures[p]->texture;
            e->substitute = 1;
            GR_Page_Draw_Changed();
            return e;
        }
    }
    if (g_pFallbackTexture == nullptr) return nullptr;
    const int32_t fallback = g_pFallbackTexture->texture;
    // Forced, so the fallback loads even when automatic loading is off, and existsOnly is false
    // because only real data is of use here.
    if (fallback == id || !GR_Texture_Exists(fallback, false, true, false, false)) return nullptr;
    RTexture* f = tex_textures[fallback];
    if (!f->Loaded()) return nullptr;
    e->texture = f->texture;
    e->substitute = 1;
    GR_Page_Draw_Changed();
    return e;
}

// Starts no load, so the entry may have no texture yet.
RTexture* GR_Texture_Get_NoLoad(int32_t id) {
    if (!ValidId(id) || tex_textures[id]->inUse == 0) return nullptr;
    return tex_textures[id];
}

// Releases the data. An entry with dataIndex -1 also gives up its id for reuse; others stay in
// use, so a later GR_Texture_Exists can load them again.
void GR_Texture_Free(int32_t id) {
    if (!ValidId(id)) return;
    GR_Page_Draw_Changed();
    RTexture* e = tex_textures[id];
    if (e->Loaded()) Graphics::FreeTexture(e->texture);
    e->texture = nullptr;
    e->substitute = 0;
    // Without this, GR_Texture_Exists would go on answering true for a dynamic group whose texture
    // is gone.
    if (STextureGroupInfo* g = TextureGroupInfo_Get(e->group)) g->loaded = 0;
    if (e->dataIndex == -1) e->inUse = 0;
}

void GR_Refresh_Texture_Status(int32_t id) {
    const RTexture* e = GR_Texture_Get_NoLoad(id);
    if (e != nullptr) TextureGroupInfo_RefreshTextureState(e->group);
}

// The result is not in pixels but the u coordinate of the image's right edge: 100 pixels on a
// texture 128 wide give 0.78125. A page-entry handle gives the value for its whole texture, not
// for the entry's region. Unknown textures give 1.
float GR_Texture_Get_Width(int64_t handle) {
    if (handle == -1) return 1.0f;
    int32_t id = handle <= tex_numb ? static_cast<int32_t>(handle) : -1;
    // existsOnly is true, so the size is answered even while the data is still loading.
    if (handle > tex_numb || !GR_Texture_Exists(id, true, false, false, true)) {
        if (handle <= tex_numb) return 1.0f;
        id = GR_Texture_Resolve_Handle(handle);
    }
    RTexture* e = GR_Texture_Get(id, true, false, false, true);
    return e != nullptr ? e->width * e->texelWidth : 1.0f;
}

// The v counterpart of GR_Texture_Get_Width, with the same handle rules.
float GR_Texture_Get_Height(int64_t handle) {
    if (handle == -1) return 1.0f;
    int32_t id = handle <= tex_numb ? static_cast<int32_t>(handle) : -1;
    if (handle > tex_numb || !GR_Texture_Exists(id, true, false, false, true)) {
        if (handle <= tex_numb) return 1.0f;
        id = GR_Texture_Resolve_Handle(handle);
    }
    RTexture* e = GR_Texture_Get(id, true, false, false, true);
    return e != nullptr ? e->height * e->texelHeight : 1.0f;
}

void GR_Texture_Preload(int32_t id) {
    // A call that merely queues the load stops here, so the preload takes effect on a later call,
    // when the data is present.
    if (!GR_Texture_Exists(id, false, false, false, true)) return;
    RTexture* e = GR_Texture_Get(id, false, true, false, true);
    if (e != nullptr && e->Loaded()) Graphics::PreLoadTexture(e->texture);
}

void GR_Texture_Set_Priority(int32_t id, int32_t priority) {
    RTexture* e = GR_Texture_Get_NoLoad(id);
    if (e != nullptr && e->Loaded()) Graphics::SetTexturePriority(e->texture, priority);
}

// Starts no load and gives null while the data is missing.
Texture* GR_Texture_Get_Surface(int32_t id) {
    RTexture* e = GR_Texture_Get_NoLoad(id);
    return e != nullptr && e->Loaded() ? e->texture : nullptr;
}

// ---- drawing ----

bool DrawIt_Color(Texture* t, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, float u0,
                  float v0, float u1, float v1, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4) {
    const uint32_t c[4] = {c1, c2, c3, c4};
    return Quad(t, x1, y1, x2, y2, x3, y3, x4, y4, u0, v0, u1, v1, c);
}

// Draws the whole image unscaled in white with the current draw alpha; x, y is its top left
// corner.
bool GR_Texture_Draw_Simple(int32_t id, float x, float y) {
    RTexture* e = ForId(id);
    if (e == nullptr) return false;
    const uint32_t* c = Graphics::GetColourArray(0xFFFFFF, GR_Draw_Get_Alpha());
    const float x2 = x + e->width, y2 = y + e->height;
    return Quad(e->texture, x, y, x2, y, x2, y2, x, y2, 0.0f, 0.0f, e->width * e->texelWidth,
                e->height * e->texelHeight, c);
}

bool GR_Texture_Draw_Simple(ZZTPageEntry* p, float x, float y) { return GR_Texture_Draw_Simple_Inline(p, x, y); }

bool GR_Texture_Draw_Pos(ZZTPageEntry* p, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                         float y4, uint32_t colour, float alpha) {
    RTexture* e = ForEntry(p);
    if (e == nullptr) return false;
    const uint32_t* c = Graphics::GetColourArray(colour, alpha);
    // Stretches the entry's region over any four corners. On a page 256 wide, x 64 and w 32 give u
    // from 0.25 to 0.375.
    return Quad(e->texture, x1, y1, x2, y2, x3, y3, x4, y4, p->x * e->texelWidth, p->y * e->texelHeight,
                (p->x + p->w) * e->texelWidth, (p->y + p->h) * e->texelHeight, c);
}

namespace {

// The edges are offsets from the pivot x, y and already scaled. Angles within 0.001 of zero skip
// the turn.
bool DrawRect(Texture* t, float x, float y, float left, float top, float right, float bottom, float angle, float u0,
              float v0, float u1, float v1, const uint32_t* c) {
    if (std::fabs(angle) < 0.001f)
        return Quad(t, x + left, y + top, x + right, y + top, x + right, y + bottom, x + left, y + bottom, u0, v0, u1,
                    v1, c);
    float ca, sa;
    GR_Turn(angle, ca, sa);
    // With ca 0 and sa 1, a corner 8 left of and 4 above the pivot lands 4 left of and 8 below it.
    auto px = [&](float lx, float ly) { return x + lx * ca + ly * sa; };
    auto py = [&](float lx, float ly) { return y - lx * sa + ly * ca; };
    return Quad(t, px(left, top), py(left, top), px(right, top), py(right, top), px(right, bottom), py(right, bottom),
                px(left, bottom), py(left, bottom), u0, v0, u1, v1, c);
}

// The part of an entry clipped to its trimmed image; false when nothing is left.
struct ClippedPart {
    // sx and sy are the start point on screen after clipping; width and height are still unscaled
    // image pixels, which callers multiply by the scale.
    float sx, sy, width, height, u0, v0, u1, v1;
};
// left and top are measured in the untrimmed image, where the kept pixels begin at xOffset,
// yOffset. With xOffset 10, cropWidth 12, left 4 and width 20, d is 6: the width drops to 14, then
// to 12 at the crop edge, and ustart is 0. With left 15, ustart is 5 and at most 7 pixels remain.
bool ClipPart(const ZZTPageEntry* p, const RTexture* e, float left, float top, float width, float height, float x,
              float y, float xscale, float yscale, float angle, ClippedPart* out) {
    float ca, sa;
    GR_Turn(angle, ca, sa);
    float ustart, vstart;
    if (left < p->xOffset) {
        const float d = p->xOffset - left;
        // The start moves along the turned x axis by the scaled number of pixels cut, so what
        // remains stays where it would be in the full image.
        x += ca * d * xscale;
        y -= sa * d * xscale;
        width -= d;
        ustart = 0.0f;
    } else {
        ustart = left - p->xOffset;
    }
    if (top < p->yOffset) {
        const float d = p->yOffset - top;
        x += sa * d * yscale;
        y += ca * d * yscale;
        height -= d;
        vstart = 0.0f;
    } else {
        vstart = top - p->yOffset;
    }
    if (ustart + width > p->cropWidth) width = p->cropWidth - ustart;
    if (vstart + height > p->cropHeight) height = p->cropHeight - vstart;
    // A part wholly outside the kept pixels ends with a zero or negative size.
    if (width <= 0.0f || height <= 0.0f) return false;
    *out = {x,
            y,
            width,
            height,
            (p->x + ustart) * e->texelWidth,
            (p->y + vstart) * e->texelHeight,
            (p->x + ustart + width) * e->texelWidth,
            (p->y + vstart + height) * e->texelHeight};
    return true;
}

}  // namespace

bool GR_Texture_Draw(int32_t id, float xorig, float yorig, float x, float y, float xscale, float yscale, float angle,
                     uint32_t colour, float alpha) {
    RTexture* e = ForId(id);
    if (e == nullptr) return false;
    // An entry without a size is given 8 by 8 for good; 8 times 0.125 is 1, so the quad shows the
    // full texture.
    if (e->width == 0 || e->height == 0) {
        e->width = e->height = e->glWidth = e->glHeight = 8;
        e->texelWidth = e->texelHeight = 0.125f;
        GR_Page_Draw_Changed();
    }
    const uint32_t* c = Graphics::GetColourArray(colour, alpha);
    // The origin is scaled with the image: origin 16 at scale 2 puts the left edge 32 from the
    // pivot. A negative scale swaps the edges and mirrors the image: origin 16, width 32 and scale
    // -1 run from 16 to -16.
    const float left = -(xscale * xorig), top = -(yscale * yorig);
    return DrawRect(e->texture, x, y, left, top, left + xscale * e->width, top + yscale * e->height, angle, 0.0f, 0.0f,
                    e->width * e->texelWidth, e->height * e->texelHeight, c);
}

bool GR_Texture_Draw(ZZTPageEntry* p, float xorig, float yorig, float x, float y, float xscale, float yscale,
                     float angle, uint32_t colour, float alpha) {
    if (p == nullptr) return false;
    return GR_Texture_Quad_Frame(p, xorig, yorig, x, y, xscale, yscale, angle, Graphics::GetColourArray(colour, alpha));
}

bool GR_Texture_Draw_Part(int32_t id, float left, float top, float width, float height, float x, float y,
                          float xscale, float yscale, float angle, uint32_t colour, float alpha) {
    RTexture* e = ForId(id);
    if (e == nullptr) return false;
    const uint32_t* c = Graphics::GetColourArray(colour, alpha);
    // The part is not clipped to the image here, unlike in the page-entry form; x, y is both its
    // top left corner and its pivot.
    return PartQuad(e->texture, x, y, xscale * width, yscale * height, angle, std::fabs(angle) >= 0.001f,
                    left * e->texelWidth, top * e->texelHeight, (left + width) * e->texelWidth,
                    (top + height) * e->texelHeight, c);
}

bool GR_Texture_Draw_Part(ZZTPageEntry* p, float left, float top, float width, float height, float x, float y,
                          float xscale, float yscale, float angle, uint32_t colour, float alpha) {
    RTexture* e = ForEntry(p);
    if (e == nullptr) return false;
    ClippedPart part;
    // A part lying only in the trimmed border has nothing to draw, which counts as success.
    if (!ClipPart(p, e, left, top, width, height, x, y, xscale, yscale, angle, &part)) return true;
    const uint32_t* c = Graphics::GetColourArray(colour, alpha);
    return PartQuad(e->texture, part.sx, part.sy, xscale * part.width, yscale * part.height, angle,
                    std::fabs(angle) >= 0.001f, part.u0, part.v0, part.u1, part.v1, c);
}

bool GR_Texture_Draw_Part_Color(int32_t id, float left, float top, float width, float height, float x, float y,
                                float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                                uint32_t c4, float alpha) {
    RTexture* e = ForId(id);
    if (e == nullptr) return false;
    uint32_t c[4];
    ColoursWithAlpha(c, c1, c2, c3, c4, alpha, false);
    // The coloured forms start turning at 0.0001, ten times finer than the single-colour forms.
    return PartQuad(e->texture, x, y, xscale * width, yscale * height, angle, std::fabs(angle) >= 0.0001f,
                    left * e->texelWidth, top * e->texelHeight, (left + width) * e->texelWidth,
                    (top + height) * e->texelHeight, c);
}

bool GR_Texture_Draw_Part_Color(ZZTPageEntry* p, float left, float top, float width, float height, float x, float y,
                                float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                                uint32_t c4, float alpha) {
    RTexture* e = ForEntry(p);
    if (e == nullptr) return false;
    ClippedPart part;
    if (!ClipPart(p, e, left, top, width, height, x, y, xscale, yscale, angle, &part)) return true;
    uint32_t c[4];
    ColoursWithAlpha(c, c1, c2, c3, c4, alpha, true);
    return PartQuad(e->texture, part.sx, part.sy, xscale * part.width, yscale * part.height, angle,
                    std::fabs(angle) >= 0.0001f, part.u0, part.v0, part.u1, part.v1, c);
}

bool GR_Texture_Draw_Tiled(int32_t id, float xorig, float yorig, float x, float y, float xscale, float yscale,
                           bool htiled, bool vtiled, float viewLeft, float viewTop, float viewWidth, float viewHeight,
                           uint32_t colour, float alpha) {
    RTexture* e = ForId(id);
    if (e == nullptr) return false;
    // The tile step is in whole pixels. A step below 1, which includes negative scales, draws
    // nothing and also keeps the divisions below from dividing by zero.
    const int64_t tw = static_cast<int64_t>(e->width * xscale), th = static_cast<int64_t>(e->height * yscale);
    if (tw < 1 || th < 1) return false;
    const int64_t rx = std::llround(x), ry = std::llround(y);
    // Finds the first tile whose far edge reaches the view. For origin 70, tile 32 and view start
    // 100: 70 % 32 is 6, moved back to -26; the division skips 94 / 32 = 2 tiles to 38, and the
    // loop adds one more to reach 70, which ends at 102.
    auto first = [](int64_t origin, int64_t tile, float viewStart) {
        int64_t p = origin % tile;
        if (p > 0) p -= tile;
        // Whole tiles forward until the tile's far edge reaches the view.
        if (p + tile < viewStart) p += ((static_cast<int64_t>(std::floor(viewStart)) - p - tile) / tile) * tile;
        while (p + tile < viewStart) p += tile;
        return p;
    };
    const int64_t x0 = htiled ? first(rx, tw, viewLeft) : rx;
    const int64_t y0 = vtiled ? first(ry, th, viewTop) : ry;
    const double xEnd = static_cast<double>(viewLeft) + viewWidth, yEnd = static_cast<double>(viewTop) + viewHeight;
    // Continuing with a view from 100 to 150: (150 - 70) / 32 is 2.5, so 3 columns start at 70,
    // 102 and 134. Without tiling on this axis there is just one.
    const int64_t cols = htiled ? (x0 < xEnd ? static_cast<int64_t>(std::ceil((xEnd - x0) / tw)) : 0) : 1;
    const int64_t rows = vtiled ? (y0 < yEnd ? static_cast<int64_t>(std::ceil((yEnd - y0) / th)) : 0) : 1;
    if (cols * rows > kMaxTiledDrawTiles) {
        static bool s_told = false;
        return TellOnce(s_told, "Tiled texture draw of texture %d refused: too many tiles\n", id);
    }
    const uint32_t* c = Graphics::GetColourArray(colour, alpha);
    const float u1 = e->width * e->texelWidth, v1 = e->height * e->texelHeight;
    for (int64_t j = 0; j < rows; ++j)
        for (int64_t i = 0; i < cols; ++i) {
            const float cx = static_cast<float>(x0 + i * tw), cy = static_cast<float>(y0 + j * th);
            const float l = cx - xscale * xorig, t = cy - yscale * yorig;
            const float r = cx + xscale * (e->width - xorig), b = cy + yscale * (e->height - yorig);
            // Each tile is its own four-vertex fan, wound from the top left corner.
            auto* v = static_cast<QuadVertex*>(Graphics::AllocVerts(ePrimType_TriangleFan, e->texture, 24, 4));
            const float z = GR_Depth;
            v[0] = {l, t, z, c[0], 0.0f, 0.0f};
            v[1] = {r, t, z, c[1], u1, 0.0f};
            v[2] = {r, b, z, c[2], u1, v1};
            v[3] = {l, b, z, c[3], 0.0f, v1};
        }
    return true;
}

// The view rectangle is ignored: tiles cover g_roomExtents instead. Without tiling on either axis
// this is a plain GR_Texture_Draw.
bool GR_Texture_Draw_Tiled(ZZTPageEntry* p, float xorig, float yorig, float x, float y, float xscale, float yscale,
                           bool htiled, bool vtiled, float, float, float, float, uint32_t colour, float alpha) {
    if (std::fabs(xscale) < 0.0001f || std::fabs(yscale) < 0.0001f) return false;
    RTexture* e = ForEntry(p);
    if (e == nullptr) return false;
    if (g_pActiveCameraIs3D != nullptr && g_pActiveCameraIs3D()) htiled = vtiled = false;
    if (!htiled && !vtiled) return GR_Texture_Draw(p, xorig, yorig, x, y, xscale, yscale, 0.0f, colour, alpha);
    const double left = g_roomExtents[0], top = g_roomExtents[1], right = g_roomExtents[2], bottom = g_roomExtents[3];
    // Tiles are spaced by the untrimmed size, so trimmed borders stay as gaps between the images.
    const double tw = std::fabs(xscale) * p->originalWidth, th = std::fabs(yscale) * p->originalHeight;
    if (tw <= 0.0 || th <= 0.0) return true;
    double spanX = tw, spanY = th, sx = x, sy = y;
    if (htiled) {
        // Two spare tiles cover the early start below. For a room from 0 to 100, tile 32 and x 10,
        // this is 131 / 32 + 2 = 6.09, cut to 6 columns later; they start at 10 - 32 = -22 and end
        // at 170.
        spanX = tw * ((right - left + tw - 1) / tw + 2);
        sx = left + std::fmod(x - left, tw) - tw;
    }
    if (vtiled) {
        spanY = th * ((bottom - top + th - 1) / th + 2);
        sy = top + std::fmod(y - top, th) - th;
    }
    const double colsD = spanX / tw, rowsD = spanY / th;
    // Written as a negated test so that NaN, for which comparisons are false, stops here too.
    if (!(colsD >= 1.0) || !(rowsD >= 1.0)) return true;
    if (colsD * rowsD > static_cast<double>(kMaxTiledDrawTiles)) {
        static bool s_told = false;
        return TellOnce(s_told, "Tiled draw of a page entry of texture %d refused: too many tiles\n", p->texture);
    }
    const int64_t cols = static_cast<int64_t>(colsD), rows = static_cast<int64_t>(rowsD);
    const uint32_t* c = Graphics::GetColourArray(colour, alpha);
    const float u0 = p->x * e->texelWidth, v0 = p->y * e->texelHeight;
    const float u1 = (p->x + p->w) * e->texelWidth, v1 = (p->y + p->h) * e->texelHeight;
    // The quad keeps the sign of the scale, while the spacing and the trim offset use its absolute
    // value.
    const float w = p->cropWidth * xscale, h = p->cropHeight * yscale;
    const double ox = sx + p->xOffset * std::fabs(xscale), oy = sy + p->yOffset * std::fabs(yscale);
    const float z = GR_Depth;
    int64_t remaining = cols * rows * 6;
    QuadVertex* v = nullptr;
    int64_t room = 0;
    for (int64_t j = 0; j < rows; ++j)
        for (int64_t i = 0; i < cols; ++i) {
            if (room == 0) {
                // Vertices are allocated in runs no larger than the dynamic limit, rounded down to
                // whole tiles of 6: a limit of 1000 gives 996, or 166 tiles. The last run takes
                // only what remains.
                int64_t n = std::min<int64_t>(remaining, Graphics::GetMaxDynamicVertexCount());
                if (n > 6) n -= n % 6;
                v = static_cast<QuadVertex*>(
                    Graphics::AllocVerts(ePrimType_TriangleList, e->texture, 24, static_cast<int32_t>(n)));
                room = n;
            }
            const float l = static_cast<float>(ox + i * tw), t = static_cast<float>(oy + j * th);
            const float r = l + w, b = t + h;
            // Two triangles share the diagonal from top left to bottom right, so those two corners
            // are written twice.
            v[0] = {l, t, z, c[0], u0, v0};
            v[1] = {r, t, z, c[1], u1, v0};
            v[2] = {r, b, z, c[2], u1, v1};
            v[3] = {l, t, z, c[0], u0, v0};
            v[4] = {r, b, z, c[2], u1, v1};
            v[5] = {l, b, z, c[3], u0, v1};
            v += 6;
            room -= 6;
            remaining -= 6;
        }
    return true;
}
