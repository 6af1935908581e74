// Run-time fonts: a font file read through FreeType, its glyph table and
// kerning built at once, glyph images rendered on first use into the font's
// LRU glyph cache; the SDF spread and the SDF programs around a text draw; the
// text effect parameters.
#include "sprite/fonts.h"
#include "sprite/text.h"

#include "core/arguments.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "core/object.h"
#include "core/value.h"
#include "graphics/device.h"
#include "graphics/graphics_perf.h"
#include "graphics/glsl_programs.h"
#include "graphics/matrices.h"
#include "graphics/render_state.h"
#include "graphics/sdf_programs.h"
#include "graphics/vertex_batch.h"
#include "io/file_paths.h"
#include "io/load_save.h"
#include "texture/gl_texture.h"
#include "texture/texture_table.h"
#include "vm/struct_prototypes.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Font_Init opens the one FreeType library that the run-time fonts share and reads back its
// distance field spread. A font is then built in a chain: the constructor calls CreateIt, which
// finds the file's bytes, and CreateFromMemory opens the face, measures the glyphs and creates an
// empty cache texture. Glyph images come later, when Insert renders one into the least recently
// used cell and uploads that part of the texture. An SDF draw sits between
// Font_Start_Rendering_SDF and Font_End_Rendering_SDF, which share g_SDF; its active field tells
// whether such a bracket is open.
void* g_FreeTypeLibrary = nullptr;
bool g_FontAntialias = true;
// Mirrors the spread currently set in the library, which is one value for all fonts;
// Font_Start_Rendering_SDF compares a font's own spread with it and sets the property only when
// they differ.
int32_t g_Font_SDF_Spread = 8;
extern int32_t g_nFontTextureSize;

namespace {

FT_Library Library() { return static_cast<FT_Library>(g_FreeTypeLibrary); }

// Largest point size a run-time font is made at: its glyphs must still fit a
// cache texture.
constexpr float kMaxFontSize = 512.0f;
// Largest edge of a glyph cache texture.
constexpr int32_t kMaxCacheSize = 8192;
constexpr uint32_t kEmptyPixel = 0x00FFFFFFu;  // R, G, B 255, A 0 in memory order

// FreeType metrics are 26.6 fixed point, 64 units to a pixel. Going through double rounds negative
// values correctly too: 65 gives 2 and -65 gives -1, where FloorDiv64 gives 1 and -2.
int32_t CeilDiv64(FT_Pos v) { return static_cast<int32_t>(std::ceil(static_cast<double>(v) / 64.0)); }
int32_t FloorDiv64(FT_Pos v) { return static_cast<int32_t>(std::floor(static_cast<double>(v) / 64.0)); }

}  // namespace

uint32_t Font_FrameCount() { return GraphicsPerf::ms_frameCount; }

// Must run before the font file's bytes are released, because a memory face keeps reading from
// them. Clearing the pointer makes a second call harmless.
void Font_CloseFace(CFontVQ* font) {
    if (font->m_cache.face != nullptr) FT_Done_Face(static_cast<FT_Face>(font->m_cache.face));
    font->m_cache.face = nullptr;
}

void Font_ResetTable();

void Font_Init() {
    // A library left from an earlier call is kept, so faces opened with it stay valid; only the
    // spread is read again below.
    if (g_FreeTypeLibrary == nullptr) {
        FT_Library lib = nullptr;
        const FT_Error err = FT_Init_FreeType(&lib);
        if (err != 0) {
            dbg_csol->Output("Error while initialising FreeType %d\n", err);
        } else {
            g_FreeTypeLibrary = lib;
        }
    }
    if (g_FreeTypeLibrary != nullptr) {
        FT_Int spread = 0;
        const FT_Error err = FT_Property_Get(Library(), "bsdf", "spread", &spread);
        if (err != 0)
            dbg_csol->Output("Couldn't get SDF spread value from FreeType %d\n", err);
        else
            g_Font_SDF_Spread = spread;
    }
    Font_ResetTable();
    // The built-in font's texture goes with the textures of the earlier game.
    delete Graphics_Text::deffont;
    // Both pointers are cleared because the current font may be the one just deleted.
    Graphics_Text::deffont = nullptr;
    Graphics_Text::thefont = nullptr;
}

// ---- the run-time font ----

CFontVQ::CFontVQ(const char* name, float size, bool bold, bool italic, int32_t first, int32_t last) : CFontVQ() {
    m_pName = ZZStrDup(name != nullptr ? name : "");
    // NaN and negative sizes are 0 (refused by FreeType); huge ones are capped.
    m_size = size >= 0.0f ? std::min(size, kMaxFontSize) : 0.0f;
    m_bold = bold;
    m_italic = italic;
    // These bounds hold until the face is read: CreateFromMemory replaces m_last with the highest
    // code it keeps, while m_first stays as the lower limit for kerning.
    m_first = std::max(first, 0);
    m_last = std::min(last, 255);
    m_charset = 0;
    m_antialias = g_FontAntialias ? 3 : 0;
    // The result is dropped here; a failed load shows in m_valid, which the failure paths set to
    // false.
    CreateIt();
}

