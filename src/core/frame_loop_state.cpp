/*
 * Holds the frame loop's shared variables with their start values. FrameLoop_ResetState repeats
 * the values of the readings and counters, so a change to one of those has to be made in both
 * places.
 */
#include "core/frame_loop_state.h"

int64_t g_curtime = 0;
int64_t g_lasttime = 0;
int32_t g_RoomSpeed = 0;
int64_t g_lastfpstime = 0;
int32_t g_newfps = 0;
int32_t Fps = 0;
int64_t g_VQL_LastTime = -1;
int64_t g_VQL_DeltaTime = 0;
int64_t g_VQLDeltaTimeHistory = 0;
int64_t g_VQL_DeltaTimeFrame = 0;
int64_t g_durationToPreFlip = -1;
int32_t g_DoReset = 0;

bool g_bRoomSpeedSync = true;
int32_t g_FrameTimingMethod = 1;
bool g_ForceSleepTiming = false;
bool g_FrameCounting = false;
float g_DisplayRefresh = 60.0f;
int64_t g_ProfileCodeTime = 0;
int32_t g_SyncInterval = 1;
int32_t g_Sync = 1;
int64_t g_preFlipTime = 0;

std::atomic<double> g_GameTimerFPS{30.0};
bool g_GameTimerFixedRate = true;
bool g_fHeadless = false;

void FrameLoop_ResetState() {
    g_curtime = 0;
    g_lasttime = 0;
    g_RoomSpeed = 0;
    g_lastfpstime = 0;
    g_newfps = 0;
    Fps = 0;
    g_GlobalGameFrame = 0;
    // Here -1 means no measurement yet, which a reading of 0 could not tell apart.
    g_VQL_LastTime = -1;
    g_VQL_DeltaTime = 0;
    g_VQLDeltaTimeHistory = 0;
    g_VQL_DeltaTimeFrame = 0;
    g_durationToPreFlip = -1;
    g_preFlipTime = 0;
    g_DoReset = 0;
}
