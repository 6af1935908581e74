// Pausing, resuming, stepping and restarting the game for the debugger, its
// breakpoints, and the loop that serves it while the game is stopped.
#include "core/console.h"
#include "core/game_globals.h"
#include "debug/dbg_values.h"
#include "debug/debug_commands.h"
#include "debug/debug_pending.h"
#include "debug/debug_server.h"
#include "debug/debugger.h"
#include "debug/profiler.h"
#include "net/zz_server.h"
#include "vm/break_condition.h"
#include "vm/breakpoints.h"
#include "vm/debug_lines.h"
#include "vm/interpreter.h"

#include <unistd.h>

#include <vector>

namespace {

void ResetStepStart() {
    g_SingleStepCurrentLine = -1;
    g_SingleStepCurrentScript = nullptr;
    g_SingleStepSelf = nullptr;
}

int32_t CallDepth() {
    int32_t depth = 0;
    for (VMExec* e = g_pCurrentExec; e != nullptr; e = e->pOuter) depth += e->callDepth + 1;
    return depth;
}

}  // namespace

void Debug_StartStopTarget(bool pause) {
    g_Profiler.Pause(pause);
    Run_Paused = pause;
    ResetStepStart();
}

void Debug_Step(int32_t type) {
    VMExec* ex = g_pCurrentExec;
    if (ex != nullptr) {
        g_SingleStepCurrentLine = VM::DebugLineNumber(VM::DebugInfo(ex->pDebugLines, ex->pc), ex->pSource, nullptr);
        g_SingleStepCurrentScript = ex->pSource;
        g_SingleStepSelf = ex->pSelf;
        g_SingleStepRetCount = CallDepth();
    } else {
        ResetStepStart();
        g_SingleStepRetCount = 0;
    }
    Run_Paused = false;
    g_DebugStepType = type;
}

void Debug_Restart() {
    g_DebuggerRestartingGame = true;
    VM::ClearBreakpointsFromMemory();
    if (g_DebugRunnerHooks.restartGame != nullptr) g_DebugRunnerHooks.restartGame();
    if (Run_Paused) {
        g_Profiler.Pause(false);
        Run_Paused = false;
        ResetStepStart();
    }
}

void Debug_RestartedTarget() {
    if (g_pServer == nullptr || !g_DebuggerRestartingGame) return;
    g_DebuggerRestartingGame = false;
    VM::WriteBreakpointsToMemory();
}

void Debug_SetBreakpoints(const uint8_t* packet, int32_t length) {
    DbgReader in(packet, length > 0 ? static_cast<size_t>(length) : 0);
    in.Skip(kDbgRequestHeaderSize);
    const uint32_t count = in.U32();
    if (in.Short()) return;
    bDebug_GotBreakpoints = true;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t address = in.U64();
        const uint32_t enabled = in.U32();
        const uint32_t conditionLength = in.U32();
        const uint8_t* condition = in.View(conditionLength);
        if (in.Short()) {
            dbg_csol->Output("Debugger request too short for command %d\n", eNC_Breakpoints);
            return;
        }
        CCode* code = nullptr;
        int32_t offset = 0;
        // Addresses that name no instruction of a loaded block are ignored.
        if (!Debug_ResolveCodeAddress(address, &code, &offset)) {
            dbg_csol->Output("Debugger: no code at breakpoint address %llx\n", static_cast<unsigned long long>(address));
            continue;
        }
        if (enabled == 0)
            VM::ClearBreakpoint(code, offset);
        else if (!VM::SetBreakpoint(code, offset, conditionLength, conditionLength > 0 ? condition : nullptr))
            dbg_csol->Output("Debugger: breakpoint at %llx not set\n", static_cast<unsigned long long>(address));
    }
}

void Debug_DeleteALLBreakPoints() { VM::ResetBreakpoints(); }

namespace {
// The interpreter stops in the debugger and asks whether one is connected. Set
// here, in a file every program with the debugger links, so that the stop is
// there wherever the debugger is.
const bool kDebuggerHooksInstalled =
    (g_VMDebugHooks.messageLoop = &DebuggerMessageLoop, g_VMDebugHooks.isConnected = &DebuggerIsConnected, true);
}  // namespace

int DebuggerMessageLoop() {
    g_DoSingleStep = false;
    // A server that never opened its connection has no debugger to wait for:
    // the game goes on rather than stopping for good.
    if (g_pServer == nullptr || g_pServer->m_pServer == nullptr) return 0;
    Run_Paused = true;
    do {
        if (g_DebugRunnerHooks.processMessages != nullptr) g_DebugRunnerHooks.processMessages();
        if (g_pServer == nullptr) break;
        // Commands see the code words as loaded; the stopped instruction puts
        // the break words back once it has run.
        VM::ClearBreakpointsFromMemory();
        g_pServer->m_pServer->Process();
        if (g_DebugStepType >= 0) return 1;
        if (Run_Paused && !Run_Exit) usleep(1000);
    } while (Run_Paused && !Run_Exit);
    return 0;
}
