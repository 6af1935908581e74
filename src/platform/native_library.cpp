/*
 * Keeps a growable table of native functions and turns script values into C calls through the
 * stored addresses. DLL_Define asks the hooks for an address and fills or updates an entry, and
 * the index it returns is what DLL_Call takes later. DLL_Call unpacks its arguments into two
 * parallel arrays, numbers and texts, from which the call templates build a matching C signature
 * one argument at a time. DLL_Free leaves entries in place with a null module, so the other
 * indexes do not shift; NativeLibrary_Free drops the whole table.
 */
#include "platform/native_library.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/arguments.h"
#include "core/console.h"
#include "core/ref_string.h"

NativeFunctionEntry* function_loaded = nullptr;
int32_t function_number = 0;
int32_t function_capacity = 0;
bool ExtDisabled = false;
NativeCallbackEntries g_NativeCallbackEntries;

namespace {

// The null module makes DLL_Define answer -1 before it searches or grows the table.
void* NoModule(const char*, char*, int) { return nullptr; }
void* NoAddress(void*, const char*, int*, int, const int32_t*) { return nullptr; }
void NoPath(const char*, char*, int) {}
void NoUnload(void*) {}

// Both limits follow from the call templates below: up to 4 arguments may mix numbers and texts,
// and up to 16 are possible when all are numbers.
constexpr int kMaxArgs = 16;
constexpr int kMaxArgsWithText = 4;

void SetNumber(RValue* result, double value) {
    FREE_RValue(result);
    result->val = value;
    result->flags = 0;
    result->kind = VALUE_REAL;
}

// A text result; a function that answers null gives the empty string, so the
// value never holds the text kind without a text.
void SetText(RValue* result, const char* text) { ZZCreateString(result, text != nullptr ? text : ""); }

// Calls with the arguments gathered so far, choosing each next argument's C type
// from the entry's flags.
template <typename R, typename... A>
R CallShape(const NativeFunctionEntry& e, int next, const double* numbers, const char* const* texts, A... args) {
    // The compile-time test ends the recursion; without it the compiler would instantiate ever
    // longer signatures. Two choices per argument up to four make 1 + 2 + 4 + 8 + 16 = 31 shapes
    // for each result type.
    if constexpr (sizeof...(A) < kMaxArgsWithText) {
        if (next < e.argCount) {
            if (e.argTypes[next] != 0)
                return CallShape<R>(e, next + 1, numbers, texts, args..., texts[next]);
            return CallShape<R>(e, next + 1, numbers, texts, args..., numbers[next]);
        }
    }
    // By now A holds the whole parameter list. An entry with types 0, 1 and a number result is
    // called as double (*)(double, const char*).
    return reinterpret_cast<R (*)(A...)>(e.address)(args...);
}

// The same recursion with doubles only. It needs one shape per argument count, 17 for 0 to 16,
// where a mixed version would double with every argument.
template <typename R, typename... A>
R CallNumbers(const NativeFunctionEntry& e, int next, const double* numbers, A... args) {
    if constexpr (sizeof...(A) < kMaxArgs) {
        if (next < e.argCount) return CallNumbers<R>(e, next + 1, numbers, args..., numbers[next]);
    }
    return reinterpret_cast<R (*)(A...)>(e.address)(args...);
}

// An early return leaves the result as it was; DLL_Call has already put 0 there, but a direct
// caller of Call_Normal must set its own default.
void NormalCall(int index, const double* numbers, const char* const* texts, RValue* result) {
    if (ExtDisabled || index < 0 || index >= function_number) return;
    const NativeFunctionEntry& e = function_loaded[index];
    // DLL_Free clears the module but not the address, so the address alone does not show that the
    // entry can still be called.
    if (e.address == nullptr || e.module == nullptr) return;
    if (e.resultType != 0)
        SetText(result, CallShape<const char*>(e, 0, numbers, texts));
    else
        SetNumber(result, CallShape<double>(e, 0, numbers, texts));
}

// Reads only the numbers array, so no text can travel this way. DLL_Call comes here from five
// arguments up.
void RealCall(int index, const double* numbers, RValue* result) {
    if (ExtDisabled || index < 0 || index >= function_number) return;
    const NativeFunctionEntry& e = function_loaded[index];
    if (e.address == nullptr || e.module == nullptr) return;
    if (e.resultType != 0)
        SetText(result, CallNumbers<const char*>(e, 0, numbers));
    else
        SetNumber(result, CallNumbers<double>(e, 0, numbers));
}

// Writes all 17 slots, so a redefinition with fewer arguments leaves no old flags behind. A null
// argIsText makes every argument a number.
void StoreTypes(NativeFunctionEntry& e, int argCount, const char* argIsText, bool resultIsText) {
    e.argCount = argCount;
    for (int i = 0; i < kNativeArgSlots; ++i) e.argTypes[i] = (argIsText != nullptr && i < argCount && argIsText[i]) ? 1 : 0;
    e.resultType = resultIsText ? 1 : 0;
}

void RegisterCallbacks(const NativeFunctionEntry& e) {
    // A match anywhere in the name is enough, and the function then runs at once as part of being
    // defined, whatever argument types were stored for it. The name must already be set.
    if (std::strstr(e.function, "RegisterCallbacks") == nullptr || e.address == nullptr) return;
    using Fn = void (*)(void*, void*, void*, void*);
    reinterpret_cast<Fn>(e.address)(g_NativeCallbackEntries.createAsyncEventWithDsMap,
                                    g_NativeCallbackEntries.createDsMap, g_NativeCallbackEntries.dsMapAddReal,
                                    g_NativeCallbackEntries.dsMapAddString);
}

}  // namespace

