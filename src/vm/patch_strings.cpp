/*
 * Defines the patch text table, empty at start: null pointer, zero count.
 */
#include "vm/patch_strings.h"

char** g_ppDebugPatchStrings = nullptr;
int32_t g_nDebugPatchStrings = 0;
