/*
 * Tests the memory manager through its public calls and by reading its raw pages, block headers,
 * counters and page list. The fixture switches pass-through off, runs a test against the manager's
 * own buckets, then frees the tracked blocks before it restores the saved mode and error state.
 * Statistics are process-wide, so tests take a snapshot first and compare differences, often after
 * a warm-up allocation that keeps a new page out of the figures. Failure tests run in both modes
 * and read the recorded error and the captured log lines. Later parts cover the memory report,
 * free-list checks, a multi-threaded churn and the C-style hooks and global operators.
 */
#include "core/memory_manager.h"

#include "core/object.h"
#include "core/ref_string.h"
#include "core/device_log.h"
#include "core/hash_map.h"
#include "core_error_capture.h"
#include "core/variable_names.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Ordered from the smallest class to the largest. The churn test walks this array beside two
// baseline arrays of eight entries, so its length and order must match them. The value-cell pool
// _rvalue is not in it and is tested separately.
Bucket* const kBuckets[] = {&_8byte, &_16byte, &_32byte, &_64byte, &_128byte, &_256byte, &_512byte, &_16Kbyte};

// Copies the bytes instead of casting the address, so raw page and block memory can be read
// without assuming alignment or an object type there.
void* PointerAt(const void* at) {
    void* p;
    memcpy(&p, at, sizeof p);
    return p;
}

uint32_t WordAt(const void* at) {
    uint32_t w;
    memcpy(&w, at, sizeof w);
    return w;
}

// The bucket counters count the blocks waiting in a thread's cache as handed
// out: the calling thread's cache is emptied before they are read.
int32_t UsedCount(Bucket& b) {
    MemoryManager::FlushThreadCache();
    SLockGuard guard(b.m_lock);
    return b.m_usedCount;
}

int32_t FreeCount(Bucket& b) {
    MemoryManager::FlushThreadCache();
    SLockGuard guard(b.m_lock);
    return b.m_freeCount;
}

// Pages form a chain: the first eight bytes of a page point to the page added before it, and null
// ends the chain. The lock is held for the whole walk so that no other thread adds a page halfway.
int32_t PageCount(Bucket& b) {
    SLockGuard guard(b.m_lock);
    int32_t n = 0;
    for (uint8_t* page = b.m_pFirstPage; page != nullptr; page = static_cast<uint8_t*>(PointerAt(page))) ++n;
    return n;
}

// Null while no capture is alive, in which case CaptureLine drops the line. There is one slot
// only, and the end of a LogCapture clears it, so captures must not be nested.
std::vector<std::string>* g_logLines = nullptr;
void CaptureLine(const char* line) {
    if (g_logLines != nullptr) g_logLines->emplace_back(line);
}

// Captures device-log lines for the life of the object.
class LogCapture {
public:
    // The target is set before the hook goes in, so that the first line already has somewhere to
    // go. The destructor undoes the two in reverse order, so the hook never sees a target that is
    // going away.
    LogCapture() {
        g_logLines = &lines;
        m_previous = SetDeviceLogHook(CaptureLine);
    }
    ~LogCapture() {
        SetDeviceLogHook(m_previous);
        g_logLines = nullptr;
    }
    // Index of the first line holding the text, or npos.
    size_t Find(const std::string& text) const {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos) return i;
        // This is the largest size_t value, so a missing text compares as later than a found one.
        // The order check in the refusal test relies on it: a missing report line makes it fail.
        return std::string::npos;
    }
    std::vector<std::string> lines;

private:
    DeviceLogHook m_previous = nullptr;
};

void ResetErrors() {
    CoreErrors().Clear();
}

// Returns the field named first, not a most recent message. A test that wants the text of its own
// failure has to start from cleared errors, which SetUp provides.
std::string LastErrorText() {
    return CoreErrors().first;
}

// Script errors are shown while no game code is loaded and
// thrown to game code once it is. Sets one of the two for the life of the guard.
class ErrorMode {
public:
    explicit ErrorMode(bool thrown) : m_saved(g_fGameCodeLoaded) {
        g_fGameCodeLoaded = thrown;
    }
    ~ErrorMode() {
        g_fGameCodeLoaded = m_saved;
    }
    // A copy would write the saved flag back a second time when it ends, possibly in the middle of
    // another guard's life.
    ErrorMode(const ErrorMode&) = delete;
    ErrorMode& operator=(const ErrorMode&) = delete;

private:
    bool m_saved;
};

// Runs the manager's own allocator whatever the build: pass-through is switched
// off for the test, and every block registered with Track is freed before it is
// switched back.
class MemoryManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_errorsShown.emplace(false);
        MemoryManager::Init();
        // The exchange reads the old mode and switches it off in one step. The old value must be
        // kept because TearDown puts it back, whatever a derived fixture set in between.
        m_savedPassThrough = MemoryManager::s_PassThrough.exchange(false);
        // The first free makes the stripe locks (from a size-class page): do it
        // here, so tests that follow the statistics start from a settled state.
        MemoryManager::Free(MemoryManager::Alloc(1, __FILE__, __LINE__, false));
        ResetErrors();
    }
    void TearDown() override {
        // Blocks are freed before the errors are cleared, so an error recorded by one of these
        // frees does not carry over into the next test. The error mode goes back last for the same
        // reason.
        for (void* p : m_blocks) MemoryManager::Free(p);
        m_blocks.clear();
        MemoryManager::s_PassThrough = m_savedPassThrough;
        ResetErrors();
        m_errorsShown.reset();
    }
    // Hands the pointer straight back so that it can wrap an allocation call. Null is not
    // recorded. A block registered here must not also be freed by the test unless Forget is
    // called, or TearDown frees it a second time.
    void* Track(void* p) {
        if (p != nullptr) m_blocks.push_back(p);
        return p;
    }
    // Removes one entry only, the first that matches, and does nothing for an address that is not
    // registered. An address registered twice therefore stays registered once.
    void Forget(void* p) {
        for (auto it = m_blocks.begin(); it != m_blocks.end(); ++it) {
            if (*it == p) {
                m_blocks.erase(it);
                return;
            }
        }
    }
    void* Alloc(size_t size, bool clear = false) { return Track(MemoryManager::Alloc(size, __FILE__, __LINE__, clear)); }

    std::vector<void*> m_blocks;
    bool m_savedPassThrough = false;
    std::optional<ErrorMode> m_errorsShown;
};

// ---- routing and pages ----

