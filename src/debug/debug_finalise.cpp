#include "debug/debug_finalise.h"

#include "debug/audio_overlay.h"
#include "debug/dbg_values.h"
#include "debug/debug_server.h"
#include "debug/dummy_instance.h"
#include "debug/profiler.h"

void FINALIZE_Debug() {
    g_Profiler.Clean();
    Debug_FreeServer();
    // The instance itself goes with every other object of the run.
    m_pDummyInstance = nullptr;
    AudioOverlay_Reset();
    Debug_ForgetCodeTable();
}
