// The frame timer: its rate is the game speed.
#pragma once

#include <cstdint>

class CTimingSource {
public:
    CTimingSource() { Reset(); }
    void Reset();
    // Sets the rate in frames per second.
    void SetFrameRate(double fps);
    // The set rate when the fixed-rate flag is on and the rate is positive, else
    // 1,000,000 over the last frame's duration in microseconds, else 30.
    double GetFPS() const;

    double m_FPS = 60.0;
    int64_t m_LastFrameDuration = 0;  // microseconds
};

// The game's frame timer.
extern CTimingSource g_GameTimer;