TEST_F(MemoryManagerTest, RoutesRequestsBySize) {
    struct Case {
        size_t size;
        Bucket* bucket;  // null: the system path
    };
    // The sizes sit on both sides of the class limits: 8 still fits the 8-byte class while 9 goes
    // to the 16-byte one, and 512 is the last small size. Between 513 and 16383 no bucket is used,
    // and the 16 KiB class serves exactly 16384 bytes, not 16383 or 16385.
    const Case cases[] = {
        {1, &_8byte},      {8, &_8byte},       {9, &_16byte},      {17, &_32byte},   {64, &_64byte},
        {65, &_128byte},   {200, &_256byte},   {512, &_512byte},   {513, nullptr},   {16383, nullptr},
        {16384, &_16Kbyte}, {16385, nullptr},  {100000, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        void* p = Alloc(c.size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(MemoryManager::FindBucket(p), c.bucket);
        // IsAllocated is narrower than its name: it is true for blocks from the system path that
        // carry the manager's header, and false for live size-class blocks.
        EXPECT_EQ(MemoryManager::IsAllocated(p), c.bucket == nullptr);
        if (c.bucket != nullptr) {
            // Blocks are aligned to their class size, not to the size requested: a 17-byte request
            // comes from the 32-byte class and so lies on a multiple of 32.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.bucket->GetSize(), 0u);
        }
        memset(p, 0x5A, c.size);
    }
}

TEST_F(MemoryManagerTest, FreshPageLinksItsBlocksFromTheTop) {
    Bucket* const pools[] = {&_8byte, &_16byte, &_32byte, &_64byte, &_128byte,
                             &_256byte, &_512byte, &_16Kbyte, &_rvalue};
    for (Bucket* b : pools) {
        SCOPED_TRACE(b->GetSize());
        // Empty the free list so the next request must add a page.
        std::vector<void*> drained;
        // Space is reserved before the draining starts. Where global operator new is routed to the
        // manager, a vector growing inside the loop could take blocks from the very bucket being
        // emptied.
        drained.reserve(static_cast<size_t>(FreeCount(*b)) + 16);
        while (FreeCount(*b) > 0) drained.push_back(b->Alloc(false));
        uint8_t* previousPage = b->m_pFirstPage;
        const int32_t usedBefore = UsedCount(*b);

        auto* block = static_cast<uint8_t*>(b->Alloc(false));
        uint8_t* page = b->m_pFirstPage;
        const int32_t freeAfter = FreeCount(*b);
        const int32_t usedAfter = UsedCount(*b);
        // The blocks go back before the first assertion, so a failing check cannot leave the
        // bucket drained. What follows uses only saved numbers, addresses and the page's own
        // bytes, not the contents of the block.
        b->Free(block);
        for (void* p : drained) b->Free(p);

        ASSERT_NE(page, previousPage);
        EXPECT_EQ(freeAfter, static_cast<int32_t>(b->m_blocksPerPage) - 1);
        EXPECT_EQ(usedAfter, usedBefore + 1);
        // A page starts with two pointers, the previously added page at offset 0 and the owning
        // bucket at offset 8. These 16 bytes come before the first block.
        EXPECT_EQ(PointerAt(page), previousPage);
        EXPECT_EQ(PointerAt(page + 8), b);
        EXPECT_EQ(MemoryManager::FindBucket(block), b);

        const size_t bs = b->GetSize();
        const uintptr_t start = reinterpret_cast<uintptr_t>(page);
        // Gives the first multiple of the block size strictly above start + 16. With 64-byte
        // blocks and a page at 4096 this is (4096 + 16 + 64) / 64 = 65, so 4160. With a page at
        // 4080, start + 16 is 4096, itself a multiple, and it is still passed over in favour of
        // 4160.
        const uintptr_t first = (start + 16 + bs) / bs * bs;
        const uintptr_t highest = first + (b->m_blocksPerPage - 1) * bs;
        EXPECT_GT(first, start + 16);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block), highest) << "the first block handed out is the highest";
        const uintptr_t end = start + b->m_pageSize;
        if (b == &_rvalue) {
            EXPECT_EQ(highest + bs, end) << "value-cell pages are filled exactly";
        } else {
            EXPECT_LE(highest + 2 * bs, end) << "room for one block more than is linked";
            EXPECT_EQ(page[b->m_pageSize - 1], 0x78);
        }
    }
}

TEST_F(MemoryManagerTest, PageListStaysSortedAndGrowsByHalves) {
    const int32_t capacityBefore = pagedata_size;
    // 15 blocks of 16 KiB fill a page: enough pages to make the list grow at least
    // once, after the free blocks that earlier tests left.
    const int32_t pagesWanted = (capacityBefore - g_bucketNumPages) + 2;
    const int32_t blocks = FreeCount(_16Kbyte) + pagesWanted * 15;
    for (int32_t i = 0; i < blocks; ++i) ASSERT_NE(Alloc(16384), nullptr);

    SLockGuard guard(g_pagesLock);
    EXPECT_GT(pagedata_size, capacityBefore);
    // Repeats the growth with the same truncating division: after 54 come 81 and then 121, since
    // 243 / 2 drops the half. A capacity that is not on this path makes the loop run past it, and
    // the comparison fails.
    int32_t capacity = 16;
    while (capacity < pagedata_size) capacity = capacity * 3 / 2;
    EXPECT_EQ(capacity, pagedata_size) << "capacities run 16, 24, 36, 54, ...";
    // The list is enlarged before it is full: with a capacity of 36 it may hold 34 pages at most.
    EXPECT_LT(g_bucketNumPages + 1, pagedata_size);
    // Entries must be in address order and must not overlap, so that an address falls into at most
    // one page.
    for (int32_t i = 0; i < g_bucketNumPages; ++i) {
        EXPECT_LT(g_pages[i].first, g_pages[i].last);
        if (i > 0) {
            EXPECT_LT(g_pages[i - 1].last, g_pages[i].first);
        }
    }
}

TEST_F(MemoryManagerTest, PagesPastOneArenaAreFoundAndCountedInTheHeapFigures) {
    // Pages of 512-byte blocks are 2 MiB: twenty of them do not fit one arena.
    Bucket& b = _512byte;
    constexpr int32_t kPages = 20;
    std::vector<void*> blocks;
    blocks.reserve(static_cast<size_t>(FreeCount(b)) + kPages * b.m_blocksPerPage);
    while (FreeCount(b) > 0) blocks.push_back(b.Alloc(false));
    // Read only after the bucket was drained, so the difference taken below contains the new pages
    // and nothing that was still free.
    const int64_t arenaBefore = MemoryManager::pageArenaBytes();
    int64_t totalBefore = 0, freeBytes = 0, peak = 0;
    Debug_QueryHeapMem(totalBefore, freeBytes, peak);

    std::vector<uint8_t*> firstOfPage;
    for (int32_t page = 0; page < kPages; ++page) {
        for (uint32_t i = 0; i < b.m_blocksPerPage; ++i) {
            auto* block = static_cast<uint8_t*>(b.Alloc(false));
            ASSERT_NE(block, nullptr);
            // The free list was empty at the start, so each run of m_blocksPerPage allocations
            // opens one new page. The first block of a run is the highest in its page, which makes
            // the lookups below probe the far ends.
            if (i == 0) firstOfPage.push_back(block);
            blocks.push_back(block);
        }
    }
    EXPECT_GE(PageCount(b), kPages);
    // A page takes 32 bytes more than its size in the arena, rounded up to a multiple of 64. For a
    // page of 2097152 bytes that is 2097247 / 64 = 32769 units, or 2097216 bytes.
    const int64_t pageBytes = (b.m_pageSize + 32 + 63) / 64 * 64;
    EXPECT_EQ(MemoryManager::pageArenaBytes() - arenaBefore, kPages * pageBytes);
    int64_t totalWith = 0;
    Debug_QueryHeapMem(totalWith, freeBytes, peak);
    // A tenth is left as slack because the total covers the whole heap and may shift for other
    // reasons. For twenty pages of 2 MiB the rise must be at least 36 MiB.
    EXPECT_GE(totalWith - totalBefore, kPages * static_cast<int64_t>(b.m_pageSize) * 9 / 10)
        << "the pages count as memory in use while their blocks are";
    for (uint8_t* block : firstOfPage) {
        EXPECT_EQ(MemoryManager::FindBucket(block), &b);
        // The last byte of the block resolves to the same bucket, so the lookup works on address
        // ranges and does not need the start of a block.
        EXPECT_EQ(MemoryManager::FindBucket(block + 511), &b);
        memset(block, 0x3C, 512);
    }
    for (void* p : blocks) b.Free(p);
}