namespace {

// One kerning entry without its right glyph, which is the map key. The value is in font design
// units and is scaled to pixels in CreateFromMemory.
struct KernPair {
    FT_UInt left;
    int16_t value;
};

// Pairs of the font file's 'kern' table keyed by the right glyph, in table order.
std::unordered_map<FT_UInt, std::vector<KernPair>> ReadKernTable(FT_Face face) {
    std::unordered_map<FT_UInt, std::vector<KernPair>> out;
    if (!FT_HAS_KERNING(face)) return out;
    FT_ULong length = 0;
    // A null buffer makes FreeType report only the table's length. Fewer than 4 bytes cannot hold
    // the version and the subtable count, so the font then has no pairs.
    if (FT_Load_Sfnt_Table(face, TTAG_kern, 0, nullptr, &length) != 0 || length < 4) return out;
    std::vector<uint8_t> t(length);
    if (FT_Load_Sfnt_Table(face, TTAG_kern, 0, t.data(), &length) != 0) return out;
    // Font tables are big-endian: bytes 0x01 0x02 read as 258. There is no bounds check here, so
    // each use must first make sure that at + 1 lies inside the table.
    auto u16 = [&](size_t at) -> uint32_t { return (static_cast<uint32_t>(t[at]) << 8) | t[at + 1]; };
    const uint32_t tables = u16(2);
    size_t at = 4;
    // The declared subtable count is not relied on alone: the loop also stops when no full 6-byte
    // subtable header is left.
    for (uint32_t i = 0; i < tables && at + 6 <= length; ++i) {
        const size_t subLength = u16(at + 2);
        // The end is held between the 6-byte header and the end of the data, so a wrong length
        // cannot lead the reads below past the buffer.
        const size_t end = std::min<size_t>(at + std::max<size_t>(subLength, 6), length);
        const uint8_t format = t[at + 4];
        const uint8_t coverage = t[at + 5];
        // Only format 0 (a plain pair list) with horizontal kerning values is read; the low
        // coverage bits must be 01, since the second bit marks minimum values. The 20 bytes are
        // the 14 before the first pair plus one 6-byte pair.
        if (format == 0 && (coverage & 3) == 1 && at + 20 <= end) {
            // The declared pair count is cut to what the subtable can hold: 32 bytes leave (32 -
            // 14) / 6 = 3 pairs, whatever the header says.
            const size_t count = std::min<size_t>(u16(at + 6), (end - (at + 14)) / 6);
            for (size_t p = 0; p < count; ++p) {
                const size_t q = at + 14 + 6 * p;
                // A record is left glyph, right glyph, value. The cast restores the sign, so
                // 0xFFCE becomes -50. Keying by the right glyph suits the glyph records, which
                // each store the pairs they end.
                out[u16(q + 2)].push_back({u16(q), static_cast<int16_t>(u16(q + 4))});
            }
        }
        // A zero length would leave the offset where it is and read the same subtable again.
        if (subLength == 0) break;
        at += subLength;
    }
    return out;
}

}  // namespace

// Finds the font file and hands its bytes on. The save area is tried first, so a file there wins
// over one of the same name in the bundle. Once CreateFromMemory is called the font holds the
// buffer.
bool CFontVQ::CreateIt() {
    auto fail = [this]() {
        m_valid = false;
        return false;
    };
    const char* name = m_pName != nullptr ? m_pName : "";
    // Names go through the file resolver: nothing outside the game's areas is read.
    ResolvedPath resolved;
    std::string why;
    size_t length = 0;
    uint8_t* bytes = nullptr;
    if (File_ResolveName(name, false, false, &resolved, &why) && LoadSave::SaveFileExists(name))
        bytes = LoadSave::ReadSaveFile(name, &length);
    else if (File_ResolveName(name, false, true, &resolved, &why) && LoadSave::BundleFileExists(name))
        bytes = LoadSave::ReadBundleFile(name, &length);
    // The same message covers a missing file and a missing library. In the second case the bytes
    // were already read and belong to no font yet, so they are freed here.
    if (bytes == nullptr || g_FreeTypeLibrary == nullptr) {
        if (bytes != nullptr) MemoryManager::Free(bytes);
        dbg_csol->Output("FreeType :: unable to find font file %s\n", name);
        return fail();
    }
    return CreateFromMemory(bytes, length);
}

