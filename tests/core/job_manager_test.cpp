/*
 * Exercises job queueing, token waits and worker thread lifetime, mostly through a job that
 * appends its argument and thread id to the Record that g_record points at. Jobs queued for the
 * main thread run only when a test calls Process, so their order can be stepped and checked
 * directly. Pool jobs run at their own pace, so tests poll an atomic or a worker's state with
 * WaitUntil before asserting. Tests that need a stable queue park jobs behind a token and release
 * it later. The fixture resets the shared pointer, frame number and captured errors around each
 * test.
 */
#include "core/job_manager.h"
#include "core/ref_string.h"
#include "core_error_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Polls until the condition holds; false if it never does within a generous limit.
bool WaitUntil(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The condition is tested again after each sleep and before the deadline, so a thread that
    // oversleeps past the limit still gets one last check.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// What the test jobs write into: which arguments ran, in order, and on which thread.
struct Record {
    // Guards order and threads, which several workers write at once; count is atomic so that it
    // can be polled without the lock.
    std::mutex lock;
    std::vector<int64_t> order;
    std::set<std::thread::id> threads;
    std::atomic<int> count{0};
};
// Job routines receive only an int64_t, so the place to write to has to be reached through a
// global.
Record* g_record = nullptr;

void RecordJob(int64_t argument) {
    {
        std::lock_guard<std::mutex> guard(g_record->lock);
        g_record->order.push_back(argument);
        g_record->threads.insert(std::this_thread::get_id());
    }
    // Raised only after the entry is stored, so a test that sees count at N finds at least N
    // entries in order.
    g_record->count.fetch_add(1);
}

class JobManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_record = &record;
        // Process picks the worker to clean up by frame number, and the idle thread test relies on
        // frame 0 meaning worker 0.
        g_GlobalGameFrame = 0;
        CoreErrors().Clear();
    }
    void TearDown() override {
        // Locals of the test body, job managers included, are destroyed before this runs.
        g_record = nullptr;
        CoreErrors().Clear();
    }
    // The message of the last error shown; the report around it ends with it.
    static bool LastErrorEndsWith(const std::string& message) {
        const std::string& report = CoreErrors().first;
        // The size test must come first: with a shorter report the subtraction would wrap and
        // compare would throw.
        return report.size() >= message.size() && report.compare(report.size() - message.size(), message.size(), message) == 0;
    }
    // The final true selects the main thread queue, and a held value of -1 means the job holds no
    // token.
    int64_t AddMain(JobManager& jm, int64_t argument, const int32_t* wait = nullptr, int32_t waitCount = 0,
                    int32_t held = -1) {
        return jm.AddNewJob(&RecordJob, nullptr, argument, held, wait, waitCount, true);
    }
    int64_t AddPool(JobManager& jm, int64_t argument, const int32_t* wait = nullptr, int32_t waitCount = 0,
                    int32_t held = -1) {
        return jm.AddNewJob(&RecordJob, nullptr, argument, held, wait, waitCount, false);
    }

    Record record;
};

TEST_F(JobManagerTest, WorkerCountFollowsHardwareThreads) {
    // Two hardware threads are left out of the pool, but it never drops below one worker: 6 gives
    // 4, while 1, 2 and 3 all give 1.
    const int table[][2] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {6, 4}, {16, 14}};
    for (const auto& row : table) EXPECT_EQ(JobManager::WorkerCountFor(row[0]), row[1]) << row[0];

    JobManager jm;
    jm.Init(6);
    ASSERT_EQ(jm.m_numWorkers, 4);
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(jm.m_pWorkers[i]->m_bThreaded);
        EXPECT_EQ(jm.m_pWorkers[i]->m_workerNum, i);
        EXPECT_EQ(jm.m_pWorkers[i]->GetState(), JOBWORKER_NO_THREAD);  // threads start with the first job
        EXPECT_EQ(jm.m_pWorkers[i]->m_pThread, nullptr);
    }
    ASSERT_NE(jm.m_pMainThreadWorker, nullptr);
    EXPECT_FALSE(jm.m_pMainThreadWorker->m_bThreaded);
    EXPECT_EQ(jm.m_pMainThreadWorker->m_workerNum, -1);

    jm.Init();  // the platform's own count
    EXPECT_EQ(jm.m_numWorkers, JobManager::WorkerCountFor(CThread::GetNumAvailableHardwareThreads()));
}

TEST_F(JobManagerTest, RefusesNullRoutineAndUninitialisedManager) {
    JobManager uninitialised;
    EXPECT_EQ(uninitialised.AddNewJob(&RecordJob, nullptr, 1, -1, nullptr, 0, false), -1);
    // With no workers set up, the whole budget comes back unspent.
    EXPECT_EQ(uninitialised.Process(100), 100);

    JobManager jm;
    jm.Init(4);
    EXPECT_EQ(jm.AddNewJob(nullptr, nullptr, 1, -1, nullptr, 0, false), -1);
    EXPECT_EQ(jm.AddNewJob(nullptr, nullptr, 1, -1, nullptr, 0, true), -1);
}

