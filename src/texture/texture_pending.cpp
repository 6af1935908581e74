#include "texture/texture_pending.h"

#include "texture/texture_load.h"

void Effects_StepEffectsForRoom(CRoom*) {}
void Effects_Init() {}
void Effects_Clean() {}
void Effects_ExecuteEffectEventsForRoom(CRoom*, const char*) {}

void TextureLoadManager_Process() {
    if (g_pTexLoadMan != nullptr) g_pTexLoadMan->Process();
}
