// The remote debugger as the rest of the runtime sees it.
#pragma once

#include "vm/debug_hooks.h"

#include <cstdint>

// True while a remote debugger is connected.
bool DebuggerIsConnected();
// Serves the debugger on the main thread until it lets the game go on; 1 when it
// asked for a step, else 0.
int DebuggerMessageLoop();
