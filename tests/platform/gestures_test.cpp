// Touch gestures: scripted finger timelines on the mouse devices give tap,
// double tap, drag, flick, pinch and rotate events, with their maps, in order.
// The hooks stand in for the instances and views: the instances "under" a point
// are named after the subtype and the point's x, and the views shift room
// positions by a known amount.
#include "core/memory_manager.h"
#include "core/timing_source.h"
#include "io/ds_map.h"
#include "core/ref_string.h"
#include "platform/device_services.h"
#include "platform/gestures.h"
#include "platform/input.h"
#include "platform/input_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

struct Raised {
    int32_t subtype;
    std::vector<int> ids;
    std::map<std::string, double> map;
};
std::vector<Raised> s_raised;
int32_t s_handlers = 1;

class TestClock final : public CFrameClock {
public:
    int64_t now = 0;
    int64_t Now() override { return now; }
    void Sleep(int64_t) override {}
};

std::map<std::string, double> ReadMap(int32_t handle) {
    std::map<std::string, double> out;
    CDS_Map* m = GetDsMap(handle);
    if (m == nullptr) return out;
    m->ForEach([&](const CDS_MapEntry* e) {
        if (KindOf(e->m_key) == VALUE_STRING) out[RValue_StringText(e->m_key)] = e->m_value.val;
    });
    return out;
}

class GestureTest : public testing::Test {
protected:
    void SetUp() override {
        IO_State_Reset();
        IO_Init();
        Gestures_Reset();
        s_raised.clear();
        s_handlers = 1;
        m_previous = Timing_SetFrameClock(&m_clock);
        g_GestureHooks.countHandlers = [](int32_t s) { return s == 0 ? s_handlers : 0; };
        g_GestureHooks.collect = [](int32_t subtype, float x, float, int** ids, int* count, bool append) {
            if (!append) {
                if (*ids != nullptr) MemoryManager::Free(*ids);
                *ids = nullptr;
                *count = 0;
            }
            const int id = subtype * 1000 + static_cast<int>(x);
            for (int k = 0; k < *count; ++k)
                if ((*ids)[k] == id) return;
            *ids = static_cast<int*>(VQ_REALLOC(*ids, sizeof(int) * static_cast<size_t>(*count + 1), false));
            (*ids)[(*count)++] = id;
        };
        // Through the views: +1000, +2000; through view v: +100 v on both axes.
        g_GestureHooks.toRoom = [](int32_t view, int32_t x, int32_t y, int32_t* ox, int32_t* oy) {
            *ox = view == -1 ? x + 1000 : x + 100 * view;
            *oy = view == -1 ? y + 2000 : y + 100 * view;
        };
        g_GestureHooks.viewAt = [](int32_t, int32_t) { return 3; };
        g_GestureHooks.raise = [](int32_t subtype, int32_t map, const int* ids, int count) {
            s_raised.push_back(Raised{subtype, std::vector<int>(ids, ids + count), ReadMap(map)});
        };
        m_dpi = GetDPIX();
    }
    void TearDown() override {
        Gestures_Reset();
        g_GestureHooks = GestureHooks{};
        Timing_SetFrameClock(m_previous);
        IO_State_Reset();
    }

    // Inches to whole pixels (rounded up, so a distance "over" a threshold is).
    int32_t Px(double inches) const { return static_cast<int32_t>(std::ceil(inches * m_dpi)); }

    void Finger(int device, bool down, int32_t x = 0, int32_t y = 0) {
        if (down) {
            g_DoMouseButton[device] |= 1;
            g_MousePosX[device] = x;
            g_MousePosY[device] = y;
        } else {
            g_DoMouseButton[device] &= ~1;
        }
    }
    // One game step at the time in milliseconds: the input step, then the pass.
    void Step(int64_t ms) {
        m_clock.now = ms * 1000;
        IO_Start_Step();
        HandleGestures();
    }
    std::vector<int32_t> Subtypes(int lo = 0, int hi = 12) const {
        std::vector<int32_t> out;
        for (const Raised& r : s_raised)
            if (r.subtype >= lo && r.subtype <= hi) out.push_back(r.subtype);
        return out;
    }
    const Raised* Find(int32_t subtype, int nth = 0) const {
        for (const Raised& r : s_raised)
            if (r.subtype == subtype && nth-- == 0) return &r;
        return nullptr;
    }

