// The layer built-ins' shared rules and the layer family: the registration
// table, which room a built-in acts on, layer and element arguments, deferred
// destruction, and layers made, found, moved and (de)activated by script.
#include "layer_builtins_fixture.h"

#include "instance/instance.h"

#include <cstring>

namespace {

// Calls the layer built-ins by script name and compares their answers with the engine's own
// layers, elements and instances. Layers are made through CLayerManager or the built-ins
// themselves; Real, RefOf and Error run a call and return its number, reference index or error
// text. Calls act on the fixture's running room unless a test sets m_nTargetRoom, which the
// fixture puts back to -1. Several tests use a room definition next to the running room, because
// removal is deferred in the one and immediate in the other, and because both can hold the same
// instance id.
struct Registered {
    const char* name;
    int argc;
};

// Every layer, element, tilemap and tile built-in in the order the game code
// numbers them, with its argument count.
const Registered kExpected[] = {
    {"layer_get_id", 1}, {"layer_get_id_at_depth", 1}, {"layer_get_depth", 1}, {"layer_create", 2},
    {"layer_destroy", 1}, {"layer_destroy_instances", 1}, {"layer_add_instance", 2}, {"layer_has_instance", 2},
    {"layer_set_visible", 2}, {"layer_get_visible", 1}, {"layer_exists", 1}, {"layer_x", 2}, {"layer_y", 2},
    {"layer_get_x", 1}, {"layer_get_y", 1}, {"layer_hspeed", 2}, {"layer_vspeed", 2}, {"layer_get_hspeed", 1},
    {"layer_get_vspeed", 1}, {"layer_get_flexpanel_node", 1}, {"layer_script_begin", 2}, {"layer_script_end", 2},
    {"layer_shader", 2}, {"layer_get_script_begin", 1}, {"layer_get_script_end", 1}, {"layer_get_shader", 1},
    {"layer_set_target_room", 1}, {"layer_get_target_room", 0}, {"layer_reset_target_room", 0}, {"layer_get_all", 0},
    {"layer_get_all_elements", 1}, {"layer_get_name", 1}, {"layer_depth", 2}, {"layer_get_element_layer", 1},
    {"layer_get_element_type", 1}, {"layer_element_move", 2}, {"layer_force_draw_depth", 2},
    {"layer_is_draw_depth_forced", 0}, {"layer_get_forced_depth", 0}, {"layer_get_type", 1},
    {"layer_background_get_id", 1}, {"layer_background_exists", 2}, {"layer_background_create", 2},
    {"layer_background_destroy", 1}, {"layer_background_visible", 2}, {"layer_background_htiled", 2},
    {"layer_background_vtiled", 2}, {"layer_background_xscale", 2}, {"layer_background_yscale", 2},
    {"layer_background_stretch", 2}, {"layer_background_blend", 2}, {"layer_background_alpha", 2},
    {"layer_background_index", 2}, {"layer_background_speed", 2}, {"layer_background_sprite", 2},
    {"layer_background_change", 2}, {"layer_background_get_visible", 1}, {"layer_background_get_sprite", 1},
    {"layer_background_get_htiled", 1}, {"layer_background_get_vtiled", 1}, {"layer_background_get_xscale", 1},
    {"layer_background_get_yscale", 1}, {"layer_background_get_stretch", 1}, {"layer_background_get_blend", 1},
    {"layer_background_get_alpha", 1}, {"layer_background_get_index", 1}, {"layer_background_get_speed", 1},
    {"layer_sprite_get_id", 2}, {"layer_sprite_exists", 2}, {"layer_sprite_create", 4}, {"layer_sprite_destroy", 1},
    {"layer_sprite_change", 2}, {"layer_sprite_index", 2}, {"layer_sprite_speed", 2}, {"layer_sprite_xscale", 2},
    {"layer_sprite_yscale", 2}, {"layer_sprite_angle", 2}, {"layer_sprite_blend", 2}, {"layer_sprite_alpha", 2},
    {"layer_sprite_x", 2}, {"layer_sprite_y", 2}, {"layer_sprite_get_sprite", 1}, {"layer_sprite_get_index", 1},
    {"layer_sprite_get_speed", 1}, {"layer_sprite_get_xscale", 1}, {"layer_sprite_get_yscale", 1},
    {"layer_sprite_get_angle", 1}, {"layer_sprite_get_blend", 1}, {"layer_sprite_get_alpha", 1},
    {"layer_sprite_get_x", 1}, {"layer_sprite_get_y", 1}, {"instance_activate_layer", 1},
    {"instance_deactivate_layer", 1}, {"layer_tilemap_get_id", 1}, {"layer_tilemap_exists", 2},
    {"layer_tilemap_get_colmask", 1}, {"layer_tilemap_set_colmask", 2}, {"layer_tilemap_create", 6},
    {"layer_tilemap_destroy", 1}, {"tilemap_tileset", 2}, {"tilemap_x", 2}, {"tilemap_y", 2}, {"tilemap_set", 4},
    {"tilemap_set_at_pixel", 4}, {"tileset_get_texture", 1}, {"tileset_get_uvs", 1}, {"tileset_get_name", 1},
    {"tileset_get_info", 1}, {"tilemap_get_tileset", 1}, {"tilemap_get_tile_width", 1},
    {"tilemap_get_tile_height", 1}, {"tilemap_get_width", 1}, {"tilemap_get_height", 1}, {"tilemap_set_width", 2},
    {"tilemap_set_height", 2}, {"tilemap_get_x", 1}, {"tilemap_get_y", 1}, {"tilemap_get", 3},
    {"tilemap_get_at_pixel", 3}, {"tilemap_get_cell_x_at_pixel", 3}, {"tilemap_get_cell_y_at_pixel", 3},
    {"tilemap_clear", 2}, {"draw_tilemap", 3}, {"draw_tile", 5}, {"tilemap_set_global_mask", 1},
    {"tilemap_get_global_mask", 0}, {"tilemap_set_mask", 2}, {"tilemap_get_mask", 1}, {"tilemap_get_frame", 1},
    {"tile_set_empty", 1}, {"tile_set_index", 2}, {"tile_set_flip", 2}, {"tile_set_mirror", 2},
    {"tile_set_rotate", 2}, {"tile_get_empty", 1}, {"tile_get_index", 1}, {"tile_get_flip", 1},
    {"tile_get_mirror", 1}, {"tile_get_rotate", 1}, {"layer_tile_exists", 2}, {"layer_tile_create", 8},
    {"layer_tile_destroy", 1}, {"layer_tile_change", 2}, {"layer_tile_xscale", 2}, {"layer_tile_yscale", 2},
    {"layer_tile_blend", 2}, {"layer_tile_alpha", 2}, {"layer_tile_x", 2}, {"layer_tile_y", 2},
    {"layer_tile_region", 5}, {"layer_tile_visible", 2}, {"layer_tile_get_sprite", 1}, {"layer_tile_get_xscale", 1},
    {"layer_tile_get_yscale", 1}, {"layer_tile_get_blend", 1}, {"layer_tile_get_alpha", 1}, {"layer_tile_get_x", 1},
    {"layer_tile_get_y", 1}, {"layer_tile_get_region", 1}, {"layer_tile_get_visible", 1},
    {"layer_instance_get_instance", 1}, {"layer_sequence_create", 4}, {"layer_sequence_destroy", 1},
    {"layer_sequence_exists", 2}, {"layer_sequence_x", 2}, {"layer_sequence_y", 2}, {"layer_sequence_angle", 2},
    {"layer_sequence_xscale", 2}, {"layer_sequence_yscale", 2}, {"layer_sequence_headpos", 2},
    {"layer_sequence_headdir", 2}, {"layer_sequence_pause", 1}, {"layer_sequence_play", 1},
    {"layer_sequence_speedscale", 2}, {"layer_sequence_get_x", 1}, {"layer_sequence_get_y", 1},
    {"layer_sequence_get_angle", 1}, {"layer_sequence_get_xscale", 1}, {"layer_sequence_get_yscale", 1},
    {"layer_sequence_get_headpos", 1}, {"layer_sequence_get_headdir", 1}, {"layer_sequence_get_sequence", 1},
    {"layer_sequence_get_instance", 1}, {"layer_sequence_is_paused", 1}, {"layer_sequence_is_finished", 1},
    {"layer_sequence_get_speedscale", 1}, {"layer_sequence_get_length", 1}, {"sequence_instance_exists", 1},
    {"layer_particle_xscale", 2}, {"layer_particle_yscale", 2}, {"layer_particle_angle", 2},
    {"layer_particle_blend", 2}, {"layer_particle_alpha", 2}, {"layer_particle_x", 2}, {"layer_particle_y", 2},
    {"layer_particle_get_id", 2}, {"layer_particle_get_instance", 1}, {"layer_particle_get_system", 1},
    {"layer_particle_get_xscale", 1}, {"layer_particle_get_yscale", 1}, {"layer_particle_get_angle", 1},
    {"layer_particle_get_blend", 1}, {"layer_particle_get_alpha", 1}, {"layer_particle_get_x", 1},
    {"layer_particle_get_y", 1}, {"layer_text_get_id", 2}, {"layer_text_exists", 2}, {"layer_text_create", 5},
    {"layer_text_destroy", 1}, {"layer_text_x", 2}, {"layer_text_y", 2}, {"layer_text_angle", 2},
    {"layer_text_xscale", 2}, {"layer_text_yscale", 2}, {"layer_text_blend", 2}, {"layer_text_alpha", 2},
    {"layer_text_font", 2}, {"layer_text_xorigin", 2}, {"layer_text_yorigin", 2}, {"layer_text_origin", 2},
    {"layer_text_text", 2}, {"layer_text_halign", 2}, {"layer_text_valign", 2}, {"layer_text_charspacing", 2},
    {"layer_text_linespacing", 2}, {"layer_text_paragraphspacing", 2}, {"layer_text_framew", 2},
    {"layer_text_frameh", 2}, {"layer_text_wrap", 2}, {"layer_text_wrapmode", 2}, {"layer_text_get_x", 1},
    {"layer_text_get_y", 1}, {"layer_text_get_xscale", 1}, {"layer_text_get_yscale", 1}, {"layer_text_get_angle", 1},
    {"layer_text_get_blend", 1}, {"layer_text_get_alpha", 1}, {"layer_text_get_font", 1},
    {"layer_text_get_xorigin", 1}, {"layer_text_get_yorigin", 1}, {"layer_text_get_origin", 1},
    {"layer_text_get_text", 1}, {"layer_text_get_halign", 1}, {"layer_text_get_valign", 1},
    {"layer_text_get_charspacing", 1}, {"layer_text_get_linespacing", 1}, {"layer_text_get_paragraphspacing", 1},
    {"layer_text_get_framew", 1}, {"layer_text_get_frameh", 1}, {"layer_text_get_wrap", 1},
    {"layer_text_get_wrapmode", 1},
};

}  // namespace