// The wrappers below call through these pointers without a null test, so whoever installs hooks
// must fill all four.
NativeLibraryHooks g_NativeLibraryHooks = {NoModule, NoAddress, NoPath, NoUnload};

void NativeLibrary_DefaultHooks() { g_NativeLibraryHooks = {NoModule, NoAddress, NoPath, NoUnload}; }

void* DLL_TryLoadModule(const char* library, char* path, int size) {
    return g_NativeLibraryHooks.tryLoadModule(library, path, size);
}
void* DLL_GetFunctionAddress(void* module, const char* function, int* callType, int argCount,
                             const int32_t* argTypes) {
    return g_NativeLibraryHooks.getFunctionAddress(module, function, callType, argCount, argTypes);
}
void DLL_GetFullPath(const char* library, char* path, int size) { g_NativeLibraryHooks.getFullPath(library, path, size); }
void DLL_Unload(void* module) { g_NativeLibraryHooks.unload(module); }

int DLL_Define(const char* library, const char* function, int callType, int argCount, const char* argIsText,
               bool resultIsText) {
    // Room for the hook to write a path into. A null module needs no test here, as the overload
    // turns it into -1.
    char path[1024] = {};
    void* module = DLL_TryLoadModule(library, path, sizeof path);
    return DLL_Define(module, library, function, callType, argCount, argIsText, resultIsText);
}

int DLL_Define(void* module, const char* library, const char* function, int callType, int argCount,
               const char* argIsText, bool resultIsText) {
    if (module == nullptr || library == nullptr || function == nullptr) return -1;
    // Defining the same library and function again returns the existing index, so indexes handed
    // out earlier stay good and the table gets no duplicates.
    for (int i = 0; i < function_number; ++i) {
        NativeFunctionEntry& e = function_loaded[i];
        if (e.library != nullptr && e.function != nullptr && std::strcmp(e.library, library) == 0 &&
            std::strcmp(e.function, function) == 0) {
            // The entry holds 17 type slots: a redefinition past the limits is refused.
            if (argCount > kMaxArgs || argCount < 0) return -1;
            StoreTypes(e, argCount, argIsText, resultIsText);
            RegisterCallbacks(e);
            return i;
        }
    }
    // A full table of 5 grows to 10. The entries move, so hold an index rather than a reference
    // across a definition. The name pointers are copied as they are and now belong to the new
    // array.
    if (function_number >= function_capacity) {
        const int32_t capacity = function_number + 5;
        auto* grown = new NativeFunctionEntry[static_cast<size_t>(capacity)];
        for (int i = 0; i < function_number; ++i) grown[i] = function_loaded[i];
        delete[] function_loaded;
        function_loaded = grown;
        function_capacity = capacity;
    }
    // The count has not been checked yet, so the loop is also bounded by the slots.
    int32_t types[kNativeArgSlots] = {};
    for (int i = 0; i < kNativeArgSlots && i < argCount; ++i) types[i] = argIsText != nullptr && argIsText[i] ? 1 : 0;
    // The hook gets the address of callType and may change it, which is why the limits that depend
    // on it are tested after the lookup.
    void* address = DLL_GetFunctionAddress(module, function, &callType, argCount, types);
    if (callType != 2) {
        if (argCount > kMaxArgs) {
            dbg_csol->Output("ERROR :: Extension function %s has too many parameters (limit 16) - has %d\n", function,
                             argCount);
            return -1;
        }
        bool anyText = false;
        for (int i = 0; i < argCount && i < kNativeArgSlots; ++i) anyText = anyText || types[i] != 0;
        // Five numbers pass and four texts pass, but five arguments with one text among them are
        // refused, because no mixed signature that long exists.
        if (argCount > kMaxArgsWithText && anyText) {
            dbg_csol->Output("ERROR :: Extension function %s has more than 4 parameters and they are not all numbers\n",
                             function);
            return -1;
        }
    }
    if (address == nullptr) {
        // A missing function without arguments is refused silently. With number, text, number the
        // printed list reads "0, 1, 0".
        if (argCount > 0) {
            std::string list;
            for (int i = 0; i < argCount && i < kNativeArgSlots; ++i) {
                if (i > 0) list += ", ";
                list += std::to_string(types[i]);
            }
            rel_csol->Output("Could not find function \"%s\" in \"%s\" with argument types [%s].\n", function, library,
                             list.c_str());
        }
        return -1;
    }
    if (argCount < 0 || argCount > kMaxArgs) return -1;  // handler-shaped: the table still holds 16
    NativeFunctionEntry& e = function_loaded[function_number];
    e = NativeFunctionEntry{};
    // The entry owns copies of both names, so the caller's strings may go away; NativeLibrary_Free
    // releases them.
    e.library = ZZStrDup(library);
    e.function = ZZStrDup(function);
    e.module = module;
    e.address = address;
    e.callType = callType;
    const int index = function_number++;
    StoreTypes(e, argCount, argIsText, resultIsText);
    RegisterCallbacks(e);
    return index;
}

