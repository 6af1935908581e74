// The frame timer (its rate is the game speed), the clock the frame loop reads
// and the frame loop's sleep.
#pragma once

#include <atomic>
#include <cstdint>

// The clock and sleep of the frame loop and the frame timer. The system clock
// (Timing_Time and Timing_Sleep) is used unless another one is installed, which
// lets tests drive frames with a clock of their own.
class CFrameClock {
public:
    virtual ~CFrameClock() = default;
    // Microseconds on a monotonic scale.
    virtual int64_t Now() = 0;
    // Sleeps for the given microseconds (called only with 1 to 3,000,000).
    virtual void Sleep(int64_t micros) = 0;
};

// Installs a clock; null puts the system clock back. Returns the previous one
// (null when it was the system clock).
CFrameClock* Timing_SetFrameClock(CFrameClock* clock);
// The current reading of the installed clock.
int64_t Timing_FrameClockNow();

// The longest single sleep of Timing_Wait.
constexpr int64_t TIMING_MAX_WAIT = 3000000;

// Sleeps for the given microseconds, at most 3 s; 0 or less returns at once. The
// second argument is accepted and not used.
void Timing_Wait(int64_t micros, int32_t unused = 0);

class CTimingSource {
public:
    CTimingSource() { Reset(); }

    // Last time = the clock when the rate is above 0, else 0; last delta = 0.
    void Reset();
    // Stores the rate in frames per second, then resets.
    void SetFrameRate(double fps);
    // Advances the timer: by one frame period when fixed-rate with a positive
    // rate, else to the clock.
    void Update();
    // The rate when fixed-rate with a positive rate; else 1,000,000 over the last
    // delta when that is at least 1 µs; else 30.
    double GetFPS() const;
    // The fixed-rate flag (set by the display's timing method).
    void SetFixedRate(bool fixed);
    bool IsFixedRate() const { return m_fixedRate.load(std::memory_order_acquire); }
    double GetFrameRate() const { return m_FPS.load(std::memory_order_acquire); }
    int64_t GetLastTime() const { return m_lastTime.load(std::memory_order_acquire); }
    int64_t GetLastDelta() const { return m_lastDelta.load(std::memory_order_acquire); }

    std::atomic<int64_t> m_lastTime{0};
    std::atomic<bool> m_fixedRate{true};
    std::atomic<double> m_FPS{0.0};
    std::atomic<int64_t> m_lastDelta{0};

private:
    // The game's timer shares its figures with the collector.
    void Publish() const;
};

// The game's frame timer.
extern CTimingSource g_GameTimer;
