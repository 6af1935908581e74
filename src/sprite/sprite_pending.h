// Places where the sprite subsystem takes part in the game step and the room
// transitions before that part of it is built. Each is one named function that
// does nothing (or answers what the absent part answers) until the subsystem
// takes it over.
#pragma once

#include <cstdint>

void ProcessSpriteMessageEvents();
void ResetSpriteMessageEvents();
void ParticleSystem_UpdateAll();
void ParticleSystem_ChangeDepth(int32_t particleSystem);
void ParticleSystem_AddAllToLayers();
void ParticleSystem_RemoveAllFromLayers();
#include "sprite/text.h"  // GR_Text_ResetToDefault
