// The game's global state kept by the runner: the pending room change, whether
// the game runs, scores and captions, and the hooks that reset it for each run.
#pragma once

#include "core/game_globals.h"

#include <cstdint>

class CRoom;

// Puts the game state to its start values (the initialise hook of a run).
void INITIALIZE_Run_Global();
// Releases the run's captions and names and puts the run state back, the
// pending room value included.
void FINALIZE_Run_Global();
// A full collection that frees every unreachable script object, also in a
// headless run (end of a run).
void Run_CollectAll();
// Makes the room the running room.
void Run_Room_Set(CRoom* room);


