// The draw and colour built-ins: colour arithmetic, clears, pixel read-back and
// screen saving.
#include "texture/surface_fixture.h"

#include "builtin_test_helpers.h"
#include "graphics/draw_builtins.h"
#include "instance/motion_grids.h"
#include "instance/paths.h"
#include "io/file_dirs.h"

#include <png.h>

#include <string>

namespace {

// Adds nothing to its base; the separate name groups these tests under their own suite.
class DrawBuiltinsTest : public SurfacePixelTest {};

// A new string value, which the caller frees with FREE_RValue.
RValue Text(const std::string& text) {
    RValue r{};
    ZZCreateString(&r, text.c_str());
    return r;
}

// Reads a PNG back as RGBA bytes; empty when it cannot be read.
std::vector<uint8_t> ReadPng(const std::string& path, uint32_t* w, uint32_t* h) {
    // libpng's simplified reader needs the struct zeroed and its version set before the first
    // call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // On failure w and h keep the caller's values, so only the empty vector signals it.
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return {};
    // The format must be chosen before the size is computed, because PNG_IMAGE_SIZE depends on it:
    // 32 by 32 pixels at 4 bytes each take 4096 bytes.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, so pixel (x, y) starts at byte (y * w + x) * 4.
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) return {};
    *w = image.width;
    *h = image.height;
    return pixels;
}

// The message a call raised, caught by the fixture's catcher.
std::string CaughtOf(PFUNC_BUILTIN handler, std::vector<RValue> args = {}) {
    // Emptied first, so a message left by an earlier call is not taken for this one's and "" means
    // that nothing was raised.
    CaughtError().clear();
    RValue r = CallBuiltin(handler, std::move(args));
    FREE_RValue(&r);
    return CaughtError();
}

// Creates the temporary folder before naming a file in it. The name is appended with no separator.
std::string Temp(const char* name) {
    MakeTempDir();
    return std::string(File_TempDir()) + name;
}

}  // namespace

TEST_F(DrawBuiltinsTest, ColourArithmetic) {
    struct Case {
        PFUNC_BUILTIN handler;
        std::vector<double> args;
        double want;
    };
    // Red sits in the low byte: 1, 2, 3 gives 0x030201. Components are not clamped, so a red of
    // 256 spills into green. Halfway from 0 to 255 is 127.5, rounded to 0x80. Hue runs over 0 to
    // 255, so 170 is 240 degrees, pure blue, and a saturation of 300 acts as 255.
    const Case cases[] = {
        {F_MakeColourRGB, {255, 0, 0}, 255},
        {F_MakeColourRGB, {256, 0, 0}, 256},
        {F_MakeColourRGB, {1, 2, 3}, 0x030201},
        {F_ColourGetBlue, {0x123456}, 0x12},
        {F_ColourGetRed, {0x123456}, 0x56},
        {F_ColourGetGreen, {0x123456}, 0x34},
        {F_MergeColour, {0x000000, 0xFFFFFF, 0.5}, 0x808080},
        {F_MakeColourHSV, {0, 255, 255}, 0x0000FF},
        {F_MakeColourHSV, {170, 300, 255}, 0xFF0000},
        {F_ColourGetHue, {0xFF0000}, 170},
        {F_ColourGetSaturation, {0x808080}, 0},
        {F_ColourGetValue, {0x0000FF}, 255},
    };
    for (const Case& c : cases) {
        std::vector<RValue> args;
        for (double v : c.args) args.push_back(Num(v));
        EXPECT_NEAR(CallReal(c.handler, args), c.want, 0.01) << c.args[0];
    }
}

TEST_F(DrawBuiltinsTest, ColourAndAlphaSettersAndGetters) {
    CallBuiltin(F_DrawSetColour, {Num(0x123456)});
    CallBuiltin(F_DrawSetAlpha, {Num(0.5)});
    EXPECT_EQ(CallReal(F_DrawGetColour, {}), 0x123456);
    // 0.5 * 255 = 127.5 is cut to the byte 127, so the alpha reads back as about 0.498. The same
    // byte is the 0x7F at the top of Draw_Color.
    EXPECT_NEAR(CallReal(F_DrawGetAlpha, {}), 127.0 / 255.0, 1e-6);
    EXPECT_EQ(Draw_Color, 0x7F123456u);
    CallBuiltin(F_DrawSetCirclePrecision, {Num(30)});
    // 30 is not a multiple of 4 and reads back as 28, the next one below.
    EXPECT_EQ(CallReal(F_DrawGetCirclePrecision, {}), 28);
}

TEST_F(DrawBuiltinsTest, PixelsReadBackWithAndWithoutAlpha) {
    CallBuiltin(F_DrawClearAlpha, {Num(0x0000FF), Num(0.5)});
    // The plain call drops the alpha byte and answers 255; the Ext call keeps all four bytes as an
    // unsigned number.
    EXPECT_EQ(CallReal(F_DrawGetPixel, {Num(3), Num(3)}), 255);
    EXPECT_EQ(CallReal(F_DrawGetPixelExt, {Num(3), Num(3)}), static_cast<double>(0x7F0000FFu));
}