TEST_F(MemoryManagerTest, PageAddressesThemselvesAreNotBlocks) {
    void* p = Alloc(40);
    Bucket* b = MemoryManager::FindBucket(p);
    ASSERT_EQ(b, &_64byte);
    // This is the page added last, which need not be the one holding p. The allocation above only
    // makes sure that the bucket has a page at all.
    uint8_t* page = b->m_pFirstPage;
    // The lower limit of a page is exclusive: its own start address finds nothing, while the next
    // byte does, although it still lies in the page header. The last byte of the page belongs to
    // it.
    EXPECT_EQ(MemoryManager::FindBucket(page), nullptr);
    EXPECT_EQ(MemoryManager::FindBucket(page + 1), b);
    EXPECT_EQ(MemoryManager::FindBucket(page + b->m_pageSize - 1), b);
}

TEST_F(MemoryManagerTest, ClearedRequestsGetZeroesEvenFromARecycledBlock) {
    // Three sizes come from buckets (the 32-byte, 512-byte and 16 KiB classes) and 2000 takes the
    // system path. For the first three the same dirty block comes back, so bytes left at 0xAB
    // would show. The system may answer from elsewhere, so the address is not compared for 2000.
    for (size_t size : {size_t{24}, size_t{300}, size_t{16384}, size_t{2000}}) {
        SCOPED_TRACE(size);
        auto* p = static_cast<uint8_t*>(MemoryManager::Alloc(size, __FILE__, __LINE__, false));
        ASSERT_NE(p, nullptr);
        memset(p, 0xAB, size);
        MemoryManager::Free(p);
        auto* q = static_cast<uint8_t*>(Alloc(size, true));
        ASSERT_NE(q, nullptr);
        if (size <= 512 || size == 16384) {
            EXPECT_EQ(q, p) << "the free list hands the last freed block back";
        }
        for (size_t i = 0; i < size; ++i) ASSERT_EQ(q[i], 0) << i;
    }
}

TEST_F(MemoryManagerTest, BeforeInitEverythingTakesTheSystemPathAndStillFrees) {
    bucketsShouldInit = false;
    void* early = MemoryManager::Alloc(8, __FILE__, __LINE__, true);
    // Set again before the first assertion, so a failure cannot leave the buckets switched off for
    // later tests. The early block must then be freed by a manager that has its buckets running,
    // which works through the header in front of the block.
    bucketsShouldInit = true;
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(MemoryManager::FindBucket(early), nullptr);
    EXPECT_TRUE(MemoryManager::IsAllocated(early));
    const int32_t countBefore = MemoryManager::m_StandardCount;
    MemoryManager::Free(early);
    EXPECT_EQ(MemoryManager::m_StandardCount, countBefore - 1);
}

// ---- large blocks and statistics ----

TEST_F(MemoryManagerTest, LargeBlocksCarryTheirHeaderAndStatisticsGoBack) {
    const int64_t total = MemoryManager::m_Total;
    const int64_t inUse = MemoryManager::m_InUse;
    const int32_t count = MemoryManager::m_StandardCount;
    const int32_t bytes = MemoryManager::m_StandardSize;

    auto* p = static_cast<uint8_t*>(MemoryManager::Alloc(1000, __FILE__, __LINE__, false));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(MemoryManager::m_Total, total + 1000);
    EXPECT_EQ(MemoryManager::m_InUse, inUse + 1000);
    EXPECT_EQ(MemoryManager::m_StandardCount, count + 1);
    EXPECT_EQ(MemoryManager::m_StandardSize, bytes + 1000);
    EXPECT_GE(MemoryManager::m_Peak, MemoryManager::m_Total);

    // The header takes the 32 bytes in front of the block. It holds the requested size at -24 and
    // two fixed marks at -20 and -16. The word at -8 is zero here, whereas a shifted aligned block
    // has its own mark in that place.
    EXPECT_EQ(WordAt(p - 32), 0u);
    EXPECT_EQ(WordAt(p - 28), 0u);
    EXPECT_EQ(WordAt(p - 24), 1000u);
    EXPECT_EQ(WordAt(p - 20), 0xDEADC0DEu);
    EXPECT_EQ(WordAt(p - 16), 0xBAADB00Bu);
    EXPECT_EQ(WordAt(p - 12), 0u);
    EXPECT_EQ(WordAt(p - 8), 0u);

    MemoryManager::Free(p);
    EXPECT_EQ(MemoryManager::m_Total, total);
    EXPECT_EQ(MemoryManager::m_InUse, inUse);
    EXPECT_EQ(MemoryManager::m_StandardCount, count);
    EXPECT_EQ(MemoryManager::m_StandardSize, bytes);
}

TEST_F(MemoryManagerTest, SizeClassBlocksAreNotCounted) {
    MemoryManager::Free(MemoryManager::Alloc(64, __FILE__, __LINE__, false));  // a page with free blocks
    // Taken after the warm-up because a new page is itself counted in these figures. Without a
    // free block at hand the next request could add a page and change them, although the block
    // itself is not counted.
    const int64_t inUse = MemoryManager::m_InUse;
    const int32_t count = MemoryManager::m_StandardCount;
    void* p = MemoryManager::Alloc(64, __FILE__, __LINE__, false);
    EXPECT_EQ(MemoryManager::m_InUse, inUse);
    EXPECT_EQ(MemoryManager::m_StandardCount, count);
    MemoryManager::Free(p);
    EXPECT_EQ(MemoryManager::m_InUse, inUse);
}

TEST_F(MemoryManagerTest, IsAllocatedCases) {
    // Cleared on purpose: the bytes in front of large + 64 are then zero, so that inner address
    // cannot happen to have leftover header marks before it.
    auto* large = static_cast<uint8_t*>(Alloc(1000, true));
    auto* aligned = static_cast<uint8_t*>(Track(MemoryManager::AllocAligned(5000, 4096, __FILE__, __LINE__, false)));
    struct Case {
        const char* what;
        void* block;
        bool expected;
    };
    const Case cases[] = {
        {"null", nullptr, false},
        {"100 bytes (size class)", Alloc(100), false},
        {"16384 bytes (size class)", Alloc(16384), false},
        {"1000 bytes", large, true},
        {"address inside a large block", large + 64, false},
        {"aligned block", aligned, true},
    };
    for (const Case& c : cases) EXPECT_EQ(MemoryManager::IsAllocated(c.block), c.expected) << c.what;
}

