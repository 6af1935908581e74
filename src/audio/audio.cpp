/*
 * Puts a guarded, error-reporting layer between the program and the zzal engine. Audio_Init
 * installs the memory, file, log, mutex and thread hooks, starts the engine and sets
 * g_AudioInitState to 1, the one value in which Guard lets calls through. Most functions then
 * forward to a ZZAL call and pass its status to CheckZZAL, which stays quiet, warns or reports an
 * error. Audio_Tick runs the engine and turns what it has queued into ds maps posted as async
 * events. Buffers lent to the engine are held with HoldBufferUse and released when a sound is
 * freed or a queue event comes back. Audio_Quit ends the engine, and Audio_FacadeReset clears the
 * state kept here so that Audio_Init can run again.
 */
#include "audio/audio.h"

#include "audio/audio_facade.h"
#include "audio/capture.h"
#include "audio/emitters.h"
#include "audio/engine_lifecycle.h"
#include "audio/audio_mixer.h"
#include "audio/sound_assets.h"
#include "audio/sync_groups.h"

#include "core/console.h"
#include "core/error.h"
#include "core/locks.h"
#include "core/memory_manager.h"
#include "io/async_events.h"
#include "io/buffer_table.h"
#include "io/ds_map.h"
#include "io/load_save.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <unordered_set>

// When set, Audio_Init does nothing and Guard turns calls away without a warning.
bool g_fNoAudio = false;
// Chooses whether Audio_ReportError raises the error through ZZError or only prints it as a
// warning.
bool g_AudioThrowOnError = true;
// 0 before Audio_Init, 1 while the engine is up, 2 after Audio_Quit.
int32_t g_AudioInitState = 0;
// Receives warning text when set; otherwise the text goes to the console.
void (*g_pfnAudioWarning)(const char* text) = nullptr;
void (*g_pfnAudioBusStructsInit)() = nullptr;
void (*g_pfnAudioSetOverlayFlags)(uint32_t flags) = nullptr;

