#include "core/memory_manager.h"

#include "core/console.h"
#include "core/error.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
#define VQ_LEAK_CHECKER_ROOTS 1
#endif

#ifdef VQ_SANITIZER_ALLOCATOR
// The sanitizer runtime's allocator queries.
extern "C" {
int __sanitizer_get_ownership(const volatile void* p);
size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace {

constexpr uint32_t kMagicA = 0xDEADC0DEu;
constexpr uint32_t kMagicB = 0xBAADB00Bu;
constexpr uint32_t kAlignMarker = 0x1234ABCDu;
constexpr uint32_t kAlignFlag = 0x80000000u;
constexpr size_t kHeaderSize = 32;
constexpr size_t kPageHeaderSize = 16;
constexpr int32_t kFirstPageListCapacity = 16;
constexpr size_t kStripeBlockSize = 200;
// Large blocks below this come from the system allocator's heap (its own limit),
// and up to this much freed memory stays at the heap's top.
constexpr int kLargeBlocksFromHeap = 32 << 20;
constexpr int kFreeHeapKept = 64 << 20;

// The 32 bytes in front of a large block.
struct LargeHeader {
    uint64_t zero;
    uint32_t size;
    uint32_t magicA;
    uint32_t magicB;
    uint32_t zeroA;
    uint32_t zeroB;
    uint32_t tail;  // written as zero: the 8 bytes just before the block are zero
};
static_assert(sizeof(LargeHeader) == kHeaderSize);

inline uint32_t ReadWord(const uint8_t* at) {
    uint32_t w;
    memcpy(&w, at, sizeof w);
    return w;
}

inline void WriteWord(uint8_t* at, uint32_t w) { memcpy(at, &w, sizeof w); }

inline void* ReadPointer(const void* at) {
    void* p;
    memcpy(&p, at, sizeof p);
    return p;
}

inline void WritePointer(void* at, const void* p) { memcpy(at, &p, sizeof p); }

constinit SLock s_memoryMutexStorage = {PTHREAD_RWLOCK_INITIALIZER};

std::atomic<bool> s_pageListCreated{false};
std::once_flag s_stripesOnce;
std::atomic<bool> s_stripesFailed{false};

thread_local bool t_reportingFailure = false;

#if defined(VQ_SANITIZER_ALLOCATOR)
// Some sanitizers' ownership query also answers yes for an address inside one of
// their blocks, such as the manager's own large blocks (32 bytes into a system
// block) and aligned addresses inside those: the manager keeps a record of the
// addresses it handed out that way, under g_MemoryMutex.
std::unordered_set<const void*>& OwnBlocks() {
    static auto* blocks = new std::unordered_set<const void*>();
    return *blocks;
}
#endif

// g_MemoryMutex is held.
inline void RecordOwnBlock(const void* block) {
#if defined(VQ_SANITIZER_ALLOCATOR)
    OwnBlocks().insert(block);
#else
    (void)block;
#endif
}

inline void ForgetOwnBlock(const void* block) {
#if defined(VQ_SANITIZER_ALLOCATOR)
    OwnBlocks().erase(block);
#else
    (void)block;
#endif
}

// True when the address is the start of a live block of the sanitizer's own
// allocator: a block with no header in front of it.
inline bool IsPlainSystemBlock(const void* block) {
#if defined(VQ_SANITIZER_ALLOCATOR)
    if (__sanitizer_get_ownership(block) == 0) return false;
    SLockGuard guard(*g_MemoryMutex);
    return OwnBlocks().count(block) == 0;
#else
    (void)block;
    return false;
#endif
}

// The large-block test. The 8 bytes just before one of our blocks are zero, while
// in front of a block of the system allocator they hold its (non-zero) chunk size,
// so nothing further in front of a foreign block is ever read.
inline bool HasLargeHeader(const uint8_t* block) {
    uint64_t before;
    memcpy(&before, block - 8, sizeof before);
    if (before != 0) return false;
    return ReadWord(block - 20) == kMagicA && ReadWord(block - 16) == kMagicB;
}

inline uint32_t LargeSize(const uint8_t* block) { return ReadWord(block - 24); }

// For an aligned address, the large block it lives in; null when the address
// carries no aligned marker.
inline uint8_t* AlignedBase(const uint8_t* block) {
    const uint32_t marker = ReadWord(block - 8);
    const uint32_t distance = ReadWord(block - 4);
    if (marker != kAlignMarker || (distance & kAlignFlag) == 0) return nullptr;
    auto* base = const_cast<uint8_t*>(block) - (distance & ~kAlignFlag);
    return HasLargeHeader(base) ? base : nullptr;
}

// Writes the large-block header at raw and counts the block behind it in the
// statistics; the block.
uint8_t* CountLargeBlock(uint8_t* raw, size_t size) {
    LargeHeader header{0, static_cast<uint32_t>(size), kMagicA, kMagicB, 0, 0, 0};
    memcpy(raw, &header, sizeof header);

    SLockGuard guard(*g_MemoryMutex);
    RecordOwnBlock(raw + kHeaderSize);
    MemoryManager::m_Total += static_cast<int64_t>(size);
    MemoryManager::m_InUse += static_cast<int64_t>(size);
    if (MemoryManager::m_Total > MemoryManager::m_Peak) MemoryManager::m_Peak = MemoryManager::m_Total;
    ++MemoryManager::m_StandardCount;
    MemoryManager::m_StandardSize =
        static_cast<int32_t>(static_cast<uint32_t>(MemoryManager::m_StandardSize) + static_cast<uint32_t>(size));
    return raw + kHeaderSize;
}

// Takes a large block out of the statistics; its size.
uint32_t UncountLargeBlock(uint8_t* block) {
    const uint32_t size = LargeSize(block);
    SLockGuard guard(*g_MemoryMutex);
    ForgetOwnBlock(block);
    MemoryManager::m_InUse -= size;
    MemoryManager::m_Total -= size;
    MemoryManager::m_StandardSize = static_cast<int32_t>(static_cast<uint32_t>(MemoryManager::m_StandardSize) - size);
    --MemoryManager::m_StandardCount;
    return size;
}

// One system allocation behind the large-block header, counted in the statistics.
uint8_t* LargeAlloc(size_t size, bool clear) {
    if (size >= MemoryManager::kMaxRequest) return nullptr;
    const size_t total = size + kHeaderSize;
    auto* raw = static_cast<uint8_t*>(clear ? calloc(1, total) : malloc(total));
    if (raw == nullptr) return nullptr;
    return CountLargeBlock(raw, size);
}

// ---- the page arenas ----
// Size-class pages are carved one after another out of arenas reserved from the
// system in whole, aligned huge pages, which the system is asked to back with
// huge pages where it can. A heap of many small objects then lies on few
// address translations, so that the marking of the collector and any other walk
// over scattered objects does not wait on page-table reads for each one. Pages
// are never given back; a carve only moves an arena's end. Under the leak
// checker each arena is scanned as a root region, as the pages were scanned
// when they were system blocks.
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kArenaSize = size_t{32} << 20;
constexpr size_t kCarveAlign = 64;
constinit std::mutex s_arenaLock;
uint8_t* s_arenaNext = nullptr;
size_t s_arenaLeft = 0;
std::atomic<int64_t> s_arenaCarved{0};

// The bytes a page of this size takes out of an arena, its header included.
constexpr size_t CarvedSize(size_t size) { return (size + kHeaderSize + kCarveAlign - 1) & ~(kCarveAlign - 1); }

// A new arena of at least this many bytes; false when the system has none.
bool OpenArena(size_t least) {
    const size_t size = std::max(kArenaSize, (least + kHugePage - 1) & ~(kHugePage - 1));
    void* const mapped = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return false;
    auto* const start = static_cast<uint8_t*>(mapped);
    auto* const aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(start) + kHugePage - 1) &
                                                     ~(uintptr_t{kHugePage} - 1));
    // The unaligned ends go back to the system.
    if (aligned > start) munmap(start, static_cast<size_t>(aligned - start));
    const size_t tail = static_cast<size_t>(start + size + kHugePage - (aligned + size));
    if (tail > 0) munmap(aligned + size, tail);
    // Only a request: without huge pages the arena is ordinary memory.
    madvise(aligned, size, MADV_HUGEPAGE);
#ifdef VQ_LEAK_CHECKER_ROOTS
    __lsan_register_root_region(aligned, size);
#endif
    s_arenaNext = aligned;
    s_arenaLeft = size;
    return true;
}

