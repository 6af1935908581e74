/*
 * Keeps a table in which a built-in variable's id is its index, with a hash map from name to id
 * beside it. INITIALIZE_Variable_BuiltIn empties both before the two families register, so ids
 * simply follow the order of the Variable_BuiltIn_Add calls. The find functions translate between
 * name and id, and FINALIZE_Variable_Main drops map and table together.
 */
#include "vm/builtin_variables.h"

#include "core/ref_string.h"
#include "platform/dialogs.h"
#include "vm/global_store.h"

RVariableRoutine builtin_variables[MAX_BUILTIN_VARIABLES];
int32_t builtin_numb = 0;
CHashMap<const char*, int32_t>* g_builtinVarLookup = nullptr;
int32_t g_nStartGlobalVariables = 0;

void Variable_BuiltIn_Add(const char* name, PFUNC_VARGET getter, PFUNC_VARSET setter, bool) {
    if (builtin_numb >= MAX_BUILTIN_VARIABLES) {
        ShowMessage("INTERNAL ERROR: Adding too many variables");
        return;
    }
    if (name == nullptr) return;
    RVariableRoutine& entry = builtin_variables[builtin_numb];
    if (entry.f_name != nullptr) ZZStrFree(entry.f_name);
    entry.f_name = ZZStrDup(name);
    entry.f_getroutine = getter;
    entry.f_setroutine = setter;
    // Whether a variable can be set follows from the setter alone; the unnamed bool parameter has
    // no effect.
    entry.f_canset = setter != nullptr;
    if (g_builtinVarLookup == nullptr) g_builtinVarLookup = new CHashMap<const char*, int32_t>(8, true);
    g_builtinVarLookup->Insert(name, builtin_numb);
    ++builtin_numb;
}

int32_t Variable_BuiltIn_Find(const char* name) {
    if (name == nullptr || g_builtinVarLookup == nullptr) return -1;
    const int32_t* id = g_builtinVarLookup->Find(name);
    return id != nullptr ? *id : -1;
}

const char* Variable_BuiltIn_Find_Name(int id) {
    if (id < 0 || id >= builtin_numb) return "<unknown built-in variable>";
    // The text belongs to the table and is freed by ClearTable, so a caller must not keep it
    // across a restart or shutdown.
    return builtin_variables[id].f_name;
}

namespace {

void ClearTable() {
    for (RVariableRoutine& entry : builtin_variables) {
        if (entry.f_name != nullptr) ZZStrFree(entry.f_name);
        entry = RVariableRoutine{};
    }
    builtin_numb = 0;
}

}  // namespace

void INITIALIZE_Variable_BuiltIn() {
    delete g_builtinVarLookup;
    g_builtinVarLookup = new CHashMap<const char*, int32_t>(8, true);
    ClearTable();
    InitLocalVariables();
    InitGlobalVariables();
}

void FINALIZE_Variable_Main() {
    // The name map goes with the table: a name it kept would find an id whose
    // entry is gone.
    delete g_builtinVarLookup;
    g_builtinVarLookup = nullptr;
    ClearTable();
    Variable_Global_Free();
}