namespace {

// A group file on its way to the engine. The request owns data until Audio_ProcessGroupRequests
// hands it over or frees it; path comes from the engine and is not freed here. Requests are
// processed only in state 2, which Audio_GroupLoad sets once the file is in memory.
struct AudioGroupReq {
    AudioGroupReq* next = nullptr;
    const char* path = nullptr;
    int32_t state = 0;
    uint8_t* data = nullptr;
    size_t length = 0;
    int32_t group = 0;
};
AudioGroupReq* g_pAudioGroupReq = nullptr;
// Ids of sounds whose file has already been found, so that Audio_SoundPlay does not open the file
// on each play.
std::unordered_set<int32_t> g_CheckedStreamIds;

void Warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Warn(const char* format, ...) {
    char text[1024];
    // Text beyond 1023 characters is cut off, since vsnprintf keeps the last byte for the
    // terminator.
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (g_pfnAudioWarning != nullptr)
        g_pfnAudioWarning(text);
    else
        dbg_csol->Output("%s", text);
}

// Gate for calls into the engine. Disabled audio is a normal setup and fails quietly, while a call
// before Audio_Init or after Audio_Quit fails with a warning that names the caller.
bool Guard(const char* name) {
    if (g_fNoAudio) return false;
    if (g_AudioInitState != 1) {
        Warn("Warning: Prevented call into an uninitialised zzal from %s\n", name);
        return false;
    }
    return true;
}

// Returns from the enclosing function itself, with def as the result or with nothing where the
// argument is left empty. __func__ expands at the place of use, so the warning names that
// function.
#define GUARD(def)                       \
    do {                                 \
        if (!Guard(__func__)) return def; \
    } while (0)

// One zzal call whose only result is its status; `name` is the caller's, for
// the warning when the engine is not up.
template <typename... P, typename... A>
void Call(const char* name, zzal_result_t (*fn)(P...), A... args) {
    // Parameter and argument types are deduced as separate packs, so an argument may convert to
    // what the engine function declares, such as int to bool, where a single pack would fail to
    // compile on the mismatch.
    if (Guard(name)) CheckZZAL(fn(args...));
}

// One value read through a zzal getter, whose last parameter is where it
// goes; `fallback` stands when the engine is not up and when the call leaves
// the value untouched.
template <typename T, typename... P, typename... A>
T Get(const char* name, T fallback, zzal_result_t (*fn)(P...), A... args) {
    if (!Guard(name)) return fallback;
    T v = fallback;
    CheckZZAL(fn(args..., &v));
    return v;
}

// ---- platform hooks ----

void* HookAlloc(size_t size) { return MemoryManager::Alloc(size, __FILE__, __LINE__, true); }
// The engine passes the alignment first and MemoryManager takes the size first, so the two are
// swapped here.
void* HookAllocAligned(size_t alignment, size_t size) {
    return MemoryManager::AllocAligned(size, alignment, __FILE__, __LINE__, true);
}
void HookFree(void* p) { MemoryManager::Free(p); }

// The engine gets its result through a callback: whatever onSuccess or onFailure returns is
// returned from here, and the opened file reaches the engine only as the argument of onSuccess.
void* _fopen_zzal(const char* path, void* context, ZZAL_OpenSuccess onSuccess, ZZAL_OpenFailure onFailure) {
    FILE* f = std::fopen(path, "r");
    if (f != nullptr) return onSuccess(f, context);
    return onFailure(context);
}
int _fclose_zzal(void* f) { return std::fclose(static_cast<FILE*>(f)); }
size_t _fread_zzal(void* b, size_t size, size_t count, void* f) { return std::fread(b, size, count, static_cast<FILE*>(f)); }
int _fseek_zzal(void* f, int64_t offset, int origin) { return std::fseek(static_cast<FILE*>(f), offset, origin); }
int64_t _ftell_zzal(void* f) { return std::ftell(static_cast<FILE*>(f)); }

void HookLog(int, const char* text) { Warn("%s", text); }

void* HookMutexCreate() { return new Mutex(""); }
void HookMutexDestroy(void* m) { delete static_cast<Mutex*>(m); }
void HookMutexLock(void* m) { static_cast<Mutex*>(m)->Lock(); }
void HookMutexUnlock(void* m) { static_cast<Mutex*>(m)->Unlock(); }

// Carries the entry point and its argument to the new thread. It lives on the heap because
// HookThreadCreate may return before the thread has read it.
struct StartRecord {
    ZZAL_ThreadEntry function;
    void* argument;
};
void* ThreadEntry(void* p) {
    auto* record = static_cast<StartRecord*>(p);
    // Copied out first, because the record is freed before the engine's function runs, which may
    // be for the whole life of the thread.
    const StartRecord r = *record;
    MemoryManager::Free(record);
    r.function(r.argument);
    return nullptr;
}
void HookThreadCreate(void** out, ZZAL_ThreadEntry function, void* argument) {
    auto* record = static_cast<StartRecord*>(MemoryManager::Alloc(sizeof(StartRecord), __FILE__, __LINE__, true));
    record->function = function;
    record->argument = argument;
    auto* t = new CThread();
    t->m_bStopRequested = false;
    t->m_bPassSelf = false;
    *out = t;
    // The handle is stored in out before the start, so it is in place when the new thread begins.
    // If the start fails, ThreadEntry never runs to free the record, so it is freed here, and out
    // is set to null, which the join and stop hooks accept.
    if (!t->Start(ThreadEntry, record, "", 1)) {
        MemoryManager::Free(record);
        *out = nullptr;
        delete t;
    }
}
// Wakes the thread, raises the stop flag under the mutex that HookThreadStopRequested also takes,
// then waits for the thread to end. The thread object is deleted at the end, so the handle must
// not be used again. A null handle, as a failed start leaves, is ignored.
void HookThreadJoin(void* handle) {
    auto* t = static_cast<CThread*>(handle);
    if (t == nullptr) return;
    t->WakeUp();
    t->m_pTermMutex->Lock();
    t->m_bStopRequested = true;
    t->m_pTermMutex->Unlock();
    t->WaitForExit();
    t->CleanPlatformSpecificData();
    delete t;
}
void HookThreadSleep(uint32_t ms) { CThread::Sleep(ms); }
bool HookThreadStopRequested(void* handle) {
    auto* t = static_cast<CThread*>(handle);
    if (t == nullptr) return false;
    t->m_pTermMutex->Lock();
    const bool stop = t->m_bStopRequested;
    t->m_pTermMutex->Unlock();
    return stop;
}

// ---- ticks ----

void Audio_GenerateEndOfPlaybackEvents() {
    GUARD();
    ZZAL_EndOfPlaybackEvent e{};
    for (;;) {
        const int32_t r = ZZAL_PopEndOfPlaybackEvent(&e);
        if (r != 0) {
            // ZZAL_NOTHING is how the engine says that its queue is empty, so it ends the loop
            // without being reported. Any other non-zero status is reported and ends the loop too,
            // which keeps a lasting failure from spinning here.
            if (r != ZZAL_NOTHING) CheckZZAL(r);
            break;
        }
        // The leading count must match the entries that follow. An entry is a key, a number and a
        // string: numeric entries pass a null string, and text entries pass 0.0 as the number.
        const int32_t map = CreateDsMap(3, "sound_id", static_cast<double>(e.voiceHandle), nullptr, "asset_id",
                                        static_cast<double>(e.assetIndex), nullptr, "was_stopped",
                                        e.wasStopped != 0 ? 1.0 : 0.0, nullptr);
        CreateAsynEventWithDSMap(map, 80);
    }
}

// Fetches the pending queue records in one go and posts an event of type 74 for each. It runs from
// Audio_Tick and also straight after a queue is freed.
void Audio_GenerateQueueEvents() {
    GUARD();
    int32_t n = 0;
    CheckZZAL(ZZAL_QueueGetNumEvents(&n));
    if (n <= 0) return;
    std::vector<ZZAL_QueueEvent> records(static_cast<size_t>(n));
    CheckZZAL(ZZAL_QueueGetEvents(records.data()));
    for (const ZZAL_QueueEvent& e : records) {
        // Undoes the HoldBufferUse made in Audio_QueueBuffer. A buffer queued twice is held twice,
        // and each record gives back one hold.
        ReleaseBufferUse(e.bufferId);
        const int32_t map = CreateDsMap(3, "queue_id", static_cast<double>(e.queueId), nullptr, "buffer_id",
                                        static_cast<double>(e.bufferId), nullptr, "queue_shutdown",
                                        static_cast<double>(e.shutdown), nullptr);
        CreateAsynEventWithDSMap(map, 74);
    }
}

void Audio_ProcessGroupRequests() {
    // link points at the pointer that leads to the current request, either the list head or the
    // previous request's next. Removing a request is then one assignment, with no special case for
    // the first.
    AudioGroupReq** link = &g_pAudioGroupReq;
    while (*link != nullptr) {
        AudioGroupReq* q = *link;
        if (q->state != 2) {
            link = &q->next;
            continue;
        }
        uint32_t tag = 0, size = 0, count = 0;
        // The header takes 20 bytes: the tag is read at offset 8, the size at 12 and the entry
        // count at 16, with the offset table from 20 on. The fields are copied with memcpy, so
        // data need not be aligned for 32-bit reads. In a shorter file they stay 0 and the file is
        // rejected below.
        const bool big = q->length >= 20;
        if (big) {
            std::memcpy(&tag, q->data + 8, 4);
            std::memcpy(&size, q->data + 12, 4);
            std::memcpy(&count, q->data + 16, 4);
        }
        if (big && std::memcmp(q->data + 8, "AUDO", 4) == 0 && size != 0) {
            // Entries whose offset lies outside the file are handed over as absent.
            for (uint32_t i = 0; i < count && 20 + 4ull * i + 4 <= q->length; ++i) {
                // The loop condition stops at the end of the file whatever count claims: 32 bytes
                // leave room for three offsets, at 20, 24 and 28. The 4ull makes the sum 64-bit,
                // so a huge i cannot wrap it round.
                uint32_t offset = 0;
                std::memcpy(&offset, q->data + 20 + 4 * i, 4);
                // An entry needs at least four bytes inside the file. In a 100-byte file offset 96
                // is accepted, while 97 and 0 give null.
                const uint8_t* entry = offset != 0 && offset + 4ull <= q->length ? q->data + offset : nullptr;
                CheckZZAL(ZZAL_WADLoadAssetAudioData(q->group, static_cast<int32_t>(i), entry));
            }
            // data is not freed after this call, because the entries handed over above point into
            // it. Audio_TickGroups frees the blocks that the engine gives back through its unload
            // queue.
            CheckZZAL(ZZAL_GroupLoad(q->group, q->data));
        } else {
            std::printf("Format error loading %s, id=%08x, size=%08x\n", q->path != nullptr ? q->path : "", tag, size);
            // None of a rejected file's data has been given to the engine, so it is released here.
            MemoryManager::Free(q->data);
        }
        *link = q->next;
        delete q;
    }
}

// Handles waiting group files first, then posts an event of type 72 for each group the engine
// reports as loaded, and last frees the memory of unloaded groups.
void Audio_TickGroups() {
    GUARD();
    Audio_ProcessGroupRequests();
    int32_t group = -1;
    for (;;) {
        const int32_t r = ZZAL_GroupPopLoadQueue(&group);
        if (r != 0) {
            if (r != ZZAL_NOTHING) CheckZZAL(r);
            break;
        }
        const int32_t map = CreateDsMap(2, "type", 0.0, "audiogroup_load", "group_id", static_cast<double>(group),
                                        nullptr);
        CreateAsynEventWithDSMap(map, 72);
    }
    uint8_t* data = nullptr;
    for (;;) {
        const int32_t r = ZZAL_GroupPopUnloadQueue(&data);
        if (r != 0) {
            if (r != ZZAL_NOTHING) CheckZZAL(r);
            break;
        }
        // The engine has let go of this block, which was allocated by MemoryManager and so has to
        // go back to it.
        MemoryManager::Free(data);
    }
}

// Moves recorded data out of the engine: each open slot with bytes waiting gets a new buffer of
// exactly that size, sent along with an event of type 73.
void Audio_TickInputs() {
    GUARD();
    int32_t n = 0;
    CheckZZAL(ZZAL_InputGetSlotCount(&n));
    // Every open slot is read by its id, whatever ids earlier stops left free.
    for (int32_t slot : ZZAL_InputGetOpenSlots()) {
        int32_t bytes = 0;
        const int32_t r = ZZAL_InputGetDataSize(slot, &bytes);
        if (r != 0) {
            if (r != ZZAL_NOTHING) CheckZZAL(r);
            continue;
        }
        if (bytes < 1) continue;
        const int buffer = CreateBuffer(bytes, eBuffer_Format_Fast, 0);
        IBuffer* b = GetIBuffer(buffer);
        // If the new buffer cannot be looked up, ZZAL_FAILED stands in for a status. CheckZZAL is
        // skipped in that case below, since the engine was not called and has no message of its
        // own.
        const int32_t got = b != nullptr ? ZZAL_InputGetData(slot, b->m_pData, bytes) : ZZAL_FAILED;
        if (got != 0) {
            if (b != nullptr) CheckZZAL(got);
            dbg_csol->Output("Error: Failed to fetch data for audio input handle %d\n", slot);
            FreeIBuffer(buffer);
            // Ends the pass for this tick; slots further on are read at the next one.
            return;
        }
        // The engine wrote straight into m_pData, so the used size has to be set by hand for
        // readers to see the data.
        b->m_UsedSize = std::min(bytes, b->m_Size);
        const int32_t map = CreateDsMap(3, "buffer_id", static_cast<double>(buffer), nullptr, "channel_index",
                                        static_cast<double>(slot), nullptr, "data_len", static_cast<double>(bytes),
                                        nullptr);
        CreateAsynEventWithDSMapAndBuffer(map, buffer, 73);
    }
}

// The buffer that sound data is taken from: it must exist, be of fixed size and
// hold data; otherwise the error names `caller` and the result is null.
IBuffer* SoundSourceBuffer(const char* caller, int32_t buffer) {
    IBuffer* b = GetIBuffer(buffer);
    if (b == nullptr) {
        Audio_ReportError("%s: invalid buffer id: %d\n", caller, buffer);
        return nullptr;
    }
    if (b->m_Format == eBuffer_Format_Grow) {
        Audio_ReportError("%s: unsupported buffer type (buffer_grow)\n", caller);
        return nullptr;
    }
    // m_UsedSize counts the bytes written, and callers check their offset and length against it,
    // not against the allocated size.
    if (b->m_UsedSize == 0) {
        Audio_ReportError("%s: buffer with index %d is empty\n", caller, buffer);
        return nullptr;
    }
    return b;
}

// A name read through a zzal getter, "<undefined>" where there is none.
template <typename... P, typename... A>
const char* GetName(const char* name, zzal_result_t (*fn)(P...), A... args) {
    const char* text = Get<const char*>(name, nullptr, fn, args...);
    return text != nullptr ? text : "<undefined>";
}

}  // namespace