    TestClock m_clock;
    CFrameClock* m_previous = nullptr;
    float m_dpi = 0;
};

TEST_F(GestureTest, NothingRunsWithoutAGestureHandler) {
    s_handlers = 0;
    Finger(0, true, 10, 10);
    Step(0);
    Step(300);
    EXPECT_EQ(Gesture_TouchActionCount(), 0);
    EXPECT_EQ(Gesture_Count(), 0);
    EXPECT_TRUE(s_raised.empty());
    // The count is kept for the run: handlers that appear later are not seen.
    s_handlers = 1;
    Step(400);
    EXPECT_EQ(Gesture_TouchActionCount(), 0);
}

// Tap-count mode: the first tap in its lift step, a second quick near tap gives
// tap 2 and then double tap, a third gives tap 3 and no double tap.
TEST_F(GestureTest, TapCountTimelineGivesTapsAndOneDoubleTapInOrder) {
    Finger(0, true, 100, 100);
    Step(0);
    Finger(0, false);
    Step(50);
    ASSERT_EQ(Subtypes(), (std::vector<int32_t>{kGestureTap}));
    const Raised first = s_raised[0];
    EXPECT_EQ(first.map.at("tapcount"), 1);
    EXPECT_EQ(first.map.at("touch"), 0);
    EXPECT_EQ(first.map.size(), 21u);
    // Never held as a tap: no view was found, the positions go through the views;
    // the previous point is still (0, 0).
    EXPECT_EQ(first.map.at("rawposX"), 100);
    EXPECT_EQ(first.map.at("posX"), 1100);
    EXPECT_EQ(first.map.at("posY"), 2100);
    EXPECT_EQ(first.map.at("rawdiffX"), 100);
    EXPECT_EQ(first.map.at("diffX"), 100);
    EXPECT_EQ(first.map.at("rawstartposY"), 100);
    EXPECT_EQ(first.ids, (std::vector<int>{100}));

    s_raised.clear();
    Finger(0, true, 102, 100);
    Step(100);
    EXPECT_TRUE(s_raised.empty());
    Finger(0, false);
    Step(130);
    ASSERT_EQ(Subtypes(), (std::vector<int32_t>{kGestureTap, kGestureDoubleTap}));
    EXPECT_EQ(s_raised[0].map.at("tapcount"), 2);
    EXPECT_EQ(s_raised[0].map.at("rawdiffX"), 2);
    EXPECT_EQ(s_raised[1].ids, (std::vector<int>{1102}));
    EXPECT_EQ(s_raised[0].map.at("gesture"), first.map.at("gesture"));
    EXPECT_NE(s_raised[1].map.at("gesture"), first.map.at("gesture"));

    s_raised.clear();
    Finger(0, true, 101, 100);
    Step(180);
    Finger(0, false);
    Step(210);
    ASSERT_EQ(Subtypes(), (std::vector<int32_t>{kGestureTap}));
    EXPECT_EQ(s_raised[0].map.at("tapcount"), 3);

    // The double-tap time passes: the tap gesture ends quietly.
    s_raised.clear();
    Step(400);
    EXPECT_TRUE(s_raised.empty());
    EXPECT_EQ(Gesture_Count(), 0);
}

TEST_F(GestureTest, ASecondPressTooFarAwayEndsTheTapAndStartsAFreshOne) {
    Finger(0, true, 100, 100);
    Step(0);
    Finger(0, false);
    Step(50);
    s_raised.clear();
    Finger(0, true, 100 + Px(0.2), 100);
    Step(90);
    EXPECT_TRUE(s_raised.empty());
    Finger(0, false);
    Step(120);
    // The far press began a new gesture: its tap counts 1 again.
    ASSERT_EQ(Subtypes(), (std::vector<int32_t>{kGestureTap}));
    EXPECT_EQ(s_raised[0].map.at("tapcount"), 1);
}

