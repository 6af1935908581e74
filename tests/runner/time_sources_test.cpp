// Time sources and call_later timers: the tree under its three roots, driven by
// hand (real time per frame, delta time and steps per game step), through the
// module and the built-ins, with a recording built-in as the callback.
#include "runtime_fixture.h"

#include "core/array.h"
#include "core/arguments.h"
#include "core/frame_loop_state.h"
#include "core/gc.h"
#include "vm/method_values.h"
#include "core/ref_names.h"
#include "instance/time_sources.h"
#include "vm/exception.h"
#include "vm/function_registry.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

// Builds a numeric value, used for built-in arguments, callback results and the function index
// that stands for the callback.
RValue Real(double d) {
    RValue v{};
    v.val = d;
    v.kind = VALUE_REAL;
    return v;
}

// Every call of the recording callback: its arguments.
std::vector<std::vector<double>>& Calls() {
    // The static local is one list shared by the callback and the tests. It outlives a single
    // test, so SetUp has to empty it.
    static std::vector<std::vector<double>> calls;
    return calls;
}
// When set, the callback cancels this call_later handle (its own).
int32_t g_cancelFromCallback = -1;

// Stands in for a script callback. It reads the val field of each argument, so it suits numeric
// arguments only. A call without arguments still adds an empty list, which lets Calls().size()
// count the calls. Recording comes before the cancel, so a timer that cancels itself still has
// that last call counted.
void F_TsRecord(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    std::vector<double> seen;
    for (int i = 0; i < argc; ++i) seen.push_back(args[i].val);
    Calls().push_back(seen);
    if (g_cancelFromCallback >= 0) CallCancel(g_cancelFromCallback);
    result = Real(0);
}

// Runs each test in a started game with the recording built-in registered. The helpers reach time
// sources in two ways: Make and Step call the module directly, while Call and ErrorOf go through
// the function table as a script would.
class TimeSourceTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        vqgame::GameWriter w;
        ASSERT_TRUE(StartGame(w)) << ConsoleCapture::All();
        // the_numb is read before Function_Add, so the callback value is the index the recorder is
        // about to take. Swapping these two lines would leave m_callback pointing past the
        // recorder.
        m_callback = Real(the_numb);
        Function_Add("ts_test_record", F_TsRecord, -1, true);
        Calls().clear();
        g_cancelFromCallback = -1;
    }

    // Creates a source that calls the recorder, by default for one repetition and without
    // arguments. Creating does not start it: the test must start it, or start a source above it,
    // before Step has an effect.
    int32_t Make(int32_t parent, double period, int32_t units, int64_t reps = 1, const RValue* args = nullptr) {
        return TimeSource_Create(parent, period, units, &m_callback, args, reps, 1);
    }
    // One game step's time-source phase with the given delta time.
    void Step(int64_t delta = 16666) { TimeSources_Step(delta); }

    // Calls a registered built-in by name.
    RValue Call(const char* name, std::vector<RValue> args) {
        int id = -1;
        EXPECT_TRUE(Code_Function_Find(name, &id)) << name;
        RValue result{};
        // The result starts as undefined, so a built-in that leaves it untouched reads as
        // undefined rather than as the number 0.
        result.kind = VALUE_UNDEFINED;
        the_functions[id].routine(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
        return result;
    }
    // The message of the script error a built-in raised, empty when none.
    std::string ErrorOf(const char* name, std::vector<RValue> args) {
        // An error flag or report left by an earlier call would be taken for this call's error, so
        // all three are cleared first. The error can then arrive in two ways: as a thrown
        // exception, or as a report with Display_Error_Occurred set.
        aborterror = false;
        Display_Error_Occurred = false;
        ResetShownErrors();
        try {
            RValue r = Call(name, std::move(args));
            FREE_RValue(&r);
        } catch (const ZZVQLException& e) {
            return e.Message();
        }
        return Display_Error_Occurred ? LastErrorReport() : std::string();
    }

    // The recorder's function index as a value. Tests pass its address to the module or a copy of
    // it to the built-ins.
    RValue m_callback{};
};

// A full collection, which a headless run otherwise skips.
void Collect() {
    // The flag is off only while the collection runs and then gets its former value back, so the
    // rest of the test stays headless.
    const bool headless = g_fHeadless;
    g_fHeadless = false;
    DoFullGC();
    g_fHeadless = headless;
}

