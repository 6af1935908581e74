#include "debug/debug_output.h"

#include <cstdlib>
#include <cstring>

namespace {
constexpr int kBufferSize = 32768;
char* g_pDebugOutput = nullptr;
int g_debugOutputLength = 0;
}  // namespace

void Debug_BufferOutput(const char* text) {
    if (text == nullptr) return;
    if (g_pDebugOutput == nullptr) {
        g_pDebugOutput = static_cast<char*>(calloc(kBufferSize, 1));
        if (g_pDebugOutput == nullptr) return;
    }
    int len = static_cast<int>(strlen(text));
    if (g_debugOutputLength + len > kBufferSize - 2) return;
    memcpy(g_pDebugOutput + g_debugOutputLength, text, static_cast<size_t>(len));
    g_debugOutputLength += len;
    g_pDebugOutput[g_debugOutputLength] = '\0';
}

const char* Debug_PendingOutput(int* length) {
    if (length != nullptr) *length = g_debugOutputLength;
    return g_pDebugOutput != nullptr ? g_pDebugOutput : "";
}

void Debug_ClearOutput() {
    g_debugOutputLength = 0;
    if (g_pDebugOutput != nullptr) g_pDebugOutput[0] = '\0';
}
