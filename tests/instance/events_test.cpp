// Event dispatch: running loaded event code through the VM, inheritance and
// event_inherited, the room-change gates, the order of a pass over the room, the
// nesting limit, timeline moments and the running-event bookkeeping.
#include "object_fixture.h"

#include <gmock/gmock.h>

#include <functional>
#include <stdexcept>
#include <vector>

#include "core/arguments.h"
#include "runner/game_state.h"
#include "runner/options.h"
#include "vm/code.h"
#include "vm/error.h"
#include "vm/vm_buffer.h"
#include "core/variable_names.h"

namespace {

using vqgame::ObjectEventSpec;
using vqgame::ObjectSpec;

class EventsTest : public ObjectGameTest {
protected:
    void TearDown() override {
        Event_SetTimeLineLookup(nullptr);
        ObjectGameTest::TearDown();
    }

    // Slots: 0 P, 1 empty, 2 C (parent P), 3 G (parent C), 4 Bare.
    // P: step -> 1, draw -> inherited then 1, user event 0 -> 5.
    // C: draw -> inherited then 2.  G: nothing of its own.
    // E (5): one event per type, each appending its own digit; 6: user event 1
    // counts and raises itself without end; 7: user event 2 divides by zero.
    void StartFamilyGame() {
        vqgame::GameWriter w;
        AddTraceGlobal(w);
        const std::string inherited = "call.i event_inherited #0\npopz.v\n";
        ObjectSpec p = vqgame::Named("P");
        p.events = {{EVENT_STEP, 0, w.AddCode("p_step", TraceCode(1))},
                    {EVENT_DRAW, 0, w.AddCode("p_draw", TraceCode(1, inherited))},
                    {EVENT_OTHER, 10, w.AddCode("p_user0", TraceCode(5))}};
        ObjectSpec c = vqgame::Named("C");
        c.parent = 0;
        c.events = {{EVENT_DRAW, 0, w.AddCode("c_draw", TraceCode(2, inherited))}};
        ObjectSpec g = vqgame::Named("G");
        g.parent = 2;
        ObjectSpec bare = vqgame::Named("Bare");
        ObjectSpec e = vqgame::Named("E");
        const int digits[][2] = {{EVENT_CREATE, 1}, {EVENT_DESTROY, 2}, {EVENT_ALARM, 3}, {EVENT_STEP, 4},
                                 {EVENT_OTHER, 5}, {EVENT_DRAW, 6}, {EVENT_CLEANUP, 7}, {EVENT_PRE_CREATE, 8}};
        for (const auto& [type, digit] : digits)
            e.events.push_back({type, 0, w.AddCode("e_" + std::to_string(type), TraceCode(digit))});
        ObjectSpec loop = vqgame::Named("Loop");
        loop.events = {{EVENT_OTHER, 11,
                        w.AddCode("loop_user1", CountThenRecurse())}};
        ObjectSpec broken = vqgame::Named("Broken");
        broken.events = {{EVENT_OTHER, 12, w.AddCode("broken", "push.i 1\npush.i 0\ndiv.i.i\npopz.i\nexit")}};
        vqgame::AddObjects(w, {p, std::nullopt, c, g, bare, e, loop, broken});
        // A script in slot 3 for the timeline moments.
        w.AddScript("s0", w.AddCode("s0", "exit"));
        w.AddMissingScript();
        w.AddMissingScript();
        w.AddScript("moment", w.AddCode("moment", TraceCode(9)));
        ASSERT_TRUE(StartGame(w)) << ConsoleCapture::All();
        UseRoom();
        ResetShownErrors();
    }

    // Counts itself in the trace, then raises its own user event 1 again.
    static std::string CountThenRecurse() {
        return "pushglb.v global.trace\npush.i 1\nconv.i.v\nadd.v.v\npop.v.v global.trace\n"
               "push.i 1\nconv.i.v\ncall.i event_user #1\npopz.v\nexit";
    }

    // Runs one dispatch with the trace emptied; gives (result, trace).
    std::pair<bool, double> Run(CInstance* self, int type, int subtype) {
        ResetTrace();
        const bool result = Perform_Event(self, self, type, subtype);
        return {result, Trace()};
    }
};

TEST_F(EventsTest, InheritedEventsAndEventInheritedRunThroughTheVM) {
    StartFamilyGame();
    struct Case {
        int object, type, subtype;
        double trace;
    };
    const Case cases[] = {
        {2, EVENT_DRAW, 0, 12},   // child's own draw calls the parent's first
        {3, EVENT_DRAW, 0, 12},   // inherited from C: event_inherited still reaches P
        {0, EVENT_DRAW, 0, 1},    // the root's event_inherited finds no parent and runs nothing
        {3, EVENT_STEP, 0, 1},    // defined two levels up
        {3, EVENT_OTHER, 10, 5},  // user event 0
        {3, EVENT_CREATE, 0, 0},  // no such event: nothing runs, still true
        {4, EVENT_STEP, 0, 0},
    };
    RunningEvent().object = 77;
    RunningEvent().type = EVENT_STEP;
    RunningEvent().number = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "object " << c.object << " event " << c.type << "/" << c.subtype);
        CInstance* self = Make(c.object);
        const auto [result, trace] = Run(self, c.type, c.subtype);
        EXPECT_TRUE(result);
        EXPECT_EQ(trace, c.trace);
        EXPECT_FALSE(Display_Error_Occurred) << LastErrorReport();
        // The running event is the outer one again.
        EXPECT_EQ(RunningEvent().object, 77);
        EXPECT_EQ(RunningEvent().type, EVENT_STEP);
        EXPECT_EQ(RunningEvent().number, 2);
        EXPECT_EQ(EventNestingDepth(), 0);
    }
}

