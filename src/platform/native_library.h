// The native library layer of the external-function built-ins and of extension
// function binding: a table of defined native functions and the calls through it.
//
// Modules are found through four platform hooks. This platform never loads a
// library (nothing a script or the game data names is ever loaded), so the hooks
// find nothing and every definition is refused; tests install their own hooks to
// drive the table.
#pragma once

#include <cstdint>

#include "core/value.h"

class CInstance;

constexpr int kNativeArgSlots = 17;

struct NativeFunctionEntry {
    char* library = nullptr;
    void* module = nullptr;
    char* function = nullptr;
    void* address = nullptr;
    int32_t callType = 0;  // 0 plain, 1 "std", 2 handler-shaped
    int32_t argCount = 0;
    int32_t argTypes[kNativeArgSlots] = {};  // 0 number, non-zero text
    int32_t resultType = 0;                  // 0 number, non-zero text
};

extern NativeFunctionEntry* function_loaded;
extern int32_t function_number;
extern int32_t function_capacity;
// Set by "-ext": the fixed-signature calls return without calling anything.
extern bool ExtDisabled;

// The platform hooks (this platform's: none found, nothing written, nothing done).
struct NativeLibraryHooks {
    void* (*tryLoadModule)(const char* library, char* path, int size);
    void* (*getFunctionAddress)(void* module, const char* function, int* callType, int argCount,
                                const int32_t* argTypes);
    void (*getFullPath)(const char* library, char* path, int size);
    void (*unload)(void* module);
};
extern NativeLibraryHooks g_NativeLibraryHooks;
void NativeLibrary_DefaultHooks();

// The engine entry points handed to a library's "RegisterCallbacks" function;
// installed by a higher layer that has them.
struct NativeCallbackEntries {
    void* createAsyncEventWithDsMap = nullptr;
    void* createDsMap = nullptr;
    void* dsMapAddReal = nullptr;
    void* dsMapAddString = nullptr;
};
extern NativeCallbackEntries g_NativeCallbackEntries;

void* DLL_TryLoadModule(const char* library, char* path, int size);
void* DLL_GetFunctionAddress(void* module, const char* function, int* callType, int argCount, const int32_t* argTypes);
void DLL_GetFullPath(const char* library, char* path, int size);
void DLL_Unload(void* module);

// Defines a function of a native library; its index, or -1 when refused.
// argIsText holds one flag per argument (non-zero: text).
int DLL_Define(const char* library, const char* function, int callType, int argCount, const char* argIsText,
               bool resultIsText);
int DLL_Define(void* module, const char* library, const char* function, int callType, int argCount,
               const char* argIsText, bool resultIsText);
// Calls the defined function with that index. The result becomes the number 0
// first; an index with no entry, a freed entry or a wrong argument count leave it so.
void DLL_Call(CInstance* self, CInstance* other, int index, int argc, RValue* args, RValue* result);
// Unloads the library and marks its functions unloaded.
void DLL_Free(const char* library);

// The code of a call shape of up to 4 arguments: result digit (1 number, 2 text)
// plus 10, 100, 1000, 10000 times each argument's digit.
int DLL_SignatureCode(const NativeFunctionEntry& entry);
void Call_Normal(int index, const double* numbers, const char* const* texts, RValue* result);
void Call_Normal_std(int index, const double* numbers, const char* const* texts, RValue* result);
void Call_Real(int index, const double* numbers, RValue* result);
void Call_Real_std(int index, const double* numbers, RValue* result);

// Empties the table (shutdown and tests).
void NativeLibrary_Free();
