// The method built-ins other than "method" itself (which the VM keeps as its
// factory of method values, in vm/method_values.h).
#pragma once

#include "core/object.h"
#include "vm/method_values.h"

// method_get_index(method): a script reference holding the method's function id.
void F_MethodGetIndex(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// method_get_self(method): the bound self (an instance reference for an instance).
void F_MethodGetObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// method_call(method, [arguments, offset, count]): calls the method with a run of
// the array's elements; a negative count walks the array backwards.
void F_MethodCall(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// The argument as a callable value: a method as it is, a function or script id
// made into a method (held by the nursery). Reports and gives null for anything else.
RValue* ZZGetMethod(RValue* args, int index, CInstance* self, CInstance* other);
