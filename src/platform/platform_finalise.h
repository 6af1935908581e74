// The platform subsystem's one finalise routine.
#pragma once

// Resets all of the platform subsystem's state for the next run: gestures and the device services' per-run state.
void FINALIZE_Platform();
