// Direct variable access: reading a variable of one object by slot.
#pragma once

#include "core/value.h"

#include <cstdint>

class ZZObjectBase;

// Slot of the variable "toString"; -1 until the slot is allocated.
extern int32_t g_hashToString;

// Reads variable `slot` of the object (searching its prototype chain) into the
// result; flagA and flagB are the prepare-for-write and part-of-a-set flags of
// GET_RValue. False, with the result unset, when nothing holds the slot.
bool Variable_GetValue_Direct(ZZObjectBase* obj, int slot, int arrayIndex, RValue* result, bool flagA, bool flagB);
