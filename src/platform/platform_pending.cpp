#include "platform/platform_pending.h"

void HandleKeyboard() {}
void HandleMouse() {}
void Wallpaper_ProcessNetwork() {}
void DeleteAllVirtualKeys() {}
void GamePadRestart() {}
void GR_Window_Set_Cursor(int32_t) {}
