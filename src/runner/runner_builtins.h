// The runner's families of built-in functions.
#pragma once

// The resource family (asset lookup, the script built-ins).
void InitResourceFunctions();
// The miscellaneous family and the unsupported-platform family.
void InitMiscFunctions();
void InitMetroFunctions();
