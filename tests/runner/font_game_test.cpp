// A game with a data font in its font chunk and a sprite font made by its
// script: the chunk loads with the game, and the script's font built-ins
// measure with each font.
#include "font_writer.h"
#include "runtime_fixture.h"
#include "sprite_writer.h"
#include "texture_writer.h"

#include "sprite/fonts.h"

#include <gtest/gtest.h>

namespace {

class FontGameTest : public RuntimeTest {};

std::string PushInt(int v) { return "push.i " + std::to_string(v) + "\nconv.i.v\n"; }

}  // namespace

TEST_F(FontGameTest, DataAndSpriteFontsMeasureTheirText) {
    vqgame::GameWriter w(17);
    vqgame::TexturePageSpec page;
    page.data = vqgame::EncodeQOI(std::vector<uint8_t>(16 * 16 * 4, 0xFF), 16, 16);
    vqgame::AddTexturePages(w, {page}, {{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, 0}, {0, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0}});
    vqgame::FontSpec data = vqgame::FontNamed("fnt_data", "Data Face", 10);
    data.page = 0;
    data.glyphs = {vqgame::Glyph('A', 0, 0, 5, 8, 7, 0), vqgame::Glyph('B', 5, 0, 5, 8, 6, 0, 0, {{'A', -2}})};
    vqgame::AddFonts(w, {std::nullopt, data});
    vqgame::SpriteSpec glyphs = vqgame::SpriteNamed("spr_glyphs", 8, 8);
    glyphs.version = 2;
    glyphs.frames = {1, 1};
    vqgame::AddSprites(w, {glyphs});
    const std::string say = "call.i show_debug_message #1\npopz.v\n";
    const std::string code =
        // The data font: 7 + 6 - 2.
        PushInt(1) + "call.i draw_set_font #1\npopz.v\n" + "push.s " + std::to_string(w.AddString("AB")) +
        "\nconv.s.v\ncall.i string_width #1\n" + say +
        // Its names.
        PushInt(1) + "call.i font_get_name #1\n" + say + PushInt(1) + "call.i font_get_fontname #1\n" + say +
        // A sprite font of two 8-pixel frames with a separation of 1.
        PushInt(1) + PushInt(0) + PushInt(65) + PushInt(0) + "call.i font_add_sprite #4\npop.v.v global.spr_font\n" +
        "push.v global.spr_font\ncall.i draw_set_font #1\npopz.v\n" + "push.s " +
        std::to_string(w.AddString("AB")) + "\nconv.s.v\ncall.i string_width #1\n" + say +
        "push.v global.spr_font\ncall.i font_get_name #1\n" + say + PushInt(0) + "call.i font_exists #1\n" + say +
        "exit\n";
    w.AddGlobalScript(w.AddCode("vql_GlobalScript_fonts", code));
    ASSERT_TRUE(StartGame(w)) << ConsoleCapture::All();
    const std::vector<std::string> lines = ConsoleCapture::Lines();
    // Numbers are matched as whole lines: other console lines may hold the same digits.
    auto line = [&](const std::string& text) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == text) return static_cast<int>(i);
        return -1;
    };
    auto at = [&](const std::string& text) { return ConsoleCapture::IndexOf(text); };
    EXPECT_GE(line("11"), 0) << ConsoleCapture::All();
    EXPECT_GE(at("fnt_data"), 0);
    EXPECT_GE(at("Data Face"), 0);
    EXPECT_GE(line("18"), 0);
    EXPECT_GE(at("__newfont2"), 0);
    EXPECT_LT(line("11"), line("18"));
    EXPECT_EQ(Font_Number(), 3);
    ASSERT_NE(Font_Data(1), nullptr);
    EXPECT_NE(Font_Data(1)->m_pTPE, nullptr);
}
