// The comparison instruction's shared setting (DoSet itself is declared with the
// other handlers in vm/interpreter.h).
#pragma once

// The runtime-wide tolerance of numeric comparisons: two numbers whose difference
// lies within it compare equal. 0.00001 at load; the math built-ins may change it.
extern double g_VQLMathEpsilon;
