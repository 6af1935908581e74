#include "debug/profiler.h"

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
}  // namespace
