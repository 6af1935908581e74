#include "core/locks.h"

#include "core/console.h"
#include "core/support.h"

#include <cerrno>
#include <ctime>
#include <thread>
#include <unistd.h>

// ---- Mutex ----

Mutex::Mutex(const char* label) { Init(label); }

Mutex::~Mutex() { pthread_mutex_destroy(&m_mutex); }

void Mutex::Init(const char* /*label*/) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

bool Mutex::Lock() { return pthread_mutex_lock(&m_mutex) == 0; }

void Mutex::Unlock() { pthread_mutex_unlock(&m_mutex); }

// ---- SLock ----

void SLock::Init() { pthread_rwlock_init(&m_lock, nullptr); }
void SLock::Lock() { pthread_rwlock_wrlock(&m_lock); }
void SLock::Unlock() { pthread_rwlock_unlock(&m_lock); }

// ---- CThread ----

CThread::CThread() : m_pTermMutex(new Mutex("TermMutex")) {}

CThread::~CThread() {
    if (m_bJoinable) {
        // An owner that forgot to join: do not leave a running thread behind
        // a destroyed object.
        WaitForExit();
    }
    CleanPlatformSpecificData();
    delete m_pTermMutex;
}

void* CThread::ThreadBody(void* p) {
    auto* self = static_cast<CThread*>(p);
    self->m_pEntry(self->m_bPassSelf ? static_cast<void*>(self) : self->m_pArgument);
    self->m_bRunning = false;
    return nullptr;
}

bool CThread::Start(EntryFn entry, void* argument, const char* name, int /*priority*/) {
    // One platform thread per object at a time: a second start before the first
    // thread was joined would lose its handle and pull its wake channel away.
    if (m_bJoinable) return false;
    m_pEntry = entry;
    m_pArgument = argument;
    m_bRunning = true;

    // A thread object started again after a join gets a fresh wake channel.
    CleanPlatformSpecificData();
    m_pWake = new CThreadWakeData();
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (pthread_mutex_init(&m_pWake->m_mutex, &attr) != 0)
        dbg_csol->Output("Error creating thread wake mutex\n");
    pthread_mutexattr_destroy(&attr);
    if (pthread_cond_init(&m_pWake->m_cond, nullptr) != 0)
        dbg_csol->Output("Error creating thread wake condition variable\n");

    m_createResult = pthread_create(&m_handle, nullptr, &CThread::ThreadBody, this);
    if (m_createResult != 0) {
        m_bRunning = false;
        return false;
    }
    m_bJoinable = true;
    if (name != nullptr) {
        // Thread names are limited to 15 characters plus the terminator.
        char shortName[16] = {};
        for (int i = 0; i < 15 && name[i] != '\0'; ++i) shortName[i] = name[i];
        pthread_setname_np(m_handle, shortName);
    }
    return true;
}

void CThread::WaitForExit() {
    if (!m_bJoinable) return;
    pthread_join(m_handle, nullptr);
    m_bJoinable = false;
}

int CThread::SleepUntilWoken(int64_t timeoutMicros) {
    if (m_pWake == nullptr) return -1;
    pthread_mutex_lock(&m_pWake->m_mutex);
    m_pWake->m_holdCount.fetch_add(1);
    // Give up every hold this thread had, so the wait releases the mutex entirely.
    while (m_pWake->m_holdCount.load() >= 2) {
        m_pWake->m_holdCount.fetch_sub(1);
        pthread_mutex_unlock(&m_pWake->m_mutex);
    }
    m_bSleeping = true;
    // WakeUp clears the sleeping flag under the wake mutex, so the flag tells a
    // real wake-up from a spurious return of the wait: only the first ends it.
    int rc = 0;
    if (timeoutMicros >= 0) {
        // The time asked is measured by the runtime's clock (Timing_Time). The
        // wait's own clock may run at another rate, so a wait that ran out before
        // the runtime's clock reached the end goes on for what is left.
        int64_t end;
        if (__builtin_add_overflow(Timing_Time(), timeoutMicros, &end)) end = INT64_MAX;
        int64_t left = timeoutMicros;
        for (;;) {
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            const int64_t nowMicros = static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
            int64_t micros;
            if (__builtin_add_overflow(nowMicros, left, &micros)) micros = INT64_MAX;
            timespec until{};
            until.tv_sec = static_cast<time_t>(micros / 1000000);
            until.tv_nsec = static_cast<long>((micros % 1000000) * 1000);
            while (m_bSleeping && rc == 0) rc = pthread_cond_timedwait(&m_pWake->m_cond, &m_pWake->m_mutex, &until);
            if (rc != ETIMEDOUT || !m_bSleeping) break;
            left = end - Timing_Time();
            if (left <= 0) break;
            rc = 0;
        }
    } else {
        while (m_bSleeping && rc == 0) rc = pthread_cond_wait(&m_pWake->m_cond, &m_pWake->m_mutex);
    }
    // A wake-up that came in while the time ran out still counts as a wake-up.
    if (!m_bSleeping) rc = 0;
    m_bSleeping = false;
    m_pWake->m_holdCount.fetch_sub(1);
    pthread_mutex_unlock(&m_pWake->m_mutex);
    if (rc == 0) return 0;
    if (rc == ETIMEDOUT) return 1;
    return -1;
}

void CThread::WakeUp() {
    if (m_pWake == nullptr) return;
    LockConditionMutex();
    if (m_bSleeping) {
        pthread_cond_signal(&m_pWake->m_cond);
        m_bSleeping = false;
    }
    UnlockConditionMutex();
}

void CThread::LockConditionMutex() {
    if (m_pWake == nullptr) return;
    pthread_mutex_lock(&m_pWake->m_mutex);
    m_pWake->m_holdCount.fetch_add(1);
}

void CThread::UnlockConditionMutex() {
    if (m_pWake == nullptr) return;
    m_pWake->m_holdCount.fetch_sub(1);
    pthread_mutex_unlock(&m_pWake->m_mutex);
}

void CThread::CleanPlatformSpecificData() {
    if (m_pWake == nullptr) return;
    pthread_mutex_destroy(&m_pWake->m_mutex);
    pthread_cond_destroy(&m_pWake->m_cond);
    delete m_pWake;
    m_pWake = nullptr;
}

void CThread::Sleep(int64_t milliseconds) {
    if (milliseconds <= 0) return;
    timespec req{static_cast<time_t>(milliseconds / 1000), static_cast<long>((milliseconds % 1000) * 1000000)};
    while (nanosleep(&req, &req) != 0 && errno == EINTR) {
    }
}

int CThread::GetNumAvailableHardwareThreads() {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}
