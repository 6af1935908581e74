// The graphics family of built-ins and the texture-group rows of the resource
// family: after start-up every name is registered once, with its argument count.
#include "runtime_fixture.h"

#include "vm/function_registry.h"

#include <iterator>

#include <string>
#include <vector>

namespace {

// One expected registry row. The test builds it from the tables below and compares it with the
// matching entry of the_functions. It holds a pointer and a number only, so the rows of both
// tables can be copied into one vector without copying any text.
struct Expected {
    // Always a string literal here, so the pointer stays valid for the whole run and copies of the
    // row can share it. It is matched character by character, with case and spelling counting: a
    // registered draw_set_color does not satisfy the row for draw_set_colour.
    const char* name;
    // The value argCount must have exactly. The tables use zero, positive counts and -1, and the
    // test gives -1 no special treatment: surface_create passes only if it is registered with -1,
    // and surface_create_ext only with 3. A function whose registered count changes therefore
    // needs its row changed too.
    int count;
};

// The rows are grouped by subject for the reader only; the test looks each name up by itself, so
// neither the order here nor the ids in the registry matter. Where a function has an American and
// a British spelling, both need a row with the same count, as with make_color_rgb and
// make_colour_rgb at 3, because each is a separate registration. Adding or removing a row also
// means changing the number in the size check of the test.
const Expected kGraphicsFunctions[] = {
    // Display, window, draw-event switch, vector sprite settings
    {"display_get_width", 0}, {"display_get_height", 0}, {"display_get_frequency", 0},
    {"display_get_orientation", 0}, {"display_reset", 1}, {"display_mouse_get_x", 0}, {"display_mouse_get_y", 0},
    {"display_mouse_set", 2}, {"draw_enable_drawevent", 1}, {"display_set_windows_alternate_sync", 1},
    {"display_set_ui_visibility", 1}, {"display_set_timing_method", 1}, {"display_get_timing_method", 0},
    {"display_set_sleep_margin", 1}, {"display_get_sleep_margin", 0}, {"window_set_visible", 1},
    {"window_get_visible", 0}, {"window_set_fullscreen", 1}, {"window_get_fullscreen", 0},
    {"window_set_showicons", 1}, {"window_get_showicons", 0}, {"window_set_stayontop", 1},
    {"window_get_stayontop", 0}, {"window_set_sizeable", 1}, {"window_get_sizeable", 0},
    {"window_set_showborder", 1}, {"window_get_showborder", 0}, {"window_set_caption", 1},
    {"window_get_caption", 0}, {"window_set_cursor", 1}, {"window_get_cursor", 0}, {"window_set_color", 1},
    {"window_set_colour", 1}, {"window_get_color", 0}, {"window_get_colour", 0},
    {"window_enable_borderless_fullscreen", 1}, {"window_get_borderless_fullscreen", 0},
    {"window_set_min_width", 1}, {"window_set_max_width", 1}, {"window_set_min_height", 1},
    {"window_set_max_height", 1}, {"window_set_position", 2}, {"window_set_size", 2}, {"window_set_rectangle", 4},
    {"window_center", 0}, {"window_default", 0}, {"window_get_x", 0}, {"window_get_y", 0}, {"window_get_width", 0},
    {"window_get_height", 0}, {"window_get_visible_rects", 4}, {"window_minimise", 0}, {"window_minimize", 0},
    {"window_restore", 0}, {"window_mouse_get_x", 0}, {"window_mouse_get_y", 0}, {"window_mouse_set", 2},
    {"window_mouse_set_locked", 1}, {"window_mouse_get_locked", 0}, {"window_mouse_get_delta_x", 0},
    {"window_mouse_get_delta_y", 0}, {"window_view_mouse_get_x", 1}, {"window_view_mouse_get_y", 1},
    {"window_view_mouse_set", 3}, {"window_views_mouse_get_x", 0}, {"window_views_mouse_get_y", 0},
    {"window_views_mouse_set", 2}, {"draw_enable_swf_aa", 1}, {"draw_set_swf_aa_level", 1},
    {"draw_get_swf_aa_level", 0}, {"draw_enable_svg_aa", 1}, {"draw_set_svg_aa_level", 1},
    {"draw_get_svg_aa_level", 0}, {"vector_sprite_cache_limit", 1}, {"vector_sprite_cache_prune_fraction", 1},
    {"vector_sprite_cache_prune_age", 1}, {"vector_sprite_cache_get_limit", 0},
    {"vector_sprite_cache_get_prune_fraction", 0}, {"vector_sprite_cache_get_prune_age", 0},
    {"vector_sprite_cache_get_used", 0}, {"vector_sprite_cache_get_max_used", 0},
    {"vector_sprite_cache_get_oldest_entry_age", 0},
    // Screen, colour, clearing, shapes and primitives
    {"screen_save", 1}, {"screen_save_part", 5}, {"draw_getpixel", 2}, {"draw_getpixel_ext", 2},
    {"draw_set_color", 1}, {"draw_set_colour", 1}, {"draw_set_alpha", 1}, {"draw_get_color", 0},
    {"draw_get_colour", 0}, {"draw_get_alpha", 0}, {"make_color_rgb", 3}, {"make_colour_rgb", 3},
    {"make_color_hsv", 3}, {"make_colour_hsv", 3}, {"color_get_red", 1}, {"colour_get_red", 1},
    {"color_get_green", 1}, {"colour_get_green", 1}, {"color_get_blue", 1}, {"colour_get_blue", 1},
    {"color_get_hue", 1}, {"colour_get_hue", 1}, {"color_get_saturation", 1}, {"colour_get_saturation", 1},
    {"color_get_value", 1}, {"colour_get_value", 1}, {"merge_color", 3}, {"merge_colour", 3}, {"draw_clear", 1},
    {"draw_clear_alpha", 2}, {"draw_clear_depth", 1}, {"draw_clear_stencil", 1}, {"draw_clear_ext", -1},
    {"draw_point", 2}, {"draw_line", 4}, {"draw_line_width", 5}, {"draw_rectangle", 5}, {"draw_roundrect", 5},
    {"draw_roundrect_ext", 7}, {"draw_triangle", 7}, {"draw_circle", 4}, {"draw_ellipse", 5}, {"draw_arrow", 5},
    {"draw_button", 5}, {"draw_healthbar", 11}, {"draw_path", 4}, {"draw_point_color", 3}, {"draw_point_colour", 3},
    {"draw_line_color", 6}, {"draw_line_colour", 6}, {"draw_line_width_color", 7}, {"draw_line_width_colour", 7},
    {"draw_rectangle_color", 9}, {"draw_rectangle_colour", 9}, {"draw_roundrect_color", 7},
    {"draw_roundrect_colour", 7}, {"draw_roundrect_color_ext", 9}, {"draw_roundrect_colour_ext", 9},
    {"draw_triangle_color", 10}, {"draw_triangle_colour", 10}, {"draw_circle_color", 6}, {"draw_circle_colour", 6},
    {"draw_ellipse_color", 7}, {"draw_ellipse_colour", 7}, {"draw_get_circle_precision", 0},
    {"draw_set_circle_precision", 1}, {"draw_primitive_begin", 1}, {"draw_primitive_begin_texture", 2},
    {"draw_primitive_end", 0}, {"draw_vertex", 2}, {"draw_vertex_color", 4}, {"draw_vertex_colour", 4},
    {"draw_vertex_texture", 4}, {"draw_vertex_texture_color", 6}, {"draw_vertex_texture_colour", 6},
    // Texture information of sprites and fonts
    {"sprite_get_uvs", 2}, {"font_get_uvs", 2}, {"font_get_info", 1}, {"sprite_get_texture", 2},
    {"sprite_get_info", 1},
    // Textures
    {"texture_get_width", 1}, {"texture_get_height", 1}, {"texture_preload", 1}, {"texture_set_priority", 2},
    {"texture_global_scale", 1}, {"texture_get_uvs", 1},
    // Texture groups made at run time
    {"texturegroup_add", 3}, {"texturegroup_delete", 1},
    // Surfaces
    {"shader_enable_corner_id", 1}, {"surface_create", -1}, {"surface_create_ext", 3},
    {"surface_format_is_supported", 1}, {"surface_get_format", 1}, {"surface_resize", 3}, {"surface_free", 1},
    {"surface_exists", 1}, {"surface_get_width", 1}, {"surface_get_height", 1}, {"surface_get_texture", 1},
    {"surface_get_texture_depth", 1}, {"surface_get_target", 0}, {"surface_get_target_depth", 0},
    {"surface_set_target", -1}, {"surface_get_target_ext", 1}, {"surface_set_target_ext", 2},
    {"surface_reset_target", 0}, {"surface_depth_disable", 1}, {"surface_get_depth_disable", 0},
    {"surface_has_depth", 1}, {"draw_surface", 3}, {"draw_surface_ext", 8}, {"draw_surface_stretched", 5},
    {"draw_surface_stretched_ext", 7}, {"draw_surface_part", 7}, {"draw_surface_part_ext", 11},
    {"draw_surface_general", 15}, {"draw_surface_tiled", 3}, {"draw_surface_tiled_ext", 7}, {"surface_save", 2},
    {"surface_save_part", 6}, {"surface_getpixel", 3}, {"surface_getpixel_ext", 3}, {"surface_copy", 4},
    {"surface_copy_part", 8},
    // Fonts, text, sprite drawing, convex hulls and skeletons
    {"font_cache_glyph", 2}, {"sprite_get_convex_hull", -1}, {"font_get_texture", 1}, {"font_enable_sdf", 2},
    {"font_get_sdf_enabled", 1}, {"font_sdf_spread", 2}, {"font_get_sdf_spread", 1}, {"font_enable_effects", 2},
    {"draw_get_font", 0}, {"draw_set_font", 1}, {"draw_get_halign", 0}, {"draw_set_halign", 1},
    {"draw_get_valign", 0}, {"draw_set_valign", 1}, {"string_width", 1}, {"string_height", 1},
    {"string_width_ext", 3}, {"string_height_ext", 3}, {"draw_text", 3}, {"draw_text_ext", 5},
    {"draw_text_transformed", 6}, {"draw_text_ext_transformed", 8}, {"draw_text_color", 8}, {"draw_text_colour", 8},
    {"draw_text_transformed_color", 11}, {"draw_text_transformed_colour", 11}, {"draw_text_ext_color", 10},
    {"draw_text_ext_colour", 10}, {"draw_text_ext_transformed_color", 13}, {"draw_text_ext_transformed_colour", 13},
    {"draw_self", 0}, {"draw_sprite", 4}, {"draw_sprite_ext", 9}, {"draw_sprite_pos", 11},
    {"draw_sprite_stretched", 6}, {"draw_sprite_stretched_ext", 8}, {"draw_sprite_part", 8},
    {"draw_sprite_part_ext", 12}, {"draw_sprite_general", 16}, {"draw_sprite_tiled", 4},
    {"draw_sprite_tiled_ext", 8}, {"skeleton_animation_set", 1}, {"skeleton_animation_get", 0},
    {"skeleton_animation_mix", 3}, {"skeleton_animation_set_ext", 2}, {"skeleton_animation_get_ext", 1},
    {"skeleton_animation_get_duration", 1}, {"skeleton_animation_get_frames", 1}, {"skeleton_animation_clear", 1},
    {"skeleton_skin_set", 2}, {"skeleton_skin_get", 2}, {"skeleton_skin_create", 2}, {"skeleton_attachment_set", 2},
    {"skeleton_attachment_get", 2}, {"skeleton_attachment_create", 8}, {"skeleton_attachment_create_colour", 10},
    {"skeleton_attachment_create_color", 10}, {"skeleton_attachment_replace", 8},
    {"skeleton_attachment_replace_colour", 10}, {"skeleton_attachment_replace_color", 10},
    {"skeleton_attachment_destroy", 1}, {"skeleton_attachment_exists", 1}, {"skeleton_collision_draw_set", 1},
    {"skeleton_bone_data_get", 2}, {"skeleton_bone_data_set", 2}, {"skeleton_bone_state_get", 2},
    {"skeleton_bone_state_set", 2}, {"draw_skeleton", 11}, {"draw_skeleton_time", 11},
    {"draw_skeleton_instance", 4}, {"draw_skeleton_collision", 9}, {"draw_enable_skeleton_blendmodes", 1},
    {"draw_get_enable_skeleton_blendmodes", 0}, {"draw_enable_skeleton_blend_override", 1},
    {"draw_get_enable_skeleton_blend_override", 0}, {"skeleton_animation_list", 2}, {"skeleton_skin_list", 2},
    {"skeleton_bone_list", 2}, {"skeleton_slot_list", 2}, {"skeleton_slot_data", 2},
    {"skeleton_slot_data_instance", 1}, {"skeleton_slot_colour_set", 3}, {"skeleton_slot_color_set", 3},
    {"skeleton_slot_colour_get", 1}, {"skeleton_slot_color_get", 1}, {"skeleton_slot_alpha_get", 1},
    {"skeleton_animation_get_frame", 1}, {"skeleton_animation_set_frame", 2}, {"skeleton_animation_is_looping", 1},
    {"skeleton_animation_is_finished", 1}, {"skeleton_animation_get_position", 1},
    {"skeleton_animation_set_position", 2}, {"skeleton_animation_get_event_frames", 2}, {"skeleton_get_minmax", 0},
    {"skeleton_get_num_bounds", 0}, {"skeleton_get_bounds", 1}, {"skeleton_find_slot", 3},
    // Debug overlay controls and references
    {"ref_create", -1}, {"dbg_view", -1}, {"dbg_section", -1}, {"dbg_slider", -1}, {"dbg_drop_down", -1},
    {"dbg_watch", -1}, {"dbg_same_line", 0}, {"dbg_button", -1}, {"dbg_text_input", -1}, {"dbg_checkbox", -1},
    {"dbg_colour", -1}, {"dbg_color", -1}, {"dbg_text", 1}, {"dbg_text_separator", -1}, {"dbg_sprite", -1},
    {"dbg_view_delete", 1}, {"dbg_view_exists", 1}, {"dbg_section_delete", 1}, {"dbg_section_exists", 1},
    {"dbg_slider_int", -1}, {"dbg_add_font_glyphs", -1}, {"dbg_sprite_button", -1}, {"dbg_set_view", 1},
    {"dbg_set_section", 1}, {"dbg_control_delete", 1}, {"dbg_control_exists", 1}, {"dbg_get_gamepad_input", 0},
    {"is_mouse_over_debug_overlay", -1}, {"is_keyboard_used_debug_overlay", -1},
};

// These rows are kept apart so that the size check on the table above counts the graphics family
// alone; this table has no size check of its own. The split does not follow the name prefix:
// texturegroup_add and texturegroup_delete are in the first table, texturegroup_load and
// texturegroup_unload here. After the two are joined, their rows go through the same checks.
const Expected kTextureGroupResourceFunctions[] = {
    {"texture_is_ready", 1}, {"texture_prefetch", 1}, {"texture_flush", 1}, {"texturegroup_get_textures", 1},
    {"texturegroup_get_sprites", 1}, {"texturegroup_get_fonts", 1}, {"texturegroup_get_tilesets", 1},
    {"texturegroup_get_names", 0}, {"texturegroup_load", -1}, {"texturegroup_unload", 1},
    {"texturegroup_get_status", 1}, {"texturegroup_set_mode", -1}, {"texturegroup_exists", 1},
    {"texture_debug_messages", 1},
};

}  // namespace

