// Fonts from the game data's font chunk (both record forms), glyph lookup with
// the fallback glyph and kerning, sprite fonts, the built-in font and the font
// table's slots.
#include "font_fixture.h"

#include "core/memory_manager.h"

namespace {

// Checks how fonts get into the font table and what lookups then return. The chunk tests build a
// game image from variations of Small, load it through LoadFonts and read the result with
// Font_Data. The sprite font tests put a sprite in slot 0 and let Font_AddSprite and its variants
// make the fonts. Slot numbers count from zero in each test because the fixture calls Font_Init on
// both sides of it. The last test builds a CFontVQ straight from the built-in data, with no table
// slot.
class FontChunkTest : public FontRecordingTest {};

// Three glyphs, each with advance 9; B is the tallest at 12. The pairs sit on V and name the
// character before it: -2 after A, 3 after B. The antialias value is written plus one, so 2 loads
// as 1.
vqgame::FontSpec Small() {
    vqgame::FontSpec f = vqgame::FontNamed("fnt_small", "Face Name", 14.5f);
    f.bold = true;
    f.first = 65;
    f.charset = 3;
    f.antialiasPlusOne = 2;
    f.last = 90;
    f.glyphs = {vqgame::Glyph('A', 0, 0, 8, 10, 9, 0), vqgame::Glyph('B', 8, 0, 8, 12, 9, 1), vqgame::Glyph('V', 16, 0, 8, 10, 9, 0, 0, {{'A', -2}, {'B', 3}})};
    return f;
}

}  // namespace

TEST_F(FontChunkTest, BothRecordFormsLoadTheirFields) {
    for (int32_t version : {16, 17}) {
        SCOPED_TRACE(version);
        vqgame::FontSpec f = Small();
        f.xscale = 2.0f;
        f.ascenderOffset = 3;
        f.lineHeight = 0;
        ASSERT_TRUE(LoadFonts({std::nullopt, f}, version));
        EXPECT_FALSE(Font_Exists(0));
        EXPECT_STREQ(Font_Name(0), "<undefined>");
        ASSERT_TRUE(Font_Exists(1));
        EXPECT_STREQ(Font_Name(1), "fnt_small");
        EXPECT_EQ(Font_Find("fnt_small"), 1);
        CFontVQ* font = Font_Data(1);
        EXPECT_STREQ(font->GetName(), "Face Name");
        // Only the newer form keeps the fraction of the size: 14.5 loads as 14 under version 16.
        EXPECT_FLOAT_EQ(font->GetSize(), version > 16 ? 14.5f : 14.0f);
        EXPECT_TRUE(font->GetBold());
        EXPECT_EQ(font->GetFirst(), 65);
        EXPECT_EQ(font->GetLast(), 90);
        EXPECT_EQ(font->m_charset, 3);
        EXPECT_EQ(font->m_antialias, 1);
        EXPECT_FLOAT_EQ(font->m_xScale, 2.0f);
        // The tallest glyph gives the line height; only the newer form reads the ascender offset.
        EXPECT_EQ(font->m_lineHeight, 12);
        EXPECT_EQ(font->m_ascenderOffset, version > 16 ? 3 : 0);
        // No page entry: no texture size.
        EXPECT_EQ(font->m_texWidth, 0);
        EXPECT_EQ(font->GetTexture(), -1);
    }
}

TEST_F(FontChunkTest, LineHeightAndSpreadOfTheNewerForm) {
    vqgame::FontSpec f = Small();
    f.lineHeight = 30;
    vqgame::FontSpec g = Small();
    g.spread = 4;
    ASSERT_TRUE(LoadFonts({f, g}));
    EXPECT_EQ(Font_Data(0)->m_lineHeight, 30);
    EXPECT_FALSE(Font_Data(0)->IsSDFRenderingEnabled());
    EXPECT_TRUE(Font_Data(1)->IsSDFRenderingEnabled());
    EXPECT_EQ(Font_Data(1)->GetSDFSpread(), 4);
}