int s_nativeRuns = 0;
void CountRun(CInstance*, CInstance*) { ++s_nativeRuns; }

TEST_F(EventsTest, LookupsFollowChangesToTheEventTables) {
    StartFamilyGame();
    CInstance* grandchild = Make(3);
    CInstance* bare = Make(4);
    // Asked once each before every change, so that an answer kept from before
    // would show: G finds P's step, Bare finds none.
    struct Expect {
        double trace;
        int native;
    };
    auto check = [&](CInstance* self, Expect e) {
        s_nativeRuns = 0;
        const auto [result, trace] = Run(self, EVENT_STEP, 0);
        EXPECT_TRUE(result);
        EXPECT_EQ(trace, e.trace);
        EXPECT_EQ(s_nativeRuns, e.native);
    };
    check(grandchild, {1, 0});
    check(bare, {0, 0});

    Event_SetHandler(2, EVENT_STEP, 0, CountRun);  // C's own step: G now inherits it
    Event_SetHandler(4, EVENT_STEP, 0, CountRun);
    check(grandchild, {0, 1});
    check(bare, {0, 1});

    Event_SetHandler(2, EVENT_STEP, 0, nullptr);  // back to P's
    check(grandchild, {1, 0});
    Event_ClearHandlers();
    check(bare, {0, 0});
}

TEST_F(EventsTest, LookupsFollowChangesToTheObjectTable) {
    StartFamilyGame();
    CInstance* self = Make(4);
    s_nativeRuns = 0;
    // An object with its own step, its table complete before it joins the
    // empty slot 1; a dispatch to the slot in between finds nothing there.
    auto* added = new CObjectVQ(1);
    CEvent* step = Event_New();
    step->m_OwnerObjectIndex = 1;
    step->SetNative(CountRun);
    added->m_events[EventKey(EVENT_STEP, 0)] = step;
    Events_TablesChanged();
    EXPECT_TRUE(Perform_Event_Object(self, self, 1, EVENT_STEP, 0, false));
    EXPECT_EQ(s_nativeRuns, 0);

    g_ObjectHash.Insert(added);
    EXPECT_TRUE(Perform_Event_Object(self, self, 1, EVENT_STEP, 0, false));
    EXPECT_EQ(s_nativeRuns, 1);

    CObjectVQ* removed = g_ObjectHash.Remove(1);
    ASSERT_EQ(removed, added);
    EXPECT_TRUE(Perform_Event_Object(self, self, 1, EVENT_STEP, 0, false));
    EXPECT_EQ(s_nativeRuns, 1);
    delete removed;
}

// The events raised every frame are answered by object and event without a
// probe: each answer must be the one for its own event, follow a parent change,
// and hold for objects far past the first ones too.
TEST_F(EventsTest, EveryFrameEventsAreAnsweredPerEventAndFollowChanges) {
    StartFamilyGame();
    CInstance* bare = Make(4);
    const std::pair<int, int> events[] = {{EVENT_STEP, 0},  {EVENT_STEP, 1},  {EVENT_STEP, 2},  {EVENT_STEP, 3},
                                          {EVENT_DRAW, 0},  {EVENT_DRAW, 64}, {EVENT_DRAW, 71}, {EVENT_DRAW, 72},
                                          {EVENT_DRAW, 75}, {EVENT_DRAW, 77}, {EVENT_DRAW, 78}, {EVENT_OTHER, 3}};
    // Every event asked first, so that an answer kept from before a change would show.
    for (const auto& [type, subtype] : events) EXPECT_EQ(Run(bare, type, subtype).second, 0);
    for (const auto& [given, givenSub] : events) {
        SCOPED_TRACE(testing::Message() << "given " << given << "/" << givenSub);
        Event_SetHandler(4, given, givenSub, CountRun);
        for (const auto& [type, subtype] : events) {
            s_nativeRuns = 0;
            EXPECT_TRUE(Perform_Event(bare, bare, type, subtype));
            EXPECT_EQ(s_nativeRuns, type == given && subtype == givenSub ? 1 : 0) << type << "/" << subtype;
        }
        Event_ClearHandlers();
    }

    // A parent given after the first dispatch: Bare inherits P's step.
    EXPECT_EQ(Run(bare, EVENT_STEP, 0).second, 0);
    g_ObjectHash.Find(4)->m_ParentIndex = 0;
    PatchParents();
    EXPECT_EQ(Run(bare, EVENT_STEP, 0).second, 1);

    // An object with a large index, added after the first dispatches.
    constexpr int32_t kFar = 40000;
    auto* far = new CObjectVQ(kFar);
    g_ObjectHash.Insert(far);
    EXPECT_TRUE(Perform_Event_Object(bare, bare, kFar, EVENT_STEP, 0, false));
    Event_SetHandler(kFar, EVENT_STEP, 0, CountRun);
    s_nativeRuns = 0;
    EXPECT_TRUE(Perform_Event_Object(bare, bare, kFar, EVENT_STEP, 0, false));
    EXPECT_TRUE(Perform_Event_Object(bare, bare, kFar, EVENT_DRAW, 0, false));
    EXPECT_EQ(s_nativeRuns, 1);
    Event_ClearHandlers();
    delete g_ObjectHash.Remove(kFar);
}

