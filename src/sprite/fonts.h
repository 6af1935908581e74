// Fonts: the font object CFontVQ (a sorted glyph table with metrics), the font
// table that scripts index, the reader of the game data's font chunk, sprite
// fonts, the built-in font, run-time fonts rasterised by FreeType into an LRU
// glyph cache, and the signed-distance-field shader set-up around a text draw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct ZZTPageEntry;
struct Texture;
struct RValue;
class ZZObjectBase;

// One glyph; the game data's glyph records are used in place, so this is also
// the file layout: 18 bytes, then kerningCount pairs of (previous code, amount),
// sorted by previous code.
struct FontGlyph {
    uint16_t ch;
    int16_t x, y;     // cell on the page; -1, -1: a run-time glyph not in the cache
    int16_t w, h;     // cell size; for sprite fonts w is the frame index
    int16_t shift;    // advance to the next character
    int16_t offset;   // pen to the cell's left edge
    int16_t yOffset;  // line top to the cell's top edge
    int16_t kerningCount;

    const int16_t* Kerning() const { return reinterpret_cast<const int16_t*>(reinterpret_cast<const uint8_t*>(this) + 18); }
    int16_t* Kerning() { return reinterpret_cast<int16_t*>(reinterpret_cast<uint8_t*>(this) + 18); }
    // The amount of the pair whose previous code is prev, 0 when none.
    int32_t KerningFor(int32_t prev) const;
};
static_assert(sizeof(FontGlyph) == 18, "glyph records are 18 bytes in the game data");

// One cell of a glyph cache.
struct FontCacheSlot {
    FontCacheSlot* next = nullptr;  // toward the least recently used
    FontCacheSlot* prev = nullptr;  // toward the most recently used
    FontGlyph* glyph = nullptr;
    int32_t x = 0, y = 0;           // glyph origin; the cell starts border x/y before it
    uint32_t lastUsed = 0;          // compared with GraphicsPerf::ms_frameCount
};

struct FontGlyphCache {
    FontCacheSlot* head = nullptr;
    FontCacheSlot* tail = nullptr;
    Texture* texture = nullptr;
    void* face = nullptr;  // FT_Face
    int32_t textureId = -1;
    int32_t cellCount = 0;
    int32_t maxWidth = -1, maxHeight = -1;
    int32_t texWidth = 0, texHeight = 0;
    int32_t borderX = 2, borderY = 2;
    bool sdf = false;
    int32_t spread = 8;
    int32_t ascender = 0;  // of the face's size, 26.6 units

    void FreeCells();
    // Empties every cell (the glyphs they held become not cached) and lays the
    // cells out again for the largest glyph size.
    void RebuildCells();
    // Renders a glyph into the least recently used cell (antialias: grey, else mono).
    FontCacheSlot* Insert(FontGlyph* glyph, uint32_t frame, bool antialias);
};

struct FontEffectParams {
    bool enabled = false;
    float thickness = 0.0f;
    uint32_t coreColour = 0xFFFFFFFFu;
    float coreAlpha = 1.0f;
    bool glowEnabled = false;
    float glowStart = 0.0f;
    float glowEnd = 32.0f;
    uint32_t glowColour = 0xFFFFFFFFu;
    float glowAlpha = 1.0f;
    bool outlineEnabled = false;
    float outlineDistance = 1.0f;
    uint32_t outlineColour = 0xFFFFFFFFu;
    float outlineAlpha = 1.0f;
    bool dropShadowEnabled = false;
    float dropShadowSoftness = 0.0f;
    float dropShadowOffsetX = 0.0f;
    float dropShadowOffsetY = 0.0f;
    uint32_t dropShadowColour = 0xFF000000u;
    float dropShadowAlpha = 1.0f;
};

