// Instance motion: the velocity coupling, friction and gravity, path following
// with its end actions, and the contact, outside and bounce commands.
#include "instance_fixture.h"

#include "instance/collision.h"
#include "instance/collision_queries.h"
#include "instance/instance_pending.h"
#include "instance/motion.h"
#include "instance/paths.h"

#include <cmath>

using namespace instfix;

namespace {

class MotionTest : public InstanceTest {
protected:
    void SetUp() override {
        InstanceTest::SetUp();
        CleanCollisions();
        Path_Init();
    }
    void TearDown() override {
        InstanceTest::TearDown();
        CleanCollisions();
        // A query over every object leaves every object in the trees from then on.
        g_fast_collision_add_all_objects = false;
        Path_Quit();
    }
    // A 32 x 32 instance of the object at (x, y).
    CInstance* Box(int32_t object, float x, float y) {
        CInstance* i = Create(object, x, y);
        i->SetSpriteIndex(0);
        return i;
    }
    // A straight open path through the points, added to the table.
    int StraightPath(std::vector<CPathPoint> points) {
        const int index = Path_Add();
        CPath* p = Path_Data(index);
        p->SetClosed(false);
        for (const CPathPoint& q : points) p->AddPoint(q.x, q.y, q.speed);
        return index;
    }
};

}  // namespace

TEST_F(MotionTest, VelocityCoupling) {
    CInstance* i = Loose(0, 0, 100001, kPlain);
    i->SetDirection(-90);
    EXPECT_EQ(i->i_direction, 270.0f);
    EXPECT_EQ(i->i_hspeed, 0.0f);
    EXPECT_EQ(i->i_vspeed, 0.0f);
    i->SetSpeed(4);
    EXPECT_EQ(i->i_hspeed, 0.0f);  // no tiny cosine term
    EXPECT_EQ(i->i_vspeed, 4.0f);
    i->SetDirection(720);
    EXPECT_EQ(i->i_direction, 0.0f);
    EXPECT_EQ(i->i_hspeed, 4.0f);
    i->SetDirection(-30);
    EXPECT_EQ(i->i_direction, 330.0f);
    // Horizontal motion stopped: the direction stays, the speed is 0.
    i->SetDirection(0);
    i->SetHspeed(0);
    EXPECT_EQ(i->i_direction, 0.0f);
    EXPECT_EQ(i->i_speed, 0.0f);
    i->SetVspeed(-3);
    EXPECT_EQ(i->i_direction, 90.0f);
    EXPECT_EQ(i->i_speed, 3.0f);
}

TEST_F(MotionTest, FrictionAndGravity) {
    struct Case {
        float speed, friction, want;
    };
    // Positive friction stops at 0 without crossing it; negative friction speeds up.
    const Case cases[] = {{0.3f, 0.5f, 0.0f}, {3.0f, 0.5f, 2.5f}, {2.0f, -1.0f, 3.0f}, {0.0f, 0.5f, 0.0f}};
    for (const Case& c : cases) {
        CInstance* i = Loose(0, 0, 100010 + static_cast<int32_t>(m_loose.size()), kPlain);
        i->SetDirection(0);
        i->SetSpeed(c.speed);
        i->i_friction = c.friction;
        i->Adapt_Speed();
        EXPECT_EQ(i->i_speed, c.want) << c.speed << " " << c.friction;
        EXPECT_EQ(i->i_hspeed, c.want);
    }
    CInstance* g = Loose(0, 0, 100020, kPlain);
    g->i_gravity = 1;
    g->i_gravitydir = 270;
    g->Adapt_Speed();
    EXPECT_EQ(g->i_vspeed, 1.0f);
    EXPECT_EQ(g->i_speed, 1.0f);
    EXPECT_EQ(g->i_direction, 270.0f);
}

