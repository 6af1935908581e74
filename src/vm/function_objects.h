// Native function objects: callable objects that wrap a built-in handler.
#pragma once

#include "core/object.h"

// Prototype of native function objects; made when scripts are prepared, null before.
extern ZZObjectBase* JS_Standard_Builtin_Function_Prototype;

// A new callable object running the handler: class "Function", extensible, the
// default property hooks, the instance test HasInstance, "length" = argc (not
// enumerable, not writable, not configurable). With isConstructor, "@@new@@"
// makes plain structs through it.
ZZObjectBase* JS_SetupFunction(PFUNC_BUILTIN handler, int argc, bool isConstructor);
