// Heap figures for the memory report.
#include "core/memory_manager.h"
#include "core/object.h"

#include <malloc.h>

#include <atomic>

#ifdef VQ_SANITIZER_ALLOCATOR
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Bytes taken from the system and not yet given back: what the system allocator
// has handed out, and the manager's size-class pages.
int64_t SystemBytesInUse() {
#ifdef VQ_SANITIZER_ALLOCATOR
    const auto allocated = static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    const auto allocated = static_cast<int64_t>(info.uordblks + info.hblkhd);
#endif
    return allocated + MemoryManager::pageArenaBytes();
}

// The highest system figure any query has seen: the C library keeps no peak.
std::atomic<int64_t> s_highestSeen{0};

}  // namespace

void Debug_QueryHeapMem(int64_t& totalUsed, int64_t& freeBytes, int64_t& peak) {
    const int64_t inUse = SystemBytesInUse();
    freeBytes = MemoryManager::bucketFreeSize() + GetRValueFreeSize();
    totalUsed = inUse > freeBytes ? inUse - freeBytes : 0;

    int64_t seen = s_highestSeen.load();
    while (inUse > seen && !s_highestSeen.compare_exchange_weak(seen, inUse)) {
    }
    if (inUse > seen) seen = inUse;

    SLockGuard guard(*g_MemoryMutex);
    peak = seen > MemoryManager::m_Peak ? seen : MemoryManager::m_Peak;
    if (totalUsed > peak) {
        peak = totalUsed;
        MemoryManager::m_Peak = totalUsed;
    }
}
