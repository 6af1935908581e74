// The layer registration table holds every name of the element families with its
// argument count, in table order.
#include "element_builtins_fixture.h"

#include "room/layer_builtins.h"

namespace {

// Checks that the layer query, tile, sequence, particle and text names reach the function registry
// with the right argument counts and in the right order. Each row pairs a script name with its
// count; the test fills an emptied registry through InitLayerFunctions, then walks the rows and
// looks each one up by name. Ids follow the order of registration, so ids that rise from row to
// row prove the order, and the rows must not be sorted or regrouped.
struct Expected {
    const char* name;
    // The count as the registry stores it. The test compares it but runs no routine, so what a
    // built-in does with a wrong count is not covered here.
    int argc;
};

// The registration table of the families, copied here as the game expects it.
const Expected kExpected[] = {
    // layer queries and element operations
    {"layer_set_target_room", 1}, {"layer_get_target_room", 0}, {"layer_reset_target_room", 0},
    {"layer_get_all", 0}, {"layer_get_all_elements", 1}, {"layer_get_name", 1}, {"layer_depth", 2},
    {"layer_get_element_layer", 1}, {"layer_get_element_type", 1}, {"layer_element_move", 2},
    {"layer_force_draw_depth", 2}, {"layer_is_draw_depth_forced", 0}, {"layer_get_forced_depth", 0},
    {"layer_get_type", 1},
    // tile data
    {"tile_set_empty", 1}, {"tile_set_index", 2}, {"tile_set_flip", 2}, {"tile_set_mirror", 2},
    {"tile_set_rotate", 2}, {"tile_get_empty", 1}, {"tile_get_index", 1}, {"tile_get_flip", 1},
    {"tile_get_mirror", 1}, {"tile_get_rotate", 1},
    // tile elements
    {"layer_tile_exists", 2}, {"layer_tile_create", 8}, {"layer_tile_destroy", 1}, {"layer_tile_change", 2},
    {"layer_tile_xscale", 2}, {"layer_tile_yscale", 2}, {"layer_tile_blend", 2}, {"layer_tile_alpha", 2},
    {"layer_tile_x", 2}, {"layer_tile_y", 2}, {"layer_tile_region", 5}, {"layer_tile_visible", 2},
    {"layer_tile_get_sprite", 1}, {"layer_tile_get_xscale", 1}, {"layer_tile_get_yscale", 1},
    {"layer_tile_get_blend", 1}, {"layer_tile_get_alpha", 1}, {"layer_tile_get_x", 1}, {"layer_tile_get_y", 1},
    {"layer_tile_get_region", 1}, {"layer_tile_get_visible", 1},
    // instance and sequence elements
    {"layer_instance_get_instance", 1}, {"layer_sequence_create", 4}, {"layer_sequence_destroy", 1},
    {"layer_sequence_exists", 2}, {"layer_sequence_x", 2}, {"layer_sequence_y", 2}, {"layer_sequence_angle", 2},
    {"layer_sequence_xscale", 2}, {"layer_sequence_yscale", 2}, {"layer_sequence_headpos", 2},
    {"layer_sequence_headdir", 2}, {"layer_sequence_pause", 1}, {"layer_sequence_play", 1},
    {"layer_sequence_speedscale", 2}, {"layer_sequence_get_x", 1}, {"layer_sequence_get_y", 1},
    {"layer_sequence_get_angle", 1}, {"layer_sequence_get_xscale", 1}, {"layer_sequence_get_yscale", 1},
    {"layer_sequence_get_headpos", 1}, {"layer_sequence_get_headdir", 1}, {"layer_sequence_get_sequence", 1},
    {"layer_sequence_get_instance", 1}, {"layer_sequence_is_paused", 1}, {"layer_sequence_is_finished", 1},
    {"layer_sequence_get_speedscale", 1}, {"layer_sequence_get_length", 1}, {"sequence_instance_exists", 1},
    // particle system elements
    {"layer_particle_xscale", 2}, {"layer_particle_yscale", 2}, {"layer_particle_angle", 2},
    {"layer_particle_blend", 2}, {"layer_particle_alpha", 2}, {"layer_particle_x", 2}, {"layer_particle_y", 2},
    {"layer_particle_get_id", 2}, {"layer_particle_get_instance", 1}, {"layer_particle_get_system", 1},
    {"layer_particle_get_xscale", 1}, {"layer_particle_get_yscale", 1}, {"layer_particle_get_angle", 1},
    {"layer_particle_get_blend", 1}, {"layer_particle_get_alpha", 1}, {"layer_particle_get_x", 1},
    {"layer_particle_get_y", 1},
    // text elements
    {"layer_text_get_id", 2}, {"layer_text_exists", 2}, {"layer_text_create", 5}, {"layer_text_destroy", 1},
    {"layer_text_x", 2}, {"layer_text_y", 2}, {"layer_text_angle", 2}, {"layer_text_xscale", 2},
    {"layer_text_yscale", 2}, {"layer_text_blend", 2}, {"layer_text_alpha", 2}, {"layer_text_font", 2},
    {"layer_text_xorigin", 2}, {"layer_text_yorigin", 2}, {"layer_text_origin", 2}, {"layer_text_text", 2},
    {"layer_text_halign", 2}, {"layer_text_valign", 2}, {"layer_text_charspacing", 2},
    {"layer_text_linespacing", 2}, {"layer_text_paragraphspacing", 2}, {"layer_text_framew", 2},
    {"layer_text_frameh", 2}, {"layer_text_wrap", 2}, {"layer_text_wrapmode", 2}, {"layer_text_get_x", 1},
    {"layer_text_get_y", 1}, {"layer_text_get_xscale", 1}, {"layer_text_get_yscale", 1},
    {"layer_text_get_angle", 1}, {"layer_text_get_blend", 1}, {"layer_text_get_alpha", 1},
    {"layer_text_get_font", 1}, {"layer_text_get_xorigin", 1}, {"layer_text_get_yorigin", 1},
    {"layer_text_get_origin", 1}, {"layer_text_get_text", 1}, {"layer_text_get_halign", 1},
    {"layer_text_get_valign", 1}, {"layer_text_get_charspacing", 1}, {"layer_text_get_linespacing", 1},
    {"layer_text_get_paragraphspacing", 1}, {"layer_text_get_framew", 1}, {"layer_text_get_frameh", 1},
    {"layer_text_get_wrap", 1}, {"layer_text_get_wrapmode", 1},
};

TEST(ElementRegistration, FamiliesRegisterEveryNameWithItsCountInOrder) {
    // Emptying the registry first makes InitLayerFunctions the source of the ids; otherwise
    // entries left by another test could be found instead.
    FINALIZE_Code_Function();
    CLayerManager::InitLayerFunctions();
    // Valid ids start at 0, so -1 accepts the first row whatever its id is.
    int previous = -1;
    for (const Expected& e : kExpected) {
        SCOPED_TRACE(e.name);
        const int id = Code_Function_Find_BuiltIn(e.name);
        // A missing name ends the test here, as a negative id would make the reads below
        // meaningless and upset the order check of the next row.
        ASSERT_GE(id, 0);
        // Greater, not one greater, because this table skips names registered between its
        // families. layer_set_target_room has id 26 and layer_get_type id 39, but id 40 belongs to
        // layer_background_get_id, so tile_set_empty comes with a gap. A gap passes, while two
        // swapped rows fail.
        EXPECT_GT(id, previous);
        previous = id;
        const char* name = nullptr;
        PFUNC_BUILTIN routine = nullptr;
        // No row has the count -2, so a lookup that left argc unwritten would fail the comparison.
        int argc = -2;
        Code_Function_GET_the_function(id, &name, &routine, &argc);
        EXPECT_EQ(argc, e.argc);
        EXPECT_NE(routine, nullptr);
    }
    // This is a plain TEST without a fixture, so it empties the registry itself.
    FINALIZE_Code_Function();
}

}  // namespace