// ---- reallocation ----

TEST_F(MemoryManagerTest, ReAllocCases) {
    enum Where { kSame, kMoves, kEither };
    struct Case {
        size_t from;
        size_t to;
        Where where;
    };
    const Case cases[] = {
        {24, 32, kSame},        // class 32: the old size is the class size
        {24, 30, kMoves},       // a size-class block always moves
        {24, 24, kMoves},
        {1000, 1000, kSame},
        {1000, 2000, kEither},  // large to large: resized where the system can
        {300000, 700, kEither},
        {1000, 100, kMoves},
        {100, 16384, kMoves},
        {16384, 20000, kMoves},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        auto* p = static_cast<uint8_t*>(MemoryManager::Alloc(c.from, __FILE__, __LINE__, false));
        ASSERT_NE(p, nullptr);
        // A size-class block holds its whole class size, and all of it is moved.
        Bucket* b = MemoryManager::FindBucket(p);
        // For a size-class block the pattern fills the whole class. A 24-byte request has 32
        // usable bytes, and ReAlloc treats all 32 as content to keep.
        const size_t room = b != nullptr ? b->GetSize() : c.from;
        for (size_t i = 0; i < room; ++i) p[i] = static_cast<uint8_t>(i * 7 + 1);
        auto* q = static_cast<uint8_t*>(Track(MemoryManager::ReAlloc(p, c.to, __FILE__, __LINE__, true)));
        ASSERT_NE(q, nullptr);
        if (c.where != kEither) {
            EXPECT_EQ(q == p, c.where == kSame);
        }
        // Splits the result into a kept part and a cleared part. For 100 -> 16384 the room is 128,
        // so 128 bytes keep the pattern and the other 16256 must be zero. For 24 -> 30 the copy is
        // 30 bytes and nothing is left to clear.
        const size_t copied = c.to < room ? c.to : room;
        for (size_t i = 0; i < copied; ++i) ASSERT_EQ(q[i], static_cast<uint8_t>(i * 7 + 1)) << i;
        for (size_t i = copied; i < c.to; ++i) ASSERT_EQ(q[i], 0) << "grown part is cleared, byte " << i;
    }
}

TEST_F(MemoryManagerTest, LargeReAllocKeepsItsHeaderAndTheStatistics) {
    const int64_t total = MemoryManager::m_Total;
    const int32_t count = MemoryManager::m_StandardCount;
    const int32_t bytes = MemoryManager::m_StandardSize;
    void* p = MemoryManager::Alloc(1000, __FILE__, __LINE__, false);
    // Grows, shrinks and grows again. The figures must follow the current size and not add up:
    // after the first step the total is 300000 above the start, not 301000, and the block still
    // counts as one.
    for (size_t size : {size_t{300000}, size_t{5000}, size_t{2000000}}) {
        SCOPED_TRACE(size);
        p = MemoryManager::ReAlloc(p, size, __FILE__, __LINE__, false);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(WordAt(static_cast<uint8_t*>(p) - 24), size);
        EXPECT_EQ(MemoryManager::m_Total, total + static_cast<int64_t>(size));
        EXPECT_EQ(MemoryManager::m_StandardCount, count + 1);
        EXPECT_EQ(MemoryManager::m_StandardSize, bytes + static_cast<int32_t>(size));
        EXPECT_GE(MemoryManager::m_Peak, MemoryManager::m_Total);
        EXPECT_TRUE(MemoryManager::IsAllocated(p));
    }
    MemoryManager::Free(p);
    EXPECT_EQ(MemoryManager::m_Total, total);
    EXPECT_EQ(MemoryManager::m_StandardCount, count);
}

TEST_F(MemoryManagerTest, ReAllocToZeroFreesAndNullStaysNull) {
    void* p = MemoryManager::Alloc(40, __FILE__, __LINE__, false);
    const int32_t used = UsedCount(_64byte);
    // Null means success here: the block was freed and no error is recorded, as the last check of
    // the test confirms. The pointer must not be used or freed afterwards.
    EXPECT_EQ(MemoryManager::ReAlloc(p, 0, __FILE__, __LINE__, false), nullptr);
    EXPECT_EQ(UsedCount(_64byte), used - 1);

    const int32_t count = MemoryManager::m_StandardCount;
    void* large = MemoryManager::Alloc(3000, __FILE__, __LINE__, false);
    EXPECT_EQ(MemoryManager::ReAlloc(large, 0, __FILE__, __LINE__, false), nullptr);
    EXPECT_EQ(MemoryManager::m_StandardCount, count);

    EXPECT_EQ(MemoryManager::ReAlloc(nullptr, 0, __FILE__, __LINE__, true), nullptr);
    auto* fresh = static_cast<uint8_t*>(Track(MemoryManager::ReAlloc(nullptr, 50, __FILE__, __LINE__, true)));
    ASSERT_NE(fresh, nullptr);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(fresh[i], 0);
    EXPECT_FALSE(CoreErrors().occurred);
}

TEST_F(MemoryManagerTest, ReAllocOfAnAlignedBlockCopiesOnlyWhatFollowsIt) {
    auto* p = static_cast<uint8_t*>(MemoryManager::AllocAligned(3000, 1024, __FILE__, __LINE__, false));
    ASSERT_NE(p, nullptr);
    memset(p, 0x33, 3000);
    // Bigger than the underlying block: the copy must stop at its end.
    auto* q = static_cast<uint8_t*>(Track(MemoryManager::ReAlloc(p, 8000, __FILE__, __LINE__, true)));
    ASSERT_NE(q, nullptr);
    // Only the 3000 bytes written above are compared. What lies between them and the end of the
    // underlying block was never set and may have been copied as well.
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(q[i], 0x33) << i;
}

TEST_F(MemoryManagerTest, SetLengthGrowsWithZeroes) {
    void* block = nullptr;
    MemoryManager::SetLength(&block, 48, __FILE__, __LINE__);
    ASSERT_NE(block, nullptr);
    memset(block, 0x11, 48);
    // SetLength may move the block and then stores the new address in the variable. This is why
    // the block is registered only after the last resize.
    MemoryManager::SetLength(&block, 4000, __FILE__, __LINE__);
    Track(block);
    auto* bytes = static_cast<uint8_t*>(block);
    EXPECT_EQ(bytes[47], 0x11);
    // Starts at 64 rather than 48: the first block came from the 64-byte class and is moved as a
    // whole. Bytes 48 to 63 are old contents, and only what lies beyond them is new and must be
    // zero.
    for (int i = 64; i < 4000; ++i) ASSERT_EQ(bytes[i], 0) << i;
}

TEST_F(MemoryManagerTest, ReAllocOfAnUnknownBlockStopsTheProgram) {
    // In this style the child process starts the test program afresh instead of continuing from a
    // fork, which matters once other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An address inside a system block, with nothing but zeroes in front of it.
    auto* raw = static_cast<uint8_t*>(calloc(1, 256));
    EXPECT_DEATH(MemoryManager::ReAlloc(raw + 128, 64, __FILE__, __LINE__, false),
                 "Why are we reallocing a block that we didn't alloc\\?!");
    free(raw);
}