TEST_F(LayerBuiltinsTest, RegistersEveryNameInOrderWithItsCount) {
    // The size is checked because the loop visits just the rows that are there: a row lost from
    // the end of the table would go unnoticed, while one lost elsewhere breaks the run of
    // consecutive ids.
    ASSERT_EQ(std::size(kExpected), 251u);
    // Starting at -1 makes the first row expect id 0, which holds because the fixture empties the
    // registry before it registers the layer functions. The 251 rows therefore take the ids 0 to
    // 250.
    int previous = -1;
    for (const Registered& r : kExpected) {
        SCOPED_TRACE(r.name);
        const int id = Code_Function_Find_BuiltIn(r.name);
        ASSERT_GE(id, 0);
        const char* name = nullptr;
        PFUNC_BUILTIN routine = nullptr;
        int argc = -2;
        Code_Function_GET_the_function(id, &name, &routine, &argc);
        EXPECT_EQ(argc, r.argc);
        // The name is read back by id to show that the lookup by name and the lookup by id agree
        // on the same entry.
        EXPECT_STREQ(name, r.name);
        EXPECT_NE(routine, nullptr);
        EXPECT_EQ(id, previous + 1);  // consecutive: nothing else in between, nothing twice
        previous = id;
    }
    // Two script names share one routine, which is why a wrong count given to
    // layer_background_change is reported under the name layer_background_sprite in a test further
    // down.
    EXPECT_EQ(F("layer_background_change"), F("layer_background_sprite"));
    EXPECT_EQ(LastErrorReport(), "");  // no name registered twice
}

