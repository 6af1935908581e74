/*
 * Loads sprite records out of the game data image into a table of slots, and manages what a sprite
 * holds: frame entries, bitmaps, textures and collision masks. Sprite_Load checks each record
 * against the image, lets LoadFromChunk fill a new sprite and hands it to Sprite_Put, which keeps
 * slot, name copy and name lookup in step. Frame entries and masks of loaded bitmap sprites are
 * pointers into the image, so it must stay in memory while they are used. Sprites built from
 * bitmaps need InitTexture and then InitLocalTPE before they have textures and entries.
 */
#include "sprite/sprites.h"
#include "sprite/skeleton_sprite.h"
#include "sprite/sprite_sequence_hooks.h"

#include "core/console.h"
#include "core/game_data.h"
#include "core/hash_map.h"
#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "core/support.h"
#include "graphics/device.h"
#include "graphics/matrices.h"
#include "texture/gl_texture.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

// The size of both arrays below, empty slots included; CountSprites gives the occupied ones.
int32_t g_NumberOfSprites = 0;
CSprite** g_SpriteItems = nullptr;
// Runs parallel to g_SpriteItems. The table owns these strings; a sprite's m_pName only points at
// one of them.
char** g_SpriteNames = nullptr;

// A read-only alias of the graphics flag, so the two cannot differ; FINALIZE_Sprite_Class resets
// it through the graphics call.
const bool& CSprite::ms_ignoreCull = g_IgnoreSpriteCull;

