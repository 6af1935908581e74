// Sprite frames drawn into the vertex batch, checked on the recorder's
// vertices: origin, scale, rotation, mirroring, colours, parts, stretching,
// tiling and the culling against the view.
#include "sprite_fixture.h"

#include "core/memory_manager.h"

#include <cmath>
#include <cstring>

namespace {

class SpriteDrawTest : public SpriteRecordingTest {
protected:
    void SetUp() override {
        SpriteRecordingTest::SetUp();
        m_texture = WhiteTexture(16, 16);
        // Frame f: a 16 x 16 frame trimmed to the 8 x 4 rectangle at (4, 6),
        // taken from (2 + 16 f, 3) on the page (the page is 48 wide for three).
        for (int16_t f = 0; f < 3; ++f)
            m_entries[f] = ZZTPageEntry{static_cast<int16_t>(2 + f), 3, 8, 4, 4, 6, 8, 4, 16, 16,
                                        static_cast<int16_t>(m_texture)};
    }
    void TearDown() override {
        delete m_sprite;
        m_sprite = nullptr;
        SpriteRecordingTest::TearDown();
    }

    // A bitmap sprite of three 16 x 16 frames on the entries above, origin (8, 8).
    CSprite* Frames(int count = 3) {
        delete m_sprite;
        m_sprite = new CSprite();
        m_sprite->SetFrameCount(count);
        m_sprite->m_width = m_sprite->m_height = 16;
        m_sprite->m_xOrigin = m_sprite->m_yOrigin = 8;
        m_sprite->m_ppTPE = static_cast<ZZTPageEntry**>(VQ_ALLOC(sizeof(ZZTPageEntry*) * 3, true));
        for (int f = 0; f < 3; ++f) m_sprite->m_ppTPE[f] = &m_entries[f];
        m_sprite->m_numTPE = count;
        m_sprite->m_pName = "spr_test";
        m_sprite->ComputeCullRadius();
        return m_sprite;
    }

    int32_t m_texture = -1;
    ZZTPageEntry m_entries[3];
    CSprite* m_sprite = nullptr;
};

struct Corner {
    float x, y;
};

void ExpectCorners(const std::vector<Vertex24>& v, std::initializer_list<Corner> corners) {
    ASSERT_EQ(v.size(), 6u);
    // Vertices: top-left, top-right, bottom-right, bottom-right, bottom-left, top-left.
    const int order[] = {0, 1, 2, 4};
    int i = 0;
    for (const Corner& c : corners) {
        EXPECT_NEAR(v[order[i]].x, c.x, 1e-4) << "corner " << i;
        EXPECT_NEAR(v[order[i]].y, c.y, 1e-4) << "corner " << i;
        ++i;
    }
    EXPECT_EQ(v[3].x, v[2].x);
    EXPECT_EQ(v[5].y, v[0].y);
}

}  // namespace

