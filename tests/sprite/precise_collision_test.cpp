// Per-pixel collision of sprite masks: the mask reader and sampler, the current
// and legacy tests against sprites, points, rectangles and lines, and the tests
// of tile cells (texel corners reordered for mirrored tiles).
#include "mask_shapes.h"

#include "core/game_options.h"
#include "vm/debug_hooks.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace maskfix;

namespace {

tagZZRECT Box(float l, float t, float r, float b) { return tagZZRECT{l, t, r, b}; }

struct CompatScope {
    explicit CompatScope(bool on) : m_saved(g_Collision_Compatibility_Mode) { g_Collision_Compatibility_Mode = on; }
    ~CompatScope() { g_Collision_Compatibility_Mode = m_saved; }
    bool m_saved;
};

}  // namespace

TEST(PreciseCollisionTest, PerFrameMasksWrapAndTheSamplerHonoursTheBox) {
    auto s = MaskSprite(8, 8, 0, 0, 3, [](int f, int x, int y) { return x == f && y == 0; });
    EXPECT_EQ(s->GetMaskData(4), s->m_masks[1].m_mask);
    EXPECT_EQ(s->GetMaskData(-1), s->m_masks[2].m_mask);
    s->m_sepMasks = false;
    EXPECT_EQ(s->GetMaskData(2), s->m_masks[0].m_mask);

    auto solid = MaskSprite(8, 8, 0, 0, 1, Solid());
    const uint8_t* m = solid->GetMaskData(0);
    struct Case {
        float x, y;
        bool useFloor, hit;
    };
    const Case cases[] = {
        {7.9f, 0, false, true},    // between right and right + 1 reads column right
        {8.0f, 0, false, false},   // right + 1 is outside
        {-0.5f, 0, false, true},   // truncation toward zero reads column 0
        {-0.5f, 0, true, false},   // floor reads column -1
        {3, 7.99f, false, true},   {3, 8, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(solid->ColMaskSet(c.x, c.y, m, 1, 1, c.useFloor), c.hit);
    }
    EXPECT_TRUE(solid->ColMaskSet(100, 100, nullptr, 1, 1, false));  // no mask bytes: solid
}

TEST(PreciseCollisionTest, TheCurrentTestsSamplePixelCentresOfTheWindow) {
    // One row, only column 12 solid, at the origin.
    auto s = MaskSprite(16, 1, 0, 0, 1, [](int, int x, int) { return x == 12; });
    const tagZZRECT box = Box(0, 0, 16, 1);
    EXPECT_TRUE(s->PreciseCollisionRectangle(0, box, 0, 0, 1, 1, 0, Box(10.2f, 0, 12.7f, 1)));  // 10.5, 11.5, 12.5
    EXPECT_FALSE(s->PreciseCollisionRectangle(0, box, 0, 0, 1, 1, 0, Box(10, 0, 12, 1)));        // 10.5, 11.5
    // The legacy test reads whole numbers, ends included.
    EXPECT_TRUE(s->OrigPreciseCollisionRectangle(0, Box(0, 0, 15, 0), 0, 0, 1, 1, 0, Box(10, 0, 12, 0)));
    EXPECT_FALSE(s->OrigPreciseCollisionRectangle(0, Box(0, 0, 15, 0), 0, 0, 1, 1, 0, Box(10, 0, 11, 0)));
}

TEST(PreciseCollisionTest, PointsAgainstShapedScaledAndRotatedMasks) {
    auto ellipse = MaskSprite(16, 16, 8, 8, 1, Ellipse(16, 16));
    auto diamond = MaskSprite(16, 16, 8, 8, 1, Diamond(16, 16));
    const tagZZRECT box = Box(0, 0, 0, 0);  // not read by the point tests
    struct Case {
        const CSprite* sprite;
        float sx, sy, angle, px, py;
        bool hit;
    };
    const Case cases[] = {
        {ellipse.get(), 1, 1, 0, 100, 100, true},         // centre
        {ellipse.get(), 1, 1, 0, 92.5f, 92.5f, false},    // frame corner, outside the ellipse
        {ellipse.get(), 2, 2, 0, 85, 100, true},          // scale 2 reaches the left rim
        {ellipse.get(), 1, 1, 0, 85, 100, false},         // unscaled it is outside the frame
        {diamond.get(), 1, 1, 0, 104, 104, false},        // beyond the diamond's edge
        {diamond.get(), 1, 1, 45, 104, 104, true},        // turned 45 degrees it covers the point
        {diamond.get(), 1, 1, -45, 104, 104, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.px) + "," + std::to_string(c.py) + " angle " + std::to_string(c.angle));
        EXPECT_EQ(c.sprite->PreciseCollisionPoint(0, box, 100, 100, c.sx, c.sy, c.angle, c.px, c.py), c.hit);
    }
    // The legacy test reads the centre of the point's pixel.
    EXPECT_TRUE(ellipse->OrigPreciseCollisionPoint(0, box, 100, 100, 1, 1, 0, 100, 100));
    EXPECT_FALSE(ellipse->OrigPreciseCollisionPoint(0, box, 100, 100, 1, 1, 0, 92, 92));
    // A line of length zero is the point test.
    for (float p : {92.5f, 100.0f, 107.5f})
        EXPECT_EQ(ellipse->PreciseCollisionLine(0, Box(92, 92, 108, 108), 100, 100, 1, 1, 0, p, p, p, p),
                  ellipse->PreciseCollisionPoint(0, box, 100, 100, 1, 1, 0, p, p));
}

