#include "core/locks.h"
#include "core/support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(Mutex, IsRecursiveAndNeedsOneUnlockPerLock) {
    Mutex m("TestMutex");
    ASSERT_TRUE(m.Lock());
    ASSERT_TRUE(m.Lock());  // the same thread again: no deadlock
    m.Unlock();

    std::atomic<bool> acquired{false};
    std::thread other([&] {
        m.Lock();
        acquired = true;
        m.Unlock();
    });
    // Still held once: the other thread cannot get in.
    CThread::Sleep(50);
    EXPECT_FALSE(acquired.load());
    m.Unlock();
    other.join();
    EXPECT_TRUE(acquired.load());
}

TEST(Locks, ExcludeEachOther) {
    SLock slock;
    slock.Init();
    Mutex mutex("Counter");
    int64_t slockCount = 0;
    int64_t mutexCount = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int n = 0; n < 20000; ++n) {
                {
                    SLockGuard hold(slock);
                    slockCount = slockCount + 1;
                }
                MutexGuard hold(mutex);
                mutexCount = mutexCount + 1;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(slockCount, 80000);
    EXPECT_EQ(mutexCount, 80000);
}

void* RecordSelf(void* p) {
    auto* t = static_cast<CThread*>(p);
    *static_cast<void**>(t->m_pArgument) = t;
    return nullptr;
}

void* RecordArgument(void* p) {
    *static_cast<int*>(p) = 42;
    return nullptr;
}

TEST(CThread, StartsAndJoins) {
    void* seen = nullptr;
    CThread t;
    EXPECT_TRUE(t.m_bPassSelf);
    EXPECT_FALSE(t.m_bRunning);
    ASSERT_TRUE(t.Start(&RecordSelf, &seen, "Test Thread", 0));
    EXPECT_EQ(t.m_createResult, 0);
    t.WaitForExit();
    EXPECT_EQ(seen, &t);  // pass-self hands the thread object to the entry
    EXPECT_FALSE(t.m_bRunning);
    t.CleanPlatformSpecificData();
    EXPECT_EQ(t.m_pWake, nullptr);

    int value = 0;
    CThread u;
    u.m_bPassSelf = false;
    ASSERT_TRUE(u.Start(&RecordArgument, &value, "Test Thread 2", 0));
    // A second start while the first thread is attached is refused.
    EXPECT_FALSE(u.Start(&RecordArgument, &value, "again", 0));
    u.WaitForExit();
    EXPECT_EQ(value, 42);
    // Once joined it can run again.
    value = 0;
    ASSERT_TRUE(u.Start(&RecordArgument, &value, "Test Thread 3", 0));
    u.WaitForExit();
    EXPECT_EQ(value, 42);

    EXPECT_GE(CThread::GetNumAvailableHardwareThreads(), 1);
}

void* Idle(void*) { return nullptr; }

// A started thread object whose wake channel the test drives from its own threads.
struct WakeChannel {
    CThread t;
    WakeChannel() {
        EXPECT_TRUE(t.Start(&Idle, nullptr, "Wake Test", 0));
        t.WaitForExit();
    }
    // Waits until a sleeper is inside SleepUntilWoken.
    void WaitForSleeper() {
        for (;;) {
            t.LockConditionMutex();
            bool sleeping = t.m_bSleeping;
            t.UnlockConditionMutex();
            if (sleeping) return;
            std::this_thread::yield();
        }
    }
};

TEST(CThread, SleepUntilWokenTimesOut) {
    WakeChannel w;
    EXPECT_EQ(w.t.SleepUntilWoken(0), 1);  // nobody wakes: at once
    int64_t start = Timing_Time();
    EXPECT_EQ(w.t.SleepUntilWoken(20000), 1);
    EXPECT_GE(Timing_Time() - start, 20000);
    EXPECT_FALSE(w.t.m_bSleeping);
    EXPECT_EQ(w.t.m_pWake->m_holdCount.load(), 0);
}

TEST(CThread, SleepUntilWokenReturnsOnlyAfterAWakeUp) {
    WakeChannel w;
    for (int64_t timeout : {int64_t{-1}, int64_t{60000000}}) {
        std::atomic<bool> wakeSent{false};
        std::atomic<int> result{99};
        std::atomic<bool> sentBeforeReturn{false};
        std::thread sleeper([&] {
            result = w.t.SleepUntilWoken(timeout);
            sentBeforeReturn = wakeSent.load();
        });
        w.WaitForSleeper();
        CThread::Sleep(20);  // give a faulty wait the chance to return early
        wakeSent = true;
        w.t.WakeUp();
        sleeper.join();
        EXPECT_EQ(result.load(), 0) << timeout;
        EXPECT_TRUE(sentBeforeReturn.load()) << timeout;
        EXPECT_FALSE(w.t.m_bSleeping);
    }
}

