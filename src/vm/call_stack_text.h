// The script call stack as text: for error messages, and for scripts that ask
// where they are.
#pragma once

#include <string>
#include <vector>

// One piece of running code: an execution record, or a call frame below it.
struct VMCallStackEntry {
    const char* name;  // the code's name (may be null)
    bool hasCode;      // the code has a code buffer
    int line;          // its current source line, -1 when unknown
};

// The running code from the innermost execution record outward, each record
// followed by its call frames innermost first; frames without code are left
// out. Empty outside the virtual machine.
std::vector<VMCallStackEntry> VM_CallStackEntries();
// The number of pieces of running code: over all execution records, their
// call frames plus one.
int VM_CallStackDepth();

// One line per running execution record and per call frame below it, innermost
// first: the code's name, a colon, its current line (-1 when the code has no
// code buffer) and a line feed. Outside the virtual machine:
// "allocated_outside_vm:-1". The caller owns the text and frees it with
// MemoryManager::Free.
char* vmGetCallStack();
