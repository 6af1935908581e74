#include "debug/profiler.h"

#include "graphics/device.h"

CProfiler g_Profiler;

void CProfiler::Push(int kind, int index) { m_open.push_back({kind, index}); }

void CProfiler::Pop() {
    if (!m_open.empty()) m_open.pop_back();
}

void CProfiler::Pause(bool paused) { m_paused = paused; }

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
