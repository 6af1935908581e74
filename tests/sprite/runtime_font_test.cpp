// Fonts added from font files: the glyph table from the character map, refused
// and damaged files, the size of the glyph cache, its cells, eviction of the least
// recently used glyph, and the SDF switches.
#include "font_fixture.h"

#include "graphics/graphics_perf.h"
#include "graphics/vertex_batch.h"
#include "sprite/sprite_services.h"

#include <cmath>
#include <cstring>

#include <fstream>
#include <iterator>
#include <set>

namespace {

class RuntimeFontTest : public FontRecordingTest {
protected:
    void SetUp() override {
        FontRecordingTest::SetUp();
        m_savedSize = g_nFontTextureSize;
        m_savedAA = g_FontAntialias;
        m_files.Add("sans.ttf", kDejaVuSans);
        m_files.Add("mono.ttf", kDejaVuMono);
    }
    void TearDown() override {
        g_nFontTextureSize = m_savedSize;
        g_FontAntialias = m_savedAA;
        FontRecordingTest::TearDown();
    }
    static std::string FileBytes(const char* path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Glyphs of the font now in its cache (cells start past the border; the
    // made-up space glyph sits at 0, 0 and is never cached).
    static int Resident(CFontVQ* f) {
        int n = 0;
        for (int32_t i = 0; i < f->m_glyphCount; ++i)
            if (f->m_ppGlyphs[i]->x > 0) ++n;
        return n;
    }

    FontFiles m_files;
    int32_t m_savedSize = 1024;
    bool m_savedAA = true;
};

}  // namespace

TEST_F(RuntimeFontTest, GlyphTableComesFromTheCharacterMap) {
    const int32_t index = Font_Add("sans.ttf", 12, false, false, 32, 127);
    ASSERT_EQ(index, 0);
    CFontVQ* f = Font_Data(index);
    EXPECT_TRUE(f->IsUsingFreetype());
    EXPECT_STREQ(f->GetName(), "sans.ttf");
    EXPECT_EQ(f->m_antialias, 3);
    // The last code asked for is replaced by the file's highest: Cyrillic stays.
    EXPECT_GT(f->GetLast(), 0x44F);
    ASSERT_NE(f->GetGlyph(0x416, false), nullptr);
    EXPECT_EQ(f->GetGlyph(0x416, false)->ch, 0x416);
    // Not rendered until drawn.
    EXPECT_EQ(f->GetGlyph('A', false)->x, -1);
    EXPECT_EQ(Resident(f), 0);
    EXPECT_GT(f->GetShift('W'), f->GetShift('i'));
    EXPECT_EQ(f->m_lineHeight, 19);  // DejaVu Sans at 12 pt, 96 dpi
    // A font of thousands of characters keeps the full cache edge.
    EXPECT_EQ(f->m_cache.texWidth, 1024);
    EXPECT_EQ(f->m_cache.texHeight, 1024);
    EXPECT_EQ(f->m_cache.borderX, 2);

    g_FontAntialias = false;
    EXPECT_EQ(Font_Data(Font_Add("mono.ttf", 10, false, false, 32, 127))->m_antialias, 0);
}

TEST_F(RuntimeFontTest, KerningPairsOfTheFontFileApplyInRange) {
    CFontVQ* f = Font_Data(Font_Add("sans.ttf", 24, false, false, 32, 127));
    ASSERT_NE(f, nullptr);
    EXPECT_LT(f->GetShiftWithKerning('A', 'V'), f->GetShift('V'));
    EXPECT_EQ(f->GetShiftWithKerning(-1, 'V'), f->GetShift('V'));
    // Out of the range asked for no pairs are made.
    CFontVQ* g = Font_Data(Font_Add("sans.ttf", 24, false, false, 100, 127));
    EXPECT_EQ(g->GetShiftWithKerning('A', 'V'), g->GetShift('V'));
}

TEST_F(RuntimeFontTest, UnusableFilesGiveNoFont) {
    const std::string sans = FileBytes(kDejaVuSans);
    m_files.Write("cut.ttf", sans.substr(0, 600));
    m_files.Write("text.ttf", "this is not a font file at all");
    struct Case {
        const char* name;
        const char* message;
    };
    const Case cases[] = {
        {"absent.ttf", "FreeType :: unable to find font file absent.ttf"},
        {"../../../../etc/passwd", "FreeType :: unable to find font file"},
        {"/etc/passwd", "FreeType :: unable to find font file"},
        {"text.ttf", "Unable to open font file text.ttf"},
        {"cut.ttf", "Unable to open font file cut.ttf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleCapture::Clear();
        EXPECT_EQ(Font_Add(c.name, 12, false, false, 32, 127), -1);
        EXPECT_TRUE(ConsoleCapture::Has(c.message));
    }
    EXPECT_EQ(Font_Number(), 0);
}

TEST_F(RuntimeFontTest, HugeSizesAreCapped) {
    CFontVQ* f = Font_Data(Font_Add("mono.ttf", 1e9f, false, false, 32, 127));
    ASSERT_NE(f, nullptr);
    EXPECT_FLOAT_EQ(f->GetSize(), 512.0f);
    EXPECT_LT(f->m_lineHeight, 1024);
    CFontVQ* g = Font_Data(Font_Add("mono.ttf", std::nanf(""), false, false, 32, 127));
    ASSERT_NE(g, nullptr);
    EXPECT_FLOAT_EQ(g->GetSize(), 0.0f);
}

TEST_F(RuntimeFontTest, CacheTextureFollowsThePageSize) {
    // Few cells are needed for a small face: a page of 4096 halves until at most 4 cells a glyph remain.
    g_nFontTextureSize = 4096;
    CFontVQ* f = Font_Data(Font_Add("mono.ttf", 8, false, false, 32, 127));
    ASSERT_NE(f, nullptr);
    EXPECT_LT(f->m_cache.texWidth, 4096);
    EXPECT_EQ(f->m_cache.texWidth & (f->m_cache.texWidth - 1), 0);
    // A page size of 0 or below neither hangs nor makes an empty cache.
    g_nFontTextureSize = 0;
    CFontVQ* g = Font_Data(Font_Add("mono.ttf", 8, false, false, 32, 127));
    ASSERT_NE(g, nullptr);
    EXPECT_GT(g->m_cache.texWidth, 0);
}

TEST_F(RuntimeFontTest, CellsKeepTheirBorderAndTheLeastRecentlyUsedGoesFirst) {
    g_nFontTextureSize = 64;
    CFontVQ* f = Font_Data(Font_Add("mono.ttf", 12, false, false, 32, 127));
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->m_cache.texWidth, 64);
    // The tallest and widest glyphs first, so that the cells are laid out once.
    for (int pass = 0; pass < 2; ++pass)
        for (char c : std::string("MQW#@|gjy")) f->GetGlyph(c, true);
    const int32_t cells = f->m_cache.cellCount;
    const int32_t cw = f->m_cache.maxWidth + 4, ch = f->m_cache.maxHeight + 4;
    const std::string small = "acemnorsuvwxz";
    ASSERT_GT(cells, 3);
    ASSERT_LE(cells, static_cast<int32_t>(small.size()));
    for (int32_t i = 0; i < cells; ++i) f->GetGlyph(small[static_cast<size_t>(i)], true);
    EXPECT_EQ(Resident(f), cells);
    std::set<std::pair<int, int>> places;
    for (int32_t i = 0; i < cells; ++i) {
        const FontGlyph* g = f->GetGlyph(small[static_cast<size_t>(i)], false);
        EXPECT_GE(g->x, 2);
        EXPECT_EQ((g->x - 2) % cw, 0);
        EXPECT_EQ((g->y - 2) % ch, 0);
        places.emplace(g->x, g->y);
    }
    EXPECT_EQ(places.size(), static_cast<size_t>(cells));
    // One more glyph takes the cell filled longest ago.
    const int16_t x0 = f->GetGlyph('a', false)->x, y0 = f->GetGlyph('a', false)->y;
    f->GetGlyph('.', true);
    EXPECT_EQ(f->GetGlyph('a', false)->x, -1);
    EXPECT_EQ(f->GetGlyph('.', false)->x, x0);
    EXPECT_EQ(f->GetGlyph('.', false)->y, y0);
    EXPECT_GT(f->GetGlyph('c', false)->x, 0);
    EXPECT_EQ(Resident(f), cells);
    // Glyph pixels are white with coverage in alpha; the border stays clear.
    const auto* px = reinterpret_cast<const uint32_t*>(f->m_cache.texture->cpuPixels);
    int opaque = 0;
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            EXPECT_EQ(px[y * 64 + x] & 0xFFFFFFu, 0xFFFFFFu);
            if ((px[y * 64 + x] >> 24) != 0) ++opaque;
        }
    EXPECT_GT(opaque, 0);
    for (int32_t x = 0; x < 64; ++x) EXPECT_EQ(px[x] >> 24, 0u) << x;
}

TEST_F(RuntimeFontTest, MoreCharactersThanCellsInOneFrameAreAllDrawn) {
    g_nFontTextureSize = 64;
    const int32_t index = Font_Add("mono.ttf", 12, false, false, 32, 127);
    ASSERT_GE(index, 0);
    GR_Text_Set_Font(index);
    CFontVQ* f = Font_Data(index);
    f->GetGlyph('M', true);
    const int32_t cells = f->m_cache.cellCount;
    const char* text = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    ASSERT_GT(static_cast<int32_t>(std::strlen(text)), cells);
    g_GLRecorder.Clear();
    g_numVertexBatches = 0;
    GR_Text_Draw(0, 0, text, -1, -1);
    EXPECT_EQ(Drawn().size(), 6 * std::strlen(text));
    // The batch was drawn before each reuse of a cell drawn from in this frame.
    EXPECT_GE(g_numVertexBatches, static_cast<int32_t>(std::strlen(text)) / cells);
}

TEST_F(RuntimeFontTest, ALargerGlyphEmptiesTheCache) {
    CFontVQ* f = Font_Data(Font_Add("sans.ttf", 12, false, false, 32, 127));
    ASSERT_NE(f, nullptr);
    f->GetGlyph('M', true);
    f->GetGlyph('o', true);
    EXPECT_EQ(Resident(f), 2);
    f->GetGlyph('W', true);  // wider than M
    EXPECT_EQ(Resident(f), 1);
    EXPECT_EQ(f->GetGlyph('M', false)->x, -1);
}

TEST_F(RuntimeFontTest, SdfSwitchesEmptyTheCacheOnlyWhenTheyChangeSomething) {
    CFontVQ* f = Font_Data(Font_Add("sans.ttf", 24, false, false, 32, 127));
    ASSERT_NE(f, nullptr);
    const int16_t plainWidth = f->GetGlyph('I', true)->w;
    f->EnableSDFRendering(true);
    EXPECT_TRUE(f->IsSDFRenderingEnabled());
    EXPECT_EQ(Resident(f), 0);
    const int32_t spread = f->GetSDFSpread();
    EXPECT_EQ(spread, g_Font_SDF_Spread);
    Font_Start_Rendering_SDF(f, false, nullptr);
    Font_End_Rendering_SDF();
    EXPECT_EQ(f->GetGlyph('I', true)->w, plainWidth + 2 * spread);
    f->EnableSDFRendering(true);
    EXPECT_EQ(Resident(f), 1);
    // A new spread re-renders with it (FreeType's spread is set when the font is drawn).
    f->SetSDFSpread(4);
    EXPECT_EQ(Resident(f), 0);
    Font_Start_Rendering_SDF(f, false, nullptr);
    Font_End_Rendering_SDF();
    EXPECT_EQ(g_Font_SDF_Spread, 4);
    EXPECT_EQ(f->GetGlyph('I', true)->w, plainWidth + 8);
    // Every other font keeps its own spread: drawing it sets FreeType's again.
    CFontVQ* g = Font_Data(Font_Add("sans.ttf", 24, false, false, 32, 127));
    g->EnableSDFRendering(true);
    EXPECT_EQ(g->GetSDFSpread(), 4);
    g->SetSDFSpread(12);
    Font_Start_Rendering_SDF(g, false, nullptr);
    Font_End_Rendering_SDF();
    EXPECT_EQ(g->GetGlyph('I', true)->w, plainWidth + 24);
    Font_Start_Rendering_SDF(f, false, nullptr);
    Font_End_Rendering_SDF();
    EXPECT_EQ(g_Font_SDF_Spread, 4);
    // Data-file and sprite fonts have no such switch.
    f->EnableSDFRendering(false);
    EXPECT_FALSE(f->IsSDFRenderingEnabled());
}

TEST_F(RuntimeFontTest, EffectParametersAreKeptInRange) {
    FontEffectParams p;
    p.thickness = 40;
    p.glowStart = -5;
    p.glowEnd = 100;
    p.coreAlpha = 2;
    p.dropShadowSoftness = -1;
    p.dropShadowOffsetX = -300;
    Font_ClampEffectParams(&p);
    EXPECT_FLOAT_EQ(p.thickness, 32);
    EXPECT_FLOAT_EQ(p.glowStart, 0);
    EXPECT_FLOAT_EQ(p.glowEnd, 64);
    EXPECT_FLOAT_EQ(p.coreAlpha, 1);
    EXPECT_FLOAT_EQ(p.dropShadowSoftness, 0);
    EXPECT_FLOAT_EQ(p.dropShadowOffsetX, -300);
}

TEST_F(RuntimeFontTest, DropShadowDrawsABlurPassFirst) {
    const int32_t index = Font_Add("sans.ttf", 24, false, false, 32, 127);
    CFontVQ* f = Font_Data(index);
    f->EnableSDFRendering(true);
    f->m_effects.enabled = true;
    f->m_effects.dropShadowEnabled = true;
    f->m_effects.dropShadowOffsetX = 5;
    f->m_effects.dropShadowOffsetY = 7;
    GR_Text_Set_Font(index);
    EXPECT_TRUE(Font_Should_Render_Drop_Shadow(f, nullptr));
    Font_Setup_SDF_Shader();
    g_GLRecorder.Clear();
    GR_Text_Draw(100, 100, "I", -1, -1);
    const std::vector<Vertex24> v = Drawn();
    ASSERT_EQ(v.size(), 12u);
    EXPECT_FLOAT_EQ(v[0].x, v[6].x + 5);
    EXPECT_FLOAT_EQ(v[0].y, v[6].y + 7);
    EXPECT_EQ(Font_ActiveSDFKind(), -1);
    // Without effects one plain pass.
    f->m_effects.enabled = false;
    EXPECT_FALSE(Font_Should_Render_Drop_Shadow(f, nullptr));
    g_GLRecorder.Clear();
    GR_Text_Draw(100, 100, "I", -1, -1);
    EXPECT_EQ(Drawn().size(), 6u);
}

TEST_F(RuntimeFontTest, AGlyphLargerThanTheCacheIsNeitherRenderedNorPlaced) {
    // The same outlines over an em of 16 units instead of 2048: every glyph box
    // is 128 times larger than the size asks for.
    std::string bytes = FileBytes(kDejaVuSans);
    const uint16_t tables = static_cast<uint16_t>((static_cast<uint8_t>(bytes[4]) << 8) | static_cast<uint8_t>(bytes[5]));
    size_t head = 0;
    for (uint16_t t = 0; t < tables; ++t) {
        const size_t entry = 12 + 16 * static_cast<size_t>(t);
        if (bytes.compare(entry, 4, "head") != 0) continue;
        for (int k = 0; k < 4; ++k) head = (head << 8) | static_cast<uint8_t>(bytes[entry + 8 + k]);
    }
    ASSERT_GT(head, 0u);
    bytes[head + 18] = 0;
    bytes[head + 19] = 16;
    m_files.Write("huge.ttf", bytes);
    g_nFontTextureSize = 1024;
    CFontVQ* f = Font_Data(Font_Add("huge.ttf", 24, false, false, 32, 127));
    ASSERT_NE(f, nullptr);
    ConsoleCapture::Clear();
    EXPECT_EQ(f->GetGlyph('M', true)->x, -1);
    EXPECT_TRUE(ConsoleCapture::Has("Font cache too small for font glyph 77 - cache size is 1024x1024"));
    EXPECT_EQ(Resident(f), 0);
}
