// The flex panel built-ins and their registration.
#pragma once

#include "core/value.h"
#include "sequence/flex_layout.h"

// Registers the 68 flex panel built-ins with Function_Add.
void InitYogaFunctions();
// Applies a description given as a struct or as JSON text; script errors for
// text that is not JSON and for keys that are not style keys.
void FLEXPANEL_Handle_Struct(YGNodeRef node, RValue* value);
