// Frame-loop state that the collector reads.
#pragma once

#include <atomic>
#include <cstdint>

// Start of the current frame (microseconds of Timing_Time).
extern int64_t g_lasttime;
// Microseconds from the frame start to just before the last frame was presented;
// -1 until first measured.
extern int64_t g_durationToPreFlip;
// Frames per second of the frame timer. The collector thread reads it too.
extern std::atomic<double> g_GameTimerFPS;
// The frame timer runs at its set rate.
extern bool g_GameTimerFixedRate;
// The runtime runs without graphics.
extern bool g_fHeadless;
