#include "debug/debugger.h"


// The debug server is not part of this build of the runtime: no debugger can
// connect, and there is never a message loop to serve.
bool DebuggerIsConnected() { return false; }

int DebuggerMessageLoop() { return 0; }

namespace {
// The interpreter stops in the debugger and asks whether one is connected.
const bool kDebuggerHooksInstalled =
    (g_VMDebugHooks.messageLoop = &DebuggerMessageLoop, g_VMDebugHooks.isConnected = &DebuggerIsConnected, true);
}  // namespace
