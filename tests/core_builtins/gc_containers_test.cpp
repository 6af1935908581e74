#include "core/object_fixture.h"

#include "core/array.h"
#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "graphics/graphics_state.h"
#include "vm/native_prototypes.h"

#include <gtest/gtest.h>

namespace {

// The "ref" member of a weak reference as a script reads it.
RValue ReadRef(CWeakRef* w) {
    RValue* v = w->InternalGetZZVarRef(Slot("ref"));
    return *v;
}

RValue& CountGetter(CInstance* self, CInstance*, RValue& result, int, RValue**) {
    result.val = reinterpret_cast<ZZObjectBase*>(self)->m_nvars;
    result.flags = 0;
    result.kind = VALUE_REAL;
    return result;
}
RValue& CountSetter(CInstance*, CInstance*, RValue& result, int, RValue**) { return result; }

const PropListEntry kProps[] = {
    {"count", CountGetter, CountSetter},
    {"readonly_count", CountGetter, nullptr},
};

}  // namespace

using GCContainersTest = ObjectTest;

TEST_F(GCContainersTest, ArrayHolderOwnsAZeroFilledRecord) {
    auto* holder = new GCArrayThing();
    EXPECT_EQ(holder->m_kind, OBJECT_KIND_ARRAY);
    EXPECT_GE(holder->m_slot, 0);
    EXPECT_EQ(g_slotObjects.m_pObjects[holder->m_slot], holder);
    ASSERT_NE(holder->m_pArray, nullptr);
    EXPECT_EQ(holder->m_pArray->m_pHolder, holder);
    EXPECT_EQ(holder->m_pArray->m_Array, nullptr);
    EXPECT_EQ(holder->m_pArray->m_length, 0);
    EXPECT_EQ(holder->m_pArray->m_refCount, 0);
    EXPECT_EQ(Array_GetLength(holder->m_pArray), 0);
}

TEST_F(GCContainersTest, ArrayHolderFreedOnTheCollectorThreadHandsStringsBack) {
    RValue arrayValue{};
    arrayValue.kind = VALUE_ARRAY;
    arrayValue.pRefArray = ARRAY_RefAlloc();
    RefDynamicArrayOfRValue* arr = arrayValue.pRefArray;
    auto* holder = static_cast<GCArrayThing*>(arr->m_pHolder);
    ZZObjectBase* member = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);

    RValue inner{};
    inner.kind = VALUE_ARRAY;
    inner.pRefArray = ARRAY_RefAlloc();
    RValue text{};
    ZZCreateString(&text, "element");
    RValue number{};
    number.kind = VALUE_REAL;
    number.val = 4.0;
    RValue object{};
    object.kind = VALUE_OBJECT;
    object.pObj = member;
    const RValue* elements[] = {&text, &number, &inner, &object};
    for (int i = 0; i < 4; ++i) SET_RValue_Array(&arrayValue, const_cast<RValue*>(elements[i]), nullptr, i);
    FREE_RValue(&text);
    FREE_RValue(&inner);
    ASSERT_EQ(arr->m_length, 4);
    RefString* str = arr->m_Array[0].pRefString;
    EXPECT_EQ(str->m_refCount, 1);

    FreeSlot(holder->m_slot);  // what the sweep does before handing it over
    holder->m_slot = -1;
    GCContext context;
    ZZObjectBase::ThreadFree(holder, false, &context);

    EXPECT_EQ(arr->m_length, 0);
    ASSERT_EQ(context.m_numValues, 2);
    EXPECT_EQ(context.m_pValues[0].value, &arr->m_Array[0]);
    EXPECT_EQ(context.m_pValues[1].value, &arr->m_Array[2]);
    EXPECT_FALSE(context.m_pValues[0].returnCell);
    EXPECT_FALSE(context.m_pValues[1].returnCell);
    EXPECT_EQ(arr->m_Array[0].pRefString, str);  // not released yet
    EXPECT_EQ(arr->m_Array[1].val, 4.0);  // a number has nothing to give back: left as it is
    EXPECT_EQ(KindOf(arr->m_Array[3]), VALUE_UNDEFINED);
    ASSERT_EQ(context.m_numArrays, 1);
    EXPECT_EQ(context.m_pArrays[0], holder);

    // Main thread releases the queued values; the collector thread then deletes the holder.
    for (int i = 0; i < context.m_numValues; ++i) FREE_RValue(context.m_pValues[i].value);
    delete holder;
    MemoryManager::Free(context.m_pValues);
    MemoryManager::Free(context.m_pArrays);
    arrayValue.kind = VALUE_UNDEFINED;
}

