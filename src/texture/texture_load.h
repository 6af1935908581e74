// The texture load manager: queued texture, sprite and texture-group loads.
#pragma once

class Mutex;

class TextureLoadManager {
public:
    // Makes the "TextureLoadMutex" once per process.
    void Init();
};

// The load manager of the run; start-up makes it.
extern TextureLoadManager* g_pTexLoadMan;
extern Mutex* g_pTextureLoadMutex;