int DLL_SignatureCode(const NativeFunctionEntry& e) {
    // A text result with the arguments text, number gives 2 + 10 * 2 + 100 * 1 = 122.
    int code = e.resultType != 0 ? 2 : 1;
    int place = 10;
    for (int i = 0; i < e.argCount && i < kMaxArgsWithText; ++i, place *= 10) code += place * (e.argTypes[i] != 0 ? 2 : 1);
    return code;
}

void Call_Normal(int index, const double* numbers, const char* const* texts, RValue* result) {
    NormalCall(index, numbers, texts, result);
}
// On this platform the "std" convention is the plain one.
void Call_Normal_std(int index, const double* numbers, const char* const* texts, RValue* result) {
    NormalCall(index, numbers, texts, result);
}
void Call_Real(int index, const double* numbers, RValue* result) { RealCall(index, numbers, result); }
void Call_Real_std(int index, const double* numbers, RValue* result) { RealCall(index, numbers, result); }

void DLL_Call(CInstance* self, CInstance* other, int index, int argc, RValue* args, RValue* result) {
    if (result == nullptr) return;
    // Set before any check, so each early return below leaves a valid number.
    SetNumber(result, 0.0);
    if (index < 0 || index >= function_number) return;
    const NativeFunctionEntry& e = function_loaded[index];
    if (e.module == nullptr || e.address == nullptr) return;
    // A handler-shaped function gets the script values unconverted. It must check argc itself, and
    // ExtDisabled does not stop it.
    if (e.callType == 2) {
        using Handler = void (*)(RValue&, CInstance*, CInstance*, int, RValue*);
        reinterpret_cast<Handler>(e.address)(*result, self, other, argc, args);
        return;
    }
    // The signature is built from the entry's count, so a different argc would read slots that
    // were never filled.
    if (argc != e.argCount) return;
    // Each argument fills the slot of its own kind and leaves the other at zero. The declared type
    // decides which one is read: a text given for a number arrives as 0.0, and a number given for
    // a text arrives as null.
    double numbers[kNativeArgSlots] = {};
    const char* texts[kNativeArgSlots] = {};
    for (int i = 0; i < argc && i < kNativeArgSlots; ++i) {
        switch (KindOf(args[i])) {
        case VALUE_REAL:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_BOOL:
        case VALUE_REF:
            numbers[i] = ZZGetReal(args, i);
            break;
        case VALUE_PTR:
            texts[i] = static_cast<const char*>(ZZGetPtr(args, i));
            break;
        case VALUE_STRING:
            texts[i] = ZZGetString(args, i);
            break;
        default:
            break;
        }
    }
    // Matches the limit of four for mixed arguments; argc equals the entry's count here.
    if (argc < 5) {
        if (e.callType == 1)
            Call_Normal_std(index, numbers, texts, result);
        else
            Call_Normal(index, numbers, texts, result);
    } else {
        if (e.callType == 1)
            Call_Real_std(index, numbers, result);
        else
            Call_Real(index, numbers, result);
    }
}

void DLL_Free(const char* library) {
    char path[1024] = {};
    DLL_GetFullPath(library, path, sizeof path);
    bool unloaded = false;
    for (int i = 0; i < function_number; ++i) {
        NativeFunctionEntry& e = function_loaded[i];
        if (e.module == nullptr || e.library == nullptr || std::strcmp(e.library, path) != 0) continue;
        // Several entries can share one module, so it is unloaded once while the loop goes on to
        // mark the rest.
        if (!unloaded) {
            DLL_Unload(e.module);
            unloaded = true;
        }
        e.module = nullptr;
    }
}

void NativeLibrary_Free() {
    for (int i = 0; i < function_number; ++i) {
        ZZStrFree(function_loaded[i].library);
        ZZStrFree(function_loaded[i].function);
    }
    // The names go first, since the array holds the only pointers to them. Zeroing the counters
    // afterwards makes a second call harmless and lets definitions start again from index 0.
    delete[] function_loaded;
    function_loaded = nullptr;
    function_number = 0;
    function_capacity = 0;
    NativeLibrary_DefaultHooks();
}
