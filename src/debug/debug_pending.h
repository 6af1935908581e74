// Where the game step and the room transitions reach the debugger: the end of a
// restart it asked for, and the notices that its status reply carries.
#pragma once

#include <cstdint>

// The restart's room change is done: the breakpoints go back into the code.
void Debug_RestartedTarget();
// Records a notice of the kind for the next status reply (the text is cut at 511
// characters; beyond 4096 notices they are dropped until the next reply).
void Debug_AddTag(int32_t kind, const char* text);
