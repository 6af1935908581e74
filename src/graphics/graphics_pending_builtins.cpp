// The graphics family's rows served from other libraries: sprite convex hulls,
// and the debug overlay's controls, whose handlers the overlay (a library above
// this one) hands over through g_pfnDebugOverlayBuiltin. A program without the
// overlay keeps the stand-in, which raises a script error naming what is missing.
#include "graphics/graphics_pending_builtins.h"

#include "core/builtin_function.h"
#include "core/error.h"
#include "vm/function_registry.h"
#include "sprite/sprite_asset_builtins.h"

namespace {

void Missing(const char* what) {
    ZZError("%s: %s is not available yet", GetFunctionName(g_pFunction), what);
}

void F_PendingDebugOverlay(RValue&, CInstance*, CInstance*, int, RValue*) { Missing("the debug overlay"); }

struct Row {
    const char* name;
    PFUNC_BUILTIN handler;
    int argc;
};

const Row kPendingGraphicsFunctions[] = {
    // sprite convex hulls
    {"sprite_get_convex_hull", F_SpriteGetConvexHull, -1},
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
    {"is_keyboard_used_debug_overlay", F_PendingDebugOverlay, -1},
};

}  // namespace

PFUNC_BUILTIN (*g_pfnDebugOverlayBuiltin)(const char* name) = nullptr;

void InitPendingGraphicFunctions() {
    for (const Row& r : kPendingGraphicsFunctions) {
        PFUNC_BUILTIN handler = r.handler;
        // The overlay's own handlers replace its stand-ins when it is linked.
        if (handler == F_PendingDebugOverlay && g_pfnDebugOverlayBuiltin != nullptr) {
            if (PFUNC_BUILTIN real = g_pfnDebugOverlayBuiltin(r.name)) handler = real;
        }
        Function_Add(r.name, handler, r.argc, true);
    }
}
