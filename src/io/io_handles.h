// What handle checks read of buffers and data structures.
#pragma once

#include "core/object.h"

#include <cstdint>

// The number of buffer slots in use; buffer indices below it may name a buffer.
extern int32_t g_BufferCount;

// ds_exists(handle, kind): true when the handle is a reference of the data
// structure type of the kind (1 map, 2 list, 3 stack, 4 queue, 5 grid,
// 6 priority) whose index names a structure in use.
void F_DsExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
