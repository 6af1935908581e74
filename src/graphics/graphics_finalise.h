// The graphics subsystem's one finalise routine.
#pragma once

// Resets all of the graphics subsystem's state for the next run: vertex formats, the display and the device.
void FINALIZE_Graphics();