// Sorts engine results: 0 and 8 are quiet, 1, 2, 3 and 6 give a warning, and 4, 5, 7 and unknown
// values go to Audio_ReportError. The value is handed back unchanged, so a caller can report and
// test it in one expression.
int32_t CheckZZAL(int32_t r) {
    switch (r) {
    case 0:
    case 8: break;
    case 1:
    case 2:
    case 3:
    case 6: Warn("Error: %s", ZZAL_GetErrorMsg()); break;
    case 4:
    case 5:
    case 7: Audio_ReportError("%s", ZZAL_GetErrorMsg()); break;
    default: Audio_ReportError("%s", "Unknown zzal error - please report this as a bug!\n"); break;
    }
    return r;
}

// With g_AudioThrowOnError off this returns to the caller after a warning, so callers must still
// return a failure value of their own after calling it.
void Audio_ReportError(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (g_AudioThrowOnError)
        ZZError("%s", text);
    else
        Warn("Error: %s", text);
}

// Needs no running engine, so the table can be filled before Audio_Init. A null out is ignored.
void Audio_GetFilesystemFunctions(ZZAL_FilesystemFunctions* out) {
    if (out == nullptr) return;
    out->open = _fopen_zzal;
    out->close = _fclose_zzal;
    out->read = _fread_zzal;
    out->seek = _fseek_zzal;
    out->tell = _ftell_zzal;
}

// ---- lifecycle ----

