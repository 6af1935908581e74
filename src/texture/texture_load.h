// The texture load manager: queued texture, sprite and texture-group loads.
#pragma once

#include <cstdint>

class Mutex;

class TextureLoadManager {
public:
    // Makes the "TextureLoadMutex" once per process.
    void Init();

    // Load missing textures when they are drawn.
    bool m_autoLoad = true;
    // Queue loads rather than doing them at once.
    bool m_async = true;
    // Sprite whose first frame stands in for textures still loading; -1 none.
    int32_t m_placeholderSprite = -1;
};

// The load manager of the run; start-up makes it.
extern TextureLoadManager* g_pTexLoadMan;
extern Mutex* g_pTextureLoadMutex;
