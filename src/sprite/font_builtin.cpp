// The built-in font: a monospaced face of codes 32 to 127 whose atlas is drawn
// here from 5 x 7 dot patterns (each dot one pixel wide and two tall), white
// glyphs with coverage in alpha on a 256 x 128 image.
#include "sprite/fonts.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace {

// Builds an embedded font from a table of dot patterns. The glyph rectangles are computed at
// compile time, while the alpha image is painted at run time, on the first call to Atlas. CellX
// and CellY serve both the glyph table and the painter, so a change to the layout constants moves
// rectangles and pixels together. The font record at the end holds the Atlas function and not the
// pixels, so describing the font costs no painting.
constexpr int32_t kAtlasW = 256, kAtlasH = 128;
constexpr int32_t kCellW = 7, kCellH = 21;       // glyph rectangle
// Each stride is the cell size plus 2: 7 + 2 = 9 and 21 + 2 = 23.
constexpr int32_t kStrideX = 9, kStrideY = 23;   // rectangles with a clear texel around them
// (256 - 1) / 9 gives 28 columns, the last ending at x = 251. The 96 glyphs then need four rows,
// and the last row ends at y = 1 + 3 * 23 + 21 = 91, inside the 128 lines.
constexpr int32_t kColumns = (kAtlasW - 1) / kStrideX;
// Five dots from x = 1 leave one empty column on each side of the 7. Seven rows of two pixels from
// y = 4 leave three empty lines below.
constexpr int32_t kDotLeft = 1, kDotTop = 4;      // pattern position in the rectangle

// Rows top to bottom, bit 4 the leftmost dot; codes 32 to 127 (127 a box).
constexpr uint8_t kDots[96][7] = {
    {0, 0, 0, 0, 0, 0, 0},        {4, 4, 4, 4, 4, 0, 4},        {10, 10, 0, 0, 0, 0, 0},
    {10, 10, 31, 10, 31, 10, 10}, {4, 15, 20, 14, 5, 30, 4},    {24, 25, 2, 4, 8, 19, 3},
    {8, 20, 20, 8, 21, 18, 13},   {4, 4, 0, 0, 0, 0, 0},        {2, 4, 8, 8, 8, 4, 2},
    {8, 4, 2, 2, 2, 4, 8},        {0, 4, 21, 14, 21, 4, 0},     {0, 4, 4, 31, 4, 4, 0},
    {0, 0, 0, 0, 12, 4, 8},       {0, 0, 0, 31, 0, 0, 0},       {0, 0, 0, 0, 0, 12, 12},
    {1, 1, 2, 4, 8, 16, 16},      {14, 17, 19, 21, 25, 17, 14}, {4, 12, 4, 4, 4, 4, 14},
    {14, 17, 1, 2, 4, 8, 31},     {31, 2, 4, 2, 1, 17, 14},     {2, 6, 10, 18, 31, 2, 2},
    {31, 16, 30, 1, 1, 17, 14},   {6, 8, 16, 30, 17, 17, 14},   {31, 1, 2, 4, 8, 8, 8},
    {14, 17, 17, 14, 17, 17, 14}, {14, 17, 17, 15, 1, 2, 12},   {0, 12, 12, 0, 12, 12, 0},
    {0, 12, 12, 0, 12, 4, 8},     {2, 4, 8, 16, 8, 4, 2},       {0, 0, 31, 0, 31, 0, 0},
    {8, 4, 2, 1, 2, 4, 8},        {14, 17, 1, 2, 4, 0, 4},      {14, 17, 1, 13, 21, 21, 14},
    {14, 17, 17, 31, 17, 17, 17}, {30, 17, 17, 30, 17, 17, 30}, {14, 17, 16, 16, 16, 17, 14},
    {28, 18, 17, 17, 17, 18, 28}, {31, 16, 16, 30, 16, 16, 31}, {31, 16, 16, 30, 16, 16, 16},
    {14, 17, 16, 23, 17, 17, 15}, {17, 17, 17, 31, 17, 17, 17}, {14, 4, 4, 4, 4, 4, 14},
    {7, 2, 2, 2, 2, 18, 12},      {17, 18, 20, 24, 20, 18, 17}, {16, 16, 16, 16, 16, 16, 31},
    {17, 27, 21, 21, 17, 17, 17}, {17, 17, 25, 21, 19, 17, 17}, {14, 17, 17, 17, 17, 17, 14},
    {30, 17, 17, 30, 16, 16, 16}, {14, 17, 17, 17, 21, 18, 13}, {30, 17, 17, 30, 20, 18, 17},
    {15, 16, 16, 14, 1, 1, 30},   {31, 4, 4, 4, 4, 4, 4},       {17, 17, 17, 17, 17, 17, 14},
    {17, 17, 17, 17, 17, 10, 4},  {17, 17, 17, 21, 21, 21, 10}, {17, 17, 10, 4, 10, 17, 17},
    {17, 17, 17, 10, 4, 4, 4},    {31, 1, 2, 4, 8, 16, 31},     {14, 8, 8, 8, 8, 8, 14},
    {16, 16, 8, 4, 2, 1, 1},      {14, 2, 2, 2, 2, 2, 14},      {4, 10, 17, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 31},       {8, 4, 0, 0, 0, 0, 0},        {0, 0, 14, 1, 15, 17, 15},
    {16, 16, 22, 25, 17, 17, 30}, {0, 0, 14, 16, 16, 17, 14},   {1, 1, 13, 19, 17, 17, 15},
    {0, 0, 14, 17, 31, 16, 14},   {6, 9, 8, 28, 8, 8, 8},       {0, 15, 17, 17, 15, 1, 14},
    {16, 16, 22, 25, 17, 17, 17}, {4, 0, 12, 4, 4, 4, 14},      {2, 0, 6, 2, 2, 18, 12},
    {16, 16, 18, 20, 24, 20, 18}, {12, 4, 4, 4, 4, 4, 14},      {0, 0, 26, 21, 21, 17, 17},
    {0, 0, 22, 25, 17, 17, 17},   {0, 0, 14, 17, 17, 17, 14},   {0, 0, 30, 17, 30, 16, 16},
    {0, 0, 13, 19, 15, 1, 1},     {0, 0, 22, 25, 16, 16, 16},   {0, 0, 14, 16, 14, 1, 30},
    {8, 8, 28, 8, 8, 9, 6},       {0, 0, 17, 17, 17, 19, 13},   {0, 0, 17, 17, 17, 10, 4},
    {0, 0, 17, 17, 21, 21, 10},   {0, 0, 17, 10, 4, 10, 17},    {0, 0, 17, 17, 15, 1, 14},
    {0, 0, 31, 2, 4, 8, 31},      {2, 4, 4, 8, 4, 4, 2},        {4, 4, 4, 4, 4, 4, 4},
    {8, 4, 4, 2, 4, 4, 8},        {0, 0, 8, 21, 2, 0, 0},       {31, 17, 17, 17, 17, 17, 31},
};