TEST(PreciseCollisionTest, SpritesMeetOnlyWhereBothMasksAreSolid) {
    auto e = MaskSprite(16, 16, 0, 0, 1, Ellipse(16, 16));
    struct Case {
        float bx;
        bool hit;
    };
    // Ellipses on a diagonal: the boxes overlap in both cases, the masks only at 10.
    for (const Case& c : {Case{10, true}, Case{12, false}}) {
        SCOPED_TRACE(c.bx);
        EXPECT_EQ(e->PreciseCollision(0, Box(0, 0, 16, 16), 0, 0, 1, 1, 0, e.get(), 0,
                                      Box(c.bx, c.bx, c.bx + 16, c.bx + 16), c.bx, c.bx, 1, 1, 0),
                  c.hit);
        EXPECT_EQ(e->OrigPreciseCollision(0, Box(0, 0, 15, 15), 0, 0, 1, 1, 0, e.get(), 0,
                                          Box(c.bx, c.bx, c.bx + 15, c.bx + 15), c.bx, c.bx, 1, 1, 0),
                  c.hit);
    }
    // A zero scale or a missing sprite never collides.
    EXPECT_FALSE(e->PreciseCollision(0, Box(0, 0, 16, 16), 0, 0, 0, 1, 0, e.get(), 0, Box(0, 0, 16, 16), 0, 0, 1, 1, 0));
    EXPECT_FALSE(e->PreciseCollision(0, Box(0, 0, 16, 16), 0, 0, 1, 1, 0, nullptr, 0, Box(0, 0, 16, 16), 0, 0, 1, 1, 0));
}

TEST(PreciseCollisionTest, TheLegacyTestMovesAMirroredInstanceOnePixelLeft) {
    auto left = MaskSprite(4, 1, 0, 0, 1, [](int, int x, int) { return x == 0; });
    auto dot = MaskSprite(1, 1, 0, 0, 1, Solid());
    // Mirrored at x = 10 its solid pixel is at room x 9, not 10.
    EXPECT_TRUE(left->OrigPreciseCollision(0, Box(6, 0, 10, 0), 10, 0, -1, 1, 0, dot.get(), 0, Box(9, 0, 10, 0), 9, 0,
                                           1, 1, 0));
    EXPECT_FALSE(left->OrigPreciseCollision(0, Box(6, 0, 10, 0), 10, 0, -1, 1, 0, dot.get(), 0, Box(10, 0, 10, 0), 10,
                                            0, 1, 1, 0));
}

TEST(PreciseCollisionTest, ScaledBoundingBoxFollowsTheCompatibilityMode) {
    auto s = MaskSprite(32, 32, 0, 0, 1, Solid());
    {
        CompatScope compat(true);
        const tagZZRECT r = s->GetScaledBoundingBox(1, 1);
        EXPECT_EQ((std::vector<float>{r.left, r.top, r.right, r.bottom}), (std::vector<float>{0, 0, 31, 31}));
    }
    CompatScope compat(false);
    tagZZRECT r = s->GetScaledBoundingBox(1, 1);
    EXPECT_EQ((std::vector<float>{r.left, r.top, r.right, r.bottom}), (std::vector<float>{0, 0, 32, 32}));
    r = s->GetScaledBoundingBox(-2, 1);
    EXPECT_EQ((std::vector<float>{r.left, r.top, r.right, r.bottom}), (std::vector<float>{-64, 0, 0, 32}));
}

