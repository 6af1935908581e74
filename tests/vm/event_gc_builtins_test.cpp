// Event built-ins (running events of self's object, inherited events, posted
// asynchronous events), the external-function built-ins and the collector
// built-ins.
#include "vm/event_gc_builtins.h"

#include "core/array.h"
#include "core/gc.h"
#include "core/ref_string.h"
#include "instance/event_dispatch.h"
#include "instance/events.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "io/async_events.h"
#include "core/device_log.h"
#include "room/room.h"
#include "room/run_room.h"
#include "runner/game_state.h"
#include "runner/options.h"
#include "core/run_state.h"
#include "support/error_capture.h"
#include "vm/error.h"
#include "core/variable_names.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Takes every posted event off the asynchronous list, oldest first, without
// delivering it.
std::vector<SDSMapEvent> DrainPosted() {
    // Requests whose process is not PB_DSMap are taken off the list too, but they are left out of
    // the result.
    std::vector<SDSMapEvent> out;
    while (HTTP_REQ_CONTEXT* r = g_pHttpHead) {
        // The loop rereads g_pHttpHead on each pass, so the request has to leave the list before
        // it is deleted; otherwise the head would still point at freed memory.
        AsyncList_Unlink(nullptr, r);
        if (r->m_pProcess == PB_DSMap && r->m_pUserData != nullptr)
            out.push_back(*static_cast<SDSMapEvent*>(r->m_pUserData));
        // The event was copied into the result above, so nothing returned here depends on the
        // request or its user data once the cleanup has run.
        if (r->m_pCleanup != nullptr) r->m_pCleanup(r);
        delete r;
    }
    return out;
}


using ::testing::HasSubstr;

void DiscardLog(const char*) {}
void IgnoreExit(int) {}

RValue Num(double d) {
    RValue v{};
    v.val = d;
    v.kind = VALUE_REAL;
    return v;
}

// The value starts out undefined, so ZZCreateString writes over one that holds nothing. Strings
// passed as arguments are released by Call.
RValue Str(const char* text) {
    RValue v{};
    v.kind = VALUE_UNDEFINED;
    ZZCreateString(&v, text);
    return v;
}

RValue Undef() {
    RValue v{};
    v.kind = VALUE_UNDEFINED;
    return v;
}

// One run of event code as the code saw it.
struct EventRun {
    std::string tag;
    CInstance* self;
    CInstance* other;
    int32_t object;
    int32_t type;
    int32_t number;
    // Comparing every field lets one expected vector check the number of runs, their order, both
    // instances (by address) and the running event together.
    bool operator==(const EventRun&) const = default;
};

// Event handlers are plain function pointers and cannot carry a fixture pointer, so they log to
// this shared list. SetUp empties it before each test.
std::vector<EventRun>& Runs() {
    static std::vector<EventRun> runs;
    return runs;
}

// The running event has to be read while the handler is still executing, because the dispatch puts
// the previous one back when it returns.
void Record(const char* tag, CInstance* self, CInstance* other) {
    Runs().push_back(EventRun{tag, self, other, RunningEvent().object, RunningEvent().type, RunningEvent().number});
}

void ParentCode(CInstance* self, CInstance* other) { Record("parent", self, other); }
void ChildCode(CInstance* self, CInstance* other) { Record("child", self, other); }
// Child code that first runs what it inherits.
void ChildInheritingCode(CInstance* self, CInstance* other) {
    RValue result = Undef();
    // Running the inherited code first puts "parent" ahead of "child" in the log. The Record that
    // follows also shows that the running object is the child again after the nested dispatch.
    F_EventInherited(result, self, other, 0, nullptr);
    Record("child", self, other);
}