// Packs an id together with the time source reference type, the form in which the tests hand
// sources to the built-ins. It does not check that the id exists, so tests can also build a
// reference to a missing source.
RValue SourceRef(int32_t id) {
    RValue v{};
    v.v64 = MakeRef(REFID_TIME_SOURCE, id);
    v.kind = VALUE_REF;
    return v;
}

TEST_F(TimeSourceTest, FrameSourceRunsItsRepetitionsOnceStartedThenStops) {
    const int32_t id = Make(eTimeSource_Global, 1, eTimeSourceUnits_Frames, 3);
    ASSERT_GE(id, 3);
    Step();
    EXPECT_TRUE(Calls().empty()) << "a new source waits for its start";
    EXPECT_EQ(TimeSource_GetState(id), eTimeSourceState_Initial);
    TimeSource_Start(id);
    // Five steps against three repetitions of one frame each: the first three fire, and the last
    // two must add nothing.
    for (int i = 0; i < 5; ++i) Step();
    EXPECT_EQ(Calls().size(), 3u);
    EXPECT_EQ(TimeSource_GetState(id), eTimeSourceState_Stopped);
    EXPECT_EQ(TimeSource_GetTimeRemaining(id), 0.0);
    EXPECT_EQ(TimeSource_GetRepsRemaining(id), 0);
    EXPECT_EQ(TimeSource_GetRepsCompleted(id), 3);
    // A finished source starts again with all its repetitions; completed counts on.
    TimeSource_Start(id);
    EXPECT_EQ(TimeSource_GetRepsRemaining(id), 3);
    Step();
    EXPECT_EQ(Calls().size(), 4u);
    EXPECT_EQ(TimeSource_GetRepsCompleted(id), 4);
}

TEST_F(TimeSourceTest, LowAndFractionalPeriodsAreClippedWithAWarning) {
    struct Case {
        double period;
        int32_t units;
        double stored;
        const char* warning;
    };
    // A fractional frame period is cut down, so 2.5 becomes 2, while periods below the minimum are
    // raised to it. NaN needs its own case because every ordered comparison with it is false, so a
    // plain "less than minimum" check would let it through.
    const Case cases[] = {
        {2.5, eTimeSourceUnits_Frames, 2, "Non-integral period for a frame-based time source"},
        {0, eTimeSourceUnits_Frames, 1, "Frame-based time source period was too low and will be clipped (min: 1)"},
        {0, eTimeSourceUnits_Seconds, 1e-6, "Second-based time source period was too low and will be clipped (min: 1e-6)"},
        {NAN, eTimeSourceUnits_Seconds, 1e-6, "Second-based time source period was too low"},
    };
    for (const Case& c : cases) {
        // Cleared for each case, since the two seconds cases share their warning text and an
        // earlier warning would satisfy the later check.
        ConsoleCapture::Clear();
        const int32_t id = Make(eTimeSource_Global, c.period, c.units);
        EXPECT_EQ(TimeSource_GetPeriod(id), c.stored) << c.warning;
        EXPECT_TRUE(ConsoleCapture::Has(c.warning)) << c.warning;
    }
}

TEST_F(TimeSourceTest, SecondsSourceCarriesTheExcessOfATickAndFiresOnce) {
    const int32_t id = Make(eTimeSource_Global, 0.1, eTimeSourceUnits_Seconds, -1);
    TimeSource_Start(id);
    // 0.25 s passes a 0.1 s period twice, at 0.1 and 0.2, yet only one call is made. The 0.05 s
    // beyond the second boundary counts towards the next period, which leaves 0.1 - 0.05 = 0.05 s.
    TimeSources_TickRealTime(250000);
    Step();
    EXPECT_EQ(Calls().size(), 1u);
    EXPECT_NEAR(TimeSource_GetTimeRemaining(id), 0.05, 1e-9);
    // A source that repeats forever keeps -1 here instead of counting down after a call.
    EXPECT_EQ(TimeSource_GetRepsRemaining(id), -1);
    RValue remaining = Call("time_source_get_reps_remaining", {SourceRef(id)});
    EXPECT_EQ(KindOf(remaining), static_cast<uint32_t>(VALUE_UNDEFINED)) << "forever reads as undefined";
}

