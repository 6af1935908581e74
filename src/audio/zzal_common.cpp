/*
 * Holds the global tables of function pointers through which the audio engine allocates, reads
 * files, logs, locks and runs threads, along with the wrappers that call them. The pointers start
 * null, so the matching ZZAL_Set...Functions call has to come before the first use of a group; a
 * null table selects the defaults built on the C and C++ runtime. Failures are reported as a code
 * plus text in one shared message buffer. The end of the code converts between linear gain and
 * decibels and maps numeric ids to sound objects.
 */
#include "audio/zzal_common.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

namespace zzal {

// Inside namespace zzal an unqualified malloc, free or fopen means these pointers and not the C
// library, which is why the defaults below spell out std::.
void* (*malloc)(size_t) = nullptr;
void* (*aligned_alloc)(size_t, size_t) = nullptr;
void (*free)(void*) = nullptr;
void* (*fopen)(const char*, void*, ZZAL_OpenSuccess, ZZAL_OpenFailure) = nullptr;
int (*fclose)(void*) = nullptr;
size_t (*fread)(void*, size_t, size_t, void*) = nullptr;
int (*fseek)(void*, int64_t, int) = nullptr;
int64_t (*ftell)(void*) = nullptr;

// One buffer for the whole process. A success does not clear it, so the text describes the latest
// failure and means something only after a call has returned an error code.
char error::m_msg[1024] = {};

// Hands the code back so that a caller can store the message and return in a single statement.
zzal_result_t error::Set(zzal_result_t code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(m_msg, sizeof m_msg, format, args);
    va_end(args);
    return code;
}

void (*log::_log)(int, const char*) = nullptr;

void log::_prelog(int level, const char* format, ...) {
    char text[1024] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // With no hook installed the text is formatted and then dropped, so logging before setup is
    // harmless.
    if (_log != nullptr) _log(level, text);
}

void* (*mutex::_create)() = nullptr;
void (*mutex::_destroy)(void*) = nullptr;
void (*mutex::_lock)(void*) = nullptr;
void (*mutex::_unlock)(void*) = nullptr;

// Calls the create hook at once, so a mutex with static storage would need the hooks installed
// before its constructor runs.
mutex::mutex() : m_handle(_create()) {}
mutex::~mutex() {
    if (m_handle != nullptr) _destroy(m_handle);
}
// The null left in the source keeps its destructor from destroying a handle that now belongs here.
// The moved-from mutex must not be locked, since lock passes the handle on unchecked.
mutex::mutex(mutex&& other) noexcept : m_handle(other.m_handle) { other.m_handle = nullptr; }
mutex& mutex::operator=(mutex&& other) noexcept {
    // Without this test a self-move would destroy the handle and then keep it.
    if (this != &other) {
        if (m_handle != nullptr) _destroy(m_handle);
        m_handle = other.m_handle;
        other.m_handle = nullptr;
    }
    return *this;
}
void mutex::lock() { _lock(m_handle); }
void mutex::unlock() { _unlock(m_handle); }

void (*thread::_create)(void**, ZZAL_ThreadEntry, void*) = nullptr;
void (*thread::_join)(void*) = nullptr;
void (*thread::_sleep)(uint32_t) = nullptr;
bool (*thread::_stop_requested)(void*) = nullptr;

thread::thread(ZZAL_ThreadEntry function, void* argument) { _create(&m_handle, function, argument); }
thread::~thread() { join(); }
thread::thread(thread&& other) noexcept : m_handle(other.m_handle) { other.m_handle = nullptr; }
// Swapping avoids blocking here: the thread held before moves into other and is joined when that
// object is destroyed, joined or restarted.
thread& thread::operator=(thread&& other) noexcept {
    std::swap(m_handle, other.m_handle);
    return *this;
}
void thread::start(ZZAL_ThreadEntry function, void* argument) {
    join();
    _create(&m_handle, function, argument);
}
// The handle is cleared only after the hook returns, so the running function can still poll
// stop_requested through this object while the join waits. A second call does nothing.
void thread::join() {
    if (m_handle != nullptr) {
        _join(m_handle);
        m_handle = nullptr;
    }
}
bool thread::stop_requested() const { return m_handle != nullptr && _stop_requested(m_handle); }
void thread::sleep(uint32_t milliseconds) { _sleep(milliseconds); }

}  // namespace zzal