// Builds everything but the glyph images. The buffer is stored in the font before the first check,
// so it stays with the font when a later step fails. Success returns true and leaves m_valid as it
// was.
bool CFontVQ::CreateFromMemory(uint8_t* bytes, size_t length) {
    auto fail = [this]() {
        m_valid = false;
        return false;
    };
    const char* name = m_pName != nullptr ? m_pName : "";
    m_pFontFile = bytes;
    m_fontFileSize = static_cast<uint32_t>(length);
    if (g_FreeTypeLibrary == nullptr) return fail();

    FT_Face face = nullptr;
    // FreeType does not copy the memory it is given: m_pFontFile must stay in place and unchanged
    // until the face is closed.
    FT_Error err = FT_New_Memory_Face(Library(), m_pFontFile, static_cast<FT_Long>(length), 0, &face);
    if (err != 0) {
        dbg_csol->Output("FreeType :: error = %08x(%d) :: Unable to open font file %s\n", err, err, name);
        return fail();
    }
    // Stored before the remaining steps so that Font_CloseFace can still reach the face if one of
    // them fails.
    m_cache.face = face;
    // The size is passed in 26.6 points at 96 dpi: 12 points become 768 units and give an em of 12
    // * 96 / 72 = 16 pixels. A width of 0 means the same as the height.
    err = FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(m_size * 64.0f), 96, 96);
    if (err != 0) {
        dbg_csol->Output("FreeType :: error = %08x(%d) :: Unable to set font pixel size\n", err, err);
        return fail();
    }
    // Character codes are treated as Unicode from here on, both in the walk below and in Insert's
    // lookup, so a font without such a map is refused.
    err = FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    if (err != 0) {
        dbg_csol->Output("FreeType :: error = %08x(%d) :: Unable to select unicode font character map\n", err, err);
        return fail();
    }

    // The character map: every code below 0x10000 gets a glyph.
    std::vector<std::pair<FT_ULong, FT_UInt>> codes;
    // Counts every mapped code, including those from 0x10000 up that get no record; it is used
    // only to size the cache texture.
    int32_t walked = 0;
    FT_ULong last = 0;
    FT_UInt gi = 0;
    // FreeType signals the end of the map with glyph index 0, not with a special code.
    for (FT_ULong c = FT_Get_First_Char(face, &gi); gi != 0; c = FT_Get_Next_Char(face, c, &gi)) {
        ++walked;
        if (c < 0x10000) {
            codes.emplace_back(c, gi);
            last = std::max(last, c);
        }
    }
    // Every code kept is at most this value, so the range tests below exclude codes only through
    // m_first.
    m_last = static_cast<int32_t>(std::min<FT_ULong>(last, INT_MAX));
    // The extra entry is for the space record added by hand, which exists even when the font maps
    // no codes at all.
    const int32_t count = 1 + static_cast<int32_t>(codes.size());

    m_ppGlyphs = new FontGlyph*[static_cast<size_t>(count)]();
    m_ownsGlyphRecords = true;
    m_glyphCount = 0;
    auto addGlyph = [this](FontGlyph* g) { m_ppGlyphs[m_glyphCount++] = g; };

    // 18 bytes are the fixed part of a glyph record, without kerning pairs. The block is zeroed,
    // so if the space glyph cannot be loaded its advance stays 0.
    FontGlyph* space = reinterpret_cast<FontGlyph*>(new uint8_t[18]());
    space->ch = 32;
    if (FT_Load_Glyph(face, FT_Get_Char_Index(face, 32), FT_LOAD_DEFAULT) == 0)
        space->shift = static_cast<int16_t>(CeilDiv64(face->glyph->advance.x));
    addGlyph(space);

    // Listed codes (in the range asked for) may be the left side of a pair.
    std::unordered_map<FT_UInt, FT_ULong> listed;
    // Maps glyph index back to character code. emplace keeps the first entry, and codes are walked
    // in rising order, so if 32 and 160 share a glyph, only 32 is found as the left side of a
    // pair.
    for (const auto& [c, g] : codes)
        if (static_cast<int64_t>(c) >= m_first && static_cast<int64_t>(c) <= m_last) listed.emplace(g, c);
    const auto kern = ReadKernTable(face);
    const FT_Pos ascender = face->size->metrics.ascender;
    // Kept in 26.6 units, not pixels: Insert subtracts each glyph's bearing from it before
    // rounding, so both places agree on the baseline.
    m_cache.ascender = static_cast<int32_t>(ascender);

    for (const auto& [c, index] : codes) {
        FT_Load_Glyph(face, index, FT_LOAD_DEFAULT);
        std::vector<std::pair<int16_t, int16_t>> pairs;
        if (static_cast<int64_t>(c) >= m_first && static_cast<int64_t>(c) <= m_last) {
            auto it = kern.find(index);
            if (it != kern.end())
                for (const KernPair& p : it->second) {
                    auto left = listed.find(p.left);
                    if (left == listed.end()) continue;
                    // x_scale is a 16.16 factor from design units to 26.6 pixels, so the product
                    // can be rounded like the other metrics.
                    const FT_Long scaled = FT_MulFix(p.value, face->size->metrics.x_scale);
                    // Adding 32 before the floor rounds to the nearest pixel: -40 becomes -8 and
                    // then -1, while -20 becomes 12 and then 0.
                    pairs.emplace_back(static_cast<int16_t>(left->second), static_cast<int16_t>(FloorDiv64(scaled + 32)));
                }
        }
        // Lookups bisect the pairs by previous code.
        std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        // The pairs follow the 18 fixed bytes in the same block, 4 bytes each: three pairs take 18
        // + 12 = 30 bytes.
        auto* block = new uint8_t[18 + 4 * pairs.size()]();
        auto* g = reinterpret_cast<FontGlyph*>(block);
        const FT_Glyph_Metrics& m = face->glyph->metrics;
        g->ch = static_cast<uint16_t>(c);
        // -1 marks a glyph that has no place in the cache texture; Insert sets the real position,
        // and eviction or a rebuild brings the -1 back.
        g->x = g->y = -1;
        g->w = static_cast<int16_t>(CeilDiv64(m.width));
        // The height runs from the top of the line to the bottom of the glyph, not just over its
        // ink. Adding 63 before the floor rounds up: ascender 900, bearing 640 and height 640 give
        // 963 / 64, so 15 pixels.
        g->h = static_cast<int16_t>(FloorDiv64(ascender + 63 + m.height - m.horiBearingY));
        g->shift = static_cast<int16_t>(CeilDiv64(m.horiAdvance));
        g->offset = static_cast<int16_t>(CeilDiv64(m.horiBearingX));
        g->yOffset = 0;
        // The count field is 16-bit signed, so pairs beyond 32767 are not copied, though the block
        // has room for them.
        g->kerningCount = static_cast<int16_t>(std::min<size_t>(pairs.size(), 0x7FFF));
        for (int32_t p = 0; p < g->kerningCount; ++p) {
            g->Kerning()[2 * p] = pairs[static_cast<size_t>(p)].first;
            g->Kerning()[2 * p + 1] = pairs[static_cast<size_t>(p)].second;
        }
        addGlyph(g);
    }
    // The sort is stable, so the space record made by hand stays ahead of the font's own record
    // for code 32.
    std::stable_sort(m_ppGlyphs, m_ppGlyphs + m_glyphCount,
                     [](const FontGlyph* a, const FontGlyph* b) { return a->ch < b->ch; });
    m_lineHeight = CeilDiv64(face->size->metrics.height);

    // The cache texture: T x T, or smaller for a font with few glyphs.
    const int32_t T = std::clamp(g_nFontTextureSize, 16, kMaxCacheSize);
    const int64_t cellW = CeilDiv64(face->size->metrics.max_advance) + 4;
    const int64_t cellH = static_cast<int64_t>(m_lineHeight) + 4;
    const int64_t area = std::max<int64_t>(cellW * cellH, 1);
    // The number of whole cells a T x T texture holds, each cell being the widest advance by the
    // line height with 4 pixels to spare.
    const int64_t want = (T / std::max<int64_t>(cellH, 1)) * (T / std::max<int64_t>(cellW, 1));
    int64_t S = T;
    while (S * S / area < want && S < kMaxCacheSize) S *= 2;
    // The side is halved while the area could hold more than four times the mapped codes. With T =
    // 2048, cells of 20 x 24 and v = 101 it goes 8738, 2184, 546, 136 and stops at 256. As each
    // step quarters the area, room for about one cell per code remains.
    const int64_t v = 1 + walked;
    while (S > 1 && S * S / area > 4 * v) S /= 2;

    m_cache.spread = m_sdfSpread;
    m_cache.textureId = GR_Texture_Create_Empty(static_cast<int32_t>(S), static_cast<int32_t>(S), false, false, 6);
    RTexture* rt = GR_Texture_Get(m_cache.textureId, false, false, false, false);
    // Without a texture both sizes become 0, so no glyph passes Insert's size test, no cells are
    // built and Insert returns null.
    m_cache.texture = rt != nullptr ? rt->texture : nullptr;
    m_cache.texWidth = m_cache.texture != nullptr ? m_cache.texture->width : 0;
    m_cache.texHeight = m_cache.texture != nullptr ? m_cache.texture->height : 0;
    // Starting at -1 makes the first rendered glyph count as larger, even one with an empty
    // bitmap, so that Insert calls RebuildCells.
    m_cache.maxWidth = m_cache.maxHeight = -1;
    if (m_cache.texture != nullptr && m_cache.texture->cpuPixels != nullptr) {
        auto* px = reinterpret_cast<uint32_t*>(m_cache.texture->cpuPixels);
        std::fill(px, px + static_cast<size_t>(m_cache.texWidth) * m_cache.texHeight, kEmptyPixel);
    }
    // One zeroed entry per glyph record, so that each starts without a cell.
    m_pSlots = new FontCacheSlot*[static_cast<size_t>(std::max(m_glyphCount, 1))]();
    m_textureId = m_cache.textureId;
    return true;
}

