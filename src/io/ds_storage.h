// Storage shared by the array-backed containers: zero-filled growth of a value
// array and the store of a copy into a slot.
#pragma once

#include "core/error.h"
#include "core/value.h"
#include "io/ds_proxy.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Resizes items from oldCapacity to newCapacity slots; new slots read as the
// number 0 (zero bits). Raises a script error (items unchanged) when memory runs out.
inline bool DS_ResizeSlots(RValue*& items, int32_t oldCapacity, int32_t newCapacity) {
    if (newCapacity <= 0) {
        std::free(items);
        items = nullptr;
        return true;
    }
    auto* fresh = static_cast<RValue*>(std::realloc(items, static_cast<size_t>(newCapacity) * sizeof(RValue)));
    if (fresh == nullptr) {
        ZZErrorC("Out of memory growing a data structure");
        return false;
    }
    if (newCapacity > oldCapacity)
        std::memset(fresh + oldCapacity, 0, static_cast<size_t>(newCapacity - oldCapacity) * sizeof(RValue));
    items = fresh;
    return true;
}

// Stores a copy of value into slot (its old content released), with the proxy
// made first when the value needs one and pushed for the store.
inline void DS_Store(RValue* slot, const RValue* value, DS_GCProxy*& proxy, int32_t kind, void* container) {
    DS_EnsureProxy(proxy, kind, container, *value);
    DS_BarrierScope barrier(proxy);
    COPY_RValue(slot, value);
}

// Releases a slot and leaves zero bits (the number 0).
inline void DS_ZeroSlot(RValue* slot) {
    FREE_RValue(slot);
    slot->v64 = 0;
    slot->flags = 0;
    slot->kind = VALUE_REAL;
}

// The handle a marked value holds (a nested list or map), -1 when the value
// holds no number.
inline int32_t DS_MarkedHandle(const RValue& v) {
    switch (KindOf(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return std::isfinite(v.val) && std::fabs(v.val) < 2147483647.0 ? static_cast<int32_t>(v.val) : -1;
    case VALUE_INT32:
    case VALUE_REF:
    case VALUE_INT64:
        return v.v32;
    default:
        return -1;
    }
}
