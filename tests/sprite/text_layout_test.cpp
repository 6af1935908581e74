// Text layout: the simple and the paragraph splitters, widths and heights,
// alignment of blocks, kerning and non-ASCII text, as glyph quads on the recorder.
#include "font_fixture.h"

#include <limits>
#include <string>
#include <vector>

namespace {

class TextLayoutTest : public FontRecordingTest {
protected:
    std::vector<std::u32string> Split(const char* text, int32_t width) {
        SetFont();
        TStringList list;
        Split_TextBlock(text, width, &list);
        std::vector<std::u32string> out;
        for (TStringNode* n = list.first; n != nullptr; n = n->next) out.emplace_back(reinterpret_cast<char32_t*>(n->text));
        EXPECT_EQ(list.count, static_cast<int32_t>(out.size()));
        return out;
    }
    // Top-left corners of the drawn quads.
    std::vector<std::pair<float, float>> Corners() {
        std::vector<std::pair<float, float>> out;
        const std::vector<Vertex24> v = Drawn();
        for (size_t i = 0; i + 5 < v.size(); i += 6) out.emplace_back(v[i].x, v[i].y);
        return out;
    }
};

using LineTexts = std::vector<std::u32string>;

}  // namespace

TEST_F(TextLayoutTest, SimpleSplitterBreaksAtNewlinesAndWidths) {
    Mono(8, 20);
    struct Case {
        const char* text;
        int32_t width;
        LineTexts lines;
    };
    const Case cases[] = {
        {"A\r\nB", -1, {U"A", U"B"}},
        {"A\n\rB", -1, {U"A", U"B"}},
        {"A\nB", -1, {U"A", U"B"}},
        {"A\n\nB", -1, {U"A", U"", U"B"}},
        {"A\n", -1, {U"A"}},
        {"", -1, {}},
        {"hello world", 50, {U"hello", U"world"}},
        {"hello world", 1000, {U"hello world"}},
        {"ab cd ef", 40, {U"ab cd", U"ef"}},
        {"abc   def", 40, {U"abc", U"def"}},
        // A word longer than the limit overflows on its own line.
        {"a verylongword b", 40, {U"a", U"verylongword", U"b"}},
        {"one\ntwo three", 50, {U"one", U"two", U"three"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Split(c.text, c.width), c.lines);
    }
}

TEST_F(TextLayoutTest, NoRoomForTheFirstCharacterStopsSplitting) {
    Mono();
    EXPECT_TRUE(Split("ab", 0).empty());
    EXPECT_TRUE(ConsoleCapture::Has("string \"ab\" with width 0 - unable to fit"));
    ConsoleCapture::Clear();
    EXPECT_EQ(Split("\nab", 0), (LineTexts{U""}));
}

TEST_F(TextLayoutTest, WidthsAndHeights) {
    Mono(8, 20);
    EXPECT_EQ(GR_Text_Width("hello", -1, -1, 0), 40);
    EXPECT_EQ(GR_Text_Width("hi\nhello", -1, -1, 0), 40);
    EXPECT_EQ(GR_Text_Width("hello world", -1, 50, 0), 40);
    EXPECT_EQ(GR_Text_Width("", -1, -1, 0), 0);
    EXPECT_EQ(GR_Text_Width("ab", -1, -1, 3.0f), 19);  // spacing between characters only
    EXPECT_EQ(GR_Text_Height("a\nb\nc", -1, -1), 60);
    EXPECT_EQ(GR_Text_Height("a\nb\nc", 30, -1), 80);
    EXPECT_EQ(GR_Text_Height("", 30, -1), 0);
    Font_Data(0)->m_xScale = 1.5f;
    Font_Data(0)->m_yScale = 0.5f;
    EXPECT_EQ(GR_Text_Width("abc", -1, -1, 0), 36);
    EXPECT_EQ(GR_Text_Height("a", -1, -1), 10);
    // Non-ASCII text is decoded: two characters of 8, or nothing for codes without glyphs.
    Font_Data(0)->m_xScale = 1.0f;
    EXPECT_EQ(GR_Text_Width("\xC3\xA9\xE4\xB8\xAD", -1, -1, 0), 0);
    EXPECT_EQ(GR_Text_Width("a\xC3\xA9z", -1, -1, 0), 16);
}

TEST_F(TextLayoutTest, MeasuresBeyondTheIntRangeSaturate) {
    Mono(8, 20);
    EXPECT_EQ(GR_Text_Height("a\nb\nc", INT32_MAX, -1), INT32_MAX);
    Font_Data(0)->m_xScale = std::numeric_limits<float>::infinity();
    EXPECT_EQ(GR_Text_Width("ab", -1, -1, 0), INT32_MAX);
    Font_Data(0)->m_xScale = 1.0f;
    EXPECT_EQ(GR_Text_Width("ab", -1, -1, -std::numeric_limits<float>::infinity()), 0);
    EXPECT_EQ(GR_Text_Width("ab", -1, -1, std::numeric_limits<float>::quiet_NaN()), 8);
}

TEST_F(TextLayoutTest, AlignmentPlacesBlocks) {
    Mono(8, 20);
    GR_Text_Draw(100, 100, "ab", -1, -1);
    auto c = Corners();
    ASSERT_EQ(c.size(), 2u);
    // Cell (offset 1) with a texel of border: left = pen + 1 - 1.
    EXPECT_FLOAT_EQ(c[0].first, 100);
    EXPECT_FLOAT_EQ(c[0].second, 99);
    EXPECT_FLOAT_EQ(c[1].first, 108);

    g_GLRecorder.Clear();
    GR_Text_Set_HAlign(1);
    GR_Text_Set_VAlign(2);
    GR_Text_Draw(100, 100, "abc\nd\ne", 30, -1);
    c = Corners();
    ASSERT_EQ(c.size(), 5u);
    EXPECT_FLOAT_EQ(c[0].first, 100 - 12);  // -(24 / 2)
    EXPECT_FLOAT_EQ(c[0].second, 100 - 80 - 1);
    EXPECT_FLOAT_EQ(c[3].first, 100 - 4);
    EXPECT_FLOAT_EQ(c[4].second, 100 - 80 + 60 - 1);

    g_GLRecorder.Clear();
    GR_Text_Draw_Color(100, 100, "abc\nd\ne", 30, -1, 0xFF, 0xFF, 0xFF, 0xFF, 1.0f);
    c = Corners();
    EXPECT_FLOAT_EQ(c[0].second, 100 - 90 - 1);

    g_GLRecorder.Clear();
    GR_Text_Set_HAlign(2);
    GR_Text_Set_VAlign(1);
    GR_Text_Draw(100, 100, "abc\nd\ne", 30, -1);
    c = Corners();
    EXPECT_FLOAT_EQ(c[0].first, 100 - 24);
    EXPECT_FLOAT_EQ(c[0].second, 100 - (10 + 30) - 1);

    GR_Text_Set_HAlign(5);
    GR_Text_Set_VAlign(-1);
    EXPECT_EQ(GR_Text_Get_HAlign(), 0);
    EXPECT_EQ(GR_Text_Get_VAlign(), 0);
}

TEST_F(TextLayoutTest, GlyphQuadsCarryTheCellTheColourAndTheKerning) {
    vqgame::FontSpec f = vqgame::FontNamed("fnt_k", "K", 12);
    f.glyphs = {vqgame::Glyph(' ', 0, 0, 0, 0, 5, 0), vqgame::Glyph('A', 10, 20, 8, 10, 9, 1), vqgame::Glyph('V', 30, 20, 6, 10, 9, 0, 2, {{'A', -3}})};
    f.xscale = 2.0f;
    ASSERT_TRUE(LoadFonts({f}));
    m_page = WhiteTexture(64, 64);
    m_entry = ZZTPageEntry{4, 0, 64, 64, 0, 0, 64, 64, 64, 64, static_cast<int16_t>(m_page)};
    Font_Data(0)->m_pTPE = &m_entry;
    GR_Text_Set_Font(0);
    Draw_Color = 0x123456;
    GR_Set_Draw_Alpha(0.5f);
    GR_Text_Draw(10, 50, "AV A", -1, -1);
    const std::vector<Vertex24> v = Drawn();
    ASSERT_EQ(v.size(), 18u);  // the space draws nothing
    // A: left = 10 + 2 * 1 - 1, top = 50 + 0 - 1, size 2 * 10 by 12; uv of (4 + 10 - 1, 20 - 1) to +10, +12.
    EXPECT_FLOAT_EQ(v[0].x, 11);
    EXPECT_FLOAT_EQ(v[0].y, 49);
    EXPECT_FLOAT_EQ(v[2].x, 31);
    EXPECT_FLOAT_EQ(v[2].y, 61);
    EXPECT_FLOAT_EQ(v[0].u, 13.0f / 64);
    EXPECT_FLOAT_EQ(v[0].v, 19.0f / 64);
    EXPECT_FLOAT_EQ(v[2].u, 23.0f / 64);
    EXPECT_EQ(v[0].colour, 0x7F123456u);
    // V after A: pen 18, kerned by 2 * -3, y offset 2.
    EXPECT_FLOAT_EQ(v[6].x, 10 + 18 - 6 - 1);
    EXPECT_FLOAT_EQ(v[6].y, 50 + 2 * 1 - 1);  // y scale 1
    // The second A follows the space (advance 2 * 5) with no kerning.
    EXPECT_FLOAT_EQ(v[12].x, 10 + 18 - 6 + 18 + 10 + 2 - 1);
    EXPECT_EQ(Font_Data(0)->TextWidth(reinterpret_cast<const uint32_t*>(U"AV"), 0), 30);
}

TEST_F(TextLayoutTest, GradientColoursFollowTheLine) {
    Mono(10, 20);
    GR_Text_Draw_Color(0, 0, "ab", -1, -1, 0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF, 1.0f);
    const std::vector<Vertex24> v = Drawn();
    ASSERT_EQ(v.size(), 12u);
    EXPECT_EQ(v[0].colour, 0xFF0000FFu);   // top-left of a: colour 1
    EXPECT_EQ(v[6 + 1].colour, 0xFF00FF00u);  // top-right of b: colour 2
    EXPECT_EQ(v[6 + 2].colour, 0xFFFF0000u);  // bottom-right of b: colour 3
    EXPECT_EQ(v[4].colour, 0xFFFFFFFFu);   // bottom-left of a: colour 4
    const uint32_t mid = v[1].colour;      // halfway along the top
    EXPECT_NEAR(static_cast<int>(mid & 0xFF), 128, 1);
    EXPECT_NEAR(static_cast<int>((mid >> 8) & 0xFF), 128, 1);
}

TEST_F(TextLayoutTest, TransformedTextRotatesAboutThePen) {
    Mono(8, 20);
    GR_Text_Draw_Transformed(100, 100, "a\nb", -1, -1, 2.0f, 2.0f, 90.0f);
    const std::vector<Vertex24> v = Drawn();
    ASSERT_EQ(v.size(), 12u);
    // Local corner (2 * (1 - 1), 2 * (0 - 1)) turned a quarter: x axis up the screen, y axis right.
    EXPECT_NEAR(v[0].x, 100 - 2, 1e-4);
    EXPECT_NEAR(v[0].y, 100, 1e-4);
    // The second line steps 2 * 20 along the turned y axis.
    EXPECT_NEAR(v[6].x, 100 + 40 - 2, 1e-4);
    EXPECT_NEAR(v[6].y, 100, 1e-4);
}

TEST_F(TextLayoutTest, ParagraphSplitterWrapsJustifiesAndCutsWords) {
    Mono(10, 20);
    SetFont();
    struct Line {
        std::u32string text;
        float x, y, width, gap;
        bool last;
    };
    auto run = [](const char* text, int32_t frame, int32_t align, bool wrap, int32_t mode) {
        TStringList list;
        float w = 0, h = 0;
        Split_TextBlock_IDEstyle(text, &list, frame, 200, align, wrap, mode, 0, 2, 5, &w, &h);
        std::vector<Line> out;
        for (TStringNode* n = list.first; n != nullptr; n = n->next)
            out.push_back({reinterpret_cast<char32_t*>(n->text), n->x, n->y, n->width, n->justifyGap, n->lastOfParagraph});
        return std::make_tuple(out, w, h);
    };
    {
        // Justified: lines but the last of a paragraph end at the frame; one word is not stretched.
        auto [lines, w, h] = run("aa bb cc dd\nlongword\n\nx", 75, 3, true, 0);
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0].text, U"aa bb");
        EXPECT_FLOAT_EQ(lines[0].width, 50);
        EXPECT_FLOAT_EQ(lines[0].gap, 25);
        EXPECT_EQ(lines[1].text, U"cc dd");
        EXPECT_TRUE(lines[1].last);
        EXPECT_FLOAT_EQ(lines[1].gap, 0);
        EXPECT_EQ(lines[2].text, U"longword");  // overflows alone
        EXPECT_FLOAT_EQ(lines[2].gap, 0);
        EXPECT_FLOAT_EQ(lines[2].y, 22 + 22 + 5);
        // The empty paragraph adds a line and a paragraph gap.
        EXPECT_FLOAT_EQ(lines[3].y, 22 + 22 + 5 + 22 + 5 + 22 + 5);
        EXPECT_FLOAT_EQ(w, 80);
        EXPECT_FLOAT_EQ(h, lines[3].y + 22 + 5 - 2 - 5);
    }
    {
        // Wrap mode 1 cuts a word wider than the frame into pieces that fit.
        auto [lines, w, h] = run("ab abcdefg", 30, 0, true, 1);
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0].text, U"ab");
        EXPECT_EQ(lines[1].text, U"abc");
        EXPECT_EQ(lines[2].text, U"def");
        EXPECT_EQ(lines[3].text, U"g");
    }
    {
        // Runs of spaces between words become one.
        auto [lines, w, h] = run("a    b", 1000, 0, true, 0);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, U"a b");
        EXPECT_FLOAT_EQ(lines[0].width, 30);
    }
    {
        // Without wrapping each paragraph is a line; centring against the widest.
        auto [lines, w, h] = run("abcd\nab", 0, 1, false, 0);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_FLOAT_EQ(lines[1].x, 10);
        EXPECT_FLOAT_EQ(lines[0].x, 0);
        EXPECT_TRUE(lines[1].last);
        EXPECT_FALSE(lines[0].last);
        EXPECT_FLOAT_EQ(h, 22 + 22 + 5 - 2 - 5);
    }
}

TEST_F(TextLayoutTest, MissingFontsFallBackToTheBuiltinFont) {
    GR_Text_Set_Font(3);
    EXPECT_EQ(GR_Text_Get_Font(), -1);
    EXPECT_EQ(GR_Text_Width("abc", -1, -1, 0), 27);
    EXPECT_EQ(GR_Text_Height("abc", -1, -1), 21);
    GR_Text_Draw(0, 0, "ab c", -1, -1);
    EXPECT_EQ(Drawn().size(), 18u);  // the space draws nothing
}
