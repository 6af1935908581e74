// Page-entry quads written into the batch: every field of every vertex, bit for
// bit, against the plain per-corner arithmetic (origin, trim offsets, scale,
// turn, texel size), with the four corner colours told apart.
#include "texture_fixture.h"

#include "graphics/device.h"
#include "graphics/graphics_state.h"
#include "graphics/quad_writer.h"
#include "texture/page_quads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

int32_t WhiteTexture(int32_t w, int32_t h) {
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4, 0xFF);
    return GR_Texture_Create_And_Fill(w, h, pixels.data(), static_cast<int32_t>(pixels.size()), 6, 0x80);
}

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Expected {
    float xy[8];
    float u0, v0, u1, v1;
};

// The quad of an entry drawn about (xo, yo) at (x, y), one corner at a time.
Expected FrameQuad(const ZZTPageEntry& p, const RTexture& t, float xo, float yo, float x, float y, float xs, float ys,
                   float angle) {
    const float left = -(xs * (xo - p.xOffset)), top = -(ys * (yo - p.yOffset));
    const float right = left + xs * p.cropWidth, bottom = top + ys * p.cropHeight;
    const float lx[4] = {left, right, right, left}, ly[4] = {top, top, bottom, bottom};
    Expected e{};
    const bool turned = !(std::fabs(angle) < 0.001f);
    const float ca = std::cos(angle), sa = std::sin(angle);
    for (int i = 0; i < 4; ++i) {
        if (turned) {
            e.xy[2 * i] = x + lx[i] * ca + ly[i] * sa;
            e.xy[2 * i + 1] = y - lx[i] * sa + ly[i] * ca;
        } else {
            e.xy[2 * i] = x + lx[i];
            e.xy[2 * i + 1] = y + ly[i];
        }
    }
    e.u0 = p.x * t.texelWidth;
    e.v0 = p.y * t.texelHeight;
    e.u1 = (p.x + p.w) * t.texelWidth;
    e.v1 = (p.y + p.h) * t.texelHeight;
    return e;
}

// The simple quad: the trimmed rectangle's corner is placed first and its far
// corner measured from there.
Expected SimpleQuad(const ZZTPageEntry& p, const RTexture& t, float x, float y) {
    const float x1 = x + p.xOffset, y1 = y + p.yOffset, x2 = x1 + p.cropWidth, y2 = y1 + p.cropHeight;
    Expected e = FrameQuad(p, t, 0, 0, x, y, 1, 1, 0);
    const float xy[8] = {x1, y1, x2, y1, x2, y2, x1, y2};
    std::memcpy(e.xy, xy, sizeof xy);
    return e;
}

// Vertices: corners 0 1 2 2 3 0, each with its corner's colour and texture coordinate.
void ExpectQuad(const std::vector<Vertex24>& v, size_t at, const Expected& e, float z, const uint32_t* colours) {
    ASSERT_GE(v.size(), at + 6);
    const int corner[6] = {0, 1, 2, 2, 3, 0};
    for (int i = 0; i < 6; ++i) {
        const Vertex24& got = v[at + i];
        const int c = corner[i];
        SCOPED_TRACE(testing::Message() << "vertex " << i);
        EXPECT_TRUE(SameBits(got.x, e.xy[2 * c])) << got.x << " vs " << e.xy[2 * c];
        EXPECT_TRUE(SameBits(got.y, e.xy[2 * c + 1])) << got.y << " vs " << e.xy[2 * c + 1];
        EXPECT_TRUE(SameBits(got.z, z));
        EXPECT_EQ(got.colour, colours[c]);
        EXPECT_TRUE(SameBits(got.u, c == 0 || c == 3 ? e.u0 : e.u1));
        EXPECT_TRUE(SameBits(got.v, c < 2 ? e.v0 : e.v1));
    }
}

class PageQuadTest : public TextureRecordingTest {
protected:
    void TearDown() override {
        GR_Set_MarkVerts(false);
        GR_Set_Depth(0);
        GR_Set_Draw_Alpha(1);
        TextureRecordingTest::TearDown();
    }
};

}  // namespace

