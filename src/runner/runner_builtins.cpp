#include "runner/runner_builtins.h"

#include "debug/debug_messages.h"
#include "instance/date_builtins.h"
#include "platform/device_builtins.h"
#include "vm/event_gc_builtins.h"
#include "vm/function_registry.h"
#include "vm/reflection_builtins.h"
#include "vm/script.h"

namespace {

struct MiscFunctionRow {
    const char* name;
    PFUNC_BUILTIN handler;
    int argc;  // -1: any number
};

// The miscellaneous family, one row per name in registration order, in parts:
// these rows, the alarms, the variable rows below, then the dates. The window and
// gif rows join the first part when their handlers exist.
constexpr MiscFunctionRow kMiscFunctions[] = {
    // events
    {"event_inherited", F_EventInherited, 0},
    {"event_perform", F_EventPerform, 2},
    {"event_perform_async", F_EventPerformAsync, 2},
    {"event_user", F_EventUser, 1},
    {"event_perform_object", F_EventObject, 3},
    // external functions
    {"external_define", F_ExternalDefine, -1},
    {"external_call", F_ExternalCall, -1},
    {"external_free", F_ExternalFree, 1},
    // debug output
    {"show_debug_message", F_ShowDebugMessage, -1},
    {"show_debug_message_ext", F_ShowDebugMessageExt, 2},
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

}  // namespace

void InitMiscFunctions() {
    for (const MiscFunctionRow& row : kMiscFunctions) Function_Add(row.name, row.handler, row.argc, true);
    for (const DateFunctionRow& row : g_AlarmFunctions) Function_Add(row.name, row.handler, row.argc, true);
    for (const MiscFunctionRow& row : kMiscVariableFunctions) Function_Add(row.name, row.handler, row.argc, true);
    for (const DateFunctionRow& row : g_DateFunctions) Function_Add(row.name, row.handler, row.argc, true);
}
void InitMetroFunctions() {}
