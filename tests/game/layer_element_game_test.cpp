// The element built-ins in a running game: elements from the room data found by
// name, a tile made in another room's definition that is there when the game
// enters that room, destruction that waits for the step, and a layer moved to a
// new depth with its instances.
#include "error_capture.h"
#include "game_trace.h"

#include "core/arguments.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "instance/instance.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/room_table.h"
#include "room/run_room.h"
#include "core/array.h"
#include "vm/event_state.h"
#include "vm/exception.h"
#include "vm/function_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using gametrace::GameTraceTest;
using vqgame::Named;

enum : int32_t { kCtrl = 0 };
enum : int32_t { kCtrlId = 100001 };
enum : int32_t { kInstancesLayer = 11, kAssetsLayer = 12, kTilesLayer = 30 };

RValue Num(double d) {
    RValue v{};
    v.kind = VALUE_REAL;
    v.val = d;
    return v;
}

class LayerElementGame : public GameTraceTest {
protected:
    void TearDown() override {
        for (RValue& v : m_owned) FREE_RValue(&v);
        m_owned.clear();
        GameTraceTest::TearDown();
    }

    // rm_a (slot 0): the controller on "Instances" (depth 50) and an "Assets" layer
    // (depth 100) holding a sequence, a particle system named fire and a text named
    // title. rm_b (slot 1): an empty "Tiles" layer.
    bool Start() {
        vqgame::RoomSpec a;
        a.name = "rm_a";
        a.instances = {{.x = 0, .y = 0, .objectIndex = kCtrl, .id = kCtrlId}};
        vqgame::LayerSpec instances;
        instances.name = "Instances";
        instances.id = kInstancesLayer;
        instances.type = 2;
        instances.depth = 50;
        instances.instances = {kCtrlId};
        vqgame::LayerSpec assets;
        assets.name = "Assets";
        assets.id = kAssetsLayer;
        assets.type = 3;
        assets.depth = 100;
        assets.sequences = {vqgame::LayerSequenceSpec{.name = "seq_intro"}};
        assets.particles = {vqgame::LayerParticleSpec{.name = "fire"}};
        vqgame::LayerTextSpec title;
        title.name = "title";
        title.text = "Hello";
        assets.texts = {title};
        a.layerList = {instances, assets};
        vqgame::RoomSpec b;
        b.name = "rm_b";
        vqgame::LayerSpec tiles;
        tiles.name = "Tiles";
        tiles.id = kTilesLayer;
        tiles.type = 3;
        b.layerList = {tiles};
        return Play({Named("obj_ctrl")}, {a, b});
    }

    RValue Text(const char* s) {
        RValue v{};
        ZZCreateString(&v, s);
        m_owned.push_back(v);
        return v;
    }
    // Calls the built-in of that name as game code would, from the controller.
    RValue Call(const char* name, std::vector<RValue> args) {
        const int id = Code_Function_Find_BuiltIn(name);
        EXPECT_GE(id, 0) << name;
        const char* n = nullptr;
        PFUNC_BUILTIN routine = nullptr;
        int argc = 0;
        Code_Function_GET_the_function(id, &n, &routine, &argc);
        CInstance* self = CInstance::ms_ID2Instance.Find(kCtrlId);
        RValue result{};
        result.kind = VALUE_UNDEFINED;
        routine(result, self, self, static_cast<int>(args.size()), args.data());
        m_owned.push_back(result);
        return result;
    }
    double Real(const char* name, std::vector<RValue> args) { return Call(name, std::move(args)).val; }
    // The error a call raised: thrown into game code, or shown when none runs.
    std::string ErrorOf(const char* name, std::vector<RValue> args) {
        ResetShownErrors();
        try {
            Call(name, std::move(args));
        } catch (const ZZVQLException& e) {
            return e.Message();
        }
        const std::string shown = LastErrorReport();
        ResetShownErrors();
        return shown;
    }
    // The ids of the elements of one kind on a layer of the running room.
    std::vector<double> ElementsOfKind(const char* layer, int kind) {
        std::vector<double> out;
        const RValue all = Call("layer_get_all_elements", {Text(layer)});
        if ((all.kind & KIND_MASK) != VALUE_ARRAY) return out;
        for (int i = 0; i < Array_GetLength(all.pRefArray); ++i) {
            const double id = Array_GetEntry(all.pRefArray, i)->val;
            if (Real("layer_get_element_type", {Num(id)}) == kind) out.push_back(id);
        }
        return out;
    }

    std::vector<RValue> m_owned;
};

