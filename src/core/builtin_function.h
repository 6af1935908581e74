// A registered built-in function as the argument readers see it: the running
// built-in names itself in their messages.
#pragma once

#include "core/object.h"
#include "core/value.h"

#include <cstdint>

// One registered built-in.
struct RFunction {
    const char* name;        // the registering code's constant text (not copied)
    PFUNC_BUILTIN routine;   // the handler
    int32_t argCount;        // declared argument count; -1 = any number
};

// The built-in that is running now, or null; call sites save and restore it.
extern RFunction* g_pFunction;

// Name of a registry entry, or "Unknown Function" for none.
const char* GetFunctionName(const RFunction* entry);