void Audio_Init() {
    if (g_fNoAudio) return;
    static const ZZAL_AllocatorFunctions kAlloc = {HookAlloc, HookAllocAligned, HookFree};
    static ZZAL_FilesystemFunctions files;
    Audio_GetFilesystemFunctions(&files);
    static const ZZAL_LogFunctions kLog = {HookLog};
    static const ZZAL_MutexFunctions kMutex = {HookMutexCreate, HookMutexDestroy, HookMutexLock, HookMutexUnlock};
    static const ZZAL_ThreadFunctions kThreads = {HookThreadCreate, HookThreadJoin, HookThreadSleep,
                                                  HookThreadStopRequested};
    // The hooks go in before ZZAL_Init, so that the memory, locks, threads and log lines it needs
    // while starting already come through them.
    CheckZZAL(ZZAL_SetAllocatorFunctions(&kAlloc));
    CheckZZAL(ZZAL_SetFilesystemFunctions(&files));
    CheckZZAL(ZZAL_SetLogFunctions(&kLog));
    CheckZZAL(ZZAL_SetMutexFunctions(&kMutex));
    CheckZZAL(ZZAL_SetThreadFunctions(&kThreads));
    CheckZZAL(ZZAL_Init());
    g_AudioInitState = 1;
    // Runs after the state is set to 1, so the callback can use functions that pass through Guard.
    if (g_pfnAudioBusStructsInit != nullptr) g_pfnAudioBusStructsInit();
}

// A second call finds state 2 and returns quietly, so both Audio_Quit and Terminate may run at
// shutdown. A call before Audio_Init only gives Guard's warning.
void Audio_Quit() {
    if (g_fNoAudio || g_AudioInitState == 2) return;
    if (!Guard("Audio_Quit")) return;
    CheckZZAL(ZZAL_Quit());
    g_AudioInitState = 2;
}

void Terminate() { Audio_Quit(); }

void Audio_ThrowOnError(bool on) { g_AudioThrowOnError = on; }

void Audio_EngineReportStatus() {
    // With the engine down this is false, so the event is still posted and carries "unavailable".
    const bool available = Audio_EngineIsAvailable();
    const int32_t map = CreateDsMap(2, "event_type", 0.0, "audio_system_status", "status", 0.0,
                                    available ? "available" : "unavailable");
    CreateAsynEventWithDSMap(map, 75);
}

// The engine ticks first, so that events it queues while doing so are posted in the same tick and
// not one later.
void Audio_Tick() {
    GUARD();
    CheckZZAL(ZZAL_Tick());
    Audio_GenerateEndOfPlaybackEvents();
    Audio_GenerateQueueEvents();
    Audio_TickGroups();
    Audio_TickInputs();
}

void Audio_SubTick() { Call(__func__, ZZAL_SubTick); }
void Audio_Suspend() { Call(__func__, ZZAL_Suspend); }
void Audio_Unsuspend() { Call(__func__, ZZAL_Unsuspend); }
void Audio_DevicePause() { Call(__func__, ZZAL_DevicePause); }
void Audio_DeviceResume() { Call(__func__, ZZAL_DeviceResume); }

// ---- listener ----

float Audio_ListenerGetGain(int32_t index) { return Get<float>(__func__, 0.0f, ZZAL_ListenerGetGain, index); }
void Audio_ListenerSetGain(int32_t index, float gain) { Call(__func__, ZZAL_ListenerSetGain, index, gain); }
void Audio_ListenerSetPosition(int32_t index, double x, double y, double z) {
    Call(__func__, ZZAL_ListenerSetPosition, index, x, y, z);
}
void Audio_ListenerSetVelocity(int32_t index, double x, double y, double z) {
    Call(__func__, ZZAL_ListenerSetVelocity, index, x, y, z);
}
void Audio_ListenerSetOrientation(int32_t index, double ax, double ay, double az, double ux, double uy, double uz) {
    Call(__func__, ZZAL_ListenerSetOrientation, index, ax, ay, az, ux, uy, uz);
}
// Returns the id of a new ds map, or -1 when the engine is down or the query fails, in which case
// no map is made.
int32_t Audio_ListenerGetData(int32_t index) {
    GUARD(-1);
    ZZAL_ListenerData d{};
    if (CheckZZAL(ZZAL_ListenerGetData(index, &d)) != 0) return -1;
    return CreateDsMap(12, "x", double(d.position[0]), nullptr, "y", double(d.position[1]), nullptr, "z",
                       double(d.position[2]), nullptr, "vx", double(d.velocity[0]), nullptr, "vy",
                       double(d.velocity[1]), nullptr, "vz", double(d.velocity[2]), nullptr, "lookat_x",
                       double(d.lookAt[0]), nullptr, "lookat_y", double(d.lookAt[1]), nullptr, "lookat_z",
                       double(d.lookAt[2]), nullptr, "up_x", double(d.up[0]), nullptr, "up_y", double(d.up[1]),
                       nullptr, "up_z", double(d.up[2]), nullptr);
}
uint32_t Audio_ListenerGetGlobalMask() { return Get<uint32_t>(__func__, 0u, ZZAL_ListenerGetGlobalMask); }
void Audio_ListenerSetGlobalMask(uint32_t mask) { Call(__func__, ZZAL_ListenerSetGlobalMask, mask); }
int32_t Audio_ListenerGetInfo(int32_t index) {
    GUARD(-1);
    ZZAL_ListenerInfo info{};
    if (CheckZZAL(ZZAL_ListenerGetInfo(index, &info)) != 0) return -1;
    return CreateDsMap(3, "name", 0.0, info.name != nullptr ? info.name : "", "mask", double(info.mask), nullptr,
                       "index", double(info.index), nullptr);
}
int32_t Audio_ListenerGetCount() { return Get<int32_t>(__func__, 0, ZZAL_ListenerGetCount); }

// ---- emitters ----

