// Texts that the debugger supplies for code it patches in (debugger-string operands).
#pragma once

#include <cstdint>

// One text pointer per index, or null; g_nDebugPatchStrings entries.
extern char** g_ppDebugPatchStrings;
extern int32_t g_nDebugPatchStrings;