TEST(CThread, AWakeUpWhileNotSleepingIsLost) {
    WakeChannel w;
    w.t.WakeUp();
    w.t.WakeUp();
    // Nothing was kept for the next sleep: it runs out instead of being woken.
    EXPECT_EQ(w.t.SleepUntilWoken(0), 1);

    // Nor does a sleep without a timeout end for them: it ends only for the
    // wake-up sent while it sleeps.
    w.t.WakeUp();
    w.t.WakeUp();
    std::atomic<bool> wakeSent{false};
    std::atomic<bool> returned{false};
    std::atomic<bool> sentBeforeReturn{false};
    std::atomic<int> result{99};
    std::thread sleeper([&] {
        result = w.t.SleepUntilWoken(-1);
        sentBeforeReturn = wakeSent.load();
        returned = true;
    });
    // Asleep (the flag is seen under the wake mutex only once the wait released
    // it), or back already when the old wake-ups ended the sleep.
    for (;;) {
        w.t.LockConditionMutex();
        const bool sleeping = w.t.m_bSleeping;
        w.t.UnlockConditionMutex();
        if (sleeping || returned.load()) break;
        std::this_thread::yield();
    }
    wakeSent = true;
    w.t.WakeUp();
    sleeper.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_TRUE(sentBeforeReturn.load());
}

TEST(CThread, SleepGivesUpEveryHoldOnTheWakeMutex) {
    WakeChannel w;
    std::atomic<int> result{99};
    std::thread sleeper([&] {
        w.t.LockConditionMutex();
        w.t.LockConditionMutex();
        result = w.t.SleepUntilWoken(-1);
    });
    // The owner can take the mutex while the thread sleeps, so the wait released
    // both holds.
    w.WaitForSleeper();
    w.t.LockConditionMutex();
    w.t.WakeUp();
    w.t.UnlockConditionMutex();
    sleeper.join();
    EXPECT_EQ(result.load(), 0);
    // Not taken again afterwards: another thread gets the mutex at once.
    EXPECT_EQ(w.t.m_pWake->m_holdCount.load(), 0);
    std::thread other([&] {
        w.t.LockConditionMutex();
        w.t.UnlockConditionMutex();
    });
    other.join();
}

// The owner posts work under the wake mutex and wakes the worker; the worker looks
// at the work under the same mutex before it sleeps. No item may be missed.
struct WorkQueue {
    CThread thread;
    int pending = 0;
    int done = 0;
    bool stop = false;
};

void* Worker(void* p) {
    auto* t = static_cast<CThread*>(p);
    auto* q = static_cast<WorkQueue*>(t->m_pArgument);
    for (;;) {
        t->LockConditionMutex();
        if (q->pending > 0) {
            --q->pending;
            ++q->done;
            t->UnlockConditionMutex();
            continue;
        }
        if (q->stop) {
            t->UnlockConditionMutex();
            return nullptr;
        }
        t->SleepUntilWoken(-1);  // releases the hold taken above
    }
}

TEST(CThread, NoWorkIsMissedWithTheWakeProtocol) {
    WorkQueue q;
    // Pass-self: the entry gets the thread and reads its queue from the argument.
    ASSERT_TRUE(q.thread.Start(&Worker, &q, "Work Test", 0));
    for (int n = 0; n < 2000; ++n) {
        q.thread.LockConditionMutex();
        ++q.pending;
        q.thread.WakeUp();
        q.thread.UnlockConditionMutex();
        if (n % 100 == 0) std::this_thread::yield();
    }
    q.thread.LockConditionMutex();
    q.stop = true;
    q.thread.WakeUp();
    q.thread.UnlockConditionMutex();
    q.thread.WaitForExit();
    EXPECT_EQ(q.done, 2000);
    EXPECT_EQ(q.pending, 0);
}

TEST(CThread, SleepSuspendsAtLeastTheTimeAsked) {
    int64_t start = Timing_Time();
    CThread::Sleep(30);
    EXPECT_GE(Timing_Time() - start, 30000);
}

}  // namespace
