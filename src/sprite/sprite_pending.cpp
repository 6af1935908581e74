#include "sprite/sprite_pending.h"

void ProcessSpriteMessageEvents() {}
void ResetSpriteMessageEvents() {}
void ParticleSystem_UpdateAll() {}
void ParticleSystem_ChangeDepth(int32_t) {}
void ParticleSystem_AddAllToLayers() {}
void ParticleSystem_RemoveAllFromLayers() {}
void Sprite_PlaybackSpeed(int32_t, float* speed, int32_t* type) {
    *speed = 1.0f;
    *type = 1;
}
bool Sprite_HasSequence(int32_t) { return false; }
void GR_Text_ResetToDefault() {}
