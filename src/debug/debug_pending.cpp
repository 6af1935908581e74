#include "debug/debug_pending.h"

void Debug_RestartedTarget() {}
void Debug_AddTag(int32_t, const char*) {}
