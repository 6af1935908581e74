// The instance subsystem's one finalise routine.
#pragma once

// Resets all of the instance subsystem's state for the next run: motion grids, instances, objects and their event lists, timelines, time sources and the
// running-event state.
void FINALIZE_Instance();