// A size-class page behind the large-block header, counted in the statistics as
// a large block of its size; null when the system has no memory for it.
uint8_t* PageAlloc(size_t size) {
    if (size >= MemoryManager::kMaxRequest) return nullptr;
    const size_t total = CarvedSize(size);
    uint8_t* raw;
    {
        std::lock_guard<std::mutex> guard(s_arenaLock);
        if (s_arenaLeft < total && !OpenArena(total)) return nullptr;
        raw = s_arenaNext;
        s_arenaNext += total;
        s_arenaLeft -= total;
    }
    s_arenaCarved.fetch_add(static_cast<int64_t>(total), std::memory_order_relaxed);
    return CountLargeBlock(raw, size);
}

// Gives back a page that was never used: its carve is taken back when it is the
// last one made.
void PageFree(uint8_t* page) {
    const uint32_t size = UncountLargeBlock(page);
    const size_t total = CarvedSize(size);
    s_arenaCarved.fetch_sub(static_cast<int64_t>(total), std::memory_order_relaxed);
    std::lock_guard<std::mutex> guard(s_arenaLock);
    if (page - kHeaderSize + total == s_arenaNext) {
        s_arenaNext -= total;
        s_arenaLeft += total;
    }
}

// Resizes a large block through the system allocator, which extends it where it
// lies or moves its pages where it can: no fresh block, copy and free of our own.
// With clear, the bytes past the old size read as zero. Null, with the old block
// unchanged, when the system cannot serve the size.
uint8_t* LargeResize(uint8_t* block, size_t size, bool clear) {
    if (size >= MemoryManager::kMaxRequest) return nullptr;
    const uint32_t oldSize = LargeSize(block);
    {
        SLockGuard guard(*g_MemoryMutex);
        ForgetOwnBlock(block);
    }
    auto* raw = static_cast<uint8_t*>(realloc(block - kHeaderSize, size + kHeaderSize));
    if (raw == nullptr) {
        SLockGuard guard(*g_MemoryMutex);
        RecordOwnBlock(block);
        return nullptr;
    }
    uint8_t* const resized = raw + kHeaderSize;
    const auto size32 = static_cast<uint32_t>(size);
    memcpy(raw + offsetof(LargeHeader, size), &size32, sizeof size32);
    if (clear && size > oldSize) memset(resized + oldSize, 0, size - oldSize);

    SLockGuard guard(*g_MemoryMutex);
    RecordOwnBlock(resized);
    const int64_t delta = static_cast<int64_t>(size) - static_cast<int64_t>(oldSize);
    MemoryManager::m_Total += delta;
    MemoryManager::m_InUse += delta;
    if (MemoryManager::m_Total > MemoryManager::m_Peak) MemoryManager::m_Peak = MemoryManager::m_Total;
    MemoryManager::m_StandardSize =
        static_cast<int32_t>(static_cast<uint32_t>(MemoryManager::m_StandardSize) - oldSize + size32);
    return resized;
}

void LargeFree(uint8_t* block) {
    UncountLargeBlock(block);
    free(block - kHeaderSize);
}

