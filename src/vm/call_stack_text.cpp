#include "vm/call_stack_text.h"

#include "core/ref_string.h"
#include "core/run_state.h"
#include "vm/error.h"
#include "vm/vm_exec.h"

#include <string>

char* vmGetCallStack() {
    // The execution records belong to the main thread and are described by the
    // interpreter, which installs its describer when it first runs.
    if (g_pCurrentExec == nullptr || g_pfnDescribeExec == nullptr || !IsMainThread())
        return ZZStrDup("allocated_outside_vm:-1");
    ErrorReportContext ctx;
    g_pfnDescribeExec(g_pCurrentExec, ctx);
    std::string text;
    for (const ErrorStackEntry& entry : ctx.stack) {
        if (entry.name == nullptr) continue;  // a frame without code
        text += entry.name;
        text += ':';
        text += std::to_string(entry.line);
        text += '\n';
    }
    return ZZStrDup(text.c_str());
}