// ---- aligned blocks ----

TEST_F(MemoryManagerTest, AllocAlignedCases) {
    struct Case {
        size_t size;
        size_t alignment;
        size_t expectedAlignment;
    };
    // An alignment that is not a power of two is raised to the next one, so 100 becomes 128. The
    // sizes cover blocks that end up in a bucket as well as large ones.
    const Case cases[] = {
        {100, 64, 64}, {1, 16, 16}, {600, 256, 256}, {5000, 4096, 4096}, {3000, 100, 128}, {10, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " @ " << c.alignment);
        // Once first, so a size-class page it may need already exists below.
        MemoryManager::Free(MemoryManager::AllocAligned(c.size, c.alignment, __FILE__, __LINE__, false));
        const int64_t inUse = MemoryManager::m_InUse;
        const int32_t count = MemoryManager::m_StandardCount;
        auto* p = static_cast<uint8_t*>(MemoryManager::AllocAligned(c.size, c.alignment, __FILE__, __LINE__, true));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.expectedAlignment, 0u);
        memset(p, 0xC3, c.size);
        const bool large = MemoryManager::FindBucket(p) == nullptr;
        EXPECT_EQ(MemoryManager::IsAllocated(p), large);
        // When the aligned address does not coincide with the start of a plain large block, this
        // mark stands at -8 and a word at -4 holds a distance with its top bit set. For an
        // alignment of 4096, 0x80000FE0 would mean 4064, which is below the alignment as required.
        if (large && WordAt(p - 8) == 0x1234ABCDu) {
            const uint32_t distance = WordAt(p - 4);
            EXPECT_NE(distance & 0x80000000u, 0u);
            EXPECT_LT(distance & 0x7FFFFFFFu, c.expectedAlignment);
        }
        MemoryManager::Free(p);
        EXPECT_EQ(MemoryManager::m_InUse, inUse) << "the whole underlying block goes back";
        EXPECT_EQ(MemoryManager::m_StandardCount, count);
    }
}

// ---- zero sizes and failures ----

TEST_F(MemoryManagerTest, ZeroSizedRequestsGiveNullWithoutAReport) {
    // An empty log at the end shows that a size of zero is an ordinary answer and not a failure:
    // neither an error nor a memory report may be written.
    LogCapture log;
    EXPECT_EQ(MemoryManager::Alloc(0, __FILE__, __LINE__, true), nullptr);
    EXPECT_EQ(MemoryManager::AllocAligned(0, 64, __FILE__, __LINE__, false), nullptr);
    EXPECT_EQ(zz_malloc(0), nullptr);
    EXPECT_EQ(zz_calloc(0, 16), nullptr);
    EXPECT_EQ(zz_calloc(16, 0), nullptr);
    EXPECT_EQ(zz_realloc(nullptr, 0), nullptr);
    MemoryManager::Free(nullptr);
    zz_free(nullptr);
    EXPECT_FALSE(CoreErrors().occurred);
    EXPECT_TRUE(log.lines.empty());
}

class MemoryFailureTest : public MemoryManagerTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        MemoryManagerTest::SetUp();
        // Must follow the base SetUp, which switches pass-through off and makes its warm-up
        // allocation in bucket mode. The base TearDown restores the mode saved before either
        // change.
        MemoryManager::s_PassThrough = GetParam();
    }
};

TEST_P(MemoryFailureTest, RequestsOf2GiBOrMoreAreRefusedAndReported) {
    // The limit itself is already refused. It is 2147483648 bytes, the number expected in the
    // message.
    const size_t tooBig = MemoryManager::kMaxRequest;
    {
        LogCapture log;
        EXPECT_EQ(MemoryManager::Alloc(tooBig, __FILE__, __LINE__, false), nullptr);
        EXPECT_TRUE(CoreErrors().occurred);
        const std::string message = "Memory allocation failed: Attempting to allocate 2147483648 bytes\n";
        EXPECT_NE(LastErrorText().find(message), std::string::npos) << LastErrorText();
        const size_t report = log.Find("Total memory used = ");
        const size_t error = log.Find("Memory allocation failed: ");
        ASSERT_NE(error, std::string::npos);
        EXPECT_NE(log.lines[error].find(message), std::string::npos);
        EXPECT_LT(report, error) << "the memory report comes first";
    }
    struct Case {
        const char* what;
        void* (*call)(size_t);
    };
    // These lambdas capture nothing, so they convert to plain function pointers. The size passed
    // in is 2147495993. zz_calloc halves it to 1073747996 and doubles it to 2147495992, which
    // loses one byte but is still over the limit.
    const Case cases[] = {
        {"_Alloc (no report)", [](size_t n) { return MemoryManager::_Alloc(n, __FILE__, __LINE__, true); }},
        {"AllocAligned", [](size_t n) { return MemoryManager::AllocAligned(n, 64, __FILE__, __LINE__, false); }},
        {"zz_malloc", [](size_t n) { return zz_malloc(n); }},
        {"zz_calloc", [](size_t n) { return zz_calloc(n / 2, 2); }},
        {"zz_realloc", [](size_t n) { return zz_realloc(nullptr, n); }},
        {"size_t overflow in zz_calloc", [](size_t) { return zz_calloc(SIZE_MAX / 2, 4); }},
    };
    for (const Case& c : cases) {
        ResetErrors();
        EXPECT_EQ(c.call(tooBig + 12345), nullptr) << c.what;
        // Only _Alloc fails silently. The label is turned into a std::string because comparing two
        // char pointers would compare addresses. The label also selects the expectation, so
        // renaming it means changing this line too.
        EXPECT_EQ(CoreErrors().occurred, std::string(c.what) != "_Alloc (no report)") << c.what;
    }
}

TEST_P(MemoryFailureTest, FailedReAllocKeepsTheOldBlock) {
    auto* p = static_cast<uint8_t*>(Alloc(700));
    ASSERT_NE(p, nullptr);
    memset(p, 0x42, 700);
    // The shift is done in size_t because 3 GiB does not fit an int. After the refusal the caller
    // still owns the old block: it stays registered, and TearDown frees it.
    EXPECT_EQ(MemoryManager::ReAlloc(p, size_t{3} << 30, __FILE__, __LINE__, true), nullptr);
    EXPECT_TRUE(CoreErrors().occurred);
    for (int i = 0; i < 700; ++i) ASSERT_EQ(p[i], 0x42);
    EXPECT_EQ(zz_realloc(p, size_t{3} << 30), nullptr);
    EXPECT_EQ(p[699], 0x42);
}

// A reporter that throws, as the VM's does once game code runs.
struct ThrownReport {
    std::string message;
};
void ThrowReport(const char* message) { throw ThrownReport{message}; }

