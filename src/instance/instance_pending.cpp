#include "instance/instance_pending.h"

void Instance_AdaptSpeed(CInstance*) {}
bool Instance_AdaptPath(CInstance*) { return false; }
void HandleOther() {}
void HandleCollision() {}
int32_t TimeLine_MomentCount(int32_t) { return 0; }
float TimeLine_MomentStep(int32_t, int32_t) { return 0.0f; }
void TimeSources_TickChildren(int64_t) {}
void TimeSources_CheckChildren() {}
void TimeSources_DestroySelfDestructing() {}
void Collision_RebuildTree() {}
void CleanCollisions() {}
