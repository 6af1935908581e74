/*
 * Picks the fallback texture and, at shutdown, tears down the texture state while keeping the load
 * manager object for reuse.
 */
#include "texture/textures.h"

#include "texture/texture_groups.h"
#include "texture/texture_load.h"
#include "texture/texture_table.h"

void SetupFallbackTexture() { g_pFallbackTexture = EmbeddedImage_Find("fallbacktexture", true); }

void FINALIZE_Graphics_Texture() {
    // The teardown below runs even without a manager.
    if (g_pTexLoadMan != nullptr) {
        g_pTexLoadMan->Clear();
        // The next run starts with the manager's first settings.
        g_pTexLoadMan->m_autoLoad = true;
        g_pTexLoadMan->m_debug = false;
        g_pTexLoadMan->m_async = true;
        g_pTexLoadMan->m_placeholderSprite = -1;
    }
    g_TextureDebugMessages = 0;
    GR_Texture_End();
    GR_Texture_Clear_Entries();
    TextureGroupInfo_Reset();
    EmbeddedImages_Reset();
    // Found among the embedded images, so dropped with them.
    g_pFallbackTexture = nullptr;
}