TEST_P(MemoryFailureTest, AReportThrownToGameCodeLeavesNoLockHeldAndNeverEscapesTheHooks) {
    const ErrorReporter saved = SetErrorReporter(&ThrowReport);
    // Puts the reporter back when the test body is left, by whatever route. This happens before
    // TearDown runs, so a report made while the tracked blocks are freed does not throw.
    struct Restore {
        ErrorReporter saved;
        ~Restore() { SetErrorReporter(saved); }
    } restore{saved};
    const size_t tooBig = MemoryManager::kMaxRequest;
    try {
        MemoryManager::Alloc(tooBig, __FILE__, __LINE__, false);
        ADD_FAILURE() << "the error should travel as an exception";
    } catch (const ThrownReport& e) {
        EXPECT_NE(e.message.find("Memory allocation failed: Attempting to allocate 2147483648 bytes"),
                  std::string::npos);
    }
    EXPECT_THROW(MemoryManager::AllocAligned(tooBig, 16, __FILE__, __LINE__, false), ThrownReport);
    void* kept = Alloc(100);
    EXPECT_THROW(MemoryManager::ReAlloc(kept, tooBig, __FILE__, __LINE__, false), ThrownReport);

    // Starts as a non-null address, so the null check after the first call proves that the call
    // returned and its result was assigned.
    void* result = &result;
    // The manager's own functions let the exception through, as checked above, whereas the zz_
    // hooks must swallow it and return null, since C-style callers cannot handle a throw.
    EXPECT_NO_THROW(result = zz_malloc(tooBig));
    EXPECT_EQ(result, nullptr);
    EXPECT_NO_THROW(result = zz_realloc(kept, tooBig));
    EXPECT_EQ(result, nullptr);
    EXPECT_NO_THROW(result = zz_calloc(2, tooBig));
    EXPECT_EQ(result, nullptr);
#if defined(VQ_REPLACE_GLOBAL_NEW)
    void* (*volatile plainNew)(size_t) = &::operator new;
    EXPECT_NO_THROW(result = plainNew(tooBig));
    EXPECT_EQ(result, nullptr);
#endif
    // No lock was left held by the throws: every path still serves.
    for (size_t size : {size_t{8}, size_t{100}, size_t{16384}, size_t{70000}}) EXPECT_NE(Alloc(size), nullptr);
    EXPECT_NE(Track(MemoryManager::AllocAligned(3000, 512, __FILE__, __LINE__, false)), nullptr);
    EXPECT_NE(Track(MemoryManager::ReAlloc(kept, 200, __FILE__, __LINE__, false)), nullptr);
    // If the resize stayed in place, the address is now registered twice and one entry must
    // remain. If the block moved, the old address is no longer valid and must go. Removing a
    // single entry is right in both cases.
    Forget(kept);
    int64_t total = 0, freeBytes = 0, peak = 0;
    Debug_QueryHeapMem(total, freeBytes, peak);
}

INSTANTIATE_TEST_SUITE_P(BothModes, MemoryFailureTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("PassThrough") : std::string("Buckets");
                         });

// ---- blocks of both modes ----

TEST_F(MemoryManagerTest, PassThroughBlocksAreUncountedAndFreeFromEitherMode) {
    void* bucketBlock = MemoryManager::Alloc(40, __FILE__, __LINE__, false);
    memset(bucketBlock, 0x44, 40);
    const int32_t used64 = UsedCount(_64byte);
    const int64_t inUse = MemoryManager::m_InUse;
    const int32_t count = MemoryManager::m_StandardCount;

    MemoryManager::s_PassThrough = true;
    auto* small = static_cast<uint8_t*>(MemoryManager::Alloc(24, __FILE__, __LINE__, true));
    auto* big = static_cast<uint8_t*>(MemoryManager::Alloc(5000, __FILE__, __LINE__, false));
    auto* aligned = static_cast<uint8_t*>(MemoryManager::AllocAligned(300, 256, __FILE__, __LINE__, false));
    ASSERT_NE(small, nullptr);
    ASSERT_NE(big, nullptr);
    ASSERT_NE(aligned, nullptr);
    EXPECT_EQ(MemoryManager::FindBucket(small), nullptr);
    EXPECT_FALSE(MemoryManager::IsAllocated(big)) << "no header in front of a pass-through block";
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 256, 0u);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(small[i], 0);
    memset(small, 0x21, 24);
    auto* grown = static_cast<uint8_t*>(MemoryManager::ReAlloc(small, 3000, __FILE__, __LINE__, true));
    ASSERT_NE(grown, nullptr);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(grown[i], 0x21);
    // A block made in bucket mode is resized while pass-through is on. Its contents move to a
    // system block and the old one returns to its own bucket, so the used count falls by one even
    // in this mode.
    auto* moved = static_cast<uint8_t*>(MemoryManager::ReAlloc(bucketBlock, 100, __FILE__, __LINE__, true));
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved[39], 0x44);
    EXPECT_EQ(UsedCount(_64byte), used64 - 1) << "the size-class block went back to its bucket";
    MemoryManager::s_PassThrough = false;

    EXPECT_EQ(MemoryManager::m_InUse, inUse);
    EXPECT_EQ(MemoryManager::m_StandardCount, count);
    // These blocks were never counted, so freeing them in bucket mode must leave the block count
    // as it was. The manager has to tell them apart by address and header, not by the current
    // mode.
    for (void* p : {static_cast<void*>(grown), static_cast<void*>(big), static_cast<void*>(aligned),
                    static_cast<void*>(moved)})
        MemoryManager::Free(p);
    EXPECT_EQ(MemoryManager::m_StandardCount, count);
}

TEST_F(MemoryManagerTest, FreeHandsSystemBlocksToTheSystem) {
    // Small, and large enough to be mapped on its own by the C library.
    for (size_t size : {size_t{64}, size_t{4} << 20}) {
        void* raw = malloc(size);
        ASSERT_NE(raw, nullptr);
        EXPECT_FALSE(MemoryManager::IsAllocated(raw));
        const int32_t count = MemoryManager::m_StandardCount;
        MemoryManager::Free(raw);
        EXPECT_EQ(MemoryManager::m_StandardCount, count);
    }
}

// ---- memory report ----

struct Figure {
    std::string key;
    int64_t value;
};

void CollectFigure(void* context, const char* key, int64_t value) {
    // The key is copied into the std::string of the Figure, so the list does not depend on how
    // long the reporter keeps its text.
    static_cast<std::vector<Figure>*>(context)->push_back({key, value});
}

