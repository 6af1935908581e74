#include "sprite/sprite_pending.h"