TEST_F(SpriteDrawTest, FrameQuadFollowsOriginScaleRotationAndMirroring) {
    struct Case {
        const char* what;
        float xs, ys, angle;
        std::initializer_list<Corner> corners;
    };
    const Case cases[] = {
        {"plain", 1, 1, 0, {{96, 98}, {104, 98}, {104, 102}, {96, 102}}},
        {"scaled", 2, 0.5f, 0, {{92, 99}, {108, 99}, {108, 101}, {92, 101}}},
        {"mirrored", -1, 1, 0, {{104, 98}, {96, 98}, {96, 102}, {104, 102}}},
        {"flipped", 1, -1, 0, {{96, 102}, {104, 102}, {104, 98}, {96, 98}}},
        // A quarter turn counter-clockwise on screen: (lx, ly) -> (x + ly, y - lx).
        {"rotated", 1, 1, 90, {{98, 104}, {98, 96}, {102, 96}, {102, 104}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Frames()->Draw(0, 100, 100, c.xs, c.ys, c.angle, 0x123456, 0.5f);
        const std::vector<Vertex24> v = Drawn();
        ExpectCorners(v, c.corners);
        if (v.size() != 6) continue;
        EXPECT_EQ(v[0].colour, (127u << 24) | 0x123456u);
        EXPECT_FLOAT_EQ(v[0].u, 2.0f / 16);
        EXPECT_FLOAT_EQ(v[0].v, 3.0f / 16);
        EXPECT_FLOAT_EQ(v[2].u, 10.0f / 16);
        EXPECT_FLOAT_EQ(v[2].v, 7.0f / 16);
        g_GLRecorder.Clear();
    }
}

TEST_F(SpriteDrawTest, FrameIndicesWrapFromTheFloor) {
    // Frames differ by their page x (2, 3, 4), seen in the first u.
    const std::pair<float, int> cases[] = {{-1, 2}, {3.7f, 0}, {4, 1}, {1.99f, 1}};
    for (auto [frame, want] : cases) {
        Frames()->Draw(frame, 100, 100, 1, 1, 0, 0xFFFFFF, 1);
        const std::vector<Vertex24> v = Drawn();
        ASSERT_EQ(v.size(), 6u) << frame;
        EXPECT_FLOAT_EQ(v[0].u, (2.0f + want) / 16) << frame;
        g_GLRecorder.Clear();
    }
}

TEST_F(SpriteDrawTest, SimpleDrawTakesOffTheOriginAndUsesTheDrawAlpha) {
    GR_Set_Draw_Alpha(0.25f);
    Frames()->DrawSimple(0, 100, 100);
    const std::vector<Vertex24> v = Drawn();
    ExpectCorners(v, {{96, 98}, {104, 98}, {104, 102}, {96, 102}});
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0].colour, (63u << 24) | 0xFFFFFFu);
}

TEST_F(SpriteDrawTest, PosStretchedPartGeneralAndTiledQuads) {
    CSprite* s = Frames();
    s->DrawPos(0, 10, 10, 50, 12, 48, 40, 8, 38, 0xFFFFFFFF, 1);
    ExpectCorners(Drawn(), {{10, 10}, {50, 12}, {48, 40}, {8, 38}});
    g_GLRecorder.Clear();

    // Twice the frame's size, its top-left on (x, y) whatever the origin.
    s->DrawStretched(0, 100, 100, 32, 32, 0xFFFFFF, 1);
    ExpectCorners(Drawn(), {{108, 112}, {124, 112}, {124, 120}, {108, 120}});
    g_GLRecorder.Clear();
    s->DrawStretched(0, 100, 100, 0, 32, 0xFFFFFF, 1);
    s->DrawStretched(0, 100, 100, 32, -1, 0xFFFFFF, 1);
    EXPECT_TRUE(Drawn().empty());

    // The part from frame x 6: two pixels of the stored rectangle are cut off.
    s->DrawPart(0, 6, 6, 4, 4, 50, 50, 1, 1, 0xFFFFFF, 1);
    std::vector<Vertex24> v = Drawn();
    ExpectCorners(v, {{50, 50}, {54, 50}, {54, 54}, {50, 54}});
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[0].u, 4.0f / 16);
    g_GLRecorder.Clear();

    // One colour per corner.
    s->DrawGeneral(0, 4, 6, 8, 4, 20, 20, 1, 1, 0, 0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 1);
    v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0].colour & 0xFFFFFFu, 0x0000FFu);
    EXPECT_EQ(v[1].colour & 0xFFFFFFu, 0x00FF00u);
    EXPECT_EQ(v[2].colour & 0xFFFFFFu, 0xFF0000u);
    EXPECT_EQ(v[4].colour & 0xFFFFFFu, 0x00FFFFu);
    g_GLRecorder.Clear();

    // Tiles of the full frame (16 x 16) cover the view's extents; none is cut.
    g_roomExtents[0] = 0;
    g_roomExtents[1] = 0;
    g_roomExtents[2] = 64;
    g_roomExtents[3] = 32;
    s->DrawTiled(0, 5, 5, 1, 1, true, true, 0, 0, 64, 32, 0xFFFFFF, 1);
    v = Drawn();
    ASSERT_FALSE(v.empty());
    ASSERT_EQ(v.size() % 6, 0u);
    for (size_t i = 0; i < v.size(); i += 6) {
        EXPECT_FLOAT_EQ(v[i + 2].x - v[i].x, 8);  // the stored crop, one tile each
        EXPECT_FLOAT_EQ(std::fmod(v[i].x - 5 - 4 + 64, 16), 0);
    }
}