// Builds a small world of three objects, two instances and a running room for the built-ins to act
// on. Much of the state involved is global, so SetUp saves the old values before overwriting them
// and TearDown puts them back.
class EventGCBuiltinsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetShownErrors();
        m_savedLog = SetDeviceLogHook(DiscardLog);
        m_savedExit = g_pfnProcessExit;
        g_pfnProcessExit = IgnoreExit;
        m_savedNoWindow = g_fNoErrorWindow;
        g_fNoErrorWindow = true;
        option_displayerrors = false;
        option_aborterrors = false;
        g_fSuppressErrors = false;
        m_savedCodeLoaded = g_fGameCodeLoaded;
        g_fGameCodeLoaded = false;  // errors are shown, not thrown

        // The slots hold object, type and number in that order, and TearDown reads them back the
        // same way.
        m_savedEvent[0] = RunningEvent().object;
        m_savedEvent[1] = RunningEvent().type;
        m_savedEvent[2] = RunningEvent().number;
        // A known starting point of object -1, create event, number 0 lets a test tell whether a
        // built-in restored the running event.
        RunningEvent().object = -1;
        RunningEvent().type = EVENT_CREATE;
        RunningEvent().number = 0;

        m_savedDoGC = g_fDoGC;
        m_savedForce = g_fForceSingleGC;
        m_savedDidGC = g_fDidGC;
        m_savedGenToCollect = g_GenToCollect;
        m_savedLastGen = g_LastGenCollected;
        m_savedTarget = g_GC_opt_targetframeexectime;

        // obj_parent (0) <- obj_child (1); obj_other (2) stands alone.
        const char* const names[] = {"obj_parent", "obj_child", "obj_other"};
        for (int i = 0; i < 3; ++i) {
            auto* object = new CObjectVQ(i);
            object->SetName(names[i]);
            g_ObjectHash.Insert(object);
        }
        // The parent index is set once all three objects are in the hash and before PatchParents
        // runs, so the parent can already be found by its index.
        g_ObjectHash.Find(1)->m_ParentIndex = 0;
        PatchParents();
        // self is an instance of obj_child, so lookups on it can climb to obj_parent; other
        // belongs to the unrelated obj_other.
        self = new CInstance(100001, 1, true);
        other = new CInstance(100002, 2, true);
        // Events are dispatched only while a room runs and no room change is pending.
        m_savedRoom = Run_Room;
        Run_Room = &m_room;
        m_savedNewRoom = New_Room;
        New_Room = ROOM_NONE;
        Runs().clear();
        // Handlers and posted events are global, so whatever an earlier test left behind is
        // dropped before this one starts.
        Event_ClearHandlers();
        DrainPosted();
    }

    void TearDown() override {
        // Run_Room points at a member of this fixture and would dangle after the fixture is
        // destroyed if it were not put back.
        Run_Room = m_savedRoom;
        New_Room = m_savedNewRoom;
        Event_ClearHandlers();
        // The instances go before the hash is cleared, so they do not outlive the objects they
        // were created from.
        delete self;
        delete other;
        g_ObjectHash.Clear();
        RunningEvent().object = m_savedEvent[0];
        RunningEvent().type = m_savedEvent[1];
        RunningEvent().number = m_savedEvent[2];
        g_fDoGC = m_savedDoGC;
        g_fForceSingleGC = m_savedForce;
        g_fDidGC = m_savedDidGC;
        g_GenToCollect = m_savedGenToCollect;
        g_LastGenCollected = m_savedLastGen;
        g_GC_opt_targetframeexectime = m_savedTarget;
        g_fGameCodeLoaded = m_savedCodeLoaded;
        g_fNoErrorWindow = m_savedNoWindow;
        g_pfnProcessExit = m_savedExit;
        SetDeviceLogHook(m_savedLog);
        ResetShownErrors();
    }

    // Calls a built-in as self and other, with a null argument pointer when there are no
    // arguments. The arguments are released once it returns, but the result is not: a caller that
    // gets an object back has to dispose of it, as GCStatsTest does.
    RValue Call(PFUNC_BUILTIN fn, std::vector<RValue> args) {
        RValue result = Undef();
        fn(result, self, other, static_cast<int>(args.size()), args.empty() ? nullptr : args.data());
        for (RValue& a : args) FREE_RValue(&a);
        return result;
    }

    CInstance* self = nullptr;
    CInstance* other = nullptr;

