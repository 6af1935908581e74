#include "debug/debugger.h"

namespace {
// The interpreter stops in the debugger and asks whether one is connected.
const bool kDebuggerHooksInstalled =
    (g_VMDebugHooks.messageLoop = &DebuggerMessageLoop, g_VMDebugHooks.isConnected = &DebuggerIsConnected, true);
}  // namespace
