/*
 * Builds sprites from files, memory, downloads, bitmaps and other sprites, and keeps them in the
 * global slot table. A new sprite is appended to the table without a name, then either registered
 * under a generated name or, when its load fails, given back. Synchronous loads pick a decoder
 * from the leading bytes, cut the image into bitmaps and derive textures, frame entries, box and
 * mask from those. Asynchronous loads hang a request on the texture load manager: the bytes
 * arrive, a job decodes them, the frames are cut, and a hook sets the sprite up from the request.
 * Requests are looked up by id again at each stage, since a sprite or request may be gone by then,
 * and the callbacks do so under the texture load mutex.
 */
#include "sprite/sprite_runtime.h"
#include "sprite/skeleton_sprite.h"

#include "core/base64.h"
#include "core/console.h"
#include "core/error.h"
#include "core/memory_manager.h"
#include "io/async_events.h"
#include "io/ds_map.h"
#include "io/load_save.h"
#include "net/http_requests.h"
#include "sprite/sprites.h"
#include "texture/gl_texture.h"
#include "texture/image_decoders.h"
#include "texture/primitives.h"
#include "texture/surfaces.h"
#include "texture/texture_load.h"
#include "core/locks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

// May stay null; MarkInstancesAsDirty then does nothing, so sprites can be loaded before anything
// has set it.
void (*g_pfnMarkInstancesAsDirty)(int32_t slot) = nullptr;