int32_t Audio_EmitterCreate() { return Get<int32_t>(__func__, -1, ZZAL_EmitterCreate); }
void Audio_EmitterFree(int32_t id) { Call(__func__, ZZAL_EmitterFree, id); }
bool Audio_EmitterExists(int32_t id) { return Get<bool>(__func__, false, ZZAL_EmitterExists, id); }
void Audio_EmitterGetPosition(int32_t id, float* x, float* y, float* z) {
    // The outputs are written on each path, with zeros when the engine is down, so callers need
    // not set them first. All three pointers must be valid.
    float v[3] = {0, 0, 0};
    if (Guard(__func__)) CheckZZAL(ZZAL_EmitterGetPosition(id, v));
    *x = v[0];
    *y = v[1];
    *z = v[2];
}
void Audio_EmitterGetVelocity(int32_t id, float* x, float* y, float* z) {
    float v[3] = {0, 0, 0};
    if (Guard(__func__)) CheckZZAL(ZZAL_EmitterGetVelocity(id, v));
    *x = v[0];
    *y = v[1];
    *z = v[2];
}
void Audio_EmitterSetPosition(int32_t id, double x, double y, double z) {
    Call(__func__, ZZAL_EmitterSetPosition, id, x, y, z);
}
void Audio_EmitterSetVelocity(int32_t id, double x, double y, double z) {
    Call(__func__, ZZAL_EmitterSetVelocity, id, x, y, z);
}
void Audio_EmitterSetFalloff(int32_t id, double reference, double maximum, double factor) {
    Call(__func__, ZZAL_EmitterSetFalloff, id, reference, maximum, factor);
}
float Audio_EmitterGetGain(int32_t id) { return Get<float>(__func__, 0.0f, ZZAL_EmitterGetGain, id); }
void Audio_EmitterSetGain(int32_t id, double gain, int32_t ms) { Call(__func__, ZZAL_EmitterSetGain, id, gain, ms); }
// Pitch getters fall back to 1, the factor that changes nothing, while gain getters fall back to
// 0.
float Audio_EmitterGetPitch(int32_t id) { return Get<float>(__func__, 1.0f, ZZAL_EmitterGetPitch, id); }
void Audio_EmitterSetPitch(int32_t id, double pitch) { Call(__func__, ZZAL_EmitterSetPitch, id, pitch); }
uint32_t Audio_EmitterGetListenerMask(int32_t id) {
    return Get<uint32_t>(__func__, 1u, ZZAL_EmitterGetListenerMask, id);
}
void Audio_EmitterSetListenerMask(int32_t id, uint32_t mask) { Call(__func__, ZZAL_EmitterSetListenerMask, id, mask); }
int32_t Audio_EmitterGetBusHandle(int32_t id) {
    if (!Guard("Audio_EmitterGetBus")) return -1;
    int32_t h = -1;
    // A failed call gives -1 even if the engine had already written to h. The name given to Guard
    // is the one that appears in warnings.
    if (CheckZZAL(ZZAL_EmitterGetBus(id, &h)) != 0) return -1;
    return h;
}
void Audio_EmitterSetBusHandle(int32_t id, int32_t bus) { Call("Audio_EmitterSetBus", ZZAL_EmitterSetBus, id, bus); }

// ---- sounds and voices ----

bool Audio_SoundExists(int32_t id) { return Get<bool>(__func__, false, ZZAL_AudioExists, id); }
int32_t Audio_Find(const char* name) {
    GUARD(-1);
    int32_t id = -1;
    // The status is dropped on purpose of the result: an unknown name raises no warning and shows
    // as -1, provided the engine leaves id alone.
    ZZAL_AudioGetIdFromName(name, &id);
    return id;
}
void Audio_SoundList(std::vector<int32_t>& out) {
    GUARD();
    int32_t n = 0;
    CheckZZAL(ZZAL_AudioGetCount(&n));
    // The vector is grown when needed but not shrunk. With 10 elements passed in and 4 sounds, the
    // ids fill the first 4 and the other 6 keep their old values.
    if (n > 0 && out.size() < static_cast<size_t>(n)) out.resize(static_cast<size_t>(n), 0);
    if (n > 0) CheckZZAL(ZZAL_AudioGetIds(out.data()));
}
const char* Audio_SoundGetName(int32_t id) { return GetName(__func__, ZZAL_AudioGetName, id); }
int32_t Audio_SoundGetType(int32_t id) {
    GUARD(-1);
    // The engine writes an unsigned value, so -1 is stored as its unsigned image and turns back
    // into -1 if nothing is written.
    uint32_t v = static_cast<uint32_t>(-1);
    CheckZZAL(ZZAL_AudioGetType(id, &v));
    return static_cast<int32_t>(v);
}
int32_t Audio_SoundGetGroupId(int32_t id) { return Get<int32_t>(__func__, -1, ZZAL_AudioGetGroupId, id); }
int32_t Audio_SoundGetIdFromVoice(int32_t handle) {
    return Get<int32_t>(__func__, -1, ZZAL_AudioGetIdFromVoice, handle);
}
float Audio_SoundGetDuration(int32_t id) { return Get<float>(__func__, -1.0f, ZZAL_AudioGetDuration, id); }
float Audio_SoundGetGain(int32_t id) { return Get<float>(__func__, 0.0f, ZZAL_AudioGetGain, id); }
void Audio_SoundSetGain(int32_t id, float gain, int32_t ms) { Call(__func__, ZZAL_AudioSetGain, id, gain, ms); }
float Audio_SoundGetPitch(int32_t id) { return Get<float>(__func__, 1.0f, ZZAL_AudioGetPitch, id); }
void Audio_SoundSetPitch(int32_t id, float pitch) { Call(__func__, ZZAL_AudioSetPitch, id, pitch); }
float Audio_SoundGetPlaybackPosition(int32_t id) {
    return Get<float>(__func__, 0.0f, ZZAL_AudioGetPlaybackPosition, id);
}
void Audio_SoundSetPlaybackPosition(int32_t id, float seconds) {
    Call(__func__, ZZAL_AudioSetPlaybackPosition, id, seconds);
}
uint32_t Audio_SoundGetListenerMask(int32_t id) { return Get<uint32_t>(__func__, 0u, ZZAL_AudioGetListenerMask, id); }
void Audio_SoundSetListenerMask(int32_t id, uint32_t mask) { Call(__func__, ZZAL_AudioSetListenerMask, id, mask); }
bool Audio_LoopGetState(int32_t id) { return Get<bool>(__func__, false, ZZAL_LoopGetState, id); }
void Audio_LoopSetState(int32_t id, bool on) { Call(__func__, ZZAL_LoopSetState, id, on); }
double Audio_LoopGetStart(int32_t id) { return Get<double>(__func__, 0.0, ZZAL_LoopGetStart, id); }
double Audio_LoopGetEnd(int32_t id) { return Get<double>(__func__, 0.0, ZZAL_LoopGetEnd, id); }
void Audio_LoopSetStart(int32_t id, double s) { Call(__func__, ZZAL_LoopSetStart, id, s); }
void Audio_LoopSetEnd(int32_t id, double s) { Call(__func__, ZZAL_LoopSetEnd, id, s); }

