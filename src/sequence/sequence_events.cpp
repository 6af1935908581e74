/*
 * Collects the keyframes that play heads pass during a step and later turns them into calls to
 * script. The Handle functions work out the step and append passed keys to one of three file-level
 * queues; the Process functions walk a queue and call sequence methods, object events or a key's
 * own method. Processing leaves the entries in place, so a queue must be reset before the next
 * round or its keys are raised again. Messages reach script through the shared event map, which
 * exists only while one message is being delivered. The last two functions bypass the queues and
 * call a sequence's event methods directly.
 */
#include "sequence/sequence_events.h"

#include "core/object.h"
#include "instance/event_dispatch.h"
#include "instance/instance.h"
#include "instance/instance_hooks.h"
#include "instance/objects.h"
#include "io/ds_map.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/run_room.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_manager.h"
#include "sequence/sequence_objects.h"
#include "vm/event_state.h"
#include "vm/method_calls.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Entries hold plain pointers and own nothing. The first two queues are emptied together, the
// sprite queue by its own reset.
std::vector<SeqEventEntry> g_pMessageEvents;
std::vector<SeqEventEntry> g_pMomentEvents;
std::vector<SeqEventEntry> g_pSpriteMessageEvents;

// The other-event subtype of broadcast messages and of the asynchronous System event.
constexpr int32_t kSubtypeBroadcast = 76;
constexpr int32_t kSubtypeAsyncSystem = 75;
// Instances passed over by the broadcast: destroyed, deactivated or provisionally dead.
constexpr uint32_t kNotLive = 0x100003;

// Appends the keys of the store that the head passed between the two positions.
void QueuePassed(std::vector<SeqEventEntry>& queue, CKeyFrameStore* store, const CSequence* sequence, float step,
                 float direction, float previous, float position, bool wrapped, int32_t id,
                 CSequenceInstance* instance) {
    // An empty store returns here, before the step is inverted or any key is looked up.
    if (store == nullptr || store->m_count == 0) return;
    float d = direction;
    // The search gets a positive step, so a negative one moves its sign into the direction: step
    // -0.5 with direction 1 becomes 0.5 with direction -1, and the value passed on is 1 / 0.5 = 2.
    if (step < 0) {
        step = -step;
        d = -d;
    }
    int32_t starts[2], ends[2];
    store->FindKeyframesInRange(sequence->m_playbackMode, starts, ends, 1.0f / step, sequence->m_length, previous,
                                position, d, true, wrapped);
    for (int span = 0; span < 2; ++span) {
        // A negative start marks a span with no keys.
        if (starts[span] < 0) continue;
        // Keys are queued in the order the head met them, both ends included: start 5 and end 3
        // queue keys 5, 4, 3. The test for the end comes after the push, so a span of one key
        // still queues it.
        const int32_t by = starts[span] <= ends[span] ? 1 : -1;
        for (int32_t i = starts[span];; i += by) {
            queue.push_back({store->m_keys[i], id, instance});
            if (i == ends[span]) break;
        }
    }
}

float StepOf(const CSequence* sequence, double fps, float scale) {
    float step = sequence->m_playbackSpeed;
    // Speed type 0 is divided by the frame rate, other types are already per step: a speed of 30
    // at 60 fps gives 0.5, and a scale of 2 makes that 1.0. A scale of 0 leaves the step unscaled.
    if (sequence->m_playbackSpeedType == 0) step = static_cast<float>(static_cast<double>(step) / fps);
    if (scale != 0) step *= scale;
    return step;
}

// Takes the first channel that is not null, in the container's own order; null when the key has
// none, which callers must expect.
CTrackKeyBase* FirstChannel(const Keyframe* key) {
    for (const auto& [c, o] : key->m_channels)
        if (o != nullptr) return o;
    return nullptr;
}

// Calls a method property of the object for the sequence instance: only a
// callable script object is called, with its bound self cleared first.
void CallMethod(ZZObjectBase* holder, const char* name, CSequenceInstance* instance) {
    if (holder == nullptr || instance == nullptr) return;
    RValue* v = holder->FindValue(name);
    if (v == nullptr || KindOf(*v) != VALUE_OBJECT || v->pObj == nullptr ||
        v->pObj->m_kind != OBJECT_KIND_SCRIPTREF)
        return;
    auto* ref = static_cast<CScriptRef*>(v->pObj);
    // The old binding is released before it is overwritten with a plain real 0. This changes the
    // script object held by the property, not a copy, so the binding stays cleared after the call.
    FREE_RValue(&ref->m_boundThis);
    ref->m_boundThis.val = 0;
    ref->m_boundThis.flags = 0;
    ref->m_boundThis.kind = VALUE_REAL;
    RValue method = *v;
    RValue result{};
    result.kind = VALUE_UNDEFINED;
    Call_RValue(instance, &result, &method, 0, nullptr);
    // Whatever the method returned is unused, but it may hold a reference and has to be released.
    FREE_RValue(&result);
}

