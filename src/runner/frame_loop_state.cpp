/*
 * Defines the frame-timing globals with their values before anything sets them.
 */
#include "runner/frame_loop_state.h"

int64_t g_lasttime = 0;
int64_t g_durationToPreFlip = -1;
std::atomic<double> g_GameTimerFPS{60.0};
bool g_GameTimerFixedRate = true;
bool g_fHeadless = false;
