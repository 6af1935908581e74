// Method values: the "method" built-in, which also serves the engine as its
// factory of callable objects from function ids, and the shared prototype of
// method values.
#pragma once

#include "core/object.h"

// method(context, function): a method value for a callable object or a function
// id, bound to the context when one is given.
void F_Method(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// method_get_index(method): a script reference holding the method's function id.
void F_MethodGetIndex(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// method_get_self(method): the bound self (an instance reference for an instance).
void F_MethodGetObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// method_call(method, [arguments, offset, count]): calls the method with a run of
// the array's elements; a negative count walks the array backwards.
void F_MethodCall(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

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

// The argument as a callable value: a method as it is, a function or script id
// made into a method (held by the nursery). Reports and gives null for anything else.
RValue* ZZGetMethod(RValue* args, int index, CInstance* self, CInstance* other);
