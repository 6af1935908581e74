#include "core/memory_manager.h"

#include "core/console.h"
#include "debug/debug_output.h"
#include "vm/error.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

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

// True when the address is the start of a live block of the sanitizer's own
// allocator: a block with no header in front of it.
inline bool IsPlainSystemBlock(const void* block) {
#if defined(VQ_SANITIZER_ALLOCATOR)
    return __sanitizer_get_ownership(block) != 0;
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

// One system allocation behind the large-block header, counted in the statistics.
uint8_t* LargeAlloc(size_t size, bool clear) {
    if (size >= MemoryManager::kMaxRequest) return nullptr;
    const size_t total = size + kHeaderSize;
    auto* raw = static_cast<uint8_t*>(clear ? calloc(1, total) : malloc(total));
    if (raw == nullptr) return nullptr;
    LargeHeader header{0, static_cast<uint32_t>(size), kMagicA, kMagicB, 0, 0, 0};
    memcpy(raw, &header, sizeof header);

    SLockGuard guard(*g_MemoryMutex);
    MemoryManager::m_Total += static_cast<int64_t>(size);
    MemoryManager::m_InUse += static_cast<int64_t>(size);
    if (MemoryManager::m_Total > MemoryManager::m_Peak) MemoryManager::m_Peak = MemoryManager::m_Total;
    ++MemoryManager::m_StandardCount;
    MemoryManager::m_StandardSize =
        static_cast<int32_t>(static_cast<uint32_t>(MemoryManager::m_StandardSize) + static_cast<uint32_t>(size));
    return raw + kHeaderSize;
}

void LargeFree(uint8_t* block) {
    const uint32_t size = LargeSize(block);
    {
        SLockGuard guard(*g_MemoryMutex);
        MemoryManager::m_InUse -= size;
        MemoryManager::m_Total -= size;
        MemoryManager::m_StandardSize =
            static_cast<int32_t>(static_cast<uint32_t>(MemoryManager::m_StandardSize) - size);
        --MemoryManager::m_StandardCount;
    }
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

// Inserts a page into the sorted page list; false when the list cannot grow.
bool addPageToGlobalPageList(uint8_t* first, uint8_t* last) {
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
    int32_t at = 0;
    while (at < g_bucketNumPages && g_pages[at].first <= first) ++at;
    memmove(&g_pages[at + 1], &g_pages[at], sizeof(PageRange) * static_cast<size_t>(g_bucketNumPages - at));
    g_pages[at] = PageRange{first, last};
    ++g_bucketNumPages;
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
class StripeHold {
public:
    explicit StripeHold(const void* block) {
        if (block == nullptr) return;
        std::call_once(s_stripesOnce, CreateStripes);
        if (s_stripesFailed.exchange(false)) MemoryManager::ReportAllocFailure(kStripeBlockSize, false);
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

constinit Bucket _8byte(8, 131096, 16383);
constinit Bucket _16byte(16, 262176, 16383);
constinit Bucket _32byte(32, 262192, 8191);
constinit Bucket _64byte(64, 524368, 8191);
constinit Bucket _128byte(128, 524432, 4095);
constinit Bucket _256byte(256, 1048848, 4095);
constinit Bucket _512byte(512, 2097680, 4095);
constinit Bucket _16Kbyte(16384, 278544, 15);
constinit RValuePool _rvalue;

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

// ---- Bucket ----

uint8_t* Bucket::FirstBlock(uint8_t* page) const {
    // The lowest multiple of the block size that lies more than 16 bytes in.
    const uintptr_t start = reinterpret_cast<uintptr_t>(page);
    const uintptr_t first = (start + kPageHeaderSize + m_blockSize) / m_blockSize * m_blockSize;
    return page + (first - start);
}

bool Bucket::AddPage() {
    uint8_t* page = LargeAlloc(m_pageSize, false);
    if (page == nullptr) return false;
    if (!addPageToGlobalPageList(page, page + m_pageSize - 1)) {
        LargeFree(page);
        return false;
    }
    memset(page + kPageHeaderSize, 0x78, m_pageSize - kPageHeaderSize);
    WritePointer(page, m_pFirstPage);
    WritePointer(page + 8, this);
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
}

void* MemoryManager::_Alloc(size_t size, const char* /*file*/, int /*line*/, bool clear) {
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
    if (Bucket* bucket = FindBucket(block)) {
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
    }
    return result;
}

Bucket* MemoryManager::FindBucket(const void* block) {
    if (block == nullptr || !s_pageListCreated.load(std::memory_order_acquire)) return nullptr;
    const auto* p = static_cast<const uint8_t*>(block);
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

void MemoryManager::Free(void* block, bool stripeHeld) {
    if (block == nullptr) return;
    StripeHold stripe(stripeHeld ? nullptr : block);
    if (Bucket* bucket = FindBucket(block)) {
        bucket->Free(block);
        return;
    }
    if (IsPlainSystemBlock(block)) {
        free(block);
        return;
    }
    auto* p = static_cast<uint8_t*>(block);
    if (uint8_t* base = AlignedBase(p)) {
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
    if (g_pfnStackPoolFreeCount != nullptr) total += static_cast<int64_t>(g_pfnStackPoolFreeCount()) * 32768;
    return total;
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
