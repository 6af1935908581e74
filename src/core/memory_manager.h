// The runtime's allocator: eight size classes carved from large pages for small
// requests, the system allocator behind a 32-byte header for everything else.
//
// Block kinds that Free and ReAlloc tell apart:
//  - size-class blocks: inside a page listed in the page list (found by bisection);
//  - large blocks: a system allocation of size + 32 bytes whose header carries the
//    size and two magic words just before the address handed out;
//  - aligned blocks: an address inside a large block, preceded by a marker word
//    and the distance back to the large block;
//  - plain system blocks (pass-through mode, or memory obtained from the system
//    directly): handed to the system's free unchanged.
#pragma once

#include "core/locks.h"

// Set when a sanitizer's allocator serves every block, so the manager passes
// allocations straight through to it. g++ announces the sanitizers with
// __SANITIZE_ADDRESS__ / __SANITIZE_THREAD__; clang only through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VQ_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VQ_SANITIZER_ALLOCATOR 1
#endif
#endif

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

class Bucket {
public:
    constexpr Bucket(uint32_t blockSize, uint32_t pageSize, uint32_t blocksPerPage, int32_t cacheIndex = -1)
        : m_blockSize(blockSize), m_pageSize(pageSize), m_blocksPerPage(blocksPerPage), m_cacheIndex(cacheIndex) {}
    virtual ~Bucket() = default;
    Bucket(const Bucket&) = delete;
    Bucket& operator=(const Bucket&) = delete;

    // Walks the free list under the lock and adds its length to checkCounter.
    virtual void CheckFreeList();
    virtual uint32_t GetSize() const { return m_blockSize; }
    // Takes a block back; true when taken.
    virtual bool Free(void* block);

    // Pops a block, adding a page when the list is empty (zero-filled when clear).
    // A page that cannot be obtained is reported as an allocation failure and
    // gives null.
    void* Alloc(bool clear);
    // The same without the report; pageFailed tells a missing page apart.
    void* AllocBlock(bool clear, bool& pageFailed);

    // Moves up to `want` blocks off the free list into out[], under one hold of the
    // lock, adding a page first when the list is empty. The block popped first is
    // stored last. Returns how many were moved; 0 when no page could be had.
    uint32_t TakeBlocks(void** out, uint32_t want);
    // Pushes n blocks back on the free list under one hold of the lock.
    void ReturnBlocks(void* const* blocks, uint32_t n);

    uint8_t* m_pFirstPage = nullptr;  // newest page; each page header links the previous one
    void* m_pFreeList = nullptr;      // a free block holds the next free block in its first 8 bytes
    int32_t m_usedCount = 0;
    int32_t m_freeCount = 0;
    SLock m_lock = {PTHREAD_RWLOCK_INITIALIZER};

    uint32_t m_blockSize;
    uint32_t m_pageSize;
    uint32_t m_blocksPerPage;
    // Which bin of the per-thread caches holds this class's blocks; -1: not cached.
    int32_t m_cacheIndex;

protected:
    // Adds one page and links its blocks; the bucket's lock is held.
    bool AddPage();
    // The address of the lowest block of a page.
    uint8_t* FirstBlock(uint8_t* page) const;
};

// The pool of 16-byte value cells: 1 MiB of blocks after the page header, free
// blocks checked against its own pages.
class RValuePool : public Bucket {
public:
    constexpr RValuePool() : Bucket(16, 16 + 1048576, 65535) {}
    void CheckFreeList() override;
    bool Free(void* block) override;
    bool Owns(const void* block);

private:
    bool OwnsLocked(const void* block) const;
};

// The pools; they outlive every static destructor.
extern Bucket &_8byte, &_16byte, &_32byte, &_64byte, &_128byte, &_256byte, &_512byte, &_16Kbyte;
extern RValuePool& _rvalue;
extern std::atomic<int64_t> checkCounter;
// Size classes serve requests only once this is set (MemoryManager::Init).
extern std::atomic<bool> bucketsShouldInit;
extern uint32_t g_FrameCounter;

// The page list: pairs {first byte, last byte} of every size-class page, sorted
// by the first address, guarded by g_pagesLock.
struct PageRange {
    uint8_t* first;
    uint8_t* last;
};
extern PageRange* g_pages;
extern int32_t g_bucketNumPages;
extern int32_t pagedata_size;
extern SLock g_pagesLock;