// Adds nothing to RuntimeTest. The separate name gives the registration check its own suite, so it
// can be picked with a filter such as GraphicsRegistrationTest.* without running the other tests
// built on the same fixture.
class GraphicsRegistrationTest : public RuntimeTest {};

// Starts a game, joins both tables and searches the whole registry for each row. The search runs
// from the tables to the registry, so a registered function without a row here does not fail the
// test; a missing name, a second registration or a different count does. The checks inside the
// loop are expectations rather than assertions, so one run reports every wrong name instead of
// stopping at the first.
TEST_F(GraphicsRegistrationTest, EveryNameIsRegisteredOnceWithItsCount) {
    // The writer is used just as constructed, without objects, sprites or rooms added by the test,
    // because only the start itself matters here and not what the game contains.
    vqgame::GameWriter w;
    // This has to come before any look at the_functions, since the names are expected there only
    // after start-up. It is an assertion because a failed start would otherwise be followed by a
    // failure for nearly every row, hiding the real cause; the captured console text is printed
    // instead.
    ASSERT_TRUE(StartGame(w)) << ConsoleCapture::All();
    // Guards the table itself: a row lost in an edit would otherwise just mean one name less to
    // check, and the test would still pass. If one row is dropped, the size is 331 and this line
    // fails. It does not stop the test, so the remaining rows are still compared.
    EXPECT_EQ(std::size(kGraphicsFunctions), 332u);
    // The arrays have different lengths and so different types, which is why they are joined in a
    // vector that one loop can walk. With 332 rows from the first and 14 from the second, the loop
    // makes 346 passes.
    std::vector<Expected> all(std::begin(kGraphicsFunctions), std::end(kGraphicsFunctions));
    all.insert(all.end(), std::begin(kTextureGroupResourceFunctions), std::end(kTextureGroupResourceFunctions));
    for (const Expected& e : all) {
        // The count starts at -2 because no row expects that value, whereas -1 is a real
        // expectation. For a missing dbg_view, a start value of -1 would let the count check pass;
        // with -2 both checks fail, showing 0 registrations and count -2. Both variables are set
        // again for each row, so nothing carries over from the name before.
        int registrations = 0, count = -2;
        // The scan goes through every id up to the_numb and does not stop at a match, since a
        // second registration of the same name could come later. Entries without a name are
        // skipped before the comparison, because building a std::string from a null pointer is
        // undefined.
        for (int id = 0; id < the_numb; ++id)
            if (the_functions[id].name != nullptr && std::string(the_functions[id].name) == e.name) {
                ++registrations;
                // With several matches the count of the last one is kept. That does not hide
                // anything, because the number of registrations is then above 1 and its own check
                // fails.
                count = the_functions[id].argCount;
            }
        // Both messages carry the name, as the values alone would not tell which row failed. For
        // draw_clear_ext a good registry gives 1 registration and count -1; registered twice it
        // gives 2, and this line fails even if both entries have the right count.
        EXPECT_EQ(registrations, 1) << e.name;
        EXPECT_EQ(count, e.count) << e.name;
    }
}
