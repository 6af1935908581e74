// The motion built-ins called as game code calls them: move_and_collide with its
// sliding and limits, move_wrap, move_snap, move_towards_point, move_random,
// the distances, motion_set and motion_add, path_start and path_end, and the
// motion-grid handlers with their errors.
#include "../instance/instance_fixture.h"

#include "core/array.h"
#include "core/ref_names.h"
#include "instance/collision.h"
#include "instance/motion_builtins.h"
#include "instance/motion_grids.h"
#include "instance/paths.h"
#include "io/ds_builtins.h"
#include "io/ds_grid.h"
#include "vm/exception.h"

#include <cmath>
#include <string>
#include <vector>

using namespace instfix;

namespace {

RValue Real(double d) {
    RValue v{};
    v.val = d;
    v.kind = VALUE_REAL;
    return v;
}

using Handler = void (*)(RValue&, CInstance*, CInstance*, int, RValue*);

class MotionBuiltinsTest : public InstanceTest {
protected:
    void SetUp() override {
        InstanceTest::SetUp();
        CleanCollisions();
        Path_Init();
        m_room.m_width = 640;
        m_room.m_height = 480;
    }
    void TearDown() override {
        for (RValue& v : m_held) FREE_RValue(&v);
        m_held.clear();
        FINALIZE_Motion_Grid();
        InstanceTest::TearDown();
        CleanCollisions();
        // A query over every object leaves every object in the trees from then on.
        g_fast_collision_add_all_objects = false;
        Path_Quit();
    }
    RValue Call(Handler h, CInstance* self, std::vector<RValue> args) {
        RValue result{};
        result.kind = VALUE_UNDEFINED;
        h(result, self, nullptr, static_cast<int>(args.size()), args.data());
        m_held.push_back(result);
        return result;
    }
    std::string ErrorOf(Handler h, CInstance* self, std::vector<RValue> args) {
        ResetShownErrors();
        Display_Error_Occurred = false;
        try {
            Call(h, self, std::move(args));
        } catch (const ZZVQLException& e) {
            return e.Message();
        }
        return Display_Error_Occurred ? LastErrorReport() : std::string();
    }
    CInstance* Box(int32_t object, float x, float y) {
        CInstance* i = Create(object, x, y);
        i->SetSpriteIndex(0);
        return i;
    }
    // The instance ids in an array of refs.
    static std::vector<int32_t> IdsOf(const RValue& v) {
        std::vector<int32_t> ids;
        if (KindOf(v) != VALUE_ARRAY || v.pRefArray == nullptr) return ids;
        for (int i = 0; i < v.pRefArray->m_length; ++i) ids.push_back(RefIndexOf(v.pRefArray->m_Array[i].v64));
        return ids;
    }
    std::vector<RValue> m_held;
};

}  // namespace

TEST_F(MotionBuiltinsTest, MoveAndCollideSlidesAndLists) {
    CInstance* self = Box(kPlain, 0, 0);
    // Nothing in the way: the whole move in four steps.
    EXPECT_TRUE(IdsOf(Call(F_MoveAndCollide, self, {Real(20), Real(10), Real(kSolid)})).empty());
    EXPECT_FLOAT_EQ(self->i_x, 20.0f);
    EXPECT_FLOAT_EQ(self->i_y, 10.0f);
    // No move at all.
    EXPECT_TRUE(IdsOf(Call(F_MoveAndCollide, self, {Real(0), Real(0), Real(kSolid)})).empty());
    EXPECT_FLOAT_EQ(self->i_x, 20.0f);

    // Moving diagonally into a wall: each blocked step slides along it (here
    // straight down), and the wall is listed once.
    CInstance* wall = Box(kSolid, 60, -100);
    wall->SetImageScaleY(8);  // 60..92 x -100..156
    self->SetPosition(20, 0);
    const RValue met = Call(F_MoveAndCollide, self, {Real(30), Real(30), Real(kSolid), Real(6)});
    EXPECT_EQ(IdsOf(met), std::vector<int32_t>{wall->m_ID});
    EXPECT_FLOAT_EQ(self->i_x, 25.0f);
    EXPECT_NEAR(self->i_y, 5.0f + 5.0f * std::sqrt(2.0f) * 5.0f, 1e-3f);
    // With a slide direction given (straight down here), the one candidate of each
    // try keeps half the blocked step forwards, so it cannot pass the wall: the
    // move ends after the first free step.
    self->SetPosition(20, 0);
    Call(F_MoveAndCollide, self, {Real(30), Real(30), Real(kSolid), Real(6), Real(0), Real(1)});
    EXPECT_FLOAT_EQ(self->i_x, 25.0f);
    EXPECT_FLOAT_EQ(self->i_y, 5.0f);
    // The limits keep the candidates within max_x_move / max_y_move of the start.
    self->SetPosition(20, 0);
    Call(F_MoveAndCollide, self, {Real(30), Real(30), Real(kSolid), Real(6), Real(0), Real(0), Real(1), Real(1)});
    EXPECT_LE(std::fabs(self->i_x - 20.0f), 1.0f);
    EXPECT_LE(std::fabs(self->i_y), 1.0f);
    // One iteration: one move, then it stops at the first blockage it cannot slide round.
    self->SetPosition(24, 0);
    Call(F_MoveAndCollide, self, {Real(30), Real(0), Real(kSolid), Real(1)});
    EXPECT_FLOAT_EQ(self->i_x, 24.0f);
    // noone finds nothing and moves nothing; an overlapping start does not move.
    EXPECT_TRUE(IdsOf(Call(F_MoveAndCollide, self, {Real(10), Real(0), Real(-4)})).empty());
    EXPECT_FLOAT_EQ(self->i_x, 24.0f);
    self->SetPosition(70, 0);
    Call(F_MoveAndCollide, self, {Real(10), Real(0), Real(kSolid)});
    EXPECT_FLOAT_EQ(self->i_x, 70.0f);
    EXPECT_NE(ErrorOf(F_MoveAndCollide, nullptr, {Real(1), Real(1), Real(0)})
                  .find("Error:: move_and_collide::current self is not an instance"),
              std::string::npos);
}