// The playing instances of the room's sequence elements with their sequences.
template <typename Fn>
void ForEachPlaying(CRoom* room, Fn fn) {
    if (room == nullptr) return;
    // The count and the element are looked up afresh on each pass, because the called method may
    // add or remove elements.
    for (int32_t i = 0; i < room->m_SeqInstances.m_Count; ++i) {
        CLayerElementBase* e = CLayerManager::GetElementFromID(room, room->m_SeqInstances.m_pData[i]);
        if (e == nullptr || e->m_type != eLayerElementType_Sequence) continue;
        CSequenceInstance* inst = SequenceInstance_FromID(static_cast<CLayerSequenceElement*>(e)->m_instanceIndex);
        if (inst == nullptr || inst->m_paused || inst->m_finished) continue;
        CSequence* s = g_SequenceManager.GetSequenceFromID(inst->m_sequence);
        if (s != nullptr) fn(s, inst);
    }
}

void DropEventMap() {
    if (g_Generic_EventData >= 0) {
        // The lock spans both the test and the destroy, so the map cannot vanish between them. The
        // test is needed because a handler may already have destroyed the map itself.
        DS_AutoMutex lock;
        if (DsMap_Exists(g_Generic_EventData)) DsMap_DestroyHandle(g_Generic_EventData);
    }
    g_Generic_EventData = -1;
}

void RaiseMessages(std::vector<SeqEventEntry>& queue, const char* eventType) {
    // Entries are read by index: a handler may queue more.
    for (size_t q = 0; q < queue.size(); ++q) {
        // Copied rather than referenced: a handler that queues another key can make the vector
        // reallocate.
        const SeqEventEntry entry = queue[q];
        if (entry.key == nullptr) continue;
        const auto* channel = static_cast<const CMessageEventKey*>(FirstChannel(entry.key));
        // The key type is checked before any message field is read, since the cast above does not
        // verify it.
        if (channel == nullptr || channel->m_keyType != eSeqKey_Message) continue;
        for (int32_t m = 0; m < channel->m_messageCount; ++m) {
            const char* message = channel->m_messages[m] != nullptr ? channel->m_messages[m] : "";
            // Removes a map left by an earlier event, whose handle would otherwise be overwritten
            // and lost.
            DropEventMap();
            g_Generic_EventData = CreateDsMap(3, "event_type", 0.0, eventType, "element_id",
                                              static_cast<double>(entry.id), nullptr, "message", 0.0, message);
            // Sequence methods run before the object events, and both see the same map.
            ForEachPlaying(Run_Room, [](CSequence* s, CSequenceInstance* inst) {
                CallMethod(s, "event_broadcast_message", inst);
            });
            // Taken after the sequence methods and before the object events, as the mark against
            // which instances made by those events are left out of this message.
            const uint64_t taken = CInstance::TakeCreateCounter();
            for (int32_t n = 0; n < obj_numb_event[EVENT_OTHER][kSubtypeBroadcast]; ++n) {
                const CObjectEventList& list = obj_has_event[EVENT_OTHER][kSubtypeBroadcast];
                if (list.list == nullptr || n >= list.capacity) break;
                CObjectVQ* object = g_ObjectHash.Find(list.list[n]);
                if (object == nullptr) continue;
                // A copy of the list, because a handler may create or destroy instances of this
                // object while it is walked.
                const std::vector<CInstance*> instances = object->m_Instances;
                for (CInstance* inst : instances) {
                    if ((inst->m_Instflags & kNotLive) != 0 || inst->CreatedAfter(taken)) continue;
                    Perform_Event(inst, inst, EVENT_OTHER, kSubtypeBroadcast);
                }
            }
            DropEventMap();
        }
    }
}

