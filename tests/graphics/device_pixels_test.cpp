// The device on llvmpipe: clears, viewports and scissors, and primitives
// written through the batch, read back exactly.
#include "graphics_fixture.h"

namespace {

// Draws into a small square target and compares single pixels exactly. The tests clear to a
// background, change one thing such as the viewport, the scissor, the view area or the primitive
// type, and then read pixels inside and just outside the area it should touch. Those that add
// vertices call Flush before they read, because drawing goes through a batch. Colours are laid out
// as alpha, blue, green, red from the top byte down, so kRed ends in FF.
constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u, kWhite = 0xFFFFFFFFu;

TEST_F(PixelTest, ClearColoursAreExactAndAlphaTakesTheHighByte) {
    const uint32_t colours[] = {0x00000000u, 0xFF0000FFu, 0x80402010u, 0xFFFFFFFFu, 0x7F00FF00u};
    for (uint32_t c : colours) {
        Graphics::Clear(c, 1.0f, 0, eClear_Colour);
        EXPECT_EQ(Pixel(0, 0), c);
        // The first and last pixels are opposite corners, so a clear that covers only part of the
        // target shows up.
        EXPECT_EQ(Pixel(kSize - 1, kSize - 1), c);
        EXPECT_EQ(g_LastColour, c);
    }
}

TEST_F(PixelTest, AClearUnderASmallerViewportClearsOnlyItsScissor) {
    Graphics::Clear(kRed, 1.0f, 0, eClear_Colour);
    // The viewport starts at (4, 2) and is 8 by 6, so it covers columns 4 to 11 and rows 2 to 7.
    // The checks read two opposite corners inside it and then one pixel beyond each of its four
    // sides.
    GR_D3D_Set_View_Port(4, 2, 8, 6);
    Graphics::Clear(kGreen, 1.0f, 0, eClear_Colour);
    EXPECT_EQ(Pixel(4, 2), kGreen);
    EXPECT_EQ(Pixel(11, 7), kGreen);
    EXPECT_EQ(Pixel(3, 2), kRed);
    EXPECT_EQ(Pixel(12, 7), kRed);
    EXPECT_EQ(Pixel(4, 8), kRed);
    EXPECT_EQ(Pixel(4, 1), kRed);
}

TEST_F(PixelTest, AWholeTargetViewportClearsPastASmallerScissor) {
    Graphics::Clear(kRed, 1.0f, 0, eClear_Colour);
    Graphics::ScissorRect(0, 0, 4, 4);
    Graphics::Clear(kBlue, 1.0f, 0, eClear_Colour);
    // The far corner lies well outside the 4 by 4 scissor, yet it is cleared, because the viewport
    // still covers the whole target.
    EXPECT_EQ(Pixel(kSize - 1, kSize - 1), kBlue);
}

TEST_F(PixelTest, ADepthOnlyClearLeavesColourAndRestoresColourWrites) {
    Graphics::Clear(kRed, 1.0f, 0, eClear_Colour);
    // Set before the clear, so the last check shows that the clear puts back the value it found
    // and not some default.
    g_States.SetRenderState(eRS_ColorWriteEnable, 7);
    Graphics::Flush();
    Graphics::Clear(kGreen, 1.0f, 0, eClear_Depth);
    EXPECT_EQ(Pixel(1, 1), kRed);
    EXPECT_EQ(g_States.GetRenderState(eRS_ColorWriteEnable), 7u);
}

// A viewport that matches a square target in one dimension only is not the
// whole target: only its scissor is cleared.
TEST_F(PixelTest, AViewportMatchingOnlyOneSideOfASquareTargetClearsOnlyItself) {
    Graphics::Clear(kRed, 1.0f, 0, eClear_Colour);
    // As wide as the target but only four rows high, so row 3 is the last one cleared and row 4
    // keeps its red.
    GR_D3D_Set_View_Port(0, 0, kSize, 4);
    Graphics::Clear(kGreen, 1.0f, 0, eClear_Colour);
    EXPECT_EQ(Pixel(0, 3), kGreen);
    EXPECT_EQ(Pixel(0, 4), kRed);
    EXPECT_EQ(Pixel(kSize - 1, kSize - 1), kRed);
}

TEST_F(PixelTest, TrianglesStripsLinesAndPointsLandOnTheirPixels) {
    Graphics::Clear(0xFF000000u, 1.0f, 0, eClear_Colour);
    // The right and bottom edges are exclusive: corners 2 and 6 fill pixels 2 to 5, which is why
    // (6, 5) is expected to stay black.
    Rect(2, 2, 6, 6, kRed);
    // A strip of two triangles: (8..12) x (2..6).
    Triangles({{8, 2, 0, kGreen}, {12, 2, 0, kGreen}, {8, 6, 0, kGreen}, {12, 6, 0, kGreen}},
              ePrimType_TriangleStrip);
    // A horizontal line along row 10, from x = 2 to 9.
    Triangles({{2, 10.5f, 0, kBlue}, {10, 10.5f, 0, kBlue}}, ePrimType_LineList);
    // A point at pixel (20, 20).
    Triangles({{20.5f, 20.5f, 0, kWhite}}, ePrimType_PointList);
    Graphics::Flush();
    EXPECT_EQ(Pixel(2, 2), kRed);
    EXPECT_EQ(Pixel(5, 5), kRed);
    EXPECT_EQ(Pixel(6, 5), 0xFF000000u);
    EXPECT_EQ(Pixel(8, 2), kGreen);
    EXPECT_EQ(Pixel(11, 5), kGreen);
    EXPECT_EQ(Pixel(12, 5), 0xFF000000u);
    // The line lies at y = 10.5, the middle of row 10, so it falls on that row alone and row 11
    // stays black.
    EXPECT_EQ(Pixel(2, 10), kBlue);
    EXPECT_EQ(Pixel(9, 10), kBlue);
    EXPECT_EQ(Pixel(5, 11), 0xFF000000u);
    EXPECT_EQ(Pixel(20, 20), kWhite);
    EXPECT_EQ(Pixel(21, 20), 0xFF000000u);
}

TEST_F(PixelTest, ChainedStripsDrawBothWithoutJoiningThem) {
    Graphics::Clear(0xFF000000u, 1.0f, 0, eClear_Colour);
    Triangles({{0, 0, 0, kRed}, {4, 0, 0, kRed}, {0, 4, 0, kRed}, {4, 4, 0, kRed}}, ePrimType_TriangleStrip);
    // No Flush comes between the two strips, so both can end up in one batch, where a plain join
    // would draw triangles from the first to the second.
    Triangles({{8, 8, 0, kGreen}, {12, 8, 0, kGreen}, {8, 12, 0, kGreen}, {12, 12, 0, kGreen}},
              ePrimType_TriangleStrip);
    Graphics::Flush();
    EXPECT_EQ(Pixel(1, 1), kRed);
    EXPECT_EQ(Pixel(10, 10), kGreen);
    // Nothing between them: the bridge triangles are degenerate.
    EXPECT_EQ(Pixel(6, 6), 0xFF000000u);
    EXPECT_EQ(Pixel(5, 2), 0xFF000000u);
}

TEST_F(PixelTest, ReadBackReturnsTheTopRowFirst) {
    Graphics::Clear(0xFF000000u, 1.0f, 0, eClear_Colour);
    // Only the top row is red, so a read-back that came out upside down would start with black.
    Rect(0, 0, kSize, 1, kRed);
    Graphics::Flush();
    int32_t w = 2, h = 2, format = 0;
    // The width and height go in as the wanted size. The returned block belongs to the caller and
    // is released with MemoryManager::Free.
    uint8_t* block = Graphics::GrabScreenRect(0, 0, 0, 0, &w, &h, &format);
    uint32_t px[4];
    std::memcpy(px, block, sizeof px);
    MemoryManager::Free(block);
    EXPECT_EQ(format, eTextureFormat_A8R8G8B8);
    EXPECT_EQ(px[0], kRed);
    EXPECT_EQ(px[1], kRed);
    // The block is 2 by 2, so index 2 is the first pixel of the second row.
    EXPECT_EQ(px[2], 0xFF000000u);
}

// A view of another part of the room: room coordinates move with it, and a
// view twice the size halves everything.
TEST_F(PixelTest, TheViewAreaDecidesWhereRoomCoordinatesLand) {
    Graphics::Clear(0xFF000000u, 1.0f, 0, eClear_Colour);
    // The view begins at room position (100, 50), so the rectangle's corner (104, 52) lands on
    // pixel (4, 2).
    GR_D3D_Set_View_Area(100, 50, kSize, kSize, 0);
    Rect(104, 52, 108, 56, kRed);
    Graphics::Flush();
    EXPECT_EQ(Pixel(4, 2), kRed);
    EXPECT_EQ(Pixel(7, 5), kRed);
    EXPECT_EQ(Pixel(3, 2), 0xFF000000u);
    EXPECT_EQ(Pixel(8, 5), 0xFF000000u);

    Graphics::Clear(0xFF000000u, 1.0f, 0, eClear_Colour);
    // Two room units now share one pixel: 8 to 16 in the room becomes pixels 4 to 7.
    GR_D3D_Set_View_Area(0, 0, 2 * kSize, 2 * kSize, 0);
    Rect(8, 8, 16, 16, kGreen);
    Graphics::Flush();
    EXPECT_EQ(Pixel(4, 4), kGreen);
    EXPECT_EQ(Pixel(7, 7), kGreen);
    EXPECT_EQ(Pixel(8, 8), 0xFF000000u);
    EXPECT_EQ(Pixel(3, 3), 0xFF000000u);
}

TEST_F(PixelTest, AManualClearDrawsAQuadOverTheViewport) {
    g_bManualClear = true;
    Graphics::Clear(kBlue, 1.0f, 0, eClear_Colour);
    // The flag is global and is switched off at once, so that later clears take the usual path.
    g_bManualClear = false;
    EXPECT_EQ(Pixel(0, 0), kBlue);
    EXPECT_EQ(Pixel(kSize - 1, kSize - 1), kBlue);
    // The matrices came back.
    EXPECT_FLOAT_EQ(m_CurrentMatrix[eMatrix_Projection][5], -2.0f / kSize);
}

}  // namespace
