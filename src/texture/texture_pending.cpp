/*
 * Forwards the call to the load manager, or does nothing without one.
 */
#include "texture/texture_pending.h"

#include "texture/texture_load.h"

void TextureLoadManager_Process() {
    if (g_pTexLoadMan != nullptr) g_pTexLoadMan->Process();
}
