// Raising events on instances: the dispatch functions through which every
// subsystem runs an object's event, with the gates that hold events back while a
// room change is pending, the nesting limit, and the bookkeeping of the running
// event (one record per dispatch level, g_RunningEvents in vm/event_state.h).
//
// The gated dispatch (Perform_Event and EventPass) is inline, so that a caller
// raising a known event folds the event's table slot and the gates for its type
// into its own loop and a dispatch is one call into the event's code.
#pragma once

#include "core/error.h"
#include "core/game_globals.h"
#include "core/object.h"
#include "instance/event_execute.h"
#include "instance/events.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "instance/running_room.h"
#include "vm/exception.h"
#include "vm/exception_report.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Most dispatches that may nest; the next one raises an error and runs nothing.
constexpr int32_t EVENT_MAX_NESTING = 32;
// The deepest level is the one the failure of the dispatch past the limit is
// reported under.
static_assert(EVENT_MAX_NESTING + 1 < kRunningEventLevels);

// The core: runs the object's event (own or inherited) for self and other, with
// no gates. A missing object or event runs nothing.
void Perform_Event_Object_ASync(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type,
                                int32_t subtype);
// Runs the event of self's object through the gates; true when it was let
// through (whether or not the object has the event). A script exception that
// leaves the event code is reported here and gives false.
inline bool Perform_Event(CInstance* self, CInstance* other, int32_t type, int32_t subtype);
// The same for a chosen object; force also passes the room-change gate. Script
// exceptions travel on to the caller.
bool Perform_Event_Object(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type, int32_t subtype,
                          bool force);
// Runs the event on every live instance of the running room, in list order.
void Perform_Event_All(int32_t type, int32_t subtype);

// Debugging aid: an event-trace observer, called once for every object event
// that runs (own or inherited, native or loaded code), just before its code,
// with self and the event's type and number. Null (the default): no trace.
using EventTraceObserver = void (*)(CInstance* self, int32_t type, int32_t number);
void Event_SetTraceObserver(EventTraceObserver observer);

// No event running: the nesting depth, every level's running event and the
// running action go back to their values before the first run.
void Events_ResetRunning();

// How a timeline moment is found: its entry (a CEvent*, or a script index
// shifted left by one with the lowest bit set) and its step; false when the
// timeline or the moment does not exist. The timelines install it.
using TimeLineMomentLookup = bool (*)(int32_t timeline, int32_t moment, uintptr_t* entry, int32_t* step);
void Event_SetTimeLineLookup(TimeLineMomentLookup lookup);
// Runs a timeline moment for self and other as event type 100000.
void Perform_Event_TimeLine(CInstance* self, CInstance* other, int32_t timeline, int32_t moment);

// Native code for an object's event, for engine-made objects and tests: the
// object gets its own event with the handler (replacing the one it had) and its
// descendants inherit it as loaded events are inherited; a null handler takes
// the object's native event out again.
void Event_SetHandler(int32_t objectIndex, int32_t type, int32_t subtype, EventHandler handler);
// Takes every native event out of the objects' tables.
void Event_ClearHandlers();

// The inner workings of the inline dispatch below; nothing else uses them.
namespace event_dispatch_detail {

// The answers of dispatch: for (object index, event type, event number) the
// event that runs, own or inherited (null: the object has none, or there is no
// such object), so that a dispatch goes from the instance's object index to the
// event without the object table. Direct-mapped; an entry holds while the
// event-tables version it was made under is current, and that version moves on
// whenever any event table or the object table changes. Version 0 is never
// current, so the zeroed table starts empty.
struct DispatchEntry {
    uint64_t tag;  // version in the high half, object index in the low half
    uint64_t key;  // EventKey(type, number)
    const CEvent* event;
};
constexpr int kDispatchBits = 10;
extern DispatchEntry g_dispatch[1 << kDispatchBits];
extern EventTraceObserver g_traceObserver;

// Looks the event up in the object table and keeps the answer in the entry.
const CEvent* FillDispatch(DispatchEntry& entry, int32_t objectIndex, int32_t type, int32_t subtype);
// The errors of a dispatch, out of line. The nesting failure is reported one
// level deeper, under the running event of the level it was raised from.
[[gnu::noinline]] void NestingFailure(RunningEventRecord* level);
[[gnu::cold]] void NonInstanceFailure();

// Event types that still run for persistent instances or rooms while a room change is pending.
constexpr uint32_t kRoomChangeTypes = 0x4087;
inline bool RoomChangeType(int32_t type) { return type >= 0 && type < 32 && ((kRoomChangeTypes >> type) & 1u) != 0; }

inline uint64_t DispatchTag(int32_t objectIndex) {
    return (static_cast<uint64_t>(g_EventTablesVersion) << 32) | static_cast<uint32_t>(objectIndex);
}

// The slot: the object index, whose low bits differ between objects, mixed with
// a hash of the event (EventHash), which a pass works out once and which folds
// to a constant where the event is known.
inline uint32_t EventHash(uint64_t key) {
    return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - kDispatchBits));
}
inline uint32_t DispatchSlot(int32_t objectIndex, uint32_t eventHash) {
    return (static_cast<uint32_t>(objectIndex) ^ eventHash) & ((1u << kDispatchBits) - 1);
}

