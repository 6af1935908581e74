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

#include <vector>

int32_t g_EventNestingDepth = 0;

namespace {

// Event types that still run for persistent instances or rooms while a room change is pending.
constexpr uint32_t kRoomChangeTypes = 0x4087;

TimeLineMomentLookup s_timeLineLookup = nullptr;
EventTraceObserver s_traceObserver = nullptr;

bool RoomChangeType(int32_t type) { return type >= 0 && type < 32 && ((kRoomChangeTypes >> type) & 1u) != 0; }

// Keeps the running event and restores it however the code ends.
struct RunningEvent {
    int32_t object = Current_Object;
    int32_t type = Current_Event_Type;
    int32_t number = Current_Event_Number;
    ~RunningEvent() {
        Current_Object = object;
        Current_Event_Type = type;
        Current_Event_Number = number;
    }
};

// One dispatch in progress.
struct NestingDepth {
    NestingDepth() { ++g_EventNestingDepth; }
    ~NestingDepth() { --g_EventNestingDepth; }
};

// The state one event run changes (nesting depth, running event, relative
// flag), taken when the run starts and written back however the code ends.
// The depth is written back rather than counted down, so that a walk of many
// instances does not wait on a read-modify-write of the same word twice per
// instance; every run nested inside puts back what it found, so the two agree.
struct EventRunState {
    int32_t depth;
    int32_t object = Current_Object;
    int32_t type = Current_Event_Type;
    int32_t number = Current_Event_Number;
    uint8_t relative = Argument_Relative;
    explicit EventRunState(int32_t running) : depth(running) { g_EventNestingDepth = running + 1; }
    ~EventRunState() {
        Current_Object = object;
        Current_Event_Type = type;
        Current_Event_Number = number;
        Argument_Relative = relative;
        g_EventNestingDepth = depth;
    }
    EventRunState(const EventRunState&) = delete;
    EventRunState& operator=(const EventRunState&) = delete;
};

[[gnu::noinline, gnu::cold]] void NestingFailure() {
    NestingDepth depth;
    ZZError("PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
}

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
DispatchEntry s_dispatch[1 << kDispatchBits];

inline uint64_t DispatchTag(int32_t objectIndex) {
    return (static_cast<uint64_t>(g_EventTablesVersion) << 32) | static_cast<uint32_t>(objectIndex);
}

// The slot: the object index, whose low bits differ between objects, mixed with
// a hash of the event that does not wait for the instance to be read.
inline uint32_t DispatchSlot(int32_t objectIndex, uint64_t key) {
    const uint32_t eventHash = static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - kDispatchBits));
    return (static_cast<uint32_t>(objectIndex) ^ eventHash) & ((1u << kDispatchBits) - 1);
}

[[gnu::noinline]] const CEvent* FillDispatch(DispatchEntry& entry, int32_t objectIndex, int32_t type,
                                             int32_t subtype) {
    const CObjectVQ* object = g_ObjectHash.Find(objectIndex);
    const CEvent* event = object != nullptr ? object->GetEventRecursive(type, subtype) : nullptr;
    entry = DispatchEntry{DispatchTag(objectIndex), EventKey(type, subtype), event};
    return event;
}

[[gnu::always_inline]] inline const CEvent* DispatchEvent(int32_t objectIndex, int32_t type, int32_t subtype) {
    const uint64_t key = EventKey(type, subtype);
    DispatchEntry& entry = s_dispatch[DispatchSlot(objectIndex, key)];
    if (entry.tag == DispatchTag(objectIndex) && entry.key == key) [[likely]]
        return entry.event;
    return FillDispatch(entry, objectIndex, type, subtype);
}

// Steps 2 to 5 of the core. Inlined into every dispatch, so that a dispatch is
// one call into the event's code.
[[gnu::always_inline]] inline void RunObjectEvent(CInstance* self, CInstance* other, int32_t objectIndex,
                                                  int32_t type, int32_t subtype) {
    const CEvent* event = DispatchEvent(objectIndex, type, subtype);
    if (event == nullptr) return;
    const int32_t depth = g_EventNestingDepth;
    if (depth >= EVENT_MAX_NESTING) [[unlikely]] {
        NestingFailure();
        return;
    }
    EventRunState saved(depth);
    Current_Object = event->m_OwnerObjectIndex;
    Current_Event_Type = type;
    Current_Event_Number = subtype;
    if (s_traceObserver != nullptr) [[unlikely]] s_traceObserver(self, type, subtype);
    Argument_Relative = 0;
    if (event->m_pNative != nullptr) {
        event->m_pNative(self, other);
    } else if (event->m_pCode != nullptr) {
        EventRunCode(event->m_pCode, self, other);
    }
}

[[gnu::noinline, gnu::cold]] void NonInstanceFailure() { ZZError("Attempt to dispatch event on non-instance object"); }

// Steps 3 to 7 of a gated dispatch; self is not null.
[[gnu::always_inline]] inline bool DispatchGated(CInstance* self, CInstance* other, int32_t objectIndex,
                                                 int32_t type, int32_t subtype, bool force) {
    if (self->m_kind != OBJECT_KIND_INSTANCE) [[unlikely]] {
        NonInstanceFailure();
        // Nothing of an instance can be read from any other kind of object.
        return false;
    }
    if (!RunRoomRunning()) [[unlikely]] return false;
    const uint32_t flags = self->m_Instflags;
    if (type == EVENT_CLEANUP) [[unlikely]] {
        if (Code_Error_Occured || (flags & INSTANCE_FLAG_CREATED) == 0) return false;
    } else if (New_Room != ROOM_NONE && !force && (flags & INSTANCE_FLAG_UI_LAYER) == 0) [[unlikely]] {
        const bool persistent = (flags & INSTANCE_FLAG_PERSISTENT) != 0 || RunRoomPersistent();
        if (!persistent || !RoomChangeType(type)) return false;
    }
    RunObjectEvent(self, other, objectIndex, type, subtype);
    return true;
}

