// Native function objects: callable objects that wrap a built-in handler.
#pragma once

#include "core/object.h"

// Prototype of native function objects; made when scripts are prepared, null before.
extern ZZObjectBase* JS_Standard_Builtin_Function_Prototype;

// A new callable object running the handler, with "length" = argc.
ZZObjectBase* JS_SetupFunction(PFUNC_BUILTIN handler, int argc, bool isConstructor);
