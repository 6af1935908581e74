/*
 * Finds and runs the events of objects, from single dispatches to passes over the whole room,
 * timeline moments and native handlers. The inline code in the header answers the common case from
 * two caches; the functions here fill those caches when it misses. Both caches depend on
 * g_EventTablesVersion, so code that edits an object's event map must call Events_TablesChanged.
 * Running code steps one record up in g_RunningEvents, and a scope guard steps back however the
 * code ends.
 */
#include "instance/event_dispatch.h"

#include "core/object.h"
#include "instance/event_execute.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "instance/running_room.h"
#include "core/game_globals.h"
#include "vm/error.h"
#include "vm/exception.h"
#include "vm/exception_report.h"
#include "vm/script.h"

#include <algorithm>
#include <vector>

namespace event_dispatch_detail {

DispatchEntry g_dispatch[1 << kDispatchBits];
EventTraceObserver g_traceObserver = nullptr;

// Replaces whatever the slot held. A null answer is kept too, so a missing event is searched for
// once per table version as long as its slot is not reused.
const CEvent* FillDispatch(DispatchEntry& entry, int32_t objectIndex, int32_t type, int32_t subtype) {
    const CObjectVQ* object = g_ObjectHash.Find(objectIndex);
    const CEvent* event = object != nullptr ? object->GetEventRecursive(type, subtype) : nullptr;
    entry = DispatchEntry{DispatchTag(objectIndex), EventKey(type, subtype), event};
    return event;
}

namespace {
// The table version the direct rows were resolved under; a difference from the current one makes
// DirectMiss start over.
uint32_t s_directVersion = 0;
// The rows the table is started with: the objects there were, at most kDirectMaxRows.
uint32_t s_directCapacity = 0;

// The event of each direct slot, in slot order.
struct SlotEvent {
    int32_t type;
    int32_t subtype;
};
// The position is the slot number, so this must stay the inverse of DirectSlot: draw event 72
// stands at index 5, which is 72 - 67.
constexpr SlotEvent kSlotEvents[kDirectSlots] = {
    {EVENT_STEP, 0}, {EVENT_STEP, 1},  {EVENT_STEP, 2},  {EVENT_DRAW, 0},  {EVENT_DRAW, 64}, {EVENT_DRAW, 72},
    {EVENT_DRAW, 73}, {EVENT_DRAW, 74}, {EVENT_DRAW, 75}, {EVENT_DRAW, 76}, {EVENT_DRAW, 77}};
constexpr bool SlotsMatch() {
    for (int32_t slot = 0; slot < kDirectSlots; ++slot)
        if (DirectSlot(kSlotEvents[slot].type, kSlotEvents[slot].subtype) != slot) return false;
    return true;
}
// Stops the build if the list and DirectSlot are changed separately.
static_assert(SlotsMatch());

// Alignments are powers of two, so more than 3 means at least 4, which leaves the two low address
// bits free for the entry flags.
static_assert(alignof(CEvent) > kEntryBits);

// The entry for an event (or none), with what running it does where the entry
// alone can tell.
DirectEntry EntryOf(const CEvent* event) {
    // An event without handler or code is stored as its address plus 1, one whose code entry has
    // no words as its address plus 3.
    return event == nullptr ? 0 : reinterpret_cast<DirectEntry>(event) | NothingToRun(event);
}

// The object's entry in every column: its own or inherited event, or none.
void ResolveRow(uint32_t objectIndex) {
    // An index without an object gets 0 in every column, so dispatches to it run nothing.
    const CObjectVQ* object = g_ObjectHash.Find(static_cast<int32_t>(objectIndex));
    for (int32_t slot = 0; slot < kDirectSlots; ++slot)
        g_directEvents[slot][objectIndex] = EntryOf(
            object != nullptr ? object->GetEventRecursive(kSlotEvents[slot].type, kSlotEvents[slot].subtype) : nullptr);
}
}  // namespace

// With 8-byte pointers this is 11 * 16384 * 8 = 1441792 bytes, zero at start.
DirectEntry g_directEvents[kDirectSlots][kDirectMaxRows] = {};

const CEvent* DirectMiss(int32_t objectIndex, int32_t slot, int32_t type, int32_t subtype, uint64_t key,
                         uint32_t eventHash) {
    // Tested before any row is resolved, since a nonzero row count would let the inline code run
    // events past the observer.
    if (g_traceObserver != nullptr) return HashedEvent(objectIndex, type, subtype, key, eventHash);
    if (g_DirectEventRows == 0 || s_directVersion != g_EventTablesVersion) {
        // Rows are written as they are resolved, so nothing needs clearing.
        s_directCapacity = static_cast<uint32_t>(
            std::min<size_t>(g_ObjectHash.Objects().size(), static_cast<size_t>(kDirectMaxRows)));
        s_directVersion = g_EventTablesVersion;
        g_DirectEventRows = 0;
        // Dropped together with the row count, because g_OpenEventRows must not exceed the rows
        // that are resolved.
        g_OpenEventRows = 0;
    }
    // A negative index becomes a huge unsigned number, -1 for instance 4294967295, and so leaves
    // through the capacity test below.
    const auto index = static_cast<uint32_t>(objectIndex);
    if (index >= s_directCapacity) return HashedEvent(objectIndex, type, subtype, key, eventHash);
    if (index >= g_DirectEventRows) {
        // Readers test only that the index is below the row count, so no gap may remain. With 3
        // rows resolved and index 5, rows 3, 4 and 5 are filled and the count becomes 6.
        for (uint32_t row = g_DirectEventRows; row <= index; ++row) ResolveRow(row);
        g_DirectEventRows = index + 1;
    }
    return EntryEvent(g_directEvents[slot][index]);
}

}  // namespace event_dispatch_detail