TEST_F(MotionBuiltinsTest, WrapSnapTowardsAndMotion) {
    CInstance* self = Box(kPlain, -1, 10);
    Call(F_MoveWrap, self, {Real(1), Real(0), Real(0)});
    EXPECT_FLOAT_EQ(self->i_x, 639.0f);
    self->SetPosition(700, 500);
    Call(F_MoveWrap, self, {Real(1), Real(1), Real(10)});
    EXPECT_FLOAT_EQ(self->i_x, 40.0f);
    EXPECT_FLOAT_EQ(self->i_y, 0.0f);

    self->SetPosition(37, 50);
    Call(F_MoveSnap, self, {Real(16), Real(0)});
    EXPECT_FLOAT_EQ(self->i_x, 32.0f);
    EXPECT_FLOAT_EQ(self->i_y, 50.0f);

    Call(F_MoveTowardsPoint, self, {Real(32), Real(0), Real(5)});
    EXPECT_FLOAT_EQ(self->i_direction, 90.0f);
    EXPECT_FLOAT_EQ(self->i_speed, 5.0f);
    EXPECT_FLOAT_EQ(self->i_vspeed, -5.0f);

    Call(F_MotionSet, self, {Real(180), Real(2)});
    EXPECT_FLOAT_EQ(self->i_hspeed, -2.0f);
    Call(F_MotionAdd, self, {Real(90), Real(2)});
    EXPECT_FLOAT_EQ(self->i_direction, 135.0f);
    EXPECT_NE(ErrorOf(F_MoveSnap, nullptr, {Real(1), Real(1)}).find("current self is not an instance"),
              std::string::npos);
}

TEST_F(MotionBuiltinsTest, Distances) {
    CInstance* self = Box(kPlain, 0, 0);  // box 0..32
    EXPECT_DOUBLE_EQ(Call(F_DistanceToPoint, self, {Real(10), Real(10)}).val, 0.0);
    EXPECT_DOUBLE_EQ(Call(F_DistanceToPoint, self, {Real(35), Real(36)}).val, 5.0);
    EXPECT_DOUBLE_EQ(Call(F_DistanceToObject, self, {Real(kOther)}).val, 1000000.0);
    EXPECT_DOUBLE_EQ(Call(F_DistanceToObject, self, {Real(-4)}).val, 1000000.0);
    Box(kOther, 100, 0);
    CInstance* near = Box(kOther, 32, 0);  // touching
    EXPECT_DOUBLE_EQ(Call(F_DistanceToObject, self, {Real(kOther)}).val, 0.0);
    near->SetPosition(35, 36);
    EXPECT_DOUBLE_EQ(Call(F_DistanceToObject, self, {Real(kOther)}).val, 5.0);
}

TEST_F(MotionBuiltinsTest, MoveRandomFindsAFreePlaceOrStays) {
    CInstance* self = Box(kPlain, 5, 5);
    Call(F_MoveRandom, self, {Real(16), Real(16)});
    EXPECT_EQ(std::fmod(self->i_x, 16.0f), 0.0f);
    EXPECT_EQ(std::fmod(self->i_y, 16.0f), 0.0f);
    EXPECT_LE(self->i_x + 32, 640.0f);
    EXPECT_LE(self->i_y + 32, 480.0f);
    // A room covered by one solid: a hundred tries, then the instance stays.
    CInstance* cover = Box(kSolid, -100, -100);
    cover->SetImageScaleX(30);
    cover->SetImageScaleY(30);
    self->SetPosition(5, 5);
    Call(F_MoveRandom, self, {Real(0), Real(0)});
    EXPECT_FLOAT_EQ(self->i_x, 5.0f);
    EXPECT_FLOAT_EQ(self->i_y, 5.0f);
}

