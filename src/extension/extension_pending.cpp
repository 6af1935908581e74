#include "extension/extension_pending.h"

// Extension_Initialize and Extension_Finalize live in extension_call.cpp.