TEST_F(EventsTest, RoomChangeAndCleanUpGates) {
    StartFamilyGame();
    struct Case {
        const char* what;
        int type;
        bool pending, persistentInstance, persistentRoom, uiLayer, created, scriptError;
        bool result;
        double trace;
    };
    const Case cases[] = {
        {"step, no change pending", EVENT_STEP, false, false, false, false, true, false, true, 4},
        {"step, change pending", EVENT_STEP, true, false, false, false, true, false, false, 0},
        {"step, pending, persistent instance", EVENT_STEP, true, true, false, false, true, false, false, 0},
        {"create, pending, persistent instance", EVENT_CREATE, true, true, false, false, true, false, true, 1},
        {"destroy, pending, persistent room", EVENT_DESTROY, true, false, true, false, true, false, true, 2},
        {"alarm, pending, persistent room", EVENT_ALARM, true, false, true, false, true, false, true, 3},
        {"other, pending, nothing persistent", EVENT_OTHER, true, false, false, false, true, false, false, 0},
        {"pre-create, pending, persistent", EVENT_PRE_CREATE, true, true, false, false, false, false, true, 8},
        {"draw, pending, persistent room", EVENT_DRAW, true, false, true, false, true, false, false, 0},
        {"draw, pending, on a UI layer", EVENT_DRAW, true, false, false, true, true, false, true, 6},
        {"clean up, pending", EVENT_CLEANUP, true, false, false, false, true, false, true, 7},
        {"clean up before created", EVENT_CLEANUP, false, false, false, false, false, false, false, 0},
        {"clean up after a script error", EVENT_CLEANUP, false, false, false, false, true, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CInstance* self = Make(5);
        if (c.persistentInstance) self->m_Instflags |= 0x40;
        if (c.uiLayer) self->m_Instflags |= 0x2000000;
        if (!c.created) self->m_Instflags &= ~INSTANCE_FLAG_CREATED;
        m_room.m_persistent = c.persistentRoom;
        New_Room = c.pending ? 3 : ROOM_NONE;
        ResetTrace();
        Code_Error_Occured = c.scriptError;
        const bool result = Perform_Event(self, self, c.type, 0);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(Trace(), c.trace);
        // Forced dispatch of a chosen object passes the room-change gate.
        if (c.pending && c.type == EVENT_STEP && !c.persistentInstance) {
            EXPECT_TRUE(Perform_Event_Object(self, self, 5, EVENT_STEP, 0, true));
            EXPECT_EQ(Trace(), 4);
            EXPECT_FALSE(Perform_Event_Object(self, self, 5, EVENT_STEP, 0, false));
        }
    }
    New_Room = ROOM_NONE;
    m_room.m_persistent = false;
    Code_Error_Occured = false;
    // No running room: nothing is dispatched.
    Run_Room = nullptr;
    CInstance* self = Make(5);
    EXPECT_FALSE(Perform_Event(self, self, EVENT_STEP, 0));
    EXPECT_FALSE(Perform_Event(nullptr, self, EVENT_STEP, 0));
}

// The gates read one word that every write of the running room and of the
// pending room keeps; after each write in turn the step and clean-up events
// are let through exactly as the room and the pending value say.
TEST_F(EventsTest, TheGatesFollowEveryWriteOfTheRunningRoomAndThePendingRoom) {
    StartFamilyGame();
    CRoom* const room = Run_Room;
    ASSERT_NE(room, nullptr);
    struct Step {
        const char* what;
        bool roomRuns;
        int32_t pending;
        bool step, cleanup;
    };
    const Step steps[] = {
        {"room, nothing pending", true, ROOM_NONE, true, true},
        {"no room", false, ROOM_NONE, false, false},
        {"no room, change pending", false, 3, false, false},
        {"room again, change still pending", true, 3, false, true},
        {"change applied", true, ROOM_NONE, true, true},
        {"game end pending", true, ROOM_ENDGAME, false, true},
        {"pending value written again", true, ROOM_ENDGAME, false, true},
        {"room gone, pending cleared", false, ROOM_NONE, false, false},
        {"room back", true, ROOM_NONE, true, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        Run_Room = s.roomRuns ? room : nullptr;
        New_Room = s.pending;
        CInstance* self = Make(5);
        EXPECT_EQ(Run(self, EVENT_STEP, 0), std::make_pair(s.step, s.step ? 4.0 : 0.0));
        EXPECT_EQ(Run(self, EVENT_CLEANUP, 0), std::make_pair(s.cleanup, s.cleanup ? 7.0 : 0.0));
    }
}

TEST_F(EventsTest, APassOverTheRoomFollowsTheActiveListAndSkipsDeadInstances) {
    StartFamilyGame();
    // E appends 4 on step, P 1, Bare nothing; list order E, P, marked E,
    // deactivated P, Bare, E.
    Make(5, true);
    Make(0, true);
    Make(5, true)->m_Instflags |= INSTANCE_FLAG_MARKED;
    Make(0, true)->m_Instflags |= INSTANCE_FLAG_DEACTIVATED;
    Make(4, true);
    CInstance* last = Make(5, true);
    last->m_Instflags |= 0x40;  // persistent
    ResetTrace();
    Perform_Event_All(EVENT_STEP, 0);
    EXPECT_EQ(Trace(), 414);

    // While a change is pending the pass does not start at all.
    New_Room = 2;
    ResetTrace();
    Perform_Event_All(EVENT_CREATE, 0);
    EXPECT_EQ(Trace(), 0);
    New_Room = ROOM_NONE;

    ResetTrace();
    Perform_Event_All(EVENT_CREATE, 0);  // only E has a create event
    EXPECT_EQ(Trace(), 11);
}

// Errors are shown and return instead of travelling as script exceptions.
struct ErrorsReturn {
    bool loaded = g_fGameCodeLoaded, window = g_fNoErrorWindow, display = option_displayerrors,
         abort = option_aborterrors;
    ErrorsReturn() {
        g_fGameCodeLoaded = false;
        g_fNoErrorWindow = true;
        option_displayerrors = false;
        option_aborterrors = false;
    }
    ~ErrorsReturn() {
        g_fGameCodeLoaded = loaded;
        g_fNoErrorWindow = window;
        option_displayerrors = display;
        option_aborterrors = abort;
        ResetShownErrors();
    }
};

// Runs a dispatch whose script exception no try block catches: its report ends
// the process (here: throws ProcessExit). Gives the exit status, -1 for none.
int DispatchEndingTheGame(CInstance* self, int type, int subtype) {
    try {
        Perform_Event(self, self, type, subtype);
    } catch (const ProcessExit& e) {
        return e.status;
    }
    return -1;
}

TEST_F(EventsTest, ThirtyTwoDispatchesNestAndTheThirtyThirdFails) {
    StartFamilyGame();
    CInstance* self = Make(6);
    ResetTrace();
    // In game code the error travels out of the innermost event as a script
    // exception; the outermost dispatch reports it.
    EXPECT_EQ(DispatchEndingTheGame(self, EVENT_OTHER, 11), 1);
    EXPECT_EQ(Trace(), 32);  // runs
    EXPECT_THAT(ConsoleCapture::All(), testing::HasSubstr("PerformEvent recursion depth failure - check for "
                                                          "infinite loops, check objects for parenting"));
    EXPECT_EQ(EventNestingDepth(), 0);
}

// Native handlers: the error returns here, so the outer events go on.
int s_runs = 0;
int s_after = 0;
int s_deepest = 0;
uint8_t s_relative = 9;
void Recurse(CInstance* self, CInstance* other) {
    ++s_runs;
    s_deepest = std::max(s_deepest, EventNestingDepth());
    s_relative = RunningEvent().relative;
    Perform_Event(self, other, EVENT_OTHER, 20);
    ++s_after;
}

TEST_F(EventsTest, TheNestingLimitSkipsOnlyTheInnermostEvent) {
    StartFamilyGame();
    ErrorsReturn errorsReturn;
    Event_SetHandler(4, EVENT_OTHER, 20, Recurse);
    CInstance* self = Make(4);
    s_runs = s_after = s_deepest = 0;
    RunningEvent().relative = 1;
    EXPECT_TRUE(Perform_Event(self, self, EVENT_OTHER, 20));
    EXPECT_EQ(s_runs, EVENT_MAX_NESTING);
    EXPECT_EQ(s_after, EVENT_MAX_NESTING);
    EXPECT_EQ(s_deepest, EVENT_MAX_NESTING);
    EXPECT_EQ(s_relative, 0);        // cleared while the event runs
    EXPECT_EQ(RunningEvent().relative, 1); // and put back
    EXPECT_THAT(LastErrorReport(), testing::HasSubstr("PerformEvent recursion depth failure"));
    // Reported under the event that tried to nest too deep.
    EXPECT_THAT(LastErrorReport(), testing::HasSubstr("of Other Event: User Defined 10 for object Bare"));
    EXPECT_EQ(EventNestingDepth(), 0);
    Event_ClearHandlers();
    EXPECT_FALSE(g_ObjectHash.Find(4)->HasEventRecursive(EVENT_OTHER, 20));
}

TEST_F(EventsTest, AScriptExceptionInEventCodeIsReportedByTheDispatch) {
    StartFamilyGame();
    CInstance* self = Make(7);
    RunningEvent().object = 42;
    RunningEvent().type = EVENT_DRAW;
    EXPECT_EQ(DispatchEndingTheGame(self, EVENT_OTHER, 12), 1);
    EXPECT_TRUE(ConsoleCapture::Has("#####"));
    EXPECT_EQ(RunningEvent().object, 42);
    EXPECT_EQ(RunningEvent().type, EVENT_DRAW);
    EXPECT_EQ(EventNestingDepth(), 0);
}

TEST_F(EventsTest, ANonInstanceSelfIsAnError) {
    StartFamilyGame();
    ErrorsReturn errorsReturn;
    CInstance* self = Make(0);
    self->m_kind = OBJECT_KIND_STRUCT;
    ResetTrace();
    EXPECT_FALSE(Perform_Event(self, self, EVENT_STEP, 0));
    EXPECT_EQ(Trace(), 0);
    EXPECT_THAT(LastErrorReport(), testing::HasSubstr("Attempt to dispatch event on non-instance object"));
    self->m_kind = OBJECT_KIND_INSTANCE;
}

// A struct raised after the step event's rows are resolved and the gates open
// (the dispatch's quickest path) is still refused, and runs nothing.
TEST_F(EventsTest, AStructSelfIsAnErrorOnceTheRowsAreResolved) {
    StartFamilyGame();
    ErrorsReturn errorsReturn;
    CInstance* self = Make(0);
    // The first dispatch resolves the rows, the second finds them.
    EXPECT_TRUE(Perform_Event(self, self, EVENT_STEP, 0));
    ResetTrace();
    EXPECT_TRUE(Perform_Event(self, self, EVENT_STEP, 0));
    const double ran = Trace();
    EXPECT_GT(ran, 0);
    RValue s{};
    ZZSetInstance(&s);
    auto* structSelf = reinterpret_cast<CInstance*>(s.pObj);
    EXPECT_FALSE(Perform_Event(structSelf, structSelf, EVENT_STEP, 0));
    EXPECT_FALSE(Perform_Event(structSelf, structSelf, EVENT_DRAW, 0));
    EXPECT_EQ(Trace(), ran);
    EXPECT_THAT(LastErrorReport(), testing::HasSubstr("Attempt to dispatch event on non-instance object"));
    FREE_RValue(&s);
}

// What a native step event saw of the running event.
struct SeenEvent {
    int32_t object, type, number, depth;
    uint8_t relative;
    bool operator==(const SeenEvent&) const = default;
};
std::vector<SeenEvent> s_seen;
void RecordRunning() {
    s_seen.push_back({RunningEvent().object, RunningEvent().type, RunningEvent().number, EventNestingDepth(), RunningEvent().relative});
}
// Asks for a room change: the raises after it are held back.
void RecordAndChangeRoom(CInstance*, CInstance*) {
    RecordRunning();
    New_Room = 1;
}
// Leaves the running event changed, and replaces the object's step event.
void RecordAndScribble(CInstance*, CInstance*) {
    RecordRunning();
    RunningEvent().object = -5;
    RunningEvent().number = -5;
    RunningEvent().relative = 3;
    Event_SetHandler(4, EVENT_STEP, 0, RecordAndChangeRoom);
}
void ThrowOut(CInstance*, CInstance*) { throw std::runtime_error("out of the event"); }

TEST_F(EventsTest, EachRaiseOfAPassIsASingleDispatch) {
    StartFamilyGame();
    Event_SetHandler(4, EVENT_STEP, 0, RecordAndScribble);
    CInstance* first = Make(4);
    CInstance* second = Make(4);
    CInstance* third = Make(4);
    const SeenEvent outer{77, EVENT_DRAW, 2, 0, 1};
    RunningEvent().object = outer.object;
    RunningEvent().type = outer.type;
    RunningEvent().number = outer.number;
    RunningEvent().relative = outer.relative;
    s_seen.clear();
    {
        const EventPass pass(EVENT_STEP, 0);
        EXPECT_TRUE(pass.Raise(first, first));
        RecordRunning();  // between the raises
        EXPECT_TRUE(pass.Raise(second, second));  // runs the replaced event
        EXPECT_FALSE(pass.Raise(third, third));   // held back by the room change
        EXPECT_FALSE(pass.Raise(nullptr, nullptr));
    }
    New_Room = ROOM_NONE;
    const SeenEvent running{4, EVENT_STEP, 0, 1, 0};
    EXPECT_THAT(s_seen, testing::ElementsAre(running, outer, running));
    RecordRunning();
    EXPECT_EQ(s_seen.back(), outer);

    // An exception leaving the code puts the running event back on its way out.
    Event_SetHandler(4, EVENT_STEP, 0, ThrowOut);
    const EventPass pass(EVENT_STEP, 0);
    EXPECT_THROW(pass.Raise(first, first), std::runtime_error);
    RecordRunning();
    EXPECT_EQ(s_seen.back(), outer);
    Event_ClearHandlers();
}

// Nested dispatches: user event 1 of Bare raises user event 2 on E, then user
// event 3 on Bare, whose code leaves by an exception; it records what it sees
// of the running event around each.
void InnerRecord(CInstance*, CInstance*) {
    RecordRunning();
    RunningEvent().object = -7;  // scribbles on its own level only
    RunningEvent().relative = 4;
}
void InnerThrow(CInstance*, CInstance*) {
    RecordRunning();
    throw std::runtime_error("out of the nested event");
}
CInstance* s_other = nullptr;
void OuterNests(CInstance* self, CInstance*) {
    RecordRunning();
    Perform_Event(s_other, s_other, EVENT_OTHER, 12);
    RecordRunning();
    try {
        Perform_Event(self, self, EVENT_OTHER, 13);
    } catch (const std::runtime_error&) {
        RecordRunning();
    }
}

TEST_F(EventsTest, EachNestedEventSeesItsOwnEventAndTheOuterOneStandsAgain) {
    StartFamilyGame();
    Event_SetHandler(4, EVENT_OTHER, 11, OuterNests);
    Event_SetHandler(5, EVENT_OTHER, 12, InnerRecord);
    Event_SetHandler(4, EVENT_OTHER, 13, InnerThrow);
    CInstance* self = Make(4);
    s_other = Make(5);
    const SeenEvent top{77, EVENT_DRAW, 2, 0, 1};
    RunningEvent() = RunningEventRecord{.type = top.type, .number = top.number, .object = top.object, .relative = top.relative};
    s_seen.clear();
    EXPECT_TRUE(Perform_Event(self, self, EVENT_OTHER, 11));
    const SeenEvent outer{4, EVENT_OTHER, 11, 1, 0};
    EXPECT_THAT(s_seen, testing::ElementsAre(outer, SeenEvent{5, EVENT_OTHER, 12, 2, 0}, outer,
                                             SeenEvent{4, EVENT_OTHER, 13, 2, 0}, outer));
    RecordRunning();
    EXPECT_EQ(s_seen.back(), top);

    // A script error in a nested event's code is reported under the nested
    // event (here the report ends the game), and the outer event stands again
    // while the report travels out.
    s_seen.clear();
    s_other = Make(7);
    Event_SetHandler(4, EVENT_OTHER, 12, [](CInstance* self, CInstance*) {
        RecordRunning();
        try {
            Perform_Event(s_other, self, EVENT_OTHER, 12);  // Broken's user event 2 divides by zero
        } catch (const ProcessExit&) {
            RecordRunning();
        }
    });
    EXPECT_TRUE(Perform_Event(self, self, EVENT_OTHER, 12));
    EXPECT_THAT(ConsoleCapture::All(), testing::HasSubstr("for object Broken"));
    const SeenEvent bare{4, EVENT_OTHER, 12, 1, 0};
    EXPECT_THAT(s_seen, testing::ElementsAre(bare, bare));
    EXPECT_EQ(EventNestingDepth(), 0);
    Event_ClearHandlers();
}

// Gives P a native step event of its own (G inherits it).
void ReplacePsStep(CInstance*, CInstance*) { Event_SetHandler(0, EVENT_STEP, 0, CountRun); }

TEST_F(EventsTest, APassFindsEachInstancesOwnEventAcrossObjectsAndTableChanges) {
    StartFamilyGame();
    // Step: E appends 4, P 1, G inherits P's, Bare has none until given one.
    const int order[] = {5, 0, 3, 3, 5, 4, 0};
    std::vector<CInstance*> instances;
    for (int object : order) instances.push_back(Make(object));
    s_nativeRuns = 0;
    ResetTrace();
    {
        const EventPass pass(EVENT_STEP, 0);
        for (size_t i = 0; i + 2 < instances.size(); ++i) EXPECT_TRUE(pass.Raise(instances[i], instances[i]));
        EXPECT_EQ(Trace(), 41114);
        // Bare's new step replaces P's own: the next raise on P runs the new one.
        Event_SetHandler(4, EVENT_STEP, 0, ReplacePsStep);
        for (size_t i = instances.size() - 2; i < instances.size(); ++i)
            EXPECT_TRUE(pass.Raise(instances[i], instances[i]));
    }
    EXPECT_EQ(Trace(), 41114);
    EXPECT_EQ(s_nativeRuns, 1);
    // The draw passes' test answers from the cache and follows the changes too.
    EXPECT_TRUE(g_ObjectHash.Find(4)->HasEventRecursive(EVENT_STEP, 0));
    Event_ClearHandlers();
    EXPECT_FALSE(g_ObjectHash.Find(4)->HasEventRecursive(EVENT_STEP, 0));
}

bool MomentLookup(int32_t timeline, int32_t moment, uintptr_t* entry, int32_t* step) {
    if (timeline != 5) return false;
    *entry = moment == 0 ? (3u << 1) | 1u : (100003u << 1) | 1u;
    *step = 40 + moment;
    return true;
}

TEST_F(EventsTest, TimelineMomentsNamingScriptsRunTheScriptIds) {
    StartFamilyGame();
    CInstance* self = Make(0);
    Event_SetTimeLineLookup(MomentLookup);
    for (int moment : {0, 1}) {
        ResetTrace();
        Perform_Event_TimeLine(self, self, 5, moment);
        EXPECT_EQ(Trace(), 9) << moment;  // script 3 is script id 100003
    }
    ResetTrace();
    Perform_Event_TimeLine(self, self, 6, 0);  // no such timeline
    New_Room = 1;
    Perform_Event_TimeLine(self, self, 5, 0);  // room change pending
    New_Room = ROOM_NONE;
    EXPECT_EQ(Trace(), 0);
    EXPECT_FALSE(Display_Error_Occurred) << LastErrorReport();
}

// What the trace observer sees of each event: self, the event, and the running
// event and depth at the call.
struct TracedEvent {
    CInstance* self;
    int32_t type, number, object, depth;
    bool operator==(const TracedEvent&) const = default;
};
std::vector<TracedEvent> s_traced;
void ObserveEvent(CInstance* self, int32_t type, int32_t number) {
    s_traced.push_back({self, type, number, RunningEvent().object, EventNestingDepth()});
}

// The observer sees each event that runs once, with its running event in
// place, however the event is found: an every-frame event answered before the
// observer came, one whose table changes while it is set, one of the hashed
// answers. Events that do not exist are not seen, and nothing is once it goes.
TEST_F(EventsTest, TheTraceObserverSeesEachEventThatRunsHoweverItIsFound) {
    StartFamilyGame();
    struct ClearObserver {
        ~ClearObserver() { Event_SetTraceObserver(nullptr); }
    } clearObserver;
    CInstance* g = Make(3);  // inherits P's step and user event 0
    CInstance* bare = Make(4);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(Run(g, EVENT_STEP, 0).second, 1);
    s_traced.clear();
    Event_SetTraceObserver(ObserveEvent);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Run(g, EVENT_STEP, 0).second, 1);
        EXPECT_EQ(Run(g, EVENT_OTHER, 10).second, 5);
        EXPECT_EQ(Run(bare, EVENT_STEP, 0).second, 0);
    }
    Event_SetHandler(4, EVENT_STEP, 0, CountRun);
    s_nativeRuns = 0;
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(Perform_Event(bare, bare, EVENT_STEP, 0));
    EXPECT_EQ(s_nativeRuns, 2);
    const TracedEvent step{g, EVENT_STEP, 0, 0, 1};
    const TracedEvent user{g, EVENT_OTHER, 10, 0, 1};
    const TracedEvent bareStep{bare, EVENT_STEP, 0, 4, 1};
    EXPECT_THAT(s_traced, testing::ElementsAre(step, user, step, user, bareStep, bareStep));

    Event_SetTraceObserver(nullptr);
    s_traced.clear();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Run(g, EVENT_STEP, 0).second, 1);
        EXPECT_TRUE(Perform_Event(bare, bare, EVENT_STEP, 0));
    }
    EXPECT_EQ(s_nativeRuns, 4);
    EXPECT_TRUE(s_traced.empty());
    Event_ClearHandlers();
}