TEST_F(SpriteDrawTest, DrawsOutsideTheViewAreCulledUnlessCullingIsOff) {
    CSprite* s = Frames();
    const float r = static_cast<float>(s->m_cullRadius);
    s->Draw(0, -r - 2, 100, 1, 1, 0, 0xFFFFFF, 1);
    s->DrawSimple(0, 100, 480 + r + 2);
    EXPECT_TRUE(Drawn().empty());
    // A sphere that still touches the view is kept.
    s->Draw(0, -r + 1, 100, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(Drawn().size(), 6u);
    g_GLRecorder.Clear();
    // A larger scale widens the sphere.
    s->Draw(0, -r - 2, 100, 2, 2, 0, 0xFFFFFF, 1);
    EXPECT_EQ(Drawn().size(), 6u);
    g_GLRecorder.Clear();
    // A world matrix that moves drawing 200 pixels right brings the sprite in,
    // and moving it back culls it again.
    float world[16];
    Graphics::GetMatrix(eMatrix_World, world);
    float moved[16];
    std::memcpy(moved, world, sizeof moved);
    moved[12] += 200;
    Graphics::SetMatrix(eMatrix_World, moved);
    s->Draw(0, -r - 2, 100, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(Drawn().size(), 6u);
    g_GLRecorder.Clear();
    Graphics::SetMatrix(eMatrix_World, world);
    s->Draw(0, -r - 2, 100, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_TRUE(Drawn().empty());
    GR_Set_IgnoreSpriteCull(true);
    s->Draw(0, -1000, -1000, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(Drawn().size(), 6u);
}

TEST_F(SpriteDrawTest, AWorldRotationCullsByTheTurnedEdgesOfTheView) {
    // Turned by 45 degrees about the origin, drawing at (x, y) lands at
    // (0.707 (x - y), 0.707 (x + y)): a point above the view comes into it and
    // one inside it leaves it below.
    CSprite* s = Frames();
    float world[16];
    Graphics::GetMatrix(eMatrix_World, world);
    float turned[16];
    std::memcpy(turned, world, sizeof turned);
    const float c = std::sqrt(0.5f);
    turned[0] = c;
    turned[1] = c;
    turned[4] = -c;
    turned[5] = c;
    Graphics::SetMatrix(eMatrix_World, turned);
    const struct {
        float x, y;
        bool drawn;
    } cases[] = {{200, -150, true}, {500, 300, false}, {300, 0, true}, {-200, 100, false}};
    for (const auto& k : cases) {
        s->Draw(0, k.x, k.y, 1, 1, 0, 0xFFFFFF, 1);
        s->DrawSimple(0, k.x, k.y);
        EXPECT_EQ(Drawn().size(), k.drawn ? 12u : 0u) << k.x << ", " << k.y;
        g_GLRecorder.Clear();
    }
    Graphics::SetMatrix(eMatrix_World, world);
    s->DrawSimple(0, 200, -150);
    s->DrawSimple(0, 500, 300);
    EXPECT_EQ(Drawn().size(), 6u) << "unturned, only the point inside the view is drawn";
}

TEST_F(SpriteDrawTest, TheDrawDepthIsCulledByTheViewsNearAndFarPlanes) {
    // The 2D view sees depths from 16000 in front of its eye (at -16000) to
    // 32000 behind it; a draw is a sphere of the cull radius at the depth.
    CSprite* s = Frames();
    const float r = static_cast<float>(s->m_cullRadius);
    const std::pair<float, bool> cases[] = {
        {0, true},          {15990, true}, {16000 + r - 1, true}, {16000 + r + 2, false}, {-15999 - r + 1, true},
        {-15999 - r - 2, false},
    };
    for (auto [depth, drawn] : cases) {
        GR_Set_Depth(depth);
        s->Draw(0, 100, 100, 1, 1, 0, 0xFFFFFF, 1);
        s->DrawSimple(0, 100, 100);
        EXPECT_EQ(Drawn().size(), drawn ? 12u : 0u) << depth;
        g_GLRecorder.Clear();
    }
    GR_Set_Depth(0);
}

TEST_F(SpriteDrawTest, MissingPagesAndUnbuiltKindsDrawNothing) {
    ConsoleCaptureScope capture;
    CSprite* s = Frames();
    s->m_ppTPE[1] = nullptr;
    s->Draw(1, 100, 100, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_TRUE(ConsoleCapture::Has("Error: Texture page for spr_test is not loaded"));
    EXPECT_TRUE(LastSpriteError().empty());
    // A skeleton sprite's frame table is shorter than its frame count.
    s->SetKind(eSpriteKind_Skeleton);
    s->SetFrameCount(INT32_MAX);
    s->Draw(5, 100, 100, 1, 1, 0, 0xFFFFFF, 1);
    s->DrawPos(1000, 0, 0, 1, 0, 1, 1, 0, 1, 0xFFFFFFFF, 1);
    s->DrawStretched(1000, 0, 0, 10, 10, 0xFFFFFF, 1);
    s->DrawTiled(1000, 0, 0, 1, 1, true, true, 0, 0, 64, 64, 0xFFFFFF, 1);
    EXPECT_TRUE(ConsoleCapture::Has("drawing skeleton sprites is not built yet"));
    s->SetKind(eSpriteKind_Vector);
    s->DrawPart(0, 0, 0, 4, 4, 0, 0, 1, 1, 0xFFFFFF, 1);
    EXPECT_TRUE(Drawn().empty());
    s->SetFrameCount(0);
    s->SetKind(eSpriteKind_Bitmap);
    s->Draw(0, 100, 100, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_TRUE(Drawn().empty());
}

TEST_F(SpriteDrawTest, InstanceDrawUsesItsImageAndClearsTheWrapOfSkeletons) {
    CSprite* s = Frames();
    float wrap = 6;
    SpriteInstanceImage image;
    image.imageIndex = 2;
    image.x = 100;
    image.y = 100;
    image.xscale = 2;
    image.blend = 0x00FF00;
    image.alpha = 1;
    image.frameWrapOffset = &wrap;
    s->Draw(image);
    std::vector<Vertex24> v = Drawn();
    ExpectCorners(v, {{92, 98}, {108, 98}, {108, 102}, {92, 102}});
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[0].u, 4.0f / 16);
    EXPECT_EQ(v[0].colour, 0xFF00FF00u);
    EXPECT_EQ(wrap, 6);
    s->SetKind(eSpriteKind_Skeleton);
    s->Draw(image);
    EXPECT_EQ(wrap, 0);
}

class SpritePixelTest : public TexturePixelTest {};

TEST_F(SpritePixelTest, FramesAppearWhereTheRecorderPutsThem) {
    // A 4 x 4 page: red left half, blue right half; the frame is the whole page.
    std::vector<uint8_t> pixels(4 * 4 * 4);
    for (int i = 0; i < 16; ++i) {
        const bool left = i % 4 < 2;
        pixels[i * 4 + 0] = left ? 255 : 0;
        pixels[i * 4 + 2] = left ? 0 : 255;
        pixels[i * 4 + 3] = 255;
    }
    const int32_t id = GR_Texture_Create_And_Fill(4, 4, pixels.data(), 64, 6, 0x80);
    ZZTPageEntry entry{0, 0, 4, 4, 0, 0, 4, 4, 4, 4, static_cast<int16_t>(id)};
    CSprite s;
    s.SetFrameCount(1);
    s.m_width = s.m_height = 4;
    s.m_ppTPE = static_cast<ZZTPageEntry**>(VQ_ALLOC(sizeof(ZZTPageEntry*), true));
    s.m_ppTPE[0] = &entry;
    s.m_numTPE = 1;
    s.ComputeCullRadius();
    Graphics::Clear(0xFF000000u, 1.0f, 0, eClear_Colour);
    // Stretched to 8 x 8 at (4, 4), and mirrored at (24, 20) to (16, 20)..(24, 28).
    s.DrawStretched(0, 4, 4, 8, 8, 0xFFFFFF, 1);
    s.Draw(0, 24, 20, -2, 2, 0, 0xFFFFFF, 1);
    Graphics::Flush();
    EXPECT_EQ(Pixel(5, 5), 0xFF0000FFu);   // red
    EXPECT_EQ(Pixel(10, 10), 0xFFFF0000u); // blue
    EXPECT_EQ(Pixel(13, 13), 0xFF000000u); // outside
    EXPECT_EQ(Pixel(17, 22), 0xFFFF0000u); // mirrored: blue on the left
    EXPECT_EQ(Pixel(23, 22), 0xFF0000FFu);
    s.m_ppTPE[0] = nullptr;
}

TEST_F(SpritePixelTest, PartsAndQuarterTurnsOnScreen) {
    // A 4 x 4 page: red top half, green bottom half; the frame is the whole page.
    std::vector<uint8_t> pixels(4 * 4 * 4);
    for (int i = 0; i < 16; ++i) {
        const bool top = i / 4 < 2;
        pixels[i * 4 + 0] = top ? 255 : 0;
        pixels[i * 4 + 1] = top ? 0 : 255;
        pixels[i * 4 + 3] = 255;
    }
    const int32_t id = GR_Texture_Create_And_Fill(4, 4, pixels.data(), 64, 6, 0x80);
    ZZTPageEntry entry{0, 0, 4, 4, 0, 0, 4, 4, 4, 4, static_cast<int16_t>(id)};
    CSprite s;
    s.SetFrameCount(1);
    s.m_width = s.m_height = 4;
    s.m_ppTPE = static_cast<ZZTPageEntry**>(VQ_ALLOC(sizeof(ZZTPageEntry*), true));
    s.m_ppTPE[0] = &entry;
    s.m_numTPE = 1;
    s.ComputeCullRadius();
    Graphics::Clear(0xFF000000u, 1.0f, 0, eClear_Colour);
    // The bottom half only, twice its size, at (2, 2): green over (2, 2)..(10, 6).
    s.DrawPart(0, 0, 2, 4, 2, 2, 2, 2, 2, 0xFFFFFF, 1);
    // A quarter turn counter-clockwise about (20, 24), scale 2: the red top
    // half turns to the left, over (20, 16)..(24, 24).
    s.Draw(0, 20, 24, 2, 2, 90, 0xFFFFFF, 1);
    Graphics::Flush();
    EXPECT_EQ(Pixel(3, 3), 0xFF00FF00u);
    EXPECT_EQ(Pixel(9, 5), 0xFF00FF00u);
    EXPECT_EQ(Pixel(3, 7), 0xFF000000u);
    EXPECT_EQ(Pixel(21, 17), 0xFF0000FFu);  // red: the top half, turned left
    EXPECT_EQ(Pixel(26, 17), 0xFF00FF00u);  // green on the right
    EXPECT_EQ(Pixel(21, 25), 0xFF000000u);
    s.m_ppTPE[0] = nullptr;
}