[[gnu::always_inline]] inline const CEvent* HashedEvent(int32_t objectIndex, int32_t type, int32_t subtype,
                                                        uint64_t key, uint32_t eventHash) {
    DispatchEntry& entry = g_dispatch[DispatchSlot(objectIndex, eventHash)];
    if (entry.tag == DispatchTag(objectIndex) && entry.key == key) [[likely]]
        return entry.event;
    return FillDispatch(entry, objectIndex, type, subtype);
}

// The events raised every frame (begin, normal and end step; the draw events)
// are answered from a direct table instead: a column for each of them (its slot,
// DirectSlot), indexed by object index, each entry holding the event that runs
// (null: none). The first g_DirectEventRows object indices are resolved in
// every column and may be read, so that a dispatch tests only that its object is
// among them (a dispatch through the gates compares with g_OpenEventRows, no
// more rows and none while a gate is set); a dispatch past them resolves the objects up to its own. Any change
// to the event tables sets the row count to 0, and the next dispatch starts the
// table again. Objects past kDirectMaxRows, or past the objects there were when
// the table was started, use the hashed answers. The table is one fixed block,
// so that a pass holds its place in a register and a dispatch reads the entry
// with one load; only the rows in use are ever written. While a
// trace observer is set the row count stays 0, so that an event found in the
// table runs without asking for the observer and every traced dispatch takes
// the miss.
//
// An entry is the event's address (0: none) with, in its low bits, what running
// the event does when that needs nothing read from the event: an event with no
// native handler and no code words runs nothing (a dispatch of it only makes
// the nesting test and, when it has a code entry, clears the error flag), so its
// dispatch reads the row and no more. The bits follow the event's handler, code
// entry and code buffer, each of whose writers empties the table.
constexpr int32_t kDirectSlots = 11;
constexpr uint32_t kDirectMaxRows = 1u << 14;
using DirectEntry = uintptr_t;
extern DirectEntry g_directEvents[kDirectSlots][kDirectMaxRows];
enum : DirectEntry {
    kEntryRunsNothing = 1,  // no native handler, and no code entry or one with no code buffer
    kEntryClearsFlag = 2,   // with kEntryRunsNothing: a code entry, whose run clears the error flag
    kEntryBits = 3,
};
inline const CEvent* EntryEvent(DirectEntry entry) {
    return reinterpret_cast<const CEvent*>(entry & ~DirectEntry{kEntryBits});
}

// The event's slot in a row, or -1 for an event answered by the hashed table.
constexpr int32_t DirectSlot(int32_t type, int32_t subtype) {
    if (type == EVENT_STEP) return static_cast<uint32_t>(subtype) < 3u ? subtype : -1;
    if (type == EVENT_DRAW) {
        if (subtype == 0) return 3;                   // draw
        if (subtype == 64) return 4;                  // draw GUI
        if (subtype >= 72 && subtype <= 77) return subtype - 67;  // begin/end, GUI begin/end, pre/post
    }
    return -1;
}

// A direct-table miss: starts the table again if the event tables changed
// (unless a trace observer is set), then resolves the rows up to the object's
// (or answers from the hashed table past the last row or while an observer is set).
const CEvent* DirectMiss(int32_t objectIndex, int32_t slot, int32_t type, int32_t subtype, uint64_t key,
                         uint32_t eventHash);

}  // namespace event_dispatch_detail

// The dispatch level the running event stands at, taken when a dispatch (or a
// pass of them) starts. Every dispatch steps back to it however its code ends,
// so code at one level finds it unchanged after any dispatch and a pass takes
// it once.
struct RunningEventState {
    RunningEventRecord* level = g_pRunningEvent;
};

// The event being raised, with what its table probe needs worked out.
struct RaisedEvent {
    int32_t type;
    int32_t subtype;
    uint64_t key = EventKey(type, subtype);
    uint32_t hash = event_dispatch_detail::EventHash(key);
    int32_t slot = event_dispatch_detail::DirectSlot(type, subtype);
};