void RunDirectMiss(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type, int32_t subtype,
                   RunningEventRecord* level) {
    const RaisedEvent raised{type, subtype};
    const CEvent* event =
        event_dispatch_detail::DirectMiss(objectIndex, raised.slot, type, subtype, raised.key, raised.hash);
    if (event == nullptr) return;
    // The tracing variant is needed here, because a set observer is one of the reasons for
    // arriving at a miss.
    RunFoundEvent<true>(RunningEventState{level}, self, other, event, raised);
}

namespace event_dispatch_detail {

void NestingFailure(RunningEventRecord* level) {
    // Counted as one more dispatch while the error is raised, whose running event
    // is the one of the level it was raised from.
    level[1] = level[0];
    g_pRunningEvent = level + 1;
    // In place before the error is raised, so the level is restored even if ZZError leaves by an
    // exception.
    const LeaveLevel leave{level};
    ZZError("PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
}

// RunFoundEvent has already written the record at level + 1, so the observer and the event's code
// both run with that record current.
void RunTraced(RunningEventRecord* level, CInstance* self, CInstance* other, const CEvent* event, int32_t type,
               int32_t subtype) {
    const LeaveLevel leave{level};
    g_pRunningEvent = level + 1;
    g_traceObserver(self, type, subtype);
    // A native handler takes precedence over loaded code; an event with neither is only reported
    // to the observer.
    if (event->m_pNative != nullptr) {
        event->m_pNative(self, other);
    } else if (event->m_pCode != nullptr) {
        EventRunCode(event->m_pCode, self, other);
    }
}

void NonInstanceFailure() { ZZError("Attempt to dispatch event on non-instance object"); }

}  // namespace event_dispatch_detail

namespace {

using event_dispatch_detail::RoomChangeType;

// While this is null, Perform_Event_TimeLine runs nothing.
TimeLineMomentLookup s_timeLineLookup = nullptr;

// Keeps the current level's running event and restores it however the code ends.
struct KeepRunningEvent {
    RunningEventRecord saved = RunningEvent();
    // Writes to whatever level is current at that moment. That is the saved one, because each
    // dispatch in between steps back to where it started.
    ~KeepRunningEvent() { RunningEvent() = saved; }
};

bool IsNative(const CEvent* event) { return event->m_pNative != nullptr; }

// Gives every object the nearest own event for the key, as the load does.
void ResolveInheritance(uint64_t key) {
    // Bounds the climb through the parents, so a parent chain that loops still ends.
    const size_t limit = g_ObjectHash.Objects().size();
    for (CObjectVQ* object : g_ObjectHash.Objects()) {
        if (object == nullptr) continue;
        CEvent* nearest = nullptr;
        size_t steps = 0;
        for (CObjectVQ* o = object; o != nullptr && steps <= limit; o = o->m_pParent, ++steps) {
            auto it = o->m_events.find(key);
            // Maps also hold pointers to ancestors' events, which may be out of date here. Only an
            // event owned by the object it is found on counts: a child's entry owned by its parent
            // is skipped and the parent is asked instead.
            if (it != o->m_events.end() && it->second->m_OwnerObjectIndex == o->m_ID) {
                nearest = it->second;
                break;
            }
        }
        // An object's own event resolves to itself, so own entries survive the loop and the order
        // in which objects are visited does not matter.
        if (nearest != nullptr)
            object->m_events[key] = nearest;
        else
            object->m_events.erase(key);
    }
    Events_TablesChanged();
}

}  // namespace

void Perform_Event_Object_ASync(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type,
                                int32_t subtype) {
    RunObjectEvent(RunningEventState{}, self, other, objectIndex, RaisedEvent{type, subtype});
}

bool Perform_Event_Object(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type, int32_t subtype,
                          bool force) {
    if (self == nullptr) return false;
    return DispatchGated(RunningEventState{}, self, other, objectIndex, RaisedEvent{type, subtype}, force);
}

// Does nothing if a room change is already pending. One requested by an event during the pass does
// not end it, but narrows which later instances still run.
void Perform_Event_All(int32_t type, int32_t subtype) {
    CInstanceList* active = RunRoomActive();
    if (New_Room != ROOM_NONE || active == nullptr) return;
    // Only dispatches run between the instances, so the running event is taken once.
    const RunningEventState outer;
    const RaisedEvent raised{type, subtype};
    CInstance* next = nullptr;
    for (CInstance* instance = active->m_pFirst; instance != nullptr; instance = next) {
        const uint32_t flags = instance->m_Instflags;
        if ((flags & INSTANCE_NOT_ALIVE_MASK) != 0) {
            next = instance->m_pNext;
            continue;
        }
        // The error is raised for this entry and, if it returns, the pass goes on with the next
        // one.
        if (instance->m_kind != OBJECT_KIND_INSTANCE) {
            event_dispatch_detail::NonInstanceFailure();
            next = instance->m_pNext;
            continue;
        }
        bool run;
        // With a change pending, these types run for UI-layer and persistent instances or in a
        // persistent room, and other types for UI-layer instances only. Cleanup instead needs the
        // created flag and no code error, whatever New_Room says.
        if (RoomChangeType(type))
            run = (flags & (INSTANCE_FLAG_UI_LAYER | INSTANCE_FLAG_PERSISTENT)) != 0 || New_Room == ROOM_NONE ||
                  RunRoomPersistent();
        else if (type == EVENT_CLEANUP)
            run = !Code_Error_Occured && (flags & INSTANCE_FLAG_CREATED) != 0;
        else
            run = (flags & INSTANCE_FLAG_UI_LAYER) != 0 || New_Room == ROOM_NONE;
        if (run) RunObjectEvent(outer, instance, instance, instance->i_objectindex, raised);
        // Read after the event: the code may have changed the list behind this instance.
        next = instance->m_pNext;
    }
}

// Not for use inside a running dispatch: its scope guard would afterwards set the level back to
// the one it had saved.
void Events_ResetRunning() {
    g_pRunningEvent = g_RunningEvents;
    for (RunningEventRecord& level : g_RunningEvents) level = RunningEventRecord{};
    Current_Action_Index = 0;
}

void Event_SetTraceObserver(EventTraceObserver observer) {
    // Removing the observer takes the same path: the zero row count makes the next miss start the
    // direct table again.
    event_dispatch_detail::g_traceObserver = observer;
    // The direct table is read without asking for the observer: while one is
    // set, every dispatch of its events takes the miss, which asks.
    g_DirectEventRows = 0;
    g_OpenEventRows = 0;
}

void Event_SetTimeLineLookup(TimeLineMomentLookup lookup) { s_timeLineLookup = lookup; }

void Perform_Event_TimeLine(CInstance* self, CInstance* other, int32_t timeline, int32_t moment) {
    if (New_Room != ROOM_NONE || s_timeLineLookup == nullptr) return;
    uintptr_t entry = 0;
    int32_t step = 0;
    if (!s_timeLineLookup(timeline, moment, &entry, &step) || entry == 0) return;
    // A timeline moment steps no level; it overwrites the current record, which therefore has to
    // be put back afterwards.
    KeepRunningEvent saved;
    RunningEventRecord& running = RunningEvent();
    running.object = timeline;
    running.type = EVENT_TIMELINE;
    running.number = step;
    // The low bit marks a script: entry 11 is script 5, which the next lines turn into 100005.
    // Indices already at 100000 or above stay as they are.
    if ((entry & 1u) != 0) {
        int32_t script = static_cast<int32_t>(entry >> 1);
        if (script < 100000) script += 100000;
        RValue result{};
        result.kind = VALUE_UNDEFINED;
        Script_Perform(script, self, other, 0, &result, static_cast<RValue*>(nullptr));
        // The return value is not used, but it may hold something that needs releasing.
        FREE_RValue(&result);
    } else {
        reinterpret_cast<CEvent*>(entry)->Execute(self, other);
    }
}

void Event_SetHandler(int32_t objectIndex, int32_t type, int32_t subtype, EventHandler handler) {
    CObjectVQ* object = g_ObjectHash.Find(objectIndex);
    if (object == nullptr) return;
    const uint64_t key = EventKey(type, subtype);
    auto it = object->m_events.find(key);
    // The entry found may be an ancestor's event. Changing that one would alter the ancestor and
    // its other descendants, so ownership is checked first.
    const bool own = it != object->m_events.end() && it->second->m_OwnerObjectIndex == objectIndex;
    // Cached entries carry flags derived from the handler, so they are dropped before an event
    // changes. ResolveInheritance drops them again once the maps are final.
    Events_TablesChanged();
    if (handler == nullptr) {
        // A loaded event stays when the handler is null. After a native one is erased,
        // ResolveInheritance gives the object its nearest ancestor's event, if there is one.
        if (own && IsNative(it->second)) object->m_events.erase(it);
    } else if (own && IsNative(it->second)) {
        it->second->SetNative(handler);
    } else {
        CEvent* event = Event_New();
        // Without the owner set, ResolveInheritance would not accept the event as the object's own
        // and would remove it again.
        event->m_OwnerObjectIndex = objectIndex;
        event->SetNative(handler);
        object->m_events[key] = event;
    }
    ResolveInheritance(key);
}

void Event_ClearHandlers() {
    std::vector<CEvent*> natives;
    for (CObjectVQ* object : g_ObjectHash.Objects()) {
        if (object == nullptr) continue;
        // Tests the handler and not the owner, so inherited pointers go as well and one event may
        // be collected several times.
        std::erase_if(object->m_events, [&natives](const auto& entry) {
            if (!IsNative(entry.second)) return false;
            natives.push_back(entry.second);
            return true;
        });
    }
    Events_TablesChanged();
    // Handlers are cleared only after the loop, because IsNative depends on them: clearing one
    // earlier would leave descendants' pointers to that event in their maps.
    for (CEvent* event : natives) event->SetNative(nullptr);
}
