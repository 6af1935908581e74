// The camera and view built-ins: cameras made, moved and aimed by script, their
// matrices against values worked out by hand, the argument checks and the
// views of the running room.
#include "../graphics_builtins/builtin_test_helpers.h"

#include "core/ref_names.h"
#include "room/cameras.h"
#include "room/room.h"
#include "room/run_room.h"
#include "vm/function_registry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Runs the camera and view built-ins by script name and checks their results, the matrices they
// leave behind and the errors they report. Each test starts from an emptied camera manager and a
// freshly filled function registry, where F looks a name up; Call, CallArray and Error then run
// the routine and hand back a number, an array or the error text. Tests that need more than the
// script result fetch the CCamera behind the returned id from g_CM. The manager, the registry and
// Run_Room are globals, so TearDown empties them again.
class CameraBuiltinsTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_CM.Clean();
        g_CM.SetFirstFreeSlot(0);
        // The registry is emptied before the camera names go in, so names left by an earlier test
        // can neither answer a lookup nor be registered a second time.
        FINALIZE_Code_Function();
        CCameraManager::SetupVQLFunctions();
        ResetShownErrors();
    }
    void TearDown() override {
        Run_Room = nullptr;
        g_CM.Clean();
        FINALIZE_Code_Function();
    }
    static PFUNC_BUILTIN F(const char* name) {
        const int id = Code_Function_Find_BuiltIn(name);
        EXPECT_GE(id, 0) << name;
        const char* n = nullptr;
        PFUNC_BUILTIN routine = nullptr;
        int argc = 0;
        Code_Function_GET_the_function(id, &n, &routine, &argc);
        return routine;
    }
    static double Call(const char* name, std::vector<RValue> args = {}) { return CallReal(F(name), std::move(args), name); }
    static std::vector<double> CallArray(const char* name, std::vector<RValue> args) {
        RValue r = CallBuiltin(F(name), std::move(args), name);
        // The numbers are copied out before the result is freed, since they are read from the
        // array that the result holds.
        std::vector<double> out = Numbers(r);
        FREE_RValue(&r);
        return out;
    }
    static std::string Error(const char* name, std::vector<RValue> args) {
        // Clearing the record first makes the returned text belong to this call alone.
        ResetShownErrors();
        RValue r = CallBuiltin(F(name), std::move(args), name);
        FREE_RValue(&r);
        return LastErrorReport();
    }
};

// Room point (x, y, 0) through a camera's view-projection.
void Project(const CCamera* c, float x, float y, float* cx, float* cy, float* cz) {
    // Points are row vectors, so the translation sits in m[12] to m[14]; with z = 0 the third row,
    // m[8] to m[11], drops out of every sum.
    const float* m = c->GetViewProjMat().m;
    // For an orthographic projection this is 1 and the division changes nothing.
    const float w = x * m[3] + y * m[7] + m[15];
    *cx = (x * m[0] + y * m[4] + m[12]) / w;
    *cy = (x * m[1] + y * m[5] + m[13]) / w;
    *cz = (x * m[2] + y * m[6] + m[14]) / w;
}

}  // namespace

TEST_F(CameraBuiltinsTest, CreateViewGivesAFlatCameraWithTheDefaults) {
    // Just the four required arguments are given, so the speeds, border, angle and target read
    // below are defaults.
    const double id = Call("camera_create_view", {Num(0), Num(0), Num(640), Num(480)});
    ASSERT_GE(id, 0);
    CCamera* c = g_CM.GetCamera(static_cast<int32_t>(id));
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->Is2D());
    EXPECT_EQ(Call("camera_get_view_speed_x", {Num(id)}), -1);
    EXPECT_EQ(Call("camera_get_view_speed_y", {Num(id)}), -1);
    EXPECT_EQ(Call("camera_get_view_border_x", {Num(id)}), 0);
    EXPECT_EQ(Call("camera_get_view_angle", {Num(id)}), 0);
    EXPECT_EQ(Call("camera_get_view_target", {Num(id)}), -1);
    EXPECT_EQ(Call("camera_get_view_width", {Num(id)}), 640);
}

