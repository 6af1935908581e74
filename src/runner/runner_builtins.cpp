/*
 * Registers a mixed family of script functions and supplies the handlers for game speed, extension
 * information and unsupported Windows tablet calls. Constant tables pair a script name with a
 * handler and an argument count, and InitMiscFunctions and InitMetroFunctions pass them row by row
 * to Function_Add. At run time a handler reads its arguments, calls the timer or the extension
 * code and writes its answer into result. Handlers for the other rows come from the included
 * headers. The order of the tables and of their rows is the registration order, so inserting or
 * moving a row shifts those behind it.
 */
#include "runner/runner_builtins.h"

#include "core/arguments.h"
#include "core/builtin_args.h"
#include "core/builtin_function.h"
#include "core/console.h"
#include "core/error.h"
#include "core/game_header.h"
#include "core/timing_source.h"
#include "debug/callstack_builtins.h"
#include "debug/debug_messages.h"
#include "debug/overlay_builtins.h"
#include "extension/extension_info.h"
#include "extension/extension_package.h"
#include "instance/date_builtins.h"
#include "platform/device_builtins.h"
#include "texture/gif_builtins.h"
#include "vm/event_gc_builtins.h"
#include "vm/function_registry.h"
#include "sequence/flex_builtins.h"
#include "vm/reflection_builtins.h"
#include "vm/script.h"

namespace {

// Overwrites the three fields without releasing what result held before, so it suits a result that
// owns nothing yet. The kind must match the field written, as it tells readers to take val as a
// double.
void SetReal(RValue& result, double value) {
    result.val = value;
    result.flags = 0;
    result.kind = VALUE_REAL;
}

// ---- window stubs ----

void F_WindowNothing(RValue&, CInstance*, CInstance*, int, RValue*) {}

// ---- game speed ----

void F_GameSetSpeed(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Both arguments are converted before the speed is judged, so a bad type argument is noticed
    // even when the speed is negative or zero.
    FixedArgs<2> a(args, argc);
    const double speed = ZZGetReal(a.get(), 0);
    const int32_t type = ZZGetInt32(a.get(), 1);
    // A negative speed reports the error and leaves the timer as it was.
    if (speed < 0) {
        ZZError("game_set_speed() - game time can't run backwards");
        return;
    }
    // Zero is handled before the type is looked at, because it means the same in both units and
    // would be a division by zero in the last branch.
    if (speed == 0)
        g_GameTimer.SetFrameRate(0);
    else if (type == 0)
        g_GameTimer.SetFrameRate(speed);
    else if (type == 1)
        g_GameTimer.SetFrameRate(1000000.0 / speed);
}

// The reverse of F_GameSetSpeed: type 0 returns frames per second, and 50 frames per second read
// with type 1 give 20000 microseconds. Unlike the setter, it treats any type other than 0 as
// microseconds.
void F_GameGetSpeed(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    const double fps = g_GameTimer.GetFPS();
    SetReal(result, ZZGetInt32(a.get(), 0) == 0 ? fps : 1000000.0 / fps);
}

// ---- extension information ----
// Each checks its argument count first, then addresses the package by name.

bool ExtensionArgs(int argc, int expect, const char* name) {
    // Returns false after reporting the error, and the callers then leave result untouched. The
    // check comes before any argument is read, so a call without arguments does not reach past the
    // end of args.
    if (argc == expect) return true;
    // Only two wordings exist: an expected count other than 1 gets the two-argument text. A
    // function that takes three would need its own message.
    ZZError(expect == 1 ? "%s() - requires one argument to be passed in" : "%s() - requires two arguments to be passed in",
            name);
    return false;
}

// Turns the name in the first argument into a package index. A null name gives -1, which
// F_ExtensionExists reads as not found and the other handlers pass on as it is.
int ExtensionIndex(RValue* args) {
    const char* name = ZZGetString(args, 0);
    return name != nullptr ? Extension_FindName(name) : -1;
}

void F_ExtensionExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Index 0 is a valid package, hence the test for >= 0 rather than for a nonzero value. The
    // answer is a real 1 or 0.
    if (ExtensionArgs(argc, 1, "extension_exists")) SetReal(result, ExtensionIndex(args) >= 0 ? 1.0 : 0.0);
}
// This and the next three handlers share one shape: check the count, look up the index, and let
// the extension code fill result. They do not test the index themselves, so an unknown name is
// left to the called function.
void F_ExtensionGetVersion(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (ExtensionArgs(argc, 1, "extension_get_version")) Extension_GetVersion(ExtensionIndex(args), &result);
}
void F_ExtensionGetOptions(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (ExtensionArgs(argc, 1, "extension_get_options")) Extension_Option_GetOptions(ExtensionIndex(args), &result);
}
void F_ExtensionGetOptionCount(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (ExtensionArgs(argc, 1, "extension_get_option_count")) Extension_Option_GetCount(ExtensionIndex(args), &result);
}
void F_ExtensionGetOptionNames(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (ExtensionArgs(argc, 1, "extension_get_option_names")) Extension_Option_GetNames(ExtensionIndex(args), &result);
}
// The only extension handler with two arguments: the package name first, then the option name.
void F_ExtensionGetOptionValue(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!ExtensionArgs(argc, 2, "extension_get_option_value")) return;
    const char* option = ZZGetString(args, 1);
    // A null option name is replaced by an empty string, so the lookup gets a valid pointer in
    // either case.
    Extension_Option_GetValue(ExtensionIndex(args), option != nullptr ? option : "", &result);
}

