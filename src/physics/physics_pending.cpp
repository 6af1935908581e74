/*
 * Physics hooks that do nothing; false leaves built-in motion in charge.
 */
#include "physics/physics_pending.h"

bool Physics_UpdateWorld(CRoom*, int32_t, bool) { return false; }
void Instance_RebuildPhysicsBody(CInstance*) {}
void Instance_DeletePhysicsBody(CInstance*) {}