TEST_F(DrawBuiltinsTest, ClearExtClearsOnlyWhatItIsGiven) {
    // Green is the known background, so a refused call that still cleared something would show in
    // the pixel checks.
    CallBuiltin(F_DrawClear, {Num(0x00FF00)});
    // Colour and alpha go together: giving one and leaving the other undefined is an error, and
    // nothing is cleared.
    EXPECT_TRUE(Reports(CaughtOf(F_DrawClearExt, {Num(0x0000FF), Undefined()}),
                        "draw_clear_ext() - argument alpha must be specified if argument col is not undefined"));
    EXPECT_TRUE(Reports(CaughtOf(F_DrawClearExt, {Undefined(), Num(1)}),
                        "draw_clear_ext() - argument col must be specified if argument alpha is not undefined"));
    EXPECT_EQ(Pixel(0, 0), 0xFF00FF00u);
    EXPECT_EQ(CaughtOf(F_DrawClearExt, {Undefined(), Undefined(), Num(1)}), "");  // depth only
    EXPECT_EQ(Pixel(0, 0), 0xFF00FF00u);
    EXPECT_EQ(CaughtOf(F_DrawClearExt, {Num(0x0000FF), Num(1)}), "");
    EXPECT_EQ(Pixel(0, 0), 0xFF0000FFu);
    // One argument is required, so both two and none are refused.
    EXPECT_TRUE(Reports(CaughtOf(F_DrawClearDepth, {Num(1), Num(2)}), "draw_clear_depth() - should be passed a single parameter"));
    EXPECT_TRUE(Reports(CaughtOf(F_DrawClearStencil, {}), "draw_clear_stencil() - should be passed a single parameter"));
}

TEST_F(DrawBuiltinsTest, OutlineFlagsReadAsFloatOrBool) {
    // 0.3: a triangle outline (above 0) but a filled rectangle (false as a bool).
    CallBuiltin(F_DrawClear, {Num(0)});
    CallBuiltin(F_DrawSetColour, {Num(0xFFFFFF)});
    CallBuiltin(F_DrawRectangle, {Num(2), Num(2), Num(12), Num(12), Num(0.3)});
    // The half coordinates run the edges through pixel centres, so (20, 2) lies on the top edge.
    // Pixel (20, 5) is inside, as 20.5 + 5.5 = 26 is short of the long side, where x + y = 33.
    CallBuiltin(F_DrawTriangle, {Num(16.5), Num(2.5), Num(30.5), Num(2.5), Num(16.5), Num(16.5), Num(0.3)});
    // Drawing is batched, so it has to be flushed before pixels are read.
    Graphics::Flush();
    EXPECT_EQ(Pixel(7, 7), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(20, 5), 0xFF000000u);
    EXPECT_EQ(Pixel(20, 2), 0xFFFFFFFFu);
}

TEST_F(DrawBuiltinsTest, ScreenSavesWriteOpaquePngsClippedToTheWindow) {
    // A translucent background, so that an alpha of 255 in the file can come only from the save.
    CallBuiltin(F_DrawClearAlpha, {Num(0x0000FF), Num(0.25)});
    CallBuiltin(F_DrawSetColour, {Num(0x00FF00)});
    CallBuiltin(F_DrawRectangle, {Num(0), Num(0), Num(4), Num(32), Num(0)});
    Graphics::Flush();
    const std::string whole = Temp("screens/whole.png");
    RValue name = Text(whole);
    CallBuiltin(F_ScreenSave, {name});
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> png = ReadPng(whole, &w, &h);
    // Fatal checks, because a failed read leaves the sizes 0 and png empty, and the indexing below
    // would run past its end.
    ASSERT_EQ(w, 32u);
    ASSERT_EQ(h, 32u);
    EXPECT_EQ(png[0], 0);    // the green strip on the left
    EXPECT_EQ(png[1], 255);
    EXPECT_EQ(png[3], 255);  // alpha forced opaque
    EXPECT_EQ(png[(5 * 32 + 10) * 4], 255);  // red beyond it
    FREE_RValue(&name);

    const std::string part = Temp("screens/part.png");
    RValue partName = Text(part);
    // Columns -10 to 9 are asked for, and the ten left of the window are cut off.
    CallBuiltin(F_ScreenSavePart, {partName, Num(-10), Num(0), Num(20), Num(5)});
    png = ReadPng(part, &w, &h);
    EXPECT_EQ(w, 10u);  // a 10-pixel strip from x = 0
    EXPECT_EQ(h, 5u);
    ASSERT_FALSE(png.empty());
    // The part's first pixel is window column 0, which is in the green strip.
    EXPECT_EQ(png[1], 255);
    // Sizes that would overflow a 32-bit sum are clipped, not wrapped.
    const std::string huge = Temp("screens/huge.png");
    RValue hugeName = Text(huge);
    // 2147483000 twice is 4294966000, which would wrap to -1296 as a signed 32-bit number. The
    // area starts far right of the window, so no pixels remain and no readable file is expected.
    CallBuiltin(F_ScreenSavePart, {hugeName, Num(2147483000), Num(0), Num(2147483000), Num(5)});
    EXPECT_TRUE(ReadPng(huge, &w, &h).empty());
    FREE_RValue(&partName);
    FREE_RValue(&hugeName);
}