// ---- the glyph cache ----

void FontGlyphCache::FreeCells() {
    // Glyphs that point into these cells are not touched here; RebuildCells marks them as unplaced
    // before it calls this.
    FontCacheSlot* s = head;
    while (s != nullptr) {
        FontCacheSlot* next = s->next;
        delete s;
        s = next;
    }
    head = tail = nullptr;
    cellCount = 0;
}

void FontGlyphCache::RebuildCells() {
    // Queued quads hold positions in the present layout, so they must be drawn before the cells
    // move.
    Graphics::Flush();
    for (FontCacheSlot* s = head; s != nullptr; s = s->next)
        if (s->glyph != nullptr) s->glyph->x = s->glyph->y = -1;
    FreeCells();
    // Nothing with a visible size has been measured yet. The list stays empty, and Insert returns
    // null for want of a tail.
    if (maxWidth <= 0 || maxHeight <= 0) return;
    // The border is on both sides of the glyph area, and a cell's x and y point inside it, at the
    // glyph area itself.
    const int32_t cw = maxWidth + 2 * borderX, ch = maxHeight + 2 * borderY;
    // At least one cell is made even if it is larger than the texture; Insert's bounds check then
    // keeps it from being written. With a 256 x 256 texture, a 20 x 24 maximum and borders of 1,
    // cells are 22 x 26 and 11 * 9 = 99 fit.
    cellCount = std::max(1, (texWidth / cw) * (texHeight / ch));
    int32_t x = borderX, y = borderY;
    FontCacheSlot* prev = nullptr;
    for (int32_t i = 0; i < cellCount; ++i) {
        auto* s = new FontCacheSlot();
        s->x = x;
        s->y = y;
        s->prev = prev;
        if (prev != nullptr)
            prev->next = s;
        else
            head = s;
        prev = s;
        x += cw;
        // Wraps when the next glyph and its right border would cross the edge. In the same example
        // x = 221 is the last that fits, since the next, 243, is above 256 - 21 = 235; that gives
        // the 11 columns counted above.
        if (x > texWidth - (maxWidth + borderX)) {
            x = borderX;
            y += ch;
        }
    }
    tail = prev;
}

