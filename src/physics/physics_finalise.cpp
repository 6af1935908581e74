#include "physics/physics_finalise.h"

void FINALIZE_Physics() {}
