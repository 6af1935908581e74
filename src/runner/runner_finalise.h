// The runner's one finalise routine, and the shutdown walk over every subsystem's.
#pragma once

// Resets the runner's run state for the next run: the score, the pending room
// value and the persistent-instance list. The game data file, its header and the
// run's names and captions are let go by FinaliseSubsystems after every subsystem.
void FINALIZE_Runner();

// Calls each subsystem's finalise once, from the top layer down, so that nothing
// is let go while a higher layer still holds it (the collector's last pass runs
// with the core's), then lets go of the game data file, which the loaded records
// of every subsystem point into, and of the run's globals read from it.
void FinaliseSubsystems();
