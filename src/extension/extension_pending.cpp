#include "extension/extension_pending.h"

bool Extension_Initialize() { return true; }
bool Extension_Finalize() { return true; }
