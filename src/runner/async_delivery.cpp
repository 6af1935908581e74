/*
 * Runs the asynchronous phase of a step: queued script methods first, then the list of requests. A
 * finished request is unlinked, its process callback fills the event map, HandleWebEvent raises
 * the event in sequences and instances, and the map and record are then destroyed. A request still
 * in progress raises a progress event and stays listed. The map travels through g_HTTP_AsyncLoad,
 * which is -1 outside a delivery.
 */
#include "runner/async_delivery.h"

#include "instance/event_dispatch.h"
#include "instance/events.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "io/async_events.h"
#include "io/ds_map.h"
#include "core/error.h"
#include "vm/calls.h"
#include "room/run_room.h"
#include "sequence/sequence_pending.h"

#include <cstdlib>
#include <deque>
#include <vector>

namespace {

struct AsyncMethodCall {
    RValue method;
    RValue argument;
};
std::deque<AsyncMethodCall>& AsyncMethods() {
    static std::deque<AsyncMethodCall> calls;
    return calls;
}

// Each call leaves the queue before it is made, so a method may queue another, which then runs in
// this same loop.
void RunAsyncMethods() {
    auto& calls = AsyncMethods();
    while (!calls.empty()) {
        AsyncMethodCall call = calls.front();
        calls.pop_front();
        // Frees both values on each way out, an exception included.
        struct Release {
            AsyncMethodCall& call;
            ~Release() {
                FREE_RValue(&call.method);
                FREE_RValue(&call.argument);
            }
        } release{call};
        RValue result{};
        result.kind = VALUE_UNDEFINED;
        RValue* args[1] = {&call.argument};
        auto* global = reinterpret_cast<CInstance*>(g_pGlobal);
        ZZVQL_CallMethod(global, global, result, 1, call.method, args);
        FREE_RValue(&result);
    }
}

bool Deliverable(int32_t subtype) {
    return (subtype >= 60 && subtype <= 64) || (subtype >= 66 && subtype <= 75) || subtype == 80;
}

// Destroys the event's map after the event, unless the script destroyed it and
// the slot now holds another map.
void DestroyEventMap(int32_t index, uint64_t serial) {
    if (index < 0) return;
    // Held across the serial check and the destruction, so that the slot cannot change hands
    // between them. A serial of 0 skips the comparison.
    DS_AutoMutex lock;
    if (serial != 0 && DsMap_Serial(index) != serial) return;
    DestroyDsMap(index, false);
}

// A progress report of a request whose data is arriving.
void DeliverProgress(HTTP_REQ_CONTEXT* record) {
    // The arguments come as key, number and text; a null text marks a numeric entry.
    const int32_t map = CreateDsMap(5, "id", static_cast<double>(record->m_ID), nullptr, "status", 1.0, nullptr, "url",
                                    0.0, record->m_pURL != nullptr ? record->m_pURL : "", "contentLength",
                                    static_cast<double>(record->m_ContentLength), nullptr, "sizeDownloaded",
                                    static_cast<double>(record->m_DataLength), nullptr);
    // Read before the event, so that the cleanup can tell this map from a later one in the same
    // slot.
    const uint64_t held = DsMap_Serial(map);
    g_HTTP_AsyncLoad = map;
    struct Reset {
        int32_t map;
        uint64_t held;
        ~Reset() {
            g_HTTP_AsyncLoad = -1;
            DestroyEventMap(map, held);
        }
    } reset{map, held};
    HandleWebEvent(62);
}

// Takes the complete record out, delivers its event and destroys it.
void DeliverComplete(HTTP_REQ_CONTEXT* prev, HTTP_REQ_CONTEXT* record) {
    // Unlinked before the event, because scripts may change the list while it runs and the record
    // is deleted afterwards.
    AsyncList_Unlink(prev, record);
    g_HTTP_AsyncLoad = -1;
    // Whatever leaves the event (a script exception included), the map, the
    // payload and the record go.
    struct Finish {
        HTTP_REQ_CONTEXT* record;
        uint64_t held = 0;
        // The global is reset before the map goes, and the record is deleted last because its
        // cleanup callback still needs it.
        ~Finish() {
            const int32_t map = g_HTTP_AsyncLoad;
            g_HTTP_AsyncLoad = -1;
            DestroyEventMap(map, held);
            if (record->m_pCleanup != nullptr) record->m_pCleanup(record);
            delete record;
        }
    } finish{record};
    // Such a record raises no event, but Finish still cleans it up.
    if (record->m_pProcess == nullptr) return;
    // The callback returns the event subtype and may store a map index through the last argument.
    // A result below 60 means no event.
    const int32_t type = record->m_pProcess(record, record->m_pUserData, &g_HTTP_AsyncLoad);
    finish.held = DsMap_Serial(g_HTTP_AsyncLoad);
    if (type >= 60) HandleWebEvent(type);
}

}  // namespace

