// Drains the asynchronous list and gives each type-70 event's map as texts
// (numbers written with %g).
#pragma once

#include "core/ref_string.h"
#include "io/async_events.h"
#include "io/ds_map.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

using EventMap = std::map<std::string, std::string>;

// Takes requests from the head until the list is empty, holding the HTTP mutex throughout, so
// events come back in list order. Other types are unlinked and freed as well but give no event.
inline std::vector<EventMap> DrainServiceEvents() {
    std::vector<EventMap> events;
    MutexGuard http(HttpMutex());
    while (HTTP_REQ_CONTEXT* r = g_pHttpHead) {
        AsyncList_Unlink(nullptr, r);
        int32_t map = -1;
        const int32_t type = r->m_pProcess != nullptr ? r->m_pProcess(r, r->m_pUserData, &map) : 0;
        if (type == 70) {
            EventMap e;
            DS_AutoMutex lock;
            if (CDS_Map* m = GetDsMap(map)) {
                m->ForEach([&](CDS_MapEntry* entry) {
                    const char* key = RValue_StringText(entry->m_key);
                    if (key == nullptr) return;
                    // Texts are copied as they are. Other values keep six significant digits: 3
                    // gives "3", but 1234567 gives "1.23457e+06".
                    if (const char* text = RValue_StringText(entry->m_value)) {
                        e[key] = text;
                    } else {
                        char buf[64];
                        std::snprintf(buf, sizeof buf, "%g", entry->m_value.val);
                        e[key] = buf;
                    }
                });
            }
            events.push_back(e);
        }
        // The map goes after its texts are copied, and for other event types too; -1 means none
        // was made.
        if (map >= 0) DestroyDsMap(map, false);
        if (r->m_pCleanup != nullptr) r->m_pCleanup(r);
        delete r;
    }
    return events;
}
