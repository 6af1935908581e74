#include "platform/native_library.h"

int DLL_Define(const char*, const char*, int, int, const char*, bool) {
    // The library loader finds no module on this platform.
    return -1;
}

void DLL_Call(CInstance*, CInstance*, int, int, RValue*, RValue* result) {
    if (result == nullptr) return;
    FREE_RValue(result);
    result->val = 0.0;
    result->flags = 0;
    result->kind = VALUE_REAL;
    // The table of defined functions is empty, so no index has an entry.
}

void DLL_Free(const char*) {
    // No entry holds a module, so nothing is unloaded.
}
