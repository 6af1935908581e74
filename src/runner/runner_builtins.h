// The runner's families of built-in functions.
#pragma once

// The resource family is registered by InitResourceFunctions (runner/resource_builtins.h).
#include "runner/resource_builtins.h"

// The miscellaneous family and the unsupported-platform family.
void InitMiscFunctions();
void InitMetroFunctions();
