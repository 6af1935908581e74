#include "debug/debug_pending.h"

#include "graphics/lighting_builtins.h"

namespace {
// The graphics built-ins send their debugger notices through this.
struct InstallDebugTag {
    InstallDebugTag() { g_pfnDebugAddTag = Debug_AddTag; }
} s_installDebugTag;
}  // namespace
