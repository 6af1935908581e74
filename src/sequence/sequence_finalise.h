// The sequence subsystem's one finalise routine.
#pragma once

// Resets all of the sequence subsystem's state for the next run: sequences.
void FINALIZE_Sequence();