TEST_F(MotionTest, AssignPathStartsAndRefuses) {
    const int p = StraightPath({{10, 20, 100}, {110, 20, 100}});
    CInstance* i = Loose(0, 0, 100001, kPlain);
    i->Assign_Path(p, 5, 1, 0, false, 0);  // absolute: moved to the start
    EXPECT_EQ(i->i_x, 10.0f);
    EXPECT_EQ(i->i_y, 20.0f);
    EXPECT_EQ(i->pPath->i_pathposition, 0.0f);
    i->Assign_Path(p, -5, 1, 0, false, 0);  // backwards: from the end
    EXPECT_EQ(i->pPath->i_pathposition, 1.0f);
    EXPECT_EQ(i->i_x, 110.0f);
    i->Assign_Path(p, 5, -1, 0, false, 0);
    EXPECT_EQ(i->pPath->i_pathindex, -1);
    const int empty = Path_Add();  // length 0
    i->Assign_Path(empty, 5, 1, 0, false, 0);
    EXPECT_EQ(i->pPath->i_pathindex, -1);
    i->Assign_Path(99, 5, 1, 0, false, 0);
    EXPECT_EQ(i->pPath->i_pathindex, -1);
}

TEST_F(MotionTest, PathFollowingStepsAndEndActions) {
    // 100 long; speed 30 reaches the end on the fourth step.
    const int p = StraightPath({{0, 0, 100}, {100, 0, 100}});
    struct Case {
        int endAction;
        float x4, pos4;  // after four steps
        int index4;
        float x5;  // after a fifth
    };
    const Case cases[] = {
        {0, 100, 1, -1, 100},  // stop: off the path at its end
        {1, 0, 0, 0, 30},      // restart from position 0 in the same step
        {2, 100, 0, 0, 130},   // continue: the start moves by the path's extent
        {3, 100, 1, 0, 70},    // reverse
        {7, 100, 1, -1, 100},  // unknown: left at the end
    };
    for (const Case& c : cases) {
        CInstance* i = Loose(0, 0, 100100 + c.endAction, kPlain);
        i->Assign_Path(p, 30, 1, 0, true, c.endAction);
        bool ended = false;
        for (int s = 0; s < 3; ++s) EXPECT_FALSE(i->Adapt_Path());
        EXPECT_FLOAT_EQ(i->i_x, 90.0f);
        ended = i->Adapt_Path();
        EXPECT_TRUE(ended) << c.endAction;
        EXPECT_FLOAT_EQ(i->i_x, c.x4) << c.endAction;
        EXPECT_FLOAT_EQ(i->pPath->i_pathposition, c.pos4) << c.endAction;
        EXPECT_EQ(i->pPath->i_pathindex, c.index4 < 0 ? -1 : p) << c.endAction;
        // Speed, hspeed and vspeed end at 0; the direction follows the path.
        EXPECT_EQ(i->i_speed, 0.0f);
        EXPECT_EQ(i->i_hspeed, 0.0f);
        i->Adapt_Path();
        EXPECT_FLOAT_EQ(i->i_x, c.x5) << c.endAction;
    }
}

TEST_F(MotionTest, PathFollowingUsesSpeedFactorScaleAndOrientation) {
    // The speed factor of 50 halves the advance.
    const int slow = StraightPath({{0, 0, 50}, {100, 0, 50}});
    CInstance* i = Loose(0, 0, 100001, kPlain);
    i->Assign_Path(slow, 10, 1, 0, true, 0);
    i->Adapt_Path();
    EXPECT_FLOAT_EQ(i->i_x, 5.0f);
    EXPECT_FLOAT_EQ(i->i_direction, 0.0f);
    // Scale 2 and orientation 90: the path runs upwards, twice as long.
    const int p = StraightPath({{0, 0, 100}, {100, 0, 100}});
    CInstance* j = Loose(50, 50, 100002, kPlain);
    j->Assign_Path(p, 10, 1, 0, true, 0);
    j->pPath->i_pathscale = 2;
    j->pPath->i_pathorientation = 90;
    j->Adapt_Path();
    EXPECT_NEAR(j->i_x, 50.0f, 1e-4f);
    EXPECT_NEAR(j->i_y, 40.0f, 1e-4f);
    EXPECT_FLOAT_EQ(j->i_direction, 90.0f);
    EXPECT_FLOAT_EQ(j->pPath->i_pathposition, 0.05f);
}

