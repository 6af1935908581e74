#include "runner/frame_loop.h"

#include "core/arguments.h"
#include "core/memory_manager.h"
#include "runner/game_state.h"
#include "runner/run_state.h"

int64_t g_FramesRun = 0;

// The frame body (frame timer, game step, drawing, room changes) arrives with the
// frame loop and the room transitions; until then a frame does the per-frame
// bookkeeping of memory, counts itself, and at its end stops the game when the
// game's end (-100) or a fatal error (-400) is pending.
void MainLoop_Process() {
    NurseryReset();
    MemoryManager::Memory_Tick();
    ++g_FramesRun;
    if (New_Room == ROOM_ENDGAME || New_Room == ROOM_ABORTGAME) Run_Running = false;
}

void INITIALIZE_Main() { g_FramesRun = 0; }
void FINALIZE_Run_Main() {}
