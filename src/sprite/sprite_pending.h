// Places where the sprite subsystem takes part in the game step and the room
// transitions before that part of it is built. Each is one named function that
// does nothing (or answers what the absent part answers) until the subsystem
// takes it over.
#pragma once

#include "sprite/particle_systems.h"  // the particle update, depth changes and room-change hooks

#include <cstdint>

// The sprite-message queue (ProcessSpriteMessageEvents, ResetSpriteMessageEvents)
// is the sequence player's: sequence/sequence_events.h.
#include "sprite/text.h"  // GR_Text_ResetToDefault
