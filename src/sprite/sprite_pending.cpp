#include "sprite/sprite_pending.h"

void ProcessSpriteMessageEvents() {}
void ResetSpriteMessageEvents() {}
void ParticleSystem_UpdateAll() {}
void ParticleSystem_ChangeDepth(int32_t) {}
void ParticleSystem_AddAllToLayers() {}
void ParticleSystem_RemoveAllFromLayers() {}
