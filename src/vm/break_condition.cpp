/*
 * Passes breakpoint conditions to a replaceable evaluator.
 */
#include "vm/break_condition.h"

bool g_DebuggerRestartingGame = false;
PFUNC_BreakCondition g_pfnBreakConditionEvaluator = nullptr;

double Debug_ExecuteBreakCondition(IBuffer* condition) {
    // HitBreakpoint stops on values above 0.5, so 1.0 stops.
    if (g_pfnBreakConditionEvaluator == nullptr) return 1.0;
    return g_pfnBreakConditionEvaluator(condition);
}