TEST_F(GestureTest, WithoutTapCountATapWaitsForTheDoubleTapTimeAndADoubleTapIsAlone) {
    g_GestureUseTapCount = false;
    Finger(0, true, 40, 40);
    Step(0);
    Finger(0, false);
    Step(50);
    Step(150);
    EXPECT_TRUE(s_raised.empty());
    Step(151);
    ASSERT_EQ(Subtypes(), (std::vector<int32_t>{kGestureTap}));
    EXPECT_EQ(s_raised[0].map.at("tapcount"), 1);

    s_raised.clear();
    Finger(0, true, 60, 60);
    Step(200);
    Finger(0, false);
    Step(230);
    Finger(0, true, 61, 60);
    Step(260);
    Finger(0, false);
    Step(290);
    EXPECT_EQ(Subtypes(), (std::vector<int32_t>{kGestureDoubleTap}));
}

// A held press becomes a drag once 0.16 s pass; a fast release is a flick,
// whose event also reaches the instances under the release point, while the
// drag end keeps the instances under the start point.
TEST_F(GestureTest, HeldPressBecomesADragAndAFastReleaseFlicks) {
    Finger(0, true, 50, 50);
    Step(0);
    Step(100);
    Step(160);
    EXPECT_TRUE(s_raised.empty());
    Step(161);
    ASSERT_EQ(Subtypes(), (std::vector<int32_t>{kGestureDragStart}));
    const Raised& start = s_raised[0];
    for (const char* key : {"diffX", "diffY", "rawdiffX", "rawdiffY", "guidiffX", "guidiffY"})
        EXPECT_EQ(start.map.at(key), 0) << key;
    EXPECT_EQ(start.map.at("rawposX"), 50);
    // The drag saw a held step: its view (3) converts the positions.
    EXPECT_EQ(start.map.at("posX"), 350);
    EXPECT_EQ(start.map.at("viewstartposY"), 350);
    EXPECT_EQ(start.ids, (std::vector<int>{2050, 3050, 4050, 5050}));

    s_raised.clear();
    Step(170);  // no movement: no dragging event
    EXPECT_TRUE(s_raised.empty());
    Finger(0, true, 60, 50);
    Step(180);
    Finger(0, true, 200, 50);
    Step(190);
    ASSERT_EQ(Subtypes(), (std::vector<int32_t>{kGestureDragging, kGestureDragging}));
    EXPECT_EQ(s_raised[1].map.at("rawdiffX"), 140);

    s_raised.clear();
    Finger(0, false);
    Step(200);
    ASSERT_EQ(Subtypes(), (std::vector<int32_t>{kGestureDragEnd, kGestureFlick}));
    EXPECT_EQ(s_raised[0].map.at("isflick"), 1);
    EXPECT_EQ(s_raised[0].ids, (std::vector<int>{2050, 3050, 4050, 5050}));
    EXPECT_EQ(s_raised[1].ids, (std::vector<int>{2050, 3050, 4050, 5050, 5200}));
    EXPECT_EQ(Gesture_Count(), 0);
}

TEST_F(GestureTest, FlickNeedsTheLastStepFasterThanTheFlickSpeed) {
    // 1.5 inches a second over the last step: below 2.
    const int32_t step = Px(1.5 * 0.1);
    Finger(0, true, 10, 10);
    Step(0);
    Step(200);
    Finger(0, true, 10 + step, 10);
    Step(300);
    s_raised.clear();
    Finger(0, false);
    Step(400);
    ASSERT_EQ(Subtypes(), (std::vector<int32_t>{kGestureDragEnd}));
    EXPECT_EQ(s_raised[0].map.at("isflick"), 0);
}

