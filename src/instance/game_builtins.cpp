#include "instance/game_builtins.h"

// The game built-ins arrive with their handlers; until then the family
// registers none.
void InitGameFunctions() {}
