// Console text waiting for the remote debugger's next update.
#pragma once

#include <cstdint>

// Appends the text to the debugger's console buffer (32,768 bytes, made on first
// use); a text that would bring the buffer past 32,766 bytes is dropped.
void Debug_BufferOutput(const char* text);

// The pending console text and its length; Debug_ClearOutput empties the buffer.
const char* Debug_PendingOutput(int* length);
void Debug_ClearOutput();
// The console buffer's size once it is made (32,768), 0 before.
extern int32_t g_DebuggerOutputBufferSize;

