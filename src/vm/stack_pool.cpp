// The pool of value-stack blocks that VM::Exec records take and give back:
// 32 KB blocks carved out of 1 MB chunks (never freed), a few spares kept per
// thread, and the memory manager when no chunk can be had.
#include "vm/interpreter.h"

#include "core/locks.h"
#include "core/memory_manager.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

constexpr size_t kChunkBytes = 0x108010;
constexpr size_t kChunkHeader = 16;
constexpr size_t kChunkSpan = 0x100000;  // blocks start below chunk + 16 + this
constexpr size_t kBlockBytes = 0x8000;
constexpr int kBlocksPerChunk = 31;

struct StackPages {
    // Chunks are only ever added (at the head, under the lock, their link
    // written first), so the list can be walked without the lock.
    std::atomic<uint8_t*> chunks{nullptr};  // linked through their first 8 bytes
    uint8_t* freeList = nullptr;  // linked through the blocks' first 8 bytes
    std::atomic<int32_t> used{0};
    std::atomic<int32_t> free{0};  // the shared list's blocks and every thread's spares
    SLock lock = {PTHREAD_RWLOCK_INITIALIZER};
};
StackPages stackPages;

uint8_t* NextLink(const uint8_t* p) {
    uint8_t* next;
    std::memcpy(&next, p, sizeof next);
    return next;
}
void SetLink(uint8_t* p, uint8_t* next) { std::memcpy(p, &next, sizeof next); }

// Adds one chunk's blocks to the free list; the lock is held.
bool AddChunk() {
    auto* chunk = static_cast<uint8_t*>(::operator new(kChunkBytes, std::nothrow));
    if (chunk == nullptr) return false;
    std::memset(chunk, 0x78, kChunkBytes);
    SetLink(chunk, stackPages.chunks.load(std::memory_order_relaxed));
    stackPages.chunks.store(chunk, std::memory_order_release);
    auto first = (reinterpret_cast<uintptr_t>(chunk) + kChunkHeader + kBlockBytes - 1) & ~(kBlockBytes - 1);
    for (int i = kBlocksPerChunk - 1; i >= 0; --i) {
        uint8_t* block = reinterpret_cast<uint8_t*>(first + static_cast<uintptr_t>(i) * kBlockBytes);
        SetLink(block, stackPages.freeList);
        stackPages.freeList = block;
        ++stackPages.free;
    }
    return true;
}

// Whether the block is one of the chunks' (else the memory manager's).
bool InChunks(const uint8_t* block) {
    for (const uint8_t* chunk = stackPages.chunks.load(std::memory_order_acquire); chunk != nullptr;
         chunk = NextLink(chunk))
        if (block >= chunk + kChunkHeader && block < chunk + kChunkHeader + kChunkSpan) return true;
    return false;
}

// A few pool blocks kept by the thread that gave them back, for its next takes
// without the lock: a built-in that calls script code for each element starts
// one nested record per call. They count as free; a thread that ends gives
// them back to the shared list.
constexpr int kThreadSpares = 4;
struct ThreadSpares {
    uint8_t* blocks[kThreadSpares] = {};
    int count = 0;
    ThreadSpares() = default;
    ThreadSpares(const ThreadSpares&) = delete;
    ThreadSpares& operator=(const ThreadSpares&) = delete;
    ~ThreadSpares() {
        if (count == 0) return;
        SLockGuard guard(stackPages.lock);
        while (count > 0) {
            uint8_t* block = blocks[--count];
            SetLink(block, stackPages.freeList);
            stackPages.freeList = block;
        }
    }
};
thread_local ThreadSpares t_spares;

}  // namespace

uint8_t* VMStackPoolTake() {
    ThreadSpares& spares = t_spares;
    if (spares.count > 0) {
        --stackPages.free;
        ++stackPages.used;
        return spares.blocks[--spares.count];
    }
    uint8_t* block = nullptr;
    {
        SLockGuard guard(stackPages.lock);
        if (g_pfnStackPoolFreeCount == nullptr) g_pfnStackPoolFreeCount = VMStackPoolFreeCount;
        if (stackPages.freeList != nullptr || AddChunk()) {
            block = stackPages.freeList;
            stackPages.freeList = NextLink(block);
            --stackPages.free;
            ++stackPages.used;
        }
    }
    // Without a pool block the stack comes from the memory manager.
    if (block == nullptr)
        block = static_cast<uint8_t*>(MemoryManager::Alloc(kBlockBytes, __FILE__, __LINE__, false));
    return block;
}

bool VMStackPoolOwns(const uint8_t* block) { return block != nullptr && InChunks(block); }

void VMStackPoolGive(uint8_t* block) {
    if (block == nullptr) return;
    if (!InChunks(block)) {
        MemoryManager::Free(block);
        return;
    }
    ++stackPages.free;
    --stackPages.used;
    ThreadSpares& spares = t_spares;
    if (spares.count < kThreadSpares) {
        spares.blocks[spares.count++] = block;
        return;
    }
    SLockGuard guard(stackPages.lock);
    SetLink(block, stackPages.freeList);
    stackPages.freeList = block;
}

int32_t g_stackBlocksParked = 0;

int32_t VMStackPoolFreeCount() { return stackPages.free.load(std::memory_order_relaxed) + g_stackBlocksParked; }
int32_t VMStackPoolUsedCount() { return stackPages.used.load(std::memory_order_relaxed) - g_stackBlocksParked; }
