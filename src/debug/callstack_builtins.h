// The script-facing call stack built-in.
#pragma once

class CInstance;
struct RValue;

// debug_get_callstack([max entries]): the running code as an array of "name:line"
// texts (the name alone for code without a code buffer), innermost first, ending
// with the number 0.
void F_VMGetCallStack(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