void HandleWebEvent(int32_t subtype) {
    if (!Deliverable(subtype)) return;
    // Sequences come first, and they are served even when the subtype lies beyond the object event
    // tables guarded by the next line.
    Sequence_PerformInstanceEvents(Run_Room, EVENT_OTHER, subtype);
    if (subtype >= OBJECT_EVENT_SUBTYPES) return;
    // Instances created after this point are skipped below, so those that the event itself creates
    // do not receive it.
    const uint64_t taken = CInstance::TakeCreateCounter();
    std::vector<CInstance*> instances;
    for (int32_t n = 0; n < obj_numb_event[EVENT_OTHER][subtype]; ++n) {
        const CObjectEventList& list = obj_has_event[EVENT_OTHER][subtype];
        if (list.list == nullptr || n >= list.capacity) break;
        CObjectVQ* object = g_ObjectHash.Find(list.list[n]);
        if (object == nullptr) continue;
        // Iterates over a copy, since an event may create or destroy instances and so change the
        // object's own list.
        instances = object->m_Instances;
        for (CInstance* instance : instances) {
            if ((instance->m_Instflags & INSTANCE_NOT_ALIVE_MASK) != 0 || instance->CreatedAfter(taken)) continue;
            Perform_Event_Object_ASync(instance, instance, instance->i_objectindex, EVENT_OTHER, subtype);
        }
    }
}

void AddAsyncMethod(const RValue& method, char* jsonText) {
    if (jsonText != nullptr) {
        std::free(jsonText);
        ZZError("AddAsyncMethod: a JSON argument needs the JSON reader, which this build does not have yet");
        return;
    }
    AsyncMethodCall call{};
    call.method.kind = VALUE_UNDEFINED;
    call.argument.kind = VALUE_UNDEFINED;
    // The queue entry owns this copy until RunAsyncMethods or FINALIZE_AsyncMethods frees it. The
    // argument stays undefined and is passed to the method that way.
    COPY_RValue(&call.method, &method);
    AsyncMethods().push_back(call);
}

void FINALIZE_AsyncMethods() {
    for (AsyncMethodCall& call : AsyncMethods()) {
        FREE_RValue(&call.method);
        FREE_RValue(&call.argument);
    }
    AsyncMethods().clear();
}

void HandleAsyncEvents() {
    // Held for the whole phase, script events included.
    MutexGuard http(HttpMutex());
    RunAsyncMethods();
    HTTP_REQ_CONTEXT* prev = nullptr;
    HTTP_REQ_CONTEXT* record = g_pHttpHead;
    while (record != nullptr) {
        if (record->m_bActive != 1) {
            prev = record;
            record = record->m_pNext;
            continue;
        }
        // Polled before the status is read, so a request that completes in its poll is delivered
        // in this same pass.
        if (record->m_pPoll != nullptr) record->m_pPoll(record);
        if (record->m_Status == HTTP_STATUS_COMPLETE) {
            DeliverComplete(prev, record);
            // Events may have added records anywhere: start again at the head.
            prev = nullptr;
            // Records ahead of the delivered one are visited again, so one phase can report
            // progress on the same request more than once.
            record = g_pHttpHead;
            continue;
        }
        if (record->m_Status == HTTP_STATUS_IN_PROGRESS && record->m_pProcess != nullptr) DeliverProgress(record);
        prev = record;
        record = record->m_pNext;
    }
}
