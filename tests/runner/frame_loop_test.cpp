// The frame loop with a clock of the test's own: pacing, frame counting, delta
// time; and the debug-message built-ins as the device log shows them.
#include "core/array.h"

#include "console_capture.h"
#include "core/locks.h"
#include "core/object.h"
#include "core/ref_string.h"
#include "core/value.h"
#include "core/memory_manager.h"
#include "debug/debug_messages.h"
#include "core/device_log.h"
#include "graphics/device.h"
#include "graphics/egl/egl_context.h"
#include "graphics/glsl_programs.h"
#include "graphics/builtin_shaders.h"
#include "graphics/vertex_batch.h"
#include "runner/frame_loop.h"
#include "core/frame_loop_state.h"
#include "runner/game_state.h"
#include "runner/room_transitions.h"
#include "core/run_state.h"
#include "runner/runner_builtins.h"
#include "core/timing_source.h"
#include "vm/error.h"
#include "vm/function_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

class FakeClock final : public CFrameClock {
public:
    int64_t Now() override {
        const int64_t reading = now;
        now += advancePerRead;
        return reading;
    }
    void Sleep(int64_t micros) override {
        sleeps.push_back(micros);
        now += micros;
    }
    int64_t now = 0;
    int64_t advancePerRead = 0;  // time that passes with every reading
    std::vector<int64_t> sleeps;
};

FakeClock* s_clock = nullptr;
int64_t s_bodyMicros = 0;  // how long the game step takes
int s_steps = 0;

void TimedStep() {
    ++s_steps;
    s_clock->now += s_bodyMicros;
}


class FrameLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        s_clock = &m_clock;
        s_steps = 0;
        s_bodyMicros = 0;
        ConsoleCapture::Clear();
        m_savedLog = SetDeviceLogHook(ConsoleCapture::Hook);
        m_previousClock = Timing_SetFrameClock(&m_clock);
        m_previousStep = FrameLoop_SetTestStep(TimedStep);
        m_rate = g_GameTimer.GetFrameRate();
        m_fixed = g_GameTimer.IsFixedRate();
        New_Room = ROOM_NONE;
        Run_Running = false;
        Run_Paused = false;
        FrameLoop_ResetState();
    }
    void TearDown() override {
        // A room change that a test let the loop make entered a room: the game
        // ends as the shell ends it, so no later start finds that room running.
        Run_EndGame();
        g_bRoomSpeedSync = true;
        g_FrameTimingMethod = 1;
        g_FrameCounting = false;
        g_Sync = 1;
        g_SyncInterval = 1;
        g_DisplayRefresh = 60.0f;
        Run_Paused = false;
        Run_Running = false;
        New_Room = ROOM_NONE;
        g_GameTimer.SetFixedRate(m_fixed);
        g_GameTimer.SetFrameRate(m_rate);
        FrameLoop_SetTestStep(m_previousStep);
        Timing_SetFrameClock(m_previousClock);
        SetDeviceLogHook(m_savedLog);
        s_clock = nullptr;
    }

    // Sets the timer and starts the loop at the clock's time. The game counts as
    // started already: these tests drive the loop with no game loaded.
    void Start(double rate, bool fixed, int64_t at = 1000000) {
        m_clock.now = at;
        g_GameTimer.SetFixedRate(fixed);
        g_GameTimer.SetFrameRate(rate);
        Run_Running = true;
        ConsoleCapture::Clear();
        Run_Start();
        m_clock.sleeps.clear();
    }

    FakeClock m_clock;
    CFrameClock* m_previousClock = nullptr;
    FrameStepFn m_previousStep = nullptr;
    DeviceLogHook m_savedLog = nullptr;
    double m_rate = 0.0;
    bool m_fixed = true;
};

