// Method values: the "method" built-in, which also serves the engine as its
// factory of callable objects from function ids.
#pragma once

#include "core/object.h"

// method(context, function): a method value for a callable object or a function
// id, bound to the context when one is given.
void F_Method(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