// Raises the event of s_emptyEvent from inside a native event, recording the
// running event before and after.
std::pair<int, int> s_emptyEvent;
void RaisesEmptyEvent(CInstance* self, CInstance*) {
    RecordRunning();
    Code_Error_Occured = true;
    EXPECT_TRUE(Perform_Event(self, self, s_emptyEvent.first, s_emptyEvent.second));
    EXPECT_FALSE(Code_Error_Occured);
    RecordRunning();
}

// Event code with no code words runs nothing, and clears the error flag as
// running any code does: an entry without a buffer, and one with an empty one,
// for an every-frame event and for one of the hashed answers. Raised from
// inside another event, it leaves that event's record and level standing.
TEST_F(EventsTest, EventCodeWithoutWordsClearsTheErrorFlag) {
    StartFamilyGame();
    CInstance* bare = Make(4);
    Event_SetHandler(4, EVENT_OTHER, 11, RaisesEmptyEvent);
    const std::pair<int, int> events[] = {{EVENT_STEP, 1}, {EVENT_OTHER, 14}};
    for (const bool buffer : {false, true}) {
        for (const auto& [type, subtype] : events) {
            SCOPED_TRACE(testing::Message() << "buffer " << buffer << " event " << type << "/" << subtype);
            CEvent* event = Event_New();
            event->m_OwnerObjectIndex = 4;
            event->SetCode(new CCode(0x7FFFFFF, false));
            if (buffer) event->m_pCode->SetBuffer(new VMBuffer());
            g_ObjectHash.Find(4)->m_events[EventKey(type, subtype)] = event;
            Events_TablesChanged();
            for (int i = 0; i < 2; ++i) {
                Code_Error_Occured = true;
                EXPECT_TRUE(Perform_Event(bare, bare, type, subtype));
                EXPECT_FALSE(Code_Error_Occured);
            }
            s_emptyEvent = {type, subtype};
            s_seen.clear();
            EXPECT_TRUE(Perform_Event(bare, bare, EVENT_OTHER, 11));
            const SeenEvent outer{4, EVENT_OTHER, 11, 1, 0};
            EXPECT_THAT(s_seen, testing::ElementsAre(outer, outer));
            g_ObjectHash.Find(4)->m_events.erase(EventKey(type, subtype));
            Events_TablesChanged();
        }
    }
    EXPECT_EQ(EventNestingDepth(), 0);
    Event_ClearHandlers();
}

