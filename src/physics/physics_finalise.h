// The physics subsystem's one finalise routine.
#pragma once

// Resets all of the physics subsystem's state for the next run: nothing yet: the physics layer keeps no state of its own.
void FINALIZE_Physics();
