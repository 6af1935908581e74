// Method values: the "method" built-in, which also serves the engine as its
// factory of callable objects from function ids, and the shared prototype of
// method values.
#pragma once

#include "core/object.h"

// method(context, function): a method value for a callable object or a function
// id, bound to the context when one is given.
void F_Method(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// The function id of a method value (script 100,000 + n, or a built-in's table
// index); -1 when it names neither.
int32_t MethodGetIndex(const RValue* method);

// The shared prototype of method values made from scripts; made on first use and
// kept alive for good.
extern ZZObjectBase* g_pZZVQLMethodPrototype;
ZZObjectBase* GetMethodPrototype();

// Forgets the unbound methods kept by function id and the method prototype; the
// objects themselves are the collector's. Called when every object is being freed.
void Method_ResetCache();
