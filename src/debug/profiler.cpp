#include "debug/profiler.h"

#include "core/console.h"
#include "graphics/device.h"

CProfiler g_Profiler;

void CProfiler::Push(int kind, int index) { m_open.push_back({kind, index}); }

void CProfiler::Pop() {
    if (!m_open.empty()) m_open.pop_back();
}

void CProfiler::Pause(bool paused) { m_paused = paused; }

void CProfiler::Enable(bool enabled) {
    m_enabled = enabled;
    if (!enabled) g_bProfile = false;
}

void CProfiler::WriteProfileData(DbgWriter& out) {
    // The profiler's call tree and frame accounting are not built: there is never
    // a complete frame to report, which travels as the single count 0.
    static bool said = false;
    if (m_enabled && !said) {
        said = true;
        dbg_csol->Output("Profiler: the call tree for the debugger is not built yet; profiles are empty\n");
    }
    out.S32(0);
}

namespace {
void ProfilePush(int kind, int index) { g_Profiler.Push(kind, index); }
void ProfilePop() { g_Profiler.Pop(); }
void ProfilePause(bool paused) { g_Profiler.Pause(paused); }
// The interpreter reports its calls to the profiler.
const bool kProfilerInstalled = (g_VMDebugHooks.profilePush = &ProfilePush, g_VMDebugHooks.profilePop = &ProfilePop,
                                 g_VMDebugHooks.profilePause = &ProfilePause, true);
// The renderer's frame sections go to the same profiler.
const bool kFrameSectionsInstalled =
    (g_GraphicsProfileHooks.profiling = [] { return g_bProfile; },
     g_GraphicsProfileHooks.push = [](int32_t kind, int32_t id) { g_Profiler.Push(kind, id); },
     g_GraphicsProfileHooks.pop = [] { g_Profiler.Pop(); }, true);
}  // namespace