namespace {

// Name to slot. The keys handed in are the strings of g_SpriteNames, so an entry has to go before
// its string is freed. As a function-local static the map is built on first use, whatever order
// globals are initialised in.
CHashMap<const char*, int32_t>& Lookup() {
    static CHashMap<const char*, int32_t> lookup(8);
    return lookup;
}

// Copies the bytes instead of casting the pointer, so an offset that is not a multiple of four is
// fine. The value is read in the machine's own byte order.
uint32_t U32At(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
int32_t I32At(const uint8_t* p) { return static_cast<int32_t>(U32At(p)); }

// The bytes left in the image from an address inside it.
uint64_t WadBytesLeft(const uint8_t* p) {
    // An address outside the image counts as 0 bytes left, so a caller's single "fewer than n"
    // test also refuses stray pointers.
    if (g_pWADBaseAddress == nullptr || p < g_pWADBaseAddress || p > g_pWADEndAddress) return 0;
    return static_cast<uint64_t>(g_pWADEndAddress - p);
}

// The distance from the origin to the farthest corner of the sprite, rounded up. For 64 x 32 with
// the origin at 0, 0 the far corner gives 4096 + 1024 = 5120, whose root 71.55 becomes 72.
int32_t ComputeCull(int32_t w, int32_t h, int32_t ox, int32_t oy) {
    auto corner = [](int64_t dx, int64_t dy) {
        // The squares wrap as unsigned 32-bit integers (the differences of two
        // int32 can reach 2^32, whose square a signed 64-bit product overflows).
        const auto ux = static_cast<uint32_t>(dx), uy = static_cast<uint32_t>(dy);
        const uint32_t sq = ux * ux + uy * uy;
        return static_cast<int32_t>(std::ceil(std::sqrt(static_cast<float>(sq))));
    };
    // Widened to 64 bits first, because W - X of two int32 values can leave the int32 range.
    const int64_t W = w, H = h, X = ox, Y = oy;
    return std::max({corner(X, Y), corner(W - X, Y), corner(X, H - Y), corner(W - X, H - Y)});
}

void ClearTable() {
    // The lookup goes first, while the names it was keyed with still exist.
    Lookup().Clear();
    for (int32_t i = 0; i < g_NumberOfSprites; ++i) {
        if (g_SpriteItems != nullptr) delete g_SpriteItems[i];
        if (g_SpriteNames != nullptr && g_SpriteNames[i] != nullptr) ZZStrFree(g_SpriteNames[i]);
    }
    VQ_FREE(g_SpriteItems);
    VQ_FREE(g_SpriteNames);
    g_SpriteItems = nullptr;
    g_SpriteNames = nullptr;
    g_NumberOfSprites = 0;
}

// Grows the table and never shrinks it. Both arrays are replaced, so a pointer into the old
// g_SpriteItems or g_SpriteNames is stale afterwards; the sprites themselves do not move. New
// slots start as null.
void ResizeTable(int32_t count) {
    if (count <= g_NumberOfSprites) return;
    auto* items = static_cast<CSprite**>(VQ_ALLOC(sizeof(CSprite*) * static_cast<size_t>(count), true));
    auto* names = static_cast<char**>(VQ_ALLOC(sizeof(char*) * static_cast<size_t>(count), true));
    std::memset(items, 0, sizeof(CSprite*) * static_cast<size_t>(count));
    std::memset(names, 0, sizeof(char*) * static_cast<size_t>(count));
    if (g_NumberOfSprites > 0) {
        std::memcpy(items, g_SpriteItems, sizeof(CSprite*) * static_cast<size_t>(g_NumberOfSprites));
        std::memcpy(names, g_SpriteNames, sizeof(char*) * static_cast<size_t>(g_NumberOfSprites));
    }
    VQ_FREE(g_SpriteItems);
    VQ_FREE(g_SpriteNames);
    g_SpriteItems = items;
    g_SpriteNames = names;
    g_NumberOfSprites = count;
}

}  // namespace

// Wraps a into 0 up to but not including b. For a = -1, b = 4 the inner remainder is -1, adding 4
// gives 3. The outer remainder is for exact multiples: -4 leaves 0, adding 4 gives 4, and only the
// second fmod brings that back to 0. A b that is zero, negative or not a number returns a
// unchanged.
float fwrap(float a, float b) {
    if (!(b > 0.0f) || (a >= 0.0f && a < b)) return a;
    return std::fmod(std::fmod(a, b) + b, b);
}

// Turns a fractional frame into an index from 0 to count - 1. With 4 frames, 5.7 floors to 5 and
// gives 1; -0.5 floors to -1, the remainder stays -1, and adding 4 gives 3. Without frames the
// result is 0, which is then not a valid index.
int32_t WrapFrame(float frame, int32_t count) {
    if (count < 1) return 0;
    // In range, the floor is the truncation.
    if (frame >= 0.0f && frame < static_cast<float>(count)) return static_cast<int32_t>(frame);
    // Double holds every int32 exactly, so the range test below is exact too. Not-a-number fails
    // both comparisons and ends as frame 0.
    const double f = std::floor(static_cast<double>(frame));
    // Out-of-range floats land on frame 0 rather than in undefined conversions.
    if (!(f > -2147483648.0 && f < 2147483648.0)) return 0;
    int32_t index = static_cast<int32_t>(f) % count;
    if (index < 0) index += count;
    return index;
}

// ---- the sprite object ----

CSprite::CSprite() { Clear(); }

CSprite::~CSprite() {
    Clear();
    VQ_FREE(m_ppTPE);
    m_ppTPE = nullptr;
}

// The bits of a mask are freed only when this sprite allocated them; the array that describes the
// masks is its own in either case.
void CSprite::FreeOwnedMasks() {
    if (m_masksOwned) {
        for (int32_t i = 0; i < m_numMasks; ++i) VQ_FREE(m_masks[i].m_mask);
    }
    delete[] m_masks;
    m_masks = nullptr;
    m_numMasks = 0;
    m_masksOwned = false;
}

// Drops the frame table. Entries are freed only when this sprite made them; for entries inside the
// game data just the pointer list goes. Afterwards the sprite has no entries and owns none, which
// InitLocalTPE and ReadFrameTable build upon.
void CSprite::FreeOwnedTPE() {
    GR_Page_Draw_Changed();
    if (m_TPEOwned && m_ppTPE != nullptr) {
        for (int32_t i = 0; i < m_numOwnedTPE; ++i) {
            if (m_ppTPE[i] == nullptr) continue;
            // Unregistered before the memory is released, or the texture side would keep a
            // dangling entry.
            GR_Texture_Unregister_Entry(m_ppTPE[i]);
            VQ_FREE(m_ppTPE[i]);
        }
    }
    VQ_FREE(m_ppTPE);
    m_ppTPE = nullptr;
    m_numTPE = 0;
    m_numOwnedTPE = 0;
    m_TPEOwned = false;
}

void CSprite::FreeBitmaps() {
    for (int32_t i = 0; i < m_numBitmaps; ++i) delete m_ppBitmaps[i];
    delete[] m_ppBitmaps;
    m_ppBitmaps = nullptr;
    m_numBitmaps = 0;
}

// Discards the current bitmaps and leaves count null slots for the caller to fill; readers have to
// expect null in a slot.
void CSprite::ResizeBitmaps(int32_t count) {
    FreeBitmaps();
    if (count <= 0) return;
    m_ppBitmaps = new CBitmap32*[static_cast<size_t>(count)]();
    m_numBitmaps = count;
}

SpriteSequenceHooks g_SpriteSequenceHooks;

// Frees what the sprite holds and puts its settings back to the defaults. The constructor calls it
// as well, so the pointers and counts must already be empty from their member initialisers by
// then.
void CSprite::Clear() {
    // Nine-slice settings are the collector's to free.
    ClearSWFData();
    ClearVectorData();
    delete m_pSkeletonSprite;
    m_pSkeletonSprite = nullptr;
    // Without a release hook the sequence is only forgotten, not freed here.
    if (m_pSequence != nullptr && g_SpriteSequenceHooks.release != nullptr) g_SpriteSequenceHooks.release(m_pSequence);
    m_pSequence = nullptr;
    m_pNineSlice = nullptr;
    m_pGCProxy = nullptr;
    // Entries go before textures, since they refer to textures by id.
    FreeOwnedTPE();
    FreeBitmaps();
    FreeTexture();
    delete[] m_pTextures;
    m_pTextures = nullptr;
    m_numTextures = 0;
    FreeOwnedMasks();
    // Not freed: it points into the game data, or was copied from a sprite whose pointer does.
    m_pMaskBase = nullptr;
    m_numMaskBase = 0;
    m_bbox = {0, 0, 0, 0};
    m_width = m_height = 1;
    m_transparent = true;
    m_smooth = false;
    m_preload = true;
    m_bboxMode = eBBoxMode_Automatic;
    m_collisionKind = eCollision_Precise;
    m_xOrigin = m_yOrigin = 0;
    SetFrameCount(0);
    // Forgotten, not freed, because the table owns the string. Assign saves and restores name and
    // slot number around this call.
    m_pName = nullptr;
    m_index = 0;
    SetKind(eSpriteKind_Bitmap);
    m_unbuiltReported = false;
    delete[] m_quickFrames;
    m_quickFrames = nullptr;
    m_numQuickFrames = 0;
    m_quickFrameLimit = 0;
}

// Null means either an index outside the table or a frame whose offset in the game data was 0.
ZZTPageEntry* CSprite::Entry(int32_t index) const {
    if (m_ppTPE == nullptr || index < 0 || index >= m_numTPE) return nullptr;
    return m_ppTPE[index];
}

int32_t CSprite::TextureId(int32_t index) const {
    if (m_pTextures == nullptr || index < 0 || index >= m_numTextures) return -1;
    return m_pTextures[index];
}

// Reads a count and that many entry offsets into the frame table (pointers
// into the game data); each offset must name a whole entry inside the image.
bool CSprite::ReadFrameTable(const uint8_t*& at, const uint8_t* end, uint8_t* base, const char* what) {
    if (end - at < 4) {
        GameFile_Fail("SPRT: the frame count of %s lies outside the game data", what);
        return false;
    }
    const uint32_t n = U32At(at);
    at += 4;
    // Dividing the space left, rather than multiplying the count, keeps a huge n from overflowing.
    // With 40 bytes left at most 10 frames pass.
    if (n > static_cast<uint64_t>(end - at) / 4) {
        GameFile_Fail("SPRT: the %u frames of %s run past the game data", n, what);
        return false;
    }
    FreeOwnedTPE();
    GR_Page_Draw_Changed();
    if (n > 0) {
        m_ppTPE = static_cast<ZZTPageEntry**>(VQ_ALLOC(sizeof(ZZTPageEntry*) * n, true));
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t off = U32At(at + 4 * i);
            // Offset 0 stands for a frame without an entry and is kept as null. On a bad offset
            // m_numTPE is still 0 from FreeOwnedTPE, so the half-filled list is never read, and
            // the next Clear frees it.
            if (off != 0 && !WadRangeValid(off, sizeof(ZZTPageEntry))) {
                GameFile_Fail("SPRT: frame %u of %s lies outside the game data", i, what);
                return false;
            }
            m_ppTPE[i] = off != 0 ? reinterpret_cast<ZZTPageEntry*>(base + off) : nullptr;
        }
    }
    m_numTPE = static_cast<int32_t>(n);
    // The caller's position moves past the list, so the next field can be read directly from it.
    at += 4 * static_cast<size_t>(n);
    return true;
}