TEST_F(GestureTest, MovingMoreThanTheDragDistanceInOneStepStartsADragAtOnce) {
    Finger(0, true, 10, 10);
    Step(0);
    Finger(0, true, 10 + Px(0.11), 10);
    Step(16);
    ASSERT_EQ(Subtypes(), (std::vector<int32_t>{kGestureDragStart}));
    EXPECT_EQ(s_raised[0].map.at("rawposX"), 10);
}

// Two fingers moving apart along their line: pinch start, pinch out with a
// relative scale above 1 and the starting midpoint, pinch end at the lift.
TEST_F(GestureTest, FingersMovingApartPinchOut) {
    const int32_t d = Px(0.07);
    Finger(0, true, 200, 100);
    Finger(1, true, 300, 100);
    Step(0);
    Finger(0, true, 200 - d, 100);
    Finger(1, true, 300 + d, 100);
    Step(16);
    Finger(0, true, 200 - 2 * d, 100);
    Finger(1, true, 300 + 2 * d, 100);
    Step(32);  // over 0.1 in from the start: the pinch is made
    EXPECT_TRUE(Subtypes(6, 9).empty());
    Step(48);  // its first update
    ASSERT_EQ(Subtypes(6, 9), (std::vector<int32_t>{kGesturePinchStart}));
    const Raised* start = Find(kGesturePinchStart);
    EXPECT_EQ(start->map.size(), 23u);
    EXPECT_EQ(start->map.at("relativescale"), 1);
    EXPECT_EQ(start->map.at("rawmidpointX"), 250);
    EXPECT_EQ(start->map.at("touch2"), 1);
    EXPECT_EQ(start->map.at("midpointX"), 550);  // through view 3
    Finger(0, true, 200 - 3 * d, 100);
    Finger(1, true, 300 + 3 * d, 100);
    Step(64);
    Step(80);  // no movement: nothing
    ASSERT_EQ(Subtypes(6, 9), (std::vector<int32_t>{kGesturePinchStart, kGesturePinchOut}));
    const Raised* out = Find(kGesturePinchOut);
    const double before = 100 + 4 * d, after = 100 + 6 * d;
    EXPECT_NEAR(out->map.at("relativescale"), after / before, 1e-5);
    EXPECT_NEAR(out->map.at("absolutescale"), after / before, 1e-5);
    EXPECT_EQ(out->map.at("rawmidpointX"), 250);
    EXPECT_EQ(out->map.at("rawposX2"), 300 + 3 * d);
    Finger(1, false);
    Step(96);
    ASSERT_EQ(Subtypes(6, 9), (std::vector<int32_t>{kGesturePinchStart, kGesturePinchOut, kGesturePinchEnd}));
    EXPECT_EQ(Find(kGesturePinchEnd)->map.at("relativescale"), 1);
    EXPECT_EQ(Find(kGesturePinchEnd)->map.at("absolutescale"), 1);
}

TEST_F(GestureTest, FingersMovingTogetherPinchIn) {
    const int32_t d = Px(0.07);
    Finger(0, true, 100, 100);
    Finger(1, true, 400, 100);
    Step(0);
    for (int k = 1; k <= 4; ++k) {
        Finger(0, true, 100 + k * d, 100);
        Finger(1, true, 400 - k * d, 100);
        Step(16 * k);
    }
    ASSERT_EQ(Subtypes(6, 9), (std::vector<int32_t>{kGesturePinchStart, kGesturePinchIn}));
    EXPECT_LT(Find(kGesturePinchIn)->map.at("relativescale"), 1);
}

