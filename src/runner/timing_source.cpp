/*
 * Holds a frame rate and the last frame's duration, and derives the current rate from them.
 */
#include "runner/timing_source.h"

#include "runner/frame_loop_state.h"

CTimingSource g_GameTimer;

void CTimingSource::Reset() {
    m_FPS = 60.0;
    m_LastFrameDuration = 0;
}

void CTimingSource::SetFrameRate(double fps) {
    m_FPS = fps;
    // Other timers keep their rate to themselves.
    if (this == &g_GameTimer) g_GameTimerFPS.store(fps);
}

double CTimingSource::GetFPS() const {
    if (g_GameTimerFixedRate && m_FPS > 0.0) return m_FPS;
    if (m_LastFrameDuration > 0) return 1000000.0 / static_cast<double>(m_LastFrameDuration);
    return 30.0;
}
