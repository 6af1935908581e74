/*
 * Queues jobs on worker threads or the main thread and holds jobs back until the tokens they wait
 * for are gone. JobManager picks a worker, JobWorker::AddNewJob puts the job in that worker's ring
 * and starts or wakes its thread, and ExecuteJob takes out the first job that is not blocked.
 * Tokens are reference counts in one table shared by the workers; finishing a job drops the token
 * it held, which can unblock jobs in other queues. Where locks nest, the order is m_threadLock,
 * the thread's wake mutex, m_lock, then m_tokenLock.
 */
#include "core/job_manager.h"

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/support.h"
#include "core/error.h"

#include <climits>
#include <cstring>

std::atomic<int64_t> g_CurrJobID{0};
int64_t g_GlobalGameFrame = 0;
// Time the latest Start call spent on launching a thread, in Timing_Time units.
std::atomic<int64_t> DBG_threadstartuptime{0};
JobManager* g_pJobMan = nullptr;

namespace {

constexpr int32_t kInitialQueueCapacity = 8;
constexpr int32_t kMaxCandidates = 8;
// Releasing a token wakes nobody, so a worker whose queued jobs are all blocked looks again after
// this pause.
constexpr int64_t kBlockedPollMicros = 250;

// Frees the job and its own copy of the wait list. It does not touch the held token; FinishJob
// does that.
void FreeJob(Job* job) {
    if (job->m_pWaitTokens != nullptr) VQ_FREE(job->m_pWaitTokens);
    VQ_FREE(job);
}

// Picks among more than eight workers; any cheap generator serves, and keeping it
// apart from the game's random generator leaves the game's draws untouched.
uint32_t NextWorkerRandom() {
    // Each thread has its own state, so no lock is needed. Zero means unseeded, and it must not
    // survive seeding, because shifts and xors of zero give zero for ever.
    thread_local uint32_t state = 0;
    if (state == 0) {
        state = static_cast<uint32_t>(Timing_Time()) ^ static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&state));
        if (state == 0) state = 0x9E3779B9u;
    }
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

bool StopRequested(CThread* thread) {
    thread->m_pTermMutex->Lock();
    bool stop = thread->m_bStopRequested;
    thread->m_pTermMutex->Unlock();
    return stop;
}

// Only sets the flag. A sleeping thread does not notice it until something wakes it or its sleep
// times out.
void RequestStop(CThread* thread) {
    thread->m_pTermMutex->Lock();
    thread->m_bStopRequested = true;
    thread->m_pTermMutex->Unlock();
}

}  // namespace

// ---- JobWorker ----

JobWorker::JobWorker(JobManager* manager, bool threaded, int32_t workerNum)
    : m_bThreaded(threaded), m_workerNum(workerNum), m_pManager(manager) {
    m_capacity = kInitialQueueCapacity;
    m_pQueue = static_cast<Job**>(VQ_ALLOC(sizeof(Job*) * static_cast<size_t>(m_capacity), true));
}

// The thread must be gone before the ring is walked without m_lock. Jobs still queued are freed
// without being run.
JobWorker::~JobWorker() {
    StopThread();
    for (int32_t i = m_readIndex; i != m_writeIndex; i = (i + 1) % m_capacity) FreeJob(m_pQueue[i]);
    VQ_FREE(m_pQueue);
}