TEST(MemoryReportTest, WritesOnlyNonZeroFigures) {
    struct Case {
        int64_t total, free, peak;
        bool quiet;
        std::vector<std::string> keys;
        std::vector<std::string> lines;
    };
    // Zero figures are left out, and the order is total, free, peak. Hexadecimal values have at
    // least eight digits and grow when needed: 5368709120 is 5 GiB and takes nine. 1536 bytes
    // round to 0.00MB but are still written. A quiet report calls the callback and logs nothing.
    const Case cases[] = {
        {1048576, 0, 2097152, false, {"totalUsed", "peakUsage"},
         {"Total memory used = 1048576 (0x00100000) bytes 1.00MB", "Peak memory used = 2097152 (0x00200000) bytes 2.00MB"}},
        {0, 1536, 0, false, {"free"}, {"Free memory = 1536 (0x00000600) bytes 0.00MB"}},
        {5368709120, 0, 0, false, {"totalUsed"}, {"Total memory used = 5368709120 (0x140000000) bytes 5120.00MB"}},
        {3, 4, 5, true, {"totalUsed", "free", "peakUsage"}, {}},
        {0, 0, 0, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        std::vector<Figure> figures;
        LogCapture log;
        MemoryManager::WriteMemoryReport(CollectFigure, &figures, c.quiet, c.total, c.free, c.peak);
        std::vector<std::string> keys;
        for (const Figure& f : figures) keys.push_back(f.key);
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(log.lines, c.lines);
    }
    LogCapture log;
    MemoryManager::WriteMemoryReport(nullptr, nullptr, false, 7, 0, 0);
    EXPECT_EQ(log.lines.size(), 1u) << "no callback is fine";
}

TEST_F(MemoryManagerTest, HeapFiguresFollowTheHeap) {
    int64_t total = 0, freeBytes = 0, peak = 0;
    Debug_QueryHeapMem(total, freeBytes, peak);
    EXPECT_EQ(freeBytes, MemoryManager::bucketFreeSize() + GetRValueFreeSize());
    EXPECT_GT(total, 0);
    EXPECT_GE(peak, total);
    EXPECT_GE(peak, MemoryManager::m_Peak);

    constexpr int64_t kBig = 8 << 20;
    void* p = Alloc(kBig, true);
    int64_t totalWith = 0;
    Debug_QueryHeapMem(totalWith, freeBytes, peak);
    EXPECT_GE(totalWith - total, kBig);
    EXPECT_GE(peak, totalWith);
    MemoryManager::Free(p);
    // The block was freed by hand, so it has to leave the list or TearDown would free it again.
    Forget(p);
    int64_t totalAfter = 0;
    Debug_QueryHeapMem(totalAfter, freeBytes, peak);
    // Asks only for a fall of more than 4 MiB, half of the freed block, because the rest of the
    // heap may change between the two queries.
    EXPECT_LT(totalAfter, totalWith - kBig / 2);
    EXPECT_GE(peak, totalWith) << "the peak does not come down";

    std::vector<Figure> figures;
    MemoryManager::DumpMemory(CollectFigure, &figures, true);
    ASSERT_FALSE(figures.empty());
    // Only the ends of the list are checked: a figure that is zero is left out, so the free bytes
    // between them may be absent.
    EXPECT_EQ(figures.front().key, "totalUsed");
    EXPECT_EQ(figures.back().key, "peakUsage");
}

int32_t ThreeStackBlocks() { return 3; }

TEST_F(MemoryManagerTest, FreeListBytesCountEveryBucketAndTheStackPool) {
    MemoryManager::Free(MemoryManager::Alloc(64, __FILE__, __LINE__, false));  // a page with free blocks
    // Taken once the bucket has a free block. Otherwise the next request would add a page, and the
    // free bytes would jump by nearly a whole page instead of falling by 64.
    const int64_t before = MemoryManager::bucketFreeSize();
    void* p = MemoryManager::Alloc(64, __FILE__, __LINE__, false);
    EXPECT_EQ(MemoryManager::bucketFreeSize(), before - 64);
    MemoryManager::Free(p);
    EXPECT_EQ(MemoryManager::bucketFreeSize(), before);

    // The callback stands in for the stack pool and reports three free blocks of 32768 bytes each,
    // so 98304 bytes are added. It is set back to null afterwards so that later tests do not count
    // them.
    g_pfnStackPoolFreeCount = ThreeStackBlocks;
    EXPECT_EQ(MemoryManager::bucketFreeSize(), before + 3 * 32768);
    g_pfnStackPoolFreeCount = nullptr;
}

// ---- free-list checks and the value-cell pool ----

TEST_F(MemoryManagerTest, CheckFreeListCountsTheFreeBlocks) {
    Alloc(100);
    for (Bucket* b : kBuckets) {
        // The counter keeps running across checks, so only the difference belongs to this call:
        // one for each free block the check walked over.
        const int64_t before = checkCounter.load();
        b->CheckFreeList();
        EXPECT_EQ(checkCounter.load() - before, FreeCount(*b)) << b->GetSize();
    }
}

TEST_F(MemoryManagerTest, ValueCellPoolTakesBackOnlyItsOwnCells) {
    void* cell = _rvalue.Alloc(true);
    ASSERT_NE(cell, nullptr);
    EXPECT_TRUE(_rvalue.Owns(cell));
    EXPECT_EQ(MemoryManager::FindBucket(cell), &_rvalue);

    void* stranger = Alloc(16);
    EXPECT_FALSE(_rvalue.Owns(stranger));
    const int32_t freeBefore = FreeCount(_rvalue);
    // A cell from another pool is refused with false and the free list stays as it was. The
    // stranger remains a live block of its own bucket, and TearDown frees it there.
    EXPECT_FALSE(_rvalue.Free(stranger));
    EXPECT_EQ(FreeCount(_rvalue), freeBefore);

    const int64_t before = checkCounter.load();
    _rvalue.CheckFreeList();
    EXPECT_EQ(checkCounter.load() - before, freeBefore);

    MemoryManager::Free(cell);  // routed to the pool through its page
    EXPECT_EQ(FreeCount(_rvalue), freeBefore + 1);
}

TEST_F(MemoryManagerTest, ValueCellPoolCheckStopsOnAForeignFreeBlock) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statements run in the child process only, so the pool of the running test stays intact.
    // They write the current list head into the first bytes of a block from another bucket and
    // make that block the new head, which the check must answer by stopping the program.
    EXPECT_DEATH(
        {
            void* stranger = MemoryManager::Alloc(16, __FILE__, __LINE__, false);
            _rvalue.m_lock.Lock();
            memcpy(stranger, &_rvalue.m_pFreeList, sizeof(void*));
            _rvalue.m_pFreeList = stranger;
            _rvalue.m_lock.Unlock();
            _rvalue.CheckFreeList();
        },
        "");
}

// ---- threads ----

