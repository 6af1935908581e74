// Layer queries and element operations: the target room, the layer and element
// lists, names, kinds and depths, moving elements between layers and the forced
// draw depth.
#include "element_builtins_fixture.h"

#include "core/array.h"
#include "core/game_data.h"

#include <algorithm>
#include <cmath>

namespace {

using LayerQueryTest = ElementBuiltinsTest;

// The setter takes 9999 without a check and the getter hands it back; the room number is only
// judged when a query uses it. So layer_get_type still finds a layer of the current room and
// answers its kind, 1.
TEST_F(LayerQueryTest, TargetRoomIsStoredUncheckedAndOutOfRangeActsOnTheCurrentRoom) {
    CLayer* here = AddLayer("here", 0);
    RValue r = Value("layer_set_target_room", {Num(9999)});
    EXPECT_EQ(r.kind & KIND_MASK, VALUE_UNDEFINED);  // writes no result
    EXPECT_EQ(Call("layer_get_target_room"), 9999);
    // 9999 names no room: the built-ins act on the current room.
    EXPECT_EQ(Call("layer_get_type", {Num(here->m_id)}), 1);
    Value("layer_reset_target_room");
    EXPECT_EQ(Call("layer_get_target_room"), -1);
}

// Both rooms hold a layer named "fg", so the name alone can't tell them apart: only the target
// room decides where the tile goes. "FG" also shows that the lookup ignores case.
TEST_F(LayerQueryTest, TargetRoomDefinitionIsChangedInsteadOfTheRunningRoom) {
    CRoom* def = TargetDefinition();
    CLayer* there = AddLayer("fg", 10, 1, def);
    AddLayer("fg", 10);  // same name in the running room
    const double id = Call("layer_tile_create", {Str("FG"), Num(1), Num(2), Num(0), Num(0), Num(0), Num(8), Num(8)});
    ASSERT_GE(id, 0);
    // The id resolves in the target definition and nowhere in the running room.
    EXPECT_EQ(CLayerManager::GetElementFromID(def, static_cast<int32_t>(id)), there->m_elements.m_pFirst);
    EXPECT_EQ(CLayerManager::GetElementFromID(room, static_cast<int32_t>(id)), nullptr);
    // Destroying in a room that is not running removes at once.
    Call("layer_tile_destroy", {Num(id)});
    EXPECT_EQ(there->m_elements.m_Count, 0);
}

// The order is not by depth alone: the layer of kind 4 at depth 500 comes ahead of -10 and 100.
TEST_F(LayerQueryTest, GetAllListsNonDynamicLayersInLayerOrder) {
    EXPECT_EQ(CallArray("layer_get_all", {}).size(), 0u);
    RValue empty = Value("layer_get_all");
    EXPECT_EQ(empty.kind & KIND_MASK, VALUE_ARRAY);  // an empty array, not -1
    FREE_RValue(&empty);

    CLayer* deep = AddLayer("deep", 100);
    CLayer* ui = AddLayer("ui", 500, 4);
    // By depth 50 this one would stand between -10 and 100; the length of 3 below shows that it is
    // left out.
    CLayerManager::AddDynamicLayer(room, 50);
    CLayer* nearer = AddLayer("near", -10);
    RValue all = Value("layer_get_all");
    ASSERT_EQ(all.kind & KIND_MASK, VALUE_ARRAY);
    // Asserted rather than expected, because the loop below reads three entries.
    ASSERT_EQ(Array_GetLength(all.pRefArray), 3);
    const CLayer* expected[] = {ui, nearer, deep};  // UI layers first, then by depth
    for (int i = 0; i < 3; ++i) {
        const RValue* v = Array_GetEntry(all.pRefArray, i);
        EXPECT_EQ(v->kind & KIND_MASK, VALUE_REF);
        EXPECT_EQ(RefTypeOf(v->v64), REFID_LAYER);
        EXPECT_EQ(RefIndexOf(v->v64), expected[i]->m_id);
    }
    FREE_RValue(&all);
    // Without a running room the answer is the number -1, which a script must tell apart from the
    // empty array of a room without layers.
    Run_Room = nullptr;
    EXPECT_EQ(Call("layer_get_all"), -1);
    Run_Room = room;
    EXPECT_TRUE(Reports(Error("layer_get_all", {Num(1)}), "layer_get_all() - doesn't take any arguments"));
}

// Two kinds of removal are treated differently: an instance marked as destroyed is skipped at
// once, while a destroyed tile is listed until the next list update.
TEST_F(LayerQueryTest, GetAllElementsSkipsDestroyedInstancesButListsPendingElements) {
    CLayer* l = AddLayer("things", 0);
    OnLayer(l, 100001);
    CInstance* dying = OnLayer(l, 100002);
    OnLayer(l, 100003);
    const int32_t tile = Put(l, CLayerManager::GetNewTileElement());
    // Only the flag is set; the instance is not taken off the layer here, so the query itself has
    // to pass over it.
    dying->m_Instflags |= INSTANCE_FLAG_MARKED;
    Call("layer_tile_destroy", {Num(tile)});
    const std::vector<double> ids = CallArray("layer_get_all_elements", {Str("THINGS")});
    ASSERT_EQ(ids.size(), 3u);  // two live instances and the tile waiting for removal
    EXPECT_NE(std::find(ids.begin(), ids.end(), tile), ids.end());
    // The update drops the queued tile, so the count goes from 3 to 2, the two live instances.
    ListUpdate();
    EXPECT_EQ(CallArray("layer_get_all_elements", {Num(l->m_id)}).size(), 2u);

    ConsoleCapture console;
    EXPECT_EQ(Call("layer_get_all_elements", {Str("")}), -1);
    EXPECT_NE(console.Text().find("layer_get_all_elements() - can't find specified layer"), std::string::npos);
}

TEST_F(LayerQueryTest, GetAllElementsUnpacksTilemapCellsOfTheGameImage) {
    // A run-length stream in a published image: three literal cells.
    std::vector<uint8_t> image = {0x03, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
    // These bounds make the vector count as the game image. The end pointer is one past the last
    // of its 13 bytes.
    g_pWADBaseAddress = image.data();
    g_pWADEndAddress = image.data() + image.size();
    g_nWADFileLength = image.size();
    CRoom* def = TargetDefinition();
    CLayer* l = AddLayer("map", 0, 1, def);
    auto* map = CLayerManager::GetNewTilemapElement();
    map->m_mapWidth = 3;
    map->m_mapHeight = 1;
    // Until the query has run, this points at packed bytes, not at cells, in spite of its type.
    map->m_pTiles = reinterpret_cast<uint32_t*>(image.data());
    Put(l, map, nullptr, def);
    EXPECT_EQ(CallArray("layer_get_all_elements", {Num(l->m_id)}).size(), 1u);
    // The query has put unpacked cells in memory outside the image and pointed the element at
    // them. This check needs the bounds, so it comes before they are cleared.
    EXPECT_FALSE(MemoryInWad(map->m_pTiles));
    // Cleared before the vector goes out of scope; otherwise the globals would point at freed
    // memory in later tests.
    g_pWADBaseAddress = g_pWADEndAddress = nullptr;
    g_nWADFileLength = 0;
    std::vector<uint32_t> cells(map->m_pTiles, map->m_pTiles + 3);
    EXPECT_EQ(cells, (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(LayerQueryTest, GetNameKeepsTheLayersOwnCase) {
    CLayer* l = AddLayer("Background", 0);
    // A null name must read back as an empty string, not as an undefined value or -1.
    CLayer* nameless = AddLayer(nullptr, 5);
    RValue r = Value("layer_get_name", {Str("background")});
    ASSERT_EQ(r.kind & KIND_MASK, VALUE_STRING);
    EXPECT_STREQ(r.pRefString->Get(), "Background");
    FREE_RValue(&r);
    r = Value("layer_get_name", {RefValue(REFID_LAYER, nameless->m_id)});
    ASSERT_EQ(r.kind & KIND_MASK, VALUE_STRING);
    EXPECT_STREQ(r.pRefString->Get(), "");
    FREE_RValue(&r);
    ConsoleCapture console;
    // An unknown layer gives -1 and a console line, while a missing argument below raises a script
    // error.
    EXPECT_EQ(Call("layer_get_name", {Num(l->m_id + 100)}), -1);
    EXPECT_NE(console.Text().find("layer_get_name() - can't find specified layer"), std::string::npos);
    EXPECT_TRUE(Reports(Error("layer_get_name", {}), "layer_get_name() - takes a layer name or ID"));
}

// A font ref is refused by its type, even though its index is a plain number that could pass for
// an id. Only the presence of an error is checked, not its wording.
TEST_F(LayerQueryTest, LayerArgumentOfAnotherRefTypeRaisesTheReadersError) {
    AddLayer("a", 0);
    EXPECT_NE(Error("layer_get_name", {RefValue(REFID_FONT, 0)}), "");
}

TEST_F(LayerQueryTest, DepthMovesTheLayerAndItsInstances) {
    CLayer* a = AddLayer("a", 100);
    CLayer* b = AddLayer("b", 200);
    CInstance* inst = OnLayer(a, 100010);
    // The call answers -1 on success too, so the result says nothing about whether the depth was
    // set.
    EXPECT_EQ(Call("layer_depth", {Str("a"), Num(300)}), -1);
    EXPECT_EQ(a->m_depth, 300);
    // Layer "a" went from 100 to 300, past "b" at 200, so "b" is now first.
    EXPECT_EQ(room->m_Layers.m_pFirst, b);  // re-sorted
    EXPECT_EQ(inst->i_depth, 300.0f);
    ASSERT_EQ(g_InstanceChangeDepth.size(), 1u);
    EXPECT_EQ(g_InstanceChangeDepth[0], inst);
    // The depth does change again, from 300 to 250, but the instance is already in the queue.
    Call("layer_depth", {Str("a"), Num(250)});
    EXPECT_EQ(g_InstanceChangeDepth.size(), 1u);  // not queued twice
    // The layer's own depth changes nothing.
    g_InstanceChangeDepth.clear();
    Call("layer_depth", {Str("a"), Num(250)});
    EXPECT_TRUE(g_InstanceChangeDepth.empty());

    AddLayer("ui", 0, 2);
    EXPECT_TRUE(Reports(Error("layer_depth", {Str("ui"), Num(5)}), "Can't set depth on a UI layer"));
    EXPECT_TRUE(Reports(Error("layer_depth", {Str("a")}), "layer_depth() - wrong number of parameters"));
}

TEST_F(LayerQueryTest, ElementLayerAndTypeFindAnyKindAlsoWhilePending) {
    CLayer* l = AddLayer("l", 0);
    const int32_t sprite = Put(l, CLayerManager::GetNewSpriteElement());
    EXPECT_EQ(Call("layer_get_element_layer", {Num(sprite)}), l->m_id);
    EXPECT_EQ(Call("layer_get_element_type", {Num(sprite)}), 4);
    CLayerManager::QueueElementForDeletion(CLayerManager::GetElementFromID(room, sprite));
    // While the element waits for deletion its kind carries an extra bit: 65540 is 65536 + 4. A
    // script that compares with 4 no longer matches it.
    EXPECT_EQ(Call("layer_get_element_type", {Num(sprite)}), 65540);
    EXPECT_EQ(Call("layer_get_element_layer", {Num(sprite)}), l->m_id);

    ConsoleCapture console;
    EXPECT_EQ(Call("layer_get_element_type", {Num(sprite + 50)}), -1);
    EXPECT_NE(console.Text().find("layer_get_element_type() - can't find specified element"), std::string::npos);
    // The missing room is reported with a message of its own, apart from that of an unknown
    // element.
    Run_Room = nullptr;
    EXPECT_EQ(Call("layer_get_element_layer", {Num(sprite)}), -1);
    EXPECT_NE(console.Text().find("layer_get_element_layer() - room is invalid"), std::string::npos);
    Run_Room = room;
    EXPECT_TRUE(
        Reports(Error("layer_get_element_type", {}), "layer_get_element_type() - takes a single parameter"));
}

TEST_F(LayerQueryTest, ElementMoveSetsTheInstanceLayerFlags) {
    CLayer* roomLayer = AddLayer("room", 0);
    CLayer* gui = AddLayer("gui", 0, 4);
    CInstance* inst = OnLayer(roomLayer, 100020);
    // The move takes the id of the layer element, not the instance's own id 100020, so it is
    // looked up through the instance.
    const int32_t element = (*room->m_InstanceElementLookup.Find(inst->m_ID))->m_id;
    Call("layer_element_move", {Num(element), Str("gui")});
    EXPECT_EQ(inst->m_nLayerID, gui->m_id);
    // A layer of kind 4 turns on both UI flags, and the flag for being on a layer stays on.
    EXPECT_EQ(inst->m_Instflags & (INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_UI_LAYER | INSTANCE_FLAG_UI_LAYER_KIND4),
              uint32_t(INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_UI_LAYER | INSTANCE_FLAG_UI_LAYER_KIND4));
    EXPECT_EQ(roomLayer->m_elements.m_Count, 0);
    EXPECT_NE(CLayerManager::GetLayerFromID(room, roomLayer->m_id), nullptr);  // the emptied layer stays
    EXPECT_EQ(gui->m_elements.m_Count, 1);
    Call("layer_element_move", {Num(element), Num(roomLayer->m_id)});
    // Back on a room layer both UI flags must be off again; left on, they would still mark the
    // instance as belonging to a UI layer.
    EXPECT_EQ(inst->m_Instflags & (INSTANCE_FLAG_UI_LAYER | INSTANCE_FLAG_UI_LAYER_KIND4), 0u);
    EXPECT_EQ(CLayerManager::GetElementFromID(room, element)->m_pLayer, roomLayer);
    // To its own layer: nothing changes.
    Call("layer_element_move", {Num(element), Num(roomLayer->m_id)});
    // A count of 1 shows that the element was neither dropped nor linked in a second time.
    EXPECT_EQ(roomLayer->m_elements.m_Count, 1);

    ConsoleCapture console;
    Call("layer_element_move", {Num(element), Str("nowhere")});
    EXPECT_NE(console.Text().find("layer_element_move() - can't find target layer"), std::string::npos);
    Call("layer_element_move", {Num(element + 99), Str("gui")});
    EXPECT_NE(console.Text().find("layer_element_move() - can't find specified element"), std::string::npos);
}

// The limit applies on storing, so the getter gives 16000 for 20000 and -16000 for -20000.
TEST_F(LayerQueryTest, ForcedDepthIsClampedWhenSet) {
    RValue r = Value("layer_force_draw_depth", {Num(1), Num(20000)});
    EXPECT_EQ(r.kind & KIND_MASK, VALUE_UNDEFINED);
    EXPECT_EQ(Call("layer_get_forced_depth"), 16000);
    EXPECT_EQ(Call("layer_is_draw_depth_forced"), 1);
    // The depth is stored even when the switch is off; the two values are kept apart.
    Value("layer_force_draw_depth", {Num(0), Num(-20000)});
    EXPECT_EQ(Call("layer_get_forced_depth"), -16000);
    EXPECT_EQ(Call("layer_is_draw_depth_forced"), 0);
    EXPECT_TRUE(Reports(Error("layer_force_draw_depth", {Num(1)}), "layer_force_draw_depth() - takes two parameters"));
}

TEST_F(LayerQueryTest, GetTypeGivesTheLayerKindOrMinusOne) {
    CLayer* ui = AddLayer("view ui", 0, 2);
    EXPECT_EQ(Call("layer_get_type", {Num(ui->m_id)}), 2);
    EXPECT_EQ(Call("layer_get_type", {Str("missing")}), -1);
}

}  // namespace