// Returns the new job's id, or -1 for a null routine. The job may run, and be freed, before this
// call returns.
int64_t JobWorker::AddNewJob(JobRoutine routine, JobRoutine routine2, int64_t argument, int32_t heldToken,
                             const int32_t* waitTokens, int32_t numWaitTokens) {
    if (routine == nullptr) return -1;

    // The token is taken on the calling thread before the job becomes visible. The caller can then
    // release its own reference straight after queueing without the count reaching zero before the
    // job has run.
    if (heldToken >= 0) m_pManager->AcquireTaskToken(heldToken);
    auto* job = static_cast<Job*>(VQ_ALLOC(sizeof(Job), true));
    // Ids start at 1 and are shared by all the queues, so -1 stays free to mean "no job".
    job->m_id = g_CurrJobID.fetch_add(1) + 1;
    job->m_pRoutine = routine;
    job->m_pRoutine2 = routine2;
    job->m_argument = argument;
    job->m_heldToken = heldToken >= 0 ? heldToken : -1;
    job->m_pWaitTokens = nullptr;
    job->m_numWaitTokens = 0;
    if (numWaitTokens > 0 && waitTokens != nullptr) {
        // The list is copied, so the caller's array need not outlive this call.
        job->m_pWaitTokens = static_cast<int32_t*>(VQ_ALLOC(sizeof(int32_t) * static_cast<size_t>(numWaitTokens), false));
        std::memcpy(job->m_pWaitTokens, waitTokens, sizeof(int32_t) * static_cast<size_t>(numWaitTokens));
        job->m_numWaitTokens = numWaitTokens;
    }
    // Read now, because once the locks are dropped the worker may finish and free the job.
    const int64_t id = job->m_id;

    // Keeps CleanupFinishedThread and StopThread from deleting m_pThread while it is used here.
    MutexGuard threadGuard(m_threadLock);
    CThread* wakeHeld = m_pThread;
    if (wakeHeld != nullptr) {
        while (m_state.load() == JOBWORKER_STOPPING) Timing_Sleep(100);
        // Process holds this mutex from before its empty check until it sleeps. Taking it here
        // means the wake-up below cannot fall between the two and be lost.
        wakeHeld->LockConditionMutex();
    }

    {
        MutexGuard guard(m_lock);
        // One slot stays empty, so that equal read and write indexes can only mean an empty ring.
        // With capacity 8, the job that arrives when 7 are queued makes it grow to 16.
        if (m_count.load() >= m_capacity - 1) {
            int32_t oldCapacity = m_capacity;
            int32_t newCapacity = oldCapacity == 0 ? 2 : oldCapacity * 2;
            m_pQueue = static_cast<Job**>(VQ_REALLOC(m_pQueue, sizeof(Job*) * static_cast<size_t>(newCapacity), true));
            if (m_writeIndex < m_readIndex) {
                // The ring had wrapped: the front part follows the old end.
                std::memcpy(m_pQueue + oldCapacity, m_pQueue, sizeof(Job*) * static_cast<size_t>(m_writeIndex));
                // For example, with capacity 8, read 5 and write 4, slots 0 to 3 are copied to 8
                // to 11 and write becomes 12; the jobs then run unbroken from 5 to 11.
                m_writeIndex += oldCapacity;
            }
            m_capacity = newCapacity;
        }
        m_pQueue[m_writeIndex] = job;
        m_writeIndex = (m_writeIndex + 1) % m_capacity;
        int32_t count = m_count.fetch_add(1) + 1;
        if (count > m_maxCount) m_maxCount = count;

        int32_t state = m_state.load();
        if (state == JOBWORKER_STOPPING) {
            // The thread decided to end after we looked; it leaves without
            // needing our locks, so wait for it and start a fresh one below.
            while (m_state.load() != JOBWORKER_ENDED) Timing_Sleep(100);
            state = JOBWORKER_ENDED;
        }
        if (state == JOBWORKER_ENDED) {
            if (wakeHeld != nullptr) {
                // The mutex belongs to the thread object that DestroyThread deletes, so it is
                // given up first.
                wakeHeld->UnlockConditionMutex();
                wakeHeld = nullptr;
            }
            DestroyThread();
            m_state = JOBWORKER_NO_THREAD;
            state = JOBWORKER_NO_THREAD;
        }
        if (state == JOBWORKER_NO_THREAD) {
            if (wakeHeld != nullptr) {
                wakeHeld->UnlockConditionMutex();
                wakeHeld = nullptr;
            }
            // Does nothing for the main thread's worker, whose jobs wait for JobManager::Process.
            Start();
        } else if (state == JOBWORKER_IDLE && m_pThread != nullptr) {
            // A running worker needs no wake-up: it checks the count again on its next pass.
            m_pThread->WakeUp();
        }
    }

    // Skipped when the thread was replaced above, as its mutex was already released there.
    if (wakeHeld != nullptr && wakeHeld == m_pThread) wakeHeld->UnlockConditionMutex();
    return id;
}

// Blocks until the thread has left, so it must already have ended or been told to stop. The
// callers hold m_threadLock.
void JobWorker::DestroyThread() {
    if (m_pThread == nullptr) return;
    m_pThread->WaitForExit();
    m_pThread->CleanPlatformSpecificData();
    delete m_pThread;
    m_pThread = nullptr;
}