// The built-in font record compiled into the runtime.
struct ZZEmbeddedGlyph {
    uint16_t ch;
    int16_t x, y, w, h, shift, offset;
    int16_t kerningCount;
    const int16_t* kerning;
};
struct ZZEmbeddedFont {
    const char* name;
    const char* faceName;
    int32_t size, bold, italic;
    uint32_t packed;  // first | charset << 16 | (antialias + 1) << 24
    int32_t last;
    float xScale, yScale;
    int32_t glyphCount;
    const ZZEmbeddedGlyph* glyphs;
    int32_t kerningTotal;
    int32_t atlasWidth, atlasHeight;
    // The atlas: one alpha byte a pixel (white glyphs), drawn by our own code.
    const uint8_t* (*atlas)();
};
extern const ZZEmbeddedFont Font_builtin;

class CFontVQ {
public:
    CFontVQ();
    // A run-time font from a font file; valid only when the file could be used.
    CFontVQ(const char* name, float size, bool bold, bool italic, int32_t first, int32_t last);
    // A sprite font: one frame per character of the UTF-8 map.
    CFontVQ(int32_t sprite, const char* map, bool proportional, int32_t separation);
    explicit CFontVQ(const ZZEmbeddedFont* embedded);
    virtual ~CFontVQ();
    CFontVQ(const CFontVQ&) = delete;
    CFontVQ& operator=(const CFontVQ&) = delete;

    // Fill from a font chunk record; false (load failure recorded) when the record
    // or a glyph it names lies outside the game data.
    bool LoadFromChunk(const uint8_t* record);
    bool LoadFromChunk_Prev(const uint8_t* record);
    void Clear();
    void FreeTexture();

    FontGlyph* GetGlyph(int32_t code, bool cache);
    int32_t GetShift(int32_t code);
    int32_t GetShiftWithKerning(int32_t prev, int32_t code);
    const char* GetName() const { return m_pName; }
    float GetSize() const { return m_size; }
    bool GetBold() const { return m_bold; }
    bool GetItalic() const { return m_italic; }
    int32_t GetFirst() const { return m_first; }
    int32_t GetLast() const { return m_last; }
    // A page-entry address or the font's texture id (-1 when none).
    int64_t GetTexture() const;

    // Text measurement of one 0-terminated line of code points.
    int32_t TextWidth(const uint32_t* codes, float spacing);
    float TextWidthN(const uint32_t* codes, int32_t n, float spacing);
    int32_t TextHeight(const uint32_t* codes) const;

    // One line of 0-terminated code points at (x, y).
    void Draw_String(float x, float y, const uint32_t* codes, uint32_t colour, float alpha);
    void Draw_String_IDEstyle(float x, float y, const uint32_t* codes, uint32_t colour, float alpha, float spacing,
                              float justifyGap, float lineSpacing, float paragraphSpacing,
                              const FontEffectParams* params, bool baseline);
    void Draw_String_Transformed(float x, float y, const uint32_t* codes, float xscale, float yscale, float angle,
                                 uint32_t colour, float alpha);
    void Draw_String_Color(float x, float y, const uint32_t* codes, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                           float alpha);
    void Draw_String_Transformed_Color(float x, float y, const uint32_t* codes, float xscale, float yscale, float angle,
                                       uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);

    // Run-time fonts and SDF.
    bool CreateIt();
    // The same from the bytes of a font file (a block of the memory manager, which
    // the font takes over).
    bool CreateFromMemory(uint8_t* bytes, size_t length);
    bool IsUsingFreetype() const { return m_pSlots != nullptr; }
    bool IsSDFRenderingEnabled() const { return m_sdf; }
    void EnableSDFRendering(bool enable);
    void SetSDFSpread(int32_t spread);
    int32_t GetSDFSpread() const { return m_sdfSpread; }
    // Copies the keys present in a script struct into the effect parameters.
    void SetEffectParams(ZZObjectBase* object);
    void GetEffectParams(RValue* out) const;