TEST_F(DrawBuiltinsTest, UserPrimitivesFromScripts) {
    CallBuiltin(F_DrawClear, {Num(0)});
    CallBuiltin(F_DrawPrimitiveBegin, {Num(ePrimType_TriangleStrip)});
    // In strip order, the first three corners make one triangle and the last three the other;
    // together they fill the 16 by 16 square.
    const double corners[][2] = {{0, 0}, {16, 0}, {0, 16}, {16, 16}};
    for (const auto& c : corners) CallBuiltin(F_DrawVertexColour, {Num(c[0]), Num(c[1]), Num(0x00FFFF), Num(1)});
    CallBuiltin(F_DrawPrimitiveEnd, {});
    Graphics::Flush();
    // The centre (8.5, 8.5) is just past the diagonal x + y = 16, so this pixel depends on the
    // fourth vertex.
    EXPECT_EQ(Pixel(8, 8), 0xFF00FFFFu);
    EXPECT_EQ(Pixel(20, 8), 0xFF000000u);
    EXPECT_TRUE(Reports(CaughtOf(F_DrawPrimitiveBeginTexture, {Num(4), Num(123456789)}), "Illegal texture supplied."));
}

// draw_path draws the path's polyline up to its end: an open path to its last
// point and a closed one back to its first.
TEST_F(DrawBuiltinsTest, PathsAreDrawnToTheirEnd) {
    Path_Init();
    const int open = Path_Add();
    // Turned off explicitly; the square below leaves the flag alone and is expected to be drawn
    // closed.
    Path_Data(open)->SetClosed(false);
    Path_Data(open)->AddPoint(2.5f, 5.5f, 100);
    Path_Data(open)->AddPoint(26.5f, 5.5f, 100);  // length 24: 6 segments
    const int square = Path_Add();
    for (auto [x, y] : {std::pair{0.5f, 0.5f}, {16.5f, 0.5f}, {16.5f, 16.5f}, {0.5f, 16.5f}})
        Path_Data(square)->AddPoint(x, y, 100);  // length 64: 16 segments and the closing one
    CallBuiltin(F_DrawClear, {Num(0)});
    CallBuiltin(F_DrawSetColour, {Num(0xFFFFFF)});
    CallBuiltin(F_DrawPath, {Num(open), Num(0), Num(0), Num(1)});
    // Not absolute: moved so that it starts at (4.5, 12.5).
    CallBuiltin(F_DrawPath, {Num(square), Num(4.5), Num(12.5), Num(0)});
    // The square moves by (4, 12), from a start of (0.5, 0.5), and so spans x 4.5 to 20.5 and y
    // 12.5 to 28.5.
    Graphics::Flush();
    // Five of the six segments end at x = 2.5 + 20 = 22.5, so only the last one reaches this
    // pixel.
    EXPECT_EQ(Pixel(25, 5), 0xFFFFFFFFu);  // past the 5/6 point of the open path
    EXPECT_EQ(Pixel(29, 5), 0xFF000000u);
    EXPECT_EQ(Pixel(12, 12), 0xFFFFFFFFu);  // the square's top side, moved
    EXPECT_EQ(Pixel(4, 14), 0xFFFFFFFFu);   // its closing side, near its start
    // The square's left side would cross this pixel if the move had been skipped.
    EXPECT_EQ(Pixel(0, 14), 0xFF000000u);
    EXPECT_TRUE(Reports(CaughtOf(F_DrawPath, {Num(9), Num(0), Num(0), Num(1)}), "Trying to drawn non-existing path."));
    Path_Quit();
}

// mp_grid_draw fills each cell: red when blocked, dark green when free.
TEST_F(DrawBuiltinsTest, MotionGridsDrawTheirCells) {
    // Two columns and one row of 8-pixel cells from (4, 4): x 4 to 12 and 12 to 20. The pixels at
    // x = 8 and 16 are one in each cell, and x = 24 is past the grid.
    const int grid = Motion_Grid_Create(4, 4, 2, 1, 8, 8);
    Motion_Grid_AddCell(grid, 1, 0);
    CallBuiltin(F_DrawClear, {Num(0)});
    Motion_Grid_Draw(grid);
    Graphics::Flush();
    EXPECT_EQ(Pixel(8, 8), 0xFF008000u);
    EXPECT_EQ(Pixel(16, 8), 0xFF0000FFu);
    EXPECT_EQ(Pixel(24, 8), 0xFF000000u);
    FINALIZE_Motion_Grid();
}