TEST_F(TimeSourceTest, RootsRunOnTheirOwnClocks) {
    const int32_t onGlobal = Make(eTimeSource_Global, 1.0, eTimeSourceUnits_Seconds);
    const int32_t onGame = Make(eTimeSource_Game, 1.0, eTimeSourceUnits_Seconds);
    TimeSource_Start(onGlobal);
    TimeSource_Start(onGame);
    // Real time reaches the global root between steps; the game source sees only delta time.
    TimeSources_TickRealTime(600000);
    // The two ticks add up to 1.2 s, enough for the one-second source under the global root. The
    // step's delta of 1000 microseconds takes only 0.001 s off the game source, leaving 0.999 s,
    // which the second step then uses up.
    TimeSources_TickRealTime(600000);
    Step(1000);
    EXPECT_EQ(Calls().size(), 1u);
    EXPECT_EQ(TimeSource_GetRepsCompleted(onGlobal), 1);
    EXPECT_NEAR(TimeSource_GetTimeRemaining(onGame), 0.999, 1e-9);
    Step(999000);
    EXPECT_EQ(TimeSource_GetRepsCompleted(onGame), 1);
}

TEST_F(TimeSourceTest, ArgumentsArePassedFromAPrivateCopy) {
    RValue array{};
    array.kind = VALUE_ARRAY;
    array.pRefArray = ARRAY_RefAlloc();
    RValue seven = Real(7), eight = Real(8);
    SET_RValue_Array(&array, &seven, nullptr, 0);
    SET_RValue_Array(&array, &eight, nullptr, 1);
    const int32_t id = Make(eTimeSource_Global, 1, eTimeSourceUnits_Frames, 1, &array);
    // The caller's array is changed, released and followed by a collection before the source first
    // runs. Seeing 7 and 8 rather than 9 and 8 shows that the arguments were copied when the
    // source was made.
    RValue changed = Real(9);
    SET_RValue_Array(&array, &changed, nullptr, 0);
    FREE_RValue(&array);
    Collect();
    TimeSource_Start(id);
    Step();
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0], (std::vector<double>{7, 8}));
}

TEST_F(TimeSourceTest, StateChangesPassDownTheTree) {
    const int32_t parent = Make(eTimeSource_Game, 1, eTimeSourceUnits_Frames, -1);
    const int32_t child = Make(parent, 1, eTimeSourceUnits_Frames, -1);
    const int32_t outside = Make(eTimeSource_Global, 1, eTimeSourceUnits_Frames, -1);
    // Stopping a source that never started changes nothing.
    TimeSource_Stop(child);
    EXPECT_EQ(TimeSource_GetState(child), eTimeSourceState_Initial);
    // Starting the game source starts everything below it, never-started sources too.
    TimeSource_Start(eTimeSource_Game);
    // This source hangs under the global root, so starting the game root does not reach it and it
    // needs its own start.
    TimeSource_Start(outside);
    EXPECT_EQ(TimeSource_GetState(parent), eTimeSourceState_Active);
    EXPECT_EQ(TimeSource_GetState(child), eTimeSourceState_Active);
    TimeSource_Pause(eTimeSource_Game);
    EXPECT_EQ(TimeSource_GetState(child), eTimeSourceState_Paused);
    Step();
    EXPECT_EQ(Calls().size(), 1u) << "only the source under the global root runs";
    TimeSource_Resume(eTimeSource_Game);
    Step();
    // One call from the paused step plus three from this one: parent, child and the outside source
    // each fire once.
    EXPECT_EQ(Calls().size(), 4u);
    TimeSource_Reset(parent);
    EXPECT_EQ(TimeSource_GetState(parent), eTimeSourceState_Initial);
    EXPECT_EQ(TimeSource_GetState(child), eTimeSourceState_Initial);
    // Reset clears the completed count, unlike starting a finished source again, where the count
    // carries on.
    EXPECT_EQ(TimeSource_GetRepsCompleted(parent), 0);
    std::vector<int32_t> children;
    ASSERT_TRUE(TimeSource_GetChildren(parent, children));
    EXPECT_EQ(children, std::vector<int32_t>{child});
    EXPECT_EQ(TimeSource_GetParent(child), parent);
}