// The room a built-in acts on: the running room, a persistent room kept live,
// the definition of any other room, and the running room for an index that is
// no room.
TEST_F(LayerBuiltinsTest, TargetRoomPicksLiveCopyDefinitionOrRunningRoom) {
    const int defIndex = Room_Add();
    const int keptIndex = Room_Add();
    CRoom kept;
    kept.m_persistent = true;
    static CRoom* s_kept = nullptr;
    s_kept = &kept;
    // The hook is a plain function pointer, so the lambda cannot capture anything: it reaches the
    // kept room through a static and spells its index as 1, which the next line checks against
    // keptIndex.
    g_pLiveRoomForIndex = [](int32_t i) -> CRoom* { return i == 1 ? s_kept : nullptr; };
    ASSERT_EQ(keptIndex, 1);
    // Each room gets one layer with a name of its own, so a layer_exists that answers 1 shows
    // which room was searched.
    AddLayer(0, "here");
    CLayerManager::AddLayer(Room_Data(defIndex), 0, "there");
    CLayerManager::AddLayer(&kept, 0, "kept");

    struct Case {
        int32_t target;
        const char* layer;
    };
    const Case cases[] = {{-1, "here"}, {defIndex, "there"}, {keptIndex, "kept"}, {9999, "here"}, {-7, "here"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        CLayerManager::m_nTargetRoom = c.target;
        EXPECT_EQ(Real("layer_exists", {Text(c.layer)}), 1);
    }
    // A kept room that is not persistent is changed in its definition.
    kept.m_persistent = false;
    CLayerManager::m_nTargetRoom = keptIndex;
    // The hook still returns the kept room, but its layer was added to that copy and not to the
    // definition with index 1, so the search finds nothing.
    EXPECT_EQ(Real("layer_exists", {Text("kept")}), 0);
}

TEST_F(LayerBuiltinsTest, LayerArgumentByNameIdOrRef) {
    CLayer* first = AddLayer(10, "background");
    AddLayer(20, "Background");  // same name, later in the order
    CLayer* seven = AddLayer(30, "other");
    // Names match without regard to case and the first match in layer order wins, so this gives
    // depth 10 and not the 20 of the second layer.
    EXPECT_EQ(Real("layer_get_depth", {Text("BACKGROUND")}), 10);
    EXPECT_EQ(Real("layer_get_depth", {N(seven->m_id)}), 30);
    EXPECT_EQ(Real("layer_get_depth", {LayerRef(first->m_id)}), 10);
    EXPECT_EQ(RefOf("layer_get_id", {Text("Background")}, REFID_LAYER), first->m_id);
    // An unknown name still gives a layer reference, with the index -1, and not the plain number
    // -1.
    EXPECT_EQ(RefOf("layer_get_id", {Text("nothing")}, REFID_LAYER), -1);
    // A ref of another type is the reader's type error.
    EXPECT_NE(Error("layer_get_depth", {Ref(REFID_SPRITE, first->m_id)}), "");
}

TEST_F(LayerBuiltinsTest, MissingLayersWarnOrStaySilentByBuiltin) {
    ErrorCapture capture;
    EXPECT_EQ(Real("layer_get_depth", {Text("none")}), -1);
    EXPECT_NE(capture.Text().find("layer_get_depth() - layer not found in current room"), std::string::npos);
    // The text so far is kept so that the comparison after the next three calls shows that none of
    // them wrote a warning. The silent built-ins still differ in their answers: 0 from the two
    // queries, -1 from the setter.
    const std::string before = capture.Text();
    EXPECT_EQ(Real("layer_exists", {Text("none")}), 0);
    EXPECT_EQ(Real("layer_get_x", {Text("none")}), 0);
    EXPECT_EQ(Real("layer_x", {Text("none"), N(3)}), -1);
    EXPECT_EQ(capture.Text(), before);
    // Here the missing layer is raised as an error and not written as a warning, so the text is
    // read through Error instead of the capture.
    EXPECT_NE(Error("layer_add_instance", {Text("none"), N(100001)}).find(
                  "layer_add_instance() - could not find specified layer in current room"),
              std::string::npos);
}

TEST_F(LayerBuiltinsTest, WrongArgumentCountsReportTheirOwnTexts) {
    struct Case {
        const char* name;
        std::vector<double> args;
        const char* message;
    };
    const Case cases[] = {
        {"layer_get_id", {}, "layer_get_id() - takes a single argument"},
        {"layer_get_id_at_depth", {}, "layer_get_id_at_depth() - takes a single argument"},
        {"layer_create", {}, "layer_create() - must have at least 1 argument"},
        {"layer_destroy_instances", {1, 2}, "layer_destroy_instances() - takes one argument"},
        {"layer_x", {1}, "layer_x() - wrong number of arguments"},
        {"layer_background_change", {1}, "layer_background_sprite() - wrong number of arguments"},
        {"tilemap_set", {1}, "tilemap_set() - wrong number of arguments\n"},
        {"layer_sprite_create", {1, 2, 3}, "layer_sprite_create() - wrong number of arguments"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases hold plain doubles and the values are built anew for each call, since Call
        // frees the arguments it is given.
        std::vector<RValue> args;
        for (double d : c.args) args.push_back(N(d));
        // The message is searched for inside the report, so text that the report puts around it
        // does not matter.
        EXPECT_NE(Error(c.name, args).find(c.message), std::string::npos);
    }
    // Getters answer -1 or 0 for a wrong count, as their defaults are written first.
    Error("layer_get_x", {});
    EXPECT_EQ(Real("layer_get_x", {}), 0);
    EXPECT_EQ(Real("layer_sprite_get_x", {}), -1);
}

TEST_F(LayerBuiltinsTest, CreateNumbersNamesAndKindsLayers) {
    // With the current id at 30 and the watermark below it at 5, numbering goes on from 30, so the
    // two new layers get 31 and 32.
    CLayerManager::m_CurrentLayerID = 30;
    CLayerManager::m_LayerIDWatermark = 5;
    const int32_t a = RefOf("layer_create", {N(100)}, REFID_LAYER);
    const int32_t b = RefOf("layer_create", {N(100)}, REFID_LAYER);
    EXPECT_EQ(a, 31);
    EXPECT_EQ(b, 32);
    // A layer made without a name is named after its id in hexadecimal: 31 gives 1f and 32 gives
    // 20.
    EXPECT_STREQ(CLayerManager::GetLayerFromID(room.get(), a)->m_pName, "_layer_1f");
    EXPECT_STREQ(CLayerManager::GetLayerFromID(room.get(), b)->m_pName, "_layer_20");
    // This dynamic layer lies at the same depth, but the lookup below must leave it out: two
    // entries are expected, not three.
    CLayerManager::AddDynamicLayer(room.get(), 100);
    const RValue at = Call("layer_get_id_at_depth", {N(100)});
    ASSERT_EQ(at.kind & KIND_MASK, VALUE_ARRAY);
    ASSERT_EQ(Array_GetLength(at.pRefArray), 2);
    // The entries come in the order in which the layers were made.
    EXPECT_EQ(RefIndexOf(Array_GetEntry(at.pRefArray, 0)->v64), a);
    EXPECT_EQ(RefIndexOf(Array_GetEntry(at.pRefArray, 1)->v64), b);
    // A depth without layers gives an array of one entry holding a layer reference with index -1,
    // not an empty array, so entry 0 can be read in either case.
    const RValue none = Call("layer_get_id_at_depth", {N(55)});
    ASSERT_EQ(Array_GetLength(none.pRefArray), 1);
    EXPECT_EQ(Array_GetEntry(none.pRefArray, 0)->v64, MakeRef(REFID_LAYER, -1));

    struct Kind {
        const char* name;
        int32_t kind;
    };
    // The kind follows from the name. A name with gui_layer in the middle gives 2, the doubled
    // gui_gui_layer gives 4 although it contains the shorter text as well, and upper case does not
    // match, so GUI_LAYER stays an ordinary layer of kind 1.
    for (const Kind& k : {Kind{"my_gui_layer_2", 2}, Kind{"x_gui_gui_layer", 4}, Kind{"GUI_LAYER", 1}}) {
        const int32_t id = RefOf("layer_create", {N(0), Text(k.name)}, REFID_LAYER);
        EXPECT_EQ(CLayerManager::GetLayerFromID(room.get(), id)->m_type, k.kind) << k.name;
    }
    // Both counters are static members that outlive the room, so the values forced above are
    // cleared here.
    CLayerManager::m_CurrentLayerID = 0;
    CLayerManager::m_LayerIDWatermark = 0;
}

TEST_F(LayerBuiltinsTest, OffsetsSpeedsShaderAndScripts) {
    CLayer* l = AddLayer(0, "L");
    // 12.5 and -2 have exact float forms, so the checks below can compare for equality after the
    // values have passed through the layer.
    Real("layer_x", {Text("L"), N(12.5)});
    Real("layer_vspeed", {Text("L"), N(-2)});
    Real("layer_shader", {Text("L"), N(4)});
    EXPECT_EQ(l->m_xoffset, 12.5f);
    EXPECT_EQ(Real("layer_get_x", {Text("L")}), 12.5);
    EXPECT_EQ(Real("layer_get_vspeed", {Text("L")}), -2);
    // The shader was set as a plain number but is read back as a shader reference.
    EXPECT_EQ(RefOf("layer_get_shader", {Text("L")}, REFID_SHADER), 4);
    // No begin script stored: the number -1, not the script ref.
    const RValue script = Call("layer_get_script_begin", {Text("L")});
    EXPECT_EQ(script.kind & KIND_MASK, VALUE_REAL);
    EXPECT_EQ(script.val, -1);
    EXPECT_NE(Error("layer_script_end", {Text("L"), Text("nope")}).find("layer_script_end :: invalid script reference"),
              std::string::npos);
    // A UI layer keeps its offsets in a UI layer object this build does not have.
    l->m_type = 2;
    Real("layer_x", {Text("L"), N(99)});
    // The setter must leave the old 12.5 alone, and the getter must answer 0 and not that 12.5, so
    // neither of them uses the field for this kind of layer.
    EXPECT_EQ(l->m_xoffset, 12.5f);
    EXPECT_EQ(Real("layer_get_x", {Text("L")}), 0);
}

TEST_F(LayerBuiltinsTest, InstancesJoinLeaveAndAreFoundOnLayers) {
    CLayer* a = AddLayer(0, "A");
    CLayer* b = AddLayer(10, "B");
    CInstance* inst = MakeInstance(100001, 0);
    CLayerManager::AddInstanceToLayer(room.get(), a, inst);
    EXPECT_EQ(Real("layer_has_instance", {Text("A"), N(100001)}), 1);
    // Joining B also takes the instance off A. The checks below look at all sides of the move: the
    // instance's own layer id, the element count of A and what scripts are told about both layers.
    Real("layer_add_instance", {Text("B"), N(100001)});
    EXPECT_EQ(inst->m_nLayerID, b->m_id);
    EXPECT_EQ(a->m_elements.m_Count, 0);
    EXPECT_EQ(Real("layer_has_instance", {Text("A"), N(100001)}), 0);
    EXPECT_EQ(Real("layer_has_instance", {Text("B"), N(100001)}), 1);
    ErrorCapture capture;
    // For an unknown instance the query answers 0 and writes a warning, while layer_add_instance
    // below raises an error.
    EXPECT_EQ(Real("layer_has_instance", {Text("B"), N(100777)}), 0);
    EXPECT_NE(capture.Text().find("layer_has_instance() - could not find specified instance"), std::string::npos);
    EXPECT_NE(Error("layer_add_instance", {Text("A"), N(-4)}).find("could not find specified instance"),
              std::string::npos);
}

// The walks stop at the first instance already in the wanted state: active
// instances lead a room layer, deactivated ones trail it.
TEST_F(LayerBuiltinsTest, DeactivateWalkStopsAtFirstInstanceAlreadyDeactivated) {
    CLayer* l = AddLayer(0, "L");
    CInstance* i1 = MakeInstance(100001, 0);
    CInstance* i2 = MakeInstance(100002, 0);
    CInstance* i3 = MakeInstance(100003, 0);
    // Each added instance goes to the front of the layer, so adding them in reverse gives the
    // order i1, i2, i3.
    for (CInstance* i : {i3, i2, i1}) CLayerManager::AddInstanceToLayer(room.get(), l, i);  // order: i1 i2 i3
    // This breaks the order described above, with a deactivated instance between two active ones,
    // which makes the early stop visible: the walk changes i1, meets i2 and ends before i3.
    i2->SetDeactivated(true);
    // The record of changed instances is global, so it is cleared to make the count for i1 below
    // come from the next call alone.
    g_InstanceActivateDeactive.clear();
    EXPECT_EQ(Real("instance_deactivate_layer", {Text("L")}), 0);
    EXPECT_NE(i1->m_Instflags & INSTANCE_FLAG_DEACTIVATED, 0u);
    EXPECT_EQ(i3->m_Instflags & INSTANCE_FLAG_DEACTIVATED, 0u);  // behind i2: not reached
    EXPECT_EQ(g_InstanceActivateDeactive.count(i1), 1u);
    // Activation walks from the back: i3 is active already, so nothing changes.
    Real("instance_activate_layer", {Text("L")});
    // i1 stays deactivated although the whole layer was to be activated, because the walk from the
    // back ended at i3, before it came to i2 or i1.
    EXPECT_NE(i1->m_Instflags & INSTANCE_FLAG_DEACTIVATED, 0u);
    g_InstanceActivateDeactive.clear();
}

// Destroying a layer of a room definition removes its instance elements without
// touching the live instances that share their ids.
TEST_F(LayerBuiltinsTest, DestroyingALayerOfADefinitionKeepsLiveInstances) {
    const int index = Room_Add();
    CRoom* def = Room_Data(index);
    CLayer* l = CLayerManager::AddLayer(def, 0, "L");
    CInstance* live = MakeInstance(100005, 0);
    CLayerInstanceElement* e = CLayerManager::GetNewInstanceElement();
    // The element refers to the instance by id alone, so a removal that looked the id up among the
    // live instances would hit the one made above.
    e->m_instanceID = live->m_ID;
    // False is passed because the definition is not the running room.
    CLayerManager::AddNewElement(def, l, e, false);
    CLayer* m = CLayerManager::AddLayer(def, 1, "M");
    CLayerInstanceElement* f = CLayerManager::GetNewInstanceElement();
    f->m_instanceID = live->m_ID;
    CLayerManager::AddNewElement(def, m, f, false);
    CLayerManager::m_nTargetRoom = index;
    // This empties the layer but keeps it, so m can still be read below; layer_destroy further
    // down takes the layer itself away as well.
    Real("layer_destroy_instances", {Text("M")});
    EXPECT_EQ(m->m_elements.m_Count, 0);
    EXPECT_EQ(CInstance::ms_ID2Instance.Find(100005), live);
    Real("layer_destroy", {Text("L")});
    EXPECT_EQ(CLayerManager::GetLayerFromName(def, "L"), nullptr);
    EXPECT_EQ(CInstance::ms_ID2Instance.Find(100005), live);
    // Being found by id is not taken as enough: the instance must not have been marked either.
    EXPECT_EQ(live->m_Instflags & INSTANCE_FLAG_MARKED, 0u);
}

// An element destroyed in the running room stays on its layer, counted as gone,
// until the list update removes it; elsewhere it goes at once.
TEST_F(LayerBuiltinsTest, DestroyIsDeferredInTheRunningRoomOnly) {
    AddLayer(0, "L");
    // Made at x 5, so that the 0 read back after the destroy cannot be mistaken for the stored
    // position.
    const double id = Real("layer_sprite_create", {Text("L"), N(5), N(6), N(0)});
    const double other = Real("layer_background_create", {Text("L"), N(0)});
    Real("layer_sprite_destroy", {N(id)});
    Real("layer_sprite_destroy", {N(id)});  // twice: harmless
    // The element can still be found by id through the engine, but to scripts it is gone: the
    // exists query answers 0 and the setter -1.
    EXPECT_NE(CLayerManager::GetElementFromID(room.get(), static_cast<int32_t>(id)), nullptr);
    EXPECT_EQ(Real("layer_sprite_exists", {Text("L"), N(id)}), 0);
    // 0 for a destroyed element, unlike the -1 that the same getter answers when its argument is
    // missing.
    EXPECT_EQ(Real("layer_sprite_get_x", {N(id)}), 0);
    EXPECT_EQ(Real("layer_sprite_x", {N(id), N(9)}), -1);
    // The list update takes the element off its layer. It is called by hand here, and before it
    // runs the element must still be found.
    CLayerManager::ProcessDeletedElements(room.get());
    EXPECT_EQ(CLayerManager::GetElementFromID(room.get(), static_cast<int32_t>(id)), nullptr);
    // The destroy built-ins do not look at the kind.
    Real("layer_sprite_destroy", {N(other)});
    CLayerManager::ProcessDeletedElements(room.get());
    EXPECT_EQ(CLayerManager::GetElementFromID(room.get(), static_cast<int32_t>(other)), nullptr);

    const int index = Room_Add();
    CLayerManager::AddLayer(Room_Data(index), 0, "L");
    // From here on the same script names act on the definition. Both rooms have a layer L, so it
    // is the target room that decides where the next sprite goes.
    CLayerManager::m_nTargetRoom = index;
    const double there = Real("layer_sprite_create", {Text("L"), N(0), N(0), N(0)});
    Real("layer_background_destroy", {N(there)});
    // Checked without a list update in between, unlike the two removals above.
    EXPECT_EQ(CLayerManager::GetElementFromID(Room_Data(index), static_cast<int32_t>(there)), nullptr);
    // Nothing was queued for the definition, and the entries of the running room were already
    // worked off by the two updates above.
    EXPECT_TRUE(g_LayerElementDeletedList.empty());
}

// Moving an instance between layers of a room definition changes the definition
// alone: the live instance with that id stays on its layer of the running room.
TEST_F(LayerBuiltinsTest, AddInstanceInADefinitionLeavesTheLiveInstanceAlone) {
    CLayer* here = AddLayer(0, "A");
    CInstance* live = MakeInstance(100001, 0);
    CLayerManager::AddInstanceToLayer(room.get(), here, live);
    const int index = Room_Add();
    CRoom* def = Room_Data(index);
    CLayer* x = CLayerManager::AddLayer(def, 0, "X");
    CLayer* y = CLayerManager::AddLayer(def, 5, "Y");
    CLayerInstanceElement* e = CLayerManager::GetNewInstanceElement();
    e->m_instanceID = 100001;
    CLayerManager::AddNewElement(def, x, e, false);
    CLayerManager::m_nTargetRoom = index;
    // The built-in looks for the element with this instance id inside the definition. It must
    // leave X empty and Y with exactly one element that carries the same id, so the instance is
    // moved and not doubled.
    Real("layer_add_instance", {Text("Y"), N(100001)});
    EXPECT_EQ(x->m_elements.m_Count, 0);
    ASSERT_EQ(y->m_elements.m_Count, 1);
    EXPECT_EQ(static_cast<CLayerInstanceElement*>(y->m_elements.m_pFirst)->m_instanceID, 100001);
    // The live instance has the same id as the moved element, so its layer flag and layer id are
    // what would change if the call reached into the running room.
    EXPECT_NE(live->m_Instflags & INSTANCE_FLAG_ON_LAYER, 0u);
    EXPECT_EQ(live->m_nLayerID, here->m_id);
}

// Layer scripts run on the layer manager's own instance, made when a layer first
// gets a script: a script index, a script ref or a method, never -1.
TEST_F(LayerBuiltinsTest, AScriptRefGivesLayerScriptsTheirInstance) {
    AddLayer(0, "L");
    // The script instance is a static member, so one left from earlier is removed first; otherwise
    // the null check after the next call would fail.
    CLayerManager::DestroyScriptInstance();
    // Storing -1 means no script, so no instance may be made for it.
    Real("layer_script_begin", {Text("L"), N(-1)});
    EXPECT_EQ(CLayerManager::m_pScriptInstance, nullptr);
    Real("layer_script_end", {Text("L"), Ref(REFID_SCRIPT, 3)});
    EXPECT_NE(CLayerManager::m_pScriptInstance, nullptr);
    const RValue back = Call("layer_get_script_end", {Text("L")});
    EXPECT_EQ(back.kind & KIND_MASK, VALUE_REF);
    // Comparing the whole 64-bit value checks the reference type and the index 3 together.
    EXPECT_EQ(back.v64, MakeRef(REFID_SCRIPT, 3));
    // The instance made above would outlive this test, so it is destroyed here.
    CLayerManager::DestroyScriptInstance();
}
