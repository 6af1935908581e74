#include "debug/debugger.h"

DbgServer* g_pServer = nullptr;
const char* g_pszDebuggerErrorMsg = nullptr;
int32_t g_DebugStepType = -1;

// The debug server is not part of this build of the runtime: no debugger can
// connect, and there is never a message loop to serve.
bool DebuggerIsConnected() { return false; }

int DebuggerMessageLoop() { return 0; }
