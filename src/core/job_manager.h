// The job manager: short pieces of work run away from the frame on a small pool
// of worker threads, plus a queue that the main thread drains in the frame's
// spare time. Jobs may wait for task tokens, reference-counted integers that
// other work holds until it has finished. A job returns nothing to the manager;
// work that must reach the game posts its own result.
#pragma once

#include "core/hash_map.h"
#include "core/locks.h"

#include <atomic>
#include <cstdint>

class JobManager;

using JobRoutine = void (*)(int64_t argument);

// Id of the last job made; grows by one for every job.
extern std::atomic<int64_t> g_CurrJobID;

// Frames run since start (advanced by the frame loop); picks the worker whose
// ended thread Process cleans up.
extern int64_t g_GlobalGameFrame;

// Microseconds the last worker thread start took.
extern std::atomic<int64_t> DBG_threadstartuptime;

// One queued job, owned by its worker's queue until it runs.
struct Job {
    int64_t m_id;
    JobRoutine m_pRoutine;
    JobRoutine m_pRoutine2;      // unused second routine slot
    int64_t m_argument;
    int32_t m_heldToken;         // -1 = none; released after the job ran
    int32_t* m_pWaitTokens;      // copy of the tokens the job waits for, or null
    int32_t m_numWaitTokens;
};

enum JobWorkerState : int32_t {
    JOBWORKER_NO_THREAD = 0,
    JOBWORKER_RUNNING = 1,
    JOBWORKER_IDLE = 2,
    JOBWORKER_STOPPING = 3,
    JOBWORKER_ENDED = 4,
};

class JobWorker {
public:
    JobWorker(JobManager* manager, bool threaded, int32_t workerNum);
    ~JobWorker();
    JobWorker(const JobWorker&) = delete;
    JobWorker& operator=(const JobWorker&) = delete;

    // Queues a job; returns its id, or -1 for a null routine.
    int64_t AddNewJob(JobRoutine routine, JobRoutine routine2, int64_t argument, int32_t heldToken,
                      const int32_t* waitTokens, int32_t numWaitTokens);
    // Starts (or restarts) the worker's thread; threaded workers only.
    void Start();
    // One pass of the worker thread's loop.
    void Process();
    // Runs the first queued job whose tokens have all been released. True when the
    // queue was empty or a job ran; false when every queued job still waits.
    bool ExecuteJob();
    // Joins and frees a thread that has ended.
    void CleanupFinishedThread();
    // Stops the thread, if any, waits for it and frees it. Queued jobs stay queued.
    void StopThread();

    int32_t QueuedCount() const { return m_count.load(); }
    int32_t GetState() const { return m_state.load(); }

    bool m_bThreaded;
    CThread* m_pThread = nullptr;
    Job** m_pQueue = nullptr;
    int32_t m_readIndex = 0;
    int32_t m_writeIndex = 0;
    std::atomic<int32_t> m_count{0};
    int32_t m_capacity = 0;
    int32_t m_maxCount = 0;
    int32_t m_workerNum;
    std::atomic<int32_t> m_state{JOBWORKER_NO_THREAD};
    std::atomic<int64_t> m_currentJobId{-1};
    Mutex m_lock{"JobWorker"};
    int64_t m_idleSince = -1;

    // How long an idle thread waits for work before it ends, in microseconds.
    int64_t m_idleLimit = 10000000;

private:
    friend void* JobWorkerThreadFunc(void* thread);
    void DestroyThread();
    void RunJob(Job* job);
    void FinishJob(Job* job);

    JobManager* m_pManager;
    // Held by whoever creates, replaces or frees the thread object, so that no
    // queuing thread touches a thread object that another one is freeing. The
    // worker thread itself never takes it.
    Mutex m_threadLock{"JobWorkerThread"};
};

// Entry of a worker thread: runs the worker's passes until asked to stop.
void* JobWorkerThreadFunc(void* thread);

class JobManager {
public:
    JobManager();
    ~JobManager();
    JobManager(const JobManager&) = delete;
    JobManager& operator=(const JobManager&) = delete;

    // Makes the workers for the hardware thread count the platform reports.
    void Init();
    // Makes the workers for the given hardware thread count.
    void Init(int hardwareThreads);
    void Start() {}

    // Pool size for a hardware thread count: 1 below 4 threads, else two fewer.
    static int32_t WorkerCountFor(int hardwareThreads);

    // Queues a job and returns its id, or -1. With mainThread set (or no pool
    // workers) the job runs only inside Process.
    int64_t AddNewJob(JobRoutine routine, JobRoutine routine2, int64_t argument, int32_t heldToken,
                      const int32_t* waitTokens, int32_t numWaitTokens, bool mainThread);
    // Runs main-thread jobs for up to budget microseconds, then lets one worker
    // clean up an ended thread. Returns the budget left (never negative).
    int64_t Process(int64_t budget);

    int32_t GenTaskToken();
    void AcquireTaskToken(int32_t token);
    void ReleaseTaskToken(int32_t token);
    // True when any of the tokens is still held; false for no tokens.
    bool CheckTaskTokensExist(const int32_t* tokens, int32_t count);

    JobWorker** m_pWorkers = nullptr;
    int32_t m_numWorkers = 0;
    JobWorker* m_pMainThreadWorker = nullptr;
    std::atomic<int32_t> m_tokenCounter{0};
    CHashMap<int32_t, int32_t, JobKeyHash> m_tokens{8};  // token -> reference count
    Mutex m_tokenLock{"JobManager"};

private:
    JobWorker* ChooseWorker();
    void Shutdown();
};

extern JobManager* g_pJobMan;
