#include "texture/texture_load.h"

#include "core/locks.h"

TextureLoadManager* g_pTexLoadMan = nullptr;
Mutex* g_pTextureLoadMutex = nullptr;

void TextureLoadManager::Init() {
    if (g_pTextureLoadMutex == nullptr) g_pTextureLoadMutex = new Mutex("TextureLoadMutex");
}
