// The script call stack as one text, for error messages.
#pragma once

// One line per running execution record and per call frame below it, innermost
// first: the code's name, a colon, its current line and a line feed. Outside the
// virtual machine: "allocated_outside_vm:-1". The caller owns the text and frees
// it with MemoryManager::Free.
char* vmGetCallStack();