// Bytes in one mask row, one bit per pixel, padded to a whole byte. The box is inclusive: left 0
// and right 15 make 16 pixels and 2 bytes, right 16 makes 17 pixels and 3 bytes. An inverted,
// oversized or not-a-number box gives 0.
uint32_t CSprite::MaskRowBytes() const {
    const float w = m_bbox.right - m_bbox.left + 1.0f;
    if (!(w >= 1.0f) || w > 65536.0f) return 0;
    return (static_cast<uint32_t>(w) + 7u) / 8u;
}

uint32_t CSprite::MaskRows() const {
    const float h = m_bbox.bottom - m_bbox.top + 1.0f;
    if (!(h >= 1.0f) || h > 65536.0f) return 0;
    return static_cast<uint32_t>(h);
}

// Fills the sprite from a record of 15 fixed words, an optional extension and a part that depends
// on the kind. After a failure the sprite is only partly set up; Sprite_Load deletes it, and the
// destructor copes with that state.
bool CSprite::LoadFromChunk(const uint8_t* record, uint8_t* base) {
    Clear();
    m_fromGameData = true;
    const uint8_t* end = g_pWADEndAddress;
    if (base != g_pWADBaseAddress || record < base || WadBytesLeft(record) < 15 * 4) {
        GameFile_Fail("SPRT: a sprite record lies outside the game data");
        return false;
    }
    const char* name = WadString(U32At(record));
    const char* what = name != nullptr ? name : "a sprite";
    auto word = [&](int i) { return I32At(record + 4 * i); };
    m_width = word(1);
    m_height = word(2);
    m_bbox.left = static_cast<float>(word(3));
    m_bbox.right = static_cast<float>(word(4));
    m_bbox.bottom = static_cast<float>(word(5));
    m_bbox.top = static_cast<float>(word(6));
    m_transparent = word(7) != 0;
    m_smooth = word(8) != 0;
    m_preload = word(9) != 0;
    m_bboxMode = word(10);
    m_collisionKind = word(11);
    m_xOrigin = word(12);
    m_yOrigin = word(13);
    const int32_t marker = word(14);
    const uint8_t* at = record + 15 * 4;

    // Any value but -1 is the plain form, a bitmap without extension. When the word is 0, the
    // frame count is taken from the word after it.
    if (marker != -1) {
        SetKind(eSpriteKind_Bitmap);
        if (marker != 0) {
            // The count is word 14 itself: read it as the frame table's count word.
            at = record + 14 * 4;
        }
    } else {
        if (WadBytesLeft(at) < 4 * 4) {
            GameFile_Fail("SPRT: the record of %s runs past the game data", what);
            return false;
        }
        // Words 15 to 18 are present in every extended record. From version 2 a sequence offset
        // follows, and from version 3 a nine-slice offset after it; an offset of 0 means there is
        // none.
        const int32_t version = word(15);
        SetKind(word(16));
        std::memcpy(&m_playbackSpeed, record + 17 * 4, 4);
        m_playbackSpeedType = word(18);
        at = record + 19 * 4;
        uint32_t sequence = 0, nineSlice = 0;
        if (version >= 2) {
            if (WadBytesLeft(at) < 4) {
                GameFile_Fail("SPRT: the record of %s runs past the game data", what);
                return false;
            }
            sequence = U32At(at);
            at += 4;
        }
        if (version >= 3) {
            if (WadBytesLeft(at) < 4) {
                GameFile_Fail("SPRT: the record of %s runs past the game data", what);
                return false;
            }
            nineSlice = U32At(at);
            at += 4;
        }
        if (sequence != 0) {
            if (!WadRangeValid(sequence, 8)) {
                GameFile_Fail("SPRT: the sequence of %s lies outside the game data", what);
                return false;
            }
            if (g_SpriteSequenceHooks.load == nullptr) {
                dbg_csol->Output("Sprite %s: sprite sequences need the sequence player; its sequence is ignored\n",
                                 what);
            } else {
                // The word at the offset is skipped; the record follows it.
                float ox = 0, oy = 0;
                const char* error = nullptr;
                m_pSequence = g_SpriteSequenceHooks.load(sequence + 4, &ox, &oy, &error);
                if (m_pSequence == nullptr) {
                    GameFile_Fail("SPRT: the sequence of %s: %s", what, error != nullptr ? error : "unreadable");
                    return false;
                }
                // The sequence's origin replaces words 12 and 13, with any fraction cut off.
                m_xOrigin = static_cast<int32_t>(ox);
                m_yOrigin = static_cast<int32_t>(oy);
            }
        }
        if (nineSlice != 0) {
            // Ten words: four margins, the enabled flag and five tile modes.
            if (!WadRangeValid(nineSlice, 10 * 4)) {
                GameFile_Fail("SPRT: the nine-slice settings of %s lie outside the game data", what);
                return false;
            }
            const uint8_t* words = base + nineSlice;
            auto* settings = new CNineSliceData();
            settings->m_left = I32At(words);
            settings->m_top = I32At(words + 4);
            settings->m_right = I32At(words + 8);
            settings->m_bottom = I32At(words + 12);
            settings->SetEnabled(I32At(words + 16) != 0);
            for (int i = 0; i < 5; ++i) settings->m_tileMode[i] = I32At(words + 20 + 4 * i);
            settings->m_cache.dirty = true;
            Set_NineSliceData(settings);
        }
    }
    // The count is set again below by the kinds that read their frames from the record.
    SetFrameCount(0);

    switch (m_kind) {
        case eSpriteKind_Bitmap: {
            if (!ReadFrameTable(at, end, base, what)) return false;
            SetFrameCount(m_numTPE);
            if (end - at < 4) {
                GameFile_Fail("SPRT: the mask count of %s lies outside the game data", what);
                return false;
            }
            // Masks follow the frame table directly. Their size is not stored but worked out from
            // the bounding box, which therefore has to be read before this point.
            const uint32_t masks = U32At(at);
            at += 4;
            if (masks > 0) {
                // A box of 16 x 16 pixels needs 2 bytes by 16 rows, 32 bytes a mask, so 4 masks
                // need 128 bytes left. The test for 0 also guards the division.
                const uint64_t each = static_cast<uint64_t>(MaskRowBytes()) * MaskRows();
                if (each == 0 || masks > static_cast<uint64_t>(end - at) / each) {
                    GameFile_Fail("SPRT: the %u masks of %s are larger than the game data holds", masks, what);
                    return false;
                }
                // The mask bits are used in place, not copied. Separate masks means exactly one
                // mask per frame.
                m_pMaskBase = at;
                m_numMaskBase = static_cast<int32_t>(masks);
                m_sepMasks = masks == static_cast<uint32_t>(m_numb);
            }
            ComputeCullRadius();
            break;
        }
        case eSpriteKind_SWF:
        case eSpriteKind_Vector: {
            if (end - at < 4) {
                GameFile_Fail("SPRT: the record of %s runs past the game data", what);
                return false;
            }
            const uint32_t version = U32At(at);
            at += 4;
            // Older versions carry no frame table: SWF data has one from version 8 on, vector data
            // from version 1. Reading one where there is none would take shape data for a frame
            // count.
            if (version >= (m_kind == eSpriteKind_SWF ? 8u : 1u) && !ReadFrameTable(at, end, base, what)) return false;
            const size_t left = static_cast<size_t>(end - at);
            const bool built = m_kind == eSpriteKind_SWF
                                   ? BuildSWFData(at, left, m_xOrigin, m_yOrigin)
                                   : BuildVectorData(at, left, m_xOrigin, m_yOrigin, static_cast<int32_t>(version));
            if (!built) {
                GameFile_Fail("SPRT: the %s data of %s is damaged or runs past the game data",
                              m_kind == eSpriteKind_SWF ? "SWF-timeline" : "vector", what);
                return false;
            }
            break;
        }
        case eSpriteKind_Skeleton: {
            if (!ReadFrameTable(at, end, base, what)) return false;
            if (end - at < 16) {
                GameFile_Fail("SPRT: the skeleton data of %s runs past the game data", what);
                return false;
            }
            // Set after ReadFrameTable, because the entries it reads do not say how many frames a
            // skeleton has.
            SetFrameCount(INT32_MAX);
            // The header takes 16 bytes; its second word is passed over.
            const uint32_t version = U32At(at);
            const uint32_t jsonLength = U32At(at + 8), atlasLength = U32At(at + 12);
            at += 16;
            // A later version is not an error: the sprite loads without skeleton data and
            // m_pSkeletonSprite stays null.
            if (version > 3) break;
            // Versions 0 and 1 have a head of three words, the first being the byte size of the
            // texture that follows the texts. Versions 2 and 3 have one word, the number of
            // 12-byte page texture records, so 2 pages make a tail of 24 bytes.
            const bool embedded = version < 2;
            const size_t head = embedded ? 12 : 4;
            if (static_cast<size_t>(end - at) < head) {
                GameFile_Fail("SPRT: the skeleton data of %s runs past the game data", what);
                return false;
            }
            const uint32_t a = U32At(at), b = embedded ? U32At(at + 4) : 0, c = embedded ? U32At(at + 8) : 0;
            at += head;
            // Texts, then the embedded texture or the page texture records.
            const uint64_t tail = embedded ? uint64_t{a} : uint64_t{a} * 12;
            if (!embedded && a > 4096) {
                GameFile_Fail("SPRT: the skeleton of %s has %u page textures", what, a);
                return false;
            }
            // Summed in 64 bits, so large lengths cannot wrap round to a small total. The lengths
            // must also fit int32, which the constructors are given.
            if (uint64_t{jsonLength} + atlasLength + tail > static_cast<uint64_t>(end - at) ||
                jsonLength > INT32_MAX || atlasLength > INT32_MAX) {
                GameFile_Fail("SPRT: the skeleton data of %s runs past the game data", what);
                return false;
            }
            uint8_t* record = const_cast<uint8_t*>(at);
            if (embedded)
                m_pSkeletonSprite = new CSkeletonSprite(record, static_cast<int32_t>(jsonLength),
                                                        static_cast<int32_t>(atlasLength), static_cast<int32_t>(a),
                                                        static_cast<int32_t>(b), static_cast<int32_t>(c));
            else
                m_pSkeletonSprite = new CSkeletonSprite(record, static_cast<int32_t>(jsonLength),
                                                        static_cast<int32_t>(atlasLength), static_cast<int32_t>(a), this);
            // Skeleton data that cannot be read is reported on the console but does not fail the
            // load: the function still returns true and the sprite keeps its skeleton object.
            if (!m_pSkeletonSprite->HasData()) {
                char message[1100];
                std::snprintf(message, sizeof message, "Spine Error Detected: %s - %s\n", what,
                              m_pSkeletonSprite->m_json != nullptr ? m_pSkeletonSprite->m_json->error.c_str() : "");
                const std::string bang(77, '!');
                rel_csol->Output("%s\n", bang.c_str());
                rel_csol->Output("%s\n", bang.c_str());
                rel_csol->Output("%s", message);
                rel_csol->Output("%s\n", bang.c_str());
                rel_csol->Output("%s\n", bang.c_str());
            }
            at += jsonLength + atlasLength + tail;
            break;
        }
        default: break;
    }
    return true;
}