TEST_F(JobManagerTest, PoolJobsRunOnWorkerThreads) {
    for (int hardware : {6, 20}) {  // 20: more than eight workers, chosen at random
        // Declared before the manager, so it is destroyed after it and outlives the workers that
        // write to it.
        Record local;
        g_record = &local;
        JobManager jm;
        jm.Init(hardware);
        std::vector<int64_t> ids;
        for (int64_t i = 0; i < 200; ++i) ids.push_back(AddPool(jm, i));
        for (size_t i = 1; i < ids.size(); ++i) EXPECT_GT(ids[i], ids[i - 1]);
        ASSERT_TRUE(WaitUntil([&] { return local.count.load() == 200; }));
        std::lock_guard<std::mutex> guard(local.lock);
        std::set<int64_t> seen(local.order.begin(), local.order.end());
        // 200 runs and 200 distinct arguments together show that no job was lost or run twice.
        EXPECT_EQ(seen.size(), 200u);
        EXPECT_EQ(local.threads.count(std::this_thread::get_id()), 0u);
    }
}

TEST_F(JobManagerTest, MainThreadJobsRunOnlyInProcess) {
    JobManager jm;
    jm.Init(6);
    for (int64_t i = 0; i < 3; ++i) EXPECT_GE(AddMain(jm, i), 0);
    // Gives a pool thread time to pick up one of these jobs by mistake before the count is
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(record.count.load(), 0);
    EXPECT_EQ(jm.m_pMainThreadWorker->QueuedCount(), 3);

    // A spent budget still runs one job, and nothing is left of it.
    EXPECT_EQ(jm.Process(0), 0);
    EXPECT_EQ(record.count.load(), 1);

    int64_t left = jm.Process(5000000);
    EXPECT_EQ(record.count.load(), 3);
    EXPECT_GT(left, 0);
    EXPECT_LE(left, 5000000);
    EXPECT_EQ(record.order, (std::vector<int64_t>{0, 1, 2}));
    EXPECT_EQ(record.threads, std::set<std::thread::id>{std::this_thread::get_id()});
    EXPECT_EQ(jm.Process(500), 500);  // nothing queued
}

TEST_F(JobManagerTest, WrappedRingGrowsInOrder) {
    JobManager jm;
    jm.Init(6);
    JobWorker* w = jm.m_pMainThreadWorker;
    for (int64_t i = 0; i < 6; ++i) AddMain(jm, i);
    // Each zero budget call runs one job, leaving a single job at index 5 so that later additions
    // pass the end of the ring.
    for (int i = 0; i < 5; ++i) jm.Process(0);
    EXPECT_EQ(w->m_readIndex, 5);
    for (int64_t i = 6; i < 16; ++i) AddMain(jm, i);  // wraps, then grows with the ring wrapped
    EXPECT_EQ(w->m_capacity, 16);
    // The peak is the one job left over plus the ten added. Growing has to copy from the read
    // index onwards, or the order checked below would break.
    EXPECT_EQ(w->m_maxCount, 11);
    jm.Process(5000000);
    std::vector<int64_t> expected;
    for (int64_t i = 0; i < 16; ++i) expected.push_back(i);
    EXPECT_EQ(record.order, expected);
}