TEST_F(MotionBuiltinsTest, PathStartAndEnd) {
    const int p = Path_Add();
    Path_Data(p)->AddPoint(10, 10, 100);
    Path_Data(p)->AddPoint(50, 10, 100);
    CInstance* self = Box(kPlain, 0, 0);
    Call(F_PathStart, self, {Real(p), Real(4), Real(0), Real(1)});
    EXPECT_EQ(self->pPath->i_pathindex, p);
    EXPECT_FLOAT_EQ(self->i_x, 10.0f);
    Call(F_PathEnd, self, {});
    EXPECT_EQ(self->pPath->i_pathindex, -1);
    EXPECT_NE(ErrorOf(F_PathStart, self, {Real(9), Real(4), Real(0), Real(1)}).find("invalid reference to (path)"),
              std::string::npos);
    EXPECT_NE(ErrorOf(F_PathEnd, nullptr, {})
                  .find("path_end :: function cannot be called from outside the scope of an instance"),
              std::string::npos);
}

TEST_F(MotionBuiltinsTest, PathPlannersAnswerWhetherTheGoalWasReached) {
    const double p = Path_Add();
    CInstance* self = Box(kPlain, 10, 0);
    Box(kSolid, 43, 0);
    Call(F_MpPotentialSettings, nullptr, {Real(30), Real(10), Real(3), Real(1)});
    // From (x, y): a free way down, a way blocked by the solid, and open ground.
    struct Case {
        Handler handler;
        float x, y;
        std::vector<RValue> args;
        double expected;
    };
    const Case cases[] = {
        {F_MpLinearPath, 10, 0, {Real(p), Real(10), Real(25), Real(10), Real(0)}, 1},
        {F_MpLinearPath, 10, 0, {Real(p), Real(100), Real(0), Real(4), Real(0)}, 0},
        {F_MpLinearPathObject, 10, 0, {Real(p), Real(100), Real(0), Real(4), Real(kSolid)}, 0},
        {F_MpPotentialPath, 100, 100, {Real(p), Real(150), Real(100), Real(4), Real(2), Real(0)}, 1},
        {F_MpPotentialPathObject, 100, 100, {Real(p), Real(150), Real(100), Real(4), Real(2), Real(kSolid)}, 1},
    };
    for (const Case& c : cases) {
        self->SetPosition(c.x, c.y);
        const RValue r = Call(c.handler, self, c.args);
        EXPECT_EQ(KindOf(r), static_cast<uint32_t>(VALUE_REAL));
        EXPECT_EQ(r.val, c.expected) << &c - cases;
    }
    EXPECT_NE(ErrorOf(F_MpLinearPath, self, {Real(9), Real(10), Real(25), Real(10), Real(0)})
                  .find("Trying to assign to a non-existing path."),
              std::string::npos);
}

TEST_F(MotionBuiltinsTest, GridHandlersAndDsGridCopies) {
    const double g = Call(F_MpGridCreate, nullptr, {Real(0), Real(0), Real(3), Real(2), Real(10), Real(10)}).val;
    Call(F_MpGridAddCell, nullptr, {Real(g), Real(1), Real(0)});
    EXPECT_EQ(Call(F_MpGridGetCell, nullptr, {Real(g), Real(1), Real(0)}).val, -1.0);
    const int p = Path_Add();
    EXPECT_EQ(Call(F_MpGridPath, nullptr, {Real(g), Real(p), Real(5), Real(5), Real(25), Real(5), Real(0)}).val, 1.0);
    EXPECT_EQ(Path_Data(p)->GetCount(), 5);  // start, three centres round the block, goal
    // Into a ds_grid of the same size, and back with every non-zero cell blocking.
    const int32_t ds = DsGrid_Create(3, 2);
    Call(F_MpGridToDsGrid, nullptr, {Real(g), Real(ds)});
    EXPECT_EQ(DsGrid_Get(ds)->Cell(1, 0)->val, -1.0);
    EXPECT_EQ(DsGrid_Get(ds)->Cell(0, 0)->val, 0.0);
    RValue seven = Real(7);
    DsGrid_SetCell(ds, 2, 1, &seven);
    ASSERT_NE(g_pfnMotionGridFromDsGrid, nullptr);
    g_pfnMotionGridFromDsGrid(static_cast<int32_t>(g), ds, nullptr);
    EXPECT_EQ(Motion_Grid_GetCell(static_cast<int>(g), 2, 1), -1);
    EXPECT_EQ(Motion_Grid_GetCell(static_cast<int>(g), 1, 0), -1);
    const int32_t other = DsGrid_Create(4, 4);
    EXPECT_NE(ErrorOf(F_MpGridToDsGrid, nullptr, {Real(g), Real(other)})
                  .find("Error, grid sizes do not match (mp_grid_to_ds_grid) "),
              std::string::npos);
    EXPECT_NE(ErrorOf(F_MpGridToDsGrid, nullptr, {Real(9), Real(ds)}).find("Invalid source or destination grid"),
              std::string::npos);
    EXPECT_NE(ErrorOf(F_MpGridPath, nullptr, {Real(g), Real(40), Real(5), Real(5), Real(25), Real(5), Real(0)})
                  .find("Trying to assign to a non-existing path."),
              std::string::npos);
}
