// Stand-ins for the graphics family's built-ins whose subsystems this build
// does not have yet (skeleton animation, the debug overlay's controls, sprite
// convex hulls). Each is registered under its name and count so that games bind
// to it, and raises a script error that names what is missing when called.
#include "graphics/graphics_pending_builtins.h"

#include "core/builtin_function.h"
#include "core/error.h"
#include "vm/function_registry.h"
#include "sprite/sprite_asset_builtins.h"

namespace {

void Missing(const char* what) {
    ZZError("%s: %s is not available yet", GetFunctionName(g_pFunction), what);
}

void F_PendingSkeleton(RValue&, CInstance*, CInstance*, int, RValue*) { Missing("skeleton animation"); }
void F_PendingDebugOverlay(RValue&, CInstance*, CInstance*, int, RValue*) { Missing("the debug overlay"); }

struct Row {
    const char* name;
    PFUNC_BUILTIN handler;
    int argc;
};

const Row kPendingGraphicsFunctions[] = {
    // sprite convex hulls
    {"sprite_get_convex_hull", F_SpriteGetConvexHull, -1},
    // skeleton animation
    {"skeleton_animation_set", F_PendingSkeleton, 1},
    {"skeleton_animation_get", F_PendingSkeleton, 0},
    {"skeleton_animation_mix", F_PendingSkeleton, 3},
    {"skeleton_animation_set_ext", F_PendingSkeleton, 2},
    {"skeleton_animation_get_ext", F_PendingSkeleton, 1},
    {"skeleton_animation_get_duration", F_PendingSkeleton, 1},
    {"skeleton_animation_get_frames", F_PendingSkeleton, 1},
    {"skeleton_animation_clear", F_PendingSkeleton, 1},
    {"skeleton_skin_set", F_PendingSkeleton, 2},
    {"skeleton_skin_get", F_PendingSkeleton, 2},
    {"skeleton_skin_create", F_PendingSkeleton, 2},
    {"skeleton_attachment_set", F_PendingSkeleton, 2},
    {"skeleton_attachment_get", F_PendingSkeleton, 2},
    {"skeleton_attachment_create", F_PendingSkeleton, 8},
    {"skeleton_attachment_create_colour", F_PendingSkeleton, 10},
    {"skeleton_attachment_create_color", F_PendingSkeleton, 10},
    {"skeleton_attachment_replace", F_PendingSkeleton, 8},
    {"skeleton_attachment_replace_colour", F_PendingSkeleton, 10},
    {"skeleton_attachment_replace_color", F_PendingSkeleton, 10},
    {"skeleton_attachment_destroy", F_PendingSkeleton, 1},
    {"skeleton_attachment_exists", F_PendingSkeleton, 1},
    {"skeleton_collision_draw_set", F_PendingSkeleton, 1},
    {"skeleton_bone_data_get", F_PendingSkeleton, 2},
    {"skeleton_bone_data_set", F_PendingSkeleton, 2},
    {"skeleton_bone_state_get", F_PendingSkeleton, 2},
    {"skeleton_bone_state_set", F_PendingSkeleton, 2},
    {"draw_skeleton", F_PendingSkeleton, 11},
    {"draw_skeleton_time", F_PendingSkeleton, 11},
    {"draw_skeleton_instance", F_PendingSkeleton, 4},
    {"draw_skeleton_collision", F_PendingSkeleton, 9},
    {"draw_enable_skeleton_blendmodes", F_PendingSkeleton, 1},
    {"draw_get_enable_skeleton_blendmodes", F_PendingSkeleton, 0},
    {"draw_enable_skeleton_blend_override", F_PendingSkeleton, 1},
    {"draw_get_enable_skeleton_blend_override", F_PendingSkeleton, 0},
    {"skeleton_animation_list", F_PendingSkeleton, 2},
    {"skeleton_skin_list", F_PendingSkeleton, 2},
    {"skeleton_bone_list", F_PendingSkeleton, 2},
    {"skeleton_slot_list", F_PendingSkeleton, 2},
    {"skeleton_slot_data", F_PendingSkeleton, 2},
    {"skeleton_slot_data_instance", F_PendingSkeleton, 1},
    {"skeleton_slot_colour_set", F_PendingSkeleton, 3},
    {"skeleton_slot_color_set", F_PendingSkeleton, 3},
    {"skeleton_slot_colour_get", F_PendingSkeleton, 1},
    {"skeleton_slot_color_get", F_PendingSkeleton, 1},
    {"skeleton_slot_alpha_get", F_PendingSkeleton, 1},
    {"skeleton_animation_get_frame", F_PendingSkeleton, 1},
    {"skeleton_animation_set_frame", F_PendingSkeleton, 2},
    {"skeleton_animation_is_looping", F_PendingSkeleton, 1},
    {"skeleton_animation_is_finished", F_PendingSkeleton, 1},
    {"skeleton_animation_get_position", F_PendingSkeleton, 1},
    {"skeleton_animation_set_position", F_PendingSkeleton, 2},
    {"skeleton_animation_get_event_frames", F_PendingSkeleton, 2},
    {"skeleton_get_minmax", F_PendingSkeleton, 0},
    {"skeleton_get_num_bounds", F_PendingSkeleton, 0},
    {"skeleton_get_bounds", F_PendingSkeleton, 1},
    {"skeleton_find_slot", F_PendingSkeleton, 3},
    // debug overlay controls and references
    {"ref_create", F_PendingDebugOverlay, -1},
    {"dbg_view", F_PendingDebugOverlay, -1},
    {"dbg_section", F_PendingDebugOverlay, -1},
    {"dbg_slider", F_PendingDebugOverlay, -1},
    {"dbg_drop_down", F_PendingDebugOverlay, -1},
    {"dbg_watch", F_PendingDebugOverlay, -1},
    {"dbg_same_line", F_PendingDebugOverlay, 0},
    {"dbg_button", F_PendingDebugOverlay, -1},
    {"dbg_text_input", F_PendingDebugOverlay, -1},
    {"dbg_checkbox", F_PendingDebugOverlay, -1},
    {"dbg_colour", F_PendingDebugOverlay, -1},
    {"dbg_color", F_PendingDebugOverlay, -1},
    {"dbg_text", F_PendingDebugOverlay, 1},
    {"dbg_text_separator", F_PendingDebugOverlay, -1},
    {"dbg_sprite", F_PendingDebugOverlay, -1},
    {"dbg_view_delete", F_PendingDebugOverlay, 1},
    {"dbg_view_exists", F_PendingDebugOverlay, 1},
    {"dbg_section_delete", F_PendingDebugOverlay, 1},
    {"dbg_section_exists", F_PendingDebugOverlay, 1},
    {"dbg_slider_int", F_PendingDebugOverlay, -1},
    {"dbg_add_font_glyphs", F_PendingDebugOverlay, -1},
    {"dbg_sprite_button", F_PendingDebugOverlay, -1},
    {"dbg_set_view", F_PendingDebugOverlay, 1},
    {"dbg_set_section", F_PendingDebugOverlay, 1},
    {"dbg_control_delete", F_PendingDebugOverlay, 1},
    {"dbg_control_exists", F_PendingDebugOverlay, 1},
    {"dbg_get_gamepad_input", F_PendingDebugOverlay, 0},
    {"is_mouse_over_debug_overlay", F_PendingDebugOverlay, -1},
};

}  // namespace

void InitPendingGraphicFunctions() {
    for (const Row& r : kPendingGraphicsFunctions) Function_Add(r.name, r.handler, r.argc, true);
}
