#include "extension/extension.h"

#include "extension/extension_call.h"
#include "io/async_events.h"
#include "io/ds_map.h"
#include "io/ds_map_builtins.h"
#include "platform/native_library.h"
#include "vm/function_registry.h"

namespace {

bool CallById(CInstance* self, CInstance* other, int id, int argc, RValue* args, RValue* result) {
    return Extension_Call_DLL_Function(self, other, id, argc, args, result);
}

using AddReal = bool (*)(int, const char*, double);
using AddText = bool (*)(int, const char*, const char*);

// Function names resolve to extension functions, calls by extension id reach the
// package table, and a native library's "RegisterCallbacks" receives these.
const bool kExtensionHooksInstalled = (g_pfnExtensionFunctionGetId = &Extension_Function_GetId,
                                       g_pfnExtensionCall = &CallById,
                                       g_NativeCallbackEntries.createAsyncEventWithDsMap =
                                           reinterpret_cast<void*>(&CreateAsynEventWithDSMap),
                                       g_NativeCallbackEntries.createDsMap = reinterpret_cast<void*>(&CreateDsMap),
                                       g_NativeCallbackEntries.dsMapAddReal =
                                           reinterpret_cast<void*>(static_cast<AddReal>(&F_DsMapAdd_Internal)),
                                       g_NativeCallbackEntries.dsMapAddString =
                                           reinterpret_cast<void*>(static_cast<AddText>(&F_DsMapAdd_Internal)),
                                       true);

}  // namespace
