#include "runner/frame_loop.h"
#include "audio/audio_facade.h"

#include "core/arguments.h"
#include "core/console.h"
#include "core/job_manager.h"
#include "core/locks.h"
#include "core/memory_manager.h"
#include "core/object.h"
#include "debug/debug_server.h"
#include "debug/profiler.h"
#include "graphics/device.h"
#include "instance/time_sources.h"
#include "core/frame_loop_state.h"
#include "core/game_header.h"
#include "runner/game_state.h"
#include "runner/game_step.h"
#include "runner/room_transitions.h"
#include "core/run_state.h"
#include "runner/startup.h"
#include "runner/virtual_key_render.h"
#include "sprite/vector_cache.h"
#include "core/timing_source.h"
#include "vm/exception.h"
#include "vm/exception_report.h"

#include <cmath>

namespace {

Mutex s_bufferMutex("g_pBufferMutex");
FrameStepFn s_testStep = nullptr;

// The clock is read once per this many freed objects.
constexpr int kFreeCheckInterval = 8;

// The target rate of the frame: the timer's whole frames per second when it runs
// at a fixed rate, else 60.
int32_t TargetRate() {
    if (!g_GameTimer.IsFixedRate()) return 60;
    return static_cast<int32_t>(g_GameTimer.GetFPS());
}

// Microseconds to wait before the frame body, at most one second.
int64_t WaitBudget(int32_t rate) {
    if (!g_GameTimer.IsFixedRate()) return 0;
    const int64_t elapsed = g_curtime - g_lasttime - (g_bProfile ? g_ProfileCodeTime : 0);
    float wait = 1000000.0f / static_cast<float>(rate) - static_cast<float>(elapsed);
    if (!(wait > 0.0f)) wait = 0.0f;
    if (wait > 1000000.0f) wait = 1000000.0f;
    return static_cast<int64_t>(wait);
}

// When the display's refresh is close to a whole multiple (up to 4) of the rate,
// the swap interval paces the frame and the wait becomes 0.
void SnapToVerticalSync(int32_t rate, int64_t& wait) {
    if (!((g_FrameTimingMethod == 1 || g_FrameTimingMethod == 3) && !g_ForceSleepTiming && g_FrameCounting)) return;
    g_SyncInterval = g_Sync;
    if (!g_GameTimer.IsFixedRate()) return;
    const float ratio = g_DisplayRefresh / static_cast<float>(rate);
    const float fraction = ratio - std::floor(ratio);
    const float rest = 1.0f - fraction;
    if (!(std::fmin(fraction, rest) < 0.1f)) return;
    const float multiple = rest < fraction ? std::ceil(ratio) : std::floor(ratio);
    if (multiple > 4.0f) return;
    wait = 0;
    const int32_t interval = static_cast<int32_t>(multiple);
    g_SyncInterval = g_Sync > interval ? g_Sync : interval;
}

// Spends idle time destroying released script objects, kind by kind, until the
// lists are empty or the budget is spent. Returns the budget left.
int64_t FreeReleasedObjects(int64_t wait) {
    const int64_t start = Timing_FrameClockNow();
    bool outOfTime = false;
    for (int kind = 0; kind < OBJECT_KIND_MAX && !outOfTime; ++kind) {
        ZZObjectBase*& head = ZZObjectBase::ms_pFreeList[kind];
        int freed = 0;
        while (head != nullptr) {
            ZZObjectBase* next = head->m_pNextObject;
            delete head;
            head = next;
            if (next != nullptr) next->m_pPrevObject = nullptr;
            if (++freed % kFreeCheckInterval == 0 && Timing_FrameClockNow() - start > wait) {
                outOfTime = true;
                break;
            }
        }
    }
    const int64_t left = start + wait - Timing_FrameClockNow();
    return left > 0 ? left : 0;
}

// Frames per second: a frame that starts in a new whole second publishes the
// previous second's count.
void CountFrame() {
    if (g_lasttime < g_lastfpstime) g_lastfpstime = g_lasttime;
    if (g_lasttime / 1000000 > g_lastfpstime / 1000000) {
        Fps = g_newfps;
        g_newfps = 0;
        g_lastfpstime = g_lasttime;
    }
    ++g_newfps;
    ++g_GlobalGameFrame;
}

void MeasureDeltaTime() {
    const int64_t now = Timing_FrameClockNow();
    if (g_VQL_LastTime == -1) {
        // The first measurement counts one frame period of the target rate.
        g_VQL_LastTime = g_RoomSpeed > 0 ? now - 1000000 / g_RoomSpeed
                                         : static_cast<int64_t>(static_cast<double>(now) - 16666.666);
    }
    g_VQL_DeltaTime = now - g_VQL_LastTime;
    g_VQLDeltaTimeHistory = g_VQL_DeltaTime;
    g_VQL_LastTime = now;
    ++g_VQL_DeltaTimeFrame;
}

int64_t TimerFPS() { return static_cast<int64_t>(g_GameTimer.GetFPS()); }

}  // namespace