// Has to run again after a change of size or origin, as the radius is measured from the origin.
void CSprite::ComputeCullRadius() { m_cullRadius = ComputeCull(m_width, m_height, m_xOrigin, m_yOrigin); }

// Returns one of two things: the address of the frame's entry when the sprite has a frame table,
// otherwise a texture id. Frames wrap both ways, so -1 of 4 frames is frame 3. The result is -1
// when the sprite has no frames, is SWF or vector, or the frame has nothing to draw.
int64_t CSprite::GetTexture(int32_t frame) const {
    if (m_kind == eSpriteKind_SWF || m_kind == eSpriteKind_Vector || m_numb <= 0) return -1;
    int32_t f = frame % m_numb;
    if (f < 0) f += m_numb;
    if (m_ppTPE != nullptr) {
        ZZTPageEntry* e = Entry(f);
        return e != nullptr ? static_cast<int64_t>(reinterpret_cast<uintptr_t>(e)) : -1;
    }
    return TextureId(f);
}

// The array and its count stay, with each id at -1, so a repeated call does not free a texture
// twice. Such calls do happen, and GR_Texture_Free then gets -1.
void CSprite::FreeTexture() {
    for (int32_t i = 0; i < m_numTextures; ++i) {
        GR_Texture_Free(m_pTextures[i]);
        m_pTextures[i] = -1;
    }
}

