// Paths: the computed polyline of straight and smooth paths, positions along
// it, the transforms, and the path table.
#include "error_capture.h"

#include "instance/paths.h"
#include "vm/exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Checks how CPath turns control points into a computed polyline, and how the path table hands out
// paths by index. The tests build paths with Make and read the polyline back through ComputedOf,
// so that ExpectPoints can compare it with points worked out by hand. A position along a path is
// given as a fraction of its length, from 0 to 1. Tests of the table use PathTableTest, which sets
// the table up before a test and closes it afterwards.
struct Pt {
    float x, y;
};

std::vector<Pt> ComputedOf(const CPath& p) {
    std::vector<Pt> out;
    for (int i = 0; i < p.GetComputedCount(); ++i) out.push_back({p.GetComputedPoint(i).x, p.GetComputedPoint(i).y});
    return out;
}

void ExpectPoints(const std::vector<Pt>& got, const std::vector<Pt>& want) {
    // Leaves this helper on a wrong count, so the loop cannot index past the end of got; the
    // calling test goes on.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_FLOAT_EQ(got[i].x, want[i].x) << "point " << i;
        EXPECT_FLOAT_EQ(got[i].y, want[i].y) << "point " << i;
    }
}

CPath Make(int kind, bool closed, int precision, std::vector<CPathPoint> pts) {
    CPath p;
    p.SetKind(kind);
    p.SetClosed(closed);
    p.SetPrecision(precision);
    for (const CPathPoint& q : pts) p.AddPoint(q.x, q.y, q.speed);
    return p;
}

class PathTableTest : public ::testing::Test {
protected:
    void SetUp() override { Path_Init(); }
    void TearDown() override { Path_Quit(); }
};

}  // namespace

TEST(PathTest, NewPathAnswersTheOriginAndNoLength) {
    CPath p;
    EXPECT_TRUE(p.GetClosed());
    EXPECT_EQ(p.GetKind(), 0);
    EXPECT_EQ(p.GetPrecision(), 4);
    for (float t : {-1.0f, 0.0f, 0.5f, 2.0f}) {
        float x, y, s;
        p.GetPosition(t, &x, &y, &s);
        EXPECT_EQ(x, 0.0f);
        EXPECT_EQ(y, 0.0f);
        EXPECT_EQ(s, 100.0f);
    }
    EXPECT_EQ(p.GetPathLength(), 0.0f);
}

TEST(PathTest, StraightPathsOpenAndClosed) {
    CPath one = Make(0, false, 4, {{5, 7, 100}});
    ExpectPoints(ComputedOf(one), {{5, 7}});
    EXPECT_EQ(one.GetPathLength(), 0.0f);
    EXPECT_EQ(one.XPosition(0.7f), 5.0f);

    // A 30-40-50 triangle: the closing leg counts.
    CPath tri = Make(0, true, 4, {{0, 0, 100}, {30, 0, 100}, {30, 40, 100}});
    ExpectPoints(ComputedOf(tri), {{0, 0}, {30, 0}, {30, 40}, {0, 0}});
    EXPECT_FLOAT_EQ(tri.GetPathLength(), 120.0f);
    // The distance is the length walked up to the point, 30 + 40 = 70. Opening the path then drops
    // the closing leg of 50, and the total falls from 120 to 70.
    EXPECT_FLOAT_EQ(tri.GetComputedPoint(2).distance, 70.0f);
    tri.SetClosed(false);
    EXPECT_FLOAT_EQ(tri.GetPathLength(), 70.0f);
}

TEST(PathTest, PositionsAlongAPath) {
    CPath p = Make(0, false, 4, {{0, 0, 100}, {10, 0, 50}, {10, 10, 0}});
    struct Case {
        float t, x, y, speed;
    };
    // Two legs of 10 make a length of 20. The fraction 0.25 is distance 5, half of the first leg,
    // so the speed lies halfway from 100 to 50, at 75. Fractions beyond the ends answer the end
    // points.
    const Case cases[] = {
        {0.0f, 0, 0, 100}, {0.25f, 5, 0, 75}, {0.5f, 10, 0, 50}, {0.75f, 10, 5, 25},
        {1.0f, 10, 10, 0}, {1.5f, 10, 10, 0}, {-1.0f, 0, 0, 100},
    };
    for (const Case& c : cases) {
        float x, y, s;
        p.GetPosition(c.t, &x, &y, &s);
        EXPECT_FLOAT_EQ(x, c.x) << c.t;
        EXPECT_FLOAT_EQ(y, c.y) << c.t;
        EXPECT_FLOAT_EQ(s, c.speed) << c.t;
    }
    // A speed change moves no distance.
    p.ChangePoint(1, 10, 0, 5);
    EXPECT_FLOAT_EQ(p.GetPathLength(), 20.0f);
}