// Two fingers on a circle; the angle of the line between them turns by the
// given degrees each 16 ms step, crossing the direction angle 0.
class RotateTest : public GestureTest {
protected:
    void Place(double degrees) {
        const double a = degrees * 3.14159265358979 / 180.0, r = 150;
        const int32_t sx = static_cast<int32_t>(std::lround(r * std::sin(a)));
        const int32_t sy = static_cast<int32_t>(std::lround(r * std::cos(a)));
        Finger(0, true, 400 - sx, 400 - sy);
        Finger(1, true, 400 + sx, 400 + sy);
    }
    std::vector<const Raised*> Rotations() const {
        std::vector<const Raised*> out;
        for (const Raised& r : s_raised)
            if (r.subtype >= kGestureRotateStart && r.subtype <= kGestureRotateEnd) out.push_back(&r);
        return out;
    }
};

TEST_F(RotateTest, TurningPastTheAngleStartsARotateAndCrossingZeroStaysSmall) {
    double angle = -20;
    for (int k = 0; k <= 10; ++k, angle += 2) {
        Place(angle);
        Step(16 * k);
    }
    // 0.16 s of turning by 20 degrees: the rotate exists; its first update next.
    ASSERT_TRUE(Rotations().empty());
    for (int k = 11; k <= 16; ++k, angle += 2) {
        Place(angle);
        Step(16 * k);
    }
    const auto rot = Rotations();
    ASSERT_GE(rot.size(), 2u);
    EXPECT_EQ(rot[0]->subtype, kGestureRotateStart);
    EXPECT_EQ(rot[0]->map.at("absoluteangle"), 0);
    EXPECT_EQ(rot[0]->map.at("rawpivotX"), 400);
    EXPECT_EQ(rot[0]->map.size(), 23u);
    for (size_t k = 1; k < rot.size(); ++k) {
        EXPECT_EQ(rot[k]->subtype, kGestureRotating);
        EXPECT_LT(std::fabs(rot[k]->map.at("relativeangle")), 3.0) << k;
    }
    const double total = rot.back()->map.at("absoluteangle");
    EXPECT_GT(std::fabs(total), 4.0);
    Finger(0, false);
    Step(16 * 17);
    const auto done = Rotations();
    EXPECT_EQ(done.back()->subtype, kGestureRotateEnd);
    EXPECT_EQ(done.back()->map.at("relativeangle"), 0);
    EXPECT_EQ(done.back()->map.at("touch1"), 0);
    EXPECT_NEAR(done.back()->map.at("absoluteangle"), total, 1e-4);
}

TEST_F(RotateTest, TurningBackAndForthWithinTheWindowStartsNoRotate) {
    for (int k = 0; k <= 30; ++k) {
        Place(k % 2 == 0 ? 0 : 4);
        Step(16 * k);
    }
    EXPECT_TRUE(Rotations().empty());
}

TEST_F(GestureTest, ASecondFingerDuringADragLeavesTheDragRunning) {
    Finger(0, true, 50, 50);
    Step(0);
    Step(200);
    ASSERT_EQ(Subtypes(), (std::vector<int32_t>{kGestureDragStart}));
    Finger(1, true, 300, 300);
    Step(216);
    Finger(0, true, 60, 50);
    Step(232);
    EXPECT_EQ(Subtypes(), (std::vector<int32_t>{kGestureDragStart, kGestureDragging}));
    EXPECT_EQ(Gesture_TouchActionCount(), 2);
}

TEST_F(GestureTest, TouchActionsStayOnePassAfterTheLift) {
    Finger(0, true, 5, 5);
    Step(0);
    EXPECT_EQ(Gesture_TouchActionCount(), 1);
    Finger(0, false);
    Step(16);
    EXPECT_EQ(Gesture_TouchActionCount(), 1);
    Step(32);
    EXPECT_EQ(Gesture_TouchActionCount(), 0);
}

TEST_F(GestureTest, EventMapsLiveUntilTheNextPass) {
    Finger(0, true, 100, 100);
    Step(0);
    Finger(0, false);
    Step(50);
    ASSERT_EQ(Gesture_Events().size(), 1u);
    const int32_t map = Gesture_Events()[0].map;
    EXPECT_TRUE(DsMap_Exists(map));
    Step(60);
    EXPECT_FALSE(DsMap_Exists(map));
}

}  // namespace