// Works only for bitmap sprites that still hold their bitmaps; frames that exist only as entries
// or textures give null.
IBitmap* CSprite::GetBitmap32(int32_t frame) const {
    if (frame < 0 || frame >= m_numb || m_ppBitmaps == nullptr || m_kind != eSpriteKind_Bitmap) return nullptr;
    if (frame >= m_numBitmaps || m_ppBitmaps[frame] == nullptr) return nullptr;
    return m_ppBitmaps[frame]->CreateBitmap32();
}

// Makes one texture per frame from the bitmaps. A frame without a bitmap keeps the id -1, so
// indices still match frames. The mipmapped argument counts only together with compressed.
void CSprite::InitTexture(bool compressed, bool mipmapped) {
    FreeTexture();
    // Frames of the game data are drawn through their own entries and need no textures here.
    if (m_ppTPE != nullptr && !m_TPEOwned) return;
    delete[] m_pTextures;
    m_pTextures = nullptr;
    m_numTextures = std::max(m_numb, 0);
    if (m_numTextures == 0) return;
    m_pTextures = new int32_t[static_cast<size_t>(m_numTextures)];
    for (int32_t f = 0; f < m_numTextures; ++f) {
        m_pTextures[f] = -1;
        const CBitmap32* b = f < m_numBitmaps ? m_ppBitmaps[f] : nullptr;
        if (b == nullptr) continue;
        if (compressed)
            m_pTextures[f] = GR_Texture_Create_And_Fill(b->GetWidth(), b->GetHeight(),
                                                        reinterpret_cast<const unsigned char*>(b->GetData()),
                                                        b->m_bytes, m_textureFormat, 0x80 | (mipmapped ? 0x100 : 0));
        else
            m_pTextures[f] = GR_Texture_Create_Direct(b);
        if (m_preload && m_pTextures[f] >= 0) GR_Texture_Preload(m_pTextures[f]);
    }
}

