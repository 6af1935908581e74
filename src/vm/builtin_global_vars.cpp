// The built-in variables that belong to no instance. They open with the
// arguments of the running script; room, score, fps and the rest follow.
#include "vm/builtin_variables.h"

void InitGlobalVariables() { InitArgumentVariables(); }
