#include "extension/extension.h"

// No extension packages are loaded in this build of the runtime, so no name
// names an extension function.
int Extension_Function_GetId(const char* /*name*/) { return -1; }

bool ExtDisabled = false;

// The application's settings name no extension classes until the extension
// mechanism is built.
void SetupExtensions() {}
void SetupAnalytics() {}