TEST_F(LayerElementGame, ElementsOfTheRoomDataAreFoundByName) {
    ASSERT_TRUE(Start()) << ConsoleCapture::All();
    const double text = Real("layer_text_get_id", {Text("assets"), Text("TITLE")});
    ASSERT_GE(text, 0);
    RValue s = Call("layer_text_get_text", {Num(text)});
    ASSERT_EQ(s.kind & KIND_MASK, VALUE_STRING);
    EXPECT_STREQ(s.pRefString->Get(), "Hello");
    // The text of the room data lies in the game image: replaced, never released.
    Call("layer_text_text", {Num(text), Text("Bye")});
    EXPECT_STREQ(Call("layer_text_get_text", {Num(text)}).pRefString->Get(), "Bye");
    Frames(1);  // the room draws the new text

    EXPECT_GE(Real("layer_particle_get_id", {Text("Assets"), Text("fire")}), 0);
    EXPECT_EQ(Real("layer_particle_get_id", {Text("Assets"), Text("title")}), -1);

    const std::vector<double> sequences = ElementsOfKind("Assets", 8);
    ASSERT_EQ(sequences.size(), 1u);
    EXPECT_EQ(Real("layer_sequence_exists", {Text("Assets"), Num(sequences[0])}), 1);
    // The element of the room data has its sequence instance (at head 0).
    EXPECT_EQ(ErrorOf("layer_sequence_get_headpos", {Num(sequences[0])}), "");
    EXPECT_EQ(Real("layer_sequence_get_headpos", {Num(sequences[0])}), 0);
}

TEST_F(LayerElementGame, TileMadeInAnotherRoomsDefinitionIsThereOnEntry) {
    ASSERT_TRUE(Start()) << ConsoleCapture::All();
    Call("layer_set_target_room", {Num(1)});
    const double id = Real("layer_tile_create", {Text("tiles"), Num(4), Num(5), Num(0), Num(0), Num(0), Num(8), Num(8)});
    ASSERT_GE(id, 0);
    EXPECT_EQ(Real("layer_get_target_room", {}), 1);
    Call("layer_reset_target_room", {});
    // Not in the running room.
    EXPECT_EQ(Real("layer_tile_exists", {Num(id)}), 0);

    Command_GotoRoom(1, 0);
    Frames(2);
    ASSERT_EQ(Current_Room, 1);
    const std::vector<double> tiles = ElementsOfKind("Tiles", 7);
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(Real("layer_tile_get_x", {Num(tiles[0])}), 4);
    EXPECT_EQ(Real("layer_tile_get_y", {Num(tiles[0])}), 5);
    EXPECT_EQ(Real("layer_tile_get_visible", {Num(tiles[0])}), 1);
}

TEST_F(LayerElementGame, DestroyedElementStaysUntilTheStepRemovesIt) {
    ASSERT_TRUE(Start()) << ConsoleCapture::All();
    const double id = Real("layer_tile_create", {Text("Assets"), Num(0), Num(0), Num(0), Num(0), Num(0), Num(4), Num(4)});
    ASSERT_GE(id, 0);
    Call("layer_tile_destroy", {Num(id)});
    EXPECT_EQ(Real("layer_get_element_type", {Num(id)}), 65536 + 7);
    EXPECT_EQ(Real("layer_tile_exists", {Text("Assets"), Num(id)}), 0);
    EXPECT_EQ(Real("layer_tile_exists", {Num(id)}), 1);
    Frames(1);
    EXPECT_EQ(Real("layer_tile_exists", {Num(id)}), 0);
}

TEST_F(LayerElementGame, LayerDepthTakesItsInstancesAlong) {
    ASSERT_TRUE(Start()) << ConsoleCapture::All();
    CInstance* ctrl = CInstance::ms_ID2Instance.Find(kCtrlId);
    ASSERT_NE(ctrl, nullptr);
    Call("layer_depth", {Text("Instances"), Num(300)});
    EXPECT_EQ(ctrl->i_depth, 300.0f);
    Frames(1);
    EXPECT_EQ(ctrl->m_nLayerID, kInstancesLayer);
    EXPECT_EQ(CLayerManager::GetLayerFromID(Run_Room, kInstancesLayer)->m_depth, 300);
    // The layer now comes after the assets layer at depth 100.
    const RValue all = Call("layer_get_all", {});
    ASSERT_EQ(Array_GetLength(all.pRefArray), 2);
    EXPECT_EQ(RefIndexOf(Array_GetEntry(all.pRefArray, 1)->v64), kInstancesLayer);
}

}  // namespace