// Renders the glyph first, because its size may force a new cell layout, then takes over the tail
// cell, clears it, copies the image and uploads it. Returns null if there are no cells. A returned
// cell does not prove success: if the cell lies outside the texture, the glyph's x and y are still
// -1.
FontCacheSlot* FontGlyphCache::Insert(FontGlyph* glyph, uint32_t frame, bool antialias) {
    auto* f = static_cast<FT_Face>(face);
    bool rendered = false;
    if (f != nullptr) {
        const FT_UInt index = FT_Get_Char_Index(f, glyph->ch);
        // A glyph whose box cannot fit the cache texture is never placed, so it is
        // not rendered either: a malformed font can give boxes of millions of
        // pixels, whose rendering (and distance field) would take minutes.
        const bool loaded = FT_Load_Glyph(f, index, FT_LOAD_DEFAULT) == 0;
        const bool fits = loaded && f->glyph->metrics.width / 64 < texWidth && f->glyph->metrics.height / 64 < texHeight;
        if (loaded && !fits)
            dbg_csol->Output("ERROR: Font cache too small for font glyph %u - cache size is %dx%d\n",
                             static_cast<unsigned>(glyph->ch), texWidth, texHeight);
        if (fits && FT_Render_Glyph(f->glyph, antialias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) == 0) {
            rendered = true;
            // The slot already holds a bitmap, so FreeType derives the field from that bitmap with
            // its "bsdf" module, the one whose spread is set elsewhere here. The result is padded
            // by the spread, which is why the sizes are read after this call.
            if (sdf) FT_Render_Glyph(f->glyph, FT_RENDER_MODE_SDF);
        }
    }
    const FT_GlyphSlot gs = f != nullptr ? f->glyph : nullptr;
    if (rendered) {
        const int32_t needW = static_cast<int32_t>(gs->bitmap.width);
        // The needed height includes the gap between the line's top and the glyph: ascender 900
        // and bearing 640 leave 260 units, so 5 pixels, and 10 bitmap rows make 15.
        const int32_t needH = std::max(0, CeilDiv64(ascender - gs->metrics.horiBearingY)) + static_cast<int32_t>(gs->bitmap.rows);
        // The maximum only grows. Each growth drops every cached image, but the bitmap just
        // rendered lives in the face's slot and survives the rebuild.
        if (needW > maxWidth || needH > maxHeight) {
            maxWidth = std::max(maxWidth, needW);
            maxHeight = std::max(maxHeight, needH);
            RebuildCells();
        }
    }
    FontCacheSlot* cell = tail;
    if (cell == nullptr) return nullptr;
    // Least recently used to the head.
    if (cell != head) {
        // A cell that is not the head has a predecessor, so the new tail cannot be null. With a
        // single cell, head and tail are the same and this is skipped.
        tail = cell->prev;
        tail->next = nullptr;
        cell->prev = nullptr;
        cell->next = head;
        head->prev = cell;
        head = cell;
    }
    if (cell->glyph != nullptr) {
        // Quads queued this frame still sample the old pixels.
        if (cell->lastUsed == frame) Graphics::Flush();
        cell->glyph->x = cell->glyph->y = -1;
    }
    // lastUsed is read above but not set here; the caller has to stamp the cell with the frame, or
    // the flush test will miss its next eviction.
    cell->glyph = glyph;
    glyph->x = static_cast<int16_t>(cell->x);
    glyph->y = static_cast<int16_t>(cell->y);

    const int32_t left = cell->x - borderX, top = cell->y - borderY;
    const int32_t w = std::max(maxWidth, 0) + 2 * borderX, h = std::max(maxHeight, 0) + 2 * borderY;
    if (left < 0 || top < 0 || left + w > texWidth || top + h > texHeight || texture == nullptr ||
        texture->cpuPixels == nullptr) {
        dbg_csol->Output("ERROR: Font cache too small for font glyph - cache size is %dx%d, glyph bounds are %d,%d to %d,%d\n",
                         texWidth, texHeight, left, top, left + w, top + h);
        glyph->x = glyph->y = -1;
        return cell;
    }
    auto* px = reinterpret_cast<uint32_t*>(texture->cpuPixels);
    // The whole cell is cleared, borders included, so that nothing of the previous glyph shows
    // around a smaller one.
    for (int32_t r = 0; r < h; ++r) std::fill_n(px + static_cast<size_t>(top + r) * texWidth + left, w, kEmptyPixel);

    if (rendered) {
        const FT_Bitmap& bm = gs->bitmap;
        // The metrics measured at load time are replaced by those of the real bitmap, which differ
        // once a distance field has widened it.
        glyph->w = static_cast<int16_t>(bm.width);
        glyph->shift = static_cast<int16_t>(CeilDiv64(gs->advance.x));
        glyph->offset = static_cast<int16_t>(CeilDiv64(gs->metrics.horiBearingX));
        int32_t glyphTop = CeilDiv64(ascender - gs->metrics.horiBearingY);
        // A glyph that rises above the ascender cannot start above its cell, so the overshoot
        // moves to yOffset: ascender 640 and bearing 800 give -2.5, rounded up to -2, and the
        // image starts at row 0.
        if (glyphTop < 0) {
            glyph->yOffset = static_cast<int16_t>(glyphTop);
            glyphTop = 0;
        }
        glyph->h = static_cast<int16_t>(glyphTop + static_cast<int32_t>(bm.rows));
        // Copying is limited to the cell's glyph area, so a bitmap cannot run into neighbouring
        // cells.
        const int32_t rows = std::min(static_cast<int32_t>(bm.rows), maxHeight - glyphTop);
        const int32_t cols = std::min(static_cast<int32_t>(bm.width), maxWidth);
        auto* bytes = reinterpret_cast<uint8_t*>(px);
        for (int32_t r = 0; r < rows; ++r) {
            const uint8_t* src = bm.buffer + static_cast<ptrdiff_t>(r) * bm.pitch;
            uint8_t* dst = bytes + (static_cast<size_t>(cell->y + glyphTop + r) * texWidth + cell->x) * 4;
            for (int32_t c = 0; c < cols; ++c) {
                uint8_t a = 0;
                switch (bm.pixel_mode) {
                    // One bit per pixel with the leftmost in the highest bit: column 10 is in byte
                    // 1 under mask 0x20.
                    case FT_PIXEL_MODE_MONO: a = (src[c >> 3] & (0x80 >> (c & 7))) != 0 ? 255 : 0; break;
                    case FT_PIXEL_MODE_GRAY:
                    case FT_PIXEL_MODE_LCD:
                    case FT_PIXEL_MODE_LCD_V: a = src[c]; break;
                    // Four pixels to a byte, the first in the top bits; multiplying by 85
                    // stretches 0 to 3 over 0 to 255. The 4-bit case below does the same with 17.
                    case FT_PIXEL_MODE_GRAY2: a = static_cast<uint8_t>(((src[c >> 2] >> (6 - 2 * (c & 3))) & 3) * 85); break;
                    case FT_PIXEL_MODE_GRAY4: a = static_cast<uint8_t>(((src[c >> 1] >> (4 - 4 * (c & 1))) & 15) * 17); break;
                    default: continue;
                }
                // Only alpha is written. The colour bytes keep the 255 from the clear, so the
                // text's colour comes from elsewhere in the draw.
                dst[4 * c + 3] = a;
            }
        }
    }
    Graphics::UpdateRegion(texture, left, top, w, h);
    return cell;
}

// ---- SDF switches ----

void CFontVQ::EnableSDFRendering(bool enable) {
    // Plain coverage and distance fields cannot share a cache, so a real change drops all images
    // and they are rendered again on demand. Other kinds of font are left alone.
    if (!IsUsingFreetype()) return;
    m_sdf = enable;
    if (m_cache.sdf != enable) {
        m_cache.sdf = enable;
        m_cache.RebuildCells();
    }
}