namespace {

// An object a pointer value may own, counting how often it is destroyed.
int g_ownedDestroyed = 0;
struct CountedOwned : CValueOwnedObject {
    ~CountedOwned() override { ++g_ownedDestroyed; }
};

}  // namespace

// A dead array of every kind of element, given back a stretch at a time from its
// end: the strings and arrays are queued for the main thread, what else holds
// something (an owned pointer, a struct) is released there and then, and the
// numbers and a pointer that owns nothing are left alone. Once all is released
// the heap is as it was.
TEST_F(GCContainersTest, ADeadArrayOfMixedKindsGivesBackWhatEachElementHolds) {
    ZZObjectBase* member = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    CountedOwned notOwned;
    // Run twice, the heap read between the runs: what the first array, string
    // and holder slots of a process make once stays, and the second run must
    // give back all it takes.
    const auto run = [&] {
        g_ownedDestroyed = 0;
        RValue arrayValue{};
        arrayValue.kind = VALUE_ARRAY;
        arrayValue.pRefArray = ARRAY_RefAlloc();
        RefDynamicArrayOfRValue* arr = arrayValue.pRefArray;
        auto* holder = static_cast<GCArrayThing*>(arr->m_pHolder);

        RValue text{};
        ZZCreateString(&text, "element");
        RefString* str = text.pRefString;
        RValue inner{};
        inner.kind = VALUE_ARRAY;
        inner.pRefArray = ARRAY_RefAlloc();
        SET_RValue_Array(&inner, &text, nullptr, 0);
        auto value = [](uint32_t kind, double d = 0) {
            RValue v{};
            v.kind = kind;
            v.val = d;
            return v;
        };
        RValue owned = value(VALUE_PTR);
        owned.ptr = static_cast<CValueOwnedObject*>(new CountedOwned());
        owned.flags = RVALUE_FLAG_OWNED_PTR;
        RValue plainPointer = value(VALUE_PTR);
        plainPointer.ptr = static_cast<CValueOwnedObject*>(&notOwned);
        RValue object = value(VALUE_OBJECT);
        object.pObj = member;
        RValue int64 = value(VALUE_INT64);
        int64.v64 = 1;
        // The cells written by bits, as a pointer that owns its object can only
        // be moved, not copied.
        const RValue cells[] = {value(VALUE_REAL, 1), text,        owned,  value(VALUE_BOOL, 1), inner,
                                plainPointer,         object,      int64,  text,                 value(VALUE_UNDEFINED)};
        constexpr int32_t n = 10;
        ASSERT_TRUE(Array_Reserve(arr, n));
        for (int32_t i = 0; i < n; ++i) arr->m_Array[i] = cells[i];
        arr->m_length = n;
        ++str->m_refCount;  // the second cell holding the text
        ++str->m_refCount;  // the first
        FREE_RValue(&text);

        FreeSlot(holder->m_slot);  // what the sweep does before handing it over
        holder->m_slot = -1;
        GCContext context;
        // Stretches of three from the end: 7..9, 4..6, 1..3, then 0.
        const struct {
            int32_t left;
            int32_t queued;
            int ownedDestroyed;
        } stretches[] = {{7, 1, 0}, {4, 2, 0}, {1, 3, 1}, {0, 3, 1}};
        for (const auto& s : stretches) {
            EXPECT_EQ(holder->ReleaseLastElements(3, &context), s.left);
            EXPECT_EQ(arr->m_length, s.left);
            EXPECT_EQ(context.m_numValues, s.queued);
            EXPECT_EQ(g_ownedDestroyed, s.ownedDestroyed);
        }
        ASSERT_EQ(context.m_numValues, 3);
        EXPECT_EQ(context.m_pValues[0].value, &arr->m_Array[8]);
        EXPECT_EQ(context.m_pValues[1].value, &arr->m_Array[4]);
        EXPECT_EQ(context.m_pValues[2].value, &arr->m_Array[1]);
        EXPECT_EQ(str->m_refCount, 3);  // nothing queued is released yet
        EXPECT_EQ(KindOf(arr->m_Array[6]), VALUE_UNDEFINED);

        for (int i = 0; i < context.m_numValues; ++i) FREE_RValue(context.m_pValues[i].value);
        // The inner array's own hold on the text goes when the collector frees it.
        EXPECT_EQ(str->m_refCount, 1);
        auto* innerHolder = static_cast<GCArrayThing*>(inner.pRefArray->m_pHolder);
        FreeSlot(innerHolder->m_slot);
        innerHolder->m_slot = -1;
        ZZObjectBase::ThreadFree(innerHolder, false, &context);
        ASSERT_EQ(context.m_numValues, 4);
        FREE_RValue(context.m_pValues[3].value);
        delete innerHolder;
        delete holder;
        MemoryManager::Free(context.m_pValues);
        MemoryManager::Free(context.m_pArrays);
        EXPECT_EQ(g_ownedDestroyed, 1);
    };
    run();
    int64_t usedBefore = 0, freeBytes = 0, peak = 0;
    Debug_QueryHeapMem(usedBefore, freeBytes, peak);
    run();
    int64_t usedAfter = 0;
    Debug_QueryHeapMem(usedAfter, freeBytes, peak);
    EXPECT_EQ(usedAfter, usedBefore);
}

