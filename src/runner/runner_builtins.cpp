#include "runner/runner_builtins.h"

#include "vm/function_registry.h"
#include "vm/script.h"

// Of the resource family, the script built-ins are built; the asset lookups
// join them with the asset tables.
void InitResourceFunctions() {
    Function_Add("script_exists", F_ScriptExists, 1, true);
    Function_Add("script_get_name", F_ScriptGetName, 1, true);
    Function_Add("script_execute", F_ScriptExecute, -1, true);
    Function_Add("script_execute_ext", F_ScriptExecuteExt, -1, true);
}

// The miscellaneous built-ins arrive with the game-control built-ins; until then
// these families register none.
void InitMiscFunctions() {}
void InitMetroFunctions() {}
