#include "sequence/sequence_pending.h"

void UILayers_Reload() {}
void UILayers_Create() {}
void UILayers_Destroy() {}

int32_t (*g_pfnSequenceFromValue)(RValue* args, int index) = nullptr;