void EnsurePageList() {
    if (s_pageListCreated.load(std::memory_order_acquire)) return;
    SLockGuard guard(g_pagesLock);
    if (g_pages == nullptr) {
        g_pages = static_cast<PageRange*>(malloc(sizeof(PageRange) * kFirstPageListCapacity));
        if (g_pages == nullptr) return;
        pagedata_size = kFirstPageListCapacity;
        g_bucketNumPages = 0;
    }
    s_pageListCreated.store(true, std::memory_order_release);
}

// ---- the page map ----
// Finds the page of an address without taking a lock. The address space is cut
// into chunks of 128 KiB, found through two levels of tables; every page is
// longer than a chunk, so a chunk meets at most two pages and holds two entries.
// Entries are written under g_pagesLock and never taken out (pages are never
// given back), so a reader sees either nothing or a finished entry. Addresses at
// or above 2^48 are not mapped and are looked up in the page list instead.
constexpr unsigned kChunkShift = 17;
constexpr unsigned kLeafShift = 32;
constexpr size_t kLeafChunks = size_t{1} << (kLeafShift - kChunkShift);
constexpr size_t kRootEntries = size_t{1} << (48 - kLeafShift);
static_assert((size_t{1} << kChunkShift) < 131096, "a page must be longer than a chunk");

struct PageMapEntry {
    std::atomic<uint8_t*> first;
    std::atomic<Bucket*> owner;
};
struct PageMapLeaf {
    PageMapEntry entries[kLeafChunks][2];
};

constinit std::atomic<PageMapLeaf*> s_pageMap[kRootEntries] = {};

inline bool Mapped(uintptr_t a) { return (a >> 48) == 0; }

// Makes sure every leaf the page touches exists; g_pagesLock is held.
bool PageMapReserve(const uint8_t* first, const uint8_t* last) {
    const auto a = reinterpret_cast<uintptr_t>(first);
    const auto b = reinterpret_cast<uintptr_t>(last);
    if (!Mapped(b)) return true;
    for (uintptr_t root = a >> kLeafShift; root <= (b >> kLeafShift); ++root) {
        if (s_pageMap[root].load(std::memory_order_relaxed) != nullptr) continue;
        auto* leaf = static_cast<PageMapLeaf*>(calloc(1, sizeof(PageMapLeaf)));
        if (leaf == nullptr) return false;
        s_pageMap[root].store(leaf, std::memory_order_release);
    }
    return true;
}

// Enters the page in every chunk it touches; g_pagesLock is held and the leaves exist.
void PageMapInsert(uint8_t* first, uint8_t* last, Bucket* owner) {
    const auto a = reinterpret_cast<uintptr_t>(first);
    const auto b = reinterpret_cast<uintptr_t>(last);
    if (!Mapped(b)) return;
    for (uintptr_t chunk = a >> kChunkShift; chunk <= (b >> kChunkShift); ++chunk) {
        PageMapLeaf* leaf = s_pageMap[chunk >> (kLeafShift - kChunkShift)].load(std::memory_order_relaxed);
        PageMapEntry* pair = leaf->entries[chunk & (kLeafChunks - 1)];
        PageMapEntry& slot = pair[0].first.load(std::memory_order_relaxed) == nullptr ? pair[0] : pair[1];
        slot.owner.store(owner, std::memory_order_relaxed);
        slot.first.store(first, std::memory_order_release);
    }
}

// The owner of the page that holds the address, or null.
Bucket* FindBucketInList(const uint8_t* p) {
    SLockGuard guard(g_pagesLock);
    // The first page whose last byte is not below the address; the address lies in
    // it when it is above its first byte (the page header never holds a block).
    int32_t lo = 0;
    int32_t hi = g_bucketNumPages;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (g_pages[mid].last < p)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == g_bucketNumPages || p <= g_pages[lo].first) return nullptr;
    return static_cast<Bucket*>(ReadPointer(g_pages[lo].first + 8));
}

inline Bucket* PageMapFind(const void* block) {
    const auto* p = static_cast<const uint8_t*>(block);
    const auto a = reinterpret_cast<uintptr_t>(p);
    if (!Mapped(a)) [[unlikely]] {
        if (!s_pageListCreated.load(std::memory_order_acquire)) return nullptr;
        return FindBucketInList(p);
    }
    const PageMapLeaf* leaf = s_pageMap[a >> kLeafShift].load(std::memory_order_acquire);
    if (leaf == nullptr) return nullptr;
    const PageMapEntry* pair = leaf->entries[(a >> kChunkShift) & (kLeafChunks - 1)];
    for (int i = 0; i < 2; ++i) {
        const uint8_t* first = pair[i].first.load(std::memory_order_acquire);
        if (first == nullptr) break;
        Bucket* owner = pair[i].owner.load(std::memory_order_relaxed);
        if (p > first && p <= first + owner->m_pageSize - 1) return owner;
    }
    return nullptr;
}

// Inserts a page into the sorted page list and the page map; false when either
// cannot grow.
bool addPageToGlobalPageList(uint8_t* first, uint8_t* last, Bucket* owner) {
    SLockGuard guard(g_pagesLock);
    if (g_pages == nullptr) {
        g_pages = static_cast<PageRange*>(malloc(sizeof(PageRange) * kFirstPageListCapacity));
        if (g_pages == nullptr) return false;
        pagedata_size = kFirstPageListCapacity;
        g_bucketNumPages = 0;
        s_pageListCreated.store(true, std::memory_order_release);
    }
    if (g_bucketNumPages + 1 >= pagedata_size) {
        const int32_t capacity = pagedata_size * 3 / 2;
        auto* grown = static_cast<PageRange*>(realloc(g_pages, sizeof(PageRange) * static_cast<size_t>(capacity)));
        if (grown == nullptr) return false;
        g_pages = grown;
        pagedata_size = capacity;
    }
    if (!PageMapReserve(first, last)) return false;
    int32_t at = 0;
    while (at < g_bucketNumPages && g_pages[at].first <= first) ++at;
    memmove(&g_pages[at + 1], &g_pages[at], sizeof(PageRange) * static_cast<size_t>(g_bucketNumPages - at));
    g_pages[at] = PageRange{first, last};
    ++g_bucketNumPages;
    PageMapInsert(first, last, owner);
    return true;
}