Mutex* g_pBufferMutex = &s_bufferMutex;

void Run_Start() {
    if (!Run_Running) {
        Run_Running = true;
        StartGame(false);
    }
    Run_Paused = false;
    g_lasttime = Timing_FrameClockNow();
    g_lastfpstime = g_lasttime;
    // The first frame's real time counts from here, not from the clock's origin
    // or from the end of an earlier run.
    g_curtime = g_lasttime;
    Fps = 0;
    g_newfps = 0;
    ProcessMessages();
    rel_csol->Output("**********************************.\n");
    rel_csol->Output("Entering main loop.\n");
    rel_csol->Output("**********************************.\n");
    g_VQL_LastTime = Timing_FrameClockNow();
    // The profiler runs where the debugger may: from the start when a report
    // file was asked for, else once the debugger switches it on.
    if (g_DebugBuild == 0)
        g_Profiler.Init(g_ProfileDumpFileName, g_ProfileDumpFileName != nullptr ? g_ProfileDumpInterval : 0);
    if (g_bWaitForDebuggerConnect) {
        Run_Paused = true;
        rel_csol->Output("...Waiting for debugger to connect...\n");
    }
}

int64_t MainLoop_Process() {
    NurseryReset();
    g_Profiler.BeginFrame();
    // The profiler frame ends once per frame, on every way out.
    bool profileFrameOpen = true;
    auto endProfileFrame = [&profileFrameOpen] {
        if (!profileFrameOpen) return;
        profileFrameOpen = false;
        g_Profiler.EndFrame();
    };
    MemoryManager::Memory_Tick();

    const int64_t previous = g_curtime;
    g_curtime = Timing_FrameClockNow();
    if (g_curtime < g_lasttime) g_lasttime = g_curtime;
    // The real-time roots advance by the time since the previous frame, whether
    // or not a step runs in this one.
    TimeSources_TickRealTime(g_curtime - previous);

    g_GameTimer.Update();
    const int32_t rate = TargetRate();
    g_RoomSpeed = rate;
    int64_t wait = WaitBudget(rate);

    PruneVectorShapeLRUCache();
    if (g_bRoomSpeedSync && g_FrameTimingMethod != 2) {
        SnapToVerticalSync(rate, wait);
        VMProfileSpan span(PROFILE_KIND_SECTION, PROFILE_SECTION_ROOM_SPEED_SYNC);
        if (g_pJobMan != nullptr) wait = g_pJobMan->Process(wait);
        if (wait > 0) wait = FreeReleasedObjects(wait);
        Timing_Wait(wait, 0);
    }

    g_lasttime = Timing_FrameClockNow();
    CountFrame();

    try {
        // Held for the step; a script error lets it go before it is reported.
        MutexGuard guard(*g_pBufferMutex);
        // Audio runs first in every frame, paused or not.
        Audio_Tick();
        if (Run_Paused) {
            endProfileFrame();
            TickDebugger();
            return TimerFPS();
        }
        GR_D3D_Start_Frame();
        const bool profileStep = g_bProfile;
        if (profileStep) g_Profiler.BeginStep();
        if (s_testStep != nullptr)
            s_testStep();
        else
            DoAStep();
        if (profileStep) g_Profiler.EndStep();
        IO_Render();
        // The frame is shown unless a switch to another room is pending or
        // drawing is switched off.
        GR_D3D_Finish_Frame(New_Room < 0 && Draw_Automatic);
        g_durationToPreFlip = g_preFlipTime - g_lasttime;
        if (DoAStep_CheckRoomChange()) {
            endProfileFrame();
            return 60;
        }
        endProfileFrame();
        TickDebugger();
        MeasureDeltaTime();
    } catch (const ZZVQLException& e) {
        endProfileFrame();
        ZZCatchVQLException(e);
    }
    return TimerFPS();
}

FrameStepFn FrameLoop_SetTestStep(FrameStepFn step) {
    FrameStepFn previous = s_testStep;
    s_testStep = step;
    return previous;
}

