#include "runner/game_start.h"

#include "core/gc.h"
#include "runner/game_state.h"
#include "runner/run_state.h"

// Rooms, their instances and the game-end scripts arrive with the room
// transitions. Until then starting the game marks it running with no room, and
// ending it stops it and collects what it left.
void Game_Prepare() { New_Room = ROOM_NONE; }

void Run_Start() { Run_Running = true; }

void Run_EndGame() {
    Run_Running = false;
    DoGenerationalGC(4);
}