private:
    CRoom m_room;
    CRoom* m_savedRoom = nullptr;
    int32_t m_savedNewRoom = ROOM_NONE;
    DeviceLogHook m_savedLog = nullptr;
    void (*m_savedExit)(int) = nullptr;
    bool m_savedNoWindow = false;
    bool m_savedCodeLoaded = false;
    int32_t m_savedEvent[3] = {};
    bool m_savedDoGC = false;
    bool m_savedForce = false;
    bool m_savedDidGC = false;
    int32_t m_savedGenToCollect = 0;
    int32_t m_savedLastGen = 0;
    int64_t m_savedTarget = 0;
};

// ---- events ----

TEST_F(EventGCBuiltinsTest, EventUserRunsOtherEventTenPlusNOfSelfsObject) {
    // User event n is number 10 + n of EVENT_OTHER, so user event 0 must reach this handler.
    Event_SetHandler(1, EVENT_OTHER, 10, ChildCode);
    Event_SetHandler(1, EVENT_OTHER, 0, ParentCode);  // other event 0 must not be taken for user event 0
    Call(F_EventUser, {Num(0)});
    ASSERT_EQ(Runs(), (std::vector<EventRun>{{"child", self, other, 1, EVENT_OTHER, 10}}));
    // The running event is restored afterwards.
    EXPECT_EQ(RunningEvent().object, -1);
    EXPECT_EQ(RunningEvent().type, EVENT_CREATE);
    EXPECT_EQ(RunningEvent().number, 0);
}

TEST_F(EventGCBuiltinsTest, EventPerformGivesBoolAndFallsBackToTheParentsCode) {
    // Only object 0 has the handler while self is of object 1, so the lookup has to climb one
    // level to find code.
    Event_SetHandler(0, EVENT_STEP, 2, ParentCode);
    RValue ran = Call(F_EventPerform, {Num(EVENT_STEP), Num(2)});
    ASSERT_EQ(KindOf(ran), static_cast<uint32_t>(VALUE_BOOL));
    EXPECT_EQ(ran.val, 1.0);  // a bool holds 1.0 for true
    // The code came from the parent, so that is the running object.
    EXPECT_EQ(Runs(), (std::vector<EventRun>{{"parent", self, other, 0, EVENT_STEP, 2}}));

    // An event the object does not have runs nothing; the dispatch still succeeds.
    RValue none = Call(F_EventPerform, {Num(EVENT_STEP), Num(0)});
    ASSERT_EQ(KindOf(none), static_cast<uint32_t>(VALUE_BOOL));
    EXPECT_EQ(none.val, 1.0);
    EXPECT_EQ(Runs().size(), 1u);
}

TEST_F(EventGCBuiltinsTest, EventInheritedRunsTheParentsEventForTheSameSelfAndOther) {
    Event_SetHandler(0, EVENT_DRAW, 0, ParentCode);
    Event_SetHandler(1, EVENT_DRAW, 0, ChildInheritingCode);
    // The dispatch finds the child's handler on object 1, which calls F_EventInherited. That moves
    // on to object 0, where "parent" is logged, then control returns and "child" is logged under
    // object 1.
    Call(F_EventPerform, {Num(EVENT_DRAW), Num(0)});
    EXPECT_EQ(Runs(), (std::vector<EventRun>{{"parent", self, other, 0, EVENT_DRAW, 0},
                                         {"child", self, other, 1, EVENT_DRAW, 0}}));
    EXPECT_FALSE(Display_Error_Occurred);
}

