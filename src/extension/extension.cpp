#include "extension/extension.h"

#include "vm/function_registry.h"

// No extension packages are loaded in this build of the runtime, so no name
// names an extension function.
int Extension_Function_GetId(const char* /*name*/) { return -1; }

namespace {
// Function names resolve to extension functions too.
const bool kExtensionLookupInstalled = (g_pfnExtensionFunctionGetId = &Extension_Function_GetId, true);
}  // namespace

bool ExtDisabled = false;

// The application's settings name no extension classes until the extension
// mechanism is built.
void SetupExtensions() {}
void SetupAnalytics() {}
