// The physics world of the running room in the game step.
#pragma once

#include <cstdint>

class CRoom;

// Steps the room's physics world: false when the room has none (the built-in
// motion then applies).
bool Physics_UpdateWorld(CRoom* room, int32_t fps, bool anyPaths);