TEST_F(GCContainersTest, ArrayHolderMarksEachElement) {
    RValue arrayValue{};
    arrayValue.kind = VALUE_ARRAY;
    arrayValue.pRefArray = ARRAY_RefAlloc();
    ZZObjectBase* a = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    ZZObjectBase* b = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    for (ZZObjectBase* o : {a, b}) {
        RValue v{};
        v.kind = VALUE_OBJECT;
        v.pObj = o;
        SET_RValue_Array(&arrayValue, &v, nullptr, arrayValue.pRefArray->m_length);
    }
    auto* holder = static_cast<GCArrayThing*>(arrayValue.pRefArray->m_pHolder);
    std::vector<uint32_t> map(static_cast<size_t>(g_slotObjects.m_capacity + 31) / 32, 0u);
    ++ZZObjectBase::ms_currentCounter;
    g_numGCRefs = 0;
    EXPECT_TRUE(holder->Mark4GC(map.data(), g_slotObjects.m_capacity));
    ASSERT_EQ(g_numGCRefs, 2);
    EXPECT_EQ(g_pGCRefs[0].m_ptr, a);
    EXPECT_EQ(g_pGCRefs[1].m_ptr, b);
    g_numGCRefs = 0;
    EXPECT_FALSE(holder->Mark4GC(map.data(), g_slotObjects.m_capacity));
    EXPECT_EQ(g_numGCRefs, 0);
    a->m_flags &= ~OBJFLAG_QUEUED;
    b->m_flags &= ~OBJFLAG_QUEUED;
    FREE_RValue(&arrayValue);
}

TEST_F(GCContainersTest, WeakRefIsAScriptObjectReadingItsTarget) {
    auto* w = new CWeakRef();
    EXPECT_EQ(w->m_kind, OBJECT_KIND_WEAKREF);
    EXPECT_GE(w->m_slot, 0);
    EXPECT_STREQ(w->m_class, "WeakRef");
    ASSERT_NE(g_pVQLPrototype, nullptr);
    EXPECT_EQ(w->m_prototype, g_pVQLPrototype);
    EXPECT_EQ(g_pVQLPrototype->m_kind, OBJECT_KIND_SHAREDPROTOTYPE);
    EXPECT_STREQ(g_pVQLPrototype->m_class, "___struct___");
    RValue* refCell = w->FindValue("ref");
    ASSERT_NE(refCell, nullptr);
    EXPECT_EQ(refCell->pObj->m_kind, OBJECT_KIND_PROPERTY);
    EXPECT_EQ(refCell->pObj->InternalReadZZVar(2)->ptr, nullptr);  // no setter

    EXPECT_EQ(KindOf(ReadRef(w)), VALUE_UNDEFINED);
    ZZObjectBase* target = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    w->SetReference(target);
    target->AddWeakReference(w);
    RValue got = ReadRef(w);
    EXPECT_EQ(KindOf(got), VALUE_OBJECT);
    EXPECT_EQ(got.pObj, target);

    ZZObjectBase::Free(target, false);
    EXPECT_EQ(KindOf(ReadRef(w)), VALUE_UNDEFINED);
}

