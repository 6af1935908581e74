/*
 * Lists the running code by walking the execution records from g_pCurrentExec outward through
 * pOuter and visiting the call frames of each. VM_CallStackEntries gathers names and lines, and
 * vmGetCallStack turns that list into text. Off the main thread the walk is not made.
 */
#include "vm/call_stack_text.h"

#include "core/ref_string.h"
#include "core/run_state.h"
#include "vm/code.h"
#include "vm/debug_lines.h"
#include "vm/interpreter.h"
#include "vm/vm_exec.h"

namespace {

// The source line of a position; code without debug lines is on line 0.
int LineOf(VMBuffer* lines, const char* source, int pc) {
    const int line = VM::DebugLineNumber(VM::DebugInfo(lines, pc), source, nullptr);
    return line < 0 ? 0 : line;
}

}  // namespace

std::vector<VMCallStackEntry> VM_CallStackEntries() {
    std::vector<VMCallStackEntry> out;
    if (!IsMainThread()) return out;
    for (VMExec* ex = g_pCurrentExec; ex != nullptr; ex = ex->pOuter) {
        const bool hasCode = ex->pBuffer != nullptr;
        out.push_back({ex->pName, hasCode, hasCode ? LineOf(ex->pDebugLines, ex->pSource, ex->prevPC) : -1});
        VMEachFrame(ex, [&](const VMFrame& f) {
            if (const CCode* caller = f.callerCode; caller != nullptr) {
                const bool frameHasCode = f.callerBuffer != nullptr;
                // callerPC is where the caller goes on, so stepping back one 4-byte word lands
                // inside the call: 24 looks up 20.
                out.push_back({caller->m_pName, frameHasCode,
                               frameHasCode ? LineOf(caller->m_pVMDebugInfo, caller->m_pSourceCopy, f.callerPC - 4)
                                            : -1});
            }
        });
    }
    return out;
}

int VM_CallStackDepth() {
    int depth = 0;
    if (!IsMainThread()) return 0;
    // Two records with callDepth 2 and 0 give 3 + 1 = 4. Frames without callerCode count here too,
    // so the depth can exceed the number of entries.
    for (VMExec* ex = g_pCurrentExec; ex != nullptr; ex = ex->pOuter) depth += ex->callDepth + 1;
    return depth;
}

char* vmGetCallStack() {
    if (g_pCurrentExec == nullptr || !IsMainThread()) return ZZStrDup("allocated_outside_vm:-1");
    std::string text;
    for (const VMCallStackEntry& entry : VM_CallStackEntries()) {
        text += entry.name != nullptr ? entry.name : "<null>";
        text += ':';
        text += std::to_string(entry.hasCode ? entry.line : -1);
        text += '\n';
    }
    return ZZStrDup(text.c_str());
}