void CFontVQ::SetSDFSpread(int32_t spread) {
    // Images need dropping only if they are distance fields; plain ones do not depend on the
    // spread. The library's own property follows later, in Font_Start_Rendering_SDF.
    if (!IsUsingFreetype()) return;
    m_sdfSpread = spread;
    if (m_cache.spread != spread) {
        m_cache.spread = spread;
        if (m_cache.sdf) m_cache.RebuildCells();
    }
}

// ---- effect parameters ----

void Font_ClampEffectParams(FontEffectParams* p) {
    // Distances are limited in pixels and alphas to 0 to 1. Only thickness may be negative, and
    // the shadow offsets are not limited.
    p->thickness = std::clamp(p->thickness, -32.0f, 32.0f);
    p->coreAlpha = std::clamp(p->coreAlpha, 0.0f, 1.0f);
    p->glowStart = std::clamp(p->glowStart, 0.0f, 64.0f);
    p->glowEnd = std::clamp(p->glowEnd, 0.0f, 64.0f);
    p->glowAlpha = std::clamp(p->glowAlpha, 0.0f, 1.0f);
    p->outlineDistance = std::clamp(p->outlineDistance, 0.0f, 64.0f);
    p->outlineAlpha = std::clamp(p->outlineAlpha, 0.0f, 1.0f);
    p->dropShadowSoftness = std::clamp(p->dropShadowSoftness, 0.0f, 64.0f);
    p->dropShadowAlpha = std::clamp(p->dropShadowAlpha, 0.0f, 1.0f);
}

// Keys that are absent leave their parameter as it was, so a struct may change just a few. Colours
// are accepted under two spellings, the British one winning if both are present. Limits are
// applied once, after all keys are read.
void CFontVQ::SetEffectParams(ZZObjectBase* obj) {
    if (obj == nullptr) return;
    FontEffectParams& p = m_effects;
    auto num = [obj](const char* key, float* out) {
        RValue* v = obj->FindValue(key);
        if (v != nullptr) *out = static_cast<float>(ZZGetReal(v, 0));
    };
    auto flag = [obj](const char* key, bool* out) {
        RValue* v = obj->FindValue(key);
        if (v != nullptr) *out = ZZGetBool(v, 0);
    };
    auto colour = [obj](const char* british, const char* american, uint32_t* out) {
        RValue* v = obj->FindValue(british);
        if (v == nullptr) v = obj->FindValue(american);
        if (v != nullptr) *out = ZZGetUint32(v, 0);
    };
    num("thickness", &p.thickness);
    colour("coreColour", "coreColor", &p.coreColour);
    num("coreAlpha", &p.coreAlpha);
    flag("glowEnable", &p.glowEnabled);
    num("glowStart", &p.glowStart);
    num("glowEnd", &p.glowEnd);
    colour("glowColour", "glowColor", &p.glowColour);
    num("glowAlpha", &p.glowAlpha);
    flag("outlineEnable", &p.outlineEnabled);
    num("outlineDistance", &p.outlineDistance);
    colour("outlineColour", "outlineColor", &p.outlineColour);
    num("outlineAlpha", &p.outlineAlpha);
    flag("dropShadowEnable", &p.dropShadowEnabled);
    num("dropShadowSoftness", &p.dropShadowSoftness);
    num("dropShadowOffsetX", &p.dropShadowOffsetX);
    num("dropShadowOffsetY", &p.dropShadowOffsetY);
    colour("dropShadowColour", "dropShadowColor", &p.dropShadowColour);
    num("dropShadowAlpha", &p.dropShadowAlpha);
    Font_ClampEffectParams(&p);
}

// Writes the keys that SetEffectParams reads, colours in the British spelling only, so the struct
// can be passed back. The values are the stored ones, after clamping.
void CFontVQ::GetEffectParams(RValue* out) const {
    ZZObjectBase* obj = JS_NewPlainStruct(out);
    const FontEffectParams& p = m_effects;
    obj->Add("thickness", static_cast<double>(p.thickness), VARFLAG_DEFAULT);
    obj->Add("coreColour", static_cast<double>(p.coreColour), VARFLAG_DEFAULT);
    obj->Add("coreAlpha", static_cast<double>(p.coreAlpha), VARFLAG_DEFAULT);
    obj->Add("glowEnable", p.glowEnabled, VARFLAG_DEFAULT);
    obj->Add("glowStart", static_cast<double>(p.glowStart), VARFLAG_DEFAULT);
    obj->Add("glowEnd", static_cast<double>(p.glowEnd), VARFLAG_DEFAULT);
    obj->Add("glowColour", static_cast<double>(p.glowColour), VARFLAG_DEFAULT);
    obj->Add("glowAlpha", static_cast<double>(p.glowAlpha), VARFLAG_DEFAULT);
    obj->Add("outlineEnable", p.outlineEnabled, VARFLAG_DEFAULT);
    obj->Add("outlineDistance", static_cast<double>(p.outlineDistance), VARFLAG_DEFAULT);
    obj->Add("outlineColour", static_cast<double>(p.outlineColour), VARFLAG_DEFAULT);
    obj->Add("outlineAlpha", static_cast<double>(p.outlineAlpha), VARFLAG_DEFAULT);
    obj->Add("dropShadowEnable", p.dropShadowEnabled, VARFLAG_DEFAULT);
    obj->Add("dropShadowSoftness", static_cast<double>(p.dropShadowSoftness), VARFLAG_DEFAULT);
    obj->Add("dropShadowOffsetX", static_cast<double>(p.dropShadowOffsetX), VARFLAG_DEFAULT);
    obj->Add("dropShadowOffsetY", static_cast<double>(p.dropShadowOffsetY), VARFLAG_DEFAULT);
    obj->Add("dropShadowColour", static_cast<double>(p.dropShadowColour), VARFLAG_DEFAULT);
    obj->Add("dropShadowAlpha", static_cast<double>(p.dropShadowAlpha), VARFLAG_DEFAULT);
}