TEST(TileMaskCollisionTest, MirroredTexelsReadTheOtherHalf) {
    // A 16 x 16 tile whose left half is solid, in a cell at the origin.
    auto tiles = MaskSprite(16, 16, 0, 0, 1, [](int, int x, int) { return x < 8; });
    const uint8_t* mask = tiles->GetMaskData(0);
    const float pos[8] = {0, 0, 16, 0, 16, 16, 0, 16};
    const float plain[8] = {0, 0, 16, 0, 16, 16, 0, 16};
    const float mirrored[8] = {16, 0, 0, 0, 0, 16, 16, 16};
    struct Case {
        const float* tex;
        float left, right;
        bool hit;
    };
    const Case cases[] = {
        {plain, 0, 7.9f, true}, {plain, 8.1f, 16, false}, {mirrored, 0, 7.9f, false}, {mirrored, 8.1f, 16, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.left) + (c.tex == plain ? " plain" : " mirrored"));
        EXPECT_EQ(tiles->PreciseCollisionTilemapRect(mask, pos, c.tex, c.left, 0, c.right, 16), c.hit);
        EXPECT_EQ(tiles->PreciseCollisionTilemapEllipse(mask, pos, c.tex, c.left, 0, c.right, 16), c.hit);
    }
}

TEST(TileMaskCollisionTest, LinesReadTheLastTexelAndSolidCellsClipToTheCell) {
    auto edge = MaskSprite(16, 16, 0, 0, 1, [](int, int x, int) { return x == 15; });
    const float pos[8] = {0, 0, 16, 0, 16, 16, 0, 16};
    const float tex[8] = {0, 0, 16, 0, 16, 16, 0, 16};
    EXPECT_TRUE(edge->PreciseCollisionTilemapLine(edge->GetMaskData(0), pos, tex, 16, 0, 16, 15));
    EXPECT_FALSE(edge->PreciseCollisionTilemapLine(edge->GetMaskData(0), pos, tex, 3, 0, 3, 15));
    EXPECT_TRUE(edge->CollisionTilemapLine(pos, 3, 0, 3, 15));

    // A solid cell from 10.5: a line whose first whole column lies left of it misses.
    const float shifted[8] = {10.5f, 0, 26.5f, 0, 26.5f, 16, 10.5f, 16};
    EXPECT_FALSE(edge->CollisionTilemapLine(shifted, 10, 5, 30, 5));
    EXPECT_TRUE(edge->CollisionTilemapLine(shifted, 11, 5, 30, 5));
    EXPECT_TRUE(edge->CollisionTilemapEllipse(pos, 8, 8, 24, 24));
    EXPECT_FALSE(edge->CollisionTilemapEllipse(pos, 17, 17, 33, 33));
}

TEST(TileMaskCollisionTest, InstanceSpritesMeetSolidTexels) {
    auto tiles = MaskSprite(16, 16, 0, 0, 1, [](int, int x, int) { return x < 8; });
    auto dot = MaskSprite(2, 2, 0, 0, 1, Solid());
    const float pos[8] = {0, 0, 16, 0, 16, 16, 0, 16};
    const float tex[8] = {0, 0, 16, 0, 16, 16, 0, 16};
    const uint8_t* mask = tiles->GetMaskData(0);
    EXPECT_TRUE(dot->PreciseCollisionTilemap(0, Box(4, 4, 6, 6), 4, 4, 1, 1, 0, pos, tex, mask, tiles.get()));
    EXPECT_FALSE(dot->PreciseCollisionTilemap(0, Box(10, 4, 12, 6), 10, 4, 1, 1, 0, pos, tex, mask, tiles.get()));
    EXPECT_TRUE(dot->PreciseCollisionTilemap(0, Box(6, 4, 10, 8), 6, 4, 2, 2, 0, pos, tex, mask, tiles.get()));
    // Turned about its corner at (8, 4) the dot lies left of x = 8 (solid) at -90
    // degrees and right of it (empty) at 90.
    EXPECT_TRUE(dot->PreciseCollisionTilemap(0, Box(6, 2, 10, 6), 8, 4, 1, 1, -90, pos, tex, mask, tiles.get()));
    EXPECT_FALSE(dot->PreciseCollisionTilemap(0, Box(6, 2, 10, 6), 8, 4, 1, 1, 90, pos, tex, mask, tiles.get()));
    // Neither side with mask bytes: every cell the window reaches is met.
    auto plain = std::make_unique<CSprite>();
    plain->SetFrameCount(1);
    plain->m_width = plain->m_height = 2;
    plain->m_bbox = {0, 0, 1, 1};
    plain->m_collisionKind = eCollision_Rectangle;
    EXPECT_TRUE(plain->PreciseCollisionTilemap(0, Box(12, 12, 14, 14), 12, 12, 1, 1, 0, pos, tex, nullptr, tiles.get()));
}