Bucket* RouteBySize(size_t size) {
    if (size == 0) return nullptr;
    if (size <= 8) return &_8byte;
    if (size <= 16) return &_16byte;
    if (size <= 32) return &_32byte;
    if (size <= 64) return &_64byte;
    if (size <= 128) return &_128byte;
    if (size <= 256) return &_256byte;
    if (size <= 512) return &_512byte;
    if (size == 16384) return &_16Kbyte;
    return nullptr;
}

// A size-class block, or null: pageFailed tells "no page could be had" apart
// from "not a size-class request" (which falls back to the system path).
void* bucketAlloc(size_t size, bool clear, bool& pageFailed) {
    pageFailed = false;
    if (!bucketsShouldInit.load(std::memory_order_relaxed)) return nullptr;
    Bucket* bucket = RouteBySize(size);
    if (bucket == nullptr) return nullptr;
    EnsurePageList();
    return bucket->AllocBlock(clear, pageFailed);
}

// ---- per-thread caches ----

constexpr int kCachedClasses = 8;
constexpr uint32_t kCacheSlots = 256;
Bucket* const kCachedBuckets[kCachedClasses] = {&_8byte,   &_16byte,  &_32byte,  &_64byte,
                                                &_128byte, &_256byte, &_512byte, &_16Kbyte};

// One class's stack of free blocks; the top is handed out first. Only the owning
// thread changes it; the count is atomic so that a report on another thread may
// read it.
struct CacheBin {
    std::atomic<uint32_t> count;
    uint32_t limit;  // most blocks held
    uint32_t batch;  // blocks taken from the bucket at once
    void* blocks[kCacheSlots];
};

struct ThreadCache {
    CacheBin bins[kCachedClasses];
    ThreadCache* prev;
    ThreadCache* next;
};

// Every live cache, for the reports.
constinit SLock s_cachesLock = {PTHREAD_RWLOCK_INITIALIZER};
ThreadCache* s_caches = nullptr;
pthread_key_t s_cacheKey;
bool s_cacheKeyMade = false;
pthread_once_t s_cacheKeyOnce = PTHREAD_ONCE_INIT;

constinit thread_local ThreadCache* t_cache __attribute__((tls_model("initial-exec"))) = nullptr;
// Set once the thread's cache has been closed (the thread is ending): blocks go
// straight to the buckets from then on.
constinit thread_local bool t_cacheClosed __attribute__((tls_model("initial-exec"))) = false;

void FlushBin(CacheBin& bin, Bucket& bucket, uint32_t n) {
    const uint32_t count = bin.count.load(std::memory_order_relaxed);
    if (n > count) n = count;
    // The oldest blocks (the bottom of the stack) go back.
    bucket.ReturnBlocks(bin.blocks, n);
    memmove(bin.blocks, bin.blocks + n, sizeof(void*) * (count - n));
    bin.count.store(count - n, std::memory_order_relaxed);
}

void FlushCache(ThreadCache& cache) {
    for (int i = 0; i < kCachedClasses; ++i) FlushBin(cache.bins[i], *kCachedBuckets[i], kCacheSlots);
}

void CloseCache(void* arg) {
    auto* cache = static_cast<ThreadCache*>(arg);
    t_cache = nullptr;
    t_cacheClosed = true;
    FlushCache(*cache);
    {
        SLockGuard guard(s_cachesLock);
        if (cache->prev != nullptr)
            cache->prev->next = cache->next;
        else
            s_caches = cache->next;
        if (cache->next != nullptr) cache->next->prev = cache->prev;
    }
    free(cache);
}

void MakeCacheKey() { s_cacheKeyMade = pthread_key_create(&s_cacheKey, CloseCache) == 0; }

// The calling thread's cache, made on first use; null once the thread's cache is
// closed or when none can be made (blocks then go straight to the buckets).
__attribute__((noinline)) ThreadCache* OpenCache() {
    if (t_cacheClosed) return nullptr;
    pthread_once(&s_cacheKeyOnce, MakeCacheKey);
    auto* cache = s_cacheKeyMade ? static_cast<ThreadCache*>(calloc(1, sizeof(ThreadCache))) : nullptr;
    if (cache == nullptr || pthread_setspecific(s_cacheKey, cache) != 0) {
        free(cache);
        t_cacheClosed = true;
        return nullptr;
    }
    for (int i = 0; i < kCachedClasses; ++i) {
        CacheBin& bin = cache->bins[i];
        // Up to 256 blocks of a class, and no more than 128 KiB of it.
        const uint32_t byBytes = (128u * 1024u) / kCachedBuckets[i]->m_blockSize;
        bin.limit = byBytes < kCacheSlots ? byBytes : kCacheSlots;
        bin.batch = bin.limit / 4 > 0 ? bin.limit / 4 : 1;
    }
    {
        SLockGuard guard(s_cachesLock);
        cache->next = s_caches;
        if (s_caches != nullptr) s_caches->prev = cache;
        s_caches = cache;
    }
    t_cache = cache;
    return cache;
}

inline ThreadCache* CurrentCache() {
    ThreadCache* cache = t_cache;
    if (cache != nullptr) [[likely]]
        return cache;
    return OpenCache();
}

// A block of the class from the cache, refilled from the bucket when empty; null
// only when the bucket could not get a page.
inline void* CacheAlloc(ThreadCache& cache, int index, bool clear) {
    CacheBin& bin = cache.bins[index];
    Bucket& bucket = *kCachedBuckets[index];
    uint32_t n = bin.count.load(std::memory_order_relaxed);
    if (n == 0) [[unlikely]] {
        EnsurePageList();
        n = bucket.TakeBlocks(bin.blocks, bin.batch);
        if (n == 0) return nullptr;
    }
    void* block = bin.blocks[--n];
    bin.count.store(n, std::memory_order_relaxed);
    if (clear) memset(block, 0, bucket.m_blockSize);
    return block;
}

