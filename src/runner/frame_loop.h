// The frame: what the shell runs once per display frame.
#pragma once

#include <cstdint>

class Mutex;

// The frame mutex: held from the audio tick to the end of the delta-time update;
// worker code that touches buffers or the frame state takes it too.
extern Mutex* g_pBufferMutex;

// Prepares the frame loop before the first frame and starts the game.
void Run_Start();
// Runs one frame of the running game; returns the frame timer's frames per
// second as a whole number, or 60 when the runner must stop.
int64_t MainLoop_Process();

// Replaces the game step for tests of the frame loop; null puts it back. Returns
// the previous replacement.
using FrameStepFn = void (*)();
FrameStepFn FrameLoop_SetTestStep(FrameStepFn step);