// Room corners and the plane z = 0 through hand-built matrices: an unrotated
// 640 x 480 view, the same view turned a quarter, and one moved and resized.
TEST_F(CameraBuiltinsTest, MatricesMapRoomPointsToClipSpace) {
    struct Case {
        const char* what;
        std::vector<double> create;  // camera_create_view arguments
        float x, y;                  // a room point
        float cx, cy;                // where it lands in clip space
    };
    // The moved view spans x 100 to 300 and y 50 to 150, so its centre is (200, 100) and the point
    // (150, 75) lands at (-50 / 100, -25 / 50) = (-0.5, -0.5). Clip y grows downwards: the top
    // edge of the view is -1 and the bottom edge 1.
    const Case cases[] = {
        {"top-left corner", {0, 0, 640, 480}, 0, 0, -1, -1},
        {"bottom-right corner", {0, 0, 640, 480}, 640, 480, 1, 1},
        {"centre", {0, 0, 640, 480}, 320, 240, 0, 0},
        // A quarter turn: 100 units right of the centre lies 100 / 240 down the clip y axis.
        {"quarter turn", {0, 0, 640, 480, 90}, 420, 240, 0, -100.0f / 240.0f},
        {"moved and resized", {100, 50, 200, 100}, 150, 75, -0.5f, -0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<RValue> args;
        for (double v : c.create) args.push_back(Num(v));
        CCamera* cam = g_CM.GetCamera(static_cast<int32_t>(Call("camera_create_view", args)));
        ASSERT_NE(cam, nullptr);
        float cx, cy, cz;
        Project(cam, c.x, c.y, &cx, &cy, &cz);
        EXPECT_NEAR(cx, c.cx, 1e-5);
        EXPECT_NEAR(cy, c.cy, 1e-5);
        // The view shifts z by 16000 and the projection scales it by 1 / 32000, which gives 0.5;
        // the next test reads both factors.
        EXPECT_NEAR(cz, 0.5f, 1e-5);  // the plane z = 0 sits half way into the depth range
        EXPECT_TRUE(cam->Is2D());      // a rotation lives in the view's x and y rows
    }
}

TEST_F(CameraBuiltinsTest, ViewMatrixReadBackIsRebuiltAfterAMove) {
    const double id = Call("camera_create_view", {Num(0), Num(0), Num(640), Num(480)});
    // Reading the matrix once before the move matters: a copy kept from this read would still say
    // -320 afterwards and fail the second check. The translation is minus the centre of the view,
    // not minus its corner.
    EXPECT_EQ(CallArray("camera_get_view_mat", {Num(id)})[12], -320);
    Call("camera_set_view_pos", {Num(id), Num(100), Num(20)});
    const std::vector<double> view = CallArray("camera_get_view_mat", {Num(id)});
    ASSERT_EQ(view.size(), 16u);
    EXPECT_EQ(view[12], -420);  // -(100 + 320)
    EXPECT_EQ(view[13], -260);  // -(20 + 240)
    EXPECT_EQ(view[14], 16000);
    // The orthographic projection: 2 / width, 2 / height, 1 / 32000.
    const std::vector<double> proj = CallArray("camera_get_proj_mat", {Num(id)});
    ASSERT_EQ(proj.size(), 16u);
    EXPECT_NEAR(proj[0], 2.0 / 640, 1e-9);
    // The sign of the y scale is left open here; the clip space test settles which way y runs.
    EXPECT_NEAR(std::fabs(proj[5]), 2.0 / 480, 1e-9);
    EXPECT_NEAR(proj[10], 1.0 / 32000, 1e-9);
}

TEST_F(CameraBuiltinsTest, SetMatricesRecomputeTheInverseAndThe2DTest) {
    const double id = Call("camera_create", {});
    // This view shifts by (-10, -20), so the inverse must shift by (10, 20). No rebuild is asked
    // for between the setter and the read.
    RValue view = NumArray({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -10, -20, 0, 1});
    Call("camera_set_view_mat", {Num(id), view});
    CCamera* c = g_CM.GetCamera(static_cast<int32_t>(id));
    EXPECT_FLOAT_EQ(c->GetInvViewProjMat().m[12], 10);
    EXPECT_FLOAT_EQ(c->GetInvViewProjMat().m[13], 20);
    // The 1 in m[11] and the 0 in m[15] make w equal to z, so the result depends on depth and the
    // camera no longer counts as flat.
    RValue perspective = NumArray({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, -1, 0});
    Call("camera_set_proj_mat", {Num(id), perspective});
    EXPECT_FALSE(c->Is2D());
    // A perspective projection makes the next rebuild three-dimensional.
    Call("camera_set_view_size", {Num(id), Num(640), Num(480)});
    c->BuildView();
    EXPECT_NE(c->GetProjMat().m[11], 0.0f);
    EXPECT_EQ(c->GetViewMat().m[14], 640.0f);  // the eye one view width away
    FREE_RValue(&view);
    FREE_RValue(&perspective);
}

TEST_F(CameraBuiltinsTest, ArgumentFaultsAreReportedAndChangeNothing) {
    const double id = Call("camera_create", {});
    // One entry short of a 4 x 4 matrix: a real array that fails on its size alone. Two cases use
    // it, so it is freed after the loop.
    RValue fifteen = NumArray(std::vector<double>(15, 0));
    struct Case {
        const char* name;
        std::vector<RValue> args;
        const char* message;
    };
    // In the copy cases the destination comes first: camera 99 does not exist, and the message
    // speaks of the camera to copy to.
    const Case cases[] = {
        {"camera_create", {Num(1)}, "camera_create() - doesn't take any arguments"},
        {"camera_create_view", {Num(0), Num(0), Num(1)}, "camera_create_view() - must have at least 4 arguments"},
        {"camera_destroy", {}, "camera_destroy() - wrong number of arguments"},
        {"camera_set_view_mat", {Num(id), fifteen}, "camera_set_view_mat() - must be 16 entries in array"},
        {"camera_set_proj_mat", {Num(id), fifteen}, "camera_set_view_mat() - must be 16 entries in array"},
        {"camera_set_proj_mat", {Num(id), Num(3)}, "camera_set_view_mat() - array invalid (has it been created properly?)"},
        {"camera_copy_transforms", {Num(id), Num(id)}, "camera_copy_transforms() - source and destination cameras are the same"},
        {"camera_copy_transforms", {Num(99), Num(id)}, "camera_copy_transforms() - camera to copy to doesn't exist"},
        {"camera_set_update_script", {Num(id), Undefined()}, "camera_set_update_script :: invalid script reference"},
    };
    for (const Case& c : cases) EXPECT_TRUE(Reports(Error(c.name, c.args), c.message)) << c.name;
    // The refused projections were meant for this camera, which must still be flat.
    EXPECT_TRUE(g_CM.GetCamera(static_cast<int32_t>(id))->Is2D());
    FREE_RValue(&fifteen);
}

TEST_F(CameraBuiltinsTest, CamerasThatDoNotExistAnswerMinusOne) {
    // The view starts at x 5, so a stale read after the destroy would give 5 and not -1. The
    // camera is also made active, as destroying it must make camera_get_active answer -1.
    const double id = Call("camera_create_view", {Num(5), Num(0), Num(64), Num(64)});
    Call("camera_apply", {Num(id)});
    EXPECT_EQ(Call("camera_get_active", {}), id);
    Call("camera_destroy", {Num(id)});
    EXPECT_EQ(Call("camera_get_view_x", {Num(id)}), -1);
    EXPECT_EQ(Call("camera_get_active", {}), -1);
    // The default camera changes only to a camera that exists.
    const double other = Call("camera_create", {});
    Call("camera_set_default", {Num(other)});
    Call("camera_set_default", {Num(77)});
    EXPECT_EQ(Call("camera_get_default", {}), other);
}

TEST_F(CameraBuiltinsTest, TargetReadsBackAsAnInstanceReference) {
    const double id = Call("camera_create", {});
    Call("camera_set_view_target", {Num(id), Num(3)});
    // The raw value is taken here because Call reduces a result to a double, which would lose the
    // kind and the reference type.
    RValue r = CallBuiltin(F("camera_get_view_target"), {Num(id)}, "camera_get_view_target");
    EXPECT_EQ(KindOf(r), static_cast<uint32_t>(VALUE_REF));
    EXPECT_EQ(RefTypeOf(r.v64), static_cast<uint32_t>(REFID_INSTANCE));
    EXPECT_EQ(RefIndexOf(r.v64), 3);
}

TEST_F(CameraBuiltinsTest, ViewFunctionsReadAndWriteTheRunningRoomsViews) {
    EXPECT_EQ(Call("view_get_xport", {Num(0)}), -1);  // no room
    CRoom room;
    Run_Room = &room;
    Call("view_set_xport", {Num(12), Num(33.5)});  // view 12 means view 0; ties go to even
    EXPECT_EQ(Call("view_get_xport", {Num(0)}), 34);
    // The flag is not simply cut to an integer: 0.4 reads back as 0 but 0.6 as 1, where a cast
    // would give 0 for both.
    Call("view_set_visible", {Num(1), Num(0.4)});
    EXPECT_EQ(Call("view_get_visible", {Num(1)}), 0);
    Call("view_set_visible", {Num(1), Num(0.6)});
    EXPECT_EQ(Call("view_get_visible", {Num(1)}), 1);
    Call("view_set_camera", {Num(2), Num(7)});
    EXPECT_EQ(Call("view_get_camera", {Num(2)}), 7);
    // The room is a local that dies at the end of this body, before TearDown runs, so the global
    // pointer is cleared first.
    Run_Room = nullptr;
}
