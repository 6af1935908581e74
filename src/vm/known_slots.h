// Slots of the member names that the call paths read on every call, looked up
// once and kept while the variable-name table keeps its numbering.
#pragma once

#include <cstdint>

// The slot of "length" (a function object's declared parameter count), or -1
// while no name "length" exists.
int32_t VMSlotOfLength();