// ---- the unsupported desktop-tablet platforms ----

void F_Win8Unsupported(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // The answer is set to 0 first, so a script that tests it, for instance for a touchscreen,
    // reads false. The arguments are ignored, which lets one handler serve rows with different
    // argument counts.
    SetReal(result, 0);
    dbg_csol->Output("Windows8 functionality not supported\n");
}

// Same behaviour as F_Win8Unsupported; a separate handler is needed only because the console text
// names the other platform.
void F_UwpUnsupported(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, 0);
    dbg_csol->Output("Windows UWP functionality not supported\n");
}

// Plain constant data, so the tables need no construction at start-up and do not depend on
// initialisation order. The names are string literals and stay valid for the whole run.
struct MiscFunctionRow {
    const char* name;
    PFUNC_BUILTIN handler;
    int argc;  // -1: any number
};

// The miscellaneous family, one row per name in registration order, in parts:
// the events, the external calls (left out for a workshop game), the rows up to
// the alarms, the alarms, the variable rows, the dates, then the game speed and
// extension rows.
constexpr MiscFunctionRow kMiscEventFunctions[] = {
    {"event_inherited", F_EventInherited, 0},
    {"event_perform", F_EventPerform, 2},
    {"event_perform_async", F_EventPerformAsync, 2},
    {"event_user", F_EventUser, 1},
    {"event_perform_object", F_EventObject, 3},
};

// Kept in a table of its own so that InitMiscFunctions can leave out the three rows together
// without disturbing the order of the rest.
constexpr MiscFunctionRow kMiscExternalFunctions[] = {
    {"external_define", F_ExternalDefine, -1},
    {"external_call", F_ExternalCall, -1},
    {"external_free", F_ExternalFree, 1},
};

// The three window rows share a handler that reads no arguments and writes no result. Rows with -1
// have to inspect argc themselves, since no fixed count is registered for them.
constexpr MiscFunctionRow kMiscFunctions[] = {
    // window stubs
    {"window_handle", F_WindowNothing, 0},
    {"window_device", F_WindowNothing, 0},
    {"window_post_message", F_WindowNothing, 1},
    // debug output
    {"show_debug_message", F_ShowDebugMessage, -1},
    {"show_debug_message_ext", F_ShowDebugMessageExt, 2},
    {"show_debug_overlay", F_ShowDebugOverlay, -1},
    {"is_debug_overlay_open", F_IsDebugOverlayOpen, 0},
    {"show_debug_log", F_ShowDebugLog, 1},
    {"debug_event", F_DebugEvent, -1},
    {"debug_get_callstack", F_VMGetCallStack, 0},
    // animated images
    {"gif_add_surface", F_GifAddSurface, 3},
    {"gif_save", F_GifSave, 2},
    {"gif_save_buffer", F_GifSaveBuffer, 1},
    {"gif_open", F_GifOpen, -1},
};