// Dispatch notes what running an event does, so each change to an event's
// handler, code entry or code buffer made after a dispatch is seen by the next
// one: for an every-frame event and a hashed one, raised through the gates and
// past them. Each change follows a dispatch of the state before it, among them
// states that run nothing, which the every-frame event's entry tells alone.
TEST_F(EventsTest, ChangesToWhatAnEventRunsAreSeenByTheNextDispatch) {
    StartFamilyGame();
    CInstance* self = Make(3);  // G inherits P's events
    struct Change {
        const char* name;
        std::function<void(CEvent*, CCode*, VMBuffer*)> apply;
        bool runsCode;
        bool runsNative;
        bool clearsFlag;
    };
    const Change changes[] = {
        {"as loaded", [](CEvent*, CCode*, VMBuffer*) {}, true, false, true},
        {"buffer taken", [](CEvent*, CCode* code, VMBuffer*) { code->SetBuffer(nullptr); }, false, false, true},
        {"entry taken", [](CEvent* event, CCode*, VMBuffer*) { event->SetCode(nullptr); }, false, false, false},
        {"native set", [](CEvent* event, CCode*, VMBuffer*) { event->SetNative(CountRun); }, false, true, false},
        {"native taken", [](CEvent* event, CCode*, VMBuffer*) { event->SetNative(nullptr); }, false, false, false},
        {"entry back", [](CEvent* event, CCode* code, VMBuffer*) { event->SetCode(code); }, false, false, true},
        {"buffer back", [](CEvent*, CCode* code, VMBuffer* words) { code->SetBuffer(words); }, true, false, true},
    };
    const struct {
        int type, subtype;
        double trace;
    } events[] = {{EVENT_STEP, 0, 1}, {EVENT_OTHER, 10, 5}};
    for (const auto& e : events) {
        CEvent* event = g_ObjectHash.Find(0)->m_events.at(EventKey(e.type, e.subtype));
        CCode* const code = event->m_pCode;
        VMBuffer* const words = code->m_pVM;
        for (const Change& change : changes) {
            change.apply(event, code, words);
            for (const bool gated : {true, false}) {
                SCOPED_TRACE(testing::Message() << "event " << e.type << "/" << e.subtype << ", " << change.name
                                                << (gated ? ", gated" : ", past the gates"));
                ResetTrace();
                s_nativeRuns = 0;
                Code_Error_Occured = true;
                if (gated)
                    EXPECT_TRUE(Perform_Event(self, self, e.type, e.subtype));
                else
                    Perform_Event_Object_ASync(self, self, 3, e.type, e.subtype);
                EXPECT_EQ(Trace(), change.runsCode ? e.trace : 0);
                EXPECT_EQ(s_nativeRuns, change.runsNative ? 1 : 0);
                EXPECT_EQ(Code_Error_Occured, !change.clearsFlag);
            }
        }
    }
    Code_Error_Occured = false;
    EXPECT_EQ(EventNestingDepth(), 0);
}

