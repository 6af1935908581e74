// Locks and threads: the three primitives behind all multithreading of the runtime.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

// A recursive lock. The label names the lock for the reader; it is not stored.
class Mutex {
public:
    explicit Mutex(const char* label = nullptr);
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Init(const char* label);
    bool Lock();
    void Unlock();

private:
    pthread_mutex_t m_mutex;
};

// A plain exclusive lock: a read-write lock taken only as a writer. Plain data, so
// it can live in a global or inside another record; Init before first use.
struct SLock {
    pthread_rwlock_t m_lock;

    void Init();
    void Lock();
    void Unlock();
};

// Scoped holders.
class MutexGuard {
public:
    explicit MutexGuard(Mutex& m) : m_m(m) { m_m.Lock(); }
    ~MutexGuard() { m_m.Unlock(); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;
private:
    Mutex& m_m;
};

class SLockGuard {
public:
    explicit SLockGuard(SLock& l) : m_l(l) { m_l.Lock(); }
    ~SLockGuard() { m_l.Unlock(); }
    SLockGuard(const SLockGuard&) = delete;
    SLockGuard& operator=(const SLockGuard&) = delete;
private:
    SLock& m_l;
};

// The wake channel of a thread: a recursive mutex, a condition variable and the
// number of holds the owning side has on the mutex.
struct CThreadWakeData {
    pthread_mutex_t m_mutex;
    pthread_cond_t m_cond;
    std::atomic<int32_t> m_holdCount{0};
};

class CThread {
public:
    using EntryFn = void* (*)(void*);

    CThread();
    ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    bool Start(EntryFn entry, void* argument, const char* name, int priority = 0);
    void WaitForExit();
    // Returns 0 when woken, 1 when the time ran out, -1 on any other wait error.
    int SleepUntilWoken(int64_t timeoutMicros);
    void WakeUp();
    void LockConditionMutex();
    void UnlockConditionMutex();
    void CleanPlatformSpecificData();

    static void Sleep(int64_t milliseconds);
    static int GetNumAvailableHardwareThreads();

    pthread_t m_handle{};
    int32_t m_createResult = 0;
    bool m_bStopRequested = false;
    std::atomic<bool> m_bRunning{false};
    bool m_bPassSelf = true;
    void* m_pArgument = nullptr;
    EntryFn m_pEntry = nullptr;
    Mutex* m_pTermMutex;
    std::atomic<bool> m_bSleeping{false};
    CThreadWakeData* m_pWake = nullptr;

private:
    static void* ThreadBody(void* self);
    bool m_bJoinable = false;
};