ZZAL_PlaybackProperties Audio_PlaybackPropsCreate() { return ZZAL_PlaybackProperties{}; }

int32_t Audio_SoundPlay(const ZZAL_PlaybackProperties& props) {
    GUARD(-1);
    const char* path = nullptr;
    CheckZZAL(ZZAL_AudioGetFilepath(props.sound, &path));
    // An empty path means there is no file to look for. Otherwise the file is opened once per
    // sound id, so that a missing one is reported with its path before the engine is asked to play
    // it.
    if (path != nullptr && path[0] != '\0' && g_CheckedStreamIds.count(props.sound) == 0) {
        // The path of a streamed sound is complete already; it must name a file
        // that can be opened.
        FILE* f = std::fopen(path, "rb");
        if (f == nullptr) {
            Audio_ReportError("Failed to find streamed sound with path '%s'\n", path);
            return -1;
        }
        std::fclose(f);
        // Added only after a successful open, so a missing file is looked for again at the next
        // play.
        g_CheckedStreamIds.insert(props.sound);
    }
    int32_t handle = -1;
    // The handle stays -1 unless the engine writes one, so a refused play returns -1 after
    // CheckZZAL has reported it.
    CheckZZAL(ZZAL_AudioPlay(&props, &handle));
    return handle;
}

void Audio_SoundStop(int32_t id) { Call(__func__, ZZAL_AudioStop, id); }
void Audio_SoundPause(int32_t id) { Call(__func__, ZZAL_AudioPause, id); }
void Audio_SoundResume(int32_t id) { Call(__func__, ZZAL_AudioResume, id); }
bool Audio_SoundIsPlaying(int32_t id) { return Get<bool>(__func__, false, ZZAL_AudioIsPlaying, id); }
bool Audio_SoundIsPaused(int32_t id) { return Get<bool>(__func__, false, ZZAL_AudioIsPaused, id); }
void Audio_SoundStopAll(bool immediate) { Call(__func__, ZZAL_AudioStopAll, immediate); }
void Audio_SoundPauseAll() { Call(__func__, ZZAL_AudioPauseAll); }
void Audio_SoundResumeAll() { Call(__func__, ZZAL_AudioResumeAll); }

// ---- engine ----

void Audio_EngineSetNumVoices(int32_t count) { Call(__func__, ZZAL_EngineSetNumVoices, count); }
void Audio_EngineSetFalloffModel(int32_t model) { Call(__func__, ZZAL_EngineSetFalloffModel, model); }
int32_t Audio_EngineGetVersion() { return 1; }
bool Audio_EngineIsAvailable() { return Get<bool>(__func__, false, ZZAL_EngineIsAvailable); }
void Audio_EngineSetDebugMode(bool on) {
    GUARD();
    // A null hook only skips the overlay flags; the engine's debug mode is set either way.
    if (g_pfnAudioSetOverlayFlags != nullptr) g_pfnAudioSetOverlayFlags(on ? kAudioDebugOverlayFlags : 0u);
    CheckZZAL(ZZAL_EngineSetDebugMode(on));
}
ZZAL_DebugSignal Audio_EngineAcquireDebugSignal() {
    ZZAL_DebugSignal signal{};
    GUARD(signal);
    // On failure a fresh, empty signal is returned, so a partly filled one does not reach the
    // caller.
    if (CheckZZAL(ZZAL_EngineAcquireDebugSignal(&signal)) != 0) return ZZAL_DebugSignal{};
    return signal;
}
void Audio_EngineReleaseDebugSignal() { Call(__func__, ZZAL_EngineReleaseDebugSignal); }
std::vector<ZZAL_SourceDebugInfo> Audio_EngineGetDebugInfo() {
    std::vector<ZZAL_SourceDebugInfo> records;
    GUARD(records);
    int32_t count = 0;
    if (CheckZZAL(ZZAL_EngineGetNumSources(&count)) != 0 || count <= 0) return records;
    records.resize(static_cast<size_t>(count));
    // The count is passed along so the engine knows how many records there is room for. A failure
    // empties the list, so callers see no half-filled records.
    if (CheckZZAL(ZZAL_EngineGetDebugInfo(records.data(), count)) != 0) records.clear();
    return records;
}

// ---- groups ----

bool Audio_GroupLoad(int32_t group) {
    GUARD(false);
    int32_t count = 0;
    CheckZZAL(ZZAL_GroupGetCount(&count));
    // Group 0 cannot be loaded through this call. With a count of 3, groups 1 and 2 are accepted.
    if (group <= 0 || group >= count) return false;
    int32_t state = 0;
    const int32_t r = ZZAL_GroupGetLoadState(group, &state);
    if (r != 0) {
        CheckZZAL(r);
        return false;
    }
    // Only state 0 goes on to load, which keeps a group from being read twice while it is loading,
    // loaded or unloading.
    if (state != 0) {
        const char* name = "";
        CheckZZAL(ZZAL_GroupGetName(group, &name));
        const char* text = state == 1   ? "currently loading"
                           : state == 2 ? "already loaded"
                           : state == 3 ? "currently unloading"
                                        : "in an unknown state";
        dbg_csol->Output("audio_group_load() -> Group '%s' is %s\n", name != nullptr ? name : "", text);
        return false;
    }
    auto* q = new AudioGroupReq();
    q->group = group;
    CheckZZAL(ZZAL_GroupGetPath(group, &q->path));
    // Group files are read from the bundle through the confined file layer.
    size_t length = 0;
    q->data = q->path != nullptr ? LoadSave::ReadBundleFile(q->path, &length) : nullptr;
    if (q->data == nullptr) {
        std::printf("Failed to load %s\n", q->path != nullptr ? q->path : "");
        // There is no data to free here, and the request is not in the list yet, so deleting it is
        // enough.
        delete q;
        return false;
    }
    q->length = length;
    // The read above has already finished, so the request is ready at once and the call below
    // takes it off the list again.
    q->state = 2;
    q->next = g_pAudioGroupReq;
    g_pAudioGroupReq = q;
    Audio_ProcessGroupRequests();
    return true;
}
// Only asks for the unload. The file's memory is released later, when Audio_TickGroups takes it
// from the engine's unload queue.
bool Audio_GroupUnload(int32_t group) {
    GUARD(false);
    return CheckZZAL(ZZAL_GroupUnload(group)) == 0;
}
bool Audio_GroupIsLoaded(int32_t group) {
    GUARD(false);
    int32_t state = 0;
    // If the query fails, state stays 0 and the group counts as not loaded.
    CheckZZAL(ZZAL_GroupGetLoadState(group, &state));
    return state == 2;
}
double Audio_GroupGetLoadProgress(int32_t group) {
    return Get<double>(__func__, 0.0, ZZAL_GroupGetLoadProgress, group);
}
const char* Audio_GroupGetName(int32_t group) { return GetName(__func__, ZZAL_GroupGetName, group); }
void Audio_GroupStopAll(int32_t group) { Call(__func__, ZZAL_GroupStopAll, group); }
float Audio_GroupGetGain(int32_t group) { return Get<float>(__func__, 0.0f, ZZAL_GroupGetGain, group); }
void Audio_GroupSetGain(int32_t group, float gain, int32_t ms) { Call(__func__, ZZAL_GroupSetGain, group, gain, ms); }
std::vector<int32_t> Audio_GroupGetAssetIds(int32_t group) {
    std::vector<int32_t> out;
    GUARD(out);
    int32_t n = 0;
    CheckZZAL(ZZAL_GroupGetNumAssets(group, &n));
    if (n <= 0) return out;
    std::vector<int32_t> scratch(static_cast<size_t>(n), 0);
    CheckZZAL(ZZAL_GroupGetAssetIds(group, scratch.data()));
    out = scratch;
    return out;
}

