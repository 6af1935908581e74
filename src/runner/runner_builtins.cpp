#include "runner/runner_builtins.h"

#include "vm/function_registry.h"
#include "vm/reflection_builtins.h"
#include "vm/script.h"

// Of the resource family, the script built-ins are built; the asset lookups
// join them with the asset tables.
void InitResourceFunctions() {
    Function_Add("script_exists", F_ScriptExists, 1, true);
    Function_Add("script_get_name", F_ScriptGetName, 1, true);
    Function_Add("script_execute", F_ScriptExecute, -1, true);
    Function_Add("script_execute_ext", F_ScriptExecuteExt, -1, true);
}

namespace {

struct MiscFunctionRow {
    const char* name;
    PFUNC_BUILTIN handler;
    int argc;  // -1: any number
};

// The miscellaneous family, one row per name in registration order. The event,
// external-function, window, debug-output, gif and alarm rows come before the
// variables when their handlers exist.
constexpr MiscFunctionRow kMiscFunctions[] = {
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
};

}  // namespace

void InitMiscFunctions() {
    for (const MiscFunctionRow& row : kMiscFunctions) Function_Add(row.name, row.handler, row.argc, true);
}
void InitMetroFunctions() {}
