// The resource family of built-ins: every asset family's built-ins in one fixed
// registration order, and the asset lookups.
#pragma once

#include "core/object.h"
#include "core/value.h"

#include <cstddef>

struct ResourceFunctionRow {
    const char* name;
    PFUNC_BUILTIN handler;
    int argc;  // -1: any number
};

// The registration table, in order.
extern const ResourceFunctionRow g_ResourceFunctions[];
extern const size_t g_ResourceFunctionCount;

void InitResourceFunctions();

void F_AssetGetIndex(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_AssetGetType(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_AssetGetIds(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