namespace {

// The event raised when an image load ends. PostImageLoaded posts it directly, while the download
// callbacks return it to their caller.
constexpr int32_t kImageLoadedEvent = 60;
// Goes with the whole ASTC file, header included, when LoadFromASTCData makes its texture.
constexpr int32_t kTextureFormatASTC = 17;

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

bool IsWebAddress(const char* name) { return StartsWith(name, "http://") || StartsWith(name, "https://"); }

bool EndsWithNoCase(const char* name, const char* suffix) {
    const size_t n = std::strlen(name), k = std::strlen(suffix);
    // The length test comes first because name + n - k would point before the text when the name
    // is shorter than the suffix.
    return n >= k && strcasecmp(name + n - k, suffix) == 0;
}

// Where a file name is found: the save area first, then the bundle.
enum class FileArea { None, Save, Bundle };
// A file in the save area hides a bundled file of the same name, so a program can override what it
// was shipped with.
FileArea Locate(const char* name) {
    if (LoadSave::SaveFileExists(name)) return FileArea::Save;
    if (LoadSave::BundleFileExists(name)) return FileArea::Bundle;
    return FileArea::None;
}

// Slot 12 gives "__newsprite12". The name follows from the slot alone, so a slot that is given
// back and used again gets the same name.
std::string NewSpriteName(int32_t slot) { return "__newsprite" + std::to_string(slot); }

// Appends a slot holding a new empty sprite; its name is registered once the
// caller knows the load worked.
int32_t AppendSlot(CSprite** out) {
    // The count is read before Sprite_Put, so the new sprite goes just past the last slot.
    const int32_t slot = g_NumberOfSprites;
    auto* sprite = new CSprite();
    Sprite_Put(slot, sprite, nullptr);
    *out = sprite;
    return slot;
}

// Gives the last slot back after a failed addition.
void GiveBackSlot(int32_t slot) {
    // Taking one off the count removes whatever is last. If another sprite was appended meanwhile,
    // the slot stays as it is rather than cutting that one off.
    if (slot != g_NumberOfSprites - 1) return;
    // Putting null deletes the sprite, so the pointer handed out by AppendSlot is dead after this.
    Sprite_Put(slot, nullptr, nullptr);
    --g_NumberOfSprites;
}

// Gives a sprite that already sits in the table its name, by taking it out and putting it back
// through Sprite_Put. The slot must hold the sprite at this point.
void Register(int32_t slot, const char* name) {
    CSprite* sprite = g_SpriteItems[slot];
    g_SpriteItems[slot] = nullptr;  // Sprite_Put would delete the sprite it replaces
    Sprite_Put(slot, sprite, name);
}

// Reports a load that ended before the manager or a download could report it. The callers pass id
// -1 and http status 0, with status -3 when the file was not found and -4 when the load could not
// be started.
void PostImageLoaded(const char* name, double id, double httpStatus, double status) {
    // Each entry is a key, a number and a text. The text is null for the numeric values, and the
    // number is a filler for the file name.
    const int32_t map = CreateDsMap(4, "filename", 0.0, name, "id", id, nullptr, "http_status", httpStatus, nullptr,
                                    "status", status, nullptr);
    CreateAsynEventWithDSMap(map, kImageLoadedEvent);
}

// Copies the bytes instead of casting the pointer, as the data need not be aligned for a 32-bit
// read. The result is in the machine's own byte order.
uint32_t U32At(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The frames that exist only as textures read back as bitmaps; false when any
// frame could not be read.
bool EnsureBitmaps(CSprite* s) {
    // A sprite without frames counts as ready, which lets AddFromSprite merge into an empty one.
    if (s->m_numb <= 0) return true;
    // A bitmap list shorter than the frame count does not count as complete and is generated anew.
    if (s->m_ppBitmaps != nullptr && s->m_numBitmaps >= s->m_numb) return true;
    return s->GenerateBitmapData();
}

// Web addresses (defined with the download callbacks below).
void StartSpriteDownload(const char* url, int32_t slot, int32_t frames, bool precise, bool removeBack, bool smooth,
                         bool flag4, int32_t xorigin, int32_t yorigin, bool placeholderOnFailure);
// Queues a sprite-load request with the texture load manager; its id, or -1
// when there is no manager.
int32_t QueueSpriteLoadRequest(const char* name, int32_t slot, int32_t frames, int32_t xorigin, int32_t yorigin,
                               bool prefetch);

}  // namespace

void MarkInstancesAsDirty(int32_t slot) {
    if (g_pfnMarkInstancesAsDirty != nullptr) g_pfnMarkInstancesAsDirty(slot);
}

// ---- loaders ----

bool CSprite::LoadFromFile(const char* name, int32_t frames, bool precise, bool removeBack, bool smooth, bool,
                           int32_t xorigin, int32_t yorigin, bool keepAsIs) {
    // The name decides between three sources: a skeleton pair, a "data:" text, or a file in the
    // save area or bundle. The last two end in LoadFromBuffer, which ignores the name's extension.
    if (name == nullptr) return false;
    // A skeleton file pair: "<name>.json" with "<name>.atlas" beside it.
    if (EndsWithNoCase(name, ".json")) {
        // The -1 stands where LoadFromFileAsync passes a request id, so this load belongs to no
        // request and must have its data when the constructor returns.
        auto* skeleton = new CSkeletonSprite(name, -1);
        if (!skeleton->HasData()) {
            delete skeleton;
            return false;
        }
        // The old skeleton goes only now that the new one has data, so a failed load leaves the
        // sprite as it was.
        delete m_pSkeletonSprite;
        m_pSkeletonSprite = skeleton;
        SetKind(eSpriteKind_Skeleton);
        m_collisionKind = eCollision_Skeleton;
        // A skeleton is not cut from a strip, so the caller's frame count plays no part and the
        // largest value is set instead.
        SetFrameCount(INT32_MAX);
        m_xOrigin = xorigin;
        m_yOrigin = yorigin;
        return true;
    }
    uint8_t* bytes = nullptr;
    size_t size = 0;
    if (StartsWith(name, "data:")) {
        // What stands before the comma, such as the media type, is not looked at; the decoded
        // bytes tell the format.
        const char* comma = std::strchr(name, ',');
        if (comma == nullptr) return false;
        const int32_t length = base64_decoded_length(comma + 1);
        // Catches an empty text after the comma before anything is allocated.
        if (length <= 0) return false;
        bytes = static_cast<uint8_t*>(VQ_ALLOC(static_cast<size_t>(length), false));
        base64_decode(comma + 1, length, bytes, false);
        size = static_cast<size_t>(length);
    } else {
        switch (Locate(name)) {
            case FileArea::Save: bytes = LoadSave::ReadSaveFile(name, &size); break;
            case FileArea::Bundle: bytes = LoadSave::ReadBundleFile(name, &size); break;
            case FileArea::None: return false;
        }
        // The file was found a moment ago, but reading it can still fail.
        if (bytes == nullptr) return false;
    }
    // The bytes stay owned here and are freed whether or not the load worked, so nothing below may
    // keep a pointer into them.
    const bool loaded = LoadFromBuffer(bytes, size, frames, precise, removeBack, smooth, xorigin, yorigin, keepAsIs);
    VQ_FREE(bytes);
    return loaded;
}

bool CSprite::LoadFromBuffer(const uint8_t* bytes, size_t size, int32_t frames, bool precise, bool removeBack,
                             bool smooth, int32_t xorigin, int32_t yorigin, bool keepAsIs) {
    // Four bytes are the least the signature tests read. The upper limit is there because the
    // decoders take the length as a 32-bit int.
    if (bytes == nullptr || size < 4 || size > static_cast<size_t>(INT32_MAX)) return false;
    const auto length = static_cast<int32_t>(size);
    int32_t w = -1, h = -1;
    if (bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
        unsigned char* pixels = ReadJPEGFile(bytes, length, &w, &h, false);
        if (pixels == nullptr) return false;
        // LoadFromData has to finish with the pixels before they are released, and each decoder
        // has its own release function, so the branches cannot share one.
        LoadFromData(pixels, w, h, frames, precise, removeBack, smooth, xorigin, yorigin, keepAsIs);
        FreeJPEGFile(pixels);
        return true;
    }
    if (bytes[0] == 0x89 && std::memcmp(bytes + 1, "PNG", 3) == 0) {
        unsigned char* pixels = ReadPNGFile(bytes, length, &w, &h, false);
        if (pixels == nullptr) return false;
        LoadFromData(pixels, w, h, frames, precise, removeBack, smooth, xorigin, yorigin, keepAsIs);
        // Takes no pointer: the decoder keeps track of its own result, which must be used up by
        // now.
        FreePNGFile();
        return true;
    }
    if (std::memcmp(bytes, "GIF8", 4) == 0) {
        unsigned char* pixels = ReadGIFFile(bytes, length, &w, &h, false, false);
        if (pixels == nullptr) return false;
        LoadFromData(pixels, w, h, frames, precise, removeBack, smooth, xorigin, yorigin, keepAsIs);
        FreeGIFFile(pixels);
        return true;
    }
    // DDS and ASTC stay compressed: they skip the bitmaps and become a single texture, so
    // background removal and smoothing do not apply to them.
    if (std::memcmp(bytes, "DDS ", 4) == 0) return LoadFromDDSData(bytes, size, frames, precise, xorigin, yorigin);
    // In memory on a little-endian machine these are the bytes 13 AB A1 5C.
    if (U32At(bytes) == 0x5CA1AB13u) return LoadFromASTCData(bytes, size, frames, precise, xorigin, yorigin);
    return false;
}

bool CSprite::LoadFromData(const void* pixels, int32_t width, int32_t height, int32_t frames, bool precise,
                           bool removeBack, bool smooth, int32_t xorigin, int32_t yorigin, bool keepAsIs) {
    // The result may be null. LoadStrip accepts that and leaves the sprite without frames.
    IBitmapLoader* loader = IBitmapLoader::Create(pixels, width, height);
    // An animated image brings its own frame count, so the frames argument is used for strips
    // alone.
    if (loader != nullptr && loader->Animated())
        LoadFromAnimation(loader, removeBack, smooth);
    else
        LoadStrip(loader, removeBack, smooth, frames, keepAsIs);
    delete loader;
    // These fields are set after the frames are loaded because both loaders begin with Clear,
    // which would wipe them.
    m_bboxMode = eBBoxMode_Automatic;
    m_preload = true;
    m_collisionKind = precise ? eCollision_Precise : eCollision_Rectangle;
    m_xOrigin = xorigin;
    m_yOrigin = yorigin;
    // The order matters: textures come from the bitmaps, the frame entries describe those
    // textures, and the box and mask follow once the frames are in place.
    InitTexture(false, false);
    InitLocalTPE();
    ComputeBoundingBox();
    CreateMask();
    return true;
}

void CSprite::LoadStrip(IBitmapLoader* loader, bool removeBack, bool smooth, int32_t frames, bool keepAsIs) {
    // The image is taken from the loader before the sprite is cleared.
    IBitmap* image = loader != nullptr ? loader->Create(0) : nullptr;
    // Clear resets the name and index too, so they are carried across it; otherwise the sprite
    // would lose its link to its slot.
    const char* name = m_pName;
    const int32_t index = m_index;
    Clear();
    m_pName = name;
    m_index = index;
    m_transparent = removeBack;
    m_smooth = smooth;
    // Zero or a negative count means the whole image is one frame, which also keeps the divisions
    // below from dividing by zero.
    const int32_t count = frames > 0 ? frames : 1;
    CBitmap32* strip = image != nullptr ? new CBitmap32(image, removeBack, smooth, keepAsIs) : nullptr;
    delete image;
    // A strip narrower than its frame count has no whole frame to cut.
    if (strip == nullptr || !strip->IsValid() || strip->GetWidth() / count < 1) {
        delete strip;
        dbg_csol->Output("CSprite::LoadStrip :: Unable to load sprite data\n");
        // The sprite ends up empty but valid: it keeps its name and index and has no frames.
        SetFrameCount(0);
        return;
    }
    SetFrameCount(count);
    // Columns left over are dropped: a strip 130 wide with 4 frames gives frames 32 wide, starting
    // at 0, 32, 64 and 96, and the last 2 columns belong to none.
    m_width = strip->GetWidth() / count;
    m_height = strip->GetHeight();
    ResizeBitmaps(count);
    // Each frame becomes a bitmap of its own, so the strip can be deleted afterwards.
    for (int32_t f = 0; f < count; ++f) m_ppBitmaps[f] = new CBitmap32(strip, f * m_width, 0, m_width, m_height);
    delete strip;
}

void CSprite::LoadFromAnimation(IBitmapLoader* loader, bool removeBack, bool smooth) {
    const char* name = m_pName;
    const int32_t index = m_index;
    Clear();
    m_pName = name;
    m_index = index;
    m_transparent = removeBack;
    m_smooth = smooth;
    // The lower bound of 0 keeps a negative count from reaching ResizeBitmaps. A null loader gives
    // an empty sprite.
    const int32_t count = loader != nullptr ? std::max(loader->GetFrameCount(), 0) : 0;
    SetFrameCount(count);
    ResizeBitmaps(count);
    for (int32_t f = 0; f < count; ++f) {
        IBitmap* image = loader->Create(f);
        m_ppBitmaps[f] = new CBitmap32(image, removeBack, smooth, f);
        delete image;
    }
    // The first frame sets the size for the whole sprite. If it is invalid, the size stays as
    // Clear left it.
    if (count > 0 && m_ppBitmaps[0]->IsValid()) {
        m_width = m_ppBitmaps[0]->GetWidth();
        m_height = m_ppBitmaps[0]->GetHeight();
    }
}

namespace {

// One compressed frame as the sprite's only texture: the automatic box of such
// a sprite is empty (its pixels are not readable).
void SetCompressedFrame(CSprite* s, const uint8_t* data, int32_t size, int32_t width, int32_t height, int32_t format,
                        bool mipmapped, bool precise, int32_t xorigin, int32_t yorigin) {
    s->SetFrameCount(1);
    s->m_width = width;
    s->m_height = height;
    s->m_textureFormat = format;
    // The textures are released before their list is deleted, as the list holds the only handles
    // used to find them here.
    s->FreeTexture();
    delete[] s->m_pTextures;
    s->m_numTextures = 1;
    s->m_pTextures = new int32_t[1];
    // The data is the caller's and is released after this function returns. The 0x100 bit is added
    // for data with mipmaps, which the DDS path passes and the ASTC path does not.
    s->m_pTextures[0] = GR_Texture_Create_And_Fill(width, height, data, size, format, 0x80 | (mipmapped ? 0x100 : 0));
    s->m_bboxMode = eBBoxMode_Automatic;
    s->m_preload = true;
    // A negative handle means no texture could be made, and there is then nothing to preload.
    if (s->m_pTextures[0] >= 0) GR_Texture_Preload(s->m_pTextures[0]);
    s->m_collisionKind = precise ? eCollision_Precise : eCollision_Rectangle;
    s->m_xOrigin = xorigin;
    s->m_yOrigin = yorigin;
    s->ComputeCullRadius();
    s->m_bbox = {0, 0, 0, 0};
    s->CreateMask();
}

}  // namespace

bool CSprite::LoadFromDDSData(const uint8_t* bytes, size_t size, int32_t, bool precise, int32_t xorigin,
                              int32_t yorigin) {
    int32_t w = 0, h = 0, mips = 0, format = 0, bw = 0, bh = 0;
    const auto length = static_cast<int32_t>(size);
    // The header gives the size and format and is checked before the payload is extracted. The
    // caller's frame count is ignored, since a DDS file makes one frame.
    if (!ReadDDSFileHeader(bytes, length, &w, &h, &mips, &format, false, &bw, &bh)) return false;
    int32_t payloadSize = 0;
    unsigned char* payload = ReadDDSFile(bytes, length, &payloadSize, nullptr, false);
    if (payload == nullptr) return false;
    // What goes to the texture is the extracted payload, not the file. It is freed right after, so
    // the sprite must not refer to it.
    SetCompressedFrame(this, payload, payloadSize, w, h, format, true, precise, xorigin, yorigin);
    FreeDDSFile(payload);
    return true;
}

bool CSprite::LoadFromASTCData(const uint8_t* bytes, size_t size, int32_t, bool precise, int32_t xorigin,
                               int32_t yorigin) {
    // The 16-byte header: magic, block size, then 24-bit width, height and depth.
    if (size < 16) return false;
    // Three bytes, lowest first: 40 01 00 in hex reads as 0x140, a width of 320.
    const int32_t w = bytes[7] | (bytes[8] << 8) | (bytes[9] << 16);
    const int32_t h = bytes[10] | (bytes[11] << 8) | (bytes[12] << 16);
    if (w < 1 || h < 1) return false;
    // The whole file is passed on, header included, unlike the DDS path.
    SetCompressedFrame(this, bytes, static_cast<int32_t>(size), w, h, kTextureFormatASTC, false, precise, xorigin,
                       yorigin);
    return true;
}

// Replaces all frames with one made from the image. The image stays the caller's, who deletes it
// afterwards.
void CSprite::CreateFromBitmap(IBitmap* image, int32_t collisionKind, bool removeBack, bool smooth, bool preload,
                               int32_t xorigin, int32_t yorigin, bool keepAsIs) {
    const char* name = m_pName;
    const int32_t index = m_index;
    Clear();
    m_pName = name;
    m_index = index;
    // With no image the sprite has already been cleared, so it ends up empty but keeps its name
    // and index.
    if (image == nullptr) return;
    SetFrameCount(1);
    m_width = image->GetWidth();
    m_height = image->GetHeight();
    m_bboxMode = eBBoxMode_Automatic;
    m_collisionKind = collisionKind;
    m_transparent = removeBack;
    m_smooth = smooth;
    m_preload = preload;
    m_xOrigin = xorigin;
    m_yOrigin = yorigin;
    ResizeBitmaps(1);
    m_ppBitmaps[0] = new CBitmap32(image, removeBack, smooth, keepAsIs);
    InitTexture(false, false);
    InitLocalTPE();
    ComputeBoundingBox();
    CreateMask();
}

// Appends one frame and uploads only that one; textures made for earlier frames are kept. The
// image stays the caller's.
void CSprite::AddFromBitmap(IBitmap* image, bool removeBack, bool smooth, bool keepAsIs) {
    if (image == nullptr) return;
    const bool first = m_numb <= 0;
    // The first frame fixes the sprite's size, and later ones are stretched to it.
    if (first) {
        m_width = image->GetWidth();
        m_height = image->GetHeight();
    }
    auto* bitmap = new CBitmap32(image, removeBack, smooth, keepAsIs);
    if (!bitmap->IsValid()) {
        delete bitmap;
        return;
    }
    bitmap->Stretch(m_width, m_height);
    // The bitmap list and the texture list grow by the new frame.
    auto** bitmaps = new CBitmap32*[static_cast<size_t>(m_numBitmaps) + 1];
    for (int32_t i = 0; i < m_numBitmaps; ++i) bitmaps[i] = m_ppBitmaps[i];
    bitmaps[m_numBitmaps] = bitmap;
    // Frees the old list of pointers only; the bitmaps themselves live on in the new list.
    delete[] m_ppBitmaps;
    m_ppBitmaps = bitmaps;
    ++m_numBitmaps;
    SetFrameCount(std::max(m_numb, 0) + 1);
    // The entries are dropped before the texture list changes and built again by InitLocalTPE, so
    // that they cover the new texture as well.
    FreeOwnedTPE();
    auto* textures = new int32_t[static_cast<size_t>(m_numTextures) + 1];
    for (int32_t i = 0; i < m_numTextures; ++i) textures[i] = m_pTextures[i];
    textures[m_numTextures] = GR_Texture_Create_Direct(bitmap);
    if (m_preload && textures[m_numTextures] >= 0) GR_Texture_Preload(textures[m_numTextures]);
    delete[] m_pTextures;
    m_pTextures = textures;
    ++m_numTextures;
    InitLocalTPE();
    // In automatic mode the box only has to grow by the new frame: 4 to 20 joined with 2 to 15
    // gives 2 to 20. The other modes compute it anew.
    if (m_bboxMode != eBBoxMode_Automatic) {
        ComputeBoundingBox();
    } else if (m_kind == eSpriteKind_Bitmap) {
        tagZZRECT r{0, 0, 0, 0};
        bitmap->BoundingBox(&r);
        // The first frame's box is taken as it is, because joining it with the box from before
        // would bring in edges that belong to no frame.
        if (first) {
            m_bbox = r;
        } else {
            m_bbox.left = std::min(m_bbox.left, r.left);
            m_bbox.top = std::min(m_bbox.top, r.top);
            m_bbox.right = std::max(m_bbox.right, r.right);
            m_bbox.bottom = std::max(m_bbox.bottom, r.bottom);
        }
        ComputeCullRadius();
    }
    CreateMask();
}

void CSprite::AddFromSprite(CSprite* source) {
    // Merging a sprite into itself is refused, as the loop would read from the lists it is
    // replacing.
    if (source == nullptr || source == this) return;
    // Frames that come with the game data are not this sprite's to change, hence the demand for a
    // duplicate.
    if (m_fromGameData || FramesFromGameData()) {
        ZZError("sprite_merge() requires the destination sprite to have been either duplicated or loaded dynamically");
        return;
    }
    if (source->m_numb <= 0) return;
    // Frames that exist only as textures are read back first, so that both
    // kinds of destination take the same path.
    if (!EnsureBitmaps(this)) {
        dbg_csol->Output("sprite_merge(): the frames of sprite %d could not be read back\n", m_index);
        return;
    }
    // An empty destination takes the source's size; otherwise the source's frames are stretched to
    // fit the destination.
    if (m_numb <= 0) {
        m_width = source->m_width;
        m_height = source->m_height;
    }
    const int32_t added = source->m_numb;
    // The new list starts out all null. With 3 frames here and 2 in the source it has 5 places,
    // and source frame 0 goes to place 3.
    auto** bitmaps = new CBitmap32*[static_cast<size_t>(m_numBitmaps) + added]();
    for (int32_t i = 0; i < m_numBitmaps; ++i) bitmaps[i] = m_ppBitmaps[i];
    for (int32_t f = 0; f < added; ++f) {
        CBitmap32* b = nullptr;
        // An existing bitmap is copied, so the two sprites share none. A frame that lives on a
        // texture is read back one at a time, without changing the source's own list.
        if (f < source->m_numBitmaps && source->m_ppBitmaps[f] != nullptr)
            b = new CBitmap32(source->m_ppBitmaps[f]);
        else
            b = source->GenerateBitmapDataForFrame(f);
        // A frame that cannot be read becomes a bitmap of the sprite's size, so the frames after
        // it keep their numbers.
        if (b == nullptr) b = new CBitmap32(m_width, m_height, 0);
        if (b->GetWidth() != m_width || b->GetHeight() != m_height) b->Stretch(m_width, m_height);
        bitmaps[m_numBitmaps + f] = b;
    }
    delete[] m_ppBitmaps;
    m_ppBitmaps = bitmaps;
    m_numBitmaps += added;
    SetFrameCount(m_numBitmaps);
    // All textures are built again from the joined bitmap list, not just those of the added
    // frames.
    InitTexture(false, false);
    InitLocalTPE();
    ComputeBoundingBox();
    CreateMask();
}

// Copies the source's alpha into this sprite's frames. Both sprites must have frames that can be
// held as bitmaps.
void CSprite::SetAlphaFromSprite(CSprite* source) {
    if (source == nullptr || source->m_numb <= 0) return;
    if (FramesFromGameData()) {
        ZZError("sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated");
        return;
    }
    if (source->FramesFromGameData()) {
        ZZError("sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated");
        return;
    }
    // Frames that exist only as textures are read back first.
    if (!EnsureBitmaps(this) || !EnsureBitmaps(source)) {
        dbg_csol->Output("sprite_set_alpha_from_sprite(): frames could not be read back\n");
        return;
    }
    for (int32_t f = 0; f < m_numBitmaps; ++f) {
        // A shorter source is repeated: with 2 source frames and 5 here, the frames take alpha
        // from 0, 1, 0, 1, 0.
        const CBitmap32* from = source->m_ppBitmaps[f % source->m_numBitmaps];
        if (m_ppBitmaps[f] != nullptr && from != nullptr) m_ppBitmaps[f]->SetAlphaFromBitmap(from);
    }
    // The alpha was changed in the bitmaps, so the textures have to be made again before it shows.
    InitTexture(false, false);
    InitLocalTPE();
}

void CSprite::DropSharedFrameTable() {
    // A table the sprite owns is left alone, as FreeOwnedTPE is the way to release it.
    if (m_ppTPE == nullptr || m_TPEOwned) return;
    GR_Page_Draw_Changed();
    // Frees the table only. The entries it points to are shared with others and must outlive it.
    VQ_FREE(m_ppTPE);
    m_ppTPE = nullptr;
    m_numTPE = 0;
}

// ---- the table operations ----

int32_t Sprite_Add(const char* name, int32_t frames, bool precise, bool removeBack, bool smooth, bool flag4,
                   int32_t xorigin, int32_t yorigin, bool placeholderOnFailure) {
    // Returns the slot, or -1 when a local or "data:" load fails. For a web address the slot says
    // nothing about success, which is reported by the event.
    if (name == nullptr) return -1;
    CSprite* sprite = nullptr;
    if (IsWebAddress(name)) {
        // The slot is handed out at once; the download fills its sprite later.
        const int32_t slot = AppendSlot(&sprite);
        // The index is set and the name registered before the download starts, so the sprite can
        // be used, still empty, while it runs.
        sprite->m_index = slot;
        Register(slot, NewSpriteName(slot).c_str());
        StartSpriteDownload(name, slot, frames, precise, removeBack, smooth, flag4, xorigin, yorigin,
                            placeholderOnFailure);
        return slot;
    }
    const int32_t slot = AppendSlot(&sprite);
    bool loaded = false;
    if (StartsWith(name, "data:")) {
        // The last argument asks for the pixels to be kept as they are, which is possible only
        // when no background has to be removed.
        loaded = sprite->LoadFromFile(name, frames, precise, removeBack, smooth, flag4, xorigin, yorigin, !removeBack);
    } else if (Locate(name) != FileArea::None) {
        if (EndsWithNoCase(name, ".zzs"))
            loaded = sprite->LoadFromZZSFile(name, xorigin, yorigin);
        else
            loaded = sprite->LoadFromFile(name, frames, precise, removeBack, smooth, flag4, xorigin, yorigin,
                                          !removeBack);
    }
    // A name found nowhere ends here too. Giving the slot back keeps failed calls from growing the
    // table.
    if (!loaded) {
        GiveBackSlot(slot);
        return -1;
    }
    Register(slot, NewSpriteName(slot).c_str());
    return slot;
}

// Returns a slot at once; the outcome comes later as an event. When the load cannot even start,
// the event is posted here and -1 is returned.
int32_t Sprite_Add_Async(const char* name, int32_t frames, int32_t xorigin, int32_t yorigin, bool prefetch) {
    if (name == nullptr) return -1;
    if (frames < 1) frames = 1;
    if (IsWebAddress(name)) {
        CSprite* sprite = nullptr;
        const int32_t slot = AppendSlot(&sprite);
        sprite->m_index = slot;
        // The request must exist before the download starts, because the download callback finds
        // it by its id.
        const int32_t id = QueueSpriteLoadRequest(name, slot, frames, xorigin, yorigin, prefetch);
        if (id < 0) {
            GiveBackSlot(slot);
            PostImageLoaded(name, -1, 0, -4);
            return -1;
        }
        // The id outlives this call in a block of its own, which the cleanup callback frees once
        // the transfer is over.
        auto* word = static_cast<int32_t*>(VQ_ALLOC(sizeof(int32_t), false));
        *word = id;
        LoadSave::HTTP_Get(name, ASYNCFunc_SpriteAddAsync, ASYNCFunc_SpriteAddAsyncCleanup, word,
                           g_httpConnectTimeout);
        Register(slot, NewSpriteName(slot).c_str());
        return slot;
    }
    const FileArea area = Locate(name);
    if (area == FileArea::None) {
        PostImageLoaded(name, -1, 0, -3);
        return -1;
    }
    CSprite* sprite = nullptr;
    const int32_t slot = AppendSlot(&sprite);
    // Must precede LoadFromFileAsync, which takes the slot for its request from m_index.
    sprite->m_index = slot;
    bool started = false;
    if (EndsWithNoCase(name, ".zzs"))
        started = sprite->LoadFromZZSFile(name, xorigin, yorigin);
    else
        started = sprite->LoadFromFileAsync(name, frames, xorigin, yorigin, prefetch, area == FileArea::Bundle);
    if (!started) {
        GiveBackSlot(slot);
        PostImageLoaded(name, -1, 0, -4);
        return -1;
    }
    Register(slot, NewSpriteName(slot).c_str());
    return slot;
}

// Keeps the slot number and name, so code that refers to the sprite goes on working. A web address
// returns false even though its download has started, since nothing has been replaced yet.
bool Sprite_Replace(int32_t slot, const char* name, int32_t frames, bool precise, bool removeBack, bool smooth,
                    bool flag4, int32_t xorigin, int32_t yorigin) {
    if (slot < 0 || slot >= g_NumberOfSprites || name == nullptr) return false;
    if (IsWebAddress(name)) {
        // The frames are replaced when the download completes.
        if (g_SpriteItems[slot] == nullptr) {
            auto* sprite = new CSprite();
            sprite->m_index = slot;
            g_SpriteItems[slot] = sprite;
            // The name is copied first, because Register rewrites the very slot that the name
            // would be read from.
            std::string keep = g_SpriteNames[slot] != nullptr ? g_SpriteNames[slot] : NewSpriteName(slot);
            Register(slot, keep.c_str());
        }
        StartSpriteDownload(name, slot, frames, precise, removeBack, smooth, flag4, xorigin, yorigin, false);
        return false;
    }
    // Checked before the sprite is touched, so a missing file leaves the old frames in place.
    if (!StartsWith(name, "data:") && Locate(name) == FileArea::None) return false;
    CSprite* sprite = g_SpriteItems[slot];
    if (sprite == nullptr) {
        sprite = new CSprite();
        g_SpriteItems[slot] = sprite;
    }
    const bool loaded =
            sprite->LoadFromFile(name, frames, precise, removeBack, smooth, flag4, xorigin, yorigin, !removeBack);
    // A sprite made just above has no index yet, and it needs one before its instances are told.
    sprite->m_index = slot;
    std::string keep = g_SpriteNames[slot] != nullptr ? g_SpriteNames[slot] : NewSpriteName(slot);
    Register(slot, keep.c_str());
    // Done after a failed load as well, because the loaders may have cleared the old frames by
    // then.
    MarkInstancesAsDirty(slot);
    return loaded;
}

// Returns the new slot, or -1 when the source does not exist. Frames that came from game data end
// up as the copy's own, which is what the merge and alpha functions ask for.
int32_t Sprite_Duplicate(int32_t source) {
    CSprite* from = Sprite_Data(source);
    if (from == nullptr) return -1;
    CSprite* copy = nullptr;
    const int32_t slot = AppendSlot(&copy);
    Register(slot, NewSpriteName(slot).c_str());
    copy->Assign(from);
    if (copy->m_numBitmaps == 0 && copy->m_numb > 0 && copy->GenerateBitmapData()) {
        // The frames lived only on texture pages: the copy gets its own textures
        // and entries, keeping each frame's scale of stored to shown size.
        std::vector<ZZTPageEntry> saved;
        // The entries are copied by value because the table they are reached through is about to
        // be freed. A missing entry is saved as zeros and later gives a scale of 1.
        for (int32_t f = 0; f < copy->m_numTPE; ++f)
            saved.push_back(copy->m_ppTPE[f] != nullptr ? *copy->m_ppTPE[f] : ZZTPageEntry{});
        // Has to come before InitLocalTPE, which makes entries for the copy's own textures in
        // place of the shared ones.
        copy->DropSharedFrameTable();
        copy->InitTexture(false, false);
        copy->InitLocalTPE();
        for (int32_t f = 0; f < copy->m_numTPE && f < static_cast<int32_t>(saved.size()); ++f) {
            ZZTPageEntry* e = copy->m_ppTPE[f];
            if (e == nullptr) continue;
            // An entry 64 wide shown at 128 gives a scale of 2, so a new 64-wide entry is shown at
            // 128 again. The width decides for both directions, and the scale is at least 1.
            const int32_t scale = saved[f].w > 0 ? std::max(saved[f].cropWidth / saved[f].w, 1) : 1;
            e->cropWidth = static_cast<int16_t>(e->cropWidth * scale);
            e->cropHeight = static_cast<int16_t>(e->cropHeight * scale);
            e->originalWidth = e->cropWidth;
            e->originalHeight = e->cropHeight;
        }
        GR_Page_Draw_Changed();
    }
    // Set again after Assign, so that the copy answers to its own slot and name and not to the
    // source's.
    copy->m_index = slot;
    copy->m_pName = g_SpriteNames[slot];
    return slot;
}

// Copies one sprite over another while the destination keeps its slot number and name. An empty
// destination slot is given a sprite first.
bool Sprite_Assign(int32_t destination, int32_t source) {
    CSprite* from = Sprite_Data(source);
    if (from == nullptr || destination < 0 || destination >= g_NumberOfSprites) return false;
    CSprite* to = g_SpriteItems[destination];
    if (to == nullptr) {
        to = new CSprite();
        g_SpriteItems[destination] = to;
        std::string keep = g_SpriteNames[destination] != nullptr ? g_SpriteNames[destination]
                                                                 : NewSpriteName(destination);
        Register(destination, keep.c_str());
    }
    to->Assign(from);
    // Assign works on the whole sprite, so the destination's identity is restored afterwards.
    to->m_index = destination;
    to->m_pName = g_SpriteNames[destination];
    return true;
}

int32_t Sprite_AddEmpty(const char* name) {
    const int32_t slot = g_NumberOfSprites;
    auto* sprite = new CSprite();
    // The generated name is a temporary that lives until this call has returned.
    Sprite_Put(slot, sprite, name != nullptr ? name : NewSpriteName(slot).c_str());
    return slot;
}

bool Sprite_Delete(int32_t slot) {
    if (!Sprite_Exists(slot)) return false;
    // Pending loads of the slot end with a "cancelled" event.
    if (g_pTexLoadMan != nullptr) g_pTexLoadMan->CancelSpriteLoadRequests(slot);
    Sprite_Put(slot, nullptr, nullptr);
    return true;
}

int32_t Sprite_CreatePlaceholder(int32_t slot) {
    CSprite* sprite = Sprite_Data(slot);
    if (sprite == nullptr) return -1;
    const int32_t surface = GR_Surface_Create(64, 64, -1, eTextureFormat_A8R8G8B8);
    // The surface may exist while setting it as the target fails, so it is freed before leaving.
    if (surface < 0 || !ZZVQL_surface_set_target_ext(0, surface, -1)) {
        if (surface >= 0) GR_Surface_Free(surface, true);
        return -1;
    }
    // Centre 32 and radius 32 make the circle fill the 64 by 64 surface from edge to edge.
    GR_Draw_Circle(32, 32, 32, false);
    IBitmap* image = GR_Surface_Screenshot_Part(surface, 0, 0, 64, 64);
    if (image != nullptr) sprite->CreateFromBitmap(image, eCollision_Precise, true, true, false, 0, 0, false);
    delete image;
    // The target is reset before the surface is freed, so that drawing never points at a surface
    // that is gone.
    ZZVQL_surface_reset_target();
    GR_Surface_Free(surface, true);
    return slot;
}

// ---- the decoding side of asynchronous loads ----

void SpriteAsync_FrameEntries(const uint8_t* rgba, int32_t width, int32_t height, int32_t frames,
                              std::vector<ZZTPageEntry>& entries, tagZZRECT& box) {
    // Finds the smallest rectangle of visible pixels in each frame of an RGBA strip. Entries are
    // in strip coordinates with an offset into their frame; the box is in frame coordinates and
    // covers all frames together.
    entries.clear();
    box = {0, 0, 0, 0};
    const int32_t n = frames > 0 ? frames : 1;
    const int32_t fw = width / n;
    // Leaves the entries empty, which SetupFromDecodedStrip refuses because their number then
    // differs from the frame count.
    if (rgba == nullptr || fw < 1 || height < 1) return;
    bool any = false;
    for (int32_t f = 0; f < n; ++f) {
        int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = -1, maxY = -1;
        for (int32_t y = 0; y < height; ++y) {
            // Start of this frame's part of the row, in bytes: with a strip 100 wide, frames 25
            // wide, frame 2 and row 3 it is (300 + 50) * 4 = 1400. The size_t casts keep large
            // images from overflowing.
            const uint8_t* row = rgba + (static_cast<size_t>(y) * width + static_cast<size_t>(f) * fw) * 4;
            for (int32_t x = 0; x < fw; ++x) {
                // The fourth byte is alpha; a pixel with any alpha above 0 counts as visible.
                if (row[4 * x + 3] == 0) continue;
                minX = std::min(minX, f * fw + x);
                maxX = std::max(maxX, f * fw + x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
        }
        // Entry fields are 16 bits wide, so strip positions and sizes have to stay within 32767.
        const auto s16 = [](int32_t v) { return static_cast<int16_t>(v); };
        // A frame with no visible pixel still gets an entry, one pixel in size, so that entry f
        // belongs to frame f. It does not take part in the box.
        if (maxX < 0) {
            entries.push_back({s16(f * fw), 0, 1, 1, 0, 0, 1, 1, s16(fw), s16(height), -1});
            continue;
        }
        const int32_t w = maxX - minX + 1, h = maxY - minY + 1;
        // With frames 32 wide, frame 1 visible from x 36 to 51 and y 2 to 9 gives position 36, 2,
        // size 16 by 8 and offset 4, 2. The texture is -1 until SetupFromDecodedStrip fills it in.
        entries.push_back({s16(minX), s16(minY), s16(w), s16(h), s16(minX - f * fw), s16(minY), s16(w), s16(h), s16(fw),
                           s16(height), -1});
        // Edges are inclusive: the same frame gives left 4 and right 19.
        const tagZZRECT r{static_cast<float>(minX - f * fw), static_cast<float>(minY),
                          static_cast<float>(maxX - f * fw), static_cast<float>(maxY)};
        // The first visible frame replaces the zero box; joining with it would pull the left and
        // top edges to 0.
        if (!any) {
            box = r;
            any = true;
        } else {
            box.left = std::min(box.left, r.left);
            box.top = std::min(box.top, r.top);
            box.right = std::max(box.right, r.right);
            box.bottom = std::max(box.bottom, r.bottom);
        }
    }
}

bool CSprite::SetupFromDecodedStrip(const uint8_t* fileBytes, size_t size, int32_t width, int32_t height,
                                    int32_t frames, const std::vector<ZZTPageEntry>& entries, const tagZZRECT& box,
                                    int32_t xorigin, int32_t yorigin, const uint8_t* prefetchPixels) {
    const int32_t n = frames > 0 ? frames : 1;
    // All checks come before Clear, so refused data leaves the sprite untouched.
    if (fileBytes == nullptr || size == 0 || size > static_cast<size_t>(INT32_MAX) || width / n < 1 ||
        static_cast<int32_t>(entries.size()) != n)
        return false;
    const char* name = m_pName;
    const int32_t index = m_index;
    Clear();
    m_pName = name;
    m_index = index;
    m_transparent = false;
    m_smooth = false;
    SetFrameCount(n);
    m_width = width / n;
    m_height = height;
    m_bboxMode = eBBoxMode_Automatic;
    m_preload = true;
    m_collisionKind = eCollision_Rectangle;
    m_xOrigin = xorigin;
    m_yOrigin = yorigin;
    // The texture takes the copy over.
    auto* copy = static_cast<unsigned char*>(VQ_ALLOC(size, false));
    std::memcpy(copy, fileBytes, size);
    // The texture is made from the encoded file, not from the decoded pixels, which is why the
    // request may drop both once the set-up is done.
    const int32_t texture = GR_Texture_Create_From_File(copy, static_cast<int32_t>(size));
    m_numTextures = 1;
    // One texture holds the whole strip; the frames differ only in their entries.
    m_pTextures = new int32_t[1]{texture};
    // With prefetching the pixels are uploaded now, which spares decoding the file a second time.
    // If the texture cannot be had, the step is skipped and the sprite still works from the file.
    if (prefetchPixels != nullptr) {
        RTexture* t = GR_Texture_Get(texture, false, false, false, true);
        if (t != nullptr && t->texture != nullptr)
            Graphics::PrefetchTextureWithData(t->texture, reinterpret_cast<const char*>(prefetchPixels), width, height);
    }
    m_ppTPE = static_cast<ZZTPageEntry**>(VQ_ALLOC(sizeof(ZZTPageEntry*) * static_cast<size_t>(n), true));
    for (int32_t f = 0; f < n; ++f) {
        auto* e = static_cast<ZZTPageEntry*>(VQ_ALLOC(sizeof(ZZTPageEntry), true));
        *e = entries[static_cast<size_t>(f)];
        // The entry is completed with its texture before it is registered.
        e->texture = static_cast<int16_t>(texture);
        GR_Texture_Register_Entry(e);
        m_ppTPE[f] = e;
    }
    // Marks the table and its entries as the sprite's own, so that FreeOwnedTPE and not
    // DropSharedFrameTable releases them.
    m_numTPE = m_numOwnedTPE = n;
    m_TPEOwned = true;
    ComputeCullRadius();
    m_bbox = box;
    // The sprite was empty until now, so instances that already use it have to take up its size
    // and box.
    MarkInstancesAsDirty(m_index);
    return true;
}

// ---- asynchronous loads through the texture load manager ----

namespace {

// What the decoding job leaves in a request for the set-up (the request's frame
// buffers): the frame entries and box, and the pixels when they are uploaded
// at set-up.
struct AsyncDecoded {
    // Set when the request is queued, long before decoding ends, and read by both the decode
    // callback and the set-up.
    bool prefetch = false;
    // Owned by this struct and filled only when prefetching. The destructor frees it, whether the
    // load was finished or given up.
    char* pixels = nullptr;
    int32_t width = 0, height = 0;
    std::vector<ZZTPageEntry> entries;
    tagZZRECT box{};
    ~AsyncDecoded() {
        if (pixels != nullptr) VQ_FREE(pixels);
    }
};

struct LoadLocked {
    // Holds the texture load mutex for the length of a scope. Before the mutex exists there is
    // nothing to lock, and the code runs without it.
    LoadLocked() {
        if (g_pTextureLoadMutex != nullptr) g_pTextureLoadMutex->Lock();
    }
    ~LoadLocked() {
        if (g_pTextureLoadMutex != nullptr) g_pTextureLoadMutex->Unlock();
    }
    // A copy would unlock the mutex a second time.
    LoadLocked(const LoadLocked&) = delete;
    LoadLocked& operator=(const LoadLocked&) = delete;
};

// Null means there is no manager or the request is gone. Callers have to expect that at every
// stage of a load.
SSpriteLoadRequest* FindLoadRequest(int32_t id) {
    return g_pTexLoadMan != nullptr ? g_pTexLoadMan->GetSpriteLoadRequest(id) : nullptr;
}

void BundleReadDone(uint8_t* data, size_t size, void* user) {
    // A size beyond 32 bits is passed as 0, which SpriteAddAsyncLoadFunc treats as a failed read
    // while still freeing the data. The user pointer carries the request id itself and points to
    // nothing.
    SpriteAddAsyncLoadFunc(data, size > static_cast<size_t>(INT32_MAX) ? 0 : static_cast<int32_t>(size),
                           static_cast<int32_t>(reinterpret_cast<intptr_t>(user)));
}

void DecodeDone(const char* pixels, int32_t width, int32_t height, long user) {
    SpriteAddAsyncDecompressAsyncFunc(pixels, width, height, static_cast<int32_t>(user));
}

bool SetupFromRequestHook(SSpriteLoadRequest* r) {
    CSprite* sprite = Sprite_Data(r->sprite);
    // The sprite was deleted in the meantime. The request's buffers are left for freeRequestData.
    if (sprite == nullptr) return false;
    // A request with a skeleton goes to the skeleton set-up, any other to the strip set-up.
    if (r->skeleton != nullptr ? !Skeleton_SetupSpriteFromRequest(sprite, r) : !sprite->SetupFromRequest(r))
        return false;
    // The sprite holds its own copy of the file; the request's buffers end here.
    if (r->fileData != nullptr) VQ_FREE(r->fileData);
    r->fileData = nullptr;
    r->fileSize = 0;
    delete static_cast<AsyncDecoded*>(r->frameBuffers);
    // Cleared so that freeRequestData, which deletes the same buffers, does not delete them twice.
    r->frameBuffers = nullptr;
    return true;
}

// The constructor of a static object fills in the hooks at program start, so the manager can call
// into the sprite code without any set-up call.
struct InstallSpriteLoadHooks {
    InstallSpriteLoadHooks() {
        g_SpriteLoadHooks.spriteExists = [](int32_t sprite) { return Sprite_Exists(sprite); };
        g_SpriteLoadHooks.setupFromRequest = SetupFromRequestHook;
        g_SpriteLoadHooks.freeRequestData = [](SSpriteLoadRequest* r) {
            delete static_cast<AsyncDecoded*>(r->frameBuffers);
            r->frameBuffers = nullptr;
            Skeleton_FreeRequestData(r);
        };
    }
} s_installSpriteLoadHooks;

int32_t QueueSpriteLoadRequest(const char* name, int32_t slot, int32_t frames, int32_t xorigin, int32_t yorigin,
                               bool prefetch) {
    if (g_pTexLoadMan == nullptr) return -1;
    auto* r = new SSpriteLoadRequest(name, slot, frames, xorigin, yorigin, false);
    // Attached before the request is queued, since the decode callback fails a request that has no
    // buffers.
    auto* decoded = new AsyncDecoded();
    decoded->prefetch = prefetch;
    r->frameBuffers = decoded;
    // Read before the request is handed over, because the manager may finish and free it at any
    // time afterwards.
    const int32_t id = r->id;
    // Queued: the manager owns the request from here on.
    g_pTexLoadMan->ProcessSpriteLoadRequest(r, true);
    return id;
}

// ---- downloads ----

// The user data of a sprite_add / sprite_replace download.
struct SpriteDownload {
    int32_t slot;
    int32_t frames;
    int32_t xorigin;
    int32_t yorigin;
    int32_t flags;  // bit 0 precise, 1 remove background, 2 smooth, 3 the fourth flag
};
// One bit each, so they can be combined: precise and smooth together give 5.
constexpr int32_t kDownloadPrecise = 1, kDownloadRemoveBack = 2, kDownloadSmooth = 4, kDownloadFlag4 = 8;

void StartSpriteDownload(const char* url, int32_t slot, int32_t frames, bool precise, bool removeBack, bool smooth,
                         bool flag4, int32_t xorigin, int32_t yorigin, bool placeholderOnFailure) {
    // The block has to outlive this call. ASYNCFunc_SpriteCleanup frees it when the transfer is
    // over.
    auto* d = static_cast<SpriteDownload*>(VQ_ALLOC(sizeof(SpriteDownload), false));
    d->slot = slot;
    d->frames = frames;
    d->xorigin = xorigin;
    d->yorigin = yorigin;
    d->flags = (precise ? kDownloadPrecise : 0) | (removeBack ? kDownloadRemoveBack : 0) |
               (smooth ? kDownloadSmooth : 0) | (flag4 ? kDownloadFlag4 : 0);
    LoadSave::HTTP_Get(url, placeholderOnFailure ? ASYNCFunc_SpriteAddOrCreatePlaceholder : ASYNCFunc_SpriteAdd,
                       ASYNCFunc_SpriteCleanup, d, g_httpConnectTimeout);
}

// The bytes of a transfer that completed with a response (a failed transfer
// carries the client's error text, which is no response).
int32_t ResponseLength(const HTTP_REQ_CONTEXT* r) {
    // 0 means there is nothing to decode, whatever the reason.
    return r->m_bSucceeded == 1 && r->m_pBuffer != nullptr && r->m_DataLength > 0 ? r->m_DataLength : 0;
}

}  // namespace

int32_t ASYNCFunc_SpriteAdd(HTTP_REQ_CONTEXT* r, void* userData, int32_t* mapOut) {
    const auto* d = static_cast<const SpriteDownload*>(userData);
    const char* url = r->m_pURL != nullptr ? r->m_pURL : "";
    // The event's status says whether a response came at all, not whether it was an image: a 404
    // with a body gives status 0 and http_status 404.
    const int32_t length = ResponseLength(r);
    *mapOut = CreateDsMap(4, "filename", 0.0, url, "id", static_cast<double>(d->slot), nullptr, "http_status",
                          static_cast<double>(r->m_HttpStatus), nullptr, "status", length > 0 ? 0.0 : -1.0, nullptr);
    // The slot may have been deleted while the download ran.
    CSprite* sprite = Sprite_Data(d->slot);
    // The map is already made, so the event is still raised for a sprite that is gone.
    if (sprite == nullptr) return kImageLoadedEvent;
    // An error page has bytes too, so the http status is checked before they are decoded.
    // Otherwise the sprite keeps the frames it had.
    if (r->m_HttpStatus == 200 && length > 0) {
        const bool removeBack = (d->flags & kDownloadRemoveBack) != 0;
        if (!sprite->LoadFromBuffer(r->m_pBuffer, static_cast<size_t>(length), d->frames,
                                    (d->flags & kDownloadPrecise) != 0, removeBack,
                                    (d->flags & kDownloadSmooth) != 0, d->xorigin, d->yorigin, !removeBack))
            dbg_csol->Output("Failed to decode data in Sprite_Add %s\n", url);
    }
    // The slot's index and name are put back after the load, and the instances are told last, when
    // the sprite is complete.
    sprite->m_index = d->slot;
    sprite->m_pName = g_SpriteNames[d->slot];
    MarkInstancesAsDirty(d->slot);
    return kImageLoadedEvent;
}

int32_t ASYNCFunc_SpriteAddOrCreatePlaceholder(HTTP_REQ_CONTEXT* r, void* userData, int32_t* mapOut) {
    // With status 200 the normal path takes over, and no placeholder is made even if the data
    // cannot be decoded.
    if (r->m_HttpStatus == 200) return ASYNCFunc_SpriteAdd(r, userData, mapOut);
    // Event 60 without a map: async_load stays -1.
    Sprite_CreatePlaceholder(static_cast<const SpriteDownload*>(userData)->slot);
    return kImageLoadedEvent;
}

void ASYNCFunc_SpriteCleanup(HTTP_REQ_CONTEXT* r) {
    // Frees the block made by StartSpriteDownload; the pointer is cleared so that it cannot be
    // freed again.
    if (r->m_pUserData != nullptr) VQ_FREE(r->m_pUserData);
    r->m_pUserData = nullptr;
}

// Returns -1 on every path, so that the HTTP side raises no event of its own for a managed
// request.
int32_t ASYNCFunc_SpriteAddAsync(HTTP_REQ_CONTEXT* r, void* userData, int32_t*) {
    const int32_t id = *static_cast<const int32_t*>(userData);
    const int32_t length = ResponseLength(r);
    // Taken before the look-up, so that the request cannot change under this callback while it is
    // being filled.
    LoadLocked lock;
    SSpriteLoadRequest* request = FindLoadRequest(id);
    if (request == nullptr) return -1;
    if (request->cancel.load(std::memory_order_acquire)) {
        // The sprite was deleted while the download ran: reported as cancelled,
        // as a deletion during decoding is.
        request->state.store(eSprReq_Cancelled, std::memory_order_release);
        return -1;
    }
    if (r->m_HttpStatus == 200 && length > 0 && Sprite_Exists(request->sprite)) {
        // The transfer's buffer belongs to the HTTP request, so the bytes are copied for the load
        // request, which outlives it.
        auto* bytes = static_cast<uint8_t*>(VQ_ALLOC(static_cast<size_t>(length), false));
        std::memcpy(bytes, r->m_pBuffer, static_cast<size_t>(length));
        request->fileData = bytes;
        request->fileSize = length;
        SpriteAddAsyncKickOffDecompression(request);
    } else {
        // Stored before the state changes, as the manager may act on the request as soon as it
        // sees the failure.
        request->httpStatus = r->m_HttpStatus;
        request->state.store(eSprReq_ReadFailed, std::memory_order_release);
    }
    // The texture load manager raises the event.
    return -1;
}

void ASYNCFunc_SpriteAddAsyncCleanup(HTTP_REQ_CONTEXT* r) {
    if (r->m_pUserData != nullptr) VQ_FREE(r->m_pUserData);
    r->m_pUserData = nullptr;
}

bool CSprite::LoadFromFileAsync(const char* name, int32_t frames, int32_t xorigin, int32_t yorigin, bool prefetch,
                                bool fromBundle) {
    if (name == nullptr) return false;
    // The sprite's slot goes into the request, so m_index has to be set by now.
    const int32_t id = QueueSpriteLoadRequest(name, m_index, frames, xorigin, yorigin, prefetch);
    if (id < 0) return false;
    if (EndsWithNoCase(name, ".json")) {
        // A skeleton pair: the request carries the skeleton (its texts, then its
        // page files, decoded when prefetching) to the set-up.
        if (SSpriteLoadRequest* r = FindLoadRequest(id)) r->decode = prefetch;
        auto* skeleton = new CSkeletonSprite(name, id);
        LoadLocked lock;
        SSpriteLoadRequest* r = FindLoadRequest(id);
        // A skeleton that started well is held by its request. If the request does not point to
        // it, nobody else owns it and it is deleted here.
        if (r == nullptr || r->skeleton != skeleton) {
            delete skeleton;
            return false;
        }
        return true;
    }
    if (fromBundle) {
        // The id travels in the pointer argument. When the read cannot be started, the same
        // function that takes the bytes is called with none and marks the request as failed.
        if (!LoadSave::ReadBundleFileAsync(name, BundleReadDone, reinterpret_cast<void*>(static_cast<intptr_t>(id))))
            SpriteAddAsyncLoadFunc(nullptr, 0, id);
    } else {
        size_t size = 0;
        // Save files are read at once on this thread; only their decoding is asynchronous.
        uint8_t* bytes = LoadSave::ReadSaveFile(name, &size);
        if (size > static_cast<size_t>(INT32_MAX)) size = 0;
        SpriteAddAsyncLoadFunc(bytes, static_cast<int32_t>(size), id);
    }
    // True even when the read failed: the request is queued by then, and the manager reports the
    // failure. The caller must not give the slot back.
    return true;
}

// Takes over the bytes: they are either attached to the request or freed here, so callers must not
// touch them afterwards.
void SpriteAddAsyncLoadFunc(uint8_t* bytes, int32_t size, int32_t id) {
    LoadLocked lock;
    SSpriteLoadRequest* r = FindLoadRequest(id);
    if (r == nullptr || bytes == nullptr || size <= 0) {
        if (bytes != nullptr) VQ_FREE(bytes);
        if (r != nullptr) r->state.store(eSprReq_ReadFailed, std::memory_order_release);
        return;
    }
    r->fileData = bytes;
    r->fileSize = size;
    SpriteAddAsyncKickOffDecompression(r);
}

// Called with the texture load mutex held and the file bytes attached. It picks a decoder by
// signature and moves the request to its next state.
void SpriteAddAsyncKickOffDecompression(SSpriteLoadRequest* r) {
    const uint8_t* d = r->fileData;
    const int32_t size = r->fileSize;
    // Stays 0 for files under four bytes, which matches no decoder.
    uint32_t m = 0;
    if (d != nullptr && size >= 4) std::memcpy(&m, d, 4);
    bool (*decode)(const void*, int32_t, ImageDecodedCallback, long, int32_t, bool) = nullptr;
    const char* what = nullptr;
    // The first four bytes read as a little-endian number: 89 50 4E 47 becomes 0x474E5089.
    if (m == 0x474E5089u) {
        decode = ReadPNGFileAsync;
        what = "PNG";
    } else if (m == 0x716F6966u || m == 0x716F7A32u) {
        decode = ReadQOIFFileAsync;
        what = "QIOF";
    } else if ((m & 0xFFFFFFu) == 0xFFD8FFu) {
        decode = ReadJPEGFileAsync;
        what = "JPEG";
    } else if (std::memcmp(&m, "GIF8", 4) == 0) {
        decode = ReadGIFFileAsync;
        what = "GIF";
    }
    // DDS and ASTC files end here as well: LoadFromBuffer accepts them, but this path has no
    // decoder for them.
    if (decode == nullptr) {
        r->state.store(eSprReq_DecodeFailed, std::memory_order_release);
        return;
    }
    // The job reads the request's bytes: the manager keeps the request while it runs.
    r->state.store(eSprReq_DecodingPages, std::memory_order_release);
    // The state was set beforehand so that a quick job's result is not overwritten. The callback
    // gets the id and not the pointer, and looks the request up again.
    if (!decode(d, size, DecodeDone, r->id, -1, false)) {
        dbg_csol->Output("sprite_add_ext() - couldn't decompress %s\n", what);
        r->state.store(eSprReq_DecodeFailed, std::memory_order_release);
    }
}

// Owns the pixels from here on: each path frees them or hands them to the request's buffers.
void SpriteAddAsyncDecompressAsyncFunc(const char* pixels, int32_t width, int32_t height, int32_t id) {
    int32_t frames = 1;
    {
        LoadLocked lock;
        SSpriteLoadRequest* r = FindLoadRequest(id);
        if (r == nullptr || pixels == nullptr) {
            // A request that is gone still leaves the pixels to be freed.
            if (pixels != nullptr) VQ_FREE(const_cast<char*>(pixels));
            if (r != nullptr) r->state.store(eSprReq_DecodeFailed, std::memory_order_release);
            return;
        }
        // Copied out so that the cutting below needs nothing from the request.
        frames = r->frameCount > 0 ? r->frameCount : 1;
    }
    // The cutting runs outside the lock; the request is looked up again after.
    std::vector<ZZTPageEntry> entries;
    tagZZRECT box{};
    // Visits every pixel of the strip, which would hold up the other users of the mutex if it were
    // held meanwhile.
    SpriteAsync_FrameEntries(reinterpret_cast<const uint8_t*>(pixels), width, height, frames, entries, box);
    LoadLocked lock;
    SSpriteLoadRequest* r = FindLoadRequest(id);
    auto* decoded = r != nullptr ? static_cast<AsyncDecoded*>(r->frameBuffers) : nullptr;
    // The request may have ended during the cutting, or carry no buffers for the result.
    if (decoded == nullptr) {
        VQ_FREE(const_cast<char*>(pixels));
        if (r != nullptr) r->state.store(eSprReq_DecodeFailed, std::memory_order_release);
        return;
    }
    decoded->entries = std::move(entries);
    decoded->box = box;
    decoded->width = width;
    decoded->height = height;
    // When prefetching, the pixels pass to the buffers, whose destructor frees them. Otherwise the
    // entries and the size are all that the set-up needs.
    if (decoded->prefetch)
        decoded->pixels = const_cast<char*>(pixels);
    else
        VQ_FREE(const_cast<char*>(pixels));
    // Comes last: whoever sees this state may set the sprite up at once, so the buffers have to be
    // complete before it is stored.
    r->state.store(eSprReq_SetUp, std::memory_order_release);
}

bool CSprite::SetupFromRequest(SSpriteLoadRequest* r) {
    const auto* decoded = static_cast<const AsyncDecoded*>(r->frameBuffers);
    // Skeleton requests have a set-up of their own, and without buffers the frames were never cut.
    if (r->skeleton != nullptr || decoded == nullptr) return false;
    // A negative size becomes 0, which SetupFromDecodedStrip refuses. It also copies the file
    // bytes, so the request can free its own afterwards.
    return SetupFromDecodedStrip(r->fileData, static_cast<size_t>(r->fileSize > 0 ? r->fileSize : 0), decoded->width,
                                 decoded->height, r->frameCount, decoded->entries, decoded->box, r->xOrigin,
                                 r->yOrigin, reinterpret_cast<const uint8_t*>(decoded->prefetch ? decoded->pixels
                                                                                               : nullptr));
}
