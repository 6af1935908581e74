// Places where the instance subsystem takes part in the game step and the room
// transitions before that part of it is built. Each is one named function that
// does nothing (or answers what the absent part answers) until the subsystem
// takes it over.
#pragma once

#include <cstdint>

class CInstance;

// Friction and gravity; path following (true when the path ended). Both are
// built (motion.cpp): the step and the collision pass call them by these names.
void Instance_AdaptSpeed(CInstance* instance);
bool Instance_AdaptPath(CInstance* instance);
// Collision events (collision.cpp).
void HandleCollision();
void Collision_RebuildTree();
void CleanCollisions();
