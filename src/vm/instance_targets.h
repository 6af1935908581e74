// Variable access through instance targets: a variable of every instance of an
// object, of one instance given by its id, or of all instances of the room.
// Reading takes the first instance found; writing writes every one selected.
// Which instances a target selects is the instance layer's (vm/instance_model.h).
#pragma once

#include "core/value.h"

#include <cstdint>

class CInstance;
class ZZObjectBase;

// Instance targets besides object indices (0 .. 99,999) and instance ids
// (100,000 and above).
constexpr int32_t INSTANCE_TARGET_ALL = -3;

// Cleared by every Variable_GetValue and set when it found no instance; the
// virtual machine reads it for its error message.
extern bool g_fInstanceNotFound;

// Reads the variable of the first instance that counts for the target (-3 the
// room's active instances, an object index its instances and those of its
// descendants, an id that instance). No instance: false with g_fInstanceNotFound
// set and no error.
bool Variable_GetValue(int target, int slot, int arrayIndex, RValue* result, bool flagA, bool flagB);
// Writes the variable of every instance that counts for the target, raising
// "Unable to find any instance for object index ..." when there is none; false
// then, else the result of the last write.
bool Variable_SetValue(int target, int slot, int arrayIndex, RValue* value);
// The instance that an object index or an instance id designates, or null after
// raising "Unable to find any instance for object index '%d' name '%s'".
ZZObjectBase* ZZVQL_FindInstance(int target);
// The display name of whatever holds a variable, for error messages: an object
// definition's name, "function", "accessor", "struct", a constructor's name, or
// "<unknown_object>" (then g_fInstanceNotFound is set when nothing was found).
const char* Variable_GetObjectName(ZZObjectBase* self, ZZObjectBase* other, int target, int slot);
