// Primitive drawing: the vertices each shape writes (recorder) and the pixels
// they light (llvmpipe), the draw colour and alpha, and user-built primitives.
#include "surface_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// Drives the drawing functions and checks the result at two levels. The recording tests flush the
// batch, then decode position and colour from the bytes of the recorded DrawArrays calls, which
// shows vertex counts, order and colours. The pixel tests render for real and read single pixels
// back. Draw colour, alpha, circle precision and the recorder are global state, so a test sets
// what it depends on and clears the recorder between measurements.
struct DrawnVertex {
    float x, y;
    uint32_t colour;
};

// Every vertex drawn since the last clear of the recorder, whatever its layout,
// and the number of draws.
std::vector<DrawnVertex> DrawnVertices(int32_t* draws = nullptr) {
    // Shapes are held in a batch until it is flushed, so without this the last ones would be
    // missing from the recorder.
    Graphics::Flush();
    std::vector<DrawnVertex> out;
    const auto calls = g_GLRecorder.Calls("DrawArrays");
    if (draws != nullptr) *draws = static_cast<int32_t>(calls.size());
    for (const GLRecordedCall* call : calls) {
        const size_t stride = static_cast<size_t>(call->stride);
        // Position takes bytes 0 to 11 and colour 12 to 15, so 16 bytes must remain at off; what
        // follows them may differ by layout. A stride of 0 would loop forever, so such a call adds
        // no vertices.
        for (size_t off = 0; stride > 0 && off + 16 <= call->vertices.size(); off += stride) {
            DrawnVertex v;
            std::memcpy(&v.x, &call->vertices[off], 4);
            std::memcpy(&v.y, &call->vertices[off + 4], 4);
            std::memcpy(&v.colour, &call->vertices[off + 12], 4);
            out.push_back(v);
        }
    }
    return out;
}

class PrimitiveRecordingTest : public SurfaceRecordingTest {
protected:
    void SetUp() override {
        SurfaceRecordingTest::SetUp();
        // Drops what the base set-up recorded, so a test counts its own calls alone.
        g_GLRecorder.Clear();
    }
};

}  // namespace

TEST_F(PrimitiveRecordingTest, CirclePrecisionIsAMultipleOfFourFromFourToSixtyFour) {
    // Pairs of the value set and the value read back: rounded down to a multiple of 4, then held
    // to the range, so 30 gives 28, 63 gives 60, 100 gives 64 and -7 gives 4.
    const int32_t cases[][2] = {{3, 4}, {4, 4}, {5, 4}, {30, 28}, {63, 60}, {64, 64}, {100, 64}, {-7, 4}};
    for (const auto& c : cases) {
        GR_Draw_Circle_Precision(c[0]);
        EXPECT_EQ(GR_Draw_Get_Circle_Precision(), c[1]) << c[0];
    }
}

