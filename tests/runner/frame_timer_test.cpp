// The frame timer and the frame loop's sleep, driven by a clock of the test's own.
#include "core/frame_loop_state.h"
#include "core/timing_source.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks how CTimingSource moves its time, delta and rate, and how long Timing_Wait sleeps, with
// no real time passing. The fixture installs a hand-driven clock before each test and puts the old
// one back after it. Time moves only when a test adds to the clock or something sleeps on it, so
// exact microseconds can be expected.
class FakeClock final : public CFrameClock {
public:
    int64_t Now() override { return now; }
    void Sleep(int64_t micros) override {
        sleeps.push_back(micros);
        now += micros;
    }
    int64_t now = 5000000;
    std::vector<int64_t> sleeps;
};

class FrameTimerTest : public ::testing::Test {
protected:
    void SetUp() override { m_previous = Timing_SetFrameClock(&m_clock); }
    // The installed clock is a member of this fixture, so it has to be taken out before the
    // fixture is destroyed.
    void TearDown() override { Timing_SetFrameClock(m_previous); }

    FakeClock m_clock;
    CFrameClock* m_previous = nullptr;
};

TEST_F(FrameTimerTest, AFixedRateTimerGainsOnePeriodPerUpdateWhateverTheFrameTook) {
    struct Case {
        double rate;
        int64_t period;
    };
    // The period is truncated to whole microseconds.
    for (const Case c : {Case{60.0, 16666}, Case{30.0, 33333}, Case{45.0, 22222}, Case{0.5, 2000000}}) {
        CTimingSource timer;
        timer.SetFrameRate(c.rate);
        EXPECT_EQ(timer.GetLastTime(), m_clock.now) << c.rate;
        const int64_t start = m_clock.now;
        for (int frame = 1; frame <= 3; ++frame) {
            m_clock.now += 40000;  // frames much slower than the rate
            timer.Update();
            // The clock plays no part here: at 60 a second the third update stands at start +
            // 49998, although 120000 µs went by.
            EXPECT_EQ(timer.GetLastTime(), start + frame * c.period) << c.rate;
            EXPECT_EQ(timer.GetLastDelta(), c.period) << c.rate;
            EXPECT_EQ(timer.GetFPS(), c.rate) << c.rate;
        }
    }
}

TEST_F(FrameTimerTest, WithoutAFixedRateTheTimerMeasuresTheRealClock) {
    CTimingSource timer;
    timer.SetFrameRate(60.0);
    timer.SetFixedRate(false);
    // Nothing measured yet.
    EXPECT_EQ(timer.GetFPS(), 30.0);
    m_clock.now += 25000;
    timer.Update();
    EXPECT_EQ(timer.GetLastDelta(), 25000);
    EXPECT_EQ(timer.GetLastTime(), m_clock.now);
    // The rate is taken from the delta: 1000000 / 25000 = 40.
    EXPECT_EQ(timer.GetFPS(), 40.0);
    // Setting the rate starts the measurement afresh.
    timer.SetFrameRate(50.0);
    EXPECT_EQ(timer.GetLastDelta(), 0);
    EXPECT_EQ(timer.GetFPS(), 30.0);
}

TEST_F(FrameTimerTest, ARateOfZeroFollowsTheClockEvenWithTheFixedRateFlag) {
    CTimingSource timer;
    ASSERT_TRUE(timer.IsFixedRate());
    timer.SetFrameRate(0.0);
    EXPECT_EQ(timer.GetLastTime(), 0);  // no rate: the timer starts at 0
    // This update only brings the timer from 0 up to the clock's 5000000; the next one measures a
    // real frame of 20000 µs.
    timer.Update();
    m_clock.now += 20000;
    timer.Update();
    EXPECT_EQ(timer.GetLastDelta(), 20000);
    EXPECT_EQ(timer.GetFPS(), 50.0);
}

TEST_F(FrameTimerTest, TheGameTimerSharesItsRateWithTheCollector) {
    const double rate = g_GameTimer.GetFrameRate();
    const bool fixed = g_GameTimer.IsFixedRate();
    g_GameTimer.SetFixedRate(true);
    g_GameTimer.SetFrameRate(24.0);
    EXPECT_EQ(g_GameTimerFPS.load(), 24.0);
    EXPECT_TRUE(g_GameTimerFixedRate);
    g_GameTimer.SetFixedRate(false);
    EXPECT_FALSE(g_GameTimerFixedRate);
    m_clock.now += 10000;
    g_GameTimer.Update();
    EXPECT_EQ(g_GameTimerFPS.load(), 100.0);
    // The game timer is global, so the rate and flag found at the start go back for later tests.
    g_GameTimer.SetFixedRate(fixed);
    g_GameTimer.SetFrameRate(rate);
}

TEST_F(FrameTimerTest, TheWaitSleepsAtMostThreeSeconds) {
    struct Case {
        int64_t asked;
        std::vector<int64_t> slept;
    };
    // For 0 and negative waits the list stays empty: the clock is not asked to sleep at all.
    const Case cases[] = {
        {5000000, {3000000}}, {3000000, {3000000}}, {2999999, {2999999}}, {1, {1}}, {0, {}}, {-7, {}},
    };
    for (const Case& c : cases) {
        m_clock.sleeps.clear();
        Timing_Wait(c.asked, 123);
        EXPECT_EQ(m_clock.sleeps, c.slept) << c.asked;
    }
}

}  // namespace