TEST_F(GCContainersTest, RepointingAWeakRef) {
    ZZObjectBase* first = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    ZZObjectBase* second = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    auto* w1 = new CWeakRef();
    auto* w2 = new CWeakRef();
    auto* w3 = new CWeakRef();
    for (CWeakRef* w : {w1, w2, w3}) {
        w->SetReference(first);
        first->AddWeakReference(w);
    }
    // The same target again: nothing changes.
    w1->SetReference(first);
    EXPECT_EQ(first->m_numWeakRefs, 3u);
    EXPECT_EQ(w1->m_pWeakRef, first);

    // Another target: leaves the old list, the last entry taking its place.
    w1->SetReference(second);
    second->AddWeakReference(w1);
    ASSERT_EQ(first->m_numWeakRefs, 2u);
    EXPECT_EQ(first->m_pWeakRefs[0], w3);
    EXPECT_EQ(first->m_pWeakRefs[1], w2);
    EXPECT_EQ(second->m_numWeakRefs, 1u);

    // A weak reference that dies leaves its target's list; the target keeps the others.
    ZZObjectBase::Free(w2, false);
    ASSERT_EQ(first->m_numWeakRefs, 1u);
    EXPECT_EQ(first->m_pWeakRefs[0], w3);
    ZZObjectBase::Free(first, false);
    EXPECT_EQ(w3->m_pWeakRef, nullptr);
    EXPECT_EQ(w1->m_pWeakRef, second);
}

TEST_F(GCContainersTest, IndexingTheRefPropertyIsAnError) {
    auto* w = new CWeakRef();
    RValue index{};
    index.kind = VALUE_INT64;
    index.v64 = 3;
    RValue* args[] = {&index};
    RValue result{};
    result.kind = VALUE_UNDEFINED;
    // Without game code loaded the error is shown, not thrown.
    const bool loaded = g_fGameCodeLoaded;
    g_fGameCodeLoaded = false;
    WeakRef_prop_GetRef(reinterpret_cast<CInstance*>(w), nullptr, result, 1, args);
    g_fGameCodeLoaded = loaded;
    EXPECT_NE(LastError().find("trying to index a property which is not an array"), std::string::npos);
    EXPECT_EQ(KindOf(result), VALUE_UNDEFINED);
}

TEST_F(GCContainersTest, GlobalObjectsAreAddedRemovedAndTheMapShrinks) {
    GCObjectContainer* container = MakeContainer();
    EXPECT_EQ(container->m_kind, OBJECT_KIND_CONTAINER);
    EXPECT_EQ(container->m_pObjectMap->Capacity(), 8u);
    std::vector<ZZObjectBase*> objs;
    for (int i = 0; i < 40; ++i) {
        objs.push_back(ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT));
        AddGlobalObject(objs.back());
    }
    EXPECT_EQ(container->m_pObjectMap->Count(), 40);
    EXPECT_EQ(container->m_pObjectMap->Capacity(), 128u);

    ZZObjectBase* stranger = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    RemoveGlobalObject(stranger);
    EXPECT_EQ(container->m_pObjectMap->Count(), 40);
    EXPECT_EQ(container->m_pObjectMap->Capacity(), 128u);

    // 128 > 4 * 31 after the ninth removal: the smallest power of two at least
    // 5/3 of 31 (52) is 64.
    for (int i = 0; i < 8; ++i) RemoveGlobalObject(objs[static_cast<size_t>(i)]);
    EXPECT_EQ(container->m_pObjectMap->Capacity(), 128u);
    RemoveGlobalObject(objs[8]);
    EXPECT_EQ(container->m_pObjectMap->Capacity(), 64u);
    EXPECT_EQ(container->m_pObjectMap->Count(), 31);
    for (int i = 9; i < 39; ++i) RemoveGlobalObject(objs[static_cast<size_t>(i)]);
    EXPECT_EQ(container->m_pObjectMap->Count(), 1);
    EXPECT_EQ(container->m_pObjectMap->Capacity(), 8u);  // never below 8
    EXPECT_NE(container->m_pObjectMap->Find(objs[39]), nullptr);
}

