#include "core/math_builtins.h"

// The math built-ins arrive with their handlers; until then the family
// registers none.
void InitMathFunctions() {}