// Gives each bitmap an entry that covers it completely. It has to follow InitTexture, because the
// texture id is copied into the entry; run earlier, it would store -1 or an id already freed.
// Sizes and id are kept in 16 bits.
void CSprite::InitLocalTPE() {
    if (m_ppTPE != nullptr && !m_TPEOwned) return;
    FreeOwnedTPE();
    if (m_numBitmaps <= 0) return;
    m_ppTPE = static_cast<ZZTPageEntry**>(VQ_ALLOC(sizeof(ZZTPageEntry*) * static_cast<size_t>(m_numBitmaps), true));
    for (int32_t i = 0; i < m_numBitmaps; ++i) {
        auto* e = static_cast<ZZTPageEntry*>(VQ_ALLOC(sizeof(ZZTPageEntry), true));
        const CBitmap32* b = m_ppBitmaps[i];
        const int16_t w = static_cast<int16_t>(b != nullptr ? b->GetWidth() : 0);
        const int16_t h = static_cast<int16_t>(b != nullptr ? b->GetHeight() : 0);
        *e = ZZTPageEntry{0, 0, w, h, 0, 0, w, h, w, h, static_cast<int16_t>(TextureId(i))};
        GR_Texture_Register_Entry(e);
        m_ppTPE[i] = e;
    }
    m_numTPE = m_numOwnedTPE = m_numBitmaps;
    m_TPEOwned = true;
}

