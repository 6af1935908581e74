// Motion grids and their breadth-first search, and the linear and
// potential-field planners.
#include "instance_fixture.h"

#include "instance/collision.h"
#include "instance/motion_grids.h"
#include "instance/paths.h"

#include <cmath>
#include <string>

using namespace instfix;

namespace {

class MotionGridTest : public InstanceTest {
protected:
    void SetUp() override {
        InstanceTest::SetUp();
        CleanCollisions();
        Path_Init();
        m_path = Path_Data(Path_Add());
        Motion_Potential_Settings(30, 10, 3, true);
    }
    void TearDown() override {
        FINALIZE_Motion_Grid();
        InstanceTest::TearDown();
        CleanCollisions();
        // A query over every object leaves every object in the trees from then on.
        g_fast_collision_add_all_objects = false;
        Path_Quit();
    }
    // The path's points as "x,y x,y ...".
    std::string Route() const {
        std::string s;
        for (int i = 0; i < m_path->GetCount(); ++i) {
            char buf[64];
            snprintf(buf, sizeof buf, "%s%g,%g", i ? " " : "", m_path->GetPoint(i).x, m_path->GetPoint(i).y);
            s += buf;
        }
        return s;
    }
    void ExpectOnlyFreeAndBlocked(int grid) {
        const CMotionGrid* g = Motion_Grid_Data(grid);
        for (int32_t v : g->m_cells) EXPECT_TRUE(v == 0 || v == -1) << v;
    }
    CInstance* Box(int32_t object, float x, float y) {
        CInstance* i = Create(object, x, y);
        i->SetSpriteIndex(0);
        return i;
    }
    CPath* m_path = nullptr;
};

}  // namespace

TEST_F(MotionGridTest, TableCellsAndRectangles) {
    EXPECT_EQ(Motion_Grid_Create(0, 0, 10, 10, 32, 32), 0);
    EXPECT_EQ(Motion_Grid_Create(0, 0, 2, 2, 8, 8), 1);
    EXPECT_EQ(Motion_Grid_Create(0, 0, 2, 2, 8, 8), 2);
    Motion_Grid_Destroy(0);
    EXPECT_EQ(Motion_Grid_GetCell(0, 0, 0), -1);
    EXPECT_EQ(Motion_Grid_Create(0, 0, 4, 3, 10, 10), 0);  // lowest empty slot
    int highest = 0, slots = 0;
    EXPECT_EQ(CountMpGridEntries(&highest, &slots), 3);
    EXPECT_EQ(highest, 2);
    EXPECT_EQ(slots, 3);

    Motion_Grid_AddCell(0, 3, 2);
    Motion_Grid_AddCell(0, 4, 0);  // outside: ignored
    EXPECT_EQ(Motion_Grid_GetCell(0, 3, 2), -1);
    EXPECT_EQ(Motion_Grid_GetCell(0, 9, 9), -1);
    Motion_Grid_ClearCell(0, 3, 2);
    EXPECT_EQ(Motion_Grid_GetCell(0, 3, 2), 0);
    // Corners in any order; clamped to the grid.
    Motion_Grid_AddRectangle(0, 25, 15, -50, 5);
    for (int cx = 0; cx < 4; ++cx)
        for (int cy = 0; cy < 3; ++cy)
            EXPECT_EQ(Motion_Grid_GetCell(0, cx, cy), cx <= 2 && cy <= 1 ? -1 : 0) << cx << "," << cy;
    Motion_Grid_ClearRectangle(0, 15, 0, 15, 0);
    EXPECT_EQ(Motion_Grid_GetCell(0, 1, 0), 0);
    Motion_Grid_ClearAll(0);
    EXPECT_EQ(Motion_Grid_GetCell(0, 0, 0), 0);
    // A grid whose cells have no size finds nothing and changes nothing.
    const int flat = Motion_Grid_Create(0, 0, 3, 3, 0, 0);
    Motion_Grid_AddRectangle(flat, 0, 0, 10, 10);
    EXPECT_EQ(Motion_Grid_GetCell(flat, 0, 0), 0);
    EXPECT_FALSE(Motion_Grid_Path(flat, m_path, 0, 0, 1, 1, false));
}