// The inner ends of a smooth piece are midpoints between control points. A piece from a over b to
// c passes through (a + 2b + c) / 4: for (10, 10), (20, 20), (30, 10) that is x = (10 + 40 + 30) /
// 4 = 20 and y = (10 + 40 + 10) / 4 = 15. An open path begins and ends on its outer control
// points.
TEST(PathTest, SmoothPaths) {
    // Two points: the straight segment; precision 0: first to last point.
    ExpectPoints(ComputedOf(Make(1, false, 4, {{0, 0, 100}, {40, 0, 100}})), {{0, 0}, {40, 0}});
    ExpectPoints(ComputedOf(Make(1, false, 0, {{0, 0, 100}, {20, 20, 100}, {40, 0, 100}})), {{0, 0}, {40, 0}});
    // Three points, precision 1: the one midpoint of the piece from (10, 10) over
    // (20, 20) to (30, 10) lies between the ends.
    ExpectPoints(ComputedOf(Make(1, false, 1, {{0, 0, 100}, {20, 20, 100}, {40, 0, 100}})),
                 {{0, 0}, {20, 15}, {40, 0}});
    // Precision 2 refines both halves: (10,10)-(15,15)-(20,15) and (20,15)-(25,15)-(30,10).
    ExpectPoints(ComputedOf(Make(1, false, 2, {{0, 0, 100}, {20, 20, 100}, {40, 0, 100}})),
                 {{0, 0}, {15, 13.75f}, {20, 15}, {25, 13.75f}, {40, 0}});
    // A short control leg (4 units or less) is not refined.
    ExpectPoints(ComputedOf(Make(1, false, 8, {{0, 0, 100}, {4, 4, 100}, {8, 0, 100}})), {{0, 0}, {4, 3}, {8, 0}});
    // Closed: one piece per point, ending with a copy of the first computed point.
    CPath closed = Make(1, true, 1, {{0, 0, 100}, {20, 0, 100}, {20, 20, 100}, {0, 20, 100}});
    // The first piece is centred on the second control point: from (10, 0) over (20, 0) to (20,
    // 10) gives x = (10 + 40 + 20) / 4 = 17.5 and y = (0 + 0 + 10) / 4 = 2.5. The piece over the
    // first control point comes last.
    ExpectPoints(ComputedOf(closed), {{17.5f, 2.5f}, {17.5f, 17.5f}, {2.5f, 17.5f}, {2.5f, 2.5f}, {17.5f, 2.5f}});
    // Closed with precision 0: its first point alone.
    ExpectPoints(ComputedOf(Make(1, true, 0, {{3, 4, 100}, {20, 0, 100}, {20, 20, 100}})), {{3, 4}});
}

TEST(PathTest, SettersClampAndNormalise) {
    CPath p;
    // An unknown kind becomes 0 instead of the nearest known one, so 2 does not give 1. Precision,
    // in contrast, is clamped to 0 to 8.
    p.SetKind(2);
    EXPECT_EQ(p.GetKind(), 0);
    p.SetKind(-1);
    EXPECT_EQ(p.GetKind(), 0);
    p.SetPrecision(12);
    EXPECT_EQ(p.GetPrecision(), 8);
    p.SetPrecision(-3);
    EXPECT_EQ(p.GetPrecision(), 0);
}

TEST(PathTest, PointEditing) {
    CPath p = Make(0, false, 4, {{0, 0, 100}, {10, 0, 100}});
    p.InsertPoint(1, 5, 5, 100);
    p.InsertPoint(4, 9, 9, 100);   // beyond count: ignored
    p.InsertPoint(-1, 9, 9, 100);  // ignored
    p.ChangePoint(3, 9, 9, 100);   // ignored
    p.DeletePoint(7);              // ignored
    ExpectPoints(ComputedOf(p), {{0, 0}, {5, 5}, {10, 0}});
    p.DeletePoint(0);
    ExpectPoints(ComputedOf(p), {{5, 5}, {10, 0}});
    // Reading outside the path answers a default point, whose speed is 1 and not the 100 used for
    // the points here.
    EXPECT_EQ(p.GetPoint(5).x, 0.0f);
    EXPECT_EQ(p.GetPoint(-1).speed, 1.0f);
    // Appending a path to itself has to work from the count at the start: two points become four,
    // whereas a loop testing the growing count would not end.
    p.Append(&p);
    EXPECT_EQ(p.GetCount(), 4);
    p.Clear();
    EXPECT_EQ(p.GetCount(), 0);
    EXPECT_EQ(p.GetComputedCount(), 0);
    EXPECT_EQ(p.GetPathLength(), 0.0f);
    // A new path is closed and this one was opened by Make, so the flag shows that Clear drops the
    // points but keeps the settings.
    EXPECT_TRUE(p.GetClosed() == false && p.GetPrecision() == 4);
}

