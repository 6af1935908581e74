// The size classes' per-thread caches across threads: blocks made on one thread
// and freed on another, a thread that ends with its cache full, and the
// collector thread freeing into its own cache while the main thread goes on
// collecting. Run under ThreadSanitizer by `make tsan`; the size classes are
// switched on for these tests whatever the build.
#include "core/gc.h"
#include "core/gc_fixture.h"
#include "core/memory_manager.h"
#include "core/support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

Bucket* const kBuckets[] = {&_8byte, &_16byte, &_32byte, &_64byte, &_128byte, &_256byte, &_512byte, &_16Kbyte};

int32_t UsedCount(Bucket& b) {
    MemoryManager::FlushThreadCache();
    SLockGuard guard(b.m_lock);
    return b.m_usedCount;
}

// Every bucket's free list walks to the length its counter gives.
void ExpectFreeListsWhole() {
    MemoryManager::FlushThreadCache();
    for (Bucket* b : kBuckets) {
        const int64_t before = checkCounter.load();
        b->CheckFreeList();
        SLockGuard guard(b->m_lock);
        EXPECT_EQ(checkCounter.load() - before, b->m_freeCount) << b->GetSize();
    }
}

// Switches the size classes on for the test.
class SizeClasses {
public:
    SizeClasses() {
        MemoryManager::Init();
        m_saved = MemoryManager::s_PassThrough.exchange(false);
        // The first free makes the stripe locks, for good: before any figure is taken.
        MemoryManager::Free(MemoryManager::Alloc(1, __FILE__, __LINE__, false));
    }
    ~SizeClasses() {
        MemoryManager::FlushThreadCache();
        MemoryManager::s_PassThrough = m_saved;
    }

private:
    bool m_saved = false;
};

size_t SizeFor(int i) { return i % 17 == 0 ? 16384 : 1 + static_cast<size_t>(i * 37) % 512; }

TEST(ThreadCacheTest, BlocksMadeOnOneThreadAreFreedOnAnother) {
    SizeClasses on;
    int32_t usedBefore[8];
    for (int i = 0; i < 8; ++i) usedBefore[i] = UsedCount(*kBuckets[i]);

    struct Block {
        uint8_t* p;
        size_t size;
        uint8_t stamp;
    };
    std::mutex lock;
    std::condition_variable ready;
    std::deque<Block> queue;
    bool done = false;
    constexpr int kBlocks = 20000;

    std::thread maker([&] {
        for (int i = 0; i < kBlocks; ++i) {
            const size_t size = SizeFor(i);
            auto* p = static_cast<uint8_t*>(MemoryManager::Alloc(size, __FILE__, __LINE__, false));
            ASSERT_NE(p, nullptr);
            const auto stamp = static_cast<uint8_t>(i);
            memset(p, stamp, size);
            std::lock_guard<std::mutex> hold(lock);
            queue.push_back({p, size, stamp});
            ready.notify_one();
        }
        std::lock_guard<std::mutex> hold(lock);
        done = true;
        ready.notify_one();
    });
    int corrupt = 0;
    int freed = 0;
    std::thread freer([&] {
        for (;;) {
            Block b;
            {
                std::unique_lock<std::mutex> hold(lock);
                ready.wait(hold, [&] { return !queue.empty() || done; });
                if (queue.empty()) return;
                b = queue.front();
                queue.pop_front();
            }
            for (size_t i = 0; i < b.size; ++i)
                if (b.p[i] != b.stamp) {
                    ++corrupt;
                    break;
                }
            MemoryManager::Free(b.p);
            ++freed;
        }
    });
    maker.join();
    freer.join();

    EXPECT_EQ(freed, kBlocks);
    EXPECT_EQ(corrupt, 0);
    // Both threads have ended: their caches went back to the buckets.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(UsedCount(*kBuckets[i]), usedBefore[i]) << kBuckets[i]->GetSize();
    ExpectFreeListsWhole();
}

