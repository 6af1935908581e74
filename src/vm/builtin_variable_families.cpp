// The families of built-in variables. Each registers its variables through
// Variable_BuiltIn_Add; the instance family first, so that instance built-ins
// take the lowest ids.
#include "vm/builtin_variables.h"

// The instance built-ins (x, y, sprite_index, alarm, ...) arrive with the
// instance variable getters and setters; until then the family registers none.
void InitLocalVariables() {}

// The global built-ins open with the arguments of the running script; the rest
// (room, score, fps, ...) arrive with their getters and setters.
void InitGlobalVariables() { InitArgumentVariables(); }
