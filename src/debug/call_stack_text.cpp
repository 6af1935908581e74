#include "debug/call_stack_text.h"

#include "core/memory_manager.h"
#include "runner/run_state.h"
#include "vm/error.h"
#include "vm/vm_exec.h"

#include <cstring>
#include <string>

namespace {

char* CopyText(const std::string& text) {
    auto* out = static_cast<char*>(MemoryManager::Alloc(text.size() + 1, __FILE__, __LINE__, false));
    if (out == nullptr) return nullptr;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

}  // namespace

char* vmGetCallStack() {
    // The execution records belong to the main thread and are described by the
    // interpreter, which installs its describer when it first runs.
    if (g_pCurrentExec == nullptr || g_pfnDescribeExec == nullptr || !IsMainThread())
        return CopyText("allocated_outside_vm:-1");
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
    return CopyText(text);
}
