// Debug line information of code entries: pairs of code offset and source
// position, and the line numbers they stand for.
#pragma once

#include <cstdint>

class VMBuffer;

// One pair of a code entry's debug lines.
struct VMDebugInfo {
    int32_t offset;    // code offset
    int32_t position;  // character (code point) index into the entry's source text
};

namespace VM {
// The last pair whose offset is not above pc; null when there are no pairs or pc
// lies before the first one.
VMDebugInfo* DebugInfo(VMBuffer* lines, int pc);
// The line of the source that the pair's position falls on (1 for the first);
// -1 for a null pair or a position outside the text.
int DebugLineNumber(VMDebugInfo* pair, const char* source, char** file);
}  // namespace VM
