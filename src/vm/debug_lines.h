// Debug line information of code entries: pairs of code offset and source
// position, the source lines they fall on, and the line numbers (with the file
// names of "#line" directives) they stand for.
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
// The text of the source line the pair's position falls on, cut at 255 bytes, in
// a buffer that the next call overwrites; "<unknown source line>" for a null pair.
const char* DebugLine(VMDebugInfo* pair, const char* source);
// The line number the pair's position falls on (1 for the first line, or as a
// "#line" directive sets it); -1 for a null pair or a position outside the text.
// When file is given and the line lies under a directive, *file receives a copy
// of its file name (freed by the caller with ZZStrFree).
int DebugLineNumber(VMDebugInfo* pair, const char* source, char** file);
// Forgets every line table (for a restart, whose sources may reuse addresses).
void FreeDebugLineTables();
}  // namespace VM
