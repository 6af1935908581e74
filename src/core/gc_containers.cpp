// The global object container, array holders and weak references.
#include "core/gc_containers.h"

#include "core/gc.h"
#include "core/gc_mark.h"
#include "core/memory_manager.h"
#include "core/error.h"

// Gives the collector handles on a set of registered objects, on single value arrays and on weak
// references. Marking queues what the container's map or an array's elements refer to, while a
// weak reference adds no marking of its own, so its target is not kept alive through it. Objects
// die by one of two paths: Free runs PreFree and deletes at once, while ThreadFree leaves PreFree
// out and passes a context on which work for the main thread is queued. An array freed with a
// context outlives that call, because queued elements still point into its storage.
GCObjectContainer* g_pGCObjectContainer = nullptr;

namespace {

using ObjectMap = CHashMap<ZZObjectBase*, ZZObjectBase*>;

// Smallest power of two at least 5/3 of the count, at least 8.
uint32_t ShrunkCapacity(int32_t count) {
    // Adding 2 before dividing rounds up: a count of 10 gives 52 / 3 = 17, hence a capacity of 32.
    uint64_t wanted = (static_cast<uint64_t>(count) * 5 + 2) / 3;
    uint32_t capacity = 8;
    while (capacity < wanted) capacity <<= 1;
    return capacity;
}

}  // namespace

// ---- the global object container ----

GCObjectContainer::GCObjectContainer() : ZZObjectBase(0, VALUE_UNSET), m_pObjectMap(new ObjectMap(8)) {
    m_kind = OBJECT_KIND_CONTAINER;
    RegisterNew(this);
}

GCObjectContainer::~GCObjectContainer() { delete m_pObjectMap; }

bool GCObjectContainer::Mark4GC(uint32_t* markMap, int numSlots) {
    if (!ZZObjectBase::Mark4GC(markMap, numSlots)) return false;
    for (auto& e : *m_pObjectMap)
        if (e.m_key != nullptr) GCQueueFound(e.m_key);
    return true;
}

void GCObjectContainer::Free(bool flag) {
    PreFree();
    FreeVars(this, flag, nullptr);
    delete this;
}

void GCObjectContainer::ThreadFree(bool flag, GCContext* context) {
    FreeVars(this, flag, context);
    delete this;
}

void AddGlobalObject(ZZObjectBase* obj) {
    if (g_pGCObjectContainer == nullptr || obj == nullptr) return;
    g_pGCObjectContainer->m_pObjectMap->Insert(obj, obj);
    // The map insertion alone records no reference for the generations; without this call a young
    // collection could miss an object held only by an older container.
    DeterminePotentialRoot(g_pGCObjectContainer, obj);
}

void (*g_pfnDeleteInstancePhysicsBody)(ZZObjectBase* instance) = nullptr;

void RemoveGlobalObject(ZZObjectBase* obj) {
    if (obj == nullptr) return;
    // Runs before the container and map checks, so an instance loses its body even when it was
    // never registered.
    if (obj->m_kind == OBJECT_KIND_INSTANCE && g_pfnDeleteInstancePhysicsBody != nullptr) {
        g_pfnDeleteInstancePhysicsBody(obj);
    }
    if (g_pGCObjectContainer == nullptr) return;
    ObjectMap* map = g_pGCObjectContainer->m_pObjectMap;
    if (!map->Delete(obj)) return;
    // Shrinks only below a quarter full: capacity 64 with 15 entries becomes 32, while a map of 8
    // stays, as 8 is the smallest result.
    if (map->Capacity() > 4u * static_cast<uint32_t>(map->Count())) {
        uint32_t capacity = ShrunkCapacity(map->Count());
        if (capacity < map->Capacity()) map->Shrink(capacity);
    }
}

// ---- array holders ----

GCArrayThing::GCArrayThing()
    : ZZObjectBase(0, VALUE_UNSET),
      m_pArray(static_cast<RefDynamicArrayOfRValue*>(
          MemoryManager::Alloc(sizeof(RefDynamicArrayOfRValue), __FILE__, __LINE__, true))) {
    m_kind = OBJECT_KIND_ARRAY;
    // Marking reaches the holder from an array value through this back pointer.
    if (m_pArray != nullptr) m_pArray->m_pHolder = this;
    RegisterNew(this);
}

