// Slots of the member names that the call paths read on every call, looked up
// once and kept while the variable-name table keeps its numbering.
#pragma once

#include <cstdint>

class ZZObjectBase;

// "length" of a function object: its declared parameter count, 0 when it is
// missing or not a number. With `site`, the slot's place in the object's variable
// map is kept there and checked on the next use (a call site's cache).
int VMDeclaredLength(ZZObjectBase* fn, uint32_t* site = nullptr);
