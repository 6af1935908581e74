// The built-in variables every instance has (x, y, sprite_index, alarm, ...).
// They register first of all, so they take the lowest ids.
#include "vm/builtin_variables.h"

void InitLocalVariables() {}
