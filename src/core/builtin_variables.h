// The registry of built-in variables: native getters and setters that game code
// reaches as if they were variables. A built-in variable's id is its table index.
#pragma once

#include "core/hash_map.h"
#include "core/value.h"

#include <cstdint>

// Getter: (self, array index, result) -> success. Setter: (self, array index, value) -> success.
using PFUNC_VARGET = bool (*)(CInstance* self, int arrayIndex, RValue* result);
using PFUNC_VARSET = bool (*)(CInstance* self, int arrayIndex, RValue* value);

struct RVariableRoutine {
    char* f_name;
    PFUNC_VARGET f_getroutine;
    PFUNC_VARSET f_setroutine;
    bool f_canset;
};

constexpr int32_t MAX_BUILTIN_VARIABLES = 500;

extern RVariableRoutine builtin_variables[MAX_BUILTIN_VARIABLES];
extern int32_t builtin_numb;
// Name (the registering code's constant text) to id.
extern CHashMap<const char*, int32_t>* g_builtinVarLookup;

// Appends a built-in variable; the flag is accepted and not kept.
void Variable_BuiltIn_Add(const char* name, PFUNC_VARGET getter, PFUNC_VARSET setter, bool flag);
// The id of the built-in variable, or -1.
int32_t Variable_BuiltIn_Find(const char* name);
// The name of the id, or "<unknown built-in variable>".
const char* Variable_BuiltIn_Find_Name(int id);

// Ids below this are instance built-ins, ids from it upwards global built-ins.
extern int32_t g_nStartGlobalVariables;

// Empties the table and its name map (names released).
void Variable_BuiltIn_Clear();