namespace {

// Default hooks.
void* DefaultAllocate(size_t size) { return std::calloc(1, size == 0 ? 1 : size); }
void* DefaultAllocateAligned(size_t, size_t size) { return DefaultAllocate(size); }
void DefaultFree(void* memory) { std::free(memory); }

// The result is whatever the chosen callback returns, not the FILE itself; a null path takes the
// failure route like a file that cannot be opened.
void* DefaultOpen(const char* path, void* context, ZZAL_OpenSuccess onSuccess, ZZAL_OpenFailure onFailure) {
    FILE* f = path != nullptr ? std::fopen(path, "rb") : nullptr;
    if (f == nullptr) return onFailure != nullptr ? onFailure(context) : nullptr;
    return onSuccess != nullptr ? onSuccess(f, context) : nullptr;
}
int DefaultClose(void* file) { return std::fclose(static_cast<FILE*>(file)); }
size_t DefaultRead(void* buffer, size_t size, size_t count, void* file) {
    return std::fread(buffer, size, count, static_cast<FILE*>(file));
}
// fseeko takes an off_t where fseek takes a long, which is only 32 bits wide on some platforms.
int DefaultSeek(void* file, int64_t offset, int origin) { return fseeko(static_cast<FILE*>(file), offset, origin); }
int64_t DefaultTell(void* file) { return ftello(static_cast<FILE*>(file)); }

void DefaultLog(int, const char* text) { std::fputs(text, stdout); }

// Recursive, so a thread that already holds the lock can take it again, provided it unlocks as
// many times.
void* DefaultMutexCreate() { return new std::recursive_mutex(); }
void DefaultMutexDestroy(void* handle) { delete static_cast<std::recursive_mutex*>(handle); }
void DefaultMutexLock(void* handle) { static_cast<std::recursive_mutex*>(handle)->lock(); }
void DefaultMutexUnlock(void* handle) { static_cast<std::recursive_mutex*>(handle)->unlock(); }

struct DefaultThread {
    std::thread thread;
    std::atomic<bool> stop{false};
};
// The handle is published before the thread starts, because the new thread may ask for its stop
// flag straight away. If starting fails, the handle is reset to null before the record is freed,
// so a later join has nothing to touch.
void DefaultThreadCreate(void** out, ZZAL_ThreadEntry function, void* argument) {
    auto* record = new DefaultThread();
    *out = record;
    try {
        record->thread = std::thread(function, argument);
    } catch (...) {
        *out = nullptr;
        delete record;
        throw;
    }
}
void DefaultThreadJoin(void* handle) {
    auto* record = static_cast<DefaultThread*>(handle);
    if (record == nullptr) return;
    if (record->thread.joinable()) {
        // Joining also requests the stop. The flag must be set before the wait, or a function that
        // loops until stop_requested would never return.
        record->stop.store(true);
        record->thread.join();
    }
    delete record;
}
void DefaultThreadSleep(uint32_t milliseconds) {
    if (milliseconds == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
bool DefaultThreadStopRequested(void* handle) {
    return handle != nullptr && static_cast<DefaultThread*>(handle)->stop.load();
}

}  // namespace

zzal_result_t ZZAL_SetAllocatorFunctions(const ZZAL_AllocatorFunctions* t) {
    if (t == nullptr) {
        zzal::malloc = DefaultAllocate;
        zzal::aligned_alloc = DefaultAllocateAligned;
        zzal::free = DefaultFree;
        return ZZAL_OK;
    }
    // The whole table is checked before any pointer is assigned, so a rejected table leaves the
    // earlier hooks in force. The other setters follow the same rule.
    if (t->allocate == nullptr || t->allocate_aligned == nullptr || t->free == nullptr)
        return zzal::error::Set(ZZAL_NULL_ARGUMENT, "Required allocator function was not supplied\n");
    zzal::malloc = t->allocate;
    zzal::aligned_alloc = t->allocate_aligned;
    zzal::free = t->free;
    return ZZAL_OK;
}

zzal_result_t ZZAL_SetFilesystemFunctions(const ZZAL_FilesystemFunctions* t) {
    if (t == nullptr) {
        zzal::fopen = DefaultOpen;
        zzal::fclose = DefaultClose;
        zzal::fread = DefaultRead;
        zzal::fseek = DefaultSeek;
        zzal::ftell = DefaultTell;
        return ZZAL_OK;
    }
    if (t->open == nullptr || t->close == nullptr || t->read == nullptr || t->seek == nullptr || t->tell == nullptr)
        return zzal::error::Set(ZZAL_NULL_ARGUMENT, "Required filesystem function was not supplied\n");
    zzal::fopen = t->open;
    zzal::fclose = t->close;
    zzal::fread = t->read;
    zzal::fseek = t->seek;
    zzal::ftell = t->tell;
    return ZZAL_OK;
}

zzal_result_t ZZAL_SetLogFunctions(const ZZAL_LogFunctions* t) {
    if (t == nullptr) {
        zzal::log::_log = DefaultLog;
        return ZZAL_OK;
    }
    if (t->log == nullptr) return zzal::error::Set(ZZAL_NULL_ARGUMENT, "Required logging function was not supplied\n");
    zzal::log::_log = t->log;
    return ZZAL_OK;
}

// Swap tables only while no mutex exists: a live handle would otherwise reach lock and destroy
// functions that did not create it. The same holds for thread handles.
zzal_result_t ZZAL_SetMutexFunctions(const ZZAL_MutexFunctions* t) {
    if (t == nullptr) {
        zzal::mutex::_create = DefaultMutexCreate;
        zzal::mutex::_destroy = DefaultMutexDestroy;
        zzal::mutex::_lock = DefaultMutexLock;
        zzal::mutex::_unlock = DefaultMutexUnlock;
        return ZZAL_OK;
    }
    if (t->create == nullptr || t->destroy == nullptr || t->lock == nullptr || t->unlock == nullptr)
        return zzal::error::Set(ZZAL_NULL_ARGUMENT, "Required mutex function was not supplied\n");
    zzal::mutex::_create = t->create;
    zzal::mutex::_destroy = t->destroy;
    zzal::mutex::_lock = t->lock;
    zzal::mutex::_unlock = t->unlock;
    return ZZAL_OK;
}

zzal_result_t ZZAL_SetThreadFunctions(const ZZAL_ThreadFunctions* t) {
    if (t == nullptr) {
        zzal::thread::_create = DefaultThreadCreate;
        zzal::thread::_join = DefaultThreadJoin;
        zzal::thread::_sleep = DefaultThreadSleep;
        zzal::thread::_stop_requested = DefaultThreadStopRequested;
        return ZZAL_OK;
    }
    if (t->create == nullptr || t->join == nullptr || t->sleep == nullptr || t->stop_requested == nullptr)
        return zzal::error::Set(ZZAL_NULL_ARGUMENT, "Required thread function was not supplied\n");
    zzal::thread::_create = t->create;
    zzal::thread::_join = t->join;
    zzal::thread::_sleep = t->sleep;
    zzal::thread::_stop_requested = t->stop_requested;
    return ZZAL_OK;
}

const char* ZZAL_GetErrorMsg() { return zzal::error::m_msg; }

// A gain of 1 gives 0 dB and 0.5 gives about -6.02 dB; 0 gives minus infinity and a negative gain
// NaN, both still with ZZAL_OK.
zzal_result_t ZZAL_LinToDb(double linear, double* out) {
    if (out == nullptr) return zzal::error::Set(ZZAL_NULL_ARGUMENT, "A given parameter was nullptr\n");
    *out = 20.0 * std::log10(linear);
    return ZZAL_OK;
}

// Inverse of ZZAL_LinToDb: -20 dB gives 10^-1 = 0.1.
zzal_result_t ZZAL_DbToLin(double decibels, double* out) {
    if (out == nullptr) return zzal::error::Set(ZZAL_NULL_ARGUMENT, "A given parameter was nullptr\n");
    *out = std::pow(10.0, decibels / 20.0);
    return ZZAL_OK;
}

// Starts at 400001, above the id ranges of the four tables below, which end at 399999.
int32_t g_NoiseHandleIndex = BASE_SOUND_INDEX + 1;

std::vector<cAudio_Sound*> g_AudioAssets;
std::vector<cAudio_Sound*> g_AudioBufferSounds;
std::vector<cAudio_Sound*> g_AudioQueues;
std::vector<cAudio_Sound*> mStreamSounds;

// The hundred-thousands digit picks the table and the remainder is the position in it: 200007
// gives q = 2 and r = 7, so g_AudioQueues[7]. Ids under 100000 index g_AudioAssets directly. A
// position past the end gives null, and callers must also expect null from an empty slot.
cAudio_Sound* Audio_GetSound(int32_t id) {
    if (id < 0) return nullptr;
    const int32_t q = id / 100000;
    const size_t r = static_cast<size_t>(id % 100000);
    const std::vector<cAudio_Sound*>* table = &g_AudioAssets;
    if (q == 1) table = &g_AudioBufferSounds;
    else if (q == 2) table = &g_AudioQueues;
    else if (q == 3) table = &mStreamSounds;
    return r < table->size() ? (*table)[r] : nullptr;
}
