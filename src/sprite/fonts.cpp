/*
 * Builds fonts from three sources shown here (font records in the game data, the frames of a
 * sprite, and the built-in font) and looks up glyphs and advances in them. A font keeps an array
 * of glyph pointers in ascending character order, because lookup is a binary search. The records
 * behind those pointers may lie in the game data or belong to the font, and Clear frees them
 * accordingly. The finished fonts sit in the Font_Main table, which owns them and hands out slot
 * indices that stay fixed when another font is deleted. Font_Load replaces the whole table, while
 * the add and replace functions construct one font and keep it only if it reports itself valid.
 */
#include "sprite/fonts.h"

#include "core/console.h"
#include "core/game_data.h"
#include "core/game_header.h"
#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "core/utf8.h"
#include "sprite/sprites.h"
#include "texture/texture_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

// Copies the bytes because p need not be aligned for a 32-bit read. The value comes out in the
// machine's own byte order.
uint32_t U32At(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
int32_t I32At(const uint8_t* p) { return static_cast<int32_t>(U32At(p)); }
float F32At(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

// A glyph record the font owns: 18 bytes and its kerning pairs, zeroed.
FontGlyph* NewGlyph(int32_t pairs) {
    // The kerning pairs follow the struct directly, 4 bytes a pair, so 3 pairs need 18 + 12 = 30
    // bytes. Allocating as bytes means the record must be released as a byte array too, which
    // DeleteGlyph does.
    auto* block = new uint8_t[18 + 4 * static_cast<size_t>(std::max(pairs, 0))]();
    auto* g = reinterpret_cast<FontGlyph*>(block);
    g->kerningCount = static_cast<int16_t>(std::max(pairs, 0));
    return g;
}
void DeleteGlyph(FontGlyph* g) { delete[] reinterpret_cast<uint8_t*>(g); }

// Establishes the order FindIndex depends on. Entries with the same character keep their relative
// order, and a null entry is not allowed because the comparison reads both records.
void SortGlyphs(FontGlyph** glyphs, int32_t count) {
    std::stable_sort(glyphs, glyphs + count, [](const FontGlyph* a, const FontGlyph* b) { return a->ch < b->ch; });
}

// A null text gives an empty list. The loop relies on the extract call moving p forward past the
// character it read.
std::vector<uint32_t> DecodeUTF8(const char* text) {
    std::vector<uint32_t> out;
    if (text == nullptr) return out;
    const char* p = text;
    while (*p != '\0') out.push_back(utf8_extract_char(&p));
    return out;
}

}  // namespace

// Binary search over the pairs stored after this glyph, keyed by the character before it. A prev
// of -1 means there is no previous character, so nothing is added.
int32_t FontGlyph::KerningFor(int32_t prev) const {
    if (kerningCount <= 0 || prev == -1) return 0;
    const int16_t* pairs = Kerning();
    int32_t lo = 0, hi = kerningCount - 1;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const int32_t key = pairs[2 * mid];
        // Keys are signed 16-bit values, so prev is narrowed the same way: 0x8001 is compared as
        // -32767. The pairs therefore have to be in signed order.
        if (key == static_cast<int16_t>(prev)) return pairs[2 * mid + 1];
        if (key < static_cast<int16_t>(prev))
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return 0;
}

// ---- life cycle ----

CFontVQ::CFontVQ() {
    // Clear does not touch either spread, so both keep the global default that was current at
    // construction.
    m_sdfSpread = g_Font_SDF_Spread;
    m_cache.spread = g_Font_SDF_Spread;
    Clear();
}

CFontVQ::~CFontVQ() {
    Clear();
    m_cache.FreeCells();
}

// Handles three kinds of ownership: records in the game data lose only the pointer array, records
// in one block go with the block, and separately allocated records are deleted one by one.
void CFontVQ::FreeGlyphs() {
    // This test has to come before the block is released, since a non-null block means the
    // pointers lead into it and must not be deleted singly.
    if (m_ppGlyphs != nullptr && m_ownsGlyphRecords && m_pGlyphBlock == nullptr)
        for (int32_t i = 0; i < m_glyphCount; ++i) DeleteGlyph(m_ppGlyphs[i]);
    delete[] m_pGlyphBlock;
    m_pGlyphBlock = nullptr;
    delete[] m_ppGlyphs;
    m_ppGlyphs = nullptr;
    m_ownsGlyphRecords = false;
    m_glyphCount = 0;
}

// Brings the font back to an empty, reusable state, and serves the constructor, the chunk readers
// and the destructor alike. It does not itself reset m_charset, m_antialias or the SDF fields.
void CFontVQ::Clear() {
    ZZStrFree(m_pName);
    m_pName = nullptr;
    m_xScale = m_yScale = 1.0f;
    m_ascenderOffset = m_ascender = 0;
    m_size = 12.0f;
    m_bold = m_italic = false;
    m_first = 32;
    m_last = 128;
    m_valid = true;
    m_spriteIndex = -1;
    // A FreeType face opened on a memory block keeps reading from that block, so the face is
    // closed before the file bytes are freed.
    extern void Font_CloseFace(CFontVQ * font);
    Font_CloseFace(this);
    MemoryManager::Free(m_pFontFile);
    m_pFontFile = nullptr;
    m_fontFileSize = 0;
    // The cells point at glyph records that are about to go.
    m_cache.FreeCells();
    FreeGlyphs();
    delete[] m_pSlots;
    m_pSlots = nullptr;
    FreeTexture();
    // The cache's texture id and pointer are only forgotten here, not freed.
    m_cache.textureId = -1;
    m_cache.texture = nullptr;
    // The registry was given this entry's address, so the entry is unregistered before its memory
    // goes.
    if (m_pOwnTPE != nullptr) {
        GR_Texture_Unregister_Entry(m_pOwnTPE);
        if (m_pOwnTPE->texture >= 0) GR_Texture_Free(m_pOwnTPE->texture);
        delete m_pOwnTPE;
        m_pOwnTPE = nullptr;
    }
    // Not freed: it points either into the game data or at the own entry released above.
    m_pTPE = nullptr;
    m_lineHeight = 0;
    m_effects.outlineColour = 0xFFFFFFFFu;
}

// Resetting the id makes a repeated call harmless, which matters at shutdown, where the destructor
// calls this again through Clear.
void CFontVQ::FreeTexture() {
    if (m_textureId >= 0) GR_Texture_Free(m_textureId);
    m_textureId = -1;
}

// The page entry takes precedence, so a caller receives either an address or a texture id in the
// same integer.
int64_t CFontVQ::GetTexture() const {
    if (m_pTPE != nullptr) return static_cast<int64_t>(reinterpret_cast<intptr_t>(m_pTPE));
    return m_textureId;
}

// ---- glyph lookup ----

int32_t CFontVQ::FindIndex(int32_t code) const {
    int32_t lo = 0, hi = m_glyphCount - 1;
    const uint16_t key = static_cast<uint16_t>(code);
    // Rejects codes beyond 16 bits before the narrowed key is used; otherwise 0x10041 would be
    // found as 0x41, the letter A.
    if (code < 0 || code > 0xFFFF) return -1;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const FontGlyph* g = m_ppGlyphs[mid];
        if (g == nullptr) return -1;  // a table with holes cannot be searched further
        if (g->ch == key) return mid;
        if (g->ch < key)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

// Finds the glyph for a code, falling back to U+25AF (a hollow rectangle) when the font lacks it.
// The result is null when neither exists. With cache set, a run-time font also gets the glyph
// rendered into a cell and marked as in use.
FontGlyph* CFontVQ::GetGlyph(int32_t code, bool cache) {
    if (m_ppGlyphs == nullptr) return nullptr;
    int32_t index = FindIndex(code);
    if (index < 0) {
        // The fallback character itself is missing, so a second search would fail the same way.
        if (code == 0x25AF) return nullptr;
        index = FindIndex(0x25AF);
        if (index < 0) return nullptr;
    }
    FontGlyph* g = m_ppGlyphs[index];
    // Only run-time fonts have slots, and glyphs without an area, such as a blank, never take up a
    // cell.
    if (cache && m_pSlots != nullptr && g->w > 0 && g->h > 0) {
        extern uint32_t Font_FrameCount();
        const uint32_t frame = Font_FrameCount();
        // Position -1, -1 means the glyph is in no cell at the moment. m_pSlots runs parallel to
        // m_ppGlyphs, so the same index serves both.
        if (g->x == -1 && g->y == -1) m_pSlots[index] = m_cache.Insert(g, frame, m_antialias != 0);
        FontCacheSlot* slot = m_pSlots[index];
        // A cell can be handed to another glyph, so the time stamp is renewed only while the slot
        // still holds this one.
        if (slot != nullptr && slot->glyph == g) slot->lastUsed = frame;
    }
    return g;
}

// Passes false so that measuring text neither renders glyphs nor pushes others out of the cache. A
// missing character has the advance of the fallback glyph.
int32_t CFontVQ::GetShift(int32_t code) {
    const FontGlyph* g = GetGlyph(code, false);
    return g != nullptr ? g->shift : 0;
}

// Pairs belong to the current glyph: with a shift of 10 and a pair (65, -2), the result after an A
// is 8.
int32_t CFontVQ::GetShiftWithKerning(int32_t prev, int32_t code) {
    const FontGlyph* g = GetGlyph(code, false);
    if (g == nullptr) return 0;
    return g->shift + g->KerningFor(prev);
}

int32_t zzwcslen(const uint32_t* text) {
    int32_t n = 0;
    if (text == nullptr) return 0;
    while (text[n] != 0) ++n;
    return n;
}

// ---- the font chunk ----

namespace {

// Points the glyph table at m records of the image; false when one lies outside.
bool ReadGlyphTable(CFontVQ* font, const uint8_t* offsets, int32_t m) {
    // Allocates at least one entry, so a font without glyphs still has a table.
    font->m_ppGlyphs = new FontGlyph*[static_cast<size_t>(std::max(m, 1))]();
    // The count stays 0 until all records have passed, so a failure midway leaves no entry that
    // lookup could reach.
    font->m_glyphCount = 0;
    int32_t tallest = 0;
    for (int32_t i = 0; i < m; ++i) {
        const uint32_t off = U32At(offsets + 4 * static_cast<size_t>(i));
        // A zero offset leaves a hole in the table; FindIndex gives up when it lands on one.
        if (off == 0) {
            font->m_ppGlyphs[i] = nullptr;
            continue;
        }
        // Records are used in place as 16-bit fields, hence the even offset. The 18 bytes must be
        // known to exist before kerningCount is read from them.
        if ((off & 1u) != 0 || !WadRangeValid(off, 18)) {
            GameFile_Fail("FONT: glyph %d of font \"%s\" lies outside the game data", i,
                          font->m_pName != nullptr ? font->m_pName : "");
            return false;
        }
        auto* g = reinterpret_cast<FontGlyph*>(g_pWADBaseAddress + off);
        // For a glyph at offset 1000 with 3 pairs, the 12 bytes from 1018 must also lie in the
        // data. KerningFor reads them later without a check of its own.
        if (g->kerningCount < 0 || !WadRangeValid(static_cast<uint64_t>(off) + 18, 4ull * static_cast<uint16_t>(g->kerningCount))) {
            GameFile_Fail("FONT: the kerning pairs of glyph %d of font \"%s\" run past the game data", i,
                          font->m_pName != nullptr ? font->m_pName : "");
            return false;
        }
        font->m_ppGlyphs[i] = g;
        tallest = std::max<int32_t>(tallest, g->h);
    }
    font->m_glyphCount = m;
    // A height given by the record wins; the tallest glyph stands in only when it is 0.
    if (font->m_lineHeight == 0) font->m_lineHeight = tallest;
    return true;
}

// Offset 0 is accepted and means the font has no page. Otherwise the entry is used in place, so
// the game data must outlive the font.
bool ReadPageEntry(CFontVQ* font, uint32_t off) {
    font->m_pTPE = nullptr;
    font->m_texWidth = font->m_texHeight = 0;
    if (off == 0) return true;
    if (!WadRangeValid(off, sizeof(ZZTPageEntry)) || (off & 1u) != 0) {
        GameFile_Fail("FONT: the page entry of font \"%s\" lies outside the game data",
                      font->m_pName != nullptr ? font->m_pName : "");
        return false;
    }
    font->m_pTPE = reinterpret_cast<ZZTPageEntry*>(g_pWADBaseAddress + off);
    font->m_texWidth = font->m_pTPE->w;
    font->m_texHeight = font->m_pTPE->h;
    return true;
}

// Splits one word into first character, charset and antialias level plus one: 0x02010020 gives
// first 32, charset 1 and antialias 1. A zero charset or antialias byte leaves the present value
// alone.
void ApplyPacked(CFontVQ* font, uint32_t packed) {
    font->m_first = static_cast<int32_t>(packed & 0xFFFFu);
    const int32_t charset = static_cast<int32_t>((packed >> 16) & 0xFFu);
    const int32_t aa = static_cast<int32_t>((packed >> 24) & 0xFFu);
    if (charset != 0) font->m_charset = charset;
    if (aa != 0) font->m_antialias = aa - 1;
}

}  // namespace

// Reads the 60-byte record header followed by the glyph offsets; versions up to 16 go to the
// 44-byte layout instead. A failure after Clear leaves the font partly filled, and Font_Load then
// deletes it.
bool CFontVQ::LoadFromChunk(const uint8_t* record) {
    if (g_wadVersion <= 16) return LoadFromChunk_Prev(record);
    const uint64_t at = static_cast<uint64_t>(record - g_pWADBaseAddress);
    if (!WadRangeValid(at, 60)) {
        GameFile_Fail("FONT: a font record lies outside the game data");
        return false;
    }
    Clear();
    const char* face = WadString(U32At(record + 4));
    m_pName = face != nullptr ? ZZStrDup(face) : nullptr;
    if (!ReadPageEntry(this, U32At(record + 28))) return false;
    // The sign of the stored size is dropped.
    m_size = std::fabs(F32At(record + 8));
    m_ascenderOffset = I32At(record + 40);
    m_ascender = I32At(record + 44);
    m_sdfSpread = I32At(record + 48);
    m_sdf = m_sdfSpread > 0;
    m_bold = I32At(record + 12) != 0;
    m_italic = I32At(record + 16) != 0;
    ApplyPacked(this, U32At(record + 20));
    m_last = I32At(record + 24);
    m_xScale = F32At(record + 32);
    m_yScale = F32At(record + 36);
    m_lineHeight = I32At(record + 52);
    const int32_t m = I32At(record + 56);
    // Checks the offset list before the table is allocated, so 100 glyphs need 400 bytes after the
    // header. The negative test comes first because the cast would turn such a count into a huge
    // one.
    if (m < 0 || !WadRangeValid(at + 60, 4ull * static_cast<uint32_t>(m))) {
        GameFile_Fail("FONT: the %d glyphs of font \"%s\" run past the game data", m, m_pName != nullptr ? m_pName : "");
        return false;
    }
    return ReadGlyphTable(this, record + 60, m);
}

// The older layout stores the size as an integer and has no ascender, SDF spread or line height,
// which puts the glyph count at byte 40 and the offsets at 44.
bool CFontVQ::LoadFromChunk_Prev(const uint8_t* record) {
    const uint64_t at = static_cast<uint64_t>(record - g_pWADBaseAddress);
    if (!WadRangeValid(at, 44)) {
        GameFile_Fail("FONT: a font record lies outside the game data");
        return false;
    }
    Clear();
    const char* face = WadString(U32At(record + 4));
    m_pName = face != nullptr ? ZZStrDup(face) : nullptr;
    if (!ReadPageEntry(this, U32At(record + 28))) return false;
    m_size = static_cast<float>(I32At(record + 8));
    m_bold = I32At(record + 12) != 0;
    m_italic = I32At(record + 16) != 0;
    ApplyPacked(this, U32At(record + 20));
    m_last = I32At(record + 24);
    m_xScale = F32At(record + 32);
    m_yScale = F32At(record + 36);
    // Zero makes ReadGlyphTable use the tallest glyph as the line height.
    m_lineHeight = 0;
    const int32_t m = I32At(record + 40);
    if (m < 0 || !WadRangeValid(at + 44, 4ull * static_cast<uint32_t>(m))) {
        GameFile_Fail("FONT: the %d glyphs of font \"%s\" run past the game data", m, m_pName != nullptr ? m_pName : "");
        return false;
    }
    return ReadGlyphTable(this, record + 44, m);
}

// ---- sprite fonts ----

CFontVQ::CFontVQ(int32_t spriteIndex, const char* map, bool proportional, int32_t separation) : CFontVQ() {
    CSprite* sprite = Sprite_Data(spriteIndex);
    if (sprite != nullptr && sprite->m_pName != nullptr) m_pName = ZZStrDup(sprite->m_pName);
    // The first frame must have an image in one of the two storage forms. If not, m_valid turns
    // false, which makes Append or Replace discard the font.
    const bool framed = sprite != nullptr && sprite->m_numb > 0 &&
                        ((sprite->m_ppTPE != nullptr && sprite->m_numTPE > 0 && sprite->m_ppTPE[0] != nullptr) ||
                         (sprite->m_ppBitmaps != nullptr && sprite->m_numBitmaps > 0 && sprite->m_ppBitmaps[0] != nullptr));
    if (!framed) {
        m_valid = false;
        return;
    }
    m_spriteIndex = spriteIndex;
    const std::vector<uint32_t> chars = DecodeUTF8(map);
    // The shorter of map and sprite decides: a map of ABC on a sprite with 2 frames yields glyphs
    // for A and B only.
    int32_t count = std::min<int32_t>(static_cast<int32_t>(chars.size()), sprite->m_numb);
    const bool hasSpace = std::find(chars.begin(), chars.end(), 32u) != chars.end();
    // A map without a space gets one added as an extra glyph with no frame of its own. An empty
    // map gets it too, so there is at least one glyph and entry 0 can be read below.
    const bool appendSpace = chars.empty() || !hasSpace;
    const int32_t frames = count;
    if (appendSpace) ++count;

    m_ppGlyphs = new FontGlyph*[static_cast<size_t>(count)]();
    m_ownsGlyphRecords = true;
    m_glyphCount = count;
    int32_t widest = -999;
    bool anyNonSpace = false;
    for (int32_t i = 0; i < count; ++i) {
        FontGlyph* g = NewGlyph(0);
        m_ppGlyphs[i] = g;
        const bool extra = i >= frames;
        g->ch = static_cast<uint16_t>(extra ? 32u : chars[static_cast<size_t>(i)]);
        // Holds the frame index, not a width, so the link to the frame survives the sorting.
        g->w = static_cast<int16_t>(i);
        g->h = static_cast<int16_t>(sprite->m_height);
        m_lineHeight = std::max(m_lineHeight, static_cast<int32_t>(g->h));
        if (!proportional) {
            g->shift = static_cast<int16_t>(static_cast<int32_t>(static_cast<float>(sprite->m_width + separation)));
            g->offset = 0;
        } else {
            // Proportional advance covers only the visible part of the frame. With an xOffset of
            // 3, a crop width of 8 and a separation of 1, the shift is 9 and the offset -3, which
            // moves the image's left edge back to the pen.
            float left = 0, right = static_cast<float>(sprite->m_width);
            if (!extra) {
                // Vector and SWF frames, and frames without a page entry, are measured through
                // their bounding box instead.
                const bool bitmapKind = sprite->m_kind != eSpriteKind_SWF && sprite->m_kind != eSpriteKind_Vector;
                if (bitmapKind && sprite->m_ppTPE != nullptr && i < sprite->m_numTPE && sprite->m_ppTPE[i] != nullptr) {
                    left = sprite->m_ppTPE[i]->xOffset;
                    right = left + sprite->m_ppTPE[i]->cropWidth;
                } else {
                    tagZZRECT r{};
                    sprite->GetBoundingBoxImg(&r, i);
                    left = r.left;
                    right = r.right;
                }
            }
            g->shift = static_cast<int16_t>(static_cast<int32_t>(right - left + static_cast<float>(separation)));
            g->offset = static_cast<int16_t>(static_cast<int32_t>(-left));
        }
        if (!extra && g->ch != 32) {
            anyNonSpace = true;
            widest = std::max<int32_t>(widest, g->shift);
        }
    }
    // The added space is as wide as the widest other character: advances of 7, 9 and 5 give 9.
    // This must happen before sorting, while that glyph is still the last entry.
    if (appendSpace) m_ppGlyphs[count - 1]->shift = static_cast<int16_t>(anyNonSpace ? widest : -999);
    SortGlyphs(m_ppGlyphs, count);
    // After sorting, entry 0 has the lowest code. m_last comes from the glyph count, not from the
    // highest code; lookup uses neither bound.
    m_first = m_ppGlyphs[0]->ch;
    m_last = m_first + count;
}

// ---- the built-in font ----

CFontVQ::CFontVQ(const ZZEmbeddedFont* e) : CFontVQ() {
    // If the texture cannot be created, the font has no page, but the glyphs are still set up and
    // text can be measured.
    const int32_t tex = GR_Texture_Create_Bytes(e->atlasWidth, e->atlasHeight, e->atlas());
    if (tex >= 0) {
        // One entry spans the whole atlas from 0, 0, so the glyph positions can be used as they
        // are.
        m_pOwnTPE = new ZZTPageEntry{0, 0, static_cast<int16_t>(e->atlasWidth), static_cast<int16_t>(e->atlasHeight),
                                     0, 0, static_cast<int16_t>(e->atlasWidth), static_cast<int16_t>(e->atlasHeight),
                                     static_cast<int16_t>(e->atlasWidth), static_cast<int16_t>(e->atlasHeight),
                                     static_cast<int16_t>(tex)};
        GR_Texture_Register_Entry(m_pOwnTPE);
        m_pTPE = m_pOwnTPE;
        m_texWidth = e->atlasWidth;
        m_texHeight = e->atlasHeight;
    }
    m_size = static_cast<float>(e->size);
    m_bold = e->bold != 0;
    m_italic = e->italic != 0;
    ApplyPacked(this, e->packed);
    m_last = e->last;
    m_xScale = e->xScale;
    m_yScale = e->yScale;
    m_pName = ZZStrDup(e->faceName);
    size_t bytes = 0;
    // Adds up the space for all records first so that one block can hold them. The loop below must
    // advance by the same amounts: glyphs with 0 and 2 pairs take 18 + 26 = 44 bytes, the second
    // starting at 18.
    for (int32_t i = 0; i < e->glyphCount; ++i) bytes += 18 + 4 * static_cast<size_t>(std::max<int16_t>(e->glyphs[i].kerningCount, 0));
    m_pGlyphBlock = new uint8_t[std::max<size_t>(bytes, 1)]();
    m_ppGlyphs = new FontGlyph*[static_cast<size_t>(std::max(e->glyphCount, 1))]();
    m_ownsGlyphRecords = true;
    m_glyphCount = e->glyphCount;
    uint8_t* at = m_pGlyphBlock;
    // The records are copied in the given order and not sorted, so the embedded glyphs must
    // already be in ascending character order.
    for (int32_t i = 0; i < e->glyphCount; ++i) {
        const ZZEmbeddedGlyph& s = e->glyphs[i];
        auto* g = reinterpret_cast<FontGlyph*>(at);
        *g = FontGlyph{s.ch, s.x, s.y, s.w, s.h, s.shift, s.offset, 0, std::max<int16_t>(s.kerningCount, 0)};
        if (g->kerningCount > 0) std::memcpy(g->Kerning(), s.kerning, 4 * static_cast<size_t>(g->kerningCount));
        m_ppGlyphs[i] = g;
        m_lineHeight = std::max<int32_t>(m_lineHeight, g->h);
        at += 18 + 4 * static_cast<size_t>(g->kerningCount);
    }
}

// ---- the font table ----

namespace Font_Main {
// items and names run in parallel. Slots from number up to capacity are null, and so is the slot
// of a deleted font, so a valid index does not guarantee a font.
int32_t capacity = 0;
CFontVQ** items = nullptr;
char** names = nullptr;
int32_t number = 0;
}  // namespace Font_Main

namespace {

// Walks the full capacity, which works because unused slots are null.
void EmptyTable() {
    using namespace Font_Main;
    for (int32_t i = 0; i < capacity; ++i) {
        delete items[i];
        ZZStrFree(names[i]);
    }
    delete[] items;
    delete[] names;
    items = nullptr;
    names = nullptr;
    capacity = number = 0;
}

// Only ever grows, and leaves number to the caller. The fonts themselves do not move, but a saved
// copy of items or names is stale afterwards.
void ResizeTable(int32_t n) {
    using namespace Font_Main;
    if (n <= capacity) return;
    auto* ni = new CFontVQ*[static_cast<size_t>(n)]();
    auto* nn = new char*[static_cast<size_t>(n)]();
    for (int32_t i = 0; i < capacity; ++i) {
        ni[i] = items[i];
        nn[i] = names[i];
    }
    delete[] items;
    delete[] names;
    items = ni;
    names = nn;
    capacity = n;
}

// Puts a constructed font into a new slot at the end; -1 (font deleted) when it is not valid.
int32_t Append(CFontVQ* font) {
    using namespace Font_Main;
    // Grows five slots at a time, so a full table of 10 becomes 15.
    if (number == capacity) ResizeTable(number + 5);
    ++number;
    // The font is consumed either way: stored, or deleted here with the count put back.
    if (!font->m_valid) {
        delete font;
        --number;
        return -1;
    }
    const int32_t index = number - 1;
    items[index] = font;
    char name[256];
    std::snprintf(name, sizeof(name), "__newfont%d", index);
    ZZStrFree(names[index]);
    names[index] = ZZStrDup(name);
    return index;
}

// Makes the map for a run of characters, one per frame: 3 frames starting at 65 give ABC. A sprite
// that does not exist gives an empty map.
std::string ConsecutiveMap(int32_t sprite, int32_t first) {
    CSprite* s = Sprite_Data(sprite);
    const int32_t frames = s != nullptr ? s->m_numb : 0;
    std::string map;
    for (int32_t i = 0; i < frames; ++i) {
        char buf[8] = {};
        char* p = buf;
        utf8_add_char(&p, static_cast<uint32_t>(first + i));
        map.append(buf, static_cast<size_t>(p - buf));
    }
    return map;
}

// Takes over the font and expects a checked index. A refused font leaves the old one in place;
// otherwise the old one is deleted, so pointers to it go stale, while the slot keeps its name.
bool Replace(int32_t index, CFontVQ* font) {
    using namespace Font_Main;
    if (!font->m_valid) {
        delete font;
        return false;
    }
    delete items[index];
    items[index] = font;
    return true;
}

}  // namespace

void Font_ResetTable() { EmptyTable(); }

// Fills the table from a count followed by that many record offsets. Ranges are tested as offsets
// from g_pWADBaseAddress, so base has to be that same address. After a failure the fonts read so
// far stay in the table.
bool Font_Load(uint8_t* payload, uint32_t size, uint8_t* base) {
    // The size is tested first so that the subtraction cannot wrap, and dividing avoids overflow
    // in count times 4. A 44-byte chunk has room for 10 fonts.
    if (size < 4 || U32At(payload) > (size - 4) / 4) {
        GameFile_Fail("FONT: the list of fonts does not fit in the chunk");
        return false;
    }
    const uint32_t n = U32At(payload);
    EmptyTable();
    ResizeTable(static_cast<int32_t>(n));
    // Set before the loop so that a font keeps its index from the file even when earlier offsets
    // are 0 and leave empty slots.
    Font_Main::number = static_cast<int32_t>(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t off = U32At(payload + 4 + 4 * i);
        if (off == 0) continue;
        // Eight bytes cover the name and face offsets; LoadFromChunk checks the rest of the
        // record.
        if (!WadRangeValid(off, 8)) {
            GameFile_Fail("FONT: font %u lies outside the game data", i);
            return false;
        }
        const char* name = WadString(U32At(base + off));
        if (name == nullptr) {
            GameFile_Fail("FONT: the name of font %u lies outside the game data", i);
            return false;
        }
        auto* font = new CFontVQ();
        if (!font->LoadFromChunk(base + off)) {
            delete font;
            return false;
        }
        Font_Main::items[i] = font;
        Font_Main::names[i] = ZZStrDup(name);
    }
    return true;
}

int32_t Font_Number() { return Font_Main::number; }

bool Font_Exists(int32_t index) {
    return index >= 0 && index < Font_Main::number && Font_Main::items[index] != nullptr;
}

// Does not return null. A real name belongs to the table and is gone once the font is deleted.
const char* Font_Name(int32_t index) {
    if (!Font_Exists(index) || Font_Main::names[index] == nullptr) return "<undefined>";
    return Font_Main::names[index];
}

// Compares case-sensitively and returns the lowest matching index.
int32_t Font_Find(const char* name) {
    if (name == nullptr) return -1;
    for (int32_t i = 0; i < Font_Main::number; ++i)
        if (Font_Main::items[i] != nullptr && Font_Main::names[i] != nullptr && std::strcmp(Font_Main::names[i], name) == 0)
            return i;
    return -1;
}

// Adds to out without emptying it first.
void Font_List(std::vector<int32_t>& out) {
    for (int32_t i = 0; i < Font_Main::number; ++i)
        if (Font_Main::items[i] != nullptr) out.push_back(i);
}

// Null also for an index in range whose slot is empty.
CFontVQ* Font_Data(int32_t index) {
    if (index < 0 || index >= Font_Main::number) return nullptr;
    return Font_Main::items[index];
}

// Counts fonts, not slots: after one of 3 is deleted this gives 2, while Font_Number still gives
// 3.
int32_t CountFonts() {
    int32_t n = 0;
    for (int32_t i = 0; i < Font_Main::number; ++i)
        if (Font_Main::items[i] != nullptr) ++n;
    return n;
}

int32_t Font_Add(const char* name, float size, bool bold, bool italic, int32_t first, int32_t last) {
    return Append(new CFontVQ(name, size, bold, italic, first, last));
}

int32_t Font_AddSprite(int32_t sprite, int32_t first, bool proportional, int32_t separation) {
    const std::string map = ConsecutiveMap(sprite, first);
    return Append(new CFontVQ(sprite, map.c_str(), proportional, separation));
}

int32_t Font_AddSpriteExt(int32_t sprite, const char* map, bool proportional, int32_t separation) {
    return Append(new CFontVQ(sprite, map, proportional, separation));
}

// The index is checked before anything is built. An emptied slot is accepted, as deleting null
// does nothing.
bool Font_ReplaceSprite(int32_t index, int32_t sprite, int32_t first, bool proportional, int32_t separation) {
    if (index < 0 || index >= Font_Main::number) return false;
    const std::string map = ConsecutiveMap(sprite, first);
    return Replace(index, new CFontVQ(sprite, map.c_str(), proportional, separation));
}

bool Font_ReplaceSpriteExt(int32_t index, int32_t sprite, const char* map, bool proportional, int32_t separation) {
    if (index < 0 || index >= Font_Main::number) return false;
    return Replace(index, new CFontVQ(sprite, map, proportional, separation));
}

// Leaves an empty slot and does not lower number, so the other fonts keep their indices and Append
// does not reuse this one.
bool Font_Delete(int32_t index) {
    if (!Font_Exists(index)) return false;
    delete Font_Main::items[index];
    Font_Main::items[index] = nullptr;
    ZZStrFree(Font_Main::names[index]);
    Font_Main::names[index] = nullptr;
    return true;
}

// Releases the textures of all fonts first, then deletes the fonts; their ids are -1 by then, so
// none is freed twice.
void FINALIZE_Font_Main() {
    for (int32_t i = 0; i < Font_Main::capacity; ++i)
        if (Font_Main::items[i] != nullptr) Font_Main::items[i]->FreeTexture();
    EmptyTable();
}
