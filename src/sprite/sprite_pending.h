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
// The playback speed of a sprite and its kind (0 frames per second, 1 frames per
// game frame); sprites of this build play one frame per game frame.
void Sprite_PlaybackSpeed(int32_t sprite, float* speed, int32_t* type);
// Whether the sprite is driven by a sequence (none in this build).
bool Sprite_HasSequence(int32_t sprite);
void GR_Text_ResetToDefault();
