// The native library interface of the external-function built-ins, as the platform provides it.
//
// No native library module can be loaded on this platform, so the table of
// defined native functions stays empty: every definition is refused, calls
// find no entry, and freeing a library changes nothing.
#pragma once

#include "core/value.h"

class CInstance;

// Defines a function of a native library; its index, or -1 when refused (always
// here: there is no module to take it from).
int DLL_Define(const char* library, const char* function, int callType, int argCount, const char* argIsString,
               bool resultIsString);
// Calls the defined function with that index. The result becomes the number 0
// first; an index with no entry leaves it so.
void DLL_Call(CInstance* self, CInstance* other, int index, int argc, RValue* args, RValue* result);
// Unloads the library and marks its functions unloaded.
void DLL_Free(const char* library);