TEST_F(FrameLoopTest, PacingWaitsOutTheRestOfTheFramePeriod) {
    struct Case {
        const char* what;
        double rate;
        bool fixed;
        int64_t body;
        bool sync;        // g_bRoomSpeedSync
        int32_t method;   // g_FrameTimingMethod
        bool counting;    // g_FrameCounting
        int32_t swap;     // g_Sync
        int64_t slept;    // the second frame's sleep, -1 for none
        int32_t roomSpeed;
        int32_t interval; // g_SyncInterval afterwards
    };
    const Case cases[] = {
        {"60 fps, 5 ms body", 60, true, 5000, true, 1, false, 1, 11666, 60, 1},
        {"30 fps, idle body", 30, true, 0, true, 1, false, 1, 33333, 30, 1},
        {"50 fps, 1 ms body", 50, true, 1000, true, 0, false, 1, 19000, 50, 1},
        {"body longer than the period", 60, true, 40000, true, 1, false, 1, -1, 60, 1},
        {"no fixed rate: 60 and no wait", 30, false, 5000, true, 1, false, 1, -1, 60, 1},
        {"pacing switched off", 60, true, 0, false, 1, false, 1, -1, 60, 1},
        {"timing method 2", 60, true, 0, true, 2, false, 1, -1, 60, 1},
        {"half a frame a second: cut to 1 s", 0.5, true, 0, true, 1, false, 1, 1000000, 0, 1},
        {"30 on 60 Hz snaps to swap interval 2", 30, true, 0, true, 1, true, 1, -1, 30, 2},
        {"a larger requested swap interval wins", 30, true, 0, true, 3, true, 3, -1, 30, 3},
        {"59 on 60 Hz snaps to 1", 59, true, 0, true, 1, true, 1, -1, 59, 1},
        {"50 on 60 Hz does not snap", 50, true, 0, true, 1, true, 1, 20000, 50, 1},
        {"12 on 60 Hz: multiple 5 is too large", 12, true, 0, true, 1, true, 2, 83333, 12, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_bRoomSpeedSync = c.sync;
        g_FrameTimingMethod = c.method;
        g_FrameCounting = c.counting;
        g_Sync = c.swap;
        g_SyncInterval = -1;
        s_bodyMicros = c.body;
        Start(c.rate, c.fixed);
        MainLoop_Process();
        m_clock.sleeps.clear();
        MainLoop_Process();
        EXPECT_EQ(m_clock.sleeps, c.slept < 0 ? std::vector<int64_t>{} : std::vector<int64_t>{c.slept});
        EXPECT_EQ(g_RoomSpeed, c.roomSpeed);
        if (c.counting) EXPECT_EQ(g_SyncInterval, c.interval);
        else EXPECT_EQ(g_SyncInterval, -1);  // left to the display when it does not count syncs
        EXPECT_EQ(s_steps % 2, 0);
    }
}

// The step runs inside the renderer's frame: what it draws is drawn when the
// frame ends, and the frame is marked to be shown.
int s_sceneOpenInStep = -1;
void DrawingStep() {
    s_sceneOpenInStep = begin_end;
    Graphics::Clear(0xFF000000u, 1.0f, 0, 1);
    struct Vertex {
        float x, y, z;
        uint32_t colour;
    };
    auto* v = static_cast<Vertex*>(Graphics::AllocVerts(4, nullptr, 16, 3));
    v[0] = {0, 0, 0, 0xFF00FF00u};
    v[1] = {16, 0, 0, 0xFF00FF00u};
    v[2] = {0, 16, 0, 0xFF00FF00u};
}

TEST_F(FrameLoopTest, TheStepDrawsInsideTheRenderersFrame) {
    EGLHeadlessContext context;
    ASSERT_TRUE(context.Create(16, 16)) << context.Error();
    Graphics_InstallBackend(&EGL_GLApi(), 16, 16);
    g_DeviceWidth = g_DeviceHeight = 16;
    GR_D3D_Init(nullptr, 16, 16, 0);
    FrameLoop_SetTestStep(DrawingStep);
    Start(60, true);
    MainLoop_Process();
    EXPECT_EQ(s_sceneOpenInStep, 1);
    EXPECT_EQ(begin_end, 0);
    EXPECT_TRUE(g_fFlip);
    EXPECT_EQ(g_CurrentVertexCount, 0);
    int32_t w = 1, h = 1;
    uint8_t* pixel = Graphics::GrabScreenRect(0, 0, 2, 2, &w, &h, nullptr);
    ASSERT_NE(pixel, nullptr);
    EXPECT_EQ(pixel[1], 0xFF);  // green
    MemoryManager::Free(pixel);
    // A pending room change: the frame is not shown.
    New_Room = 3;
    g_Sync = 1;
    FrameLoop_SetTestStep(TimedStep);
    MainLoop_Process();
    EXPECT_FALSE(g_fFlip);
    New_Room = ROOM_NONE;
    FINALIZE_Graphics_Display();
    GR_D3D_End();
    Graphics_InstallBackend(nullptr, 0, 0);
    context.Destroy();
}

TEST_F(FrameLoopTest, FramesKeepTheirPaceFromFrameStartToFrameStart) {
    s_bodyMicros = 4000;
    Start(60, true);
    const int64_t start = m_clock.now;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(MainLoop_Process(), 60);
    // The first frame waits a whole period after start-up, the others the period
    // less the body; every frame body then starts 16,666 µs after the one before.
    EXPECT_EQ(m_clock.sleeps.front(), 16666);
    for (size_t i = 1; i < m_clock.sleeps.size(); ++i) EXPECT_EQ(m_clock.sleeps[i], 12666);
    EXPECT_EQ(g_lasttime, start + 16666 + 9 * 16666);
    EXPECT_EQ(s_steps, 10);
    EXPECT_EQ(g_GlobalGameFrame, 10);
}

TEST_F(FrameLoopTest, DeltaTimeIsTheTimeBetweenTheEndsOfTheLastTwoFrames) {
    s_bodyMicros = 5000;
    Start(60, true);
    MainLoop_Process();
    // Measured from start-up: the first wait and the body.
    EXPECT_EQ(g_VQL_DeltaTime, 16666 + 5000);
    MainLoop_Process();
    EXPECT_EQ(g_VQL_DeltaTime, 11666 + 5000);
    s_bodyMicros = 30000;  // a slow frame is not waited for, and shows in the delta
    MainLoop_Process();
    EXPECT_EQ(g_VQL_DeltaTime, 11666 + 30000);
    EXPECT_EQ(g_VQLDeltaTimeHistory, g_VQL_DeltaTime);
    EXPECT_EQ(g_VQL_DeltaTimeFrame, 3);
    EXPECT_EQ(g_VQL_LastTime, m_clock.now);
}

TEST_F(FrameLoopTest, WithoutAStartTheFirstDeltaIsOnePeriodOfTheTargetRate) {
    g_bRoomSpeedSync = false;
    m_clock.now = 2000000;
    g_GameTimer.SetFixedRate(true);
    g_GameTimer.SetFrameRate(50);
    MainLoop_Process();
    EXPECT_EQ(g_VQL_DeltaTime, 20000);
    // With no target rate: 16,666.666 µs.
    FrameLoop_ResetState();
    g_GameTimer.SetFrameRate(0.5);
    MainLoop_Process();
    EXPECT_EQ(g_RoomSpeed, 0);
    EXPECT_EQ(g_VQL_DeltaTime, 16667);
}

TEST_F(FrameLoopTest, TheFpsCountChangesWhenTheWholeSecondChanges) {
    g_bRoomSpeedSync = false;
    s_bodyMicros = 100000;
    Start(10, false, 500000);
    // Frames start at 0.5 s, 0.6 s, ... 0.9 s: the count is not published yet.
    for (int i = 0; i < 5; ++i) MainLoop_Process();
    EXPECT_EQ(Fps, 0);
    EXPECT_EQ(g_newfps, 5);
    // The frame at 1.0 s publishes the five frames of the second before.
    MainLoop_Process();
    EXPECT_EQ(Fps, 5);
    EXPECT_EQ(g_newfps, 1);
    for (int i = 0; i < 9; ++i) MainLoop_Process();
    EXPECT_EQ(Fps, 5);
    MainLoop_Process();  // 2.0 s
    EXPECT_EQ(Fps, 10);
    // Without a fixed rate the loop reports the measured rate of the last frame.
    EXPECT_EQ(MainLoop_Process(), 10);
}

TEST_F(FrameLoopTest, AFramePausedByTheDebuggerRunsNoStepAndKeepsDeltaTime) {
    s_bodyMicros = 5000;
    Start(60, true);
    MainLoop_Process();
    const int64_t delta = g_VQL_DeltaTime;
    Run_Paused = true;
    s_bodyMicros = 1;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(MainLoop_Process(), 60);
    EXPECT_EQ(s_steps, 1);
    EXPECT_EQ(g_VQL_DeltaTime, delta);
    EXPECT_EQ(g_VQL_DeltaTimeFrame, 1);
    EXPECT_EQ(g_GlobalGameFrame, 4);  // paused frames are still counted and paced
    EXPECT_EQ(m_clock.sleeps.size(), 4u);
    Run_Paused = false;
    MainLoop_Process();
    EXPECT_EQ(s_steps, 2);
}

TEST_F(FrameLoopTest, AnEndedGameStopsTheRunnerWithoutMeasuringDelta) {
    Start(30, true);
    EXPECT_EQ(MainLoop_Process(), 30);
    New_Room = ROOM_ENDGAME;
    const int64_t measurements = g_VQL_DeltaTimeFrame;
    EXPECT_EQ(MainLoop_Process(), 60);
    EXPECT_FALSE(Run_Running);
    EXPECT_EQ(g_VQL_DeltaTimeFrame, measurements);
}

TEST_F(FrameLoopTest, StartingTheLoopIsAnnouncedOnTheConsole) {
    Run_Paused = true;  // a pause left from before is lifted
    Start(60, true);
    const std::vector<std::string> expected = {"**********************************.", "Entering main loop.",
                                               "**********************************."};
    EXPECT_EQ(ConsoleCapture::Lines(), expected);
    EXPECT_FALSE(Run_Paused);
    EXPECT_EQ(g_lasttime, 1000000);
    EXPECT_EQ(g_VQL_LastTime, 1000000);
}

// Released script objects that count their destruction.
int s_destroyed = 0;
class CountedObject final : public ZZObjectBase {
public:
    ~CountedObject() override { ++s_destroyed; }
};

std::vector<ZZObjectBase*> FillFreeList(int kind, int count) {
    std::vector<ZZObjectBase*> objects;
    for (int i = 0; i < count; ++i) {
        ZZObjectBase* obj = new CountedObject();
        ZZObjectBase*& head = ZZObjectBase::ms_pFreeList[kind];
        obj->m_pNextObject = head;
        if (head != nullptr) head->m_pPrevObject = obj;
        head = obj;
        objects.insert(objects.begin(), obj);  // objects[0] is the list's head
    }
    return objects;
}

TEST_F(FrameLoopTest, IdleTimeDestroysReleasedObjectsUntilTheWaitIsSpent) {
    ZZObjectBase::FreeAll();
    s_destroyed = 0;
    const std::vector<ZZObjectBase*> first = FillFreeList(3, 20);
    FillFreeList(7, 5);
    // One frame a second; every clock reading takes 0.3 s. Start-up reads twice,
    // so the frame finds 0.6 s gone and 0.4 s to wait. Freeing reads the clock
    // after every 8th object: 0.3 s gone after 8, 0.6 s after 16, which ends it.
    Start(1, true);
    m_clock.advancePerRead = 300000;
    Run_Start();
    MainLoop_Process();
    EXPECT_EQ(s_destroyed, 16);
    EXPECT_EQ(ZZObjectBase::ms_pFreeList[3], first[16]);
    EXPECT_EQ(first[16]->m_pPrevObject, nullptr);
    EXPECT_NE(ZZObjectBase::ms_pFreeList[7], nullptr);  // no further list was touched
    EXPECT_TRUE(m_clock.sleeps.empty());                 // nothing of the wait is left
    // With time to spare every list is emptied and the rest is slept.
    m_clock.advancePerRead = 0;
    MainLoop_Process();
    EXPECT_EQ(s_destroyed, 25);
    EXPECT_EQ(ZZObjectBase::ms_pFreeList[3], nullptr);
    EXPECT_EQ(ZZObjectBase::ms_pFreeList[7], nullptr);
    EXPECT_EQ(m_clock.sleeps.size(), 1u);
}

// The step runs under the frame mutex: another thread that asks for it gets it
// only after the step and the room-change check are done.
std::atomic<bool> s_stepDone{false};
std::atomic<bool> s_sawStepDone{false};
std::thread* s_waiter = nullptr;
void StepWithWaiter() {
    s_waiter = new std::thread([] {
        g_pBufferMutex->Lock();
        s_sawStepDone = s_stepDone.load();
        g_pBufferMutex->Unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    s_stepDone = true;
}

TEST_F(FrameLoopTest, TheStepRunsUnderTheFrameMutex) {
    Start(60, true);
    FrameLoop_SetTestStep(StepWithWaiter);
    MainLoop_Process();
    ASSERT_NE(s_waiter, nullptr);
    s_waiter->join();
    delete s_waiter;
    s_waiter = nullptr;
    EXPECT_TRUE(s_sawStepDone.load());
}

// ---- debug messages ----

class DebugMessageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ConsoleCapture::Clear();
        m_savedLog = SetDeviceLogHook(ConsoleCapture::Hook);
        aborterror = false;
        Display_Error_Occurred = false;
    }
    void TearDown() override {
        for (RValue& v : m_values) FREE_RValue(&v);
        SetDeviceLogHook(m_savedLog);
        // A rejected call is a fatal error: it leaves its message and the game's
        // abort pending, which the next start of the runtime would obey.
        Error_ResetState();
    }
    RValue Num(double d) {
        RValue v{};
        v.val = d;
        v.kind = VALUE_REAL;
        return v;
    }
    RValue Text(const std::string& s) {
        RValue v{};
        v.kind = VALUE_UNDEFINED;
        ZZCreateString(&v, s.c_str());
        m_values.push_back(v);
        return v;
    }
    RValue Array(const std::vector<RValue>& cells) {
        RValue v{};
        v.kind = VALUE_ARRAY;
        v.pRefArray = ARRAY_RefAlloc();
        for (size_t i = 0; i < cells.size(); ++i) {
            RValue cell = cells[i];
            SET_RValue_Array(&v, &cell, nullptr, static_cast<int>(i));
        }
        m_values.push_back(v);
        return v;
    }
    std::vector<std::string> Show(std::vector<RValue> args) {
        ConsoleCapture::Clear();
        RValue result{};
        result.kind = VALUE_UNDEFINED;
        F_ShowDebugMessage(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
        return ConsoleCapture::Lines();
    }

    DeviceLogHook m_savedLog = nullptr;
    std::vector<RValue> m_values;
};

using Lines = std::vector<std::string>;

TEST_F(DebugMessageTest, AMessageIsOneLineOfTheDebugConsole) {
    EXPECT_EQ(Show({Text("hello world")}), Lines{"hello world"});
    EXPECT_EQ(Show({Num(42)}), Lines{"42"});
    EXPECT_EQ(Show({Num(1.5)}), Lines{"1.50"});  // numbers print with two decimals
    EXPECT_EQ(Show({Text("")}), Lines{""});
    // A percent sign is text, not a format.
    EXPECT_EQ(Show({Text("100% %s %d")}), Lines{"100% %s %d"});
}

TEST_F(DebugMessageTest, AFormatTakesTheFurtherArgumentsInItsPlaceholders) {
    EXPECT_EQ(Show({Text("{1} before {0}"), Num(1), Num(2)}), Lines{"2 before 1"});
    EXPECT_EQ(Show({Text("x={0}, name={1}, {2}"), Num(3), Text("bob")}), Lines{"x=3, name=bob, {2}"});
    // A number first: only the number is printed.
    EXPECT_EQ(Show({Num(7), Num(1), Num(2)}), Lines{"7"});
    // One string alone is not a format.
    EXPECT_EQ(Show({Text("{0}")}), Lines{"{0}"});
}

TEST_F(DebugMessageTest, LongMessagesAreWrittenInPiecesWithNothingLost) {
    struct Case {
        size_t length;
        std::vector<size_t> pieces;
    };
    const Case cases[] = {
        {1022, {1022}}, {1023, {1023}}, {1024, {1023, 1}}, {1025, {1023, 2}}, {3000, {1023, 1023, 954}},
    };
    for (const Case& c : cases) {
        std::string text;
        for (size_t i = 0; i < c.length; ++i) text.push_back(static_cast<char>('a' + i % 26));
        const Lines lines = Show({Text(text)});
        std::vector<size_t> sizes;
        std::string joined;
        for (const std::string& line : lines) {
            sizes.push_back(line.size());
            joined += line;
        }
        EXPECT_EQ(sizes, c.pieces) << c.length;
        EXPECT_EQ(joined, text) << c.length;
    }
}

TEST_F(DebugMessageTest, TheExtFormTakesItsValuesFromAnArray) {
    RValue result{};
    RValue args[2] = {Text("{0}+{1}={2}"), Array({Num(2), Num(3), Text("five")})};
    F_ShowDebugMessageExt(result, nullptr, nullptr, 2, args);
    EXPECT_EQ(ConsoleCapture::Lines(), Lines{"2+3=five"});
    ConsoleCapture::Clear();
    RValue empty[2] = {Text("none {0}"), Array({})};
    F_ShowDebugMessageExt(result, nullptr, nullptr, 2, empty);
    EXPECT_EQ(ConsoleCapture::Lines(), Lines{"none {0}"});
}

TEST_F(DebugMessageTest, TheExtFormRejectsAFormatThatIsNotAStringAndValuesThatAreNoArray) {
    struct Case {
        RValue format;
        RValue values;
        const char* message;
    };
    const Case cases[] = {
        {Num(1), Array({Num(1)}), "show_debug_message_ext :: argument 0 is not a string"},
        {Text("{0}"), Num(1), "show_debug_message_ext :: argument 1 is not an array"},
    };
    for (const Case& c : cases) {
        aborterror = false;
        Display_Error_Occurred = false;
        ConsoleCapture::Clear();
        RValue result{};
        RValue args[2] = {c.format, c.values};
        try {
            F_ShowDebugMessageExt(result, nullptr, nullptr, 2, args);
        } catch (...) {
        }
        EXPECT_TRUE(Display_Error_Occurred) << c.message;
        bool found = false;
        for (const std::string& line : ConsoleCapture::Lines()) found = found || line.find(c.message) != std::string::npos;
        EXPECT_TRUE(found) << c.message;
    }
}

TEST_F(DebugMessageTest, BothAreRegisteredInTheMiscellaneousFamilyAfterTheWindowStubs) {
    FINALIZE_Code_Function();
    InitMiscFunctions();
    const int stubs = Code_Function_Find_BuiltIn("window_post_message");
    ASSERT_GE(stubs, 0);
    ASSERT_LE(stubs + 3, the_numb);
    EXPECT_STREQ(the_functions[stubs + 1].name, "show_debug_message");
    EXPECT_EQ(the_functions[stubs + 1].argCount, -1);
    EXPECT_EQ(the_functions[stubs + 1].routine, F_ShowDebugMessage);
    EXPECT_STREQ(the_functions[stubs + 2].name, "show_debug_message_ext");
    EXPECT_EQ(the_functions[stubs + 2].argCount, 2);
    EXPECT_EQ(the_functions[stubs + 2].routine, F_ShowDebugMessageExt);
    FINALIZE_Code_Function();
}

}  // namespace
