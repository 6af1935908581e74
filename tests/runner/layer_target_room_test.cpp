// The layer built-ins aimed at another room by the target room: a persistent
// room the game has left is changed in the copy it keeps, any other room in its
// definition, and either way the change is there when the game enters the room.
#include "step_fixture.h"

#include "../core/builtin_call.h"

#include "core/ref_names.h"
#include "core/ref_string.h"
#include "room/layers.h"
#include "vm/function_registry.h"

#include <gtest/gtest.h>

namespace {

// rm0 (persistent when asked) with an A at 100001 and rm1 with a B at 100002.
vqgame::GameWriter TwoRooms(bool firstPersistent) {
    vqgame::GameWriter w;
    vqgame::AddObjects(w, {vqgame::Named("A"), vqgame::Named("B")});
    vqgame::RoomSpec r0;
    r0.name = "rm0";
    r0.persistent = firstPersistent;
    r0.instances = {{.objectIndex = 0, .id = 100001}};
    r0.creationOrder = {100001};
    vqgame::RoomSpec r1;
    r1.name = "rm1";
    r1.instances = {{.objectIndex = 1, .id = 100002}};
    r1.creationOrder = {100002};
    vqgame::AddRoomChunk(w, {r0, r1});
    w.Header().rooms = {0, 1};
    return w;
}

class LayerTargetRoomTest : public StepGameTest {
protected:
    void TearDown() override {
        CLayerManager::m_nTargetRoom = -1;
        StepGameTest::TearDown();
    }
    // Calls a registered built-in; the result's number (or ref index).
    static double Call(const char* name, std::vector<RValue> args) {
        const char* n = nullptr;
        PFUNC_BUILTIN routine = nullptr;
        int argc = 0;
        Code_Function_GET_the_function(Code_Function_Find_BuiltIn(name), &n, &routine, &argc);
        RValue r = CallBuiltin(routine, args, name);
        for (RValue& a : args) FREE_RValue(&a);
        const double out = (r.kind & KIND_MASK) == VALUE_REF ? RefIndexOf(r.v64) : r.val;
        FREE_RValue(&r);
        return out;
    }
    static RValue Text(const char* text) {
        RValue v{};
        ZZCreateString(&v, text);
        return v;
    }
    static RValue Number(double d) {
        RValue v{};
        v.kind = VALUE_REAL;
        v.val = d;
        return v;
    }
    // A layer "Added" with a sprite element at (3, 4) in the target room; the element id.
    static int32_t AddToRoom(int32_t target) {
        CLayerManager::m_nTargetRoom = target;
        Call("layer_create", {Number(7), Text("Added")});
        const double id = Call("layer_sprite_create", {Text("Added"), Number(3), Number(4), Number(0)});
        CLayerManager::m_nTargetRoom = -1;
        return static_cast<int32_t>(id);
    }
    static void ExpectSpriteInRunningRoom(int32_t id) {
        CLayer* layer = CLayerManager::GetLayerFromName(Run_Room, "Added");
        ASSERT_NE(layer, nullptr);
        CLayerElementBase* e = CLayerManager::GetElementFromID(Run_Room, id);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->m_pLayer, layer);
        EXPECT_EQ(static_cast<CLayerSpriteElement*>(e)->m_x, 3.0f);
    }
};

}  // namespace

TEST_F(LayerTargetRoomTest, APersistentRoomLeftBehindIsChangedInItsKeptCopy) {
    Begin(TwoRooms(true), {{0, EVENT_STEP, 0, [](CInstance*) { Command_GotoRoom(1, 0); }},
                           {1, EVENT_STEP, 0, [](CInstance*) { Command_GotoRoom(0, 0); }}});
    CRoom* kept = Run_Room;
    ASSERT_TRUE(Step());
    ASSERT_EQ(Current_Room, 1);
    const int32_t id = AddToRoom(0);
    EXPECT_NE(CLayerManager::GetLayerFromName(kept, "Added"), nullptr);
    EXPECT_EQ(CLayerManager::GetLayerFromName(Room_Data(0), "Added"), nullptr);
    EXPECT_EQ(CLayerManager::GetLayerFromName(Run_Room, "Added"), nullptr);
    ASSERT_TRUE(Step());
    ASSERT_EQ(Current_Room, 0);
    ASSERT_EQ(Run_Room, kept);
    ExpectSpriteInRunningRoom(id);
}

TEST_F(LayerTargetRoomTest, AnotherRoomIsChangedInItsDefinition) {
    Begin(TwoRooms(false), {{0, EVENT_STEP, 0, [](CInstance*) { Command_GotoRoom(1, 0); }}});
    const int32_t id = AddToRoom(1);
    EXPECT_NE(CLayerManager::GetLayerFromName(Room_Data(1), "Added"), nullptr);
    EXPECT_EQ(CLayerManager::GetLayerFromName(Run_Room, "Added"), nullptr);
    ASSERT_TRUE(Step());
    ASSERT_EQ(Current_Room, 1);
    ExpectSpriteInRunningRoom(id);
}
