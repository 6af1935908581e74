// The device and operating-system built-ins, the clipboard built-ins that the
// miscellaneous family registers, and the fixed-answer built-ins of features
// that exist only on other platforms.
#pragma once

#include "core/object.h"
#include "core/value.h"

#include <cstdint>

class HTTP_REQ_CONTEXT;

#define VQ_DEVICE_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

VQ_DEVICE_BUILTIN(F_ClipboardHasText);
VQ_DEVICE_BUILTIN(F_ClipboardGetText);
VQ_DEVICE_BUILTIN(F_ClipboardSetText);

// The fixed answers: 0, the empty string and -1.
VQ_DEVICE_BUILTIN(F_StubFuncReal);
VQ_DEVICE_BUILTIN(F_StubFuncString);
VQ_DEVICE_BUILTIN(F_Platform_Function_Not_Supported);

// One registration row.
struct KivoFunctionRow {
    const char* name;
    PFUNC_BUILTIN handler;
    int32_t argc;  // -1: any number
};

// The names of other platforms' features, bound to the three fixed answers, in
// registration order.
extern const KivoFunctionRow g_KivoStubFunctions[];
extern const int32_t g_KivoStubFunctionCount;

// The completion of a cloud request: a new map (id, errorString, resultString,
// status, description) through mapOut; the cloud event type 67. The request's
// buffer holds the description (its first offset bytes) and then the reply.
int32_t CloudFuncAsync(HTTP_REQ_CONTEXT* request, void* unused, int32_t* mapOut);

// The debug mode switch of the start-up, which the release-mode built-in calls;
// the runner installs it.
extern void (*g_pfnSetDebugMode)(bool on);