TEST_F(TimeSourceTest, DestroyingASourceWithChildrenNeedsTheTreeFlag) {
    const int32_t parent = Make(eTimeSource_Global, 1, eTimeSourceUnits_Frames);
    const int32_t child = Make(parent, 1, eTimeSourceUnits_Frames);
    ConsoleCapture::Clear();
    // Without the flag the call is refused with a console message and the parent stays. With a
    // true second argument the same call removes the parent and its child.
    Call("time_source_destroy", {SourceRef(parent)});
    EXPECT_TRUE(ConsoleCapture::Has("Cannot destroy the time source (index " + std::to_string(parent) +
                                    ") until its children have been destroyed"));
    EXPECT_TRUE(TimeSource_Exists(parent));
    RValue flag{};
    flag.val = 1;
    flag.kind = VALUE_BOOL;
    Call("time_source_destroy", {SourceRef(parent), flag});
    EXPECT_FALSE(TimeSource_Exists(parent));
    EXPECT_FALSE(TimeSource_Exists(child));
    // Besides being gone by id, the sources must be unlinked from the root, which has no children
    // left.
    EXPECT_EQ(g_pGlobalTimeSource->GetNumChildren(), 0u);
}

TEST_F(TimeSourceTest, BuiltInRootsRefuseWhatTheyCannotDo) {
    struct Case {
        const char* builtin;
        int32_t root;
        const char* message;
    };
    // The refusals are looked for in the console output, not as script errors. The last row uses
    // an id that belongs to no source.
    const Case cases[] = {
        {"time_source_stop", eTimeSource_Global, "Cannot stop a built-in time source"},
        {"time_source_reset", eTimeSource_Game, "Cannot reset a built-in time source"},
        {"time_source_destroy", eTimeSource_Game, "Cannot destroy a built-in time source"},
        {"time_source_pause", eTimeSource_Global, "Cannot change the state of a stateless built-in time source"},
        {"time_source_start", 99, "Index 99 does not correspond to an existing time source"},
    };
    for (const Case& c : cases) {
        ConsoleCapture::Clear();
        Call(c.builtin, {SourceRef(c.root)});
        EXPECT_TRUE(ConsoleCapture::Has(c.message)) << c.builtin;
    }
    // A root has no period to report and gives undefined, but it still reports a state, which is
    // active.
    RValue period = Call("time_source_get_period", {SourceRef(eTimeSource_Game)});
    EXPECT_EQ(KindOf(period), static_cast<uint32_t>(VALUE_UNDEFINED));
    RValue state = Call("time_source_get_state", {SourceRef(eTimeSource_Game)});
    EXPECT_EQ(state.val, eTimeSourceState_Active);
}

