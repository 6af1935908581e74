// The hand-off between the main thread and the "GC Thread": the thread frees what
// the main thread unlinked while the main thread keeps allocating, and string
// and array releases come back to the main thread. Run under ThreadSanitizer by
// `make tsan`.
#include "core/array.h"
#include "core/gc.h"
#include "core/gc_fixture.h"
#include "core/object.h"
#include "core/ref_string.h"
#include "core/support.h"

#include <gtest/gtest.h>

#include <set>

namespace {

class GCThreadTest : public GCFixture {
protected:
    void SetUp() override {
        GCFixture::SetUp();
        StartGCThread();
        ASSERT_TRUE(GCThreadRunning());
        g_UseMultithreadedGC = true;
        g_TargetMultithreadedGC = true;
    }
    void TearDown() override {
        GCFixture::TearDown();
        StopGCThread();
    }

    // Garbage that holds the shared string three ways: in a variable of a tracked
    // object, in a variable of a plain struct, and as an array element.
    void MakeGarbage(const RValue& shared) {
        TrackedObject* t = Make(0);
        t->Add(kSlotA, shared, VARFLAG_DEFAULT);
        ZZObjectBase* s = ZZObjectBase::Alloc(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
        m_structs.insert(s);
        s->Add(kSlotA, shared, VARFLAG_DEFAULT);
        Link(t, kSlotB, s);
        RValue arr{};
        arr.kind = VALUE_ARRAY;
        arr.pRefArray = ARRAY_RefAlloc();
        RValue element = shared;
        SET_RValue_Array(&arr, &element, nullptr, 0);
        t->Add(kSlotC, arr, VARFLAG_DEFAULT);
        FREE_RValue(&arr);
    }

    std::set<ZZObjectBase*> m_structs;
};

std::set<ZZObjectBase*> FreeListOf(int kind) {
    std::set<ZZObjectBase*> list;
    for (ZZObjectBase* obj = ZZObjectBase::ms_pFreeList[kind]; obj != nullptr; obj = obj->m_pNextObject) list.insert(obj);
    return list;
}

TEST_F(GCThreadTest, ThreadFreesWhatTheMainThreadUnlinkedAndHandsReleasesBack) {
    RValue shared{};
    shared.kind = VALUE_UNDEFINED;
    ZZCreateString(&shared, "shared text");
    RefString* record = shared.pRefString;

    // Survivors hold the string too: their references must stay.
    TrackedObject* keep = Make(0);
    Link(m_global, kSlotA, keep);
    keep->Add(kSlotA, shared, VARFLAG_DEFAULT);

    const int32_t buildBefore = g_ObjectGCbuildframe.load();
    const int rounds = 40;
    const int perRound = 25;
    int made = 0;
    const int64_t giveUp = Timing_Time() + 60 * 1000000LL;
    // Garbage is made for at least `rounds` frames, and on until a struct freed by
    // the thread has come back to an allocation: how many frames a collection
    // takes depends on the machine's speed, not on the collector.
    auto reused = [&] { return static_cast<int>(m_structs.size()) < made; };
    for (int frame = 0; Timing_Time() < giveUp; ++frame) {
        const bool making = frame < rounds || !reused();
        if (making) {
            for (int i = 0; i < perRound; ++i) {
                MakeGarbage(shared);
                ++made;
            }
        }
        DoGenerationalGC(-1);
        if (!making && m_log.count.load() == made && record->m_refCount == 2) break;
        Timing_Sleep(500);
    }

    EXPECT_EQ(m_log.count.load(), made);
    // Every tracked object died on the collector thread.
    EXPECT_EQ(m_log.offMainThread.load(), made);
    // The string references of the dead came back and were released: the test's
    // own value and the survivor's remain.
    EXPECT_EQ(record->m_refCount, 2);
    // Every plain struct made (some reused along the way) is back on its free
    // list, through the collector thread's return lists.
    std::set<ZZObjectBase*> freeStructs = FreeListOf(OBJECT_KIND_STRUCT);
    int onList = 0;
    for (ZZObjectBase* s : m_structs) onList += freeStructs.count(s) != 0;
    EXPECT_EQ(onList, static_cast<int>(m_structs.size()));
    EXPECT_LT(static_cast<int>(m_structs.size()), made);
    EXPECT_GT(g_ObjectGCbuildframe.load() - buildBefore, 1);
    WaitForGCThread();
    EXPECT_EQ(g_ObjectGCcleanframe.load(), g_ObjectGCbuildframe.load());
    EXPECT_GE(keep->m_slot, 0);
    FREE_RValue(&shared);
}

TEST_F(GCThreadTest, FullCollectionWaitsForTheThreadAndFreesEverything) {
    RValue shared{};
    shared.kind = VALUE_UNDEFINED;
    ZZCreateString(&shared, "text");
    RefString* record = shared.pRefString;
    for (int i = 0; i < 200; ++i) MakeGarbage(shared);
    // A normal step hands the batch over; the full collection that follows must
    // wait for it before it takes the return lists.
    g_GC_opt_targetframeexectime = 1000000;
    g_GenToCollect = 0;
    DoGenerationalGC(-1);
    ASSERT_TRUE(g_fDidGC);
    for (int i = 0; i < 200; ++i) MakeGarbage(shared);
    DoFullGC();
    EXPECT_EQ(g_ObjectGCcleanframe.load(), g_ObjectGCbuildframe.load());
    EXPECT_EQ(m_log.count.load(), 400);
    EXPECT_EQ(record->m_refCount, 1);
    FREE_RValue(&shared);
}

// What the thread hands back is released on the main thread a budget at a time:
// steps of no budget, while releases are pending, leave part of them for later
// steps, and every reference still comes back exactly once.
TEST_F(GCThreadTest, ReleasesHandedBackAreTakenOverSteps) {
    RValue shared{};
    shared.kind = VALUE_UNDEFINED;
    ZZCreateString(&shared, "text");
    RefString* record = shared.pRefString;
    const int garbage = 300;
    for (int i = 0; i < garbage; ++i) MakeGarbage(shared);
    g_GenToCollect = 0;
    g_GenToCollectHint = -1;
    bool partlyReleased = false;
    const int64_t giveUp = Timing_Time() + 60 * 1000000LL;
    while (Timing_Time() < giveUp && (m_log.count.load() < garbage || record->m_refCount > 1)) {
        const bool handedBack = g_ObjectGCcleanframe.load() == g_ObjectGCbuildframe.load();
        g_GC_opt_targetframeexectime = handedBack && g_GCContext.m_numValues > 0 ? 0 : 100;
        DoGenerationalGC(-1);
        if (g_ObjectGCcleanframe.load() == g_ObjectGCbuildframe.load()) {
            const int32_t pending = g_GCContext.m_numValues;
            partlyReleased |= pending > 0 && record->m_refCount > 1 && record->m_refCount < 1 + 3 * garbage &&
                              g_GCstate == GC_STATE_MARKING;
        }
        Timing_Sleep(100);
    }
    EXPECT_TRUE(partlyReleased);
    EXPECT_EQ(m_log.count.load(), garbage);
    EXPECT_EQ(record->m_refCount, 1);
    FREE_RValue(&shared);
}

}  // namespace
