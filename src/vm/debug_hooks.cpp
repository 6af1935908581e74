/*
 * Holds the one definition of the debugger state and hook table; every hook starts uninstalled.
 */
#include "vm/debug_hooks.h"

uint64_t g_vmKeptStamp = 1;
VMWatchedSwitch<DbgServer*> g_pServer;
const char* g_pszDebuggerErrorMsg = nullptr;
int32_t g_DebugStepType = -1;
bool g_bWaitForDebuggerConnect = false;
bool bDebug_GotBreakpoints = false;
VMCallWatch g_vmCallWatch;
VMDebugHooks g_VMDebugHooks;
