// Value arrays: allocation with their collected holder, private copies for copy on
// write, element writes with growth, and element lookup.
#include "core/array.h"

#include "core/gc.h"
#include "core/gc_containers.h"
#include "core/memory_manager.h"
#include "core/object.h"
#include "core/error.h"

#include <algorithm>
#include <cstdint>

namespace {

// Keeps the holder on the collector's context stack while its elements are written,
// also when an error unwinds through the write.
using ContextScope = ContextStackScope;

void ReportOutOfRange(int32_t index, int32_t length) {
    g_fIndexOutOfRange = true;
    g_nIndexOutOfRange1 = index;
    g_nIndexOutOfRange2 = 0;
    g_nMaxIndexRange1 = length;
    g_nMaxIndexRange2 = -1;
}

}  // namespace

bool Array_ReserveUncleared(RefDynamicArrayOfRValue* arr, int64_t capacity) {
    if (capacity <= arr->m_capacity) return true;
    if (capacity > INT32_MAX) return false;
    // The storage keeps its cells (resized where it lies when the allocator can).
    void* storage = MemoryManager::ReAlloc(arr->m_Array, static_cast<size_t>(capacity) * sizeof(RValue), __FILE__,
                                           __LINE__, false);
    if (storage == nullptr) return false;
    arr->m_Array = static_cast<RValue*>(storage);
    arr->m_capacity = static_cast<int32_t>(capacity);
    return true;
}

bool Array_Reserve(RefDynamicArrayOfRValue* arr, int64_t capacity, const RValue* fill) {
    const int32_t had = arr->m_capacity;
    if (!Array_ReserveUncleared(arr, capacity)) return false;
    // Only the cells added are cleared, each once; four cells a step: a large
    // array's fill is most of its making.
    const RValue cell = fill != nullptr ? *fill : RValue{};
    RValue* at = arr->m_Array + had;
    RValue* const end = arr->m_Array + arr->m_capacity;
    for (; end - at >= 4; at += 4) at[0] = at[1] = at[2] = at[3] = cell;
    std::fill(at, end, cell);
    return true;
}

bool Array_GrowToIndex(RefDynamicArrayOfRValue* arr, int index, bool /*honourGrowByHalf*/) {
    if (index < arr->m_length) return true;
    // No length reaches past the largest index an int32 holds.
    if (index == INT32_MAX) return false;
    // Cells from the old capacity on are cleared by the growth itself.
    const int32_t clearedFrom = std::min(arr->m_capacity, index + 1);
    if (index >= arr->m_capacity) {
        // Storage grows at least by half, so that an array filled one element at
        // a time past its end costs linear time; the capacity is never seen.
        const int64_t grown = std::min<int64_t>(static_cast<int64_t>(arr->m_capacity) * 3 / 2, INT32_MAX);
        if (!Array_Reserve(arr, std::max<int64_t>(grown, int64_t{index} + 1))) return false;
    }
    // Cells past the length hold no references; the new ones read as the number 0.
    if (arr->m_length < clearedFrom) std::fill(arr->m_Array + arr->m_length, arr->m_Array + clearedFrom, RValue{});
    arr->m_length = index + 1;
    return true;
}

RefDynamicArrayOfRValue* ARRAY_RefAlloc() {
    GCArrayThing* holder = new GCArrayThing();
    RefDynamicArrayOfRValue* arr = holder->m_pArray;
    arr->m_pHolder = holder;
    if (g_fCopyOnWriteEnabled == 1) {
        arr->m_refCount = 1;
        arr->m_Owner = 0;
    }
    return arr;
}

RefDynamicArrayOfRValue* CopyRefArrayAndUnref(RefDynamicArrayOfRValue* src, int64_t owner, int first, int count) {
    if (src == nullptr) return nullptr;
    RefDynamicArrayOfRValue* copy = ARRAY_RefAlloc();
    copy->m_Owner = owner;

    // The copied range never reaches outside the source.
    const int32_t length = std::max(src->m_length, 0);
    const int32_t from = std::clamp(first, 0, length);
    const int32_t available = src->m_Array != nullptr ? length - from : 0;
    const int32_t n = count == ARRAY_COPY_TO_END ? available : std::clamp(count, 0, available);
    if (n > 0 && Array_Reserve(copy, n)) {
        copy->m_length = n;
        ContextScope scope(copy->m_pHolder);
        for (int32_t i = 0; i < n; ++i) COPY_RValue(&copy->m_Array[i], &src->m_Array[from + i]);
    }

    if (g_fCopyOnWriteEnabled == 1) --src->m_refCount;
    return copy;
}

void SET_RValue_Array(RValue* arrayValue, RValue* src, ZZObjectBase* self, int index) {
    RefDynamicArrayOfRValue* arr = arrayValue->pRefArray;
    if (arr == nullptr) return;
    if ((arr->m_flags & ARRAY_FLAG_IMMUTABLE) != 0) {
        ZZError("Unable to write to immutable array");
        return;
    }
    if (index < 0) {
        ReportOutOfRange(index, arr->m_length);
        return;
    }
    if (index >= arr->m_length) {
        // A source inside the old storage is found again at the same offset.
        const auto oldBase = reinterpret_cast<uintptr_t>(arr->m_Array);
        const auto at = reinterpret_cast<uintptr_t>(src);
        const bool inside = arr->m_Array != nullptr && at >= oldBase &&
                            at < oldBase + static_cast<uintptr_t>(arr->m_capacity) * sizeof(RValue);
        if (!Array_GrowToIndex(arr, index, true)) {
            ReportOutOfRange(index, arr->m_length);
            return;
        }
        if (inside) src = reinterpret_cast<RValue*>(reinterpret_cast<uintptr_t>(arr->m_Array) + (at - oldBase));
    }
    // A value without a reference over one without: the copy is the bits alone
    // (no property object, nothing to release or to count, no barrier).
    RValue* const dest = &arr->m_Array[index];
    if (PlainCell(dest->kind) && PlainCell(src->kind)) {
        *dest = *src;
        return;
    }
    ContextScope scope(arr->m_pHolder);
    SET_RValue_Property(dest, src, self, ARRAY_INDEX_NO_INDEX);
}

RValue* ARRAY_RVAL_RValue(RValue* v, int index) {
    if ((v->kind & KIND_MASK) == VALUE_UNSET) {
        ZZError("ARRAY argument is unset");
        return nullptr;
    }
    if ((v->kind & KIND_MASK) != VALUE_ARRAY || index < 0) return nullptr;
    RefDynamicArrayOfRValue* arr = v->pRefArray;
    if (arr == nullptr || arr->m_Array == nullptr || index >= arr->m_length) return nullptr;
    return &arr->m_Array[index];
}

int Array_GetLength(RefDynamicArrayOfRValue* arr) { return arr != nullptr ? arr->m_length : 0; }

RValue* Array_GetEntry(RefDynamicArrayOfRValue* arr, int index) { return &arr->m_Array[index]; }
