// Runs the asynchronous list the way the game step's asynchronous phase does,
// without instances: every record is polled, and each complete one is taken
// out, turned into its event (kept here with a copy of its map's entries) and
// destroyed.
#pragma once

#include "core/ref_string.h"
#include "io/async_events.h"
#include "io/ds_map.h"

#include <map>
#include <string>
#include <vector>

struct PumpedEvent {
    int32_t type = 0;
    std::map<std::string, double> numbers;
};

// Runs passes until a pass delivers nothing or the limit is reached.
inline std::vector<PumpedEvent> PumpAsync(int passes = 4) {
    std::vector<PumpedEvent> events;
    for (int pass = 0; pass < passes; ++pass) {
        bool delivered = false;
        MutexGuard http(HttpMutex());
        HTTP_REQ_CONTEXT* prev = nullptr;
        HTTP_REQ_CONTEXT* r = g_pHttpHead;
        while (r != nullptr) {
            if (r->m_pPoll != nullptr) r->m_pPoll(r);
            if (r->m_Status != HTTP_STATUS_COMPLETE) {
                prev = r;
                r = r->m_pNext;
                continue;
            }
            AsyncList_Unlink(prev, r);
            int32_t map = -1;
            const int32_t type = r->m_pProcess != nullptr ? r->m_pProcess(r, r->m_pUserData, &map) : 0;
            if (type >= 60) {
                PumpedEvent e;
                e.type = type;
                DS_AutoMutex lock;
                if (CDS_Map* m = GetDsMap(map)) {
                    for (const char* key : {"id", "status", "error"}) {
                        RValue k{};
                        ZZCreateString(&k, key);
                        if (CDS_MapEntry* v = m->Find(&k)) e.numbers[key] = v->m_value.val;
                        FREE_RValue(&k);
                    }
                }
                events.push_back(e);
            }
            if (map >= 0) DestroyDsMap(map, false);
            if (r->m_pCleanup != nullptr) r->m_pCleanup(r);
            delete r;
            delivered = true;
            prev = nullptr;
            r = g_pHttpHead;
        }
        if (!delivered) break;
    }
    return events;
}
