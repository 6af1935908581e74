#include "platform/platform_pending.h"

void UpdateKivoFunctions() {}
void Wallpaper_ProcessNetwork() {}
void DeleteAllVirtualKeys() {}
void GamePadRestart() {}