TEST_F(MotionTest, ContactAndOutside) {
    CInstance* wall = Box(kSolid, 100, 0);
    CInstance* self = Box(kPlain, 0, 0);
    Command_MoveContact(self, 0, 0, false);  // maxdist 0 searches up to 1000
    EXPECT_FLOAT_EQ(self->i_x, 68.0f);
    self->SetPosition(0, 0);
    Command_MoveContact(self, 0, 10, false);
    EXPECT_FLOAT_EQ(self->i_x, 10.0f);
    // Already overlapping: no move.
    self->SetPosition(90, 0);
    Command_MoveContact(self, 0, 0, false);
    EXPECT_FLOAT_EQ(self->i_x, 90.0f);
    // Outside by at most maxdist, even when still overlapping.
    Command_MoveOutside(self, 180, 5, true);
    EXPECT_FLOAT_EQ(self->i_x, 85.0f);
    Command_MoveOutside(self, 180, 0, true);
    EXPECT_FLOAT_EQ(self->i_x, 68.0f);
    // The "all" form sees non-solid instances too.
    wall->SetSolid(false, wall->m_pObject);
    self->SetPosition(0, 0);
    Command_MoveContact(self, 0, 200, false);
    EXPECT_FLOAT_EQ(self->i_x, 200.0f);
    self->SetPosition(0, 0);
    Command_MoveContact(self, 0, 200, true);
    EXPECT_FLOAT_EQ(self->i_x, 68.0f);
    Command_MoveContact(nullptr, 0, 1, true);
    EXPECT_NE(LastErrorMessage().find("current self is not an instance"), std::string::npos);
}

TEST_F(MotionTest, SimpleBounce) {
    Box(kSolid, 34, 0);  // wall to the right
    Box(kSolid, 0, 34);  // floor below
    CInstance* self = Box(kPlain, 0, 0);
    self->SetHspeed(5);
    Command_Bounce(self, false, false);
    EXPECT_EQ(self->i_hspeed, -5.0f);
    // Into the corner: both single-axis moves blocked.
    self->SetHspeed(5);
    self->SetVspeed(5);
    Command_Bounce(self, false, false);
    EXPECT_EQ(self->i_hspeed, -5.0f);
    EXPECT_EQ(self->i_vspeed, -5.0f);
    // Only the floor in the way.
    self->SetHspeed(-3);
    self->SetVspeed(5);
    Command_Bounce(self, false, false);
    EXPECT_EQ(self->i_hspeed, -3.0f);
    EXPECT_EQ(self->i_vspeed, -5.0f);
}

TEST_F(MotionTest, AdvancedBounce) {
    CInstance* self = Box(kPlain, 100, 100);
    self->SetDirection(37);
    self->SetSpeed(4);
    Command_Bounce(self, true, false);
    EXPECT_FLOAT_EQ(self->i_direction, 37.0f);  // open space
    // Boxed in on every side: c ends at m - 350, o at m + 350, so m + 180.
    Box(kSolid, 100, 68);
    Box(kSolid, 100, 132);
    Box(kSolid, 68, 100);
    Box(kSolid, 132, 100);
    Box(kSolid, 68, 68);
    Box(kSolid, 132, 68);
    Box(kSolid, 68, 132);
    Box(kSolid, 132, 132);
    self->i_xprevious = 100;
    self->i_yprevious = 100;
    Command_Bounce(self, true, false);
    EXPECT_FLOAT_EQ(self->i_direction, 220.0f);
}

TEST_F(MotionTest, StepMovesByTheComponents) {
    // Path following leaves the components at 0, so the step adds nothing.
    const int p = StraightPath({{0, 0, 100}, {100, 0, 100}});
    CInstance* i = Box(kPlain, 0, 0);
    i->Assign_Path(p, 10, 1, 0, true, 0);
    Instance_AdaptSpeed(i);
    EXPECT_FALSE(Instance_AdaptPath(i));
    i->SetPosition(i->i_x + i->i_hspeed, i->i_y + i->i_vspeed);
    EXPECT_FLOAT_EQ(i->i_x, 10.0f);
}