// After the alarms: variables, structs, statics and the collector; the dates follow them.
constexpr MiscFunctionRow kMiscVariableFunctions[] = {
    // variables, structs and statics
    {"variable_global_exists", F_VariableGlobalExists, 1},
    {"variable_global_get", F_VariableGlobalGet, 1},
    {"variable_global_set", F_VariableGlobalSet, 2},
    {"variable_instance_exists", F_VariableInstanceExists, 2},
    {"variable_instance_get", F_VariableInstanceGet, 2},
    {"variable_instance_set", F_VariableInstanceSet, 3},
    {"variable_instance_get_names", F_VariableInstanceGetNames, 1},
    {"variable_instance_names_count", F_VariableInstanceNamesCount, 1},
    {"variable_struct_exists", F_VariableInstanceExists, 2},
    {"variable_struct_get", F_VariableInstanceGet, 2},
    {"variable_struct_set", F_VariableInstanceSet, 3},
    {"variable_struct_set_pre", F_VariableInstanceSetPre, 3},
    {"variable_struct_set_post", F_VariableInstanceSetPost, 3},
    {"variable_struct_get_names", F_VariableInstanceGetNames, 1},
    {"variable_struct_names_count", F_VariableInstanceNamesCount, 1},
    {"variable_struct_remove", F_VariableInstanceRemove, 2},
    {"variable_clone", F_VariableClone, -1},
    {"variable_get_hash", F_VariableGetHash, 1},
    {"struct_exists", F_VariableInstanceExists, 2},
    {"struct_exists_from_hash", F_VariableInstanceExistsFromHash, 2},
    {"struct_get", F_VariableInstanceGet, 2},
    {"struct_get_from_hash", F_VariableInstanceGetFromHash, 2},
    {"struct_set", F_VariableInstanceSet, 3},
    {"struct_set_from_hash", F_VariableInstanceSetFromHash, 3},
    {"struct_get_names", F_VariableInstanceGetNames, 1},
    {"struct_names_count", F_VariableInstanceNamesCount, 1},
    {"struct_remove", F_VariableInstanceRemove, 2},
    {"struct_remove_from_hash", F_VariableInstanceRemoveFromHash, 2},
    {"struct_foreach", F_VariableInstanceForeach, 2},
    {"static_get", F_StaticGet, 1},
    {"static_set", F_StaticSet, 2},
    // garbage collector
    {"gc_collect", F_GCCollect, 0},
    {"gc_enable", F_GCEnable, 1},
    {"gc_is_enabled", F_GCIsEnabled, 0},
    {"gc_get_stats", F_GCGetStats, 0},
    {"gc_target_frame_time", F_GCTargetFrameTime, 1},
    {"gc_get_target_frame_time", F_GCGetTargetFrameTime, 1},
    // clipboard
    {"clipboard_has_text", F_ClipboardHasText, 0},
    {"clipboard_set_text", F_ClipboardSetText, 1},
    {"clipboard_get_text", F_ClipboardGetText, 0},
};

// After the dates.
constexpr MiscFunctionRow kMiscSpeedFunctions[] = {
    // game speed
    {"game_set_speed", F_GameSetSpeed, 2},
    {"game_get_speed", F_GameGetSpeed, 2},
    // extension information
    {"extension_exists", F_ExtensionExists, 1},
    {"extension_get_version", F_ExtensionGetVersion, 1},
    {"extension_get_options", F_ExtensionGetOptions, 1},
    {"extension_get_option_count", F_ExtensionGetOptionCount, 1},
    {"extension_get_option_names", F_ExtensionGetOptionNames, 1},
    {"extension_get_option_value", F_ExtensionGetOptionValue, 2},
};

