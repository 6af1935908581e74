#include "debug/profiler.h"

bool g_bProfile = false;
CProfiler g_Profiler;

void CProfiler::Push(int kind, int index) { m_open.push_back({kind, index}); }

void CProfiler::Pop() {
    if (!m_open.empty()) m_open.pop_back();
}

void CProfiler::Pause(bool paused) { m_paused = paused; }
