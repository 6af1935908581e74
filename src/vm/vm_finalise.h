// The vm subsystem's one finalise routine.
#pragma once

// Resets all of the vm subsystem's state for the next run: constants, the function registry, code, variable names, scripts, built-in variables and the
// global store, the interpreter's tables, the working directory, and the error state.
void FINALIZE_VM();
