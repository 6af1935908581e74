// The core subsystem's one finalise routine.
#pragma once

// Resets all of the core subsystem's state for the next run: the collector's objects and generations: every object still held is let go and collected,
// and the string nursery is let go.
void FINALIZE_Core();