TEST_F(TimeSourceTest, SettingsAreCheckedBeforeASourceIsMade) {
    RValue text{};
    ZZCreateString(&text, "nope");
    struct Case {
        std::vector<RValue> args;
        const char* message;
    };
    const RValue cb = m_callback;
    const RValue game = SourceRef(eTimeSource_Game);
    // Arguments run parent, period, units, callback, callback arguments, repetitions, expiry type.
    // In the row ending in two zeros both the arguments and the repetition count are bad, and the
    // arguments are the ones reported. An empty message marks the one row that must succeed.
    const std::vector<Case> cases = {
        {{game, Real(1), Real(2), cb}, "Illegal time source unit type: 2"},
        {{game, Real(1), Real(1), Real(-5)}, "Time source callback must be a method or function"},
        {{game, Real(1), Real(1), cb, Real(3)}, "Time source callback arguments must be an array"},
        {{game, Real(1), Real(1), cb, text}, "Time source callback arguments must be an array"},
        {{game, Real(1), Real(1), cb, Real(0), Real(0)}, "Time source callback arguments must be an array"},
        {{game, Real(1), Real(1), cb}, ""},
        {{game, Real(1)}, "time_source_create: 4-7 arguments are required"},
    };
    for (const Case& c : cases) {
        const std::string error = ErrorOf("time_source_create", c.args);
        if (c.message[0] == '\0')
            EXPECT_EQ(error, "");
        else
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    // Repetitions and expiry come after the callback arguments, so a valid empty array is needed
    // to get past that check. A count of -2 is refused although -1 is accepted elsewhere as
    // forever.
    RValue empty{};
    empty.kind = VALUE_ARRAY;
    empty.pRefArray = ARRAY_RefAlloc();
    EXPECT_NE(ErrorOf("time_source_create", {game, Real(1), Real(1), cb, empty, Real(0)}).find("Illegal time source repetition value: 0"), std::string::npos);
    EXPECT_NE(ErrorOf("time_source_create", {game, Real(1), Real(1), cb, empty, Real(-2)}).find("Illegal time source repetition value: -2"), std::string::npos);
    EXPECT_NE(ErrorOf("time_source_create", {game, Real(1), Real(1), cb, empty, Real(1), Real(2)}).find("Illegal time source expiry type: 2"), std::string::npos);
    EXPECT_EQ(g_pGameTimeSource->GetNumChildren(), 1u) << "only the valid source was made";
    FREE_RValue(&empty);
    FREE_RValue(&text);
}

TEST_F(TimeSourceTest, CallLaterTimersAreHiddenAndCancelThemselvesInTheirCallback) {
    const int32_t once = CallLater(1, eTimeSourceUnits_Frames, &m_callback, false);
    const int32_t looping = CallLater(2, eTimeSourceUnits_Frames, &m_callback, true);
    EXPECT_FALSE(TimeSource_Exists(once)) << "call_later handles are not registered";
    RValue exists = Call("time_source_exists", {SourceRef(once)});
    EXPECT_EQ(exists.val, 0.0);
    // Both timers are counted here even though looking them up by id finds neither.
    EXPECT_EQ(CountTimeSources(), 2);
    Step();
    EXPECT_EQ(Calls().size(), 1u);
    EXPECT_EQ(g_pSDTimeSourceParent->GetNumChildren(), 1u) << "the single timer deleted itself";
    // The looping timer has a period of two frames and has used one, so the next step fires it and
    // its callback cancels it while the pass is still running.
    g_cancelFromCallback = looping;
    Step();
    EXPECT_EQ(Calls().size(), 2u);
    EXPECT_EQ(g_pSDTimeSourceParent->GetNumChildren(), 0u) << "cancelled in its own callback, deleted in the pass";
    // Four steps would bring two more calls from a two-frame timer that was still alive.
    for (int i = 0; i < 4; ++i) Step();
    EXPECT_EQ(Calls().size(), 2u);
    ConsoleCapture::Clear();
    // Cancelling a handle whose timer is already gone only writes a message to the console.
    CallCancel(looping);
    EXPECT_TRUE(ConsoleCapture::Has("does not correspond to an existing time source"));
}

TEST_F(TimeSourceTest, AMethodCallbackOutlivesACollection) {
    // A method bound to a new struct, which nothing else holds: the timer keeps
    // both alive.
    RValue args[2] = {RValue{}, m_callback};
    ZZSetInstance(&args[0]);
    RValue method{};
    method.kind = VALUE_UNDEFINED;
    F_Method(method, nullptr, nullptr, 2, args);
    ASSERT_EQ(KindOf(method), static_cast<uint32_t>(VALUE_OBJECT));
    const int32_t handle = CallLater(2, eTimeSourceUnits_Frames, &method, true);
    ASSERT_GE(handle, 0);
    // Blanking the local leaves the timer as the holder of the method when the collector runs.
    // Four steps at a period of two frames then give two calls, with a second collection between
    // them to cover a timer that has already fired.
    method = RValue{};
    Collect();
    Step();
    Step();
    Collect();
    Step();
    Step();
    EXPECT_EQ(Calls().size(), 2u);
    CallCancel(handle);
    // Collects once more after the cancel, when the timer no longer needs the method and its
    // struct.
    Collect();
}

TEST_F(TimeSourceTest, BeatsPerMinute) {
    // Both conversions are 60 divided by the input, so one table serves both: 60 / 0.5 = 120 and
    // 60 / 120 = 0.5. Zero and negative inputs give positive infinity, so -1 does not become -60.
    // The finite values are exact in binary, which allows comparing without a tolerance.
    const std::pair<double, double> cases[] = {{0.5, 120}, {120, 0.5}, {0, INFINITY}, {-1, INFINITY}};
    for (auto [in, out] : cases) {
        EXPECT_EQ(Call("time_seconds_to_bpm", {Real(in)}).val, out) << in;
        EXPECT_EQ(Call("time_bpm_to_seconds", {Real(in)}).val, out) << in;
    }
}

}  // namespace
