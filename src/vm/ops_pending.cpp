// Handlers of instructions whose features this build does not have yet: variable
// reads and writes, calls, with-blocks and the extended operations other than the
// stop before an instruction. Each raises an interpreter error that names what is
// missing and stops the running code.
#include "debug/debugger.h"
#include "debug/profiler.h"
#include "vm/error.h"
#include "vm/interpreter.h"

namespace {

uint8_t* NotAvailable(VMExec* exec, uint8_t* sp, const char* handler, const char* feature) {
    VMError(exec, "%s :: %s is not available in this build", handler, feature);
    VMStopExec(exec);
    return sp;
}

}  // namespace

uint8_t* DoPushLocal(uint32_t, uint8_t* sp, const uint8_t*, VMExec* exec) {
    return NotAvailable(exec, sp, "DoPushLocal", "reading local variables");
}
uint8_t* DoPushGlobal(uint32_t, uint8_t* sp, const uint8_t*, VMExec* exec) {
    return NotAvailable(exec, sp, "DoPushGlobal", "reading global variables");
}
uint8_t* DoPushBuiltin(uint32_t, uint8_t* sp, const uint8_t*, VMExec* exec) {
    return NotAvailable(exec, sp, "DoPushBuiltin", "reading built-in variables");
}
uint8_t* DoPop(uint32_t, uint8_t* sp, const uint8_t*, VMExec* exec) {
    return NotAvailable(exec, sp, "DoPop", "writing variables");
}
uint8_t* DoPopLocalVariable(uint32_t, uint8_t* sp, const uint8_t*, VMExec* exec) {
    return NotAvailable(exec, sp, "DoPopLocalVariable", "writing local variables");
}
uint8_t* DoCall(uint32_t, uint8_t* sp, const uint8_t*, VMExec* exec) {
    return NotAvailable(exec, sp, "DoCall", "calling functions");
}
uint8_t* DoCallLibrary(uint32_t, uint8_t* sp, const uint8_t*, VMExec* exec) {
    return NotAvailable(exec, sp, "DoCallLibrary", "calling built-in functions");
}
uint8_t* DoCallVQL(uint32_t, uint8_t* sp, const uint8_t*, VMExec* exec) {
    return NotAvailable(exec, sp, "DoCallVQL", "calling scripts");
}
uint8_t* DoPushEnv(uint32_t, uint8_t* sp, const uint8_t*, VMExec* exec) {
    return NotAvailable(exec, sp, "DoPushEnv", "with-blocks");
}
uint8_t* DoPopEnv(uint32_t, uint8_t* sp, const uint8_t*, VMExec* exec) {
    return NotAvailable(exec, sp, "DoPopEnv", "with-blocks");
}

uint8_t* DoBreak(uint32_t word, uint32_t /*secondWord*/, uint8_t* sp, const uint8_t* /*operand*/, VMExec* exec,
                 bool /*fromPopNull*/) {
    const int32_t sub = VMImmediate(word);
    if (sub != 0) {
        VMError(exec, "DoBreak :: extended operation %d is not available in this build", sub);
        VMStopExec(exec);
        return sp;
    }
    // A stop before the instruction at this position (single step): hand control
    // to the debugger, then run the instruction. Breakpoint conditions and the
    // words that breakpoints replace belong to the breakpoint table.
    if (g_bProfile) g_Profiler.Pause(true);
    exec->pc -= 4;
    if (g_pServer != nullptr) DebuggerMessageLoop();
    const int32_t at = exec->pc;
    const uint8_t* ip = exec->pCodeWords + at;
    const uint32_t real = VMRead<uint32_t>(ip);
    exec->prevPC = at;
    exec->pc = at + VMInstructionLength(real);
    if ((real >> 24) == 0xFFu && (real & 0xFFFFu) == 0) return sp;  // a stop word itself: nothing to run
    g_pCurrentExec = exec;
    sp = g_instructions[VMOpcode(real)](real, sp, ip + 4, exec);
    g_pCurrentExec = exec;
    return sp;
}