TEST(ThreadCacheTest, PagesAddedOnSeveralThreadsAtOnceEachGetTheirOwnMemory) {
    SizeClasses on;
    // Each thread drains one size class and makes it add three pages, all at once.
    Bucket* const classes[] = {&_8byte, &_16byte, &_32byte, &_64byte};
    constexpr int kPagesEach = 3;
    const int64_t arenaBefore = MemoryManager::pageArenaBytes();
    int64_t expected = 0;
    for (Bucket* b : classes) expected += kPagesEach * static_cast<int64_t>((b->m_pageSize + 32 + 63) / 64 * 64);
    std::vector<std::vector<void*>> blocks(std::size(classes));
    std::vector<std::thread> threads;
    std::atomic<int> waiting{static_cast<int>(std::size(classes))};
    for (size_t t = 0; t < std::size(classes); ++t) {
        threads.emplace_back([&, t] {
            Bucket& b = *classes[t];
            auto freeCount = [&b] {
                SLockGuard guard(b.m_lock);
                return b.m_freeCount;
            };
            blocks[t].reserve(static_cast<size_t>(freeCount()) + kPagesEach * b.m_blocksPerPage);
            while (freeCount() > 0) blocks[t].push_back(b.Alloc(false));
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            for (uint32_t i = 0; i < kPagesEach * b.m_blocksPerPage; ++i) {
                auto* p = static_cast<uint8_t*>(b.Alloc(false));
                ASSERT_NE(p, nullptr);
                memset(p, static_cast<int>(t + 1), b.GetSize());
                blocks[t].push_back(p);
            }
        });
    }
    for (std::thread& t : threads) t.join();

    // Other size classes may have added pages meanwhile (for the threads themselves).
    EXPECT_GE(MemoryManager::pageArenaBytes() - arenaBefore, expected);
    for (size_t t = 0; t < std::size(classes); ++t) {
        Bucket& b = *classes[t];
        const auto stamp = static_cast<uint8_t>(t + 1);
        const size_t last = blocks[t].size() - 1;
        EXPECT_EQ(MemoryManager::FindBucket(blocks[t][last]), &b);
        EXPECT_EQ(static_cast<uint8_t*>(blocks[t][last])[b.GetSize() - 1], stamp) << "no other thread wrote here";
        for (void* p : blocks[t]) b.Free(p);
    }
    SLockGuard guard(g_pagesLock);
    for (int32_t i = 1; i < g_bucketNumPages; ++i) EXPECT_LT(g_pages[i - 1].last, g_pages[i].first);
}

TEST(ThreadCacheTest, AThreadThatEndsWithAFullCacheGivesItBack) {
    SizeClasses on;
    const int32_t usedBefore = UsedCount(_64byte);
    const int64_t freeBytesBefore = MemoryManager::bucketFreeSize();

    std::mutex lock;
    std::condition_variable cv;
    bool filled = false;
    bool leave = false;
    std::thread worker([&] {
        std::vector<void*> blocks;
        for (int i = 0; i < 1000; ++i) blocks.push_back(MemoryManager::Alloc(64, __FILE__, __LINE__, false));
        for (void* p : blocks) MemoryManager::Free(p);
        std::unique_lock<std::mutex> hold(lock);
        filled = true;
        cv.notify_all();
        cv.wait(hold, [&] { return leave; });
    });
    {
        std::unique_lock<std::mutex> hold(lock);
        cv.wait(hold, [&] { return filled; });
    }
    // The worker's cache holds blocks: counted as handed out by the bucket, and as
    // free memory by the report.
    int32_t usedWhileCached;
    {
        SLockGuard guard(_64byte.m_lock);
        usedWhileCached = _64byte.m_usedCount;
    }
    EXPECT_GT(usedWhileCached, usedBefore);
    EXPECT_GE(MemoryManager::bucketFreeSize(), freeBytesBefore);
    {
        std::lock_guard<std::mutex> hold(lock);
        leave = true;
        cv.notify_all();
    }
    worker.join();
    EXPECT_EQ(UsedCount(_64byte), usedBefore);
    ExpectFreeListsWhole();
}

class ThreadCacheGCTest : public GCFixture {
protected:
    void SetUp() override {
        m_sizeClasses.emplace();
        GCFixture::SetUp();
        StartGCThread();
        ASSERT_TRUE(GCThreadRunning());
        g_UseMultithreadedGC = true;
        g_TargetMultithreadedGC = true;
    }
    void TearDown() override {
        GCFixture::TearDown();
        StopGCThread();
        m_sizeClasses.reset();
    }
    std::optional<SizeClasses> m_sizeClasses;
};

TEST_F(ThreadCacheGCTest, CollectionGoesOnWhileTheCollectorThreadFrees) {
    TrackedObject* keep = Make(0);
    Link(m_global, kSlotA, keep);
    int made = 0;
    const int64_t giveUp = Timing_Time() + 10 * 1000000LL;
    for (int frame = 0; Timing_Time() < giveUp; ++frame) {
        if (frame < 40) {
            // Garbage whose variables and value cells come from the size classes.
            for (int i = 0; i < 50; ++i) {
                TrackedObject* t = Make(0);
                for (int s = 0; s < 6; ++s) t->Add(kSlotA + s, static_cast<double>(s), VARFLAG_DEFAULT);
                ++made;
            }
            // The survivor's table grows and moves meanwhile.
            keep->Add(kSlotA + 100 + frame, static_cast<double>(frame), VARFLAG_DEFAULT);
        }
        DoGenerationalGC(-1);
        if (frame >= 40 && m_log.count.load() == made) break;
        Timing_Sleep(500);
    }
    // Dead objects that a slow run let an older generation take wait for a
    // collection of that generation: a whole one.
    EXPECT_GT(m_log.offMainThread.load(), 0);
    DoGenerationalGC(4);
    WaitForGCThread();
    EXPECT_EQ(m_log.count.load(), made);
    // The collector thread ends and gives its cache back.
    StopGCThread();
    ExpectFreeListsWhole();
    EXPECT_GE(keep->m_slot, 0);
}

}  // namespace