inline void CacheFree(ThreadCache& cache, int index, void* block) {
    CacheBin& bin = cache.bins[index];
    uint32_t n = bin.count.load(std::memory_order_relaxed);
    if (n >= bin.limit) [[unlikely]] {
        FlushBin(bin, *kCachedBuckets[index], bin.limit / 2);
        n = bin.count.load(std::memory_order_relaxed);
    }
    bin.blocks[n] = block;
    bin.count.store(n + 1, std::memory_order_relaxed);
}

// The cache bin of a size-class request (1 to 512 bytes, or 16384).
inline int CacheIndex(size_t size) {
    if (size == 16384) return 7;
    return size <= 8 ? 0 : static_cast<int>(std::bit_width(size - 1)) - 3;
}

// Bytes waiting in every thread's cache.
int64_t CachedBytes() {
    int64_t total = 0;
    SLockGuard guard(s_cachesLock);
    for (ThreadCache* cache = s_caches; cache != nullptr; cache = cache->next)
        for (int i = 0; i < kCachedClasses; ++i)
            total += static_cast<int64_t>(cache->bins[i].count.load(std::memory_order_relaxed)) *
                     kCachedBuckets[i]->m_blockSize;
    return total;
}

void CreateStripes() {
    for (auto& stripe : g_MemoryReallocMutex) {
        auto* lock = static_cast<SLock*>(MemoryManager::_Alloc(kStripeBlockSize, __FILE__, __LINE__, true));
        if (lock == nullptr) {
            s_stripesFailed.store(true);
            continue;
        }
        lock->Init();
        stripe = lock;
    }
}

// Holds the stripe lock of an address for a scope (none for a null address).
std::atomic<bool> s_stripesMade{false};

// The stripes are made by the first free.
inline void EnsureStripes() {
    if (s_stripesMade.load(std::memory_order_acquire)) [[likely]]
        return;
    std::call_once(s_stripesOnce, CreateStripes);
    s_stripesMade.store(true, std::memory_order_release);
    if (s_stripesFailed.exchange(false)) MemoryManager::ReportAllocFailure(kStripeBlockSize, false);
}

class StripeHold {
public:
    explicit StripeHold(const void* block) {
        if (block == nullptr) return;
        EnsureStripes();
        const auto a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block));
        m_lock = g_MemoryReallocMutex[((a ^ (a >> 8)) * 7u) & 31u];
        if (m_lock != nullptr) m_lock->Lock();
    }
    ~StripeHold() {
        if (m_lock != nullptr) m_lock->Unlock();
    }
    StripeHold(const StripeHold&) = delete;
    StripeHold& operator=(const StripeHold&) = delete;

private:
    SLock* m_lock = nullptr;
};

// Bytes that can be read from a block that is not a size-class block; false for
// an address the manager cannot account for.
bool NonBucketSize(void* block, size_t& size) {
    if (IsPlainSystemBlock(block)) {
#if defined(VQ_SANITIZER_ALLOCATOR)
        size = __sanitizer_get_allocated_size(block);
#endif
        return true;
    }
    auto* p = static_cast<uint8_t*>(block);
    if (uint8_t* base = AlignedBase(p)) {
        size = LargeSize(base) - static_cast<size_t>(p - base);
        return true;
    }
    if (HasLargeHeader(p)) {
        size = LargeSize(p);
        return true;
    }
#if !defined(VQ_SANITIZER_ALLOCATOR)
    // Without a sanitizer, pass-through blocks come straight from the C library.
    if (MemoryManager::s_PassThrough.load(std::memory_order_relaxed)) {
        size = malloc_usable_size(block);
        return true;
    }
#endif
    return false;
}

}  // namespace

// ---- globals ----

namespace {

// The pools serve allocations until the process ends, the frees that other
// objects' static destructors make included (in whatever order the files'
// destructors run), so they are never destroyed.
template <typename T>
union Immortal {
    template <typename... Args>
    constexpr explicit Immortal(Args... args) : value(args...) {}
    ~Immortal() {}
    T value;
};

constinit Immortal<Bucket> s_8byte(8u, 131096u, 16383u, 0);
constinit Immortal<Bucket> s_16byte(16u, 262176u, 16383u, 1);
constinit Immortal<Bucket> s_32byte(32u, 262192u, 8191u, 2);
constinit Immortal<Bucket> s_64byte(64u, 524368u, 8191u, 3);
constinit Immortal<Bucket> s_128byte(128u, 524432u, 4095u, 4);
constinit Immortal<Bucket> s_256byte(256u, 1048848u, 4095u, 5);
constinit Immortal<Bucket> s_512byte(512u, 2097680u, 4095u, 6);
constinit Immortal<Bucket> s_16Kbyte(16384u, 278544u, 15u, 7);
constinit Immortal<RValuePool> s_rvalue;

}  // namespace

constinit Bucket& _8byte = s_8byte.value;
constinit Bucket& _16byte = s_16byte.value;
constinit Bucket& _32byte = s_32byte.value;
constinit Bucket& _64byte = s_64byte.value;
constinit Bucket& _128byte = s_128byte.value;
constinit Bucket& _256byte = s_256byte.value;
constinit Bucket& _512byte = s_512byte.value;
constinit Bucket& _16Kbyte = s_16Kbyte.value;
constinit RValuePool& _rvalue = s_rvalue.value;

std::atomic<int64_t> checkCounter{0};
std::atomic<bool> bucketsShouldInit{false};
uint32_t g_FrameCounter = 0;