void JobWorker::Start() {
    if (!m_bThreaded) return;
    int64_t started = Timing_Time();
    if (m_pThread != nullptr) {
        dbg_csol->Output("Job worker thread %d being restarted incorrectly\n", m_workerNum);
        m_pThread->WakeUp();
        RequestStop(m_pThread);
        DestroyThread();
    }
    m_pThread = new CThread();
    // Set before the launch, since the new thread may change the state as soon as it runs.
    m_state = JOBWORKER_RUNNING;
    if (!m_pThread->Start(&JobWorkerThreadFunc, this, "Job Worker Thread", 1)) {
        // No thread: the jobs wait until the next job queued here tries again.
        delete m_pThread;
        m_pThread = nullptr;
        m_state = JOBWORKER_NO_THREAD;
    }
    DBG_threadstartuptime = Timing_Time() - started;
}

void* JobWorkerThreadFunc(void* p) {
    auto* thread = static_cast<CThread*>(p);
    auto* worker = static_cast<JobWorker*>(thread->m_pArgument);
    while (!StopRequested(thread)) worker->Process();
    // The thread's last touch of the worker. AddNewJob relies on this when it joins the thread
    // while still holding m_lock.
    worker->m_state = JOBWORKER_ENDED;
    return nullptr;
}

// One pass of the worker loop: try one job, or go idle, or end the thread after m_idleLimit
// without work. Ending is decided under both the wake mutex and m_lock, so AddNewJob sees it
// either before or after queueing, not halfway.
void JobWorker::Process() {
    CThread* thread = m_bThreaded ? m_pThread : nullptr;
    if (m_count.load() > 0) {
        m_state = JOBWORKER_RUNNING;
        if (!ExecuteJob() && thread != nullptr) Timing_Sleep(kBlockedPollMicros);
        return;
    }

    if (thread != nullptr) thread->LockConditionMutex();
    bool sleep = false;
    m_lock.Lock();
    if (m_count.load() == 0) {
        // The first empty pass starts the idle clock and sleeps. A later empty pass ends the
        // thread if the limit has passed; one woken early just sleeps again.
        if (m_state.load() != JOBWORKER_IDLE) {
            m_idleSince = Timing_Time();
            m_state = JOBWORKER_IDLE;
            sleep = true;
        } else if (Timing_Time() - m_idleSince >= m_idleLimit) {
            m_state = JOBWORKER_STOPPING;
            if (thread != nullptr) {
                thread->WakeUp();
                RequestStop(thread);
            }
            m_lock.Unlock();
            if (thread != nullptr) thread->UnlockConditionMutex();
            return;
        } else {
            sleep = true;
        }
    }
    m_lock.Unlock();
    // Sleep only when the queue was found empty: a job queued just before we took
    // the locks must not wait out the idle time.
    if (thread != nullptr) {
        if (sleep)
            thread->SleepUntilWoken(m_idleLimit);  // also gives up the wake mutex
        else
            thread->UnlockConditionMutex();
    }
}

// Returns false only when jobs are queued but each one is blocked by a live token. An empty queue
// counts as success.
bool JobWorker::ExecuteJob() {
    if (m_count.load() == 0) return true;
    Job* job = nullptr;
    {
        MutexGuard guard(m_lock);
        int32_t i = m_readIndex;
        while (i != m_writeIndex &&
               m_pManager->CheckTaskTokensExist(m_pQueue[i]->m_pWaitTokens, m_pQueue[i]->m_numWaitTokens))
            i = (i + 1) % m_capacity;
        if (i == m_writeIndex) return false;
        job = m_pQueue[i];
        // The head job moves into the gap so that only the read index has to advance. This can
        // reorder waiting jobs: with A, B, C queued and only C ready, the queue becomes B, A.
        m_pQueue[i] = m_pQueue[m_readIndex];
        m_pQueue[m_readIndex] = nullptr;
        m_readIndex = (m_readIndex + 1) % m_capacity;
        m_count.fetch_sub(1);
    }
    // Runs with no queue lock held, so the routine may queue further jobs on this same worker.
    RunJob(job);
    return true;
}