// Raises s_atLimit once the nesting limit is reached.
std::pair<int, int> s_atLimit;
void NestThenRaise(CInstance* self, CInstance* other) {
    if (EventNestingDepth() < EVENT_MAX_NESTING)
        Perform_Event(self, other, EVENT_OTHER, 20);
    else
        Perform_Event(self, other, s_atLimit.first, s_atLimit.second);
}

// An event that runs nothing still counts against the nesting limit: one with
// a code entry without code words and one with no code entry, for an
// every-frame event and a hashed one.
TEST_F(EventsTest, AnEventThatRunsNothingStillMeetsTheNestingLimit) {
    StartFamilyGame();
    ErrorsReturn errorsReturn;
    Event_SetHandler(4, EVENT_OTHER, 20, NestThenRaise);
    CInstance* self = Make(4);
    const std::pair<int, int> events[] = {{EVENT_STEP, 1}, {EVENT_OTHER, 14}};
    for (const bool entry : {false, true}) {
        for (const auto& [type, subtype] : events) {
            SCOPED_TRACE(testing::Message() << "code entry " << entry << " event " << type << "/" << subtype);
            CEvent* event = Event_New();
            event->m_OwnerObjectIndex = 4;
            if (entry) event->SetCode(new CCode(0x7FFFFFF, false));
            g_ObjectHash.Find(4)->m_events[EventKey(type, subtype)] = event;
            Events_TablesChanged();
            // Raised once below the limit, so that the every-frame event's row is resolved.
            ResetShownErrors();
            EXPECT_TRUE(Perform_Event(self, self, type, subtype));
            EXPECT_EQ(LastErrorReport(), "");
            s_atLimit = {type, subtype};
            EXPECT_TRUE(Perform_Event(self, self, EVENT_OTHER, 20));
            EXPECT_THAT(LastErrorReport(), testing::HasSubstr("PerformEvent recursion depth failure"));
            EXPECT_EQ(EventNestingDepth(), 0);
            g_ObjectHash.Find(4)->m_events.erase(EventKey(type, subtype));
            Events_TablesChanged();
        }
    }
    Event_ClearHandlers();
}

}  // namespace
