/*
 * Fills a new map with the given entries and only then queues it, so the event cannot arrive
 * before its data.
 */
#include "extension/device_utils_events.h"

#include "io/async_events.h"
#include "io/ds_map.h"

void ServiceEvent_Post(const std::vector<ServiceEventEntry>& entries) {
    const int32_t map = CreateDsMap(0);
    if (CDS_Map* m = GetDsMap(map)) {
        DS_AutoMutex lock;
        for (const ServiceEventEntry& e : entries) m->Add(e.key.c_str(), e.number, e.isText ? e.text.c_str() : nullptr);
    }
    CreateAsynEventWithDSMap(map, kServiceEventType);
}
