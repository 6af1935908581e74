// Asynchronous buffer save and load: requests on the asynchronous list that the
// asynchronous-events phase performs on the main thread, alone or collected in a
// named group, each ending in one "Save-Load" event (type 72).
#pragma once

#include "core/value.h"
#include "io/async_events.h"

#include <cstdint>
#include <string>
#include <vector>

// One file of a request.
struct SAsyncBuffer {
    SAsyncBuffer* pNext = nullptr;
    int32_t buffer = -1;
    char* pFilename = nullptr;
    uint8_t* pData = nullptr;  // save: a copy of the region's bytes
    int32_t size = 0;          // save: region length; load: bytes to copy (-1 all)
    int32_t offset = 0;        // save: region start; load: destination offset
    int64_t value = 0;         // the caller's value
    bool done = false;
};

class ASYNC_SAVE_LOAD_REQ_CONTEXT : public HTTP_REQ_CONTEXT {
public:
    ASYNC_SAVE_LOAD_REQ_CONTEXT(PFN_HttpProcess completion, void* user);
    ~ASYNC_SAVE_LOAD_REQ_CONTEXT() override;
    // Does the file work of the request and marks it complete.
    static void Process(HTTP_REQ_CONTEXT* record);

    SAsyncBuffer* m_pEntries = nullptr;
    char* m_pGroupName = nullptr;
    bool m_bIsSave = false;
    int32_t m_FileStatus = 1;  // the event's "status": 0 once any file failed
    int32_t m_Error = 0;
    bool m_bIsGroup = false;
    bool m_bNoFolder = false;
    void* m_pUser = nullptr;
};

// The event type of saves and loads.
constexpr int32_t kEventSaveLoad = 72;

extern SAsyncBuffer* g_pAsyncSaveBuffers;
extern SAsyncBuffer* g_pAsyncLoadBuffers;
extern SAsyncBuffer* g_pAsyncDeleteBuffers;
extern char* g_pAsyncGroup;

// Queue a save of the buffer's used region or a load into the buffer; the
// request id, or -1 (also while a group collects them).
int BufferSaveAsync(int handle, const char* file, int offset, int size, PFN_HttpProcess completion, int64_t value,
                    void* user, bool useGroup, const char* groupName, bool flag = false);
int BufferLoadAsync(int handle, const char* file, int offset, int size, PFN_HttpProcess completion, int64_t value,
                    void* user, bool useGroup, const char* groupName, bool flag = false);
int KickAsyncBuffer(bool isSave, SAsyncBuffer* entries, const char* groupName, bool isGroup, bool flag,
                    PFN_HttpProcess completion, void* user, bool clearPending, bool flag2 = false);
bool IsInBufferGroupOperation();
// The default completion: releases the loads' buffers and makes the result map.
int32_t AsyncSaveLoadCreateUpdateMap(HTTP_REQ_CONTEXT* record, void* user, int32_t* mapOut);

// The group built-ins' bodies (the script errors are raised here).
void BufferAsyncGroupBegin(const char* name);
int BufferAsyncGroupEnd();
int BufferAsyncGroupOption(const char* option, RValue* value);

// Settings the group options store; nothing on this target reads them but the
// save whitelist.
struct AsyncSaveSettings {
    std::string subTitle, slotTitle, ps4TitleId, ps4Fingerprint, ps5TitleId, ps5Fingerprint;
    bool showDialogs = false;
    int32_t padIndex = 0, slotSize = 0, outOfSpaceMessage = 0, accountId = -1, createBackup = 0;
    bool noSpaceDialog = false, retryWhenNoSpace = false;
    std::vector<std::string> whitelist;  // newest first
};
extern AsyncSaveSettings g_AsyncSaveSettings;

// Shutdown: drops the open group and the pending lists.
void FINALIZE_BufferAsync();
