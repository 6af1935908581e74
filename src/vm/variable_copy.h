// Copies of object variables.
#pragma once

#include "core/value.h"

#include <cstdint>

class ZZObjectBase;

using RValueCellAllocator = RValue* (*)();

// Copies every variable of the source into the destination's variable map, in
// the source's map order, each into a fresh cell from the allocator; a variable
// the destination already had is replaced (its old cell released). The values
// are counted copies; the depth is the copy depth the callers ask for.
void InstanceCopyAllVariables(ZZObjectBase* destination, ZZObjectBase* source, int depth,
                              RValueCellAllocator allocator);