// Takes the glyph index, not the character code. Code 65 is index 33, in column 33 % 28 = 5, so x
// = 1 + 9 * 5 = 46.
constexpr int16_t CellX(int32_t i) { return static_cast<int16_t>(1 + kStrideX * (i % kColumns)); }
// The same index 33 falls in row 33 / 28 = 1, so y = 1 + 23 = 24.
constexpr int16_t CellY(int32_t i) { return static_cast<int16_t>(1 + kStrideY * (i / kColumns)); }

// Every glyph a 7 x 21 rectangle (the space an empty one), advance 9, no kerning.
constexpr std::array<ZZEmbeddedGlyph, 96> kGlyphs = [] {
    std::array<ZZEmbeddedGlyph, 96> g{};
    for (int32_t i = 0; i < 96; ++i) {
        // Index 0 is the space: its size is zero, but it keeps its cell in the grid and its
        // advance.
        const int16_t w = i == 0 ? 0 : kCellW, h = i == 0 ? 0 : kCellH;
        g[static_cast<size_t>(i)] = {static_cast<uint16_t>(32 + i), CellX(i), CellY(i), w, h, 9, 1, 0, nullptr};
    }
    return g;
}();

const uint8_t* Atlas() {
    // A function-local static is painted once, even when threads race to the first call, and the
    // pointer handed out stays valid until the program's statics are destroyed.
    static const std::array<uint8_t, kAtlasW * kAtlasH> atlas = [] {
        // The braces zero the whole image, so the loops need to write just the lit dots.
        std::array<uint8_t, kAtlasW * kAtlasH> a{};
        for (int32_t i = 0; i < 96; ++i)
            for (int32_t row = 0; row < 7; ++row)
                for (int32_t col = 0; col < 5; ++col) {
                    // Column 0 tests bit 4 and column 4 tests bit 0. A row value of 10 (binary
                    // 01010) lights columns 1 and 3.
                    if ((kDots[i][row] & (0x10 >> col)) == 0) continue;
                    const int32_t x = CellX(i) + kDotLeft + col;
                    for (int32_t dy = 0; dy < 2; ++dy) {
                        const int32_t y = CellY(i) + kDotTop + 2 * row + dy;
                        a[static_cast<size_t>(y * kAtlasW + x)] = 255;
                    }
                }
        return a;
    }();
    return atlas.data();
}

}  // namespace

// The glyph count must stay equal to last minus first plus one: 127 - 32 + 1 = 96.
const ZZEmbeddedFont Font_builtin = {
    "builtin", "Roboto Mono", 11, 1, 0,
    32u | (1u << 16) | (3u << 24),  // first 32, charset 1, antialias 2
    127, 1.0f, 1.0f, 96, kGlyphs.data(), 0, kAtlasW, kAtlasH, Atlas,
};