// These names are registered although nothing stands behind them, so a script that mentions one
// still finds a function, gets 0 and leaves a line on the debug console. The counts belong to the
// individual name: win8_appbar_add_element takes 6 arguments, its uwp counterpart 7.
constexpr MiscFunctionRow kMetroFunctions[] = {
    {"win8_livetile_tile_notification", F_Win8Unsupported, 4},
    {"win8_livetile_tile_clear", F_Win8Unsupported, 0},
    {"win8_livetile_badge_notification", F_Win8Unsupported, 1},
    {"win8_livetile_badge_clear", F_Win8Unsupported, 0},
    {"win8_livetile_queue_enable", F_Win8Unsupported, 1},
    {"win8_appbar_enable", F_Win8Unsupported, 1},
    {"win8_appbar_add_element", F_Win8Unsupported, 6},
    {"win8_appbar_remove_element", F_Win8Unsupported, 1},
    {"win8_share_image", F_Win8Unsupported, 3},
    {"win8_share_screenshot", F_Win8Unsupported, 2},
    {"win8_share_file", F_Win8Unsupported, 3},
    {"win8_share_url", F_Win8Unsupported, 3},
    {"win8_share_text", F_Win8Unsupported, 3},
    {"win8_settingscharm_add_entry", F_Win8Unsupported, 2},
    {"win8_settingscharm_add_html_entry", F_Win8Unsupported, 3},
    {"win8_settingscharm_add_xaml_entry", F_Win8Unsupported, 4},
    {"win8_settingscharm_set_xaml_property", F_Win8Unsupported, 4},
    {"win8_settingscharm_get_xaml_property", F_Win8Unsupported, 3},
    {"win8_settingscharm_remove_entry", F_Win8Unsupported, 1},
    {"win8_search_enable", F_Win8Unsupported, 1},
    {"win8_search_disable", F_Win8Unsupported, 0},
    {"win8_search_add_suggestions", F_Win8Unsupported, 1},
    {"win8_device_touchscreen_available", F_Win8Unsupported, 0},
    {"win8_secondarytile_pin", F_Win8Unsupported, 8},
    {"win8_secondarytile_delete", F_Win8Unsupported, 1},
    {"win8_secondarytile_badge_notification", F_Win8Unsupported, 2},
    {"win8_livetile_notification_begin", F_Win8Unsupported, 1},
    {"win8_livetile_notification_secondary_begin", F_Win8Unsupported, 2},
    {"win8_livetile_notification_expiry", F_Win8Unsupported, 1},
    {"win8_livetile_notification_tag", F_Win8Unsupported, 1},
    {"win8_livetile_notification_text_add", F_Win8Unsupported, 1},
    {"win8_livetile_notification_image_add", F_Win8Unsupported, 1},
    {"win8_livetile_notification_end", F_Win8Unsupported, 0},
    {"uwp_livetile_tile_clear", F_UwpUnsupported, 0},
    {"uwp_livetile_badge_notification", F_UwpUnsupported, 1},
    {"uwp_livetile_badge_clear", F_UwpUnsupported, 0},
    {"uwp_livetile_queue_enable", F_UwpUnsupported, 1},
    {"uwp_secondarytile_pin", F_UwpUnsupported, 8},
    {"uwp_secondarytile_delete", F_UwpUnsupported, 1},
    {"uwp_secondarytile_badge_notification", F_UwpUnsupported, 2},
    {"uwp_secondarytile_tile_clear", F_UwpUnsupported, 1},
    {"uwp_secondarytile_badge_clear", F_UwpUnsupported, 1},
    {"uwp_livetile_notification_begin", F_UwpUnsupported, 1},
    {"uwp_livetile_notification_secondary_begin", F_UwpUnsupported, 2},
    {"uwp_livetile_notification_expiry", F_UwpUnsupported, 1},
    {"uwp_livetile_notification_tag", F_UwpUnsupported, 1},
    {"uwp_livetile_notification_text_add", F_UwpUnsupported, 1},
    {"uwp_livetile_notification_image_add", F_UwpUnsupported, 1},
    {"uwp_livetile_notification_end", F_UwpUnsupported, 0},
    {"uwp_livetile_notification_template_add", F_UwpUnsupported, 1},
    {"uwp_appbar_enable", F_UwpUnsupported, 1},
    {"uwp_appbar_add_element", F_UwpUnsupported, 7},
    {"uwp_appbar_remove_element", F_UwpUnsupported, 1},
    {"uwp_device_touchscreen_available", F_UwpUnsupported, 0},
};

}  // namespace

// Call it once per set-up of the function registry. The sequence of loops fixes the registration
// order, with the alarm and date tables slotted between the local ones, so a new table has to go
// at the place where its functions should appear.
void InitMiscFunctions() {
    // The flex-panel family registers first.
    InitYogaFunctions();
    for (const MiscFunctionRow& row : kMiscEventFunctions) Function_Add(row.name, row.handler, row.argc, true);
    // Tested only here, at registration. Changing g_SteamWorkshop later neither adds nor removes
    // the external functions, so it has to be settled before this call.
    if (!g_SteamWorkshop)
        for (const MiscFunctionRow& row : kMiscExternalFunctions) Function_Add(row.name, row.handler, row.argc, true);
    for (const MiscFunctionRow& row : kMiscFunctions) Function_Add(row.name, row.handler, row.argc, true);
    // The alarm and date rows have a row type of their own, with the same three fields, which is
    // why they cannot share a table or a loop with the others.
    for (const DateFunctionRow& row : g_AlarmFunctions) Function_Add(row.name, row.handler, row.argc, true);
    for (const MiscFunctionRow& row : kMiscVariableFunctions) Function_Add(row.name, row.handler, row.argc, true);
    for (const DateFunctionRow& row : g_DateFunctions) Function_Add(row.name, row.handler, row.argc, true);
    for (const MiscFunctionRow& row : kMiscSpeedFunctions) Function_Add(row.name, row.handler, row.argc, true);
}

// Separate from InitMiscFunctions, so the caller decides whether and when these stubs are
// registered.
void InitMetroFunctions() {
    for (const MiscFunctionRow& row : kMetroFunctions) Function_Add(row.name, row.handler, row.argc, true);
}