TEST_F(PrimitiveRecordingTest, EachShapeWritesItsVerticesInItsDraws) {
    struct Case {
        const char* name;
        std::function<void()> draw;
        // The total over the shape's draws, not the count of a single draw.
        size_t vertices;
        int32_t draws;
    };
    // The curved shapes' counts below follow from this: 16 segments make 16 * 3 = 48 vertices when
    // filled, and 16 + 1 = 17 as an outline, whose last point closes the ring.
    GR_Draw_Circle_Precision(16);
    // Lines and arrows of zero length are expected to produce no draw at all, not an empty one.
    const Case cases[] = {
        {"point", [] { ZZVQL_draw_point(1, 1); }, 1, 1},
        {"line", [] { GR_Draw_Line(0, 0, 5, 5); }, 2, 1},
        {"wide line", [] { GR_Draw_Line_Width(0, 0, 5, 0, 2); }, 6, 1},
        {"zero wide line", [] { GR_Draw_Line_Width(3, 3, 3, 3, 2); }, 0, 0},
        {"triangle", [] { GR_Draw_Triangle(0, 0, 5, 0, 0, 5, false); }, 3, 1},
        {"triangle outline", [] { GR_Draw_Triangle(0, 0, 5, 0, 0, 5, true); }, 4, 1},
        {"rectangle", [] { ZZVQL_draw_rectangle(0, 0, 5, 5, false); }, 6, 1},
        {"rectangle outline", [] { ZZVQL_draw_rectangle(0, 0, 5, 5, true); }, 9, 2},
        {"circle", [] { GR_Draw_Circle(8, 8, 4, false); }, 48, 1},
        {"circle outline", [] { GR_Draw_Circle(8, 8, 4, true); }, 17, 1},
        {"ellipse", [] { GR_Draw_Ellipse(0, 0, 10, 6, false); }, 48, 1},
        {"round rectangle", [] { GR_Draw_RoundRect(0, 0, 20, 20, 4, 4, false); }, 3 * 16 + 12, 1},
        {"round rectangle outline", [] { GR_Draw_RoundRect(0, 0, 20, 20, 4, 4, true); }, 16 + 5, 1},
        {"arrow", [] { GR_Draw_Arrow(0, 0, 10, 0, 4); }, 5, 2},
        {"zero arrow", [] { GR_Draw_Arrow(2, 2, 2, 2, 4); }, 0, 0},
        {"button", [] { GR_Draw_Button(0, 0, 10, 10, true); }, 12, 1},
    };
    for (const Case& c : cases) {
        // Without this the shapes drawn earlier would be counted again.
        g_GLRecorder.Clear();
        c.draw();
        int32_t draws = 0;
        EXPECT_EQ(DrawnVertices(&draws).size(), c.vertices) << c.name;
        EXPECT_EQ(draws, c.draws) << c.name;
    }
}

TEST_F(PrimitiveRecordingTest, AFilledRectangleOnTheScreenSitsAHundredthAbove) {
    // A negative Y scale stands for drawing to the screen; the filled rectangle's y values then
    // drop by 0.01, so 10 becomes 9.99 and 20 becomes 19.99, while x stays as given.
    g_GLCoordFixScaleY = -1.0f;
    ZZVQL_draw_rectangle(10, 10, 20, 20, false);
    const auto v = DrawnVertices();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[0].x, 10.0f);
    EXPECT_FLOAT_EQ(v[0].y, 9.99f);
    EXPECT_FLOAT_EQ(v[2].x, 20.0f);
    EXPECT_FLOAT_EQ(v[2].y, 19.99f);
}

TEST_F(PrimitiveRecordingTest, RectangleCornersAndLineEndsTakeTheirOwnColours) {
    // 0.5 * 255 is 127.5, cut to 127, which is the 0x7F in the top byte of the expected colours.
    ZZVQL_draw_set_alpha(0.5f);
    GR_Draw_Rectangle_Ext(0, 0, 4, 4, 0x1, 0x2, 0x3, 0x4, false);
    GR_Draw_Line_Ext(0, 0, 4, 4, 0x10, 0x20);
    // The rectangle's 6 vertices come first and the line's 2 after them, in the order drawn.
    const auto v = DrawnVertices();
    ASSERT_EQ(v.size(), 8u);
    // top-left, top-right, bottom-right, bottom-right, bottom-left, top-left; alpha 127 on each
    const uint32_t want[] = {0x7F000001, 0x7F000002, 0x7F000003, 0x7F000003, 0x7F000004, 0x7F000001, 0x7F000010,
                             0x7F000020};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(v[i].colour, want[i]) << i;
}

TEST_F(PrimitiveRecordingTest, AlphaIsClampedAndTruncatedToAByte) {
    // The last alpha has to stay 1.0, as the colour check after the loop expects its 255 in the
    // top byte.
    const std::pair<float, uint32_t> cases[] = {{1.5f, 255}, {-1.0f, 0}, {0.5f, 127}, {1.0f, 255}};
    for (const auto& [alpha, byte] : cases) {
        ZZVQL_draw_set_alpha(alpha);
        EXPECT_EQ(GR_Draw_Get_Color() >> 24, byte) << alpha;
        // The getter works from the stored byte, so an alpha of 0.5 comes back as 127 / 255, about
        // 0.498.
        EXPECT_FLOAT_EQ(GR_Draw_Get_Alpha(), static_cast<float>(byte) / 255.0f);
    }
    // Setting the colour replaces the low 24 bits and keeps the alpha.
    ZZVQL_draw_set_colour(0x123456);
    EXPECT_EQ(GR_Draw_Get_Color(), 0xFF123456u);
}

