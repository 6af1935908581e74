/*
 * Holds asynchronous requests and posted events in one singly linked list. Constructing a record
 * links it, so posting an event only has to mark the new record complete. The process callback
 * then yields the event's map and type, and the cleanup callback releases the payload. Destroying
 * a record does not unlink it, so AsyncList_Unlink comes first. Head, tail and id counter are
 * shared state changed under HttpMutex, which the constructor takes before the ds lock.
 */
#include "io/async_events.h"

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "io/ds_map.h"

#include <cstring>

HTTP_REQ_CONTEXT* g_pHttpHead = nullptr;
int32_t g_HTTP_ID = 0;
int32_t g_HTTP_AsyncLoad = -1;
void (*g_pfnFreeEventBuffer)(int32_t buffer) = nullptr;

namespace {

// The last record of the list, so that posting does not walk it.
HTTP_REQ_CONTEXT* g_pHttpTail = nullptr;

}  // namespace

// A function-local static is built on the first call, so the lock is usable whatever the order of
// static initialisation.
Mutex& HttpMutex() {
    static Mutex mutex("HttpMutex");
    return mutex;
}

HTTP_REQ_CONTEXT::HTTP_REQ_CONTEXT(const char* url, int32_t bufferSize, PFN_HttpProcess process,
                                   PFN_HttpCleanup cleanup, void* userData, bool appendToEnd) {
    MutexGuard http(HttpMutex());
    DS_AutoMutex ds;
    if (bufferSize > 0) {
        m_pBuffer = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<size_t>(bufferSize), __FILE__, __LINE__, false));
        if (m_pBuffer != nullptr) std::memset(m_pBuffer, 0xFF, static_cast<size_t>(bufferSize));
    }
    m_BufferSize = m_pBuffer != nullptr ? bufferSize : 0;
    // Appending to an empty list takes the other branch, which sets both head and tail. Head and
    // tail are therefore either both null or both set.
    if (appendToEnd && g_pHttpHead != nullptr) {
        g_pHttpTail->m_pNext = this;
        g_pHttpTail = this;
    } else {
        m_pNext = g_pHttpHead;
        g_pHttpHead = this;
        if (g_pHttpTail == nullptr) g_pHttpTail = this;
    }
    m_pProcess = process;
    m_pCleanup = cleanup;
    m_pUserData = userData;
    m_pURL = url != nullptr ? ZZStrDup(url) : nullptr;
    m_ID = g_HTTP_ID++;
    m_ResponseHeaders = DsMap_Publish(new CDS_Map());
}

HTTP_REQ_CONTEXT::~HTTP_REQ_CONTEXT() {
    MutexGuard http(HttpMutex());
    MemoryManager::Free(m_pBuffer);
    m_pBuffer = nullptr;
    ZZStrFree(m_pURL);
    m_pURL = nullptr;
    if (m_ResponseHeaders != -1) {
        DsMap_DestroyHandle(m_ResponseHeaders);
        m_ResponseHeaders = -1;
    }
}

void HTTP_REQ_CONTEXT::SetResponseHeaders(char* text) {
    if (text == nullptr) return;
    DS_AutoMutex ds;
    CDS_Map* map = GetDsMap(m_ResponseHeaders);
    if (map == nullptr) {
        dbg_csol->Output("Unable to find ResponseHeaders map\n");
        return;
    }
    char* save = nullptr;
    // "Content-Type: text/html" is cut at the first ": " into the key "Content-Type" and the value
    // "text/html". A line without that separator, such as a status line, is skipped.
    for (char* line = strtok_r(text, "\r\n", &save); line != nullptr; line = strtok_r(nullptr, "\r\n", &save)) {
        char* sep = std::strstr(line, ": ");
        if (sep == nullptr) continue;
        *sep = '\0';
        map->Add(line, 0.0, sep + 2);
    }
}

void AsyncList_Unlink(HTTP_REQ_CONTEXT* prev, HTTP_REQ_CONTEXT* record) {
    if (prev != nullptr)
        prev->m_pNext = record->m_pNext;
    else
        g_pHttpHead = record->m_pNext;
    // Removing the only record leaves the tail null, like the head.
    if (g_pHttpTail == record) g_pHttpTail = prev;
    record->m_pNext = nullptr;
}


int32_t PB_DSMap(HTTP_REQ_CONTEXT*, void* payload, int32_t* mapOut) {
    const auto* event = static_cast<const SDSMapEvent*>(payload);
    if (event == nullptr) return 0;
    *mapOut = event->map;
    return event->type;
}

void PB_DSMapCleanup(HTTP_REQ_CONTEXT* record) {
    auto* event = static_cast<SDSMapEvent*>(record->m_pUserData);
    if (event == nullptr) return;
    if (event->buffer >= 0) {
        if (g_pfnFreeEventBuffer != nullptr)
            g_pfnFreeEventBuffer(event->buffer);
        else
            dbg_csol->Output("Event buffer %d not freed: the buffer table is not built yet\n", event->buffer);
    }
    delete event;
    // With the payload pointer cleared, a second cleanup does nothing and PB_DSMap reports type 0.
    record->m_pUserData = nullptr;
}

HTTP_REQ_CONTEXT* CreateAsynEventWithDSMapAndBuffer(int32_t map, int32_t buffer, int32_t type) {
    auto* payload = new SDSMapEvent{map, type, buffer};
    // The constructor links the record while it is still pending. Holding the lock until the
    // status is set keeps other holders from seeing that state.
    MutexGuard http(HttpMutex());
    auto* record = new HTTP_REQ_CONTEXT(nullptr, 0, PB_DSMap, PB_DSMapCleanup, payload, true);
    record->m_Status = HTTP_STATUS_COMPLETE;
    return record;
}

HTTP_REQ_CONTEXT* CreateAsynEventWithDSMap(int32_t map, int32_t type) {
    return CreateAsynEventWithDSMapAndBuffer(map, -1, type);
}