// Fills a dispatch level's record for the event of type and number defined by
// the object, the relative flag cleared, with one 16-byte write (the pair of
// type and number, then the object with the flag and the bytes after it), so
// that a later copy of the whole record reads what one store wrote.
[[gnu::always_inline]] inline void WriteRunningRecord(RunningEventRecord& running, int32_t type, int32_t number,
                                                     int32_t object) {
    static_assert(std::endian::native == std::endian::little);
    static_assert(sizeof(RunningEventRecord) == 16 && offsetof(RunningEventRecord, type) == 0 &&
                  offsetof(RunningEventRecord, number) == 4 && offsetof(RunningEventRecord, object) == 8 &&
                  offsetof(RunningEventRecord, relative) == 12);
    typedef uint64_t RecordWords __attribute__((vector_size(16)));
    const RecordWords words = {
        static_cast<uint32_t>(type) | (static_cast<uint64_t>(static_cast<uint32_t>(number)) << 32),
        static_cast<uint32_t>(object)};
    std::memcpy(reinterpret_cast<unsigned char*>(&running), &words, sizeof words);
}

namespace event_dispatch_detail {
// Makes `level` the current dispatch level again however the scope is left.
struct LeaveLevel {
    RunningEventRecord* level;
    ~LeaveLevel() { g_pRunningEvent = level; }
};
// A found event run while a trace observer is set, out of line: the level
// stepped into, the observer asked, then the event's code.
[[gnu::noinline]] void RunTraced(RunningEventRecord* level, CInstance* self, CInstance* other, const CEvent* event,
                                 int32_t type, int32_t subtype);
// What running the event does when nothing more need be read for it, as a
// direct-table entry's low bits tell it: kEntryRunsNothing for no native handler
// and no code words (with kEntryClearsFlag when it has a code entry), else 0.
inline DirectEntry NothingToRun(const CEvent* event) {
    if (event->m_pNative != nullptr) return 0;
    if (event->m_pCode == nullptr) return kEntryRunsNothing;
    return EventCodeHasWords(event->m_pCode) ? 0 : kEntryRunsNothing | kEntryClearsFlag;
}
// Whether a dispatch from `level` (the current one) is past the nesting limit,
// which it reports.
inline bool PastNestingLimit(RunningEventRecord* level) {
    if (level < &g_RunningEvents[EVENT_MAX_NESTING]) [[likely]]
        return false;
    NestingFailure(level);
    return true;
}
}  // namespace event_dispatch_detail

// Runs the found event (not null) for self and other from the dispatch level
// `outer` (the current one), which is current again afterwards; the trace
// observer is asked for only where it may be set. The level is stepped into
// only for code that runs: an event with no code, or with an entry that has no
// code words, has its record written and the error flag cleared as for any run,
// but nothing can read the level while it would stand. `kRuns`: the event is
// known to have a native handler or code words.
template <bool kMayTrace, bool kRuns = false>
[[gnu::always_inline]] inline void RunFoundEvent(const RunningEventState& outer, CInstance* self, CInstance* other,
                                                 const CEvent* event, const RaisedEvent& raised) {
    using namespace event_dispatch_detail;
    const int32_t type = raised.type;
    const int32_t subtype = raised.subtype;
    RunningEventRecord* const level = outer.level;
    if (PastNestingLimit(level)) return;
    // The level a dispatch from here fills (the current one is below the last).
    RunningEventRecord& running = level[1];
    WriteRunningRecord(running, type, subtype, event->m_OwnerObjectIndex);
    if constexpr (kMayTrace) {
        if (g_traceObserver != nullptr) [[unlikely]] {
            RunTraced(level, self, other, event, type, subtype);
            return;
        }
    }
    if constexpr (!kRuns) {
        if (const DirectEntry nothing = NothingToRun(event); nothing != 0) {
            if ((nothing & kEntryClearsFlag) != 0) EventSkipCode();
            return;
        }
    }
    const EventHandler native = event->m_pNative;
    CCode* const code = event->m_pCode;
    const LeaveLevel leave{level};
    g_pRunningEvent = &running;
    if (native != nullptr) {
        native(self, other);
    } else {
        EventRunCode(code, self, other);
    }
}

// Runs the event of a direct-table entry (not 0), as RunFoundEvent does. An
// event that runs nothing is done with from the entry alone: its record would
// stand at a level never stepped into, so it is not written.
[[gnu::always_inline]] inline void RunDirectEntry(const RunningEventState& outer, CInstance* self, CInstance* other,
                                                  event_dispatch_detail::DirectEntry entry, const RaisedEvent& raised) {
    using namespace event_dispatch_detail;
    if ((entry & kEntryRunsNothing) != 0) {
        if (!PastNestingLimit(outer.level) && (entry & kEntryClearsFlag) != 0) EventSkipCode();
        return;
    }
    // The other bits are set only with kEntryRunsNothing: the entry is the event's address.
    RunFoundEvent<false, true>(outer, self, other, reinterpret_cast<const CEvent*>(entry), raised);
}

// A direct-table miss, resolved and run out of line from the dispatch level
// `level` (the current one). Takes only values, so that a pass keeps nothing of
// its own in memory for it.
void RunDirectMiss(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type, int32_t subtype,
                   RunningEventRecord* level);

