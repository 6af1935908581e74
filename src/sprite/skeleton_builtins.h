// The skeleton built-ins, registered by the renderer's family (InitGraphicFunctions).
#pragma once

#include "core/builtin_function.h"

#include <cstdint>

struct SkeletonFunctionRow {
    const char* name;
    PFUNC_BUILTIN handler;
    int argc;
};
extern const SkeletonFunctionRow kSkeletonFunctions[];
extern const int32_t kSkeletonFunctionCount;

void InitSkeletonFunctions();