void JobWorker::RunJob(Job* job) {
    m_currentJobId = job->m_id;
    try {
        job->m_pRoutine(job->m_argument);
    } catch (...) {
        // A script error unwinding through a main-thread job still frees the
        // job and lets the work waiting for its token go on.
        FinishJob(job);
        throw;
    }
    FinishJob(job);
}

void JobWorker::FinishJob(Job* job) {
    // Copied out because the job is freed before the release. The release comes last, so jobs
    // waiting on the token start only after this one is finished.
    int32_t token = job->m_heldToken;
    FreeJob(job);
    m_currentJobId = -1;
    if (token != -1) m_pManager->ReleaseTaskToken(token);
}

// Joins and deletes a thread that ended from idleness. A worker whose thread is still alive is
// left alone.
void JobWorker::CleanupFinishedThread() {
    MutexGuard threadGuard(m_threadLock);
    if (m_pThread == nullptr) return;
    m_pThread->LockConditionMutex();
    bool ended;
    {
        MutexGuard guard(m_lock);
        ended = m_state.load() == JOBWORKER_ENDED;
    }
    m_pThread->UnlockConditionMutex();
    if (ended) {
        DestroyThread();
        m_state = JOBWORKER_NO_THREAD;
    }
}

// Lets the current job finish, then joins the thread. Jobs left in the queue stay there.
void JobWorker::StopThread() {
    MutexGuard threadGuard(m_threadLock);
    if (m_pThread == nullptr) return;
    RequestStop(m_pThread);
    // The thread may be between its last look at the stop flag and its sleep;
    // keep waking it until it has left.
    while (m_pThread->m_bRunning.load()) {
        m_pThread->WakeUp();
        Timing_Sleep(200);
    }
    DestroyThread();
    m_state = JOBWORKER_NO_THREAD;
}

// ---- JobManager ----

JobManager::JobManager() = default;

JobManager::~JobManager() { Shutdown(); }

// With no workers each step does nothing, so Init can call it first and the destructor can call it
// again.
void JobManager::Shutdown() {
    // Every thread stops before any worker goes away: a running job may still
    // release a token in the table or look at another queue's tokens.
    for (int32_t i = 0; i < m_numWorkers; ++i) m_pWorkers[i]->StopThread();
    for (int32_t i = 0; i < m_numWorkers; ++i) delete m_pWorkers[i];
    delete[] m_pWorkers;
    m_pWorkers = nullptr;
    m_numWorkers = 0;
    delete m_pMainThreadWorker;
    m_pMainThreadWorker = nullptr;
}

// For example, 3 hardware threads give 1 worker, 4 give 2 and 8 give 6.
int32_t JobManager::WorkerCountFor(int hardwareThreads) { return hardwareThreads < 4 ? 1 : hardwareThreads - 2; }

void JobManager::Init() { Init(CThread::GetNumAvailableHardwareThreads()); }

void JobManager::Init(int hardwareThreads) {
    Shutdown();
    int32_t n = WorkerCountFor(hardwareThreads);
    m_pWorkers = new JobWorker*[static_cast<size_t>(n)];
    // Creating a worker starts no thread; the first job queued on it does.
    for (int32_t i = 0; i < n; ++i) m_pWorkers[i] = new JobWorker(this, true, i);
    m_numWorkers = n;
    m_pMainThreadWorker = new JobWorker(this, false, -1);
    m_tokenCounter = 0;
}

// Takes an idle worker with an empty queue at once, otherwise the shortest queue seen, the
// earliest on a tie: counts 3, 1, 1 give the second. The counts are read without locks, so the
// choice is a good guess and not a guarantee.
JobWorker* JobManager::ChooseWorker() {
    const int32_t n = m_numWorkers;
    const int32_t candidates = n < kMaxCandidates ? n : kMaxCandidates;
    JobWorker* best = nullptr;
    int32_t bestCount = INT32_MAX;
    for (int32_t i = 0; i < candidates; ++i) {
        // Up to eight workers are looked at in turn. Beyond that, eight random draws bound the
        // cost, and the same worker may be drawn twice.
        JobWorker* w = n <= kMaxCandidates ? m_pWorkers[i] : m_pWorkers[NextWorkerRandom() % static_cast<uint32_t>(n)];
        int32_t count = w->m_count.load();
        if (count == 0 && w->m_state.load() == JOBWORKER_IDLE) return w;
        if (count < bestCount) {
            best = w;
            bestCount = count;
        }
    }
    return best;
}