// Runs the object's event for self and other with no gates, from the dispatch
// level `outer` (which must be the current one), which is current again afterwards.
[[gnu::always_inline]] inline void RunObjectEvent(const RunningEventState& outer, CInstance* self, CInstance* other,
                                                  int32_t objectIndex, const RaisedEvent& raised) {
    using namespace event_dispatch_detail;
    if (raised.slot >= 0) {
        if (static_cast<uint32_t>(objectIndex) < g_DirectEventRows) [[likely]] {
            const DirectEntry entry = g_directEvents[raised.slot][static_cast<uint32_t>(objectIndex)];
            // Rows are readable only while no trace observer is set.
            if (entry != 0) RunDirectEntry(outer, self, other, entry, raised);
            return;
        }
        RunDirectMiss(self, other, objectIndex, raised.type, raised.subtype, outer.level);
        return;
    }
    const CEvent* event = HashedEvent(objectIndex, raised.type, raised.subtype, raised.key, raised.hash);
    if (event != nullptr) RunFoundEvent<true>(outer, self, other, event, raised);
}

// The gates, then the event; self is not null. False when a gate held it back.
[[gnu::always_inline]] inline bool DispatchGated(const RunningEventState& outer, CInstance* self, CInstance* other,
                                                 int32_t objectIndex, const RaisedEvent& raised, bool force) {
    using namespace event_dispatch_detail;
    const int32_t type = raised.type;
    if (self->m_kind != OBJECT_KIND_INSTANCE) [[unlikely]] {
        NonInstanceFailure();
        // Nothing of an instance can be read from any other kind of object.
        return false;
    }
    if (type == EVENT_CLEANUP) [[unlikely]] {
        if (!RunRoomRunning()) return false;
        if (Code_Error_Occured || (self->m_Instflags & INSTANCE_FLAG_CREATED) == 0) return false;
    } else {
        if (raised.slot >= 0) {
            // The gates open and the object's row resolved, in one compare.
            if (static_cast<uint32_t>(objectIndex) < g_OpenEventRows) [[likely]] {
                const DirectEntry entry = g_directEvents[raised.slot][static_cast<uint32_t>(objectIndex)];
                if (entry != 0) RunDirectEntry(outer, self, other, entry, raised);
                return true;
            }
            // Set again from the rows for the dispatches after this one; the
            // miss below may resolve more rows, which a later dispatch takes up.
            g_OpenEventRows = g_EventGate == 0 ? g_DirectEventRows : 0;
        }
        if (g_EventGate != 0) [[unlikely]] {
            // No room running, or a room change pending: only while a room runs
            // with a change pending do the flags decide.
            if (!RunRoomRunning()) return false;
            const uint32_t flags = self->m_Instflags;
            if (!force && (flags & INSTANCE_FLAG_UI_LAYER) == 0) {
                const bool persistent = (flags & INSTANCE_FLAG_PERSISTENT) != 0 || RunRoomPersistent();
                if (!persistent || !RoomChangeType(type)) return false;
            }
        }
    }
    RunObjectEvent(outer, self, other, objectIndex, raised);
    return true;
}

// One event raised on many instances in turn, each raise being exactly
// Perform_Event for that instance. The dispatch level is taken when the pass
// is made: the pass is used at that level only, as every raise steps back to it.
class EventPass {
public:
    EventPass(int32_t type, int32_t subtype) : m_event{type, subtype} {}

    [[gnu::always_inline]] bool Raise(CInstance* self, CInstance* other) const {
        using namespace event_dispatch_detail;
        if (self == nullptr) return false;
        try {
            // Every kind of object but an instance holds -1 as its object index,
            // so an index among the open rows is an instance's own: the kind is
            // tested only off that path.
            const int32_t objectIndex = self->i_objectindex;
            if (m_event.slot >= 0 && static_cast<uint32_t>(objectIndex) < g_OpenEventRows) [[likely]] {
                const DirectEntry entry = g_directEvents[m_event.slot][static_cast<uint32_t>(objectIndex)];
                if (entry != 0) RunDirectEntry(m_outer, self, other, entry, m_event);
                return true;
            }
            if (self->m_kind != OBJECT_KIND_INSTANCE) [[unlikely]]
                return DispatchGated(m_outer, self, other, -1, m_event, false);
            return DispatchGated(m_outer, self, other, objectIndex, m_event, false);
        } catch (const ZZVQLException& e) {
            ZZCatchVQLException(e);
            return false;
        }
    }

private:
    RunningEventState m_outer;
    RaisedEvent m_event;
};

inline bool Perform_Event(CInstance* self, CInstance* other, int32_t type, int32_t subtype) {
    return EventPass(type, subtype).Raise(self, other);
}
