// Frame-loop state: the clock readings, counters and settings of the frame loop,
// read by the collector, the built-in variables and the display layer.
#pragma once

#include <atomic>
#include <cstdint>

// Clock reading at the start of the current call of the frame loop.
extern int64_t g_curtime;
// Start of the current frame body: the clock right after the previous wait.
extern int64_t g_lasttime;
// The target rate used for the current frame.
extern int32_t g_RoomSpeed;
// Start of the second whose frames are being counted, and the count so far.
extern int64_t g_lastfpstime;
extern int32_t g_newfps;
// Frames counted in the last completed second (the script variable fps).
extern int32_t Fps;
// Frames run since start-up (kept with the job manager, which reads it).
extern int64_t g_GlobalGameFrame;
// Delta time: the reading of the previous measurement (-1 unset), the time
// between the ends of the last two frames (the script variable delta_time), its
// copy, and the number of measurements.
extern int64_t g_VQL_LastTime;
extern int64_t g_VQL_DeltaTime;
extern int64_t g_VQLDeltaTimeHistory;
extern int64_t g_VQL_DeltaTimeFrame;
// Microseconds from the frame start to just before the last frame was presented;
// -1 until first measured.
extern int64_t g_durationToPreFlip;
// The graphics layer's clock reading just before it presents.
extern int64_t g_preFlipTime;
// Pending graphics reset: 0 none, 1 full reset, 2 or more partial resets to do.
extern int32_t g_DoReset;

// Settings of pacing, written by the display layer and the display built-ins.
extern bool g_bRoomSpeedSync;         // pacing on
extern int32_t g_FrameTimingMethod;   // 0, 1 or 2 (display_set_timing_method), 3
extern bool g_ForceSleepTiming;
extern bool g_FrameCounting;          // the display counts vertical syncs
extern int32_t g_Sync;                // the requested swap interval
extern float g_DisplayRefresh;        // Hz
extern int64_t g_ProfileCodeTime;     // µs spent in profiler bookkeeping
// The swap interval the display is to use.
extern int32_t g_SyncInterval;

// Frames per second of the frame timer. The collector thread reads it too.
extern std::atomic<double> g_GameTimerFPS;
// The frame timer runs at its set rate.
extern bool g_GameTimerFixedRate;
// The runtime runs without graphics.
extern bool g_fHeadless;

// Puts the frame-loop state above (not the settings) back to its start values.
void FrameLoop_ResetState();
