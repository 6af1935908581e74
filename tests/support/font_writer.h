// The font chunk ("FONT") of the test-data builder: font slots (empty ones
// included), each a record of the form the writer's format version selects
// (above 16 the newer form with ascender, spread and line height), with its
// glyphs and their kerning pairs.
//
//   vqgame::FontSpec f = vqgame::FontNamed("fnt_main", "Face", 12);
//   f.page = 0;                                          // entry "tpag:0"
//   f.glyphs = {vqgame::Glyph('A', 0, 0, 8, 10, 9, 0), vqgame::Glyph('V', 8, 0, 8, 10, 9, 0, 0, {{'A', -2}})};
//   vqgame::AddFonts(w, {f});
#pragma once

#include "game_writer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vqgame {

struct GlyphSpec {
    uint16_t ch = 0;
    int16_t x = 0, y = 0, w = 0, h = 0, shift = 0, offset = 0, yOffset = 0;
    // (previous code, amount), written in the order given.
    std::vector<std::pair<int16_t, int16_t>> kerning;
};

inline GlyphSpec Glyph(uint16_t ch, int16_t x, int16_t y, int16_t w, int16_t h, int16_t shift, int16_t offset,
                       int16_t yOffset = 0, std::vector<std::pair<int16_t, int16_t>> kerning = {}) {
    GlyphSpec g;
    g.ch = ch;
    g.x = x;
    g.y = y;
    g.w = w;
    g.h = h;
    g.shift = shift;
    g.offset = offset;
    g.yOffset = yOffset;
    g.kerning = std::move(kerning);
    return g;
}

struct FontSpec {
    std::string name;
    std::string face;
    float size = 12.0f;
    bool bold = false, italic = false;
    uint32_t first = 32, charset = 0, antialiasPlusOne = 0;
    int32_t last = 127;
    int page = -1;  // TPAG entry index; -1: none
    float xscale = 1.0f, yscale = 1.0f;
    // Newer form only.
    int32_t ascenderOffset = 0, ascender = 0, spread = 0, lineHeight = 0;
    std::vector<GlyphSpec> glyphs;
    // Replaces the glyph count written (the offsets written stay those of `glyphs`).
    std::optional<int32_t> countWritten;
    // Glyph slots written as 0 (missing), by index.
    std::vector<size_t> missing;
};

inline FontSpec FontNamed(const std::string& name, const std::string& face, float size) {
    FontSpec f;
    f.name = name;
    f.face = face;
    f.size = size;
    return f;
}

// Labels: "font:N" the record of slot N, "font:N:g:K" its glyph K.
void AddFonts(GameWriter& writer, const std::vector<std::optional<FontSpec>>& slots);

}  // namespace vqgame
