// The object slot table: every collected object gets a small integer so the
// collector can keep one mark bit per object and scan objects by slot range.
#include "core/memory_manager.h"
#include "core/object.h"
#include "core/run_state.h"

#include <cstring>

CObjectSlotTable g_slotObjects;

namespace {

template <typename T>
T* GrowArray(T* block, size_t oldCount, size_t newCount) {
    auto* grown = static_cast<T*>(MemoryManager::ReAlloc(block, newCount * sizeof(T), __FILE__, __LINE__, false));
    if (grown != nullptr && newCount > oldCount) std::memset(grown + oldCount, 0, (newCount - oldCount) * sizeof(T));
    return grown;
}

bool GrowSlotTable(CObjectSlotTable& t) {
    int32_t oldCapacity = t.m_capacity;
    int64_t wanted = (static_cast<int64_t>(oldCapacity) * 3 + 3) / 2;
    if (wanted > INT32_MAX / 2) return false;
    auto newCapacity = static_cast<int32_t>(wanted);
    int32_t newMaskWords = (newCapacity + 31) / 32;

    auto** objects = GrowArray(t.m_pObjects, oldCapacity, newCapacity);
    if (objects == nullptr) return false;
    t.m_pObjects = objects;
    auto* ranges = GrowArray(t.m_pRangeStack, static_cast<size_t>(oldCapacity) * 2, static_cast<size_t>(newCapacity) * 2);
    if (ranges == nullptr) return false;
    t.m_pRangeStack = ranges;
    auto* mask = GrowArray(t.m_pUsedMask, t.m_maskWords, newMaskWords);
    if (mask == nullptr) return false;
    t.m_pUsedMask = mask;

    t.m_capacity = newCapacity;
    t.m_maskWords = newMaskWords;
    t.m_pRangeStack[t.m_stackTop++] = oldCapacity;
    t.m_pRangeStack[t.m_stackTop++] = newCapacity - 1;
    return true;
}

int32_t TakeFromRanges(CObjectSlotTable& t) {
    while (t.m_stackTop >= 2) {
        int32_t& first = t.m_pRangeStack[t.m_stackTop - 2];
        int32_t last = t.m_pRangeStack[t.m_stackTop - 1];
        int32_t candidate = first;
        if (first >= last)
            t.m_stackTop -= 2;
        else
            ++first;
        if (candidate >= 0 && candidate < t.m_capacity && t.m_pObjects[candidate] == nullptr) return candidate;
    }
    return -1;
}

int32_t ScanFromHint(const CObjectSlotTable& t) {
    int32_t start = (t.m_searchHint >= 0 && t.m_searchHint < t.m_capacity) ? t.m_searchHint : 0;
    for (int32_t i = 0; i < t.m_capacity; ++i) {
        int32_t s = start + i;
        if (s >= t.m_capacity) s -= t.m_capacity;
        if (t.m_pObjects[s] == nullptr) return s;
    }
    return -1;
}

}  // namespace

uint64_t g_slotsAllocated = 0;

int32_t AllocSlot(ZZObjectBase* obj) {
    // The table is main-thread state without locks: registering from another
    // thread would race with the main thread, so it is reported and refused.
    if (!IsMainThread()) {
        ErrorIfNotMainThread(
            "You are allocating a struct/array on a thread - this can also be caused by putting an object/array "
            "into a data structure (i.e. a ds_map) on a thread");
        return -1;
    }
    CObjectSlotTable& t = g_slotObjects;
    if (t.m_used >= t.m_capacity && !GrowSlotTable(t)) return -1;

    int32_t slot = TakeFromRanges(t);
    if (slot < 0) slot = ScanFromHint(t);
    if (slot < 0) return -1;

    t.m_pObjects[slot] = obj;
    t.m_searchHint = slot;
    t.m_pUsedMask[slot >> 5] |= 1u << (slot & 31);
    ++t.m_used;
    ++g_slotsAllocated;
    return slot;
}

void FreeSlot(int32_t slot) {
    CObjectSlotTable& t = g_slotObjects;
    if (slot < 0 || slot >= t.m_capacity || t.m_pObjects[slot] == nullptr) return;
    t.m_pObjects[slot] = nullptr;
    // Two integers per slot are reserved; a stack that is somehow full only
    // loses the hint, the scan still finds the slot.
    if (t.m_stackTop + 2 <= t.m_capacity * 2) {
        t.m_pRangeStack[t.m_stackTop++] = slot;
        t.m_pRangeStack[t.m_stackTop++] = slot;
    }
    if (slot < t.m_searchHint) t.m_searchHint = slot;
    t.m_pUsedMask[slot >> 5] &= ~(1u << (slot & 31));
    --t.m_used;
}
