// The net subsystem's one finalise routine.
#pragma once

// Resets all of the net subsystem's state for the next run: the networking functions' state and the HTTP requests still out.
void FINALIZE_Net();
