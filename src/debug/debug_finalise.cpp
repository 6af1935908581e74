#include "debug/debug_finalise.h"

#include "debug/audio_overlay.h"
#include "debug/dbg_values.h"
#include "debug/debug_server.h"
#include "debug/dummy_instance.h"
#include "debug/overlay_refs.h"
#include "debug/overlay_views.h"
#include "debug/overlay_windows.h"
#include "debug/profiler.h"

void FINALIZE_Debug() {
    g_Profiler.Clean();
    Debug_FreeServer();
    // The instance itself goes with every other object of the run.
    m_pDummyInstance = nullptr;
    AudioOverlay_Reset();
    // The overlay's script views and references belong to the run; its windows stay.
    Debug_FreeViews();
    Debug_FreeRefs();
    if (g_pFlexPanelView != nullptr) {
        g_pFlexPanelView->root = nullptr;  // the flex nodes go with the run
        g_pFlexPanelView->dirty = true;
    }
    Debug_ForgetCodeTable();
}