TEST_F(FontChunkTest, LookupFallsBackToTheRectangleGlyphAndKerningFollowsThePreviousCharacter) {
    vqgame::FontSpec f = Small();
    ASSERT_TRUE(LoadFonts({f}));
    CFontVQ* font = Font_Data(0);
    EXPECT_EQ(font->GetGlyph('B', false)->ch, 'B');
    // Without U+25AF a missing character has no glyph and no advance.
    EXPECT_EQ(font->GetGlyph('Z', false), nullptr);
    EXPECT_EQ(font->GetShift('Z'), 0);
    // V's advance of 9 plus the pair for the character before it: 9 - 2 = 7 after A, 9 + 3 = 12
    // after B. With no previous character (-1), or for A, which has no pairs, the advance stays 9.
    EXPECT_EQ(font->GetShiftWithKerning('A', 'V'), 7);
    EXPECT_EQ(font->GetShiftWithKerning('B', 'V'), 12);
    EXPECT_EQ(font->GetShiftWithKerning(-1, 'V'), 9);
    EXPECT_EQ(font->GetShiftWithKerning('V', 'A'), 9);

    vqgame::FontSpec g = Small();
    g.glyphs.push_back(vqgame::Glyph(0x25AF, 24, 0, 6, 10, 7, 0));
    ASSERT_TRUE(LoadFonts({g}));
    // Z lies inside the font's 65..90 range and 0x4E2D far outside it; both resolve to the
    // rectangle glyph, whose advance is 7.
    EXPECT_EQ(Font_Data(0)->GetGlyph('Z', false)->ch, 0x25AF);
    EXPECT_EQ(Font_Data(0)->GetShift(0x4E2D), 7);
}