TEST_F(PageQuadTest, FrameQuadsMatchTheCornerArithmeticBitForBit) {
    // A page whose texel sizes are not exact binary fractions.
    const int32_t id = WhiteTexture(48, 20);
    const RTexture& t = *tex_textures[id];
    const auto tex = static_cast<int16_t>(id);
    struct Case {
        const char* what;
        ZZTPageEntry entry;
        float xo, yo, x, y, xs, ys, angle;
    };
    const Case cases[] = {
        {"plain", {2, 3, 8, 4, 4, 6, 8, 4, 16, 16, tex}, 8, 8, 100, 100, 1, 1, 0},
        {"fractions", {5, 7, 11, 9, 3, 1, 11, 9, 17, 13, tex}, 8.5f, 6.25f, 33.3f, -12.7f, 1.37f, 0.61f, 0},
        {"mirrored", {0, 0, 16, 16, 0, 0, 16, 16, 16, 16, tex}, 3, 5, 0.1f, 0.2f, -2.5f, 1, 0},
        {"flipped", {1, 2, 3, 4, 5, 6, 3, 4, 9, 11, tex}, 0, 0, -1000.25f, 77.5f, 1, -0.3f, 0},
        {"below the turn threshold", {2, 3, 8, 4, 4, 6, 8, 4, 16, 16, tex}, 8, 8, 10, 10, 1, 1, 0.0009f},
        {"turned", {2, 3, 8, 4, 4, 6, 8, 4, 16, 16, tex}, 8, 8, 100, 100, 1, 1, 0.7853982f},
        {"turned and scaled", {5, 7, 11, 9, 3, 1, 11, 9, 17, 13, tex}, 8.5f, 6.25f, 33.3f, -12.7f, 1.37f, -0.61f, 2.1f},
        {"turned backwards", {0, 0, 16, 16, 0, 0, 16, 16, 16, 16, tex}, 8, 8, 512, 384, 3, 3, -1.3f},
        // Turns by an angle drawn before, again at once and after another.
        {"the same turn again", {0, 0, 16, 16, 0, 0, 16, 16, 16, 16, tex}, 2, 4, 60, 70, 1, 1, -1.3f},
        {"an earlier turn after another", {2, 3, 8, 4, 4, 6, 8, 4, 16, 16, tex}, 8, 8, 100, 100, 1, 1, 0.7853982f},
        {"turned by minus zero", {2, 3, 8, 4, 4, 6, 8, 4, 16, 16, tex}, 8, 8, 100, 100, 1, 1, -0.0f},
        {"a turn just past the threshold", {2, 3, 8, 4, 4, 6, 8, 4, 16, 16, tex}, 8, 8, 10, 10, 1, 1, 0.0011f},
    };
    GR_Set_Depth(0.375f);
    GR_Set_MarkVerts(true);  // each corner's colour differs in its low bits
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZZTPageEntry entry = c.entry;
        const uint32_t* colours = Graphics::GetColourArray(0x8040C0, 0.5f);
        const uint32_t expectedColours[4] = {colours[0], colours[1], colours[2], colours[3]};
        ASSERT_NE(expectedColours[0], expectedColours[3]);
        ASSERT_TRUE(GR_Texture_Draw(&entry, c.xo, c.yo, c.x, c.y, c.xs, c.ys, c.angle, 0x8040C0, 0.5f));
        ExpectQuad(Drawn(), 0, FrameQuad(entry, t, c.xo, c.yo, c.x, c.y, c.xs, c.ys, c.angle), 0.375f,
                   expectedColours);
        g_GLRecorder.Clear();
    }
}

TEST_F(PageQuadTest, SimpleQuadsPlaceTheTrimmedRectangleAndFixAZeroCrop) {
    const int32_t id = WhiteTexture(48, 20);
    const RTexture& t = *tex_textures[id];
    ZZTPageEntry entry{5, 7, 11, 9, 3, 1, 11, 9, 17, 13, static_cast<int16_t>(id)};
    GR_Set_Draw_Alpha(0.25f);
    GR_Set_MarkVerts(true);
    const uint32_t* colours = Graphics::GetColourArray(0xFFFFFF, 0.25f);
    const uint32_t expectedColours[4] = {colours[0], colours[1], colours[2], colours[3]};
    // At a point where adding the offset and then the crop rounds otherwise
    // than adding their sum.
    ASSERT_TRUE(GR_Texture_Draw_Simple(&entry, 0.1106f, 0.0558f));
    ExpectQuad(Drawn(), 0, SimpleQuad(entry, t, 0.1106f, 0.0558f), 0, expectedColours);
    g_GLRecorder.Clear();

    // A cropped size of 0 draws (and is kept) as 1 pixel.
    entry.cropWidth = 0;
    entry.cropHeight = 0;
    ASSERT_TRUE(GR_Texture_Draw_Simple(&entry, 4, 4));
    EXPECT_EQ(entry.cropWidth, 1);
    EXPECT_EQ(entry.cropHeight, 1);
    ExpectQuad(Drawn(), 0, SimpleQuad(entry, t, 4, 4), 0, expectedColours);
    g_GLRecorder.Clear();

    // No entry, or an entry of no texture: nothing is written.
    EXPECT_FALSE(GR_Texture_Draw_Simple(nullptr, 0, 0));
    ZZTPageEntry lost = entry;
    lost.texture = static_cast<int16_t>(tex_numb + 5);
    EXPECT_FALSE(GR_Texture_Draw_Simple(&lost, 0, 0));
    EXPECT_FALSE(GR_Texture_Draw(&lost, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    EXPECT_TRUE(Drawn().empty());
}

TEST(QuadWriterTest, BothWritersPlaceTheSameBytes) {
    // The corners, colours and texture coordinates are distinct bit patterns,
    // so a field taken from the wrong place shows.
    const Graphics::QuadCorners q{{1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f, 8.5f}};
    const uint32_t colours[4] = {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u};
    Graphics::QuadVertex24 out[6];
    std::memset(out, 0xCD, sizeof out);
    Graphics::WriteQuad24(out, q, -0.25f, colours, 0.125f, 0.25f, 0.375f, 0.5f);
    const Graphics::QuadVertex24 want[6] = {
        {1.5f, 2.5f, -0.25f, 0x11111111u, 0.125f, 0.25f}, {3.5f, 4.5f, -0.25f, 0x22222222u, 0.375f, 0.25f},
        {5.5f, 6.5f, -0.25f, 0x33333333u, 0.375f, 0.5f},  {5.5f, 6.5f, -0.25f, 0x33333333u, 0.375f, 0.5f},
        {7.5f, 8.5f, -0.25f, 0x44444444u, 0.125f, 0.5f},  {1.5f, 2.5f, -0.25f, 0x11111111u, 0.125f, 0.25f},
    };
    EXPECT_EQ(std::memcmp(out, want, sizeof want), 0);
}