TEST_F(GCContainersTest, ContainerMarkingQueuesItsObjectsOnce) {
    GCObjectContainer* container = MakeContainer();
    ZZObjectBase* a = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    ZZObjectBase* b = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    AddGlobalObject(a);
    AddGlobalObject(b);
    std::vector<uint32_t> map(static_cast<size_t>(g_slotObjects.m_capacity + 31) / 32, 0u);
    ++ZZObjectBase::ms_currentCounter;
    g_numGCRefs = 0;
    EXPECT_TRUE(container->Mark4GC(map.data(), g_slotObjects.m_capacity));
    EXPECT_EQ(g_numGCRefs, 2);
    EXPECT_FALSE(container->Mark4GC(map.data(), g_slotObjects.m_capacity));
    EXPECT_EQ(g_numGCRefs, 2);
    a->m_flags &= ~OBJFLAG_QUEUED;
    b->m_flags &= ~OBJFLAG_QUEUED;
}

TEST_F(GCContainersTest, NativeObjectsOfOneClassShareOnePrototype) {
    MakeContainer();
    ZZObjectBase* shared = nullptr;
    ZZObjectBase* first = ZZObjectBase::Alloc(7, VALUE_UNSET, OBJECT_KIND_AUDIOBUS);
    ZZObjectBase* second = ZZObjectBase::Alloc(9, VALUE_UNSET, OBJECT_KIND_AUDIOBUS);

    JS_SharedPrototypeObjectConstructor(first, &shared, "AudioBus", "AudioBusPrototype", kProps, 2);
    ASSERT_NE(shared, nullptr);
    ZZObjectBase* made = shared;
    JS_SharedPrototypeObjectConstructor(second, &shared, "AudioBus", "AudioBusPrototype", kProps, 2);
    EXPECT_EQ(shared, made);

    EXPECT_STREQ(first->m_class, "AudioBus");
    EXPECT_EQ(first->m_prototype, shared);
    EXPECT_EQ(second->m_prototype, shared);
    EXPECT_EQ(shared->m_kind, OBJECT_KIND_SHAREDPROTOTYPE);
    EXPECT_STREQ(shared->m_class, "AudioBusPrototype");
    ASSERT_NE(g_ZZJSStandardBuiltInObjectPrototype, nullptr);
    EXPECT_EQ(shared->m_prototype, g_ZZJSStandardBuiltInObjectPrototype);
    EXPECT_STREQ(g_ZZJSStandardBuiltInObjectPrototype->m_class, "struct");
    EXPECT_NE(g_pGCObjectContainer->m_pObjectMap->Find(shared), nullptr);  // kept alive

    // Each object reads the shared properties with itself as self.
    EXPECT_EQ(first->InternalGetZZVarRef(Slot("count"))->val, 7.0);
    EXPECT_EQ(second->InternalGetZZVarRef(Slot("count"))->val, 9.0);
    RValue* ro = shared->FindValue("readonly_count");
    ASSERT_NE(ro, nullptr);
    EXPECT_EQ(ro->pObj->InternalReadZZVar(2)->ptr, nullptr);
    EXPECT_EQ(first->m_yyvarsMap, nullptr);  // nothing was added to the objects themselves
}

TEST_F(GCContainersTest, DepthOfANonInstanceIsTheDrawingDepth) {
    ZZObjectBase* obj = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    GR_Set_Depth(-25.5f);
    EXPECT_EQ(GetInstanceDepth(obj), -25.5f);
    GR_Set_Depth(0.0f);
}
