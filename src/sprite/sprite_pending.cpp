#include "sprite/sprite_pending.h"

void ProcessSpriteMessageEvents() {}
void ResetSpriteMessageEvents() {}