TEST_F(MotionGridTest, SearchRoutes) {
    struct Case {
        const char* name;
        int columns, rows;
        std::vector<std::pair<int, int>> blocked;
        int xs, ys, xg, yg;
        bool diagonal;
        bool found;
        const char* route;
    };
    const Case cases[] = {
        {"straight row", 3, 1, {}, 5, 5, 25, 5, false, true, "5,5 15,5 25,5"},
        {"same cell", 3, 1, {}, 2, 2, 8, 8, false, true, "2,2 8,8"},
        {"diagonal on", 2, 2, {}, 5, 5, 15, 15, true, true, "5,5 15,15"},
        {"diagonal off", 2, 2, {}, 5, 5, 15, 15, false, true, "5,5 5,15 15,15"},
        {"diagonal round a block", 2, 2, {{1, 0}}, 5, 5, 15, 15, true, true, "5,5 5,15 15,15"},
        {"goal blocked", 3, 1, {{2, 0}}, 5, 5, 25, 5, false, false, ""},
        {"walled off", 3, 1, {{1, 0}}, 5, 5, 25, 5, false, false, ""},
        {"left of the grid is column 0", 3, 1, {}, -5, 5, 15, 5, false, true, "-5,5 15,5"},
        {"beyond the grid", 3, 1, {}, 5, 5, 30, 5, false, false, ""},
        {"round a wall", 3, 3, {{1, 0}, {1, 1}}, 5, 5, 25, 5, false, true, "5,5 5,15 5,25 15,25 25,25 25,15 25,5"},
    };
    for (const Case& c : cases) {
        const int g = Motion_Grid_Create(0, 0, c.columns, c.rows, 10, 10);
        for (auto [cx, cy] : c.blocked) Motion_Grid_AddCell(g, cx, cy);
        m_path->Clear();
        m_path->AddPoint(99, 99, 100);
        EXPECT_EQ(Motion_Grid_Path(g, m_path, c.xs, c.ys, c.xg, c.yg, c.diagonal), c.found) << c.name;
        EXPECT_EQ(Route(), c.found ? std::string(c.route) : "99,99") << c.name;
        if (c.found) {
            EXPECT_FALSE(m_path->GetClosed()) << c.name;
            EXPECT_EQ(m_path->GetKind(), 0) << c.name;
        }
        ExpectOnlyFreeAndBlocked(g);
        Motion_Grid_Destroy(g);
    }
}

TEST_F(MotionGridTest, SearchQueueGrowsOnALargeGrid) {
    // A 100 x 100 open grid with diagonals keeps more than 4096 cells queued at once.
    const int g = Motion_Grid_Create(0, 0, 100, 100, 1, 1);
    EXPECT_TRUE(Motion_Grid_Path(g, m_path, 0, 0, 99, 99, true));
    EXPECT_EQ(m_path->GetCount(), 100);  // start, 98 centres, goal
    EXPECT_TRUE(Motion_Grid_Path(g, m_path, 50, 50, 0, 99, false));
    EXPECT_EQ(m_path->GetCount(), 50 + 49 + 1);
    ExpectOnlyFreeAndBlocked(g);
}

TEST_F(MotionGridTest, AddInstanceBlocksTheCellsItCovers) {
    const int g = Motion_Grid_Create(0, 0, 10, 10, 16, 16);
    CInstance* i = Box(kPlain, 16, 16);  // box 16..48: three cells wide less the edge
    Motion_Grid_AddInstance(g, i, false);
    int blocked = 0;
    for (int cx = 0; cx < 10; ++cx)
        for (int cy = 0; cy < 10; ++cy) blocked += Motion_Grid_GetCell(g, cx, cy) == -1;
    EXPECT_EQ(Motion_Grid_GetCell(g, 1, 1), -1);
    EXPECT_EQ(Motion_Grid_GetCell(g, 0, 0), 0);
    EXPECT_EQ(blocked, Motion_Grid_GetCell(g, 3, 3) == -1 ? 9 : 4);
    Motion_Grid_AddInstance(g, nullptr, false);
    Motion_Grid_AddInstance(7, i, false);
}