// The lock of the large-block path and the statistics.
extern SLock* g_MemoryMutex;
// Free stripes: 32 locks picked by address, made together on first use.
extern SLock* g_MemoryReallocMutex[32];

// Free blocks in the interpreter's stack pool (32 KB each), counted by the
// memory report; the interpreter installs it. Null counts none.
extern int32_t (*g_pfnStackPoolFreeCount)();

class MemoryManager {
public:
    static void Init();

    static void* _Alloc(size_t size, const char* file, int line, bool clear);
    static void* Alloc(size_t size, const char* file, int line, bool clear);
    // Keeps the block's bytes up to the smaller size; with clear, the bytes past
    // the old size read as zero. A large block that stays large is resized by the
    // system allocator (extended in place or its pages moved); any other moves.
    // Null, with the old block kept, when the size cannot be had.
    static void* ReAlloc(void* block, size_t size, const char* file, int line, bool clear);
    static void SetLength(void** block, size_t size, const char* file, int line);
    static void* AllocAligned(size_t size, size_t alignment, const char* file, int line, bool flag);
    static void Free(void* block, bool stripeHeld = false);
    static bool IsAllocated(void* block);
    static void DumpMemory(void (*callback)(void* context, const char* key, int64_t value), void* context, bool quiet);
    static void Memory_Tick();
    // Bytes on the free lists, counting the blocks that wait in the threads'
    // caches as free.
    static int64_t bucketFreeSize();
    // Bytes of the size-class pages, which the manager takes from the system
    // itself rather than from the system allocator (headers included).
    static int64_t pageArenaBytes();

    // Size-class blocks freed on a thread wait in that thread's cache (a bounded
    // stack per class) and are handed out again from it; the cache refills from and
    // spills into the buckets in batches. The blocks a cache holds count as handed
    // out in their bucket's counters until they go back. This puts the calling
    // thread's cached blocks back on their buckets' free lists; a thread's cache is
    // also emptied when the thread ends and before a memory report.
    static void FlushThreadCache();

    // Bucket that owns the block, or null for any block outside the size-class pages.
    static Bucket* FindBucket(const void* block);

    // The second half of DumpMemory: hands the three figures to the callback and
    // writes them to the release console, each only when non-zero.
    static void WriteMemoryReport(void (*callback)(void* context, const char* key, int64_t value), void* context,
                                  bool quiet, int64_t totalUsed, int64_t freeBytes, int64_t peak);

    // Reports a failed request of the given size: the memory report, then the
    // script error. With allowThrow false an exception raised by the error is
    // swallowed (allocation paths that must never throw). A failure raised while
    // a report is already being made on the same thread is not reported again.
    static void ReportAllocFailure(size_t size, bool allowThrow);

    // Live large blocks (pages included): bytes and count.
    static int64_t m_Total;
    static int64_t m_InUse;
    static int64_t m_Peak;
    static int32_t m_StandardCount;
    static int32_t m_StandardSize;

    // When set, every request goes straight to the system allocator with no
    // header, so that sanitizers see each block. Sanitizer builds set it at start.
    // Free and ReAlloc handle blocks of both modes whatever its current value.
    static std::atomic<bool> s_PassThrough;

    // Requests of this many bytes or more are refused: sizes are recorded in 32 bits.
    static constexpr size_t kMaxRequest = size_t{1} << 31;
};

void DisplayMemoryError(size_t size, const char* text);
void printPageInfo();
void printCheckFail();

// Allocation hooks in the shape of the C library, for libraries that accept them.
extern "C" {
void* zz_malloc(size_t size);
void* zz_calloc(size_t count, size_t size);
void zz_free(void* block);
char* zz_strdup(const char* text);
void* zz_realloc(void* block, size_t size);
}

// Source-tagged shorthands.
#define VQ_ALLOC(size, clear) MemoryManager::Alloc((size), __FILE__, __LINE__, (clear))
#define VQ_REALLOC(block, size, clear) MemoryManager::ReAlloc((block), (size), __FILE__, __LINE__, (clear))
#define VQ_FREE(block) MemoryManager::Free((block))

// Heap figures for the memory report: total used, free and peak bytes.
void Debug_QueryHeapMem(int64_t& totalUsed, int64_t& freeBytes, int64_t& peak);
