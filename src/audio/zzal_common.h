// What every part of the audio engine shares: result codes and the message
// buffer, the id space, the platform hooks (allocator, files, log, mutexes,
// threads) with the mutex and thread wrappers over them, logging, the check that
// follows a call into the source-and-buffer core, and the linear / decibel
// conversions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

using zzal_result_t = int32_t;

enum : zzal_result_t {
    ZZAL_OK = 0,
    ZZAL_FAILED = 1,
    ZZAL_NOT_INITIALISED = 2,
    ZZAL_NULL_ARGUMENT = 3,
    ZZAL_NOT_ALLOWED = 4,
    ZZAL_NO_SUCH_ASSET = 5,
    ZZAL_NO_SUCH_VOICE = 6,
    ZZAL_OUT_OF_RANGE = 7,
    ZZAL_NOTHING = 8,
};

// Hook tables, in slot order.
struct ZZAL_AllocatorFunctions {
    void* (*allocate)(size_t size);
    void* (*allocate_aligned)(size_t alignment, size_t size);
    void (*free)(void* memory);
};
using ZZAL_OpenSuccess = void* (*)(void* file, void* context);
using ZZAL_OpenFailure = void* (*)(void* context);
struct ZZAL_FilesystemFunctions {
    void* (*open)(const char* path, void* context, ZZAL_OpenSuccess onSuccess, ZZAL_OpenFailure onFailure);
    int (*close)(void* file);
    size_t (*read)(void* buffer, size_t size, size_t count, void* file);
    int (*seek)(void* file, int64_t offset, int origin);
    int64_t (*tell)(void* file);
};
struct ZZAL_LogFunctions {
    void (*log)(int level, const char* text);
};
struct ZZAL_MutexFunctions {
    void* (*create)();
    void (*destroy)(void* handle);
    void (*lock)(void* handle);
    void (*unlock)(void* handle);
};
using ZZAL_ThreadEntry = void (*)(void* argument);
struct ZZAL_ThreadFunctions {
    // Writes the handle to *out before the thread starts running.
    void (*create)(void** out, ZZAL_ThreadEntry function, void* argument);
    void (*join)(void* handle);
    void (*sleep)(uint32_t milliseconds);
    bool (*stop_requested)(void* handle);
};

zzal_result_t ZZAL_SetAllocatorFunctions(const ZZAL_AllocatorFunctions* table);
zzal_result_t ZZAL_SetFilesystemFunctions(const ZZAL_FilesystemFunctions* table);
zzal_result_t ZZAL_SetLogFunctions(const ZZAL_LogFunctions* table);
zzal_result_t ZZAL_SetMutexFunctions(const ZZAL_MutexFunctions* table);
zzal_result_t ZZAL_SetThreadFunctions(const ZZAL_ThreadFunctions* table);

const char* ZZAL_GetErrorMsg();
zzal_result_t ZZAL_LinToDb(double linear, double* out);
zzal_result_t ZZAL_DbToLin(double decibels, double* out);

namespace zzal {

extern void* (*malloc)(size_t size);
extern void* (*aligned_alloc)(size_t alignment, size_t size);
extern void (*free)(void* memory);
extern void* (*fopen)(const char* path, void* context, ZZAL_OpenSuccess onSuccess, ZZAL_OpenFailure onFailure);
extern int (*fclose)(void* file);
extern size_t (*fread)(void* buffer, size_t size, size_t count, void* file);
extern int (*fseek)(void* file, int64_t offset, int origin);
extern int64_t (*ftell)(void* file);

struct error {
    static char m_msg[1024];
    // Stores the formatted text (cut to 1023 characters) and answers the code.
    static zzal_result_t Set(zzal_result_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));
};

struct log {
    static void (*_log)(int level, const char* text);
    static void _prelog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// One lock made through the mutex hooks; movable, not copyable.
class mutex {
public:
    static void* (*_create)();
    static void (*_destroy)(void*);
    static void (*_lock)(void*);
    static void (*_unlock)(void*);

    mutex();
    ~mutex();
    mutex(mutex&& other) noexcept;
    mutex& operator=(mutex&& other) noexcept;
    mutex(const mutex&) = delete;
    mutex& operator=(const mutex&) = delete;

    void lock();
    void unlock();

private:
    void* m_handle = nullptr;
};

// Holds a zzal::mutex for a scope.
class lock_guard {
public:
    explicit lock_guard(mutex& m) : m_mutex(m) { m_mutex.lock(); }
    ~lock_guard() { m_mutex.unlock(); }
    lock_guard(const lock_guard&) = delete;
    lock_guard& operator=(const lock_guard&) = delete;

private:
    mutex& m_mutex;
};

// One thread made through the thread hooks, or none.
class thread {
public:
    static void (*_create)(void**, ZZAL_ThreadEntry, void*);
    static void (*_join)(void*);
    static void (*_sleep)(uint32_t);
    static bool (*_stop_requested)(void*);

    thread() = default;
    thread(ZZAL_ThreadEntry function, void* argument);
    ~thread();
    thread(thread&& other) noexcept;
    thread& operator=(thread&& other) noexcept;
    thread(const thread&) = delete;
    thread& operator=(const thread&) = delete;

    // Starts the thread; a thread still held is joined first.
    void start(ZZAL_ThreadEntry function, void* argument);
    void join();
    bool stop_requested() const;
    bool joinable() const { return m_handle != nullptr; }
    static void sleep(uint32_t milliseconds);

private:
    void* m_handle = nullptr;
};

}  // namespace zzal

// Reads and clears the core's error code; logs a failure at level 2 with the step
// it followed. Answers the code.
int __CheckAL(const char* step, const char* file, const char* function, int line);

// The id space shared by everything that plays.
constexpr int32_t BASE_SOUND_INDEX = 400000;
// The next voice handle (from BASE_SOUND_INDEX + 1); never reset while the process lives.
extern int32_t g_NoiseHandleIndex;

class cAudio_Sound;
// The tables behind asset-like ids (filled by the asset, buffer-sound, queue and
// stream layers).
extern std::vector<cAudio_Sound*> g_AudioAssets;
extern std::vector<cAudio_Sound*> g_AudioBufferSounds;
extern std::vector<cAudio_Sound*> g_AudioQueues;
extern std::vector<cAudio_Sound*> mStreamSounds;
// Resolves an asset-like id to its object, or null.
cAudio_Sound* Audio_GetSound(int32_t id);