// ---- the SDF programs around a draw ----

namespace {

// The programs, their uniform handles and the state of the open bracket. The saved filters mean
// something only while active is 0 or more; active then holds the kind of program in use.
struct SDFShaderSet {
    int32_t program[eSDF_Count] = {-1, -1, -1};
    GLSLShader* shader[eSDF_Count] = {nullptr, nullptr, nullptr};
    int32_t distUV[eSDF_Count] = {-1, -1, -1};
    int32_t drawGlow = -1, glowMinMax = -1, glowCol = -1, drawOutline = -1, outlineThresh = -1, outlineCol = -1,
            coreThresh = -1, coreCol = -1, blurMinMax = -1, blurCol = -1;
    int32_t active = -1;
    int32_t savedMag = 0, savedMin = 0;
};
SDFShaderSet g_SDF;

// Compares the remembered shader pointers with what the table holds now, so a rebuilt table is
// noticed. A program that failed to build has a null pointer and also counts as not current.
bool ProgramsCurrent() {
    for (int32_t k = 0; k < eSDF_Count; ++k)
        if (g_SDF.shader[k] == nullptr || Shader_Get(g_SDF.program[k]) != g_SDF.shader[k]) return false;
    return true;
}

// Takes one byte of a packed colour as 0 to 1, with red at shift 0, green at 8 and blue at 16:
// 0xFF8000 at shift 8 is 128 / 255, about 0.5.
float Unit(uint32_t colour, int shift) { return static_cast<float>((colour >> shift) & 0xFFu) / 255.0f; }

}  // namespace

int32_t Font_ActiveSDFKind() { return g_SDF.active; }

void Font_Setup_SDF_Shader() {
    // Programs still in the table from an earlier load are kept, not added again.
    if (ProgramsCurrent()) {
        g_SDF.active = -1;
        return;
    }
    // Dropping all handles first means that an early return leaves the set plainly unbuilt, and
    // ProgramsCurrent says so at the next draw.
    g_SDF = SDFShaderSet();
    // Without an open device the programs are built at the first SDF draw.
    if (!g_UsingGL2 || !g_GraphicsInitialised) return;
    Graphics_AddSDFPrograms(g_SDF.program);
    for (int32_t k = 0; k < eSDF_Count; ++k) {
        g_SDF.shader[k] = g_SDF.program[k] >= 0 ? Shader_Get(g_SDF.program[k]) : nullptr;
        // A shader without a usable program is treated as missing, so Font_Start_Rendering_SDF
        // leaves the normal drawing in place for that kind.
        if (g_SDF.shader[k] != nullptr && !g_SDF.shader[k]->HasProgram()) g_SDF.shader[k] = nullptr;
        g_SDF.distUV[k] = Shader_Get_Uniform_Handle(g_SDF.shader[k], "vq_SDF_Dist_UV");
    }
    GLSLShader* e = g_SDF.shader[eSDF_Effect];
    g_SDF.drawGlow = Shader_Get_Uniform_Handle(e, "vq_SDF_DrawGlow");
    g_SDF.glowMinMax = Shader_Get_Uniform_Handle(e, "vq_SDF_Glow_MinMax");
    g_SDF.glowCol = Shader_Get_Uniform_Handle(e, "vq_SDF_Glow_Col");
    g_SDF.drawOutline = Shader_Get_Uniform_Handle(e, "vq_SDF_DrawOutline");
    g_SDF.outlineThresh = Shader_Get_Uniform_Handle(e, "vq_SDF_Outline_Thresh");
    g_SDF.outlineCol = Shader_Get_Uniform_Handle(e, "vq_SDF_Outline_Col");
    g_SDF.coreThresh = Shader_Get_Uniform_Handle(e, "vq_SDF_Core_Thresh");
    g_SDF.coreCol = Shader_Get_Uniform_Handle(e, "vq_SDF_Core_Col");
    GLSLShader* b = g_SDF.shader[eSDF_Blur];
    g_SDF.blurMinMax = Shader_Get_Uniform_Handle(b, "vq_SDF_Blur_MinMax");
    g_SDF.blurCol = Shader_Get_Uniform_Handle(b, "vq_SDF_Blur_Col");
}

// Tells whether a separate shadow pass is wanted. An active user shader counts as the game's own
// only while no SDF bracket is open, since the bracket sets a shader too. Null params mean the
// font's own effects.
bool Font_Should_Render_Drop_Shadow(CFontVQ* font, const FontEffectParams* params) {
    if (font == nullptr || (g_NextActiveUserShaderM >= 0 && g_SDF.active < 0)) return false;
    if (!font->IsSDFRenderingEnabled()) return false;
    const FontEffectParams* p = params != nullptr ? params : &font->m_effects;
    return p->enabled && p->dropShadowEnabled;
}

