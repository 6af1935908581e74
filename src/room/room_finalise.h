// The room subsystem's one finalise routine.
#pragma once

// Resets all of the room subsystem's state for the next run: rooms and the room order, the layer pools and tilesets.
void FINALIZE_Room();
