// Text on screen (headless GL on llvmpipe): the built-in font's dots, a data
// font and a sprite font where the layout puts them, and the SDF programs'
// core, outline, glow and drop shadow around a large glyph.
#include "font_fixture.h"

#include "graphics/device.h"
#include "sprite/sprite_services.h"

#include <cstring>

namespace {

class TextPixelTest : public TexturePixelTest {
protected:
    void SetUp() override {
        TexturePixelTest::SetUp();
        Close();
        // Closing drops the texture hooks with the device.
        InstallTextureHooks();
        Open(kEdge, kEdge);
        Font_Init();
        GR_Text_ResetToDefault();
        Draw_Color = 0xFFFFFF;
        GR_Set_Draw_Alpha(1.0f);
        GR_Set_Depth(0.0f);
        Graphics::Clear(0xFF000000u, 1.0f, 0, eClear_Colour);
    }
    void TearDown() override {
        Font_End_Rendering_SDF();
        Font_Init();
        FINALIZE_Graphics_Text();
        Sprite_Init();
        TexturePixelTest::TearDown();
    }
    // The red, green and blue bytes of a pixel.
    static int R(uint32_t p) { return static_cast<int>(p & 0xFF); }
    static int G(uint32_t p) { return static_cast<int>((p >> 8) & 0xFF); }
    static int B(uint32_t p) { return static_cast<int>((p >> 16) & 0xFF); }

    static constexpr int32_t kEdge = 128;
};

// One row of the screen classified: 'r', 'g', 'b' where that channel is above 160
// and the others below 96, '.' for black, '?' for anything else.
std::string Row(const std::function<uint32_t(int32_t)>& pixel, int32_t from, int32_t to) {
    std::string out;
    for (int32_t x = from; x < to; ++x) {
        const uint32_t p = pixel(x);
        const int r = p & 0xFF, g = (p >> 8) & 0xFF, b = (p >> 16) & 0xFF;
        if (r < 40 && g < 40 && b < 40) out += '.';
        else if (r > 160 && g < 96 && b < 96) out += 'r';
        else if (g > 160 && r < 96 && b < 96) out += 'g';
        else if (b > 160 && r < 96 && g < 96) out += 'b';
        else out += '?';
    }
    return out;
}

}  // namespace

TEST_F(TextPixelTest, BuiltinFontDotsLandOnThePixelsTheLayoutGives) {
    // 'I' is rows 01110, 00100 ... of two-pixel-tall dots from (pen + 2, y + 4).
    GR_Text_Draw(2, 2, "I", -1, -1);
    Graphics::Flush();
    EXPECT_EQ(Pixel(4, 6), 0xFF000000u);
    for (int x = 5; x <= 7; ++x) {
        EXPECT_EQ(Pixel(x, 6), 0xFFFFFFFFu) << x;
        EXPECT_EQ(Pixel(x, 7), 0xFFFFFFFFu) << x;
    }
    EXPECT_EQ(Pixel(8, 6), 0xFF000000u);
    EXPECT_EQ(Pixel(5, 8), 0xFF000000u);
    EXPECT_EQ(Pixel(6, 8), 0xFFFFFFFFu);
    // The next character starts 9 pixels on.
    GR_Text_Draw(2, 40, "II", -1, -1);
    Graphics::Flush();
    EXPECT_EQ(Pixel(5 + 9, 44), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(4 + 9, 44), 0xFF000000u);
}

TEST_F(TextPixelTest, DataFontAndSpriteFontGlyphsAppearInTheirColour) {
    // A page whose 4 x 4 block at (2, 2) is opaque white.
    std::vector<uint8_t> pixels(16 * 16 * 4, 0);
    for (int y = 2; y < 6; ++y)
        for (int x = 2; x < 6; ++x) std::memset(&pixels[(y * 16 + x) * 4], 0xFF, 4);
    const int32_t page = GR_Texture_Create_And_Fill(16, 16, pixels.data(), static_cast<int32_t>(pixels.size()), 6, 0x80);
    vqgame::GameWriter w(17);
    vqgame::FontSpec f = vqgame::FontNamed("fnt_block", "Block", 12);
    f.glyphs = {vqgame::Glyph('#', 2, 2, 4, 4, 6, 0)};
    vqgame::AddFonts(w, {f});
    vqgame::Image image = w.Build();
    ASSERT_TRUE(LoadFontChunk(image, 17));
    ZZTPageEntry entry{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, static_cast<int16_t>(page)};
    Font_Data(0)->m_pTPE = &entry;
    GR_Text_Set_Font(0);
    Draw_Color = 0x0000FF;
    GR_Text_Draw(10, 10, "##", -1, -1);
    Graphics::Flush();
    auto row = [this](int32_t y) { return Row([this, y](int32_t x) { return Pixel(x, y); }, 8, 24); };
    EXPECT_EQ(row(11), "..rrrr..rrrr....");
    EXPECT_EQ(row(14), "..............." ".");

    // A sprite font: one 3 x 3 green frame for 'A', drawn by sprite drawing.
    auto* sprite = BitmapSprite({MakeBitmap(3, 3, [](int32_t, int32_t) { return 0xFF00FF00u; })});
    Sprite_Put(0, sprite, "spr_font");
    sprite->InitTexture(false, false);
    sprite->InitLocalTPE();
    const int32_t font = Font_AddSpriteExt(0, "A", false, 1);
    ASSERT_GE(font, 0);
    GR_Text_Set_Font(font);
    Draw_Color = 0xFFFFFF;
    GR_Text_Draw(40, 40, "A A", -1, -1);
    Graphics::Flush();
    EXPECT_EQ(Row([this](int32_t x) { return Pixel(x, 41); }, 38, 54), "..ggg.....ggg...");
    entry.texture = -1;
}