TEST(PathTest, TransformsAboutTheBoxCentre) {
    CPath r = Make(0, false, 4, {{0, 0, 100}, {10, 0, 40}});
    // The centre of the box is (5, 0). The quarter turn takes (0, 0) to (5, 5) and (10, 0) to (5,
    // -5), which is anticlockwise where y grows downwards.
    r.Rotate(90);
    EXPECT_NEAR(r.GetPoint(0).x, 5.0f, 1e-5f);
    EXPECT_NEAR(r.GetPoint(0).y, 5.0f, 1e-5f);
    EXPECT_NEAR(r.GetPoint(1).x, 5.0f, 1e-5f);
    EXPECT_NEAR(r.GetPoint(1).y, -5.0f, 1e-5f);
    EXPECT_EQ(r.GetPoint(1).speed, 40.0f);

    CPath m = Make(0, false, 4, {{0, 0, 100}, {10, 4, 100}, {2, 8, 100}});
    m.Mirror();
    ExpectPoints({{m.GetPoint(0).x, m.GetPoint(0).y}, {m.GetPoint(1).x, m.GetPoint(1).y}}, {{10, 0}, {0, 4}});
    m.Flip();
    EXPECT_FLOAT_EQ(m.GetPoint(0).y, 8.0f);
    // The first point is at (10, 8) by now: x = 5 + (10 - 5) * 2 = 15 and y = 4 + (8 - 4) * 0.5 =
    // 6.
    m.Scale(2, 0.5f);  // centre (5, 4)
    EXPECT_FLOAT_EQ(m.GetPoint(0).x, 15.0f);
    EXPECT_FLOAT_EQ(m.GetPoint(0).y, 6.0f);
    m.Shift(1, -1);
    EXPECT_FLOAT_EQ(m.GetPoint(0).x, 16.0f);
    m.Reverse();
    EXPECT_FLOAT_EQ(m.GetPoint(2).x, 16.0f);
}

TEST_F(PathTableTest, AddDeleteFindDuplicateAssign) {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Path_Add(), i);
    EXPECT_STREQ(Path_Name(3), "__newpath3");
    EXPECT_TRUE(Path_Delete(3));
    EXPECT_FALSE(Path_Delete(3));
    EXPECT_STREQ(Path_Name(3), "<undefined>");
    EXPECT_EQ(Path_Find("__newpath3"), -1);
    EXPECT_EQ(Path_Find("__newpath4"), 4);
    // Path_Add does not reuse the freed slot 3 but goes on at the end, so an old index does not
    // come to mean a newly added path.
    EXPECT_EQ(Path_Add(), 5);
    EXPECT_EQ(CountPaths(), 5);
    std::vector<int32_t> list;
    Path_List(list);
    EXPECT_EQ(list, (std::vector<int32_t>{0, 1, 2, 4, 5}));

    Path_Data(0)->AddPoint(1, 2, 100);
    EXPECT_EQ(Path_Duplicate(0), 6);
    EXPECT_EQ(Path_Data(6)->GetCount(), 1);
    EXPECT_EQ(Path_Duplicate(3), -1);
    // Into a deleted slot: the path is made there.
    EXPECT_TRUE(Path_Assign(3, 0));
    ASSERT_TRUE(Path_Exists(3));
    EXPECT_EQ(Path_Data(3)->GetPoint(0).y, 2.0f);
    EXPECT_FALSE(Path_Assign(99, 0));
    EXPECT_FALSE(Path_Data(7));
}

TEST_F(PathTableTest, AssigningAPathToItselfIsRefused) {
    Path_Add();
    Path_Data(0)->AddPoint(1, 2, 100);
    std::string message;
    try {
        Path_Assign(0, 0);
    } catch (const ZZVQLException& e) {
        message = e.Message();
    }
    // The error may arrive as an exception or in the captured report; either way is accepted.
    if (message.empty()) message = LastErrorReport();
    EXPECT_NE(message.find("ERROR: Can not assign a path to itself!"), std::string::npos) << message;
    EXPECT_EQ(Path_Data(0)->GetCount(), 1);
}
