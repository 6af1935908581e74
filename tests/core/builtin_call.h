// Calls a built-in handler the way the interpreter does: the result preset to
// undefined and g_pFunction naming the running built-in for the readers'
// messages. The arguments stay owned by the caller.
#pragma once

#include "core/object.h"
#include "core/value.h"
#include "vm/function_registry.h"

#include <vector>

inline RValue CallBuiltin(PFUNC_BUILTIN handler, std::vector<RValue> args, const char* name = "test_builtin") {
    RFunction entry{name, handler, -1};
    RFunction* saved = g_pFunction;
    g_pFunction = &entry;
    RValue result{};
    result.kind = VALUE_UNDEFINED;
    handler(result, nullptr, nullptr, static_cast<int>(args.size()), args.empty() ? nullptr : args.data());
    g_pFunction = saved;
    return result;
}

// The number a call left in its result (NaN when it left no number).
inline double CallReal(PFUNC_BUILTIN handler, std::vector<RValue> args, const char* name = "test_builtin") {
    RValue r = CallBuiltin(handler, std::move(args), name);
    return (r.kind & KIND_MASK) == VALUE_REAL ? r.val : __builtin_nan("");
}