TEST_F(MemoryManagerTest, ThreadsChurnWithoutLosingOrCorruptingBlocks) {
    constexpr int kThreads = 8;
    constexpr int kOps = 20000;
    constexpr int kLive = 64;
    // A null p marks an empty slot. The stamp is the byte the whole block was filled with, so a
    // write by any other owner shows up as a different value.
    struct Live {
        uint8_t* p = nullptr;
        size_t size = 0;
        uint8_t stamp = 0;
    };
    // Sized in full before the threads start. Each thread then works in its own row, so the rows
    // need no lock, and they outlive the threads so that others can free what is left.
    std::vector<std::vector<Live>> leftovers(kThreads, std::vector<Live>(kLive));
    std::atomic<int> corrupt{0};
    std::atomic<int> failed{0};

    auto verifyAndFree = [&](Live& l) {
        for (size_t i = 0; i < l.size; ++i) {
            if (l.p[i] != l.stamp) {
                ++corrupt;
                // Stops at the first wrong byte, so the counter gives the number of damaged blocks
                // and not of damaged bytes.
                break;
            }
        }
        MemoryManager::Free(l.p);
        l.p = nullptr;
    };

    MemoryManager::Free(MemoryManager::Alloc(1, __FILE__, __LINE__, false));  // stripes and page list exist
    int32_t usedBefore[8];
    int32_t pagesBefore[8];
    for (int i = 0; i < 8; ++i) {
        usedBefore[i] = UsedCount(*kBuckets[i]);
        pagesBefore[i] = PageCount(*kBuckets[i]);
    }
    const int64_t inUseBefore = MemoryManager::m_InUse;
    const int32_t countBefore = MemoryManager::m_StandardCount;

    auto churn = [&](int t) {
        // A fixed seed per thread keeps its choices the same from run to run. One is added because
        // this generator treats a seed of 0 as 1, which would give threads 0 and 1 the same
        // sequence.
        std::minstd_rand rng(static_cast<uint32_t>(t) + 1);
        std::vector<Live>& live = leftovers[t];
        for (int op = 0; op < kOps; ++op) {
            Live& l = live[rng() % kLive];
            if (l.p != nullptr) {
                verifyAndFree(l);
                continue;
            }
            const uint32_t pick = rng() % 16;
            // Of 16 picks, 12 take a small class with 1 to 512 bytes, two take the 16 KiB class,
            // and two take the system path with 513 to 8512 bytes.
            l.size = pick < 12 ? 1 + rng() % 512 : pick < 14 ? 16384 : 513 + rng() % 8000;
            l.stamp = static_cast<uint8_t>(rng());
            // Odd steps ask for cleared memory and even ones do not, so both ways are mixed on the
            // same free lists.
            l.p = static_cast<uint8_t*>(MemoryManager::Alloc(l.size, __FILE__, __LINE__, (op & 1) != 0));
            if (l.p == nullptr) {
                ++failed;
                continue;
            }
            memset(l.p, l.stamp, l.size);
        }
    };
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) threads.emplace_back(churn, t);
        for (auto& th : threads) th.join();
    }
    // Each thread frees what its neighbour left behind.
    {
        std::vector<std::thread> threads;
        // Row (t + 1) % 8 goes to thread t, so thread 7 takes row 0. Each row is handled exactly
        // once, and its blocks are freed on a thread that did not allocate them.
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (Live& l : leftovers[(t + 1) % kThreads])
                    if (l.p != nullptr) verifyAndFree(l);
            });
        for (auto& th : threads) th.join();
    }

    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(corrupt.load(), 0);
    for (int i = 0; i < 8; ++i) {
        Bucket& b = *kBuckets[i];
        // The flush inside UsedCount empties only this thread's cache. For the numbers to match,
        // the blocks cached by the workers must have returned to their buckets by the time those
        // threads were joined.
        EXPECT_EQ(UsedCount(b), usedBefore[i]) << b.GetSize();
        const int64_t before = checkCounter.load();
        b.CheckFreeList();
        EXPECT_EQ(checkCounter.load() - before, FreeCount(b)) << b.GetSize();
    }
    // Every large block went back: what remains on top of the start is new pages.
    int64_t pageBytes = 0;
    int32_t pages = 0;
    for (int i = 0; i < 8; ++i) {
        Bucket& b = *kBuckets[i];
        const int32_t added = PageCount(b) - pagesBefore[i];
        pages += added;
        pageBytes += static_cast<int64_t>(added) * b.m_pageSize;
    }
    // A new page counts like one large block: its size goes into the bytes in use and one into the
    // block count. Two new pages of 2 MiB, for example, would raise them by 4194304 and 2.
    EXPECT_EQ(MemoryManager::m_InUse - inUseBefore, pageBytes);
    EXPECT_EQ(MemoryManager::m_StandardCount - countBefore, pages);
    for (SLock* stripe : g_MemoryReallocMutex) EXPECT_NE(stripe, nullptr);
}

// ---- hooks and operators ----

TEST_F(MemoryManagerTest, LibraryHooksBehaveLikeTheCLibrary) {
    auto* zeroed = static_cast<uint8_t*>(zz_calloc(10, 30));
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(zeroed[i], 0);
    memset(zeroed, 0x61, 300);
    auto* grown = static_cast<uint8_t*>(zz_realloc(zeroed, 5000));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown[299], 0x61);
    // The old block was a 512-byte one for a request of 300, so byte 300 lies past what was asked
    // for but inside that block. It must read as zero after the move.
    EXPECT_EQ(grown[300], 0);
    zz_free(grown);

    char* copy = zz_strdup("velqor");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "velqor");
    zz_free(copy);
    EXPECT_EQ(zz_strdup(nullptr), nullptr);

    void* p = zz_malloc(33);
    EXPECT_EQ(MemoryManager::FindBucket(p), &_64byte);
    // A size of zero frees the block, so p needs no further zz_free.
    EXPECT_EQ(zz_realloc(p, 0), nullptr);
}

TEST(MemoryTickTest, CountsFrames) {
    const uint32_t before = g_FrameCounter;
    MemoryManager::Memory_Tick();
    MemoryManager::Memory_Tick();
    EXPECT_EQ(g_FrameCounter, before + 2);
}

#if defined(VQ_REPLACE_GLOBAL_NEW)
TEST_F(MemoryManagerTest, GlobalOperatorsAreRoutedZeroFilledAndNeverThrow) {
    // Called through a pointer: the compiler may otherwise assume the throwing
    // form never gives null.
    void* (*volatile plainNew)(size_t) = &::operator new;
    auto* p = static_cast<uint8_t*>(plainNew(200));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(MemoryManager::FindBucket(p), &_256byte);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(p[i], 0);
    memset(p, 0xEE, 200);
    ::operator delete(p);
    // The free list hands the last freed block back, so the array form gets the block just filled
    // with 0xEE. That gives the zero check something to catch. The plain and the sized form of
    // delete are both used on the way.
    auto* q = static_cast<uint8_t*>(::operator new[](200, std::nothrow));
    EXPECT_EQ(q, p);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(q[i], 0) << "recycled blocks come back zeroed";
    ::operator delete[](q, size_t{200});

    // This differs from the standard operators, where a zero-sized request gives a non-null
    // pointer. Code that uses these operators cannot take null as a sign of failure when the size
    // may be zero.
    EXPECT_EQ(::operator new(0, std::nothrow), nullptr);
    EXPECT_EQ(plainNew(0), nullptr);
    void* huge = &huge;
    // The plain form also returns null here instead of throwing std::bad_alloc. The failure is
    // visible only in the result and in the recorded error.
    EXPECT_NO_THROW(huge = plainNew(MemoryManager::kMaxRequest));
    EXPECT_EQ(huge, nullptr);
    EXPECT_TRUE(CoreErrors().occurred);
}
#endif

}  // namespace

// Every compiler's sanitizer build is recognised, so that the manager hands its
// blocks straight to the sanitizer's allocator (a reallocation is otherwise
// reported as an overflow of the manager's own block).
#if defined(VQ_SANITIZED) && !defined(VQ_SANITIZER_ALLOCATOR)
#error "a sanitizer build that the memory manager does not recognise"
#endif