    // ---- fields ----
    char* m_pName = nullptr;
    ZZTPageEntry* m_pTPE = nullptr;
    FontGlyph** m_ppGlyphs = nullptr;
    uint8_t* m_pFontFile = nullptr;
    FontGlyphCache m_cache;
    FontCacheSlot** m_pSlots = nullptr;
    uint32_t m_fontFileSize = 0;
    float m_size = 12.0f;
    int32_t m_ascenderOffset = 0;
    int32_t m_ascender = 0;
    int32_t m_sdfSpread = 8;
    FontEffectParams m_effects;
    int32_t m_charset = 0;
    int32_t m_antialias = 0;
    int32_t m_first = 32;
    int32_t m_last = 128;
    int32_t m_spriteIndex = -1;
    int32_t m_texWidth = 0, m_texHeight = 0;
    int32_t m_lineHeight = 0;
    int32_t m_textureId = -1;
    int32_t m_glyphCount = 0;
    float m_xScale = 1.0f, m_yScale = 1.0f;
    bool m_bold = false, m_italic = false;
    bool m_valid = true;
    bool m_sdf = false;

    // The built-in font's own page entry (registered while the font lives).
    ZZTPageEntry* m_pOwnTPE = nullptr;
    // Glyph records this font owns (sprite, built-in and run-time fonts): one block
    // or one allocation per glyph.
    uint8_t* m_pGlyphBlock = nullptr;
    bool m_ownsGlyphRecords = false;

    // The font's texture (page or cache), its texel size and the page position; null when none.
    Texture* DrawTexture(float* texelW, float* texelH, float* pageX, float* pageY);

private:
    int32_t FindIndex(int32_t code) const;
    void FreeGlyphs();
};

// ---- the font table ----
namespace Font_Main {
extern int32_t capacity;
extern CFontVQ** items;
extern char** names;
extern int32_t number;
}  // namespace Font_Main

// Start of a load: starts FreeType, reads the default SDF spread and empties the table.
void Font_Init();
// The font chunk; false (with the load failure recorded) for a damaged chunk.
bool Font_Load(uint8_t* payload, uint32_t size, uint8_t* base);
int32_t Font_Number();
bool Font_Exists(int32_t index);
const char* Font_Name(int32_t index);
int32_t Font_Find(const char* name);
void Font_List(std::vector<int32_t>& out);
CFontVQ* Font_Data(int32_t index);
int32_t CountFonts();
int32_t Font_Add(const char* name, float size, bool bold, bool italic, int32_t first, int32_t last);
int32_t Font_AddSprite(int32_t sprite, int32_t first, bool proportional, int32_t separation);
int32_t Font_AddSpriteExt(int32_t sprite, const char* map, bool proportional, int32_t separation);
bool Font_ReplaceSprite(int32_t index, int32_t sprite, int32_t first, bool proportional, int32_t separation);
bool Font_ReplaceSpriteExt(int32_t index, int32_t sprite, const char* map, bool proportional, int32_t separation);
bool Font_Delete(int32_t index);
// Shutdown: frees every font's texture and empties the table.
void FINALIZE_Font_Main();
// Code points before the terminating 0.
int32_t zzwcslen(const uint32_t* text);

// ---- run-time fonts and SDF ----
extern void* g_FreeTypeLibrary;  // FT_Library
extern bool g_FontAntialias;
extern int32_t g_Font_SDF_Spread;
// Looks up (here: builds) the three SDF programs and their uniforms.
void Font_Setup_SDF_Shader();
void Font_Start_Rendering_SDF(CFontVQ* font, bool shadowPass, const FontEffectParams* params);
void Font_End_Rendering_SDF();
bool Font_Should_Render_Drop_Shadow(CFontVQ* font, const FontEffectParams* params);
// The active SDF program kind: -1 none, 0 plain, 1 effect, 2 blur.
int32_t Font_ActiveSDFKind();
// Clamps effect parameters into their kept ranges.
void Font_ClampEffectParams(FontEffectParams* p);