TEST_F(PrimitiveRecordingTest, AHealthbarAtThreeQuartersCoversThreeQuartersInTheMergedColour) {
    // 75 lies halfway between 50 and 100, so the bar's colour is the middle and the full colour
    // merged by 0.5. With back and border off, only the bar's 6 vertices are drawn.
    GR_Draw_Healthbar(0, 0, 100, 10, 75, 0, 0x0000FF, 0x00FF00, 0xFF0000, 0, false, false);
    const auto v = DrawnVertices();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[1].x, 75.0f - 0.0f);
    // The alpha byte is masked off, as the merge concerns the colour alone.
    EXPECT_EQ(v[0].colour & 0xFFFFFFu, GR_Color_Merge(0x00FF00, 0xFF0000, 0.5f));
    g_GLRecorder.Clear();
    GR_Draw_Healthbar(0, 0, 100, 10, 0, 0x333333, 0, 0, 0, 0, true, true);
    int32_t draws = 0;
    EXPECT_EQ(DrawnVertices(&draws).size(), 6u + 9u);  // back and its border, no bar
}

TEST_F(PrimitiveRecordingTest, AUserPrimitiveKeepsAtMostOneThousandAndOneVertices) {
    GR_Draw_Primitive_Begin(ePrimType_PointList, -1);
    // Offers x from 0 to 1001; the last is dropped, so the final vertex kept is at x = 1000.
    for (int32_t i = 0; i < 1002; ++i) GR_Draw_Vertex(static_cast<float>(i), 0);
    GR_Draw_Primitive_End();
    const auto v = DrawnVertices();
    ASSERT_EQ(v.size(), 1001u);
    EXPECT_EQ(v.back().x, 1000.0f);

    // Too few vertices for the kind, or a kind outside 1-6: nothing.
    const int32_t few[][2] = {{ePrimType_LineList, 1}, {ePrimType_TriangleList, 2}, {ePrimType_TriangleFan, 2}, {9, 5}};
    // The first three kinds get one vertex fewer than their smallest shape needs; kind 9 gets 5,
    // so its count can't be the reason it draws nothing.
    for (const auto& c : few) {
        g_GLRecorder.Clear();
        GR_Draw_Primitive_Begin(c[0], -1);
        for (int32_t i = 0; i < c[1]; ++i) GR_Draw_Vertex(0, 0);
        GR_Draw_Primitive_End();
        EXPECT_TRUE(DrawnVertices().empty()) << c[0];
    }
}

TEST_F(PrimitiveRecordingTest, APrimitiveTextureMustBeALiveIdOrARegisteredEntry) {
    std::vector<uint8_t> white(16 * 16 * 4, 0xFF);
    const int32_t id = GR_Texture_Create_And_Fill(16, 16, white.data(), static_cast<int32_t>(white.size()), 6, 0x80);
    ZZTPageEntry entry{4, 8, 8, 8, 0, 0, 8, 8, 8, 8, static_cast<int16_t>(id)};
    // An entry's address is accepted as a texture only while the entry is registered.
    GR_Texture_Register_Entry(&entry);

    GR_Draw_Primitive_Begin(ePrimType_TriangleList, id);
    EXPECT_TRUE(CaughtError().empty());
    EXPECT_EQ(g_PrimTexture, id);

    GR_Draw_Primitive_Begin(ePrimType_TriangleList, reinterpret_cast<intptr_t>(&entry));
    EXPECT_TRUE(CaughtError().empty());
    // Texture coordinates run over the entry, not the page: u = 0.5 of an 8-wide entry at x = 4 is
    // pixel 8 of 16, so 0.5; v = 1 is pixel 8 + 8 = 16, so 1.0.
    GR_Draw_Vertex_Texture(0, 0, 0.5f, 1.0f);
    GR_Draw_Vertex_Texture(1, 0, 0, 0);
    GR_Draw_Vertex_Texture(0, 1, 0, 0);
    GR_Draw_Primitive_End();
    Graphics::Flush();
    const auto calls = g_GLRecorder.Calls("DrawArrays");
    ASSERT_FALSE(calls.empty());
    float uv[2];
    // The texture coordinates follow the 16 bytes of position and colour.
    std::memcpy(uv, &calls.back()->vertices[16], 8);
    EXPECT_FLOAT_EQ(uv[0], (4 + 0.5f * 8) / 16.0f);
    EXPECT_FLOAT_EQ(uv[1], (8 + 1.0f * 8) / 16.0f);

    // Numbers that are neither: never taken as an address.
    for (int64_t bad : {int64_t{id + 5}, int64_t{20000}, int64_t{-2}, reinterpret_cast<intptr_t>(&entry) + 2}) {
        // Clears the message of the round before, which would otherwise satisfy the check below.
        CaughtError().clear();
        GR_Draw_Primitive_Begin(ePrimType_TriangleList, bad);
        EXPECT_EQ(CaughtError(), "Illegal texture supplied.") << bad;
        EXPECT_EQ(g_PrimTexture, -1);
    }
    // The entry is a local, so its address must leave the registry before the function returns.
    GR_Texture_Unregister_Entry(&entry);
}

