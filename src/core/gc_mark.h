// What the marking loop shares with the objects it marks: queuing what a marked
// object refers to without reading it, and the walks of a large variable map or
// value array spread over the loop's entries. Used by the collector, the object
// base, the array holder and the array built-ins that move elements.
#pragma once

#include "core/gc.h"
#include "core/gc_containers.h"

#include <atomic>

// The out-of-line half of queuing a found object: appending when the list must grow.
void GCPushFoundGrowing(ZZObjectBase* obj);

// Asks for the line at p ahead of its use.
inline void GCPrefetch(const void* p) {
#if defined(__x86_64__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p);
#endif
}

// Queues an object found in a marked object. It is not read here: whether it is
// marked already or too old for this collection is decided when the marking
// loop takes its entry, by when the prefetch issued here may have brought it in
// (the newest entry is taken first, often soon). An object found twice before
// it is taken has two entries; the second finds it marked. The entry does not
// set the queued flag (which only the barrier's and the roots' entries carry,
// to keep them single).
inline void GCQueueFound(ZZObjectBase* obj) {
    if (obj == nullptr) return;
    GCPrefetch(obj);
    if (g_numGCRefs < g_maxGCRefs) [[likely]]
        g_pGCRefs[g_numGCRefs++] = GCRef{obj, 0, 0};
    else
        GCPushFoundGrowing(obj);
}

// Queues what a value found in a marked object refers to: an object, or the
// holder of an array. Values of other kinds are passed over by their kind.
inline void GCQueueFoundValue(const RValue* value) {
    switch (KindOf(*value)) {
    case VALUE_OBJECT:
    case VALUE_ACCESSOR:
        GCQueueFound(value->pObj);
        break;
    case VALUE_ARRAY:
        if (value->pRefArray != nullptr) GCQueueFound(value->pRefArray->m_pHolder);
        break;
    default:
        break;
    }
}

// Calls f with each used element of a variable map, in element order. The walk
// ends once it has seen as many used elements as the map counts (the count may
// run ahead of the elements, never behind them), which spares the empty tail of
// a sparse map.
template <typename F>
inline void GCForEachVar(const CHashMap<int, RValue*>& map, F&& f) {
    const auto* elements = map.m_elements;
    const uint32_t capacity = map.Capacity();
    int32_t left = map.Count();
    for (uint32_t i = 0; i < capacity && left > 0; ++i) {
        if (elements[i].m_hash == 0) continue;
        --left;
        f(elements[i]);
    }
}

// Elements of a variable map the marking loop walks per entry.
constexpr uint32_t kGCMapStretch = 64;
bool GCTakeOverMapWalk(ZZObjectBase* obj);
// Called by the object base while it marks an object with a variable map: true
// when the marking loop takes over the walk of the map (a map larger than a
// stretch, while the loop runs), a stretch of elements per entry, so that no
// single entry runs long.
inline bool GCWalkVarsLater(ZZObjectBase* obj) {
    return obj->m_yyvarsMap->Capacity() > kGCMapStretch && GCTakeOverMapWalk(obj);
}

// Elements of a value array the marking loop walks per entry.
constexpr int32_t kGCArrayStretch = 256;
bool GCTakeOverArrayWalk(ZZObjectBase* holder);
// Called by an array holder while it is marked: true when the marking loop takes
// over the walk of its elements (an array longer than a stretch, while the loop
// runs), a stretch per entry. Each stretch reads the array as it is then: code
// that runs between two steps may grow, shrink or rewrite it, and what it stores
// into the marked holder the barrier queues.
inline bool GCWalkArrayLater(ZZObjectBase* holder, int32_t length) {
    return length > kGCArrayStretch && GCTakeOverArrayWalk(holder);
}

// The object whose variable map or array the marking loop is walking, if any.
// Freeing an object by code forgets the walk of its map (GCForgetObject).
extern std::atomic<ZZObjectBase*> g_GCWalkObject;
void GCForgetObjectWalk();
inline void GCForgetObject(const ZZObjectBase* obj) {
    if (g_GCWalkObject.load(std::memory_order_relaxed) == obj) [[unlikely]]
        GCForgetObjectWalk();
}

// Moving elements within an array (a shift, a deletion, a sort, a shuffle, a
// reversal) bypasses the barrier: an element the walk of the array has not reached
// yet may land where it has been. Code that moves elements calls this after the
// move; while the array is being walked, the elements the walk has passed are
// queued again. Moves towards the end only (an insertion) need no call.
void GCRequeueWalkedElements();
inline void GCArrayElementsMoved(const RefDynamicArrayOfRValue* arr) {
    if (arr != nullptr && g_GCWalkObject.load(std::memory_order_relaxed) == arr->m_pHolder) [[unlikely]]
        GCRequeueWalkedElements();
}
