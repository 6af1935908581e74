// Struct construction: the new operator with constructor functions, the statics
// structs of script functions and the static chain they form.
//
// A struct made by a constructor has the constructor's statics struct as its
// prototype, and a derived constructor's statics struct has the base
// constructor's statics struct as its prototype, so a member lookup goes: own
// members, the constructor's statics, the base constructor's statics, ... and
// finally the standard object prototype.
#pragma once

#include "core/value.h"

#include <cstdint>

class ZZObjectBase;
class CInstance;

// Slot of the variable whose presence in a statics struct means that the
// function's statics are initialised; -1 until first needed. Listings of members
// skip it.
extern int32_t g_staticSlotIndex;
// The slot of that variable, allocated on first use and kept in g_staticSlotIndex.
int32_t Statics_InitialisedSlot();

// ---- the new operator ----
// "@@NewVQLObject@@": the result becomes a new plain struct; with arguments,
// args[0] names the constructor (a method value, or a script id whose global
// method is made when missing) and the constructor runs with the struct as self
// and args[1..] as its arguments; the struct's prototype becomes the
// constructor's statics struct.
void F_JSNewVQLObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// "@@new@@": constructs through a function object's construct hook.
void F_JSNew(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// ---- statics ----
// The statics struct of a script function by function id (made when missing and
// cached); none for ids below 100,000 and for ids that name no code.
ZZObjectBase* ZZVQL_GetStaticObject(int32_t id);
// Links the running function's statics struct (made when missing) to the statics
// struct of the base constructor with the given function id.
void Statics_CopyFromBase(int32_t baseId);
// Makes the running function's statics struct the prototype of the object.
void Statics_SetPrototype(ZZObjectBase* obj);
// Forgets the cached statics structs; called when every object is freed.
void Statics_Reset();

// The first object that the target designates for self and other, or null.
ZZObjectBase* ZZVQL_GetObject(ZZObjectBase* self, ZZObjectBase* other, int32_t id);