PageRange* g_pages = nullptr;
int32_t g_bucketNumPages = 0;
int32_t pagedata_size = 0;
constinit SLock g_pagesLock = {PTHREAD_RWLOCK_INITIALIZER};

// Static storage, usable from the first allocation of static construction on.
SLock* g_MemoryMutex = &s_memoryMutexStorage;
SLock* g_MemoryReallocMutex[32] = {};

int32_t (*g_pfnStackPoolFreeCount)() = nullptr;

int64_t MemoryManager::m_Total = 0;
int64_t MemoryManager::m_InUse = 0;
int64_t MemoryManager::m_Peak = 0;
int32_t MemoryManager::m_StandardCount = 0;
int32_t MemoryManager::m_StandardSize = 0;
#if defined(VQ_SANITIZED)
constinit std::atomic<bool> MemoryManager::s_PassThrough{true};
#else
constinit std::atomic<bool> MemoryManager::s_PassThrough{false};
#endif

int64_t MemoryManager::pageArenaBytes() { return s_arenaCarved.load(std::memory_order_relaxed); }

// ---- Bucket ----

uint8_t* Bucket::FirstBlock(uint8_t* page) const {
    // The lowest multiple of the block size that lies more than 16 bytes in.
    const uintptr_t start = reinterpret_cast<uintptr_t>(page);
    const uintptr_t first = (start + kPageHeaderSize + m_blockSize) / m_blockSize * m_blockSize;
    return page + (first - start);
}

bool Bucket::AddPage() {
    uint8_t* page = PageAlloc(m_pageSize);
    if (page == nullptr) return false;
    // The header is complete before the page can be found by address.
    memset(page + kPageHeaderSize, 0x78, m_pageSize - kPageHeaderSize);
    WritePointer(page, m_pFirstPage);
    WritePointer(page + 8, this);
    if (!addPageToGlobalPageList(page, page + m_pageSize - 1, this)) {
        PageFree(page);
        return false;
    }
    m_pFirstPage = page;

    // The highest block becomes the head; each block links the one below it and
    // the lowest links what the list held before.
    uint8_t* block = FirstBlock(page);
    void* next = m_pFreeList;
    for (uint32_t i = 0; i < m_blocksPerPage; ++i, block += m_blockSize) {
        WritePointer(block, next);
        next = block;
    }
    m_pFreeList = next;
    m_freeCount += static_cast<int32_t>(m_blocksPerPage);
    return true;
}

void* Bucket::AllocBlock(bool clear, bool& pageFailed) {
    pageFailed = false;
    m_lock.Lock();
    if (m_pFreeList == nullptr && !AddPage()) {
        m_lock.Unlock();
        pageFailed = true;
        return nullptr;
    }
    void* block = m_pFreeList;
    m_pFreeList = ReadPointer(block);
    ++m_usedCount;
    --m_freeCount;
    m_lock.Unlock();
    if (clear) memset(block, 0, m_blockSize);
    return block;
}

uint32_t Bucket::TakeBlocks(void** out, uint32_t want) {
    SLockGuard guard(m_lock);
    if (m_pFreeList == nullptr && !AddPage()) return 0;
    uint32_t n = 0;
    void* block = m_pFreeList;
    while (n < want && block != nullptr) {
        out[n++] = block;
        block = ReadPointer(block);
    }
    m_pFreeList = block;
    m_usedCount += static_cast<int32_t>(n);
    m_freeCount -= static_cast<int32_t>(n);
    std::reverse(out, out + n);
    return n;
}

void Bucket::ReturnBlocks(void* const* blocks, uint32_t n) {
    if (n == 0) return;
    // Linked outside the lock: the blocks belong to the caller until they are on the list.
    for (uint32_t i = 1; i < n; ++i) WritePointer(blocks[i], blocks[i - 1]);
    SLockGuard guard(m_lock);
    WritePointer(blocks[0], m_pFreeList);
    m_pFreeList = blocks[n - 1];
    m_usedCount -= static_cast<int32_t>(n);
    m_freeCount += static_cast<int32_t>(n);
}

void* Bucket::Alloc(bool clear) {
    EnsurePageList();
    bool pageFailed = false;
    void* block = AllocBlock(clear, pageFailed);
    if (block == nullptr) MemoryManager::ReportAllocFailure(m_blockSize, true);
    return block;
}

bool Bucket::Free(void* block) {
    SLockGuard guard(m_lock);
    WritePointer(block, m_pFreeList);
    m_pFreeList = block;
    --m_usedCount;
    ++m_freeCount;
    return true;
}

void Bucket::CheckFreeList() {
    // The calling thread's cached blocks of this class go back first, so that the
    // walk sees them.
    if (m_cacheIndex >= 0) {
        if (ThreadCache* cache = t_cache) FlushBin(cache->bins[m_cacheIndex], *this, kCacheSlots);
    }
    int64_t count = 0;
    {
        SLockGuard guard(m_lock);
        for (void* block = m_pFreeList; block != nullptr; block = ReadPointer(block)) ++count;
    }
    checkCounter += count;
}

// ---- RValuePool ----

bool RValuePool::OwnsLocked(const void* block) const {
    const auto* p = static_cast<const uint8_t*>(block);
    for (uint8_t* page = m_pFirstPage; page != nullptr; page = static_cast<uint8_t*>(ReadPointer(page))) {
        if (p >= page + kPageHeaderSize && p < page + m_pageSize) return true;
    }
    return false;
}

bool RValuePool::Owns(const void* block) {
    SLockGuard guard(m_lock);
    return OwnsLocked(block);
}

bool RValuePool::Free(void* block) {
    SLockGuard guard(m_lock);
    if (!OwnsLocked(block)) return false;
    WritePointer(block, m_pFreeList);
    m_pFreeList = block;
    --m_usedCount;
    ++m_freeCount;
    return true;
}