// Makes this sprite a copy of a bitmap sprite while it keeps its own name and slot. Any other
// source leaves it untouched. The source must not be this sprite, since Clear would empty it
// before the copying starts.
void CSprite::Assign(CSprite* source) {
    if (source == nullptr || source == this || source->m_kind != eSpriteKind_Bitmap) return;
    const char* name = m_pName;
    const int32_t index = m_index;
    Clear();
    m_pName = name;
    m_index = index;
    m_width = source->m_width;
    m_height = source->m_height;
    m_bbox = source->m_bbox;
    m_transparent = source->m_transparent;
    m_smooth = source->m_smooth;
    m_preload = source->m_preload;
    m_bboxMode = source->m_bboxMode;
    m_collisionKind = source->m_collisionKind;
    m_xOrigin = source->m_xOrigin;
    m_yOrigin = source->m_yOrigin;
    SetFrameCount(source->m_numb);
    m_cullRadius = source->m_cullRadius;
    // Three kinds of source: own entries without bitmaps, copied texture by texture; entries of
    // the game data, which are shared; and bitmaps, which are copied and then turned into new
    // textures and entries.
    if (source->m_TPEOwned && source->m_ppTPE != nullptr && source->m_numBitmaps == 0) {
        // The frames exist only as textures: copy each texture's pixels.
        m_numTextures = source->m_numTextures;
        m_pTextures = m_numTextures > 0 ? new int32_t[static_cast<size_t>(m_numTextures)] : nullptr;
        for (int32_t i = 0; i < m_numTextures; ++i) {
            m_pTextures[i] = -1;
            RTexture* t = GR_Texture_Get(source->m_pTextures[i], false, false, false, true);
            // The copy needs pixels in main memory. A texture without them leaves -1, and the
            // positions of the others do not shift.
            if (t == nullptr || t->texture == nullptr || t->texture->cpuPixels == nullptr) continue;
            const Texture* tex = t->texture;
            const int32_t bytes = tex->width * TextureFormatBytesPerPixel(tex->format) * tex->height;
            m_pTextures[i] = GR_Texture_Create_And_Fill(tex->width, tex->height, tex->cpuPixels, bytes, tex->format, 0);
        }
        m_ppTPE = static_cast<ZZTPageEntry**>(
            VQ_ALLOC(sizeof(ZZTPageEntry*) * static_cast<size_t>(std::max(source->m_numOwnedTPE, 1)), true));
        for (int32_t i = 0; i < source->m_numOwnedTPE; ++i) {
            m_ppTPE[i] = nullptr;
            const ZZTPageEntry* from = source->m_ppTPE[i];
            if (from == nullptr) continue;
            auto* e = static_cast<ZZTPageEntry*>(VQ_ALLOC(sizeof(ZZTPageEntry), true));
            *e = *from;
            // The copied entry still names the source's texture, so its id is translated by
            // position: with source ids 7 and 9 and copies 12 and 13, an entry that names 9 gets
            // 13. Without a match it stays -1 and the mismatch is reported.
            e->texture = -1;
            bool matched = false;
            for (int32_t k = 0; k < source->m_numTextures; ++k) {
                if (source->m_pTextures[k] == from->texture) {
                    e->texture = static_cast<int16_t>(m_pTextures[k]);
                    matched = true;
                    break;
                }
            }
            if (!matched) dbg_csol->Output("CSprite::Assign() Error duplicating TPE data for sprite %d\n", source->m_index);
            GR_Texture_Register_Entry(e);
            m_ppTPE[i] = e;
        }
        m_numTPE = m_numOwnedTPE = source->m_numOwnedTPE;
        m_TPEOwned = true;
    } else {
        if (source->m_ppTPE != nullptr && !source->m_TPEOwned) {
            // Shares the game data's entries; the pointer list is this sprite's own.
            m_ppTPE = static_cast<ZZTPageEntry**>(
                VQ_ALLOC(sizeof(ZZTPageEntry*) * static_cast<size_t>(std::max(source->m_numTPE, 1)), true));
            std::memcpy(m_ppTPE, source->m_ppTPE, sizeof(ZZTPageEntry*) * static_cast<size_t>(source->m_numTPE));
            m_numTPE = source->m_numTPE;
            GR_Page_Draw_Changed();
            m_TPEOwned = false;
        }
        if (source->m_numBitmaps > 0) {
            ResizeBitmaps(source->m_numBitmaps);
            for (int32_t i = 0; i < source->m_numBitmaps; ++i)
                m_ppBitmaps[i] = source->m_ppBitmaps[i] != nullptr ? new CBitmap32(source->m_ppBitmaps[i]) : nullptr;
        }
        // With shared game data entries this returns early and makes no textures.
        InitTexture(false, false);
        if (source->m_ppTPE == nullptr || source->m_TPEOwned) InitLocalTPE();
    }
    // The mask fields point at the same bits as the source's. They are set, along with box and
    // frames, before CreateMask runs.
    m_pMaskBase = source->m_pMaskBase;
    m_numMaskBase = source->m_numMaskBase;
    m_sepMasks = source->m_sepMasks;
    CreateMask();
    if (source->m_pNineSlice != nullptr) {
        // A new settings object, so later changes to one sprite's nine-slice do not reach the
        // other.
        auto* settings = new CNineSliceData();
        settings->CopySettings(source->m_pNineSlice);
        Set_NineSliceData(settings);
    }
}

// ---- the table ----

void Sprite_Init() { ClearTable(); }

