// Value arrays: reference-counted, copy-on-write records of value cells, each
// owned by a collected holder object.
#pragma once

#include "core/value.h"

#include <cstdint>

class GCArrayThing;

constexpr uint32_t ARRAY_FLAG_IMMUTABLE = 0x1;
constexpr uint32_t ARRAY_FLAG_GROW_BY_HALF = 0x2;
constexpr int32_t ARRAY_COPY_TO_END = 0x7FFFFFFF;

struct RefDynamicArrayOfRValue {
    GCArrayThing* m_pHolder;  // the collected object that owns this record
    RValue* m_Array;          // element storage, null when never had elements
    int64_t m_Owner;          // owner token, 0 = none yet
    int32_t m_refCount;       // values sharing the record while copy on write is on
    uint32_t m_flags;         // ARRAY_FLAG_*
    int32_t m_reserved;
    int32_t m_length;
    int32_t m_capacity;
};

RefDynamicArrayOfRValue* ARRAY_RefAlloc();
RefDynamicArrayOfRValue* CopyRefArrayAndUnref(RefDynamicArrayOfRValue* src, int64_t owner, int first, int count);
void SET_RValue_Array(RValue* arrayValue, RValue* src, ZZObjectBase* self, int index);

// A number, a bool or undefined: a value whose copy is its bits.
inline bool PlainCell(uint32_t kind) {
    const uint32_t k = kind & KIND_MASK;
    return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL || k == VALUE_UNDEFINED;
}

// SET_RValue_Array(arrayValue, src, nullptr, index), with the usual write of a
// built-in filling its result inline: a plain value over a plain cell the
// writable array already has is its bits alone, as there.
inline void SET_RValue_ArrayCell(RValue* arrayValue, RValue* src, int index) {
    RefDynamicArrayOfRValue* const arr = arrayValue->pRefArray;
    if (arr != nullptr && (arr->m_flags & ARRAY_FLAG_IMMUTABLE) == 0 && index >= 0 && index < arr->m_length &&
        PlainCell(arr->m_Array[index].kind) && PlainCell(src->kind)) [[likely]] {
        arr->m_Array[index] = *src;
        return;
    }
    SET_RValue_Array(arrayValue, src, nullptr, index);
}
RValue* ARRAY_RVAL_RValue(RValue* v, int index);

// Makes the storage hold at least `capacity` cells (it never shrinks); the cells
// added read as the number 0, or as `fill` (a value copied by its bits: no
// reference, no owned pointer) when it is given. False, with nothing changed,
// when the storage cannot be had.
bool Array_Reserve(RefDynamicArrayOfRValue* arr, int64_t capacity, const RValue* fill = nullptr);
// The same, leaving the cells added as they come from the allocator. For a new
// record only its maker can reach: the maker writes each cell before the length
// takes it in, and every cell up to the capacity before anything else may read
// the record (no reader but the collector, which reads below the length, meanwhile).
bool Array_ReserveUncleared(RefDynamicArrayOfRValue* arr, int64_t capacity);

// Makes the index the array's last element when it lies at or past the length.
// Storage that must grow takes index + 1 cells or one and a half times the old
// capacity, whichever is more, whether or not the grow-by-half flag is set or
// asked to be honoured. Cells at or past the length hold no references;
// the cells added read as the number 0. False, with nothing changed, when the
// storage cannot be had.
bool Array_GrowToIndex(RefDynamicArrayOfRValue* arr, int index, bool honourGrowByHalf);

// The same for an index at or past the length, inline while the storage holds
// the index (an array filled one element at a time past its end).
inline bool Array_GrowPastLength(RefDynamicArrayOfRValue* arr, int index) {
    if (index >= arr->m_capacity) [[unlikely]]
        return Array_GrowToIndex(arr, index, true);
    for (int32_t i = arr->m_length; i <= index; ++i) arr->m_Array[i] = RValue{};
    arr->m_length = index + 1;
    return true;
}

int Array_GetLength(RefDynamicArrayOfRValue* arr);
RValue* Array_GetEntry(RefDynamicArrayOfRValue* arr, int index);
