#include "sequence/sequence_pending.h"

void Sequence_PerformInstanceEvents(CRoom*, int32_t, int32_t) {}
void Sequence_UpdateInstancesForRoom(CRoom*) {}

int32_t (*g_pfnSequenceFromValue)(RValue* args, int index) = nullptr;
