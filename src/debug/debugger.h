// The remote debugger as the rest of the runtime sees it.
#pragma once

#include <cstdint>

class DbgServer;

// The debug server; null when the debugger is off.
extern DbgServer* g_pServer;

// The report shown while the game is stopped on an error (borrowed), and the
// step type the debugger asked for (-1: stay stopped).
extern const char* g_pszDebuggerErrorMsg;
extern int32_t g_DebugStepType;

// True while a remote debugger is connected.
bool DebuggerIsConnected();
// Serves the debugger on the main thread until it lets the game go on; 1 when it
// asked for a step, else 0.
int DebuggerMessageLoop();
