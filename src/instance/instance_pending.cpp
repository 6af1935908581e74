#include "instance/instance_pending.h"

void Instance_AdaptSpeed(CInstance*) {}
bool Instance_AdaptPath(CInstance*) { return false; }
