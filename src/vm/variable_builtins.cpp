/*
 * Discards the old built-in variable lookup, makes an empty one and runs the local and global
 * initialisers.
 */
#include "vm/builtin_variables.h"

#include "vm/global_store.h"

void (*g_pfnInitMultiplayerVariables)() = nullptr;

void INITIALIZE_Variable_BuiltIn() {
    delete g_builtinVarLookup;
    g_builtinVarLookup = new CHashMap<const char*, int32_t>(8, true);
    Variable_BuiltIn_Clear();
    InitLocalVariables();
    InitGlobalVariables();
}

