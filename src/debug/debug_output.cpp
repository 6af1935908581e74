/*
 * Gathers console text in one shared buffer until the debugger collects it. The console hook
 * passes text to Debug_BufferOutput, which appends it; Debug_PendingOutput then gives the
 * contents, and Debug_ClearOutput empties them for the next round. All three take the same lock.
 */
#include "debug/debug_output.h"

#include "core/console.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {
constexpr int kBufferSize = 32768;
// Console text arrives from any thread that writes to the console.
std::mutex g_debugOutputLock;
char* g_pDebugOutput = nullptr;
int g_debugOutputLength = 0;
}  // namespace

namespace {
// Console text goes to the debugger's buffer while the debugger asks for it.
void BufferConsoleText(const char* text);
// The assignment is a side effect of initialising this constant, so no start-up call is needed to
// install the hook.
const bool kConsoleHookInstalled = (g_pfnDebuggerOutput = &BufferConsoleText, true);
void BufferConsoleText(const char* text) { Debug_BufferOutput(text); }
}  // namespace

void Debug_BufferOutput(const char* text) {
    if (text == nullptr) return;
    std::lock_guard<std::mutex> hold(g_debugOutputLock);
    if (g_pDebugOutput == nullptr) {
        g_pDebugOutput = static_cast<char*>(calloc(kBufferSize, 1));
        if (g_pDebugOutput == nullptr) return;
        g_DebuggerOutputBufferSize = kBufferSize;
    }
    int len = static_cast<int>(strlen(text));
    // A text is dropped whole, never cut: with 32,760 bytes held, 6 more fit and 7 do not. The
    // terminator written below therefore stays inside the buffer.
    if (g_debugOutputLength + len > kBufferSize - 2) return;
    memcpy(g_pDebugOutput + g_debugOutputLength, text, static_cast<size_t>(len));
    g_debugOutputLength += len;
    g_pDebugOutput[g_debugOutputLength] = '\0';
}

const char* Debug_PendingOutput(int* length) {
    std::lock_guard<std::mutex> hold(g_debugOutputLock);
    if (length != nullptr) *length = g_debugOutputLength;
    return g_pDebugOutput != nullptr ? g_pDebugOutput : "";
}

void Debug_ClearOutput() {
    std::lock_guard<std::mutex> hold(g_debugOutputLock);
    // Only the length and first byte are reset; the memory is kept for reuse.
    g_debugOutputLength = 0;
    if (g_pDebugOutput != nullptr) g_pDebugOutput[0] = '\0';
}