// ---- buffer sounds, queues, streams ----

int32_t Audio_BufferSoundCreate(int32_t buffer, int32_t type, int32_t rate, int32_t offset, int32_t length,
                                int32_t channels) {
    GUARD(-1);
    IBuffer* b = SoundSourceBuffer("audio_create_buffer_sound", buffer);
    if (b == nullptr) return -1;
    // 1 is buffer_u8 and 4 is buffer_s16. The engine numbers its formats differently, so they are
    // passed on as 1 and 2.
    if (type != 1 && type != 4) {
        Audio_ReportError("audio_create_buffer_sound: unsupported format (use buffer_u8 or buffer_s16)\n");
        return -1;
    }
    if (rate < 8000 || rate > 48000) {
        Audio_ReportError(
            "audio_create_buffer_sound: unsupported sample rate (use a value between 8kHz and 48kHz)\n");
        return -1;
    }
    if (offset < 0) {
        Audio_ReportError("audio_create_buffer_sound: offset cannot be a negative value\n");
        return -1;
    }
    // The sum is made in 64 bits: an offset and a length of 2000000000 each would overflow 32 bits
    // and could slip past the check.
    if (static_cast<int64_t>(offset) + length > b->m_UsedSize) {
        Audio_ReportError(
            "audio_create_buffer_sound: not enough data in buffer to create sound with offset %d length %d\n",
            offset, length);
        return -1;
    }
    // The cast turns a negative count into a very large number, so one comparison limits channels
    // to 0, 1 and 2.
    if (static_cast<uint32_t>(channels) > 2) {
        Audio_ReportError("audio_create_buffer_sound: channels should be audio_mono, audio_stereo, or audio_3d\n");
        return -1;
    }
    // A negative length makes the sum above smaller and passes that check, so this one is needed
    // as well.
    if (length <= 0) {
        Audio_ReportError("audio_create_buffer_sound: length must be greater than zero\n");
        return -1;
    }
    int32_t id = -1;
    CheckZZAL(ZZAL_BufferSoundCreate(b->m_pData, buffer, type == 1 ? 1 : 2, rate, offset, length, channels, &id));
    if (id == -1) return -1;
    // The engine was given a pointer into the buffer, so the buffer is marked as in use until
    // Audio_BufferSoundFree. The hold is taken only once a sound exists, so a failed call leaves
    // nothing to release.
    HoldBufferUse(buffer);
    return id;
}

bool Audio_BufferSoundFree(int32_t id) {
    GUARD(false);
    int32_t buffer = -1;
    // The engine names the buffer the sound was made from. If it stays -1 there is no hold to give
    // back and the call returns false.
    CheckZZAL(ZZAL_BufferSoundFree(id, &buffer));
    if (buffer == -1) return false;
    ReleaseBufferUse(buffer);
    return true;
}

int32_t Audio_QueueCreate(int32_t type, int32_t rate, int32_t channels, bool postEvents) {
    GUARD(-1);
    if (static_cast<uint32_t>(channels) > 2) {
        Audio_ReportError("audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d\n");
        return -1;
    }
    if (rate < 8000 || rate > 48000) {
        Audio_ReportError("audio_create_play_queue: unsupported sample rate (use a value between 8kHz and 48kHz)\n");
        return -1;
    }
    if (type != 1 && type != 4) {
        Audio_ReportError("audio_create_play_queue: unsupported format (use buffer_u8 or buffer_s16)\n");
        return -1;
    }
    int32_t id = -1;
    CheckZZAL(ZZAL_QueueCreate(type == 1 ? 1 : 2, rate, channels, postEvents, &id));
    return id;
}

bool Audio_QueueFree(int32_t id) {
    GUARD(false);
    if (CheckZZAL(ZZAL_QueueFree(id)) != 0) return false;
    // Takes the pending queue events now, so that their buffers are released without waiting for
    // the next tick.
    Audio_GenerateQueueEvents();
    return true;
}

int32_t Audio_QueueBuffer(int32_t queue, int32_t buffer, int32_t offset, int32_t length) {
    GUARD(-1);
    IBuffer* b = SoundSourceBuffer("audio_queue_sound", buffer);
    if (b == nullptr) return -1;
    if (offset < 0) {
        Audio_ReportError("audio_queue_sound: offset cannot be a negative value\n");
        return -1;
    }
    if (static_cast<int64_t>(offset) + length > b->m_UsedSize) {
        Audio_ReportError("audio_queue_sound: not enough data in buffer to queue sound with offset %d and length %d\n",
                          offset, length);
        return -1;
    }
    if (length <= 0) {
        Audio_ReportError("audio_queue_sound: length must be greater than zero\n");
        return -1;
    }
    int32_t handle = -1;
    CheckZZAL(ZZAL_QueueBuffer(queue, b->m_pData, buffer, offset, length, &handle));
    // Taken per queued piece and given back by Audio_GenerateQueueEvents when that piece's record
    // arrives. No handle means no record, so no hold.
    if (handle != -1) HoldBufferUse(buffer);
    return handle;
}

