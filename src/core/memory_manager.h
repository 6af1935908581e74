// The runtime's allocator: eight size classes carved from large pages for small
// requests, the system allocator behind a 32-byte header for everything else.
#pragma once

#include "core/locks.h"

#include <cstddef>
#include <cstdint>

class Bucket {
public:
    Bucket(uint32_t blockSize, uint32_t pageSize, uint32_t blocksPerPage);
    virtual ~Bucket() = default;

    // Walks the free list under the lock and adds its length to checkCounter.
    virtual void CheckFreeList();
    virtual uint32_t GetSize() const { return m_blockSize; }
    // Takes a block back; true when taken.
    virtual bool Free(void* block);

    void* Alloc(bool clear);  // pops a block, adding a page when the list is empty

    uint8_t* m_pFirstPage = nullptr;  // newest page; each page header links the previous one
    void* m_pFreeList = nullptr;      // a free block holds the next free block in its first 8 bytes
    int32_t m_usedCount = 0;
    int32_t m_freeCount = 0;
    SLock m_lock;

    uint32_t m_blockSize;
    uint32_t m_pageSize;
    uint32_t m_blocksPerPage;

protected:
    bool AddPage();
};

// The pool of 16-byte value cells: 1 MiB of blocks after the page header, free
// blocks checked against its own pages.
class RValuePool : public Bucket {
public:
    RValuePool();
    void CheckFreeList() override;
    bool Free(void* block) override;
    bool Owns(const void* block);
};

extern Bucket _8byte, _16byte, _32byte, _64byte, _128byte, _256byte, _512byte, _16Kbyte;
extern RValuePool _rvalue;
extern int64_t checkCounter;
extern bool bucketsShouldInit;
extern uint32_t g_FrameCounter;

class MemoryManager {
public:
    static void Init();

    static void* _Alloc(size_t size, const char* file, int line, bool clear);
    static void* Alloc(size_t size, const char* file, int line, bool clear);
    static void* ReAlloc(void* block, size_t size, const char* file, int line, bool clear);
    static void SetLength(void** block, size_t size, const char* file, int line);
    static void* AllocAligned(size_t size, size_t alignment, const char* file, int line, bool flag);
    static void Free(void* block, bool stripeHeld = false);
    static bool IsAllocated(void* block);
    static void DumpMemory(void (*callback)(void* context, const char* key, int64_t value), void* context, bool quiet);
    static void Memory_Tick();
    static int64_t bucketFreeSize();

    // Bucket that owns the block, or null for any block outside the size-class pages.
    static Bucket* FindBucket(const void* block);

    static int64_t m_Total;
    static int64_t m_InUse;
    static int64_t m_Peak;
    static int32_t m_StandardCount;
    static int32_t m_StandardSize;

    // When set, every request goes straight to the system allocator with no
    // header, so that sanitizers see each block. Sanitizer builds set it at start.
    static bool s_PassThrough;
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
