// The registry of built-in functions and the named-constant lookup.
//
// Every built-in that game code can call is registered once at start-up under its
// script name. The table index is the function's id; compiled code stores ids, so
// a call indexes the table directly. Scripts (100,000 + n) and extension functions
// (500,000 + n) share the same id space and are resolved by the same name lookup.
#pragma once

#include "core/builtin_function.h"
#include "core/object.h"
#include "core/value.h"

#include <cstdint>


// Id ranges of functions named by compiled code.
constexpr int32_t FUNCTION_ID_SCRIPT_BASE = 100000;
constexpr int32_t FUNCTION_ID_EXTENSION_BASE = 500000;

extern RFunction* the_functions;
extern int32_t the_numb;
// Capacity of the table, always a multiple of 500.
extern int32_t the_functions_max;

// Installed by the extension subsystem: the id of the first extension function
// of that name, or -1. Name lookups ask it between scripts and built-ins.
extern int (*g_pfnExtensionFunctionGetId)(const char* name);
// Installed by the extension subsystem: calls extension function `id` (the id
// without the 500,000 base). The result is undefined before the call; a call that
// finds nothing to run leaves it so.
class CInstance;
extern bool (*g_pfnExtensionCall)(CInstance* self, CInstance* other, int id, int argc, RValue* args, RValue* result);

// Appends a built-in. The flag is accepted for the registration lists' sake and
// not kept. A name registered twice is reported; the later entry wins lookups.
void Function_Add(const char* name, PFUNC_BUILTIN routine, int argCount, bool flag);
// Gives the registered function of that name a new handler; unknown names change nothing.
void Function_Replace(const char* name, PFUNC_BUILTIN routine);
// Resolves a script, extension function or built-in name to its id. False (id -1)
// for a null, empty or unknown name.
bool Code_Function_Find(const char* name, int* id);
// Copies entry `id`'s fields; an id outside the used entries leaves the outputs untouched.
void Code_Function_GET_the_function(int id, const char** name, PFUNC_BUILTIN* routine, int* argCount);
// Index of the built-in registered under the name, or -1 (no script or extension lookup).
int Code_Function_Find_BuiltIn(const char* name);
// Shutdown: empties the registry so the next start-up registers every name afresh.
void FINALIZE_Code_Function();

// Named constants: an asset name becomes a reference to the asset. False, with the
// real -1 in the output, when no asset has the name.
bool Code_Constant_Find(const char* name, RValue* out);
void INITIALIZE_Code_Constant();
void FINALIZE_Code_Constant();