int64_t JobManager::AddNewJob(JobRoutine routine, JobRoutine routine2, int64_t argument, int32_t heldToken,
                              const int32_t* waitTokens, int32_t numWaitTokens, bool mainThread) {
    if (routine == nullptr) return -1;
    // Without worker threads, all jobs go to the main thread's queue. Before Init that worker is
    // null too, and the call returns -1.
    JobWorker* worker = (m_numWorkers == 0 || mainThread) ? m_pMainThreadWorker : ChooseWorker();
    if (worker == nullptr) return -1;
    return worker->AddNewJob(routine, routine2, argument, heldToken, waitTokens, numWaitTokens);
}

// Runs main-thread jobs and returns what is left of the budget, never below 0. Time is checked
// after each attempt, so one job is tried even with no budget, and a long job can overrun it.
int64_t JobManager::Process(int64_t budget) {
    const int64_t start = Timing_Time();
    int64_t elapsed = 0;
    if (m_pMainThreadWorker != nullptr) {
        while (m_pMainThreadWorker->QueuedCount() > 0) {
            m_pMainThreadWorker->ExecuteJob();
            elapsed = Timing_Time() - start;
            if (elapsed >= budget) break;
        }
    }
    if (m_numWorkers > 0) {
        // One worker is checked per call, chosen by frame: frame 10 with 4 workers checks worker
        // 2.
        uint64_t index = static_cast<uint64_t>(g_GlobalGameFrame) % static_cast<uint64_t>(m_numWorkers);
        m_pWorkers[index]->CleanupFinishedThread();
    }
    int64_t left = budget - elapsed;
    return left > 0 ? left : 0;
}

// The new token starts with a count of 1, owned by the caller, who must release it before jobs
// waiting on it can run.
int32_t JobManager::GenTaskToken() {
    MutexGuard guard(m_tokenLock);
    int32_t token = m_tokenCounter.load();
    if (token < 0) token = 0;
    // The addition is unsigned because signed overflow is undefined. After 2147483647 the result
    // turns negative and the counter restarts at 0.
    int32_t next = static_cast<int32_t>(static_cast<uint32_t>(token) + 1u);
    m_tokenCounter = next < 0 ? 0 : next;
    m_tokens.Insert(token, 1);
    return token;
}

void JobManager::AcquireTaskToken(int32_t token) {
    bool missing;
    {
        MutexGuard guard(m_tokenLock);
        int32_t* count = m_tokens.Find(token);
        missing = count == nullptr;
        if (count != nullptr) ++*count;
    }
    // Reported after the guard's scope ends, so the error path does not run with the token table
    // locked.
    if (missing) ZZError("JobManager::AcquireTaskToken() - token %d doesn't exist\n", token);
}

void JobManager::ReleaseTaskToken(int32_t token) {
    bool missing = false;
    bool invalid = false;
    int32_t refCount = 0;
    {
        MutexGuard guard(m_tokenLock);
        int32_t* count = m_tokens.Find(token);
        if (count == nullptr) {
            missing = true;
        } else if (*count == 1) {
            // Waiting jobs test for presence, not for the count, so the last release has to remove
            // the entry. A token acquired once after creation goes 2, 1, then gone.
            m_tokens.Delete(token);
        } else if (*count > 1) {
            --*count;
        } else {
            invalid = true;
            refCount = *count;
        }
    }
    if (missing) ZZError("JobManager::ReleaseTaskToken() - token %d doesn't exist\n", token);
    if (invalid)
        ZZError("JobManager::ReleaseTaskToken() - token %d has invalid refcount %d - have you missed an acquire?\n",
                token, refCount);
}

// True means "still blocked": one live token in the list is enough. A null or empty list returns
// false, so a job without wait tokens is ready at once.
bool JobManager::CheckTaskTokensExist(const int32_t* tokens, int32_t count) {
    if (tokens == nullptr || count <= 0) return false;
    MutexGuard guard(m_tokenLock);
    for (int32_t i = 0; i < count; ++i)
        if (m_tokens.Contains(tokens[i])) return true;
    return false;
}