// Null means the pair has no method, and callers then do nothing. Step events are matched for both
// kinds of caller; create, destroy and clean-up only for a single instance, async system and
// broadcast only for the whole room.
const char* MethodName(int32_t type, int32_t subtype, bool instanceEvent) {
    if (type == EVENT_STEP) {
        if (subtype == 0) return "event_step";
        if (subtype == 1) return "event_step_begin";
        if (subtype == 2) return "event_step_end";
        return nullptr;
    }
    if (instanceEvent) {
        if (type == EVENT_CREATE && subtype == 0) return "event_create";
        if (type == EVENT_DESTROY && subtype == 0) return "event_destroy";
        if (type == EVENT_CLEANUP && subtype == 0) return "event_clean_up";
        return nullptr;
    }
    if (type == EVENT_OTHER && subtype == kSubtypeAsyncSystem) return "event_async_system";
    if (type == EVENT_OTHER && subtype == kSubtypeBroadcast) return "event_broadcast_message";
    return nullptr;
}

}  // namespace

// Message entries carry the element id, which becomes element_id in the event map, and no
// instance.
void HandleMessageEvents(CSequenceInstance* instance, CSequence* sequence, int32_t elementID, double fps) {
    if (instance == nullptr || sequence == nullptr) return;
    QueuePassed(g_pMessageEvents, sequence->m_messageEvents, sequence, StepOf(sequence, fps, instance->m_speedScale),
                instance->m_headDirection, instance->m_lastHeadPosition, instance->m_headPosition,
                instance->m_wrappedThisStep, elementID, nullptr);
}

// Moment entries carry the instance instead of an id, because the key's method is called on it.
void HandleMomentEvents(CSequenceInstance* instance, CSequence* sequence, int32_t, double fps) {
    if (instance == nullptr || sequence == nullptr) return;
    QueuePassed(g_pMomentEvents, sequence->m_momentEvents, sequence, StepOf(sequence, fps, instance->m_speedScale),
                instance->m_headDirection, instance->m_lastHeadPosition, instance->m_headPosition,
                instance->m_wrappedThisStep, -1, instance);
}

// The caller supplies the head positions and direction here, as no sequence instance is involved,
// and the pass is always treated as not wrapped.
void HandleSpriteMessageEvents(CSequence* frames, int32_t id, double fps, float speedScale, float direction,
                               float previous, float position) {
    if (frames == nullptr) return;
    QueuePassed(g_pSpriteMessageEvents, frames->m_messageEvents, frames, StepOf(frames, fps, speedScale), direction,
                previous, position, false, id, nullptr);
}

void ProcessMessageEvents() { RaiseMessages(g_pMessageEvents, "sequence event"); }
void ProcessSpriteMessageEvents() { RaiseMessages(g_pSpriteMessageEvents, "sprite event"); }
void ResetSpriteMessageEvents() { g_pSpriteMessageEvents.clear(); }

void ProcessMomentEvents() {
    for (size_t q = 0; q < g_pMomentEvents.size(); ++q) {
        const SeqEventEntry entry = g_pMomentEvents[q];
        if (entry.key == nullptr || entry.instance == nullptr) continue;
        // The method belongs to the key's channel, not to the sequence; a key without channels
        // gives null, which CallMethod ignores.
        CallMethod(FirstChannel(entry.key), "event", entry.instance);
    }
}

void ResetSequenceEventQueues() {
    g_pMessageEvents.clear();
    g_pMomentEvents.clear();
}

// The counts include entries already processed, until the queue is reset.
int32_t SequenceEvents_MessageCount() { return static_cast<int32_t>(g_pMessageEvents.size()); }
int32_t SequenceEvents_MomentCount() { return static_cast<int32_t>(g_pMomentEvents.size()); }
int32_t SequenceEvents_SpriteMessageCount() { return static_cast<int32_t>(g_pSpriteMessageEvents.size()); }

void Sequence_PerformInstanceEvents(CRoom* room, int32_t type, int32_t subtype) {
    const char* name = MethodName(type, subtype, false);
    if (name == nullptr) return;
    ForEachPlaying(room, [name](CSequence* s, CSequenceInstance* inst) { CallMethod(s, name, inst); });
}

void Sequence_HandleInstanceEvent(CSequenceInstance* instance, int32_t type, int32_t subtype) {
    const char* name = MethodName(type, subtype, true);
    if (name == nullptr || instance == nullptr) return;
    // An unknown sequence id gives a null holder, which CallMethod skips.
    CallMethod(g_SequenceManager.GetSequenceFromID(instance->m_sequence), name, instance);
}
