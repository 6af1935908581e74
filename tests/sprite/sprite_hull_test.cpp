// The convex hull of a frame's opaque pixels, on a table of small frames.
#include "sprite/sprite_fixture.h"

#include "sprite/sprite_hull.h"

namespace {

// Each test puts a 12 x 10 sprite in slot 0 with PutFrame, asks GenConvHull for the hull of one
// frame, and compares the points as a flat list of x, y pairs. The comparison is exact, so the
// starting point and the order round the shape count as much as the corners themselves. PutFrame
// has to run first, because the hull is taken from the sprite table and not from a sprite passed
// in.
class SpriteHullTest : public SpriteRecordingTest {};

// A 12 x 10 one-frame sprite whose opaque pixels are those the function picks.
template <typename F>
void PutFrame(F opaque) {
    CSprite* s = BitmapSprite({MakeBitmap(12, 10, [&](int x, int y) { return opaque(x, y) ? 0xFF0000FFu : 0u; })});
    Sprite_Put(0, s, "spr_shape");
}

std::vector<float> Flat(const std::vector<HullPoint>& hull) {
    std::vector<float> out;
    for (const HullPoint& p : hull) {
        out.push_back(p.x);
        out.push_back(p.y);
    }
    return out;
}

bool Rect(int x, int y) { return x >= 2 && x <= 9 && y >= 3 && y <= 6; }

}  // namespace

TEST_F(SpriteHullTest, HullsOfSmallFrames) {
    struct Case {
        const char* what;
        bool (*opaque)(int, int);
        int32_t maxPoints;
        std::vector<float> expected;
    };
    // A limit merges corners: at 3 points the right-hand pair (9, 6) and (9, 3) becomes its
    // midpoint (9, 4.5), and at 2 the left-hand pair becomes (2, 4.5) as well.
    const Case cases[] = {
            {"one pixel", [](int x, int y) { return x == 5 && y == 7; }, -1, {5, 7}},
            {"rectangle", Rect, -1, {9, 6, 9, 3, 2, 3, 2, 6}},
            {"rectangle, 0 is no limit", Rect, 0, {9, 6, 9, 3, 2, 3, 2, 6}},
            {"rectangle to 3 points", Rect, 3, {9, 4.5f, 2, 3, 2, 6}},
            {"rectangle to 2 points", Rect, 2, {9, 4.5f, 2, 4.5f}},
            // A triangle: collinear edge pixels are dropped.
            {"triangle", [](int x, int y) { return y >= 1 && y <= 8 && x >= 1 && x <= y; }, -1, {8, 8, 1, 1, 1, 8}},
            {"no opaque pixel", [](int, int) { return false; }, -1, {}},
    };
    for (const Case& c : cases) {
        PutFrame(c.opaque);
        EXPECT_EQ(Flat(GenConvHull(0, c.maxPoints, 0)), c.expected) << c.what;
    }
}

TEST_F(SpriteHullTest, MissingSpriteOrFrameGivesNothing) {
    PutFrame(Rect);
    EXPECT_TRUE(GenConvHull(0, -1, 1).empty());
    EXPECT_TRUE(GenConvHull(0, -1, -1).empty());
    EXPECT_TRUE(GenConvHull(5, -1, 0).empty());
}

TEST_F(SpriteHullTest, OnlyTheBoundingBoxIsScanned) {
    PutFrame([](int x, int y) { return (x == 1 && y == 1) || Rect(x, y); });
    // The pixel at (1, 1) is opaque but lies outside this box, so the hull has to stay that of the
    // rectangle alone.
    Sprite_Data(0)->m_bbox = {2, 3, 9, 6};
    EXPECT_EQ(Flat(GenConvHull(0, -1, 0)), (std::vector<float>{9, 6, 9, 3, 2, 3, 2, 6}));
}
