// What the breakpoint code of the virtual machine needs from the remote
// debugger: the evaluation of a breakpoint's condition and the restart switch.
#pragma once

class IBuffer;

// Set by the debugger while it restarts the game: break words stay out of the code.
extern bool g_DebuggerRestartingGame;

// The evaluator of condition bytes; installed by the debugger's expression code.
using PFUNC_BreakCondition = double (*)(IBuffer* condition);
extern PFUNC_BreakCondition g_pfnBreakConditionEvaluator;

// Evaluates a breakpoint condition read from the buffer; an error during the
// evaluation sets Code_Error_Occured. Without an installed evaluator every
// condition holds (the breakpoint stops), so a breakpoint is never skipped for
// want of one.
double Debug_ExecuteBreakCondition(IBuffer* condition);
