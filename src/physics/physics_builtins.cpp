#include "physics/physics_builtins.h"

// The physics built-ins arrive with the physics layer; until then the family
// registers none.
void InitPhysicsFunctions() {}