// Replaces the whole table from a list of n offsets that starts with n. On failure it stops at
// once: sprites stored so far stay in the table, the remaining slots are null.
bool Sprite_Load(uint8_t* payload, uint32_t size, uint8_t* base) {
    // The size is tested first, since size - 4 is unsigned and would wrap for a smaller chunk. The
    // bound also keeps n below 2^30, so the cast to int32 stays positive.
    if (size < 4 || U32At(payload) > (size - 4) / 4) {
        GameFile_Fail("SPRT: the list of sprites does not fit in the chunk");
        return false;
    }
    const uint32_t n = U32At(payload);
    ClearTable();
    if (n == 0) return true;
    ResizeTable(static_cast<int32_t>(n));
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t offset = U32At(payload + 4 + 4 * i);
        // The slot stays null, so later sprites keep their index.
        if (offset == 0) continue;
        if (!WadRangeValid(offset, 15 * 4)) {
            GameFile_Fail("SPRT: sprite %u lies outside the game data", i);
            return false;
        }
        const char* name = WadString(U32At(base + offset));
        if (name == nullptr) {
            GameFile_Fail("SPRT: the name of sprite %u lies outside the game data", i);
            return false;
        }
        auto* sprite = new CSprite();
        if (!sprite->LoadFromChunk(base + offset, base)) {
            delete sprite;
            return false;
        }
        Sprite_Put(static_cast<int>(i), sprite, name);
    }
    return true;
}

// Stores a sprite in a slot and takes it over, growing the table when needed and deleting the
// previous occupant. The sprite must not already be in that slot, and name must not be the slot's
// own string, as both are freed before the new values are stored. A negative index does nothing,
// and the sprite remains the caller's.
void Sprite_Put(int index, CSprite* sprite, const char* name) {
    if (index < 0) return;
    ResizeTable(index + 1);
    if (g_SpriteNames[index] != nullptr) {
        // Taken out of the lookup while the string is still there to compare with.
        Lookup().Delete(g_SpriteNames[index]);
        ZZStrFree(g_SpriteNames[index]);
        g_SpriteNames[index] = nullptr;
    }
    delete g_SpriteItems[index];
    g_SpriteItems[index] = sprite;
    if (name != nullptr) {
        g_SpriteNames[index] = ZZStrDup(name);
        Lookup().Insert(g_SpriteNames[index], index);
    }
    if (sprite != nullptr) {
        sprite->m_index = index;
        // Points at the table's copy, or is null when no name was given.
        sprite->m_pName = g_SpriteNames[index];
    }
}

// Textures come first in the loop because the entries copy their ids. Sprites with entries from
// the game data pass through both calls without getting new ones.
void Sprite_InitTextures() {
    for (int32_t i = 0; i < g_NumberOfSprites; ++i) {
        CSprite* s = g_SpriteItems[i];
        if (s == nullptr) continue;
        s->InitTexture(false, false);
        s->InitLocalTPE();
    }
}


// Never null, so the result can be printed directly. The text for a missing name is not a key of
// the lookup unless a sprite happens to bear it.
const char* Sprite_Name(int index) {
    if (!Sprite_Exists(index) || g_SpriteNames[index] == nullptr) return "<undefined>";
    return g_SpriteNames[index];
}

int Sprite_Find(const char* name) {
    if (name == nullptr) return -1;
    const int32_t* slot = Lookup().Find(name);
    return slot != nullptr ? *slot : -1;
}

// Appends in rising order and does not empty out first.
void Sprite_List(std::vector<int32_t>& out) {
    for (int32_t i = 0; i < g_NumberOfSprites; ++i)
        if (g_SpriteItems[i] != nullptr) out.push_back(i);
}

int CountSprites() {
    int n = 0;
    for (int32_t i = 0; i < g_NumberOfSprites; ++i) n += g_SpriteItems[i] != nullptr ? 1 : 0;
    return n;
}

void FINALIZE_Sprite_Class() { GR_Set_IgnoreSpriteCull(false); }

// Frees the textures of each sprite, then the sprites, the names and the lookup.
void FINALIZE_Sprite_Main() {
    for (int32_t i = 0; i < g_NumberOfSprites; ++i)
        if (g_SpriteItems[i] != nullptr) g_SpriteItems[i]->FreeTexture();
    ClearTable();
}

// An index without a sprite gives speed 1 and type 1, so both outputs are always written.
void Sprite_PlaybackSpeed(int32_t sprite, float* speed, int32_t* type) {
    const CSprite* s = Sprite_Data(sprite);
    *speed = s != nullptr ? s->m_playbackSpeed : 1.0f;
    *type = s != nullptr ? s->m_playbackSpeedType : 1;
}

// False too for an index without a sprite, and for a sprite whose sequence was ignored for want of
// a load hook.
bool Sprite_HasSequence(int32_t sprite) {
    const CSprite* s = Sprite_Data(sprite);
    return s != nullptr && s->m_pSequence != nullptr;
}
