// The queue of asynchronous work: request records and posted events, one singly
// linked list guarded by the recursive lock "HttpMutex". Requests are pushed at
// the head (met newest first); posted events are appended at the tail, in order.
// The asynchronous-events phase of the game step walks the list on the main
// thread and delivers every complete record as an event with its ds_map.
#pragma once

#include "core/locks.h"

#include <cstdint>

class HTTP_REQ_CONTEXT;

// Turns a complete record into an event: writes the event's map index through
// mapOut and gives the event type (below 60: no event).
using PFN_HttpProcess = int32_t (*)(HTTP_REQ_CONTEXT* record, void* userData, int32_t* mapOut);
using PFN_HttpCleanup = void (*)(HTTP_REQ_CONTEXT* record);
using PFN_HttpPoll = void (*)(HTTP_REQ_CONTEXT* record);

enum : int32_t {
    HTTP_STATUS_PENDING = 1,
    HTTP_STATUS_IN_PROGRESS = 3,
    HTTP_STATUS_COMPLETE = 7,
};

class HTTP_REQ_CONTEXT {
public:
    // Builds the record (with its own header map) and links it: at the tail when
    // appendToEnd, else at the head.
    HTTP_REQ_CONTEXT(const char* url, int32_t bufferSize, PFN_HttpProcess process, PFN_HttpCleanup cleanup,
                     void* userData, bool appendToEnd);
    // Frees the buffer, the URL and the header map. The record must be unlinked
    // (and its cleanup run) by whoever destroys it.
    virtual ~HTTP_REQ_CONTEXT();
    HTTP_REQ_CONTEXT(const HTTP_REQ_CONTEXT&) = delete;
    HTTP_REQ_CONTEXT& operator=(const HTTP_REQ_CONTEXT&) = delete;

    // Adds the "Name: value" lines of raw header text to the header map (the
    // first value of a repeated name is kept). The text is changed in place.
    void SetResponseHeaders(char* text);

    HTTP_REQ_CONTEXT* m_pNext = nullptr;
    uint8_t* m_pBuffer = nullptr;
    void* m_pUserData = nullptr;
    char* m_pURL = nullptr;
    PFN_HttpProcess m_pProcess = nullptr;
    PFN_HttpCleanup m_pCleanup = nullptr;
    PFN_HttpPoll m_pPoll = nullptr;
    uint8_t m_bActive = 1;
    int32_t m_Status = HTTP_STATUS_PENDING;
    int32_t m_ID = 0;
    uint8_t m_bSucceeded = 0;
    int32_t m_HttpStatus = 200;
    int32_t m_ResponseHeaders = -1;
    int32_t m_BufferSize = 0;
    int32_t m_DataLength = 0;
    int32_t m_ContentLength = -1;
};

// The payload of a posted event.
struct SDSMapEvent {
    int32_t map;
    int32_t type;
    int32_t buffer;  // -1 for none
};

extern HTTP_REQ_CONTEXT* g_pHttpHead;
extern int32_t g_HTTP_ID;
// The map of the event being delivered (scripts read it as async_load); -1 otherwise.
extern int32_t g_HTTP_AsyncLoad;
// "HttpMutex", made on first use.
Mutex& HttpMutex();

// Posting hands the map over to the event; the buffer, if any, is freed after it.
HTTP_REQ_CONTEXT* CreateAsynEventWithDSMap(int32_t map, int32_t type);
HTTP_REQ_CONTEXT* CreateAsynEventWithDSMapAndBuffer(int32_t map, int32_t buffer, int32_t type);
int32_t PB_DSMap(HTTP_REQ_CONTEXT* record, void* payload, int32_t* mapOut);
void PB_DSMapCleanup(HTTP_REQ_CONTEXT* record);

// Under "HttpMutex": takes the record out of the list; prev is the record before
// it (null when it is the head).
void AsyncList_Unlink(HTTP_REQ_CONTEXT* prev, HTTP_REQ_CONTEXT* record);



// The release of a posted event's buffer, installed by the buffer module.
extern void (*g_pfnFreeEventBuffer)(int32_t buffer);
