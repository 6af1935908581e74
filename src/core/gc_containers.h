// Collected objects that give the collector a handle on things other than plain
// structs: the global object container, the holder of one value array and the
// weak reference. Beside them, the registry of global objects and the shared
// prototypes of native classes.
#pragma once

#include "core/array.h"
#include "core/hash_map.h"
#include "core/object.h"

#include <cstdint>

// Keeps a set of objects alive (the global object registry).
class GCObjectContainer : public ZZObjectBase {
public:
    GCObjectContainer();
    ~GCObjectContainer() override;
    bool Mark4GC(uint32_t* markMap, int numSlots) override;
    void Free(bool flag) override;
    void ThreadFree(bool flag, GCContext* context) override;

    CHashMap<ZZObjectBase*, ZZObjectBase*>* m_pObjectMap;
};

// The collected owner of one value array record.
class GCArrayThing : public ZZObjectBase {
public:
    GCArrayThing();
    ~GCArrayThing() override;
    bool Mark4GC(uint32_t* markMap, int numSlots) override;
    void Free(bool flag) override;
    void ThreadFree(bool flag, GCContext* context) override;
    // Freeing a dead array a stretch at a time: releases at most `most` elements
    // from its end the way ThreadFree does (strings and arrays queued on the
    // context), shortening it; returns the length left.
    int32_t ReleaseLastElements(int32_t most, GCContext* context);

    RefDynamicArrayOfRValue* m_pArray;
};

// Points at an object without keeping it alive; the script "WeakRef" object.
class CWeakRef : public ZZObjectBase {
public:
    // Defined with the native prototypes of the virtual machine.
    CWeakRef();
    void Free(bool flag) override;
    void ThreadFree(bool flag, GCContext* context) override;
    void PreFree() override;

    // Leaves the current target's list when the target changes, then points at
    // the new one. Joining the new target's list is the caller's part
    // (ZZObjectBase::AddWeakReference).
    void SetReference(ZZObjectBase* target);

    ZZObjectBase* m_pWeakRef = nullptr;
};

extern GCObjectContainer* g_pGCObjectContainer;

void AddGlobalObject(ZZObjectBase* obj);
void RemoveGlobalObject(ZZObjectBase* obj);
// Deletes an instance's physics body (its joints and kit body) and clears its
// pointer; installed by the instance code (instance/instance_physics.cpp).
extern void (*g_pfnDeleteInstancePhysicsBody)(ZZObjectBase* instance);

