// A room with physics: a box falls under the room's gravity onto static ground
// with which its object has a collision event, comes to rest there and raises
// its collision event; an object without events falls through the ground. The
// ray cast built-in then finds the ground below the box.
#include "game_trace.h"
#include "sprite_writer.h"
#include "texture_writer.h"

#include "core/object.h"
#include "core/array.h"
#include "instance/instance.h"
#include "physics/physics_object.h"
#include "room/room.h"
#include "room/run_room.h"
#include "core/builtin_variables.h"
#include "vm/function_registry.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using gametrace::GameTraceTest;
using gametrace::Trace;
using vqgame::Named;
using vqgame::ObjectSpec;
using vqgame::RoomSpec;

class PhysicsGame : public GameTraceTest {
protected:
    void Build() {
        vqgame::TexturePageSpec page;
        page.data = vqgame::EncodeQOI(std::vector<uint8_t>(16 * 16 * 4, 0xFF), 16, 16);
        vqgame::AddTexturePages(m_writer, {page}, {{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, 0}});
        vqgame::SpriteSpec box = vqgame::SpriteNamed("spr_box", 16, 16);
        box.version = 2;
        box.bboxRight = box.bboxBottom = 15;
        box.frames = {0};
        vqgame::AddSprites(m_writer, {box});
    }
    static ObjectSpec Body(const char* name, float density, float w, float h) {
        ObjectSpec o = Named(name);
        o.sprite = 0;
        o.physics = true;
        o.shape = 1;
        o.density = density;
        o.restitution = 0;
        o.vertices = {{0, 0}, {w, 0}, {w, h}, {0, h}};
        return o;
    }
    static RValue Call(const char* name, CInstance* self, std::vector<RValue> args) {
        const int id = Code_Function_Find_BuiltIn(name);
        const char* n = nullptr;
        PFUNC_BUILTIN routine = nullptr;
        int argc = 0;
        Code_Function_GET_the_function(id, &n, &routine, &argc);
        RValue result{};
        result.kind = VALUE_UNDEFINED;
        routine(result, self, self, static_cast<int>(args.size()), args.data());
        return result;
    }
    static double Get(const char* name, CInstance* self) {
        const int32_t id = Variable_BuiltIn_Find(name);
        RValue r{};
        r.kind = VALUE_UNDEFINED;
        EXPECT_TRUE(builtin_variables[id].f_getroutine(self, ARRAY_INDEX_NO_INDEX, &r)) << name;
        return KindOf(r) == VALUE_REAL ? r.val : -12345;
    }
    static void Set(const char* name, CInstance* self, double value) {
        RValue v = Num(value);
        EXPECT_TRUE(builtin_variables[Variable_BuiltIn_Find(name)].f_setroutine(self, ARRAY_INDEX_NO_INDEX, &v)) << name;
    }
    static RValue Num(double d) {
        RValue v{};
        v.kind = VALUE_REAL;
        v.val = d;
        return v;
    }
};

TEST_F(PhysicsGame, BoxFallsRestsOnTheGroundAndRaisesItsCollision) {
    Build();
    ObjectSpec ground = Body("obj_ground", 0, 320, 16);
    ObjectSpec box = Body("obj_box", 0.5f, 16, 16);
    box.events = {Event(EVENT_COLLISION, 0, "")};
    ObjectSpec ghost = Body("obj_ghost", 0.5f, 16, 16);
    RoomSpec room;
    room.name = "rm_physics";
    room.physics = true;
    room.gravityY = 10;
    room.pixelsToMeters = 0.1f;
    room.instances = {{.x = 0, .y = 200, .objectIndex = 0, .id = 100001},
                      {.x = 100, .y = 100, .objectIndex = 1, .id = 100002},
                      {.x = 200, .y = 100, .objectIndex = 2, .id = 100003}};
    ASSERT_TRUE(Play({ground, box, ghost}, {room})) << ConsoleCapture::All();
    ASSERT_NE(Run_Room->m_pPhysicsWorld, nullptr);
    CInstance* b = CInstance::ms_ID2Instance.Find(100002);
    CInstance* g = CInstance::ms_ID2Instance.Find(100003);
    ASSERT_NE(b->m_pPhysicsObject, nullptr);
    EXPECT_EQ(b->m_pPhysicsObject->m_pBody->GetType(), b2_dynamicBody);
    Frames(240);
    // The box's top-left origin rests 16 px above the ground's top (skin aside).
    EXPECT_NEAR(b->i_y, 184, 0.5);
    EXPECT_NEAR(b->i_x, 100, 0.01);
    EXPECT_GT(g->i_y, 400);
    const std::string trace = Trace::Text();
    EXPECT_NE(trace.find("obj_box:100002 collision0"), std::string::npos);

    // A ray straight down from above the box, against the ground only.
    RValue hits = Call("physics_raycast", b, {Num(150), Num(0), Num(150), Num(400), Num(0)});
    ASSERT_EQ(KindOf(hits), VALUE_ARRAY);
    ASSERT_EQ(Array_GetLength(hits.pRefArray), 1);
    ZZObjectBase* hit = Array_GetEntry(hits.pRefArray, 0)->pObj;
    EXPECT_NEAR(hit->FindValue("fraction")->val, 0.5, 1e-3);
    EXPECT_NEAR(hit->FindValue("hitpointY")->val, 200, 0.1);
    EXPECT_NEAR(hit->FindValue("normalY")->val, -1, 1e-6);
    FREE_RValue(&hits);

    // The body as the instance variables show it, in pixels.
    EXPECT_NEAR(Get("phy_position_y", b), b->m_pPhysicsObject->m_pBody->GetPosition().y / 0.1f, 1e-3);
    EXPECT_EQ(Get("phy_dynamic", b), 1);
    EXPECT_EQ(Get("phy_kinematic", b), 0);
    EXPECT_NEAR(Get("phy_mass", b), 0.5 * 1.6 * 1.6, 1e-3);
    // A velocity set in pixels a second moves the instance by that much.
    Set("phy_linear_velocity_x", b, 60);
    EXPECT_NEAR(Get("phy_linear_velocity_x", b), 60, 1e-3);
    const float x0 = b->i_x;
    Frames(1);
    EXPECT_GT(b->i_x, x0);
    // The ground has no collision event: outside one, no contact points.
    EXPECT_EQ(Get("phy_collision_points", b), 0);
    Finish();
}

}  // namespace