namespace {

class SDFPixelTest : public TextPixelTest {
protected:
    void SetUp() override {
        TextPixelTest::SetUp();
        m_files.Add("sans.ttf", kDejaVuSans);
        Font_Setup_SDF_Shader();
        m_index = Font_Add("sans.ttf", 48, false, false, 32, 127);
        ASSERT_GE(m_index, 0);
        m_font = Font_Data(m_index);
        m_font->EnableSDFRendering(true);
        m_font->m_effects.enabled = true;
        m_font->m_effects.coreColour = 0x0000FF;  // red
        GR_Text_Set_Font(m_index);
    }
    // The screen row through the middle of an 'I' drawn at (40, 20).
    std::string StemRow() {
        Graphics::Clear(0xFF000000u, 1.0f, 0, eClear_Colour);
        GR_Text_Draw(40, 20, "I", -1, -1);
        Graphics::Flush();
        return Row([this](int32_t x) { return Pixel(x, 60); }, 20, 90);
    }

    FontFiles m_files;
    int32_t m_index = -1;
    CFontVQ* m_font = nullptr;
};

// The runs of a row: "r7" for seven red pixels, and so on.
std::string Runs(const std::string& row) {
    std::string out;
    for (size_t i = 0; i < row.size();) {
        size_t j = i;
        while (j < row.size() && row[j] == row[i]) ++j;
        if (row[i] != '.') out += row[i] + std::to_string(j - i) + " ";
        i = j;
    }
    return out;
}

}  // namespace

TEST_F(SDFPixelTest, CoreOutlineAndGlowReachTheEffectProgram) {
    // The core alone: one red run (the stem), nothing else but its soft edges.
    const std::string core = StemRow();
    ASSERT_NE(core.find('r'), std::string::npos) << core;
    EXPECT_EQ(core.find('g'), std::string::npos) << core;
    const size_t left = core.find('r'), right = core.rfind('r');

    // An outline 4 pixels out in green on both sides of the stem.
    m_font->m_effects.outlineEnabled = true;
    m_font->m_effects.outlineDistance = 4;
    m_font->m_effects.outlineColour = 0x00FF00;
    const std::string outlined = StemRow();
    EXPECT_EQ(outlined[left + 1], 'r') << outlined;
    EXPECT_EQ(outlined[left - 3], 'g') << outlined;
    EXPECT_EQ(outlined[right + 3], 'g') << outlined;
    EXPECT_EQ(outlined[left - 8], '.') << outlined;

    // A blue glow from 0 to 6 pixels out shows past the outline's reach.
    m_font->m_effects.outlineEnabled = false;
    m_font->m_effects.glowEnabled = true;
    m_font->m_effects.glowStart = 0;
    m_font->m_effects.glowEnd = 6;
    m_font->m_effects.glowColour = 0xFF0000;
    const std::string glowing = StemRow();
    EXPECT_EQ(glowing[left + 1], 'r') << glowing;
    const uint32_t near = Pixel(static_cast<int32_t>(20 + left - 2), 60);
    EXPECT_GT(B(near), 100) << Runs(glowing);
    EXPECT_LT(R(near), 60);
    EXPECT_EQ(glowing[left - 12], '.') << glowing;
}

TEST_F(SDFPixelTest, ThicknessWidensTheCoreAndTheDropShadowFallsBehind) {
    const std::string thin = StemRow();
    m_font->m_effects.thickness = 3;
    const std::string thick = StemRow();
    const auto count = [](const std::string& s) { return std::count(s.begin(), s.end(), 'r'); };
    EXPECT_GE(count(thick), count(thin) + 4) << thin << "\n" << thick;

    // A green shadow 20 pixels right of the glyph, drawn first, the glyph over it.
    m_font->m_effects.thickness = 0;
    m_font->m_effects.dropShadowEnabled = true;
    m_font->m_effects.dropShadowOffsetX = 20;
    m_font->m_effects.dropShadowColour = 0x00FF00;
    const std::string shadowed = StemRow();
    const size_t left = thin.find('r');
    EXPECT_EQ(shadowed[left + 1], 'r') << shadowed;
    EXPECT_EQ(shadowed[left + 21], 'g') << shadowed;
}
