// The display and window built-ins: the device size and orientation, device
// resets, frame timing, the draw-event switch, the vector sprite settings, and
// the window operations, most of which have fixed answers on a full-screen view.
#include "graphics/display_builtins.h"

#include "core/arguments.h"
#include "core/builtin_args.h"
#include "core/console.h"
#include "core/frame_loop_state.h"
#include "core/game_globals.h"
#include "core/game_header.h"
#include "core/ref_string.h"
#include "core/timing_source.h"
#include "graphics/device.h"
#include "graphics/graphics_state.h"
#include "graphics/pixel_read.h"
#include "platform/device_services.h"
#include "platform/input_state.h"
#include "platform/platform_variables.h"
#include "platform/shell.h"
#include "room/run_room.h"
#include "room/window_colour.h"
#include "room/window_views.h"
#include "sprite/vector_cache.h"
#include "vm/function_registry.h"

#include <atomic>

// The vector sprite settings live with the vector-shape cache (sprite/vector_cache.cpp).
uint8_t g_Visible = 1;
// Holds the last cursor number a script asked for, 0 at the start and again after
// DisplaySettings_Reset. In this code it is only written.
int32_t gMainWindowCursor = 0;

// Puts back the defaults of the settings kept for vector sprites, window visibility and the
// cursor. The frame timing method, the sleep margin and the draw-event switch can also be changed
// by scripts through the handlers below, but they are not touched here and keep their last values.
void DisplaySettings_Reset() {
    g_SWF_AA = g_SVG_AA = false;
    g_SWF_AA_extrascale = g_SVG_AA_extrascale = 1.0f;
    g_VectorShapeLRUSizeLimit = 33554432;
    // Must lie between 0 and 1, the range the script setter clamps to; the assignment here
    // bypasses that clamp.
    g_VectorShapeLRUPruneFraction = 0.01f;
    g_VectorShapeLRUPruneAge = 1800;
    VectorCache_Reset();
    g_Visible = 1;
    gMainWindowCursor = 0;
}

