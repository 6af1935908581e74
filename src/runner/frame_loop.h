// The frame: what the shell runs once per display frame.
#pragma once

#include <cstdint>

// Frames run since start-up.
extern int64_t g_FramesRun;

// Runs one frame of the running game.
void MainLoop_Process();
// The game-step module's initialise and finalise hooks.
void INITIALIZE_Main();
void FINALIZE_Run_Main();