TEST_F(EventGCBuiltinsTest, EventInheritedOutsideAnExistingObjectIsAnError) {
    // self is still a valid instance of object 1, so the error shows that the inherited lookup
    // starts from the running event's object and not from self's own.
    RunningEvent().object = 7;  // names no object
    Call(F_EventInherited, {});
    EXPECT_TRUE(Display_Error_Occurred);
    EXPECT_THAT(LastErrorReport(), HasSubstr("Attempt to dispatch event on non-instance object"));
    EXPECT_TRUE(Runs().empty());
}

TEST_F(EventGCBuiltinsTest, EventPerformObjectRunsTheNamedObjectsEventForSelf) {
    // Object 2 is not an ancestor of self's object. The run is expected to report object 2 as
    // running while self stays the obj_child instance.
    Event_SetHandler(2, EVENT_ALARM, 3, ChildCode);
    RValue ran = Call(F_EventObject, {Num(2), Num(EVENT_ALARM), Num(3)});
    EXPECT_EQ(KindOf(ran), static_cast<uint32_t>(VALUE_BOOL));
    EXPECT_EQ(ran.val, 1.0);
    EXPECT_EQ(Runs(), (std::vector<EventRun>{{"child", self, other, 2, EVENT_ALARM, 3}}));

    // No object has index 42.
    RValue missing = Call(F_EventObject, {Num(42), Num(EVENT_ALARM), Num(3)});
    EXPECT_EQ(missing.val, 1.0);  // nothing to run is not a failure
    EXPECT_EQ(Runs().size(), 1u);
}

TEST_F(EventGCBuiltinsTest, EventPerformAsyncQueuesTheMapUnderTheType) {
    // Posting only queues the event. Draining gives the oldest first, so type 70 is expected at
    // index 0 and type 62 at index 1.
    Call(F_EventPerformAsync, {Num(70), Num(5)});
    Call(F_EventPerformAsync, {Num(62), Num(9)});
    const std::vector<SDSMapEvent> queued = DrainPosted();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].type, 70);
    EXPECT_EQ(queued[0].map, 5);
    EXPECT_EQ(queued[1].type, 62);
    EXPECT_EQ(queued[1].map, 9);
    EXPECT_TRUE(DrainPosted().empty());
}

// ---- external functions ----

