#include "texture/texture_pending.h"

void Effects_StepEffectsForRoom(CRoom*) {}
void Effects_Init() {}
void Effects_Clean() {}
void Effects_ExecuteEffectEventsForRoom(CRoom*, const char*) {}
void TextureLoadManager_Process() {}