TEST_F(PrimitiveRecordingTest, ClearsResetDepthAndStencilWithTheColour) {
    GR_Draw_Clear(0xFF00FF00u);
    const auto depth = g_GLRecorder.Calls("ClearDepthf");
    const auto stencil = g_GLRecorder.Calls("ClearStencil");
    ASSERT_FALSE(depth.empty());
    ASSERT_FALSE(stencil.empty());
    EXPECT_EQ(depth.back()->args[0], 1.0);
    EXPECT_EQ(stencil.back()->args[0], 0.0);
    const auto clear = g_GLRecorder.Calls("Clear");
    ASSERT_FALSE(clear.empty());
    // One Clear call carries all three bits; the values checked above, depth 1 and stencil 0, are
    // what it fills with.
    EXPECT_EQ(static_cast<uint32_t>(clear.back()->args[0]),
              static_cast<uint32_t>(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT));
}

// ---- pixels ----

TEST_F(SurfacePixelTest, EveryShapeLightsItsInsideAndLeavesItsOutside) {
    constexpr uint32_t kWhite = 0xFFFFFFFFu, kBlack = 0xFF000000u;
    struct Case {
        const char* name;
        std::function<void()> draw;
        // A pixel the shape must light, then one it must leave black, often just past its edge or
        // within its outline.
        int32_t inX, inY;
        int32_t outX, outY;
    };
    // Coordinates ending in .5 pass through pixel centres, so thin lines light a definite row or
    // column. The line of width 6 about y = 10 covers 7 to 13: row 12 is lit and row 15 is not.
    const Case cases[] = {
        {"point", [] { ZZVQL_draw_point(5.5f, 5.5f); }, 5, 5, 6, 5},
        {"line", [] { GR_Draw_Line(2, 5.5f, 20, 5.5f); }, 10, 5, 10, 8},
        {"wide line", [] { GR_Draw_Line_Width(2, 10, 20, 10, 6); }, 10, 12, 10, 15},
        {"triangle", [] { GR_Draw_Triangle(0, 0, 30, 0, 0, 30, false); }, 5, 5, 25, 25},
        {"triangle outline", [] { GR_Draw_Triangle(2.5f, 2.5f, 30.5f, 2.5f, 2.5f, 30.5f, true); }, 10, 2, 8, 8},
        {"rectangle", [] { ZZVQL_draw_rectangle(4, 4, 12, 12, false); }, 8, 8, 13, 8},
        {"rectangle outline", [] { ZZVQL_draw_rectangle(4.5f, 4.5f, 12.5f, 12.5f, true); }, 4, 4, 8, 8},
        {"circle", [] { GR_Draw_Circle(16, 16, 10, false); }, 16, 16, 16, 28},
        {"circle outline", [] { GR_Draw_Circle(16.5f, 16.5f, 10, true); }, 26, 16, 16, 16},
        {"ellipse", [] { GR_Draw_Ellipse(2, 10, 30, 20, false); }, 16, 15, 16, 22},
        {"round rectangle", [] { GR_Draw_RoundRect(4, 4, 28, 28, 16, 16, false); }, 16, 16, 4, 4},
        {"round rectangle outline", [] { GR_Draw_RoundRect(4, 4, 28, 28, 16, 16, true); }, 16, 4, 16, 16},
        {"arrow", [] { GR_Draw_Arrow(2, 16, 30, 16, 12); }, 26, 16, 26, 22},
    };
    for (const Case& c : cases) {
        // Starts each shape on black, so the lit pixel can't be left from the one before.
        Graphics::Clear(kBlack, 1.0f, 0, eClear_Colour);
        Draw_Color = kWhite;
        c.draw();
        Graphics::Flush();
        EXPECT_EQ(Pixel(c.inX, c.inY), kWhite) << c.name;
        EXPECT_EQ(Pixel(c.outX, c.outY), kBlack) << c.name;
    }
}

