// The core subsystem's one finalise routine.
#pragma once

// Resets all of the core subsystem's state for the next run: the collector's objects and generations: every object still held is let go and collected,
// the string nursery is let go, and the random generator
// goes back to its start-up seed.
void FINALIZE_Core();
