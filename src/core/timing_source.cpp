/*
 * Drives frame timing from a replaceable clock, with the system clock installed by default. Each
 * Update turns the time since the previous one into a delta, from which GetFPS derives a rate
 * unless the timer runs at a fixed rate. Reset, Update and the two setters end by publishing, so
 * the shared figures of the game's timer follow its state.
 */
#include "core/timing_source.h"

#include "core/support.h"
#include "core/frame_loop_state.h"

namespace {

class CSystemFrameClock final : public CFrameClock {
public:
    int64_t Now() override { return Timing_Time(); }
    void Sleep(int64_t micros) override { Timing_Sleep(micros); }
};

CSystemFrameClock s_systemClock;
CFrameClock* s_clock = &s_systemClock;

}  // namespace

CFrameClock* Timing_SetFrameClock(CFrameClock* clock) {
    // The system clock is reported as null, so passing the returned value back in restores
    // whatever was installed before.
    CFrameClock* previous = s_clock == &s_systemClock ? nullptr : s_clock;
    s_clock = clock != nullptr ? clock : &s_systemClock;
    return previous;
}

int64_t Timing_FrameClockNow() { return s_clock->Now(); }

void Timing_Wait(int64_t micros, int32_t /*unused*/) {
    if (micros <= 0) return;
    s_clock->Sleep(micros > TIMING_MAX_WAIT ? TIMING_MAX_WAIT : micros);
}

CTimingSource g_GameTimer;

void CTimingSource::Reset() {
    m_lastTime.store(m_FPS.load(std::memory_order_acquire) > 0.0 ? Timing_FrameClockNow() : 0,
                     std::memory_order_release);
    m_lastDelta.store(0, std::memory_order_release);
    Publish();
}

void CTimingSource::SetFrameRate(double fps) {
    m_FPS.store(fps, std::memory_order_release);
    Reset();
}

void CTimingSource::SetFixedRate(bool fixed) {
    m_fixedRate.store(fixed, std::memory_order_release);
    Publish();
}

void CTimingSource::Update() {
    const double rate = m_FPS.load(std::memory_order_acquire);
    const int64_t last = m_lastTime.load(std::memory_order_acquire);
    int64_t now;
    // At 60 frames per second a fixed-rate step adds 16666 µs, however long the frame really took.
    if (rate > 0.0 && m_fixedRate.load(std::memory_order_acquire)) {
        // An ideal clock: exactly one period per frame, the fraction dropped.
        now = last + static_cast<int64_t>((1.0 / rate) * 1000000.0);
    } else {
        now = Timing_FrameClockNow();
    }
    m_lastDelta.store(now - last, std::memory_order_release);
    m_lastTime.store(now, std::memory_order_release);
    Publish();
}

double CTimingSource::GetFPS() const {
    const double rate = m_FPS.load(std::memory_order_acquire);
    if (rate > 0.0 && m_fixedRate.load(std::memory_order_acquire)) return rate;
    const int64_t delta = m_lastDelta.load(std::memory_order_acquire);
    // The delta is 0 after a reset, so this test also prevents a division by zero; 20000 µs gives
    // 50.
    if (delta >= 1) return 1000000.0 / static_cast<double>(delta);
    return 30.0;
}

void CTimingSource::Publish() const {
    // Other timers must not overwrite the game timer's shared figures.
    if (this != &g_GameTimer) return;
    g_GameTimerFPS.store(GetFPS(), std::memory_order_relaxed);
    g_GameTimerFixedRate = m_fixedRate.load(std::memory_order_relaxed);
}
