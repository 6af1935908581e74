#include "platform/input.h"

// The input layer keeps no key, button or touch state yet; once it does, this is
// where that state is forgotten.
void IO_Clear() {}

#include "core/memory_manager.h"

bool g_IO_Record = false;
bool g_IO_Playback = false;
char* g_pIO_RecordFileName = nullptr;

void IO_Init() { IO_Clear(); }

void IO_Quit() {
    IO_Clear();
    if (g_pIO_RecordFileName != nullptr) MemoryManager::Free(g_pIO_RecordFileName);
    g_pIO_RecordFileName = nullptr;
}

void IO_Setup(IniFile* /*ini*/) {}

// Gestures and gamepads arrive with the input layer.
void CleanGestures() {}
void GamepadInitM() {}
