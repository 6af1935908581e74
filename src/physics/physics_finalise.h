// The physics subsystem's one finalise routine.
#pragma once

// Resets the physics subsystem's state for the next run: every fixture and
// joint record is forgotten (ids start again at 1) and debug mode goes off.
void FINALIZE_Physics();
