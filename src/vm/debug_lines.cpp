#include "vm/debug_lines.h"

#include "vm/vm_buffer.h"

#include <cstring>

namespace VM {

VMDebugInfo* DebugInfo(VMBuffer* lines, int pc) {
    if (lines == nullptr || lines->m_pBuffer == nullptr || lines->m_size < 8) return nullptr;
    auto* pairs = reinterpret_cast<VMDebugInfo*>(lines->m_pBuffer);
    const int count = lines->m_size / 8;
    if (pc < pairs[0].offset) return nullptr;
    int i = 0;
    while (i + 1 < count && pairs[i + 1].offset <= pc) ++i;
    return &pairs[i];
}

// Counts lines by their newlines. Line directives inside the text and the kept
// per-source line tables belong to the breakpoint and line-table code.
int DebugLineNumber(VMDebugInfo* pair, const char* source, char** /*file*/) {
    if (pair == nullptr || source == nullptr || pair->position < 0) return -1;
    int line = 1;
    int character = 0;
    for (const char* p = source; *p != '\0'; ++p) {
        if ((static_cast<unsigned char>(*p) & 0xC0) == 0x80) continue;  // inside a code point
        if (character > pair->position) return line;
        if (*p == '\n') ++line;
        ++character;
    }
    return character > pair->position ? line : -1;
}

}  // namespace VM