TEST_F(JobManagerTest, TokenWaitBlocksOnlyThatJob) {
    JobManager jm;
    jm.Init(6);
    int32_t token = jm.GenTaskToken();
    // The blocked job goes in first, so the first two Process calls must step over it to run 1 and
    // 2, and the third finds nothing it may run.
    AddMain(jm, 100, &token, 1);
    AddMain(jm, 1);
    AddMain(jm, 2);
    jm.Process(0);
    jm.Process(0);
    jm.Process(0);
    EXPECT_EQ(record.order, (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(jm.m_pMainThreadWorker->QueuedCount(), 1);
    // False means jobs are queued but none can run; the empty queue further down gives true.
    EXPECT_FALSE(jm.m_pMainThreadWorker->ExecuteJob());  // every queued job waits

    // GenTaskToken leaves one reference with its caller, so this single release removes the token
    // and frees the job.
    jm.ReleaseTaskToken(token);
    jm.Process(0);
    EXPECT_EQ(record.order, (std::vector<int64_t>{1, 2, 100}));
    EXPECT_TRUE(jm.m_pMainThreadWorker->ExecuteJob());  // empty queue
}

TEST_F(JobManagerTest, WorkerRunsJobsBehindABlockedOne) {
    JobManager jm;
    jm.Init(3);  // one pool worker, so every job shares its queue
    int32_t token = jm.GenTaskToken();
    AddPool(jm, 100, &token, 1);
    AddPool(jm, 1);
    AddPool(jm, 2);
    ASSERT_TRUE(WaitUntil([&] { return record.count.load() == 2; }));
    EXPECT_EQ(jm.m_pWorkers[0]->QueuedCount(), 1);
    jm.ReleaseTaskToken(token);
    // Nothing is queued after the release, so the worker has to notice by itself that the job is
    // no longer blocked.
    ASSERT_TRUE(WaitUntil([&] { return record.count.load() == 3; }));
    std::lock_guard<std::mutex> guard(record.lock);
    EXPECT_EQ(record.order.back(), 100);
}

// A job that holds a token finishes before the job that waits for it starts.
std::atomic<bool> g_producerDone{false};
// -1 means the consumer has not run, 0 that it ran too early, 1 that it ran after the producer
// finished.
std::atomic<int> g_consumerSawProducer{-1};

void ProducerJob(int64_t) {
    // The delay leaves plenty of time for a consumer that is not held back to start first and
    // record 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    g_producerDone = true;
}
void ConsumerJob(int64_t) { g_consumerSawProducer = g_producerDone.load() ? 1 : 0; }

TEST_F(JobManagerTest, HeldTokenHoldsBackDependentJob) {
    g_producerDone = false;
    g_consumerSawProducer = -1;
    JobManager jm;
    jm.Init(6);
    int32_t token = jm.GenTaskToken();
    // Must be queued before the release below: the producer takes its own reference here, and
    // without it the count would reach zero and the consumer would be free to start.
    jm.AddNewJob(&ProducerJob, nullptr, 0, token, nullptr, 0, false);
    jm.ReleaseTaskToken(token);  // now only the producer holds it
    jm.AddNewJob(&ConsumerJob, nullptr, 0, -1, &token, 1, false);
    ASSERT_TRUE(WaitUntil([&] { return g_consumerSawProducer.load() != -1; }));
    EXPECT_EQ(g_consumerSawProducer.load(), 1);
    EXPECT_FALSE(jm.CheckTaskTokensExist(&token, 1));
    EXPECT_FALSE(CoreErrors().occurred);
}

TEST_F(JobManagerTest, QueueChoiceFavoursShortestQueue) {
    JobManager jm;
    jm.Init(4);  // two pool workers
    int32_t token = jm.GenTaskToken();
    // All three wait on the token, so no queue drains while it is inspected. Job 0 goes to worker
    // 0, job 1 to the empty worker 1, and job 2 meets a 1 to 1 tie and goes to worker 0.
    for (int64_t i = 0; i < 3; ++i) AddPool(jm, i, &token, 1);
    EXPECT_EQ(jm.m_pWorkers[0]->QueuedCount(), 2);  // equal counts go to the earlier worker
    EXPECT_EQ(jm.m_pWorkers[1]->QueuedCount(), 1);
    jm.ReleaseTaskToken(token);
    ASSERT_TRUE(WaitUntil([&] { return record.count.load() == 3; }));
}

TEST_F(JobManagerTest, TokenTableCountsAndReports) {
    JobManager jm;
    jm.Init(4);
    int32_t a = jm.GenTaskToken();
    int32_t b = jm.GenTaskToken();
    EXPECT_NE(a, b);
    EXPECT_TRUE(jm.CheckTaskTokensExist(&a, 1));
    // A zero count or a null list names no tokens, so there is nothing to wait for.
    EXPECT_FALSE(jm.CheckTaskTokensExist(&a, 0));
    EXPECT_FALSE(jm.CheckTaskTokensExist(nullptr, 3));

    // The count goes from 1 to 2 and back to 1, so the token survives until the next release.
    jm.AcquireTaskToken(a);
    jm.ReleaseTaskToken(a);
    EXPECT_TRUE(jm.CheckTaskTokensExist(&a, 1));
    jm.ReleaseTaskToken(a);
    EXPECT_FALSE(jm.CheckTaskTokensExist(&a, 1));
    const int32_t both[] = {a, b};
    // One live token is enough: a is gone, but b still exists.
    EXPECT_TRUE(jm.CheckTaskTokensExist(both, 2));
    EXPECT_FALSE(CoreErrors().occurred);

    jm.ReleaseTaskToken(a);
    EXPECT_TRUE(CoreErrors().occurred);
    EXPECT_TRUE(LastErrorEndsWith("JobManager::ReleaseTaskToken() - token " + std::to_string(a) + " doesn't exist\n"));

    CoreErrors().Clear();
    jm.AcquireTaskToken(12345);
    EXPECT_TRUE(LastErrorEndsWith("JobManager::AcquireTaskToken() - token 12345 doesn't exist\n"));
    // Only b is left, so the failed acquire did not add an entry for 12345.
    EXPECT_EQ(jm.m_tokens.Count(), 1);

    CoreErrors().Clear();
    jm.m_tokens.Insert(b, 0);  // a count no acquire could leave behind
    jm.ReleaseTaskToken(b);
    EXPECT_TRUE(LastErrorEndsWith("JobManager::ReleaseTaskToken() - token " + std::to_string(b) +
                               " has invalid refcount 0 - have you missed an acquire?\n"));
    ASSERT_NE(jm.m_tokens.Find(b), nullptr);
    EXPECT_EQ(*jm.m_tokens.Find(b), 0);  // left unchanged
}

TEST_F(JobManagerTest, TokenCounterRestartsAtZeroAfterOverflow) {
    JobManager jm;
    jm.Init(4);
    // After the largest value the counter goes to 0 rather than negative, which keeps it clear of
    // the -1 that stands for no token.
    jm.m_tokenCounter = INT32_MAX;
    EXPECT_EQ(jm.GenTaskToken(), INT32_MAX);
    EXPECT_EQ(jm.GenTaskToken(), 0);
    EXPECT_EQ(jm.GenTaskToken(), 1);
}

TEST_F(JobManagerTest, IdleThreadEndsAndIsRestartedOnDemand) {
    JobManager jm;
    jm.Init(3);
    JobWorker* w = jm.m_pWorkers[0];
    // Lowered so the thread gives up quickly, and set before the first job because that job starts
    // the thread.
    w->m_idleLimit = 20000;

    AddPool(jm, 1);
    ASSERT_TRUE(WaitUntil([&] { return record.count.load() == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return w->GetState() == JOBWORKER_ENDED; }));
    EXPECT_NE(w->m_pThread, nullptr);
    jm.Process(0);  // frame 0 cleans up worker 0
    EXPECT_EQ(w->GetState(), JOBWORKER_NO_THREAD);
    EXPECT_EQ(w->m_pThread, nullptr);

    AddPool(jm, 2);
    ASSERT_TRUE(WaitUntil([&] { return record.count.load() == 2; }));
    // Process is not called this time, so the next job meets a thread that has ended but has not
    // been cleaned up.
    ASSERT_TRUE(WaitUntil([&] { return w->GetState() == JOBWORKER_ENDED; }));
    // Queueing on an ended thread joins it and starts a new one.
    AddPool(jm, 3);
    ASSERT_TRUE(WaitUntil([&] { return record.count.load() == 3; }));
    EXPECT_NE(w->m_pThread, nullptr);
}

TEST_F(JobManagerTest, IdleWorkerWakesForNewJob) {
    JobManager jm;
    jm.Init(3);
    JobWorker* w = jm.m_pWorkers[0];
    AddPool(jm, 1);
    ASSERT_TRUE(WaitUntil([&] { return w->GetState() == JOBWORKER_IDLE && record.count.load() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // let it fall asleep
    for (int64_t i = 2; i <= 50; ++i) AddPool(jm, i);
    ASSERT_TRUE(WaitUntil([&] { return record.count.load() == 50; }));
    EXPECT_EQ(record.threads.size(), 1u);  // the same thread, woken rather than replaced
}

TEST_F(JobManagerTest, ShutdownJoinsBusyIdleAndBlockedWorkers) {
    // Held by pointer so that the manager can be destroyed in the middle of the test and the
    // record checked afterwards.
    auto jm = std::make_unique<JobManager>();
    jm->Init(8);
    int32_t never = jm->GenTaskToken();
    AddPool(*jm, 999, &never, 1);  // never runs; freed at shutdown
    for (int64_t i = 0; i < 100; ++i) AddPool(*jm, i);
    AddMain(*jm, 1000);  // queued for the main thread, never processed
    jm.reset();
    // An upper bound only, since jobs still queued at shutdown need not run.
    EXPECT_LE(record.count.load(), 100);
    std::lock_guard<std::mutex> guard(record.lock);
    for (int64_t v : record.order) {
        EXPECT_NE(v, 999);
        EXPECT_NE(v, 1000);
    }
}

TEST_F(JobManagerTest, RunningJobIdIsVisibleDuringTheJob) {
    // A lambda can become a plain function pointer only if it captures nothing, so it reaches the
    // manager and the result through statics.
    static JobManager* s_jm;
    static int64_t s_seen;
    JobManager jm;
    jm.Init(4);
    s_jm = &jm;
    s_seen = 0;
    int64_t id = jm.AddNewJob([](int64_t) { s_seen = s_jm->m_pMainThreadWorker->m_currentJobId.load(); }, nullptr, 0,
                              -1, nullptr, 0, true);
    jm.Process(0);
    EXPECT_EQ(s_seen, id);
    // The id goes back to -1 once the job has returned.
    EXPECT_EQ(jm.m_pMainThreadWorker->m_currentJobId.load(), -1);
}

}  // namespace