namespace {

// Integers and flags given to this widen to double on the way in. Every int32_t fits a double
// exactly, so sizes and mouse positions lose nothing.
void SetReal(RValue& r, double v) { RValue_SetReal(r, v); }
// Writes the payload, the flags and the kind directly. Whatever the value held before is
// overwritten without being released, so it must not own anything on entry. The same holds for the
// two setters below.
void SetInt32(RValue& r, int32_t v) {
    r.v32 = v;
    r.flags = 0;
    r.kind = VALUE_INT32;
}
void SetInt64(RValue& r, int64_t v) {
    r.v64 = v;
    r.flags = 0;
    r.kind = VALUE_INT64;
}
// A boolean keeps its payload as the double 1.0 or 0.0 in val, not as an integer; only the kind
// tells it apart from a real.
void SetBool(RValue& r, bool v) {
    r.val = v ? 1.0 : 0.0;
    r.flags = 0;
    r.kind = VALUE_BOOL;
}
// Limits a level or fraction to 0 to 1: -0.5 gives 0, 1.7 gives 1 and 0.25 stays as it is. A NaN
// fails both comparisons and comes back unchanged.
float Clamp01(float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

// Gives each handler the one signature that the handler field of Row takes, so a handler made with
// it can go straight into the table.
#define VQ_HANDLER(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
// Casts all five parameters to void so that handlers which ignore some of them compile without
// unused-parameter warnings. It has no effect on parameters that are used afterwards.
#define VQ_UNUSED (void)result, (void)self, (void)other, (void)argc, (void)args

// ---- display ----
VQ_HANDLER(F_DisplayGetWidth) { VQ_UNUSED; SetReal(result, g_DeviceWidth); }
VQ_HANDLER(F_DisplayGetHeight) { VQ_UNUSED; SetReal(result, g_DeviceHeight); }
VQ_HANDLER(F_DisplayGetFrequency) { VQ_UNUSED; SetReal(result, g_DisplayRefresh); }
VQ_HANDLER(F_DisplayGetOrientation) {
    VQ_UNUSED;
    // The window's aspect: landscape 0, portrait 1.
    SetReal(result, GetOrientation());
}
// Passes the new multisample level and vsync choice on first, then asks for a device reset. No
// result is written.
VQ_HANDLER(F_DisplayReset) {
    VQ_UNUSED;
    FixedArgs<2> a(args, argc);
    // Only the low eight bits of the level count: 260 becomes 4 and -1 becomes 255.
    Graphics::SetMultiSample(ZZGetInt32(a.get(), 0) & 0xFF);
    Graphics::SetVSync(ZZGetBool(a.get(), 1));
    // Only raises a flag; the reset does not run inside this call, so the script continues on the
    // device as it is.
    g_DoReset = 1;
}
// Serves both the x and the y query, which therefore both read 0.
VQ_HANDLER(F_DisplayMouseGet) { VQ_UNUSED; SetReal(result, 0); }
// The pointer is not moved. Both arguments are still converted, so whatever ZZGetInt32 does with
// an unsuitable value happens here as it does in the other handlers.
VQ_HANDLER(F_DisplayMouseSet) {
    VQ_UNUSED;
    FixedArgs<2> a(args, argc);
    ZZGetInt32(a.get(), 0);
    ZZGetInt32(a.get(), 1);
}
VQ_HANDLER(F_DrawEnableDrawEvent) {
    VQ_UNUSED;
    FixedArgs<1> a(args, argc);
    Draw_Automatic = ZZGetBool(a.get(), 0);
}
VQ_HANDLER(F_DisplaySetWindowsAlternateSync) { VQ_UNUSED; SetReal(result, 0); }
// Only the lowest bit of the argument is passed on: 1 and 3 both give 1, while 0 and 2 give 0.
VQ_HANDLER(F_DisplaySetUIVisibility) {
    VQ_UNUSED;
    FixedArgs<1> a(args, argc);
    dbg_csol->Output("Calling DisplaySetUIVisibility");
    DisplaySetUIVisibility(ZZGetInt32(a.get(), 0) & 1);
    SetReal(result, 0);
}
// Keeps the stored method and the timer in step: methods 0 and 1 run the game timer at a fixed
// rate, method 2 does not.
VQ_HANDLER(F_DisplaySetTimingMethod) {
    VQ_UNUSED;
    FixedArgs<1> a(args, argc);
    const int32_t method = ZZGetInt32(a.get(), 0);
    // A method outside 0 to 2 is ignored before anything is written, so the old method and the
    // timer's rate mode both stay.
    if (method < 0 || method > 2) return;
    g_FrameTimingMethod = method;
    g_GameTimer.SetFixedRate(method != 2);
}
VQ_HANDLER(F_DisplayGetTimingMethod) { VQ_UNUSED; SetReal(result, g_FrameTimingMethod); }
VQ_HANDLER(F_DisplaySetSleepMargin) {
    VQ_UNUSED;
    FixedArgs<1> a(args, argc);
    g_SleepMargin = ZZGetInt32(a.get(), 0);
}
// The margin is read back as an unsigned number: 10 returns 10, but a margin set to -1 returns
// 4294967295.
VQ_HANDLER(F_DisplayGetSleepMargin) { VQ_UNUSED; SetReal(result, static_cast<uint32_t>(g_SleepMargin)); }

// ---- vector sprite settings ----
VQ_HANDLER(F_DrawEnableSWFAA) { VQ_UNUSED; FixedArgs<1> a(args, argc); g_SWF_AA = ZZGetBool(a.get(), 0); }
VQ_HANDLER(F_DrawEnableSVGAA) { VQ_UNUSED; FixedArgs<1> a(args, argc); g_SVG_AA = ZZGetBool(a.get(), 0); }
// The level is clamped before it is stored, so 2.5 is kept as 1. It is held apart from the on/off
// switch, and setting one leaves the other alone.
VQ_HANDLER(F_DrawSetSWFAALevel) {
    VQ_UNUSED;
    FixedArgs<1> a(args, argc);
    g_SWF_AA_extrascale = Clamp01(ZZGetFloat(a.get(), 0));
}
VQ_HANDLER(F_DrawSetSVGAALevel) {
    VQ_UNUSED;
    FixedArgs<1> a(args, argc);
    g_SVG_AA_extrascale = Clamp01(ZZGetFloat(a.get(), 0));
}
// The level is stored as a float, so one set as 0.1 reads back as about 0.1000000015.
VQ_HANDLER(F_DrawGetSWFAALevel) { VQ_UNUSED; SetReal(result, g_SWF_AA_extrascale); }
VQ_HANDLER(F_DrawGetSVGAALevel) { VQ_UNUSED; SetReal(result, g_SVG_AA_extrascale); }
// The limit goes through the cache's own setter, while the prune fraction and age are assigned
// directly.
VQ_HANDLER(F_VectorSpriteCacheLimit) {
    VQ_UNUSED;
    FixedArgs<1> a(args, argc);
    SetVectorShapeLRUSize(ZZGetInt32(a.get(), 0));
}
VQ_HANDLER(F_VectorSpriteCachePruneFraction) {
    VQ_UNUSED;
    FixedArgs<1> a(args, argc);
    g_VectorShapeLRUPruneFraction = Clamp01(ZZGetFloat(a.get(), 0));
}
// Unlike the fraction, the age is stored without a range check, negative values included.
VQ_HANDLER(F_VectorSpriteCachePruneAge) {
    VQ_UNUSED;
    FixedArgs<1> a(args, argc);
    g_VectorShapeLRUPruneAge = ZZGetInt32(a.get(), 0);
}
VQ_HANDLER(F_VectorSpriteCacheGetLimit) { VQ_UNUSED; SetInt32(result, g_VectorShapeLRUSizeLimit); }
VQ_HANDLER(F_VectorSpriteCacheGetPruneFraction) { VQ_UNUSED; SetReal(result, g_VectorShapeLRUPruneFraction); }
VQ_HANDLER(F_VectorSpriteCacheGetPruneAge) {
    VQ_UNUSED;
    // Keeps the low 32 bits and reads them as signed. Any age set through the handler above came
    // from an int32_t, so it returns unchanged: 1800 gives 1800 and -1 gives -1.
    SetInt32(result, static_cast<int32_t>(static_cast<uint32_t>(g_VectorShapeLRUPruneAge & 0xFFFFFFFF)));
}
VQ_HANDLER(F_VectorSpriteCacheGetUsed) { VQ_UNUSED; SetInt32(result, g_VectorShapeLRUCurrSize); }
VQ_HANDLER(F_VectorSpriteCacheGetMaxUsed) { VQ_UNUSED; SetInt32(result, g_VectorShapeLRUMaxSize); }
// The age is returned as a 64-bit integer, where the other cache queries answer with a 32-bit
// integer or a real.
VQ_HANDLER(F_VectorSpriteCacheGetOldestEntryAge) { VQ_UNUSED; SetInt64(result, GetVectorShapeLRUOldestEntryAge()); }

// ---- window ----
// The operations that do nothing here (the argument of the full-screen switch
// is read as the platform would).
VQ_HANDLER(F_WindowNothing) { VQ_UNUSED; }
VQ_HANDLER(F_WindowSetFullscreen) {
    VQ_UNUSED;
    FixedArgs<1> a(args, argc);
    GR_Window_Set_FullScreen(ZZGetBool(a.get(), 0));
}
// window_set_visible is bound to the handler that does nothing, so a script cannot change this
// answer through it.
VQ_HANDLER(F_WindowGetVisible) { VQ_UNUSED; SetReal(result, g_Visible); }
VQ_HANDLER(F_WindowAnswerOne) { VQ_UNUSED; SetReal(result, 1); }
VQ_HANDLER(F_WindowAnswerZero) { VQ_UNUSED; SetReal(result, 0); }
// The text is converted in every case, but it reaches the window only when g_wadVersion is 2 or 3;
// otherwise the call has no effect.
VQ_HANDLER(F_WindowSetCaption) {
    VQ_UNUSED;
    FixedArgs<1> a(args, argc);
    const char* text = ZZGetString(a.get(), 0);
    if (g_wadVersion == 2 || g_wadVersion == 3) GR_Window_Set_Caption(text, false);
}
VQ_HANDLER(F_WindowGetCaption) {
    VQ_UNUSED;
    const char* caption = GR_Window_Get_Caption();
    // A null caption becomes an empty string, so the script always receives a string.
    ZZCreateString(&result, caption != nullptr ? caption : "");
}
// The number is stored without a check. window_get_cursor is bound to the fixed zero answer and
// does not return it.
VQ_HANDLER(F_WindowSetCursor) {
    VQ_UNUSED;
    FixedArgs<1> a(args, argc);
    gMainWindowCursor = ZZGetInt32(a.get(), 0);
}
VQ_HANDLER(F_WindowSetColour) {
    VQ_UNUSED;
    FixedArgs<1> a(args, argc);
    GR_Window_Set_Color(ZZGetUint32(a.get(), 0));
}
VQ_HANDLER(F_WindowGetColour) { VQ_UNUSED; SetReal(result, GR_Window_Get_Color()); }
VQ_HANDLER(F_WindowSetMinWidth) { VQ_UNUSED; FixedArgs<1> a(args, argc); GR_Window_Set_Min_Width(ZZGetInt32(a.get(), 0)); }
VQ_HANDLER(F_WindowSetMaxWidth) { VQ_UNUSED; FixedArgs<1> a(args, argc); GR_Window_Set_Max_Width(ZZGetInt32(a.get(), 0)); }
VQ_HANDLER(F_WindowSetMinHeight) {
    VQ_UNUSED;
    FixedArgs<1> a(args, argc);
    GR_Window_Set_Min_Height(ZZGetInt32(a.get(), 0));
}
VQ_HANDLER(F_WindowSetMaxHeight) {
    VQ_UNUSED;
    FixedArgs<1> a(args, argc);
    GR_Window_Set_Max_Height(ZZGetInt32(a.get(), 0));
}
// C++ leaves open the order in which the four conversions in the call below run, so none of them
// may depend on another.
VQ_HANDLER(F_WindowSetRectangle) {
    VQ_UNUSED;
    FixedArgs<4> a(args, argc);
    RValue* v = a.get();
    // Moves nothing here; the window only remembers that it was placed.
    GR_Window_Set_Rectangle(ZZGetInt32(v, 0), ZZGetInt32(v, 1), ZZGetInt32(v, 2), ZZGetInt32(v, 3));
}
VQ_HANDLER(F_WindowGetWidth) { VQ_UNUSED; SetReal(result, g_DeviceWidth); }
VQ_HANDLER(F_WindowGetHeight) { VQ_UNUSED; SetReal(result, g_DeviceHeight); }
VQ_HANDLER(F_WindowGetVisibleRects) {
    VQ_UNUSED;
    // The platform reports no rectangles.
    CreateArray(result, 0, nullptr);
}
VQ_HANDLER(F_WindowMouseGetX) { VQ_UNUSED; SetReal(result, GR_Window_Mouse_Get_X()); }
VQ_HANDLER(F_WindowMouseGetY) { VQ_UNUSED; SetReal(result, GR_Window_Mouse_Get_Y()); }
// Answers with a boolean false, not the real 0 that the other fixed answers use, so the script
// sees a different value kind.
VQ_HANDLER(F_WindowMouseGetLocked) { VQ_UNUSED; SetBool(result, false); }
// The view number is passed on unchecked; what an unused or out-of-range number gives is decided
// by GR_Window_View_Mouse_Get_X.
VQ_HANDLER(F_WindowViewMouseGetX) {
    VQ_UNUSED;
    FixedArgs<1> a(args, argc);
    SetReal(result, GR_Window_View_Mouse_Get_X(ZZGetInt32(a.get(), 0)));
}
VQ_HANDLER(F_WindowViewMouseGetY) {
    VQ_UNUSED;
    FixedArgs<1> a(args, argc);
    SetReal(result, GR_Window_View_Mouse_Get_Y(ZZGetInt32(a.get(), 0)));
}
// Shared by the x and y queries: converts the pointer position in slot 0 through the room's views
// and returns the axis asked for.
int32_t ViewsMouse(bool wantY) {
    // Without a current room there are no views to convert through, so the raw pointer position is
    // the answer.
    if (Run_Room == nullptr) return wantY ? g_MousePosY[0] : g_MousePosX[0];
    int32_t x = 0, y = 0;
    // The conversion takes and gives both coordinates together, so each query converts the pair
    // and drops one half. x and y start at 0 so that they are defined whatever the conversion
    // writes.
    GR_Window_Views_Convert(g_MousePosX[0], g_MousePosY[0], &x, &y, true);
    return wantY ? y : x;
}
VQ_HANDLER(F_WindowViewsMouseGetX) { VQ_UNUSED; SetReal(result, ViewsMouse(false)); }
VQ_HANDLER(F_WindowViewsMouseGetY) { VQ_UNUSED; SetReal(result, ViewsMouse(true)); }

// One registration: the name scripts call, the function that runs and the argument count handed to
// Function_Add. The table fills the fields by position, so their order must not change.
struct Row {
    const char* name;
    PFUNC_BUILTIN handler;
    int argc;
};

// The only link between script names and the handlers above, which are private to this namespace.
// Several names may share a handler, as the color and colour spellings do, and operations without
// an effect reuse the nothing, one and zero handlers. A new built-in needs a row here to be
// callable.
const Row kDisplayFunctions[] = {
    {"display_get_width", F_DisplayGetWidth, 0},
    {"display_get_height", F_DisplayGetHeight, 0},
    {"display_get_frequency", F_DisplayGetFrequency, 0},
    {"display_get_orientation", F_DisplayGetOrientation, 0},
    {"display_reset", F_DisplayReset, 1},
    {"display_mouse_get_x", F_DisplayMouseGet, 0},
    {"display_mouse_get_y", F_DisplayMouseGet, 0},
    {"display_mouse_set", F_DisplayMouseSet, 2},
    {"draw_enable_drawevent", F_DrawEnableDrawEvent, 1},
    {"display_set_windows_alternate_sync", F_DisplaySetWindowsAlternateSync, 1},
    {"display_set_ui_visibility", F_DisplaySetUIVisibility, 1},
    {"display_set_timing_method", F_DisplaySetTimingMethod, 1},
    {"display_get_timing_method", F_DisplayGetTimingMethod, 0},
    {"display_set_sleep_margin", F_DisplaySetSleepMargin, 1},
    {"display_get_sleep_margin", F_DisplayGetSleepMargin, 0},
    {"window_set_visible", F_WindowNothing, 1},
    {"window_get_visible", F_WindowGetVisible, 0},
    {"window_set_fullscreen", F_WindowSetFullscreen, 1},
    {"window_get_fullscreen", F_WindowAnswerOne, 0},
    {"window_set_showicons", F_WindowNothing, 1},
    {"window_get_showicons", F_WindowAnswerZero, 0},
    {"window_set_stayontop", F_WindowNothing, 1},
    {"window_get_stayontop", F_WindowAnswerZero, 0},
    {"window_set_sizeable", F_WindowNothing, 1},
    {"window_get_sizeable", F_WindowAnswerZero, 0},
    {"window_set_showborder", F_WindowNothing, 1},
    {"window_get_showborder", F_WindowAnswerOne, 0},
    {"window_set_caption", F_WindowSetCaption, 1},
    {"window_get_caption", F_WindowGetCaption, 0},
    {"window_set_cursor", F_WindowSetCursor, 1},
    {"window_get_cursor", F_WindowAnswerZero, 0},
    {"window_set_color", F_WindowSetColour, 1},
    {"window_set_colour", F_WindowSetColour, 1},
    {"window_get_color", F_WindowGetColour, 0},
    {"window_get_colour", F_WindowGetColour, 0},
    {"window_enable_borderless_fullscreen", F_WindowNothing, 1},
    {"window_get_borderless_fullscreen", F_WindowAnswerZero, 0},
    {"window_set_min_width", F_WindowSetMinWidth, 1},
    {"window_set_max_width", F_WindowSetMaxWidth, 1},
    {"window_set_min_height", F_WindowSetMinHeight, 1},
    {"window_set_max_height", F_WindowSetMaxHeight, 1},
    {"window_set_position", F_WindowNothing, 2},
    {"window_set_size", F_WindowNothing, 2},
    {"window_set_rectangle", F_WindowSetRectangle, 4},
    {"window_center", F_WindowNothing, 0},
    {"window_default", F_WindowNothing, 0},
    {"window_get_x", F_WindowAnswerZero, 0},
    {"window_get_y", F_WindowAnswerZero, 0},
    {"window_get_width", F_WindowGetWidth, 0},
    {"window_get_height", F_WindowGetHeight, 0},
    {"window_get_visible_rects", F_WindowGetVisibleRects, 4},
    {"window_minimise", F_WindowNothing, 0},
    {"window_minimize", F_WindowNothing, 0},
    {"window_restore", F_WindowNothing, 0},
    {"window_mouse_get_x", F_WindowMouseGetX, 0},
    {"window_mouse_get_y", F_WindowMouseGetY, 0},
    {"window_mouse_set", F_WindowNothing, 2},
    {"window_mouse_set_locked", F_WindowNothing, 1},
    {"window_mouse_get_locked", F_WindowMouseGetLocked, 0},
    {"window_mouse_get_delta_x", F_WindowAnswerZero, 0},
    {"window_mouse_get_delta_y", F_WindowAnswerZero, 0},
    {"window_view_mouse_get_x", F_WindowViewMouseGetX, 1},
    {"window_view_mouse_get_y", F_WindowViewMouseGetY, 1},
    {"window_view_mouse_set", F_WindowNothing, 3},
    {"window_views_mouse_get_x", F_WindowViewsMouseGetX, 0},
    {"window_views_mouse_get_y", F_WindowViewsMouseGetY, 0},
    {"window_views_mouse_set", F_WindowNothing, 2},
    {"draw_enable_swf_aa", F_DrawEnableSWFAA, 1},
    {"draw_set_swf_aa_level", F_DrawSetSWFAALevel, 1},
    {"draw_get_swf_aa_level", F_DrawGetSWFAALevel, 0},
    {"draw_enable_svg_aa", F_DrawEnableSVGAA, 1},
    {"draw_set_svg_aa_level", F_DrawSetSVGAALevel, 1},
    {"draw_get_svg_aa_level", F_DrawGetSVGAALevel, 0},
    {"vector_sprite_cache_limit", F_VectorSpriteCacheLimit, 1},
    {"vector_sprite_cache_prune_fraction", F_VectorSpriteCachePruneFraction, 1},
    {"vector_sprite_cache_prune_age", F_VectorSpriteCachePruneAge, 1},
    {"vector_sprite_cache_get_limit", F_VectorSpriteCacheGetLimit, 0},
    {"vector_sprite_cache_get_prune_fraction", F_VectorSpriteCacheGetPruneFraction, 0},
    {"vector_sprite_cache_get_prune_age", F_VectorSpriteCacheGetPruneAge, 0},
    {"vector_sprite_cache_get_used", F_VectorSpriteCacheGetUsed, 0},
    {"vector_sprite_cache_get_max_used", F_VectorSpriteCacheGetMaxUsed, 0},
    {"vector_sprite_cache_get_oldest_entry_age", F_VectorSpriteCacheGetOldestEntryAge, 0},
};

}  // namespace

// Registers the rows in table order. The names are string literals and the handlers plain
// functions, so both stay valid for the whole run even if the registry keeps the pointers.
void InitDisplayFunctions() {
    for (const Row& r : kDisplayFunctions) Function_Add(r.name, r.handler, r.argc, true);
}
