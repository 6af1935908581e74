// Network events as scripts see them: each queued event taken off the
// asynchronous list with its map's numbers, texts and the bytes of its buffer.
#pragma once

#include "core/ref_names.h"
#include "core/ref_string.h"
#include "io/async_events.h"
#include "io/buffer_table.h"
#include "io/ds_map.h"
#include "net/socket_table.h"

#include <map>
#include <string>
#include <vector>

// A plain copy of one event that stays valid after its map and buffer are gone.
struct NetEvent {
    int32_t type = 0;
    std::map<std::string, double> numbers;
    std::map<std::string, std::string> texts;
    std::string bytes;  // the buffer's contents, for data events
    bool Has(const std::string& key) const { return numbers.count(key) != 0 || texts.count(key) != 0; }
    double N(const std::string& key) const {
        auto it = numbers.find(key);
        // A missing key gives -9999 instead of throwing, so a comparison with a real value fails
        // cleanly.
        return it == numbers.end() ? -9999 : it->second;
    }
};

inline std::vector<NetEvent> TakeNetEvents() {
    std::vector<NetEvent> events;
    // Held throughout, since the list is walked and changed here. Requests not yet complete are
    // stepped over and stay queued.
    MutexGuard http(HttpMutex());
    HTTP_REQ_CONTEXT* r = g_pHttpHead;
    HTTP_REQ_CONTEXT* prev = nullptr;
    while (r != nullptr) {
        if (r->m_Status != HTTP_STATUS_COMPLETE) {
            prev = r;
            r = r->m_pNext;
            continue;
        }
        // Unlinked before its callback runs, so the callback no longer finds it on the list.
        AsyncList_Unlink(prev, r);
        int32_t map = -1;
        const int32_t type = r->m_pProcess != nullptr ? r->m_pProcess(r, r->m_pUserData, &map) : 0;
        NetEvent e;
        e.type = type;
        {
            DS_AutoMutex lock;
            if (CDS_Map* m = GetDsMap(map)) {
                for (CDS_MapEntry* v = m->FindFirst(); v != nullptr; v = m->FindNext(&v->m_key)) {
                    const std::string key = RValue_StringText(v->m_key);
                    if (KindOf(v->m_value) == VALUE_STRING) {
                        e.texts[key] = RValue_StringText(v->m_value);
                    } else if (KindOf(v->m_value) == VALUE_REF) {
                        const int h = RefIndexOf(v->m_value.v64);
                        e.numbers[key] = h;
                        // Copied now, because the cleanup below may release the buffer.
                        if (IBuffer* b = GetIBuffer(h))
                            e.bytes.assign(reinterpret_cast<char*>(b->m_pData), static_cast<size_t>(b->m_UsedSize));
                    } else {
                        e.numbers[key] = v->m_value.val;
                    }
                }
            }
        }
        events.push_back(e);
        if (map >= 0) DestroyDsMap(map, false);
        if (r->m_pCleanup != nullptr) r->m_pCleanup(r);
        delete r;
        // The callbacks may have changed the list, so the walk starts again from the head instead
        // of trusting saved pointers.
        prev = nullptr;
        r = g_pHttpHead;
    }
    return events;
}

// Steps the network until the predicate holds on the events gathered so far
// (bounded: at most `steps` passes of 2 ms).
template <typename Pred>
std::vector<NetEvent> StepUntil(Pred done, int steps = 500) {
    // The predicate sees everything gathered during this call, and is asked only after a full
    // batch, so the result can hold more than it asked for. When the passes run out, the events so
    // far are returned and the caller has to check them.
    std::vector<NetEvent> all;
    for (int i = 0; i < steps; ++i) {
        ProcessNetworking();
        for (NetEvent& e : TakeNetEvents()) all.push_back(std::move(e));
        if (done(all)) break;
        struct timespec ts {0, 2000000};
        nanosleep(&ts, nullptr);
    }
    return all;
}
