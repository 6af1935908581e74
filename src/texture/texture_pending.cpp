#include "texture/texture_pending.h"

void TextureLoadManager_Process() {}
