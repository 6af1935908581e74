// The debug subsystem's one finalise routine.
#pragma once

// Resets all of the debug subsystem's state for the next run: the profiler's records and the debugger server.
void FINALIZE_Debug();