TEST_F(MotionGridTest, LinearPlanner) {
    CInstance* self = Box(kPlain, 0, 0);
    EXPECT_FALSE(Motion_Linear_Step(self, 100, 0, 10, -3, false));
    EXPECT_FLOAT_EQ(self->i_x, 10.0f);
    EXPECT_TRUE(Motion_Linear_Step(self, 10, 0, 10, -3, false));  // already there
    // A goal two units away but occupied: reached, not moved.
    Box(kSolid, 43, 0);
    self->SetPosition(10, 0);
    EXPECT_TRUE(Motion_Linear_Step(self, 12, 0, 5, -3, true));
    EXPECT_FLOAT_EQ(self->i_x, 10.0f);
    // Up to the obstacle and no further: the recorded route fails and the instance is put back.
    EXPECT_FALSE(Motion_Linear_Path(self, m_path, 100, 0, 4, -3, false));
    EXPECT_FLOAT_EQ(self->i_x, 10.0f);
    // Free way downwards: a route of steps, the instance put back.
    self->SetDirection(123);
    EXPECT_TRUE(Motion_Linear_Path(self, m_path, 10, 25, 10, -3, false));
    EXPECT_EQ(Route(), "10,0 10,10 10,20 10,25");
    EXPECT_FLOAT_EQ(self->i_y, 0.0f);
    EXPECT_FLOAT_EQ(self->i_direction, 123.0f);
    EXPECT_FALSE(Motion_Linear_Path(self, m_path, 10, 25, 0, -3, false));
}

TEST_F(MotionGridTest, PotentialPlanner) {
    Motion_Potential_Settings(0.5f, 0.5f, 0.5f, false);
    EXPECT_EQ(Motion_Potential::Pot_Maxrot, 1.0f);
    EXPECT_EQ(Motion_Potential::Pot_Step, 1.0f);
    EXPECT_EQ(Motion_Potential::Pot_Ahead, 1.0f);
    Motion_Potential_Settings(30, 10, 3, true);

    CInstance* self = Box(kPlain, 100, 100);
    // In the open it heads straight for the goal.
    EXPECT_FALSE(Motion_Potential_Step(self, 200, 100, 4, -3, false));
    EXPECT_FLOAT_EQ(self->i_x, 104.0f);
    EXPECT_FLOAT_EQ(self->i_direction, 0.0f);
    EXPECT_TRUE(Motion_Potential_Path(self, m_path, 150, 100, 4, 2, -3, false));
    EXPECT_FLOAT_EQ(self->i_x, 104.0f);
    EXPECT_EQ(m_path->GetPoint(m_path->GetCount() - 1).x, 150.0f);
    // Boxed in: it turns on the spot by the largest turn.
    for (auto [x, y] : {std::pair{104, 66}, {104, 134}, {70, 100}, {138, 100}, {70, 66}, {138, 66}, {70, 134},
                        {138, 134}})
        Box(kSolid, static_cast<float>(x), static_cast<float>(y));
    EXPECT_FALSE(Motion_Potential_Step(self, 300, 100, 4, -3, false));
    EXPECT_FLOAT_EQ(self->i_x, 104.0f);
    EXPECT_FLOAT_EQ(self->i_direction, 30.0f);
    // A route that cannot be found gives up and puts the instance back.
    EXPECT_FALSE(Motion_Potential_Path(self, m_path, 300, 100, 4, 2, -3, false));
    EXPECT_FLOAT_EQ(self->i_x, 104.0f);
    EXPECT_FLOAT_EQ(self->i_direction, 30.0f);
}

TEST_F(MotionGridTest, PlannersRefuseGoalsThatCannotBeReached) {
    // A goal or limit that is not a finite number would keep the planners
    // stepping for ever; they fail at once and leave the path as it was.
    CInstance* self = Box(kPlain, 0, 0);
    m_path->AddPoint(7, 7, 100);
    const float nan = std::nanf("");
    const float inf = INFINITY;
    EXPECT_FALSE(Motion_Linear_Path(self, m_path, nan, 0, 4, -3, false));
    EXPECT_FALSE(Motion_Potential_Path(self, m_path, inf, 0, 4, 2, -3, false));
    EXPECT_FALSE(Motion_Potential_Path(self, m_path, 50, 0, 4, inf, -3, false));
    EXPECT_EQ(Route(), "7,7");
    EXPECT_EQ(self->i_x, 0.0f);
}
