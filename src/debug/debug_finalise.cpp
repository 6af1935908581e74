#include "debug/debug_finalise.h"

#include "debug/audio_overlay.h"
#include "debug/debug_server.h"
#include "debug/profiler.h"

void FINALIZE_Debug() {
    g_Profiler.Clean();
    Debug_FreeServer();
    AudioOverlay_Reset();
}