int32_t Audio_StreamCreate(const char* name) {
    GUARD(-1);
    char path[1024];
    // Stays empty when the name is found in neither place, which is what the check below looks
    // for.
    path[0] = '\0';
    // Names resolve only inside the save area and the bundle; the save area wins.
    if (name != nullptr && LoadSave::SaveFileExists(name))
        LoadSave::_GetSaveFileName(path, sizeof path, name);
    else if (name != nullptr && LoadSave::BundleFileExists(name))
        LoadSave::_GetBundleFileName(path, sizeof path, name);
    if (path[0] == '\0') {
        Audio_ReportError("audio_create_stream: could not find file '%s'\n", name != nullptr ? name : "");
        return -1;
    }
    int32_t id = -1;
    // The file has just been found, so Audio_SoundPlay can skip its own check for this id.
    if (CheckZZAL(ZZAL_StreamCreate(path, 1, &id)) == 0) g_CheckedStreamIds.insert(id);
    return id;
}

int32_t Audio_StreamFree(int32_t id) {
    GUARD(-1);
    if (CheckZZAL(ZZAL_StreamFree(id)) != 0) return -1;
    // Should the engine use the id again for another stream, that stream's file must be checked
    // afresh.
    g_CheckedStreamIds.erase(id);
    return 1;
}

// ---- recording ----

int32_t Audio_InputStart(int32_t device) { return Get<int32_t>(__func__, -1, ZZAL_InputStart, device); }
int32_t Audio_InputStop(int32_t slot) {
    GUARD(-1);
    return CheckZZAL(ZZAL_InputStop(slot)) == 0 ? 0 : -1;
}
void Audio_InputPause() { Call(__func__, ZZAL_InputPause); }
void Audio_InputResume() { Call(__func__, ZZAL_InputResume); }
int32_t Audio_InputGetCount() { return Get<int32_t>(__func__, 0, ZZAL_InputEnumerateDevices); }
int32_t Audio_InputGetInfo(int32_t device) {
    GUARD(-1);
    const char* name = nullptr;
    if (CheckZZAL(ZZAL_InputGetInfo(device, &name)) != 0) return -1;
    // Format, rate and channels are fixed values and not read from the device. The 4 is the number
    // that Audio_BufferSoundCreate takes for buffer_s16, and 16000 lies within its rate limits.
    return CreateDsMap(5, "name", 0.0, name != nullptr ? name : "", "index", double(device), nullptr, "data_format",
                       4.0, nullptr, "sample_rate", 16000.0, nullptr, "channels", 0.0, nullptr);
}

// ---- sync groups ----

int32_t Audio_SyncGroupCreate(bool loop) { return Get<int32_t>(__func__, -1, ZZAL_SyncGroupCreate, loop); }
void Audio_SyncGroupFree(int32_t id) { Call(__func__, ZZAL_SyncGroupFree, id); }
void Audio_SyncGroupPlay(int32_t id) { Call(__func__, ZZAL_SyncGroupPlay, id); }
void Audio_SyncGroupStop(int32_t id) { Call(__func__, ZZAL_SyncGroupStop, id); }
void Audio_SyncGroupPause(int32_t id) { Call(__func__, ZZAL_SyncGroupPause, id); }
void Audio_SyncGroupResume(int32_t id) { Call(__func__, ZZAL_SyncGroupResume, id); }
int32_t Audio_SyncGroupAddSound(int32_t id, int32_t sound) {
    return Get<int32_t>(__func__, -1, ZZAL_SyncGroupAddSound, id, sound);
}
float Audio_SyncGroupGetPlaybackPosition(int32_t id) {
    return Get<float>(__func__, 0.0f, ZZAL_SyncGroupGetPlaybackPosition, id);
}
bool Audio_SyncGroupIsPlaying(int32_t id) { return Get<bool>(__func__, false, ZZAL_SyncGroupIsPlaying, id); }
bool Audio_SyncGroupIsPaused(int32_t id) { return Get<bool>(__func__, false, ZZAL_SyncGroupIsPaused, id); }

// ---- buses by handle ----

std::vector<int32_t> Audio_BusGetEmitterIdsOf(int32_t bus) {
    std::vector<int32_t> out;
    if (!Guard("Audio_BusGetEmitterIds")) return out;
    int32_t n = 0;
    CheckZZAL(ZZAL_BusGetNumEmitters(bus, &n));
    // A failed count leaves n at 0 and so gives an empty list.
    if (n <= 0) return out;
    std::vector<int32_t> scratch(static_cast<size_t>(n), 0);
    CheckZZAL(ZZAL_BusGetEmitterIds(bus, scratch.data()));
    return scratch;
}
void Audio_BusClearEmittersOf(int32_t bus) { Call("Audio_BusClearEmitters", ZZAL_BusClearEmitters, bus); }
double Audio_BusGetParameterOf(int32_t bus, int32_t parameter) {
    return Get<double>("Audio_BusGetParameter", 0.0, ZZAL_BusGetParameter, bus,
                       static_cast<ZZAL_BusParameter>(parameter));
}
void Audio_BusSetParameterOf(int32_t bus, int32_t parameter, double value) {
    Call("Audio_BusSetParameter", ZZAL_BusSetParameter, bus, static_cast<ZZAL_BusParameter>(parameter), value);
}

// ---- conversions ----

double Audio_LinToDb(double linear) {
    // Minus infinity is the decibel value of silence, so the fallback here agrees with the 0.0
    // that Audio_DbToLin falls back to.
    return Get<double>(__func__, -std::numeric_limits<double>::infinity(), ZZAL_LinToDb, linear);
}
double Audio_DbToLin(double decibels) { return Get<double>(__func__, 0.0, ZZAL_DbToLin, decibels); }

// Shutdown of the facade's own state for the next run.
void Audio_FacadeReset() {
    while (g_pAudioGroupReq != nullptr) {
        AudioGroupReq* q = g_pAudioGroupReq;
        g_pAudioGroupReq = q->next;
        // A request still in the list was not handed over, so its data is still owned here.
        if (q->data != nullptr) MemoryManager::Free(q->data);
        delete q;
    }
    g_CheckedStreamIds.clear();
    g_AudioInitState = 0;
}

bool Audio_CheckUsable(const char* name) { return Guard(name); }