TEST_F(FontChunkTest, DamagedRecordsFailTheLoad) {
    struct Case {
        const char* what;
        std::function<void(vqgame::FontSpec&)> damage;
        const char* message;
    };
    const Case cases[] = {
        {"glyph count past the chunk", [](vqgame::FontSpec& f) { f.countWritten = 100000; }, "run past the game data"},
        {"negative glyph count", [](vqgame::FontSpec& f) { f.countWritten = -1; }, "run past the game data"},
        {"kerning past the data", [](vqgame::FontSpec& f) { f.glyphs.back().kerning.clear(); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vqgame::FontSpec f = Small();
        c.damage(f);
        const bool ok = LoadFonts({f});
        if (c.message == nullptr) {
            // The pair count itself is raised past the image after layout.
            ASSERT_TRUE(ok);
            // Glyph 2 is V, the last one. The image loaded before this edit, so the failure comes
            // from the edit alone: low byte first, 0xFF 0x7F is 0x7FFF, a count of 32767 pairs.
            // LoadFontChunk reads the edited bytes, where LoadFonts would build a new image.
            const uint32_t glyph = m_image.At("font:0:g:2");
            m_image.bytes[glyph + 16] = 0xFF;
            m_image.bytes[glyph + 17] = 0x7F;
            EXPECT_FALSE(LoadFontChunk(m_image, 17));
            EXPECT_NE(std::string(GameFile_FailureMessage()).find("kerning pairs"), std::string::npos);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(std::string(GameFile_FailureMessage()).find(c.message), std::string::npos)
                << GameFile_FailureMessage();
        }
    }
}

TEST_F(FontChunkTest, MissingGlyphSlotsAreSkipped) {
    vqgame::FontSpec f = Small();
    f.missing = {2};
    ASSERT_TRUE(LoadFonts({f}));
    EXPECT_EQ(Font_Data(0)->GetGlyph('V', false), nullptr);
    EXPECT_EQ(Font_Data(0)->GetGlyph('A', false)->ch, 'A');
}

TEST_F(FontChunkTest, SpriteFontsTakeOneFramePerCharacter) {
    std::vector<CBitmap32*> frames;
    // Frame i is opaque in columns 0 to i, so its image box has right edge i, which the
    // proportional advances below depend on.
    for (int i = 0; i < 10; ++i)
        frames.push_back(MakeBitmap(12, 16, [i](int32_t x, int32_t) { return x <= i ? 0xFFFFFFFFu : 0u; }));
    Sprite_Put(0, BitmapSprite(frames), "spr_digits");

    const int32_t mono = Font_AddSprite(0, 65, false, 2);
    ASSERT_EQ(mono, 0);
    CFontVQ* f = Font_Data(mono);
    EXPECT_STREQ(Font_Name(mono), "__newfont0");
    EXPECT_EQ(f->m_glyphCount, 11);  // A..J and an appended space
    // The appended space has the lowest code and so becomes the first. The last value equals 32 +
    // 11 = 43, first code plus glyph count, not J's code 74.
    EXPECT_EQ(f->GetFirst(), 32);
    EXPECT_EQ(f->GetLast(), 43);
    // The fixed advance is the frame width plus the separation: 12 + 2 = 14, for the space too.
    EXPECT_EQ(f->GetShift('A'), 14);
    EXPECT_EQ(f->GetShift(' '), 14);
    EXPECT_EQ(f->GetGlyph('J', false)->w, 9);  // the frame index
    EXPECT_EQ(f->m_lineHeight, 16);

    // Proportional advances come from each frame's image box (right edge inclusive)
    // plus the separation; the space takes the widest.
    const int32_t prop = Font_AddSpriteExt(0, "abc", true, 1);
    CFontVQ* p = Font_Data(prop);
    // The letter a uses frame 0, so 0 + 1 = 1; c uses frame 2, so 2 + 1 = 3. Only mapped frames
    // count for the space, which gets 3 though frame 9 is wider.
    EXPECT_EQ(p->GetShift('a'), 1);
    EXPECT_EQ(p->GetShift('c'), 3);
    EXPECT_EQ(p->GetShift(' '), 3);

    // A map holding a space appends none; characters past the frame count go.
    const int32_t spaced = Font_AddSprite(0, 32, false, 0);
    EXPECT_EQ(Font_Data(spaced)->m_glyphCount, 10);
    const int32_t longMap = Font_AddSpriteExt(0, "ABCDEFGHIJKLMNOP", false, 0);
    EXPECT_EQ(Font_Data(longMap)->m_glyphCount, 11);
    EXPECT_EQ(Font_Data(longMap)->GetGlyph('K', false), nullptr);

    // There is no sprite 7: the call gives -1 and takes no slot, so the count stays at the four
    // fonts made above.
    EXPECT_EQ(Font_AddSprite(7, 65, false, 0), -1);
    EXPECT_EQ(Font_Number(), 4);
}

TEST_F(FontChunkTest, DeletedSlotsAreNotReused) {
    Sprite_Put(0, BitmapSprite({MakeBitmap(4, 4, [](int32_t, int32_t) { return 0xFFFFFFFFu; })}), "spr_one");
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Font_AddSprite(0, 65, false, 0), i);
    EXPECT_TRUE(Font_Delete(2));
    EXPECT_FALSE(Font_Delete(2));
    // The new font goes after the highest slot, 4, although 2 is empty, so a stale index 2 does
    // not come to name it.
    EXPECT_EQ(Font_AddSprite(0, 65, false, 0), 5);
    EXPECT_FALSE(Font_Exists(2));
    EXPECT_EQ(CountFonts(), 5);
    std::vector<int32_t> list;
    Font_List(list);
    EXPECT_EQ(list, (std::vector<int32_t>{0, 1, 3, 4, 5}));
    // Replacing keeps the slot's name; a missing sprite leaves the slot as it was.
    EXPECT_FALSE(Font_ReplaceSprite(1, 9, 65, false, 0));
    EXPECT_TRUE(Font_ReplaceSpriteExt(1, 0, "Z", false, 0));
    EXPECT_NE(Font_Data(1)->GetGlyph('Z', false), nullptr);
    EXPECT_STREQ(Font_Name(1), "__newfont1");
    EXPECT_FALSE(Font_ReplaceSprite(9, 0, 65, false, 0));
}

TEST_F(FontChunkTest, BuiltinFontIsMonospacedWithItsOwnAtlas) {
    CFontVQ font(&Font_builtin);
    EXPECT_STREQ(font.GetName(), "Roboto Mono");
    EXPECT_EQ(font.GetFirst(), 32);
    // Here the last code is inclusive: 127 - 32 + 1 gives the 96 glyphs.
    EXPECT_EQ(font.GetLast(), 127);
    EXPECT_EQ(font.m_charset, 1);
    EXPECT_EQ(font.m_antialias, 2);
    EXPECT_EQ(font.m_lineHeight, 21);
    EXPECT_EQ(font.m_glyphCount, 96);
    for (int32_t c = 32; c < 128; ++c) EXPECT_EQ(font.GetShift(c), 9) << c;
    ASSERT_NE(font.m_pTPE, nullptr);
    EXPECT_EQ(font.m_pTPE->w, 256);
    EXPECT_EQ(font.m_pTPE->h, 128);
    // Distinct glyph rectangles that stay inside the atlas, each with a clear texel around it.
    for (int32_t c = 33; c < 128; ++c) {
        const FontGlyph* g = font.GetGlyph(c, false);
        EXPECT_GE(g->x, 1);
        EXPECT_GE(g->y, 1);
        // The extra 1 keeps a column free at the right: a glyph 9 wide may start at x = 246 at the
        // latest.
        EXPECT_LE(g->x + g->w + 1, 256);
        EXPECT_LE(g->y + g->h + 1, 128);
    }
    EXPECT_NE(font.GetGlyph('A', false)->x, font.GetGlyph('B', false)->x);
}