TEST_F(EventGCBuiltinsTest, ExternalDefineChecksItsArgumentsAndFailsToDefineOnThisPlatform) {
    struct Case {
        const char* what;
        // The two leading strings, library and function name, are added in the loop, so {0, 0}
        // makes a call with four arguments. Among the types, 1 stands for text and 0 for a number.
        std::vector<double> typesAndCounts;  // call type, result type, n, argument types...
        const char* message;
    };
    // The first four cases are each stopped by a different argument check or count. The last two,
    // including the largest allowed n of 16, pass those checks and fail only at the definition
    // itself.
    const Case cases[] = {
        {"four arguments", {0, 0}, "Wrong number of arguments to external_define()"},
        {"n = 1 without its type", {0, 0, 1}, "Wrong number of arguments to external_define()"},
        {"n = 17", {0, 0, 17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "DLL functions can have at most 16 arguments"},
        {"n = 5 with a text", {0, 0, 5, 0, 0, 1, 0, 0},
         "DLL functions with more than 4 arguments cannot have string arguments"},
        {"n = 2 with texts", {0, 1, 2, 1, 1}, "Error defining an external function."},
        {"n = 16 numbers", {1, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "Error defining an external function."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, the error flag and report of the previous case could satisfy the checks of
        // the current one.
        ResetShownErrors();
        std::vector<RValue> args = {Str("lib.dylib"), Str("fn")};
        for (double d : c.typesAndCounts) args.push_back(Num(d));
        RValue result = Call(F_ExternalDefine, args);
        EXPECT_EQ(KindOf(result), static_cast<uint32_t>(VALUE_REAL));
        EXPECT_EQ(result.val, -1.0);
        EXPECT_TRUE(Display_Error_Occurred);
        EXPECT_THAT(LastErrorReport(), HasSubstr(c.message));
    }
}

TEST_F(EventGCBuiltinsTest, ExternalCallGivesMinusOneForANegativeIdAndZeroForAnUndefinedOne) {
    RValue negative = Call(F_ExternalCall, {Num(-1), Num(3)});
    EXPECT_EQ(KindOf(negative), static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(negative.val, -1.0);

    RValue undefinedId = Call(F_ExternalCall, {Num(0), Str("x")});
    EXPECT_EQ(KindOf(undefinedId), static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(undefinedId.val, 0.0);

    // Freeing a library that was never loaded is expected to be silent. The flag was last reset in
    // SetUp, so the check below covers the two calls above as well.
    Call(F_ExternalFree, {Str("lib.dylib")});
    EXPECT_FALSE(Display_Error_Occurred);
}

// ---- garbage collector ----

TEST_F(EventGCBuiltinsTest, GCEnableIsReadBackAsANumber) {
    Call(F_GCEnable, {Num(0)});
    RValue off = Call(F_GCIsEnabled, {});
    EXPECT_EQ(KindOf(off), static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(off.val, 0.0);
    EXPECT_FALSE(g_fDoGC);

    Call(F_GCEnable, {Num(1)});
    RValue on = Call(F_GCIsEnabled, {});
    EXPECT_EQ(KindOf(on), static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(on.val, 1.0);
}

TEST_F(EventGCBuiltinsTest, GCCollectAsksForAForcedCollectionAndTargetTimeRoundTrips) {
    // Both globals start at values other than the expected ones, so the checks pass only if
    // F_GCCollect sets them.
    g_fForceSingleGC = false;
    g_GenToCollect = 0;
    Call(F_GCCollect, {});
    EXPECT_TRUE(g_fForceSingleGC);
    EXPECT_EQ(g_GenToCollect, 3);

    Call(F_GCTargetFrameTime, {Num(5000000000.0)});  // beyond 32 bits
    EXPECT_EQ(g_GC_opt_targetframeexectime, 5000000000LL);
    // The time is set as a real but read back as a 64-bit integer, so the check looks at v64 and
    // not val.
    RValue target = Call(F_GCGetTargetFrameTime, {Undef()});
    EXPECT_EQ(KindOf(target), static_cast<uint32_t>(VALUE_INT64));
    EXPECT_EQ(target.v64, 5000000000LL);
}

// Adds helpers for reading the statistics struct, and owns the structs a test obtains or allocates
// so that they are freed by hand at the end.
class GCStatsTest : public EventGCBuiltinsTest {
protected:
    void TearDown() override {
        // The objects are freed first, while the globals the base fixture set up are still in
        // place.
        for (ZZObjectBase* obj : m_objects) ZZObjectBase::Free(obj, false);
        EventGCBuiltinsTest::TearDown();
    }

    // Calls gc_get_stats and keeps the struct for freeing.
    ZZObjectBase* Stats() {
        RValue result = Call(F_GCGetStats, {});
        // The fatal ASSERT macros work only in functions returning void, so the helpers here use
        // EXPECT and carry on.
        EXPECT_EQ(KindOf(result), static_cast<uint32_t>(VALUE_OBJECT));
        m_objects.push_back(result.pObj);
        return result.pObj;
    }

    static double Member(ZZObjectBase* stats, const char* name) {
        RValue* v = stats->FindValue(name);
        EXPECT_NE(v, nullptr) << name;
        // The member is missing, which is already reported; the odd value avoids a null
        // dereference and makes the caller's comparison fail too.
        if (v == nullptr) return -12345;
        EXPECT_EQ(KindOf(*v), static_cast<uint32_t>(VALUE_REAL)) << name;
        return v->val;
    }

    static std::vector<double> PerGeneration(ZZObjectBase* stats) {
        std::vector<double> counts;
        RValue* v = stats->FindValue("num_objects_in_generation");
        EXPECT_NE(v, nullptr);
        // An empty list makes the callers' check for five entries fail, so a missing or wrongly
        // typed member does not go unnoticed.
        if (v == nullptr || KindOf(*v) != VALUE_ARRAY) return counts;
        RefDynamicArrayOfRValue* arr = v->pRefArray;
        for (int i = 0; i < arr->m_length; ++i) counts.push_back(arr->m_Array[i].val);
        return counts;
    }

    std::vector<ZZObjectBase*> m_objects;
};

TEST_F(GCStatsTest, BeforeAnyCollectionTheCollectionNumbersAreZero) {
    g_fDidGC = false;
    g_LastGenCollected = 2;
    g_GCGens[2].m_touched = 11;  // must not show: no collection has run
    ZZObjectBase* stats = Stats();
    EXPECT_EQ(Member(stats, "objects_touched"), 0.0);
    EXPECT_EQ(Member(stats, "objects_collected"), 0.0);
    EXPECT_EQ(Member(stats, "traversal_time"), 0.0);
    EXPECT_EQ(Member(stats, "num_generations"), 5.0);
    EXPECT_EQ(Member(stats, "generation_collected"), 2.0);
    EXPECT_EQ(Member(stats, "gc_frame"), static_cast<double>(g_GCframe));
    // The value is not predictable here, so this only checks that the member exists and is a real.
    Member(stats, "collection_time");
    EXPECT_EQ(PerGeneration(stats).size(), 5u);
    // The generation records are global and the fixture does not restore them, so the planted
    // number is cleared for later tests.
    g_GCGens[2].m_touched = 0;
}

TEST_F(GCStatsTest, AfterACollectionTheLastGenerationsRecordIsReported) {
    CGCGeneration& gen = g_GCGens[1];
    // These three fields are not covered by the fixture's TearDown, so the test keeps the old
    // values and writes them back at the end.
    const int32_t touched = gen.m_touched, freed = gen.m_freed;
    const int64_t time = gen.m_executionTime;
    gen.m_touched = 40;
    gen.m_freed = 12;
    gen.m_executionTime = 6000000000LL;
    g_fDidGC = true;
    g_LastGenCollected = 1;
    ZZObjectBase* stats = Stats();
    EXPECT_EQ(Member(stats, "objects_touched"), 40.0);
    EXPECT_EQ(Member(stats, "objects_collected"), 12.0);
    EXPECT_EQ(Member(stats, "traversal_time"), 6000000000.0);

    // Valid generations run from 0 to 4, so 5 is the first index past the end. g_fDidGC is still
    // true, so the zero expected below comes from the range and not from the lack of a collection.
    g_LastGenCollected = 5;  // no such generation
    ZZObjectBase* outOfRange = Stats();
    EXPECT_EQ(Member(outOfRange, "objects_touched"), 0.0);
    gen.m_touched = touched;
    gen.m_freed = freed;
    gen.m_executionTime = time;
}

TEST_F(GCStatsTest, LiveObjectsAreCountedByGeneration) {
    // New objects (the stats structs among them) start outside the oldest generation.
    ASSERT_NE(GetNewObjGCGen(), 4);
    // Other live objects may already sit in generation 4, so the test compares a count before with
    // one after instead of expecting an absolute number.
    const std::vector<double> before = PerGeneration(Stats());
    ASSERT_EQ(before.size(), 5u);
    ZZObjectBase* a = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    ZZObjectBase* b = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    ZZObjectBase* c = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    // Handing them to m_objects makes TearDown free them along with the stats structs.
    m_objects.insert(m_objects.end(), {a, b, c});
    a->m_GCgen = 4;
    b->m_GCgen = 4;
    c->m_GCgen = 9;  // outside the generations: not counted
    const std::vector<double> after = PerGeneration(Stats());
    ASSERT_EQ(after.size(), 5u);
    // Only a and b add to generation 4. The second stats struct does not disturb the difference,
    // since new objects start in another generation.
    EXPECT_EQ(after[4] - before[4], 2.0);
}

}  // namespace