TEST(PreciseCollisionTest, NineSliceMasksFollowTheTiledDrawing) {
    // 12 x 12 with slices of 4: the centre is columns and rows 4..7; only
    // pixel (5, 5) is solid. At scale 3 the centre is drawn from 4/3 on.
    std::unique_ptr<CSprite> s = MaskSprite(12, 12, 0, 0, 1, [](int, int x, int y) { return x == 5 && y == 5; });
    auto* n = new CNineSliceData();
    n->m_left = n->m_top = n->m_right = n->m_bottom = 4;
    n->SetEnabled(true);
    s->Set_NineSliceData(n);
    const uint8_t* mask = s->GetMaskData(0);
    const float a = 4.0f / 3;
    const float first = a + 1.5f / 3;   // the centre's pixel 5.5 in its first copy
    const float second = a + 5.5f / 3;  // ... and in its second copy
    struct Case {
        int32_t mode;
        bool firstHit, secondHit;
    };
    const Case cases[] = {{eNineSlice_Repeat, true, true},
                          {eNineSlice_BlankRepeat, true, false},
                          {eNineSlice_Mirror, true, false},
                          {eNineSlice_Hide, false, false}};
    for (const Case& c : cases) {
        for (int32_t& m : n->m_tileMode) m = c.mode;
        EXPECT_EQ(s->ColMaskSet(first, first, mask, 3, 3, false), c.firstHit) << c.mode;
        EXPECT_EQ(s->ColMaskSet(second, second, mask, 3, 3, false), c.secondHit) << c.mode;
    }
    // Stretched, the centre spans 4/3 .. 12 - 4/3 and maps back linearly.
    for (int32_t& m : n->m_tileMode) m = eNineSlice_Stretch;
    const float stretched = a + (5.5f - 4) / 4 * (12 - 2 * a);
    EXPECT_TRUE(s->ColMaskSet(stretched, stretched, mask, 3, 3, false));
    EXPECT_FALSE(s->ColMaskSet(stretched + 1.5f, stretched, mask, 3, 3, false));
    // The scaled box of a nine-slice sprite whose box is the whole frame.
    const tagZZRECT box = s->GetScaledBoundingBox(3, 2);
    EXPECT_FLOAT_EQ(box.left, 0);
    EXPECT_FLOAT_EQ(box.right, 36);
    EXPECT_FLOAT_EQ(box.bottom, 24);
    s->Set_NineSliceData(nullptr);
    delete n;
}

TEST(PreciseCollisionTest, PixelTestsRunInsideOneProfilerSpanWhileProfiling) {
    static std::vector<std::string> spans;
    spans.clear();
    const VMDebugHooks saved = g_VMDebugHooks;
    g_VMDebugHooks.profilePush = [](int kind, int index) {
        spans.push_back(std::to_string(kind) + "." + std::to_string(index));
    };
    g_VMDebugHooks.profilePop = [] { spans.push_back("-"); };
    std::unique_ptr<CSprite> a = MaskSprite(8, 8, 0, 0, 1, Solid());
    VM_Set_Profiling(true);
    a->PreciseCollision(0, Box(0, 0, 7, 7), 0, 0, 1, 1, 0, a.get(), 0, Box(0, 0, 7, 7), 0, 0, 1, 1, 0);
    a->OrigPreciseCollision(0, Box(0, 0, 7, 7), 0, 0, 1, 1, 0, a.get(), 0, Box(0, 0, 7, 7), 0, 0, 1, 1, 0);
    const float pos[8] = {0, 0, 8, 0, 8, 8, 0, 8};
    a->CollisionTilemapEllipse(pos, 0, 0, 8, 8);
    VM_Set_Profiling(false);
    a->PreciseCollision(0, Box(0, 0, 7, 7), 0, 0, 1, 1, 0, a.get(), 0, Box(0, 0, 7, 7), 0, 0, 1, 1, 0);
    g_VMDebugHooks = saved;
    EXPECT_EQ(spans, (std::vector<std::string>{"6.3", "-", "6.3", "-", "6.3", "-"}));
}