// Opens the bracket around a text draw. Each early return leaves active unchanged, so when nothing
// was opened the matching Font_End_Rendering_SDF does nothing.
void Font_Start_Rendering_SDF(CFontVQ* font, bool shadowPass, const FontEffectParams* params) {
    if (font == nullptr) return;
    if (font->m_pTPE == nullptr && font->m_textureId < 0) return;
    const int32_t texId = font->m_pTPE != nullptr ? font->m_pTPE->texture : font->m_textureId;
    RTexture* rt = GR_Texture_Get(texId, false, false, false, false);
    if (rt == nullptr || rt->width == 0 || rt->height == 0) return;
    // This must come before glyphs of this font are rendered, as the library would otherwise use
    // the previous font's spread. If setting fails, the mirror keeps its old value and the next
    // draw tries again.
    if (font->IsUsingFreetype() && font->GetSDFSpread() != g_Font_SDF_Spread && g_FreeTypeLibrary != nullptr) {
        FT_Int spread = font->GetSDFSpread();
        if (FT_Property_Set(Library(), "bsdf", "spread", &spread) == 0)
            g_Font_SDF_Spread = spread;
        else
            dbg_csol->Output("Could not set spread value of %d for SDF rendering of font %s\n", spread,
                             font->GetName() != nullptr ? font->GetName() : "unknown");
    }
    const FontEffectParams* p = params != nullptr ? params : &font->m_effects;
    // A game shader in use draws the text itself.
    if (g_NextActiveUserShaderM >= 0 && g_SDF.active < 0) return;
    int32_t kind = eSDF_Plain;
    // The blur program serves only a shadow pass with the shadow switched on; any other draw with
    // effects uses the effect program, and one without them the plain program.
    if (p->enabled) kind = shadowPass && p->dropShadowEnabled ? eSDF_Blur : eSDF_Effect;
    // A second start inside an open bracket changes nothing, so the saved filters are not
    // overwritten; the first end closes it.
    if (g_SDF.active >= 0) return;
    if (!ProgramsCurrent()) Font_Setup_SDF_Shader();
    if (g_SDF.shader[kind] == nullptr) return;

    // Quads already queued belong to the previous shader and must be drawn before the switch.
    Graphics::Flush();
    Shader_SetM(g_SDF.program[kind]);
    Shader_Commit();
    GLSLShader* s = g_SDF.shader[kind];
    Shader_Set_Uniform_Matrix(s->uniformLocations[eU_Matrices], 4, eMatrix_MAX, &m_CurrentMatrix[0][0]);
    const float spread = static_cast<float>(std::max(font->GetSDFSpread(), 1));
    // Turns a distance in pixels into field units: the field covers the spread on both sides of
    // the edge, which lies at 0.5. The spread is raised to at least 1 to avoid dividing by 0.
    const float k = 1.0f / (2.0f * spread);
    const float t = p->thickness;
    // The field value at distance d outside the thickened edge. With spread 8 and thickness 0, d =
    // 0 gives 0.5 and d = 4 gives 0.25; thickness 2 moves the latter to 0.125. The clamp catches
    // distances beyond the spread.
    auto T = [&](float d) { return std::clamp(1.0f - ((t + d) * k + 0.5f), 0.001f, 0.9999f); };
    const float du = 0.4f / spread * static_cast<float>(rt->width), dv = 0.4f / spread * static_cast<float>(rt->height);
    if (kind != eSDF_Blur) Shader_Set_Uniform_F(g_SDF.distUV[kind], 2, du, dv, 0, 0);
    if (kind == eSDF_Effect) {
        Shader_Set_Uniform_F(g_SDF.drawGlow, 1, p->glowEnabled ? 1.0 : 0.0, 0, 0, 0);
        // Values fall with distance, so the glow's end is the minimum and its start the maximum: 0
        // to 8 pixels at spread 8 give 0.001 and 0.5.
        Shader_Set_Uniform_F(g_SDF.glowMinMax, 2, T(p->glowEnd), T(p->glowStart), 0, 0);
        Shader_Set_Uniform_F(g_SDF.glowCol, 4, Unit(p->glowColour, 0), Unit(p->glowColour, 8), Unit(p->glowColour, 16),
                             p->glowAlpha);
        Shader_Set_Uniform_F(g_SDF.drawOutline, 1, p->outlineEnabled ? 1.0 : 0.0, 0, 0, 0);
        Shader_Set_Uniform_F(g_SDF.outlineThresh, 1, T(p->outlineDistance), 0, 0, 0);
        Shader_Set_Uniform_F(g_SDF.outlineCol, 4, Unit(p->outlineColour, 0), Unit(p->outlineColour, 8),
                             Unit(p->outlineColour, 16), p->outlineAlpha);
        Shader_Set_Uniform_F(g_SDF.coreThresh, 1, T(0.0f), 0, 0, 0);
        Shader_Set_Uniform_F(g_SDF.coreCol, 4, Unit(p->coreColour, 0), Unit(p->coreColour, 8), Unit(p->coreColour, 16),
                             p->coreAlpha);
    } else if (kind == eSDF_Blur) {
        const float sft = p->dropShadowSoftness;
        // The softness is split evenly around the edge: 4 pixels at spread 8 and thickness 0 give
        // 0.375 to 0.625.
        const float lo = std::clamp(1.0f - ((t + sft / 2) * k + 0.5f), 0.001f, 0.9999f);
        const float hi = 1.0f - ((t - sft / 2) * k + 0.5f);
        Shader_Set_Uniform_F(g_SDF.blurMinMax, 2, lo, hi, 0, 0);
        Shader_Set_Uniform_F(g_SDF.blurCol, 4, Unit(p->dropShadowColour, 0), Unit(p->dropShadowColour, 8),
                             Unit(p->dropShadowColour, 16), p->dropShadowAlpha);
    }
    // Stage 0's filters are remembered so that Font_End_Rendering_SDF can put them back after the
    // draw.
    g_SDF.savedMag = g_States.GetSamplerState(0, eSS_MagFilter);
    g_SDF.savedMin = g_States.GetSamplerState(0, eSS_MinFilter);
    g_States.SetSamplerState(0, eSS_MagFilter, 1u);
    g_States.SetSamplerState(0, eSS_MinFilter, 1u);
    // Set last, once the shader and filters are in place, so an open bracket always has something
    // to undo.
    g_SDF.active = kind;
}

void Font_End_Rendering_SDF() {
    if (g_SDF.active < 0) return;
    // The text queued in the bracket must be drawn while the SDF program and its filters are still
    // set.
    Graphics::Flush();
    g_States.SetSamplerState(0, eSS_MagFilter, g_SDF.savedMag);
    g_States.SetSamplerState(0, eSS_MinFilter, g_SDF.savedMin);
    // Going back to no user shader is enough, because the bracket is not opened while a game's
    // shader is active.
    Shader_SetM(-1);
    Shader_Commit();
    g_SDF.active = -1;
}
