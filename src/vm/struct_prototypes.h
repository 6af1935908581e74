// The plain struct and its shared prototype.
#pragma once

#include "core/value.h"

#include <cstdint>

class ZZObjectBase;
class CInstance;

// Prototype of every plain struct; made on first need and kept until every
// object is freed.
extern ZZObjectBase* g_ZZJSStandardBuiltInObjectPrototype;
// Slot of the variable "length"; -1 until the standard prototype is first made
// (the slot of "toString" is g_hashToString).
extern int32_t g_hashLength;

// Makes a new standard object prototype: a struct of the prototype kind with
// class "struct", extensible, without a prototype, with the default property
// hooks and a "toString" member (not enumerable) that gives the struct's text.
// Callers store it.
ZZObjectBase* Create_StandardBuiltInObjectPrototype();

// The value becomes a new plain struct (what it held is not released): object
// kind 0, class "struct", extensible, the default property hooks, and the
// standard object prototype (made when missing) as its prototype.
ZZObjectBase* JS_NewPlainStruct(RValue* value);

// Built-in shape: the result becomes a new plain struct with no members.
void JS_StandardBuiltInObjectConstructor(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