void RValuePool::CheckFreeList() {
    int64_t count = 0;
    {
        SLockGuard guard(m_lock);
        for (void* block = m_pFreeList; block != nullptr; block = ReadPointer(block)) {
            if (!OwnsLocked(block)) {
                printCheckFail();
                abort();
            }
            ++count;
        }
    }
    checkCounter += count;
}

// ---- MemoryManager ----

void MemoryManager::Init() {
    // g_MemoryMutex lives in static storage and exists from the start.
    bucketsShouldInit.store(true);
    // Large blocks come and go by the megabyte (an array built per frame, the
    // collector freeing what the last frame left): the system allocator keeps
    // them in its heap and keeps what is freed at its top, so that the next block
    // reuses pages it has already, not fresh ones it must map and clear.
    mallopt(M_MMAP_THRESHOLD, kLargeBlocksFromHeap);
    mallopt(M_TRIM_THRESHOLD, kFreeHeapKept);
}

void* MemoryManager::_Alloc(size_t size, const char* /*file*/, int /*line*/, bool clear) {
    if ((size - 1 < 512 || size == 16384) && !s_PassThrough.load(std::memory_order_relaxed) &&
        bucketsShouldInit.load(std::memory_order_relaxed)) [[likely]] {
        if (ThreadCache* cache = CurrentCache()) return CacheAlloc(*cache, CacheIndex(size), clear);
    }
    if (size >= kMaxRequest) return nullptr;
    if (s_PassThrough.load(std::memory_order_relaxed)) {
        const size_t n = size != 0 ? size : 1;
        return clear ? calloc(1, n) : malloc(n);
    }
    bool pageFailed = false;
    if (void* block = bucketAlloc(size, clear, pageFailed)) return block;
    if (pageFailed) return nullptr;
    return LargeAlloc(size, clear);
}

void* MemoryManager::Alloc(size_t size, const char* file, int line, bool clear) {
    if (size == 0) return nullptr;
    void* block = _Alloc(size, file, line, clear);
    if (block == nullptr) ReportAllocFailure(size, true);
    return block;
}

void* MemoryManager::ReAlloc(void* block, size_t size, const char* file, int line, bool clear) {
    if (block == nullptr) return size == 0 ? nullptr : Alloc(size, file, line, clear);

    size_t oldSize = 0;
    Bucket* const bucket = FindBucket(block);
    if (bucket != nullptr) {
        oldSize = bucket->GetSize();
    } else if (!NonBucketSize(block, oldSize)) {
        dbg_csol->Output("Why are we reallocing a block that we didn't alloc?!\n");
        abort();
    }

    if (size == oldSize) return block;
    if (size == 0) {
        Free(block, true);
        return nullptr;
    }
    // A large block that stays a large block (the size has no size class) is
    // resized in place where the system allows.
    auto* p = static_cast<uint8_t*>(block);
    if (bucket == nullptr && !s_PassThrough.load(std::memory_order_relaxed) &&
        (!bucketsShouldInit.load(std::memory_order_relaxed) || RouteBySize(size) == nullptr) &&
        !IsPlainSystemBlock(p) && HasLargeHeader(p)) {
        if (uint8_t* resized = LargeResize(p, size, clear)) return resized;
        ReportAllocFailure(size, true);
        return nullptr;
    }
    void* fresh = _Alloc(size, file, line, clear);
    if (fresh == nullptr) {
        ReportAllocFailure(size, true);
        return nullptr;
    }
    memcpy(fresh, block, size < oldSize ? size : oldSize);
    Free(block, true);
    return fresh;
}

void MemoryManager::SetLength(void** block, size_t size, const char* file, int line) {
    *block = ReAlloc(*block, size, file, line, true);
}

void* MemoryManager::AllocAligned(size_t size, size_t alignment, const char* file, int line, bool /*flag*/) {
    if (size == 0) return nullptr;
    // Alignments are powers of two; anything else is taken up to the next one.
    size_t align = 1;
    while (align < alignment && align < kMaxRequest) align <<= 1;

    if (s_PassThrough.load(std::memory_order_relaxed)) {
        void* block = nullptr;
        if (size >= kMaxRequest || posix_memalign(&block, align < sizeof(void*) ? sizeof(void*) : align, size) != 0)
            block = nullptr;
        if (block == nullptr) ReportAllocFailure(size, true);
        return block;
    }

    if (size >= kMaxRequest || align >= kMaxRequest) {
        ReportAllocFailure(size, true);
        return nullptr;
    }
    auto* raw = static_cast<uint8_t*>(_Alloc(size + align - 1, file, line, false));
    if (raw == nullptr) {
        ReportAllocFailure(size, true);
        return nullptr;
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + align - 1) & ~static_cast<uintptr_t>(align - 1);
    uint8_t* result = raw + (aligned - start);
    if (result != raw) {
        // Blocks start 8-aligned, so a moved address is at least 8 bytes in.
        WriteWord(result - 8, kAlignMarker);
        WriteWord(result - 4, static_cast<uint32_t>(aligned - start) | kAlignFlag);
        SLockGuard guard(*g_MemoryMutex);
        RecordOwnBlock(result);
    }
    return result;
}

Bucket* MemoryManager::FindBucket(const void* block) {
    if (block == nullptr) return nullptr;
    return PageMapFind(block);
}

void MemoryManager::Free(void* block, bool stripeHeld) {
    if (block == nullptr) return;
    Bucket* bucket = PageMapFind(block);
    if (bucket != nullptr && bucket->m_cacheIndex >= 0) [[likely]] {
        if (ThreadCache* cache = CurrentCache()) {
            // A block in a thread's cache is the thread's alone: no stripe is needed.
            EnsureStripes();
            CacheFree(*cache, bucket->m_cacheIndex, block);
            return;
        }
    }
    StripeHold stripe(stripeHeld ? nullptr : block);
    if (bucket != nullptr) {
        bucket->Free(block);
        return;
    }
    if (IsPlainSystemBlock(block)) {
        free(block);
        return;
    }
    auto* p = static_cast<uint8_t*>(block);
    if (uint8_t* base = AlignedBase(p)) {
        {
            SLockGuard guard(*g_MemoryMutex);
            ForgetOwnBlock(p);
        }
        LargeFree(base);
    } else if (HasLargeHeader(p)) {
        LargeFree(p);
    } else {
        free(block);
    }
}

