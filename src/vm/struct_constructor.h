// The constructor of the plain script struct, used by every subsystem that makes structs.
#pragma once

#include "core/object.h"

// The shared prototype of plain structs made by JS_GenericObjectConstructor.
extern ZZObjectBase* g_pVQLPrototype;

// Makes the object held by the result a plain struct: extensible, class "Object",
// the default property hooks, prototype g_pVQLPrototype (made on first use with
// a "toString" member that gives the struct's text, and kept alive for good).
void JS_GenericObjectConstructor(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
