// Places where the physics subsystem takes part in the game step and the room
// transitions before that part of it is built. Each is one named function that
// does nothing (or answers what the absent part answers) until the subsystem
// takes it over.
#pragma once

#include <cstdint>

class CInstance;
class CRoom;

// The room's physics world: false when the room has none (the built-in motion
// then applies).
bool Physics_UpdateWorld(CRoom* room, int32_t fps, bool anyPaths);
void Instance_RebuildPhysicsBody(CInstance* instance);
void Instance_DeletePhysicsBody(CInstance* instance);