bool MemoryManager::IsAllocated(void* block) {
    if (block == nullptr || FindBucket(block) != nullptr || IsPlainSystemBlock(block)) return false;
    auto* p = static_cast<uint8_t*>(block);
    SLockGuard guard(*g_MemoryMutex);
    return HasLargeHeader(p) || AlignedBase(p) != nullptr;
}

void MemoryManager::DumpMemory(void (*callback)(void* context, const char* key, int64_t value), void* context,
                               bool quiet) {
    // The figures are gathered without g_MemoryMutex held: the free-list sizes take
    // the bucket locks, and a bucket adding a page holds its lock while it takes
    // g_MemoryMutex. Debug_QueryHeapMem takes g_MemoryMutex itself for the peak.
    FlushThreadCache();
    int64_t totalUsed = 0;
    int64_t freeBytes = 0;
    int64_t peak = 0;
    Debug_QueryHeapMem(totalUsed, freeBytes, peak);
    WriteMemoryReport(callback, context, quiet, totalUsed, freeBytes, peak);
}

void MemoryManager::WriteMemoryReport(void (*callback)(void* context, const char* key, int64_t value),
                                      void* context, bool quiet, int64_t totalUsed, int64_t freeBytes,
                                      int64_t peak) {
    struct Figure {
        const char* key;
        const char* format;
        int64_t value;
    };
    const Figure figures[] = {
        {"totalUsed", "Total memory used = %lld (0x%08llx) bytes %.2fMB\n", totalUsed},
        {"free", "Free memory = %lld (0x%08llx) bytes %.2fMB\n", freeBytes},
        {"peakUsage", "Peak memory used = %lld (0x%08llx) bytes %.2fMB\n", peak},
    };
    if (callback != nullptr) {
        for (const Figure& f : figures)
            if (f.value != 0) callback(context, f.key, f.value);
    }
    if (quiet) return;
    for (const Figure& f : figures) {
        if (f.value == 0) continue;
        const float megabytes = static_cast<float>(f.value) / 1048576.0f;
        rel_csol->Output(f.format, static_cast<long long>(f.value), static_cast<unsigned long long>(f.value),
                         static_cast<double>(megabytes));
    }
}

void MemoryManager::ReportAllocFailure(size_t size, bool allowThrow) {
    // The report itself allocates (the error text); a failure inside it is not
    // reported again.
    if (t_reportingFailure) return;
    t_reportingFailure = true;
    struct Reset {
        ~Reset() { t_reportingFailure = false; }
    } reset;
    try {
        DumpMemory(nullptr, nullptr, false);
        char message[1024];
        snprintf(message, sizeof message, "Memory allocation failed: Attempting to allocate %llu bytes\n",
                 static_cast<unsigned long long>(size));
        ZZError("%s", message);
    } catch (...) {
        if (allowThrow) throw;
    }
}

void MemoryManager::Memory_Tick() { ++g_FrameCounter; }

int64_t MemoryManager::bucketFreeSize() {
    Bucket* const buckets[] = {&_8byte, &_16byte, &_32byte, &_64byte, &_128byte, &_256byte, &_512byte, &_16Kbyte};
    int64_t total = 0;
    for (Bucket* bucket : buckets) {
        SLockGuard guard(bucket->m_lock);
        total += static_cast<int64_t>(bucket->m_freeCount) * bucket->m_blockSize;
    }
    total += CachedBytes();
    if (g_pfnStackPoolFreeCount != nullptr) total += static_cast<int64_t>(g_pfnStackPoolFreeCount()) * 32768;
    return total;
}

void MemoryManager::FlushThreadCache() {
    if (ThreadCache* cache = t_cache) FlushCache(*cache);
}

// ---- diagnostics hooks (silent) ----

void DisplayMemoryError(size_t /*size*/, const char* /*text*/) {}
void printPageInfo() {}
void printCheckFail() {}

// ---- C-library-shaped hooks ----
// They are called from C code: nothing may be thrown through them.

extern "C" {

void* zz_malloc(size_t size) {
    if (size == 0) return nullptr;
    void* block = MemoryManager::_Alloc(size, __FILE__, __LINE__, false);
    if (block == nullptr) MemoryManager::ReportAllocFailure(size, false);
    return block;
}

void* zz_calloc(size_t count, size_t size) {
    if (count == 0 || size == 0) return nullptr;
    if (size > SIZE_MAX / count) {
        MemoryManager::ReportAllocFailure(SIZE_MAX, false);
        return nullptr;
    }
    void* block = MemoryManager::_Alloc(count * size, __FILE__, __LINE__, true);
    if (block == nullptr) MemoryManager::ReportAllocFailure(count * size, false);
    return block;
}

void zz_free(void* block) { MemoryManager::Free(block, false); }

char* zz_strdup(const char* text) {
    if (text == nullptr) return nullptr;
    const size_t length = strlen(text);
    auto* copy = static_cast<char*>(MemoryManager::_Alloc(length + 1, __FILE__, __LINE__, true));
    if (copy == nullptr) {
        MemoryManager::ReportAllocFailure(length + 1, false);
        return nullptr;
    }
    memcpy(copy, text, length);
    return copy;
}

void* zz_realloc(void* block, size_t size) {
    try {
        return MemoryManager::ReAlloc(block, size, __FILE__, __LINE__, true);
    } catch (...) {
        return nullptr;
    }
}

}  // extern "C"
