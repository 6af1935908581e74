// Direct variable access: reading and writing a variable of one object by slot,
// as the virtual machine and the reflection built-ins do.
#pragma once

#include "core/builtin_variables.h"
#include "core/value.h"

#include <cstdint>

class ZZObjectBase;

// Slot of the variable "toString"; -1 until the slot is allocated.
extern int32_t g_hashToString;

// Reads variable `slot` of the object into the result. An instance's instance
// built-ins are served by their getters; any other slot is read from the
// object's own variables, then up its prototype chain (an object without a
// prototype looks in the statics of the function running now). flagA and flagB
// are the prepare-for-write and part-of-a-set flags of GET_RValue; with flagA a
// variable that nothing holds is created on the object as an empty array. False,
// with the result unset, when nothing holds the slot.
bool Variable_GetValue_Direct(ZZObjectBase* obj, int slot, int arrayIndex, RValue* result, bool flagA, bool flagB);

// Writes variable `slot` of the object: an instance built-in through its setter
// (a read-only one raises "unable to set built in variable %s\n" and gives
// false); anything else into the object's own cell, or into its prototype's
// cell when that holds a property object so that the property's setter runs.
// A null value deletes the variable (its cell is left unset). While the
// managed-object guard of rollback is up, writes into managed instances are
// refused with an error. True when the write was made or refused by the guard.
bool Variable_SetValue_Direct(ZZObjectBase* obj, int slot, int arrayIndex, RValue* value);

// The last slot that may name an instance built-in.
inline constexpr int kLastInstanceBuiltInSlot = 9999;

// True for the ids of the instance built-ins (served by an instance's getters
// and setters).
inline bool Variable_IsInstanceBuiltIn(int slot) {
    return slot >= 0 && slot <= kLastInstanceBuiltInSlot && slot < g_nStartGlobalVariables && slot < builtin_numb;
}
