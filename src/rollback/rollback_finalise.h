// The rollback subsystem's one finalise routine.
#pragma once

// Resets all of the rollback subsystem's state for the next run: the managed-object
// guard, the session and settings record, the input definition and buffers.
void FINALIZE_Rollback();