GCArrayThing::~GCArrayThing() {
    if (m_pArray == nullptr) return;
    if (m_pArray->m_Array != nullptr) {
        // After ReleaseLastElements has brought the length to 0, this loop does nothing and only
        // the storage is freed.
        for (int32_t i = 0; i < m_pArray->m_length; ++i) FREE_RValue(&m_pArray->m_Array[i]);
        MemoryManager::Free(m_pArray->m_Array);
    }
    MemoryManager::Free(m_pArray);
    m_pArray = nullptr;
}

bool GCArrayThing::Mark4GC(uint32_t* markMap, int numSlots) {
    if (!ZZObjectBase::Mark4GC(markMap, numSlots)) return false;
    // A long array is walked by the marking loop a stretch at a time.
    if (m_pArray != nullptr && m_pArray->m_Array != nullptr && !GCWalkArrayLater(this, m_pArray->m_length))
        for (int32_t i = 0; i < m_pArray->m_length; ++i) GCQueueFoundValue(&m_pArray->m_Array[i]);
    return true;
}

void GCArrayThing::Free(bool flag) {
    PreFree();
    FreeVars(this, flag, nullptr);
    delete this;
}

void GCArrayThing::ThreadFree(bool flag, GCContext* context) {
    if (context == nullptr) {
        FreeVars(this, flag, nullptr);
        delete this;
        return;
    }
    FreeVars(this, flag, context);
    ReleaseLastElements(INT32_MAX, context);
    // Deleted by the collector thread's next pass, after the main thread has
    // released the queued elements that point into the storage.
    context->AddArray(this);
}

int32_t GCArrayThing::ReleaseLastElements(int32_t most, GCContext* context) {
    if (m_pArray == nullptr) return 0;
    if (m_pArray->m_Array == nullptr) {
        m_pArray->m_length = 0;
        return 0;
    }
    const int32_t length = m_pArray->m_length;
    // With length 1000 and most 256, first is 744: elements 744 to 999 are released and 744 is
    // returned.
    const int32_t first = length > most ? length - most : 0;
    // Only the cells that hold something to release are touched: the rest
    // (numbers, most often) are read once and left as they are, as nothing
    // reads the dying storage past its length again.
    RValue* const cells = m_pArray->m_Array;
    for (int32_t i = first; i < length; ++i) {
        RValue* element = &cells[i];
        if (!ValueNeedsRelease(element->kind, element->flags)) [[likely]]
            continue;
        const uint32_t kind = KindOf(*element);
        // False because the cell lies inside the array's storage and must not go to the cell pool.
        if (kind == VALUE_STRING || kind == VALUE_ARRAY)
            context->AddValue(element, false);
        else
            FREE_RValue(element);
    }
    m_pArray->m_length = first;
    return first;
}

// ---- weak references ----

void CWeakRef::SetReference(ZZObjectBase* target) {
    if (m_pWeakRef != target && m_pWeakRef != nullptr) {
        ZZObjectBase* old = m_pWeakRef;
        for (uint32_t i = 0; i < old->m_numWeakRefs; ++i) {
            if (old->m_pWeakRefs[i] != this) continue;
            // The last entry fills the gap, so the list's order is not kept.
            old->m_pWeakRefs[i] = old->m_pWeakRefs[old->m_numWeakRefs - 1];
            --old->m_numWeakRefs;
            break;
        }
    }
    m_pWeakRef = target;
}

void CWeakRef::PreFree() {
    // Leaves the target's list first, so that it keeps no pointer to this object once freed.
    SetReference(nullptr);
    ZZObjectBase::PreFree();
}

void CWeakRef::Free(bool flag) {
    PreFree();
    FreeVars(this, flag, nullptr);
    delete this;
}

void CWeakRef::ThreadFree(bool flag, GCContext* context) {
    FreeVars(this, flag, context);
    delete this;
}