TEST_F(SurfacePixelTest, ColoursVaryAcrossAPrimitiveFromVertexToVertex) {
    Graphics::Clear(0xFF000000u, 1.0f, 0, eClear_Colour);
    // Red on the left edge, blue on the right: the middle blends both.
    GR_Draw_Rectangle_Ext(0, 0, 32, 8, 0x0000FF, 0xFF0000, 0xFF0000, 0x0000FF, false);
    Graphics::Flush();
    // Red is the low byte and blue the third. Pixel 16 has its centre at 16.5 of 32, a little past
    // the middle, so red is near 124 and blue near 132, within the tolerance of 8.
    const uint32_t left = Pixel(0, 4), middle = Pixel(16, 4), right = Pixel(31, 4);
    EXPECT_GT(left & 0xFF, 240u);
    EXPECT_LT((left >> 16) & 0xFF, 16u);
    EXPECT_GT((right >> 16) & 0xFF, 240u);
    EXPECT_NEAR(static_cast<int>(middle & 0xFF), 128, 8);
    EXPECT_NEAR(static_cast<int>((middle >> 16) & 0xFF), 128, 8);
}

TEST_F(SurfacePixelTest, ThePrecisionShapesTheCircle) {
    // A square at precision 4: its corners are the circle's four points, so the
    // box corner stays dark while at 64 the rim reaches past the square's edge.
    Draw_Color = 0xFFFFFFFFu;
    // Pixel (23, 23) has its centre 7.5 from the circle's centre on both axes. That is about 10.6
    // away, inside the radius of 14, but 7.5 + 7.5 = 15 exceeds 14, so the square of precision 4
    // misses it.
    const std::pair<int32_t, uint32_t> cases[] = {{4, 0xFF000000u}, {64, 0xFFFFFFFFu}};
    for (const auto& [precision, colour] : cases) {
        Graphics::Clear(0xFF000000u, 1.0f, 0, eClear_Colour);
        GR_Draw_Circle_Precision(precision);
        GR_Draw_Circle(16, 16, 14, false);
        Graphics::Flush();
        EXPECT_EQ(Pixel(23, 23), colour) << precision;
    }
}

TEST_F(SurfacePixelTest, TheThousandAndSecondVertexOfAPrimitiveIsNotDrawn) {
    // 1,000 points off the target, then one on (10, 10) and one on (20, 10):
    // only the 1,001st lights its pixel.
    Graphics::Clear(0xFF000000u, 1.0f, 0, eClear_Colour);
    GR_Draw_Primitive_Begin(ePrimType_PointList, -1);
    for (int32_t i = 0; i < 1000; ++i) GR_Draw_Vertex_Color(-50.0f, -50.0f, 0xFFFFFF, 1.0f);
    // This fills the last free place, so the point after it is the first to be dropped.
    GR_Draw_Vertex_Color(10.5f, 10.5f, 0xFFFFFF, 1.0f);
    GR_Draw_Vertex_Color(20.5f, 10.5f, 0xFFFFFF, 1.0f);
    GR_Draw_Primitive_End();
    Graphics::Flush();
    EXPECT_EQ(Pixel(10, 10), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(20, 10), 0xFF000000u);
}
