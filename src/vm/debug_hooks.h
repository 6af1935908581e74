// What the virtual machine asks of the remote debugger and the profiler. The
// state below is read by the interpreter and written by the debugger; the
// debug subsystem installs the routines, and the VM calls each only while it is
// set.
#pragma once

#include "graphics/graphics_state.h"
#include "vm/call_watch.h"

#include <cstdint>

class DbgServer;

// The debug server; null when the debugger is off.
extern VMWatchedSwitch<DbgServer*> g_pServer;
// The report shown while the game is stopped on an error (borrowed), and the
// step type the debugger asked for (-1: stay stopped).
extern const char* g_pszDebuggerErrorMsg;
extern int32_t g_DebugStepType;
// The game waits for a debugger, and has its breakpoints.
extern bool g_bWaitForDebuggerConnect;
extern bool bDebug_GotBreakpoints;
// Set while profiling (g_bProfile); calls are reported to the profiler only then.
inline void VM_Set_Profiling(bool on) {
    if (on == g_bProfile) return;
    g_bProfile = on;
    g_QuickDrawStale = true;
}

// Call kinds of the profiler's push.
enum : int {
    PROFILE_KIND_BUILTIN = 0,   // a built-in function index
    PROFILE_KIND_CODE = 1,      // a code entry index
};

struct VMDebugHooks {
    // Serves the debugger on the main thread until it lets the game go on; 1 when
    // it asked for a step, else 0.
    int (*messageLoop)() = nullptr;
    // True while a remote debugger is connected.
    bool (*isConnected)() = nullptr;
    // The per-frame service of the remote debugger.
    void (*tick)() = nullptr;
    // The profiler: a call starts (kind, index), the innermost call ends, a
    // breakpoint stops the game (true).
    void (*profilePush)(int kind, int index) = nullptr;
    void (*profilePop)() = nullptr;
    void (*profilePause)(bool paused) = nullptr;
};
extern VMDebugHooks g_VMDebugHooks;

// The calls the VM makes; each does nothing while its routine is not installed.
inline void VM_ProfilePush(int kind, int index) {
    if (g_VMDebugHooks.profilePush != nullptr) g_VMDebugHooks.profilePush(kind, index);
}
inline void VM_ProfilePop() {
    if (g_VMDebugHooks.profilePop != nullptr) g_VMDebugHooks.profilePop();
}
// A profiler span, opened when profiling is on as it starts and closed on every
// way out.
class VMProfileSpan {
public:
    VMProfileSpan(int kind, int index) : m_open(g_bProfile) {
        if (m_open) VM_ProfilePush(kind, index);
    }
    ~VMProfileSpan() {
        if (m_open) VM_ProfilePop();
    }
    VMProfileSpan(const VMProfileSpan&) = delete;
    VMProfileSpan& operator=(const VMProfileSpan&) = delete;

private:
    bool m_open;
};
inline int VM_DebuggerMessageLoop() {
    return g_VMDebugHooks.messageLoop != nullptr ? g_VMDebugHooks.messageLoop() : 0;
}