bool IsNative(const CEvent* event) { return event->m_pNative != nullptr; }

// Gives every object the nearest own event for the key, as the load does.
void ResolveInheritance(uint64_t key) {
    const size_t limit = g_ObjectHash.Objects().size();
    for (CObjectVQ* object : g_ObjectHash.Objects()) {
        if (object == nullptr) continue;
        CEvent* nearest = nullptr;
        size_t steps = 0;
        for (CObjectVQ* o = object; o != nullptr && steps <= limit; o = o->m_pParent, ++steps) {
            auto it = o->m_events.find(key);
            if (it != o->m_events.end() && it->second->m_OwnerObjectIndex == o->m_ID) {
                nearest = it->second;
                break;
            }
        }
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
    RunObjectEvent(self, other, objectIndex, type, subtype);
}

bool Perform_Event(CInstance* self, CInstance* other, int32_t type, int32_t subtype) {
    if (self == nullptr) return false;
    try {
        if (self->m_kind != OBJECT_KIND_INSTANCE) [[unlikely]]
            return DispatchGated(self, other, -1, type, subtype, false);
        return DispatchGated(self, other, self->i_objectindex, type, subtype, false);
    } catch (const ZZVQLException& e) {
        ZZCatchVQLException(e);
        return false;
    }
}

bool Perform_Event_Object(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type, int32_t subtype,
                          bool force) {
    if (self == nullptr) return false;
    return DispatchGated(self, other, objectIndex, type, subtype, force);
}

void Perform_Event_All(int32_t type, int32_t subtype) {
    CInstanceList* active = RunRoomActive();
    if (New_Room != ROOM_NONE || active == nullptr) return;
    CInstance* next = nullptr;
    for (CInstance* instance = active->m_pFirst; instance != nullptr; instance = next) {
        const uint32_t flags = instance->m_Instflags;
        if ((flags & INSTANCE_NOT_ALIVE_MASK) != 0) {
            next = instance->m_pNext;
            continue;
        }
        if (instance->m_kind != OBJECT_KIND_INSTANCE) {
            ZZError("Attempt to dispatch event on non-instance object");
            next = instance->m_pNext;
            continue;
        }
        bool run;
        if (RoomChangeType(type))
            run = (flags & (INSTANCE_FLAG_UI_LAYER | INSTANCE_FLAG_PERSISTENT)) != 0 || New_Room == ROOM_NONE ||
                  RunRoomPersistent();
        else if (type == EVENT_CLEANUP)
            run = !Code_Error_Occured && (flags & INSTANCE_FLAG_CREATED) != 0;
        else
            run = (flags & INSTANCE_FLAG_UI_LAYER) != 0 || New_Room == ROOM_NONE;
        if (run) RunObjectEvent(instance, instance, instance->i_objectindex, type, subtype);
        // Read after the event: the code may have changed the list behind this instance.
        next = instance->m_pNext;
    }
}

void Events_ResetRunning() {
    g_EventNestingDepth = 0;
    Current_Object = 0;
    Current_Event_Type = 0;
    Current_Event_Number = 0;
    Current_Action_Index = 0;
    Argument_Relative = 0;
}

void Event_SetTraceObserver(EventTraceObserver observer) { s_traceObserver = observer; }

void Event_SetTimeLineLookup(TimeLineMomentLookup lookup) { s_timeLineLookup = lookup; }

void Perform_Event_TimeLine(CInstance* self, CInstance* other, int32_t timeline, int32_t moment) {
    if (New_Room != ROOM_NONE || s_timeLineLookup == nullptr) return;
    uintptr_t entry = 0;
    int32_t step = 0;
    if (!s_timeLineLookup(timeline, moment, &entry, &step) || entry == 0) return;
    RunningEvent saved;
    Current_Object = timeline;
    Current_Event_Type = EVENT_TIMELINE;
    Current_Event_Number = step;
    if ((entry & 1u) != 0) {
        int32_t script = static_cast<int32_t>(entry >> 1);
        if (script < 100000) script += 100000;
        RValue result{};
        result.kind = VALUE_UNDEFINED;
        Script_Perform(script, self, other, 0, &result, static_cast<RValue*>(nullptr));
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
    const bool own = it != object->m_events.end() && it->second->m_OwnerObjectIndex == objectIndex;
    Events_TablesChanged();
    if (handler == nullptr) {
        if (own && IsNative(it->second)) object->m_events.erase(it);
    } else if (own && IsNative(it->second)) {
        it->second->m_pNative = handler;
    } else {
        CEvent* event = Event_New();
        event->m_OwnerObjectIndex = objectIndex;
        event->m_pNative = handler;
        object->m_events[key] = event;
    }
    ResolveInheritance(key);
}

void Event_ClearHandlers() {
    std::vector<CEvent*> natives;
    for (CObjectVQ* object : g_ObjectHash.Objects()) {
        if (object == nullptr) continue;
        std::erase_if(object->m_events, [&natives](const auto& entry) {
            if (!IsNative(entry.second)) return false;
            natives.push_back(entry.second);
            return true;
        });
    }
    Events_TablesChanged();
    for (CEvent* event : natives) event->m_pNative = nullptr;
}
