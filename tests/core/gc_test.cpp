// The generational collector on object graphs built in C++: reachability,
// the write barrier and root maps, promotion and compaction, dispose methods,
// weak references, incremental marking, switches and the shutdown sequence.
#include "core/array.h"
#include "core/gc.h"
#include "core/gc_containers.h"
#include "core/memory_manager.h"
#include "core/object.h"
#include "core/ref_string.h"
#include "core/support.h"
#include "gc_fixture.h"
#include "core/device_log.h"
#include "core/run_state.h"
#include "core/variable_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using GCTest = GCFixture;

TEST_F(GCTest, UnreachableCycleIsFreedAndReachableCycleSurvives) {
    TrackedObject* a = Make();
    TrackedObject* b = Make();
    Link(a, kSlotA, b);
    Link(b, kSlotA, a);
    Link(m_global, kSlotA, a);

    TrackedObject* c = Make();
    TrackedObject* d = Make();
    Link(c, kSlotA, d);
    Link(d, kSlotA, c);

    DoGenerationalGC(0);
    EXPECT_TRUE(g_fDidGC);
    EXPECT_EQ(m_log.count, 2);  // c and d
    EXPECT_GE(a->m_slot, 0);
    EXPECT_GE(b->m_slot, 0);
    EXPECT_EQ(g_slotObjects.m_pObjects[a->m_slot], a);

    // Unlinked, the cycle still sits in generation 0's root map (the barrier
    // recorded a); a collection of the older generations does not use that map.
    Unlink(m_global, kSlotA);
    DoGenerationalGC(4);
    EXPECT_EQ(m_log.count, 4);
    EXPECT_EQ(m_globalLog.count, 0);
}

TEST_F(GCTest, BarrierMakesYoungChildOfOldObjectARoot) {
    TrackedObject* old = Make(3);
    Link(m_global, kSlotA, old);
    TrackedObject* young = Make(0);
    TrackedObject* loose = Make(0);

    Link(old, kSlotA, young);
    EXPECT_TRUE(InRootMap(0, young));
    EXPECT_NE(young->m_flags & OBJFLAG_ROOT, 0u);
    EXPECT_TRUE(InRootMap(1, old));
    EXPECT_TRUE(InRootMap(2, old));
    EXPECT_TRUE(InRootMap(3, old));  // stored in the global object of generation 4
    EXPECT_EQ(old->m_flags & (OBJFLAG_ROOT | OBJFLAG_MULTIROOT), OBJFLAG_ROOT | OBJFLAG_MULTIROOT);

    DoGenerationalGC(0);
    EXPECT_EQ(m_log.count, 1);  // only the loose one
    EXPECT_GE(young->m_slot, 0);
    (void)loose;

    // Storing into a younger object records nothing.
    TrackedObject* young2 = Make(0);
    Link(young, kSlotA, young2);
    EXPECT_FALSE(InRootMap(0, young2));

    // Removing a root takes it out of every map up to its generation.
    RemoveGCRoot(old);
    for (int g = 0; g <= 3; ++g) EXPECT_FALSE(InRootMap(g, old)) << g;
}

TEST_F(GCTest, CollectionPromotesYoungGenerations) {
    struct Case {
        int collected;
        int expected[5];  // generation after the collection, by generation before
    };
    const Case cases[] = {
        {0, {0, 1, 2, 3, 4}},
        {1, {0, 1, 2, 3, 4}},
        {2, {1, 1, 2, 3, 4}},
        {3, {1, 2, 2, 3, 4}},
        {4, {1, 2, 3, 3, 4}},
    };
    for (const Case& c : cases) {
        TrackedObject* objs[5];
        for (int g = 0; g < 5; ++g) {
            objs[g] = Make(g);
            Link(m_global, 100010 + g, objs[g]);
        }
        DoGenerationalGC(c.collected);
        for (int g = 0; g < 5; ++g) {
            EXPECT_EQ(objs[g]->m_GCgen, c.expected[g]) << "collected " << c.collected << ", born in " << g;
            EXPECT_GE(objs[g]->m_slot, 0);
            if (objs[g]->m_GCgen <= 4) {
                const CGCGeneration& gen = g_GCGens[objs[g]->m_GCgen];
                EXPECT_LE(gen.m_rangeStart, objs[g]->m_slot);
                EXPECT_GE(gen.m_rangeEnd, objs[g]->m_slot);
            }
        }
        for (int g = 0; g < 5; ++g) Unlink(m_global, 100010 + g);
        DoGenerationalGC(4);
    }
    EXPECT_EQ(m_log.count, 25);
}

TEST_F(GCTest, RootMapsMoveUpWithTheirGenerations) {
    TrackedObject* old = Make(4);
    Link(m_global, kSlotA, old);
    TrackedObject* y0 = Make(0);
    TrackedObject* y1 = Make(1);
    Link(old, kSlotA, y0);
    Link(old, kSlotB, y1);
    ASSERT_TRUE(InRootMap(0, y0));
    ASSERT_TRUE(InRootMap(1, y1));

    DoGenerationalGC(3);
    // Generation 0 moved up into 1, generation 1 into 2; generation 0 starts empty.
    EXPECT_EQ(y0->m_GCgen, 1);
    EXPECT_EQ(y1->m_GCgen, 2);
    EXPECT_TRUE(InRootMap(1, y0));
    EXPECT_TRUE(InRootMap(2, y1));
    EXPECT_FALSE(InRootMap(0, y0));

    // Both survive a collection of their own generations through the moved roots.
    DoGenerationalGC(1);
    DoGenerationalGC(2);
    EXPECT_EQ(m_log.count, 0);
}

TEST_F(GCTest, CompactionPacksSurvivorsDown) {
    std::vector<TrackedObject*> objs;
    std::set<ZZObjectBase*> earlier;
    for (int32_t q = 0; q < g_slotObjects.m_capacity; ++q)
        if (g_slotObjects.m_pObjects[q] != nullptr) earlier.insert(g_slotObjects.m_pObjects[q]);
    for (int i = 0; i < 40; ++i) objs.push_back(Make(0));
    // Keep every fourth object.
    std::vector<TrackedObject*> kept;
    for (int i = 0; i < 40; i += 4) {
        Link(m_global, 100100 + i, objs[i]);
        kept.push_back(objs[i]);
    }
    int32_t lowest = objs[0]->m_slot;
    for (auto* o : objs) lowest = std::min(lowest, o->m_slot);

    DoGenerationalGC(2);
    EXPECT_EQ(m_log.count, 30);
    std::vector<int32_t> slots;
    for (auto* o : kept) {
        ASSERT_GE(o->m_slot, 0);
        EXPECT_EQ(g_slotObjects.m_pObjects[o->m_slot], o);
        EXPECT_NE(g_slotObjects.m_pUsedMask[o->m_slot >> 5] & (1u << (o->m_slot & 31)), 0u);
        slots.push_back(o->m_slot);
    }
    std::sort(slots.begin(), slots.end());
    // The survivors sit at or below where the first of the forty was, side by
    // side: no free slot between them (an object an earlier test left alive may
    // sit among them).
    EXPECT_LE(slots.front(), lowest);
    for (int32_t q = slots.front(); q <= slots.back(); ++q) {
        ZZObjectBase* o = g_slotObjects.m_pObjects[q];
        EXPECT_TRUE(o != nullptr && (std::count(kept.begin(), kept.end(), o) != 0 || earlier.count(o) != 0)) << q;
    }

    // New objects take the freed slots again.
    int32_t usedBefore = g_slotObjects.m_used;
    TrackedObject* fresh = Make(0);
    EXPECT_EQ(g_slotObjects.m_used, usedBefore + 1);
    EXPECT_EQ(g_slotObjects.m_pObjects[fresh->m_slot], fresh);
}

// ---- dispose ----

int g_disposeCalls = 0;
ZZObjectBase* g_resurrectInto = nullptr;

void CountingDispose(RValue&, CInstance* self, CInstance*, int argc, RValue*) {
    ++g_disposeCalls;
    EXPECT_EQ(argc, 0);
    if (g_resurrectInto != nullptr) Link(g_resurrectInto, kSlotC, reinterpret_cast<ZZObjectBase*>(self));
}

class GCDisposeTest : public GCFixture {
protected:
    void SetUp() override {
        GCFixture::SetUp();
        Run_Running = true;
        m_disposeSlot = Code_Variable_FindAlloc_Slot_From_Name(nullptr, "@@Dispose@@");
        g_disposeCalls = 0;
        g_resurrectInto = nullptr;
    }
    void TearDown() override {
        g_resurrectInto = nullptr;
        GCFixture::TearDown();
    }
    TrackedObject* MakeDisposable() {
        TrackedObject* obj = Make();
        auto* method = new CScriptRef(0, VALUE_UNSET);
        method->m_callCpp = &CountingDispose;
        obj->Add(m_disposeSlot, method, VARFLAG_DEFAULT);
        return obj;
    }
    int m_disposeSlot = -1;
};

TEST_F(GCDisposeTest, DisposeRunsOnceAndTheNextCollectionFrees) {
    TrackedObject* obj = MakeDisposable();
    DoGenerationalGC(0);
    EXPECT_EQ(g_disposeCalls, 1);
    EXPECT_EQ(m_log.count, 0);  // the collection that ran the dispose frees nothing
    EXPECT_FALSE(g_fDidGC);
    EXPECT_EQ(g_GCstate, GC_STATE_IDLE);
    EXPECT_NE(obj->m_flags & OBJFLAG_DISPOSED, 0u);

    DoGenerationalGC(0);
    EXPECT_EQ(g_disposeCalls, 1);
    EXPECT_EQ(m_log.count, 1);
}

TEST_F(GCDisposeTest, DisposeThatStoresTheObjectKeepsItAndRunsAgainLater) {
    TrackedObject* obj = MakeDisposable();
    g_resurrectInto = m_global;
    DoGenerationalGC(0);
    EXPECT_EQ(g_disposeCalls, 1);
    g_resurrectInto = nullptr;

    DoGenerationalGC(0);
    EXPECT_EQ(m_log.count, 0);
    EXPECT_EQ(obj->m_flags & OBJFLAG_DISPOSED, 0u);  // marking cleared it

    Unlink(m_global, kSlotC);
    DoGenerationalGC(4);
    EXPECT_EQ(g_disposeCalls, 2);
    DoGenerationalGC(4);
    EXPECT_EQ(m_log.count, 1);
}

TEST_F(GCDisposeTest, ScriptDisposeGoesThroughTheHook) {
    static ZZObjectBase* s_seen = nullptr;
    s_seen = nullptr;
    g_pfnCallDispose = [](ZZObjectBase* self, RValue* dispose) {
        s_seen = self;
        EXPECT_EQ(KindOf(*dispose), VALUE_OBJECT);
    };
    TrackedObject* obj = Make();
    auto* method = new CScriptRef(0, VALUE_UNSET);  // no native handler: a script method
    obj->Add(m_disposeSlot, method, VARFLAG_DEFAULT);
    DoGenerationalGC(0);
    EXPECT_EQ(s_seen, obj);
    DoGenerationalGC(0);
    EXPECT_EQ(m_log.count, 1);
}

TEST_F(GCDisposeTest, NoDisposeOutsideARunningGame) {
    MakeDisposable();
    Run_Running = false;
    DoGenerationalGC(0);
    EXPECT_EQ(g_disposeCalls, 0);
    EXPECT_EQ(m_log.count, 1);
}

// ---- incremental marking ----

TEST_F(GCIncrementalTest, ObjectsMadeOrMovedDuringACollectionSurvive) {
    // A long chain so that marking takes many steps.
    TrackedObject* head = Make();
    Link(m_global, kSlotA, head);
    TrackedObject* tail = head;
    for (int i = 0; i < 50000; ++i) {
        TrackedObject* next = Make();
        Link(tail, kSlotA, next);
        tail = next;
    }
    TrackedObject* moved = Make();
    Link(tail, kSlotB, moved);

    // Step until the head of the chain is marked; the far end is not yet.
    DoGenerationalGC(-1);
    for (int i = 0; i < 100000 && head->m_visitedGC != ZZObjectBase::ms_currentCounter; ++i) DoGenerationalGC(-1);
    ASSERT_EQ(g_GCstate, GC_STATE_MARKING);
    ASSERT_EQ(head->m_visitedGC, ZZObjectBase::ms_currentCounter);
    ASSERT_NE(tail->m_visitedGC, ZZObjectBase::ms_currentCounter);

    // Moved from the unmarked end of the chain into the already marked head:
    // the barrier queues it, or it would be lost.
    Link(head, kSlotB, moved);
    Unlink(tail, kSlotB);
    TrackedObject* born = Make();  // unreachable, made during the collection

    Finish();
    EXPECT_TRUE(g_fDidGC);
    EXPECT_EQ(m_log.count, 0);
    EXPECT_GE(moved->m_slot, 0);
    EXPECT_GE(born->m_slot, 0);

    // The next collection frees the newborn.
    g_GenToCollect = 0;
    DoGenerationalGC(-1);
    Finish();
    EXPECT_EQ(m_log.count, 1);
}

// A root source that, while set, holds each step up for a few microseconds
// before giving its root: the step's roots alone then take more than half of a
// budget of nothing.
ZZObjectBase* g_slowRoot = nullptr;
void SlowRootSource(void (*add)(ZZObjectBase* root)) {
    if (g_slowRoot == nullptr) return;
    const int64_t until = Timing_Time() + 3;
    while (Timing_Time() < until) {
    }
    add(g_slowRoot);
}

// The end of marking and what follows the filter are each put off to a step of
// their own when the step's marking took half its budget, but only once: steps
// whose dynamic roots always take that long still end the collection, and free
// its garbage.
TEST_F(GCIncrementalTest, StepsWhoseRootsTakeHalfTheirBudgetStillEndTheCollection) {
    static const bool added = (GC_AddRootSource(&SlowRootSource), true);
    (void)added;
    Link(m_global, kSlotA, Make());
    Make();  // garbage
    g_slowRoot = m_global;
    DoGenerationalGC(-1);
    for (int i = 0; i < 1000 && g_GCstate != GC_STATE_IDLE; ++i) DoGenerationalGC(-1);
    g_slowRoot = nullptr;
    EXPECT_EQ(g_GCstate, GC_STATE_IDLE);
    EXPECT_EQ(m_log.count, 1);
}

TEST_F(GCIncrementalTest, ExplicitGenerationAbandonsACollectionInProgress) {
    std::vector<TrackedObject*> chain{Make()};
    Link(m_global, kSlotA, chain[0]);
    for (int i = 0; i < 50000; ++i) {
        chain.push_back(Make());
        Link(chain[chain.size() - 2], kSlotA, chain.back());
    }
    Make();  // garbage
    DoGenerationalGC(-1);
    ASSERT_EQ(g_GCstate, GC_STATE_MARKING);
    const uint32_t abandoned = ZZObjectBase::ms_currentCounter;
    DoGenerationalGC(0);
    EXPECT_EQ(g_GCstate, GC_STATE_IDLE);
    EXPECT_TRUE(g_fDidGC);
    EXPECT_EQ(ZZObjectBase::ms_currentCounter, abandoned + 1);
    EXPECT_EQ(m_log.count, 1);
    // Nothing is left queued from either collection.
    int queued = 0;
    for (auto* o : chain) queued += (o->m_flags & OBJFLAG_QUEUED) != 0;
    EXPECT_EQ(queued, 0);
}

// ---- variable maps larger than a stretch of the marking walk ----

constexpr int kVarBase = 200000;

class GCWideMapTest : public GCIncrementalTest {
protected:
    static constexpr int kChildren = 3000;
    // A live object with a child in each of many variables, linked from the global object.
    TrackedObject* MakeWideLive() {
        TrackedObject* wide = Make();
        for (int i = 0; i < kChildren; ++i) Link(wide, kVarBase + i, Make());
        Link(m_global, kSlotA, wide);
        return wide;
    }
    // Steps from the start of a collection until the object is marked; its
    // variables are still being walked then.
    void StepUntilMarked(ZZObjectBase* obj) {
        DoGenerationalGC(-1);
        for (int i = 0; i < 100000 && g_GCstate == GC_STATE_MARKING &&
                        obj->m_visitedGC != ZZObjectBase::ms_currentCounter;
             ++i)
            DoGenerationalGC(-1);
        ASSERT_EQ(g_GCstate, GC_STATE_MARKING);
        ASSERT_EQ(obj->m_visitedGC, ZZObjectBase::ms_currentCounter);
    }
};

// Code that runs between two steps changes the map while it is walked: adding
// variables rebuilds it (moving elements about), once or at several steps;
// removing variables frees their cells for reuse. Every child still held is
// found, and the children let go die at the next complete collection.
TEST_F(GCWideMapTest, ChildrenSurviveTheMapChangingWhileItIsWalked) {
    struct Case {
        const char* name;
        int rebuilds;
        int removed;
    };
    for (const Case& c : {Case{"rebuilt once", 1, 0}, Case{"rebuilt at three steps", 3, 0},
                          Case{"half removed", 0, kChildren / 2}}) {
        SCOPED_TRACE(c.name);
        DoGenerationalGC(4);
        m_log.count = 0;
        TrackedObject* wide = MakeWideLive();
        g_GenToCollect = 0;
        StepUntilMarked(wide);
        int slot = kVarBase + kChildren;
        for (int r = 0; r < c.rebuilds && g_GCstate == GC_STATE_MARKING; ++r) {
            const uint32_t capacity = wide->m_yyvarsMap->Capacity();
            while (wide->m_yyvarsMap->Capacity() == capacity) wide->Add(slot++, 1.0, VARFLAG_DEFAULT);
            DoGenerationalGC(-1);
        }
        for (int i = 0; i < c.removed; ++i) {
            RValue* cell = *wide->m_yyvarsMap->Find(kVarBase + i);
            wide->m_yyvarsMap->Delete(kVarBase + i);
            FREE_RValue(cell);
            FreeRValue(cell, nullptr);
        }
        for (int i = 0; i < c.removed; ++i) wide->Add(slot++, 1.0, VARFLAG_DEFAULT);
        Finish();
        EXPECT_LE(m_log.count, c.removed);
        DoGenerationalGC(0);
        EXPECT_EQ(m_log.count, c.removed);
        Unlink(m_global, kSlotA);
    }
}

// An object freed by code while its map is walked leaves the walk; what the
// walk had queued outlives this collection only.
TEST_F(GCWideMapTest, AnObjectFreedByCodeDuringItsWalkIsForgotten) {
    TrackedObject* wide = MakeWideLive();
    g_GenToCollect = 0;
    StepUntilMarked(wide);
    Unlink(m_global, kSlotA);
    RemoveGCRoot(wide);
    ZZObjectBase::Free(wide, false);
    EXPECT_EQ(m_log.count, 1);
    Finish();
    DoGenerationalGC(0);
    EXPECT_EQ(m_log.count, 1 + kChildren);
}

// Children are queued without being read: one found through many references is
// marked once, and one too old for the collection is neither marked nor freed.
TEST_F(GCTest, AnObjectFoundManyTimesIsMarkedOnceAndAnOldOneIsLeftOut) {
    constexpr int kParents = 100;
    TrackedObject* shared = Make();
    TrackedObject* old = Make(3);
    TrackedObject* holder = Make();
    for (int i = 0; i < kParents; ++i) {
        TrackedObject* parent = Make();
        Link(holder, kVarBase + i, parent);
        Link(parent, kSlotA, shared);
        Link(parent, kSlotB, old);
    }
    Link(m_global, kSlotA, holder);
    DoGenerationalGC(0);
    EXPECT_EQ(m_log.count, 0);
    EXPECT_EQ(shared->m_visitedGC, ZZObjectBase::ms_currentCounter);
    EXPECT_NE(old->m_visitedGC, ZZObjectBase::ms_currentCounter);

    // Every object counts once among those touched, and all die together.
    DoGenerationalGC(4);
    const int32_t withHolder = g_objectstouched;
    Unlink(m_global, kSlotA);
    DoGenerationalGC(4);
    EXPECT_EQ(withHolder - g_objectstouched, kParents + 3);
    EXPECT_EQ(m_log.count, kParents + 3);
}

// Marked breadth first, many long chains keep a short stretch of the reference
// list queued at a time while the cursor runs through far more entries: the
// list stays about as long as what is queued instead of growing with the heap.
TEST_F(GCTest, TheReferenceListStaysAsLongAsWhatIsQueued) {
    constexpr int kChains = 200;
    constexpr int kLength = 250;
    TrackedObject* holder = Make();
    for (int c = 0; c < kChains; ++c) {
        TrackedObject* tail = Make();
        Link(holder, kVarBase + c, tail);
        for (int i = 1; i < kLength; ++i) {
            TrackedObject* next = Make();
            Link(tail, kSlotA, next);
            tail = next;
        }
    }
    Link(m_global, kSlotA, holder);
    // A list left from earlier collections would hide the growth.
    ASSERT_EQ(g_GCstate, GC_STATE_IDLE);
    MemoryManager::Free(g_pGCRefs);
    g_pGCRefs = nullptr;
    g_maxGCRefs = 0;
    g_numGCRefs = 0;
    g_consideringGCRef = 0;
    DoGenerationalGC(0);
    EXPECT_EQ(m_log.count, 0);
    EXPECT_GE(g_objectstouched, kChains * kLength);
    EXPECT_LE(g_maxGCRefs, 8 * kChains);
}

// ---- the end of a collection in steps ----

class GCEndInStepsTest : public GCIncrementalTest {
protected:
    static constexpr int kGarbage = 20000;

    // A live chain from the global object, then unreachable objects.
    void MakeHeap() {
        TrackedObject* tail = Make();
        Link(m_global, kSlotA, tail);
        for (int i = 0; i < 2000; ++i) {
            TrackedObject* next = Make();
            Link(tail, kSlotA, next);
            m_live.push_back(next);
            tail = next;
        }
        for (int i = 0; i < kGarbage; ++i) m_dead.push_back(Make());
    }
    // Steps until the test holds or the collection ends; true when it held.
    template <typename Test>
    bool StepUntil(Test test) {
        for (int i = 0; i < 1000000 && g_GCstate != GC_STATE_IDLE; ++i) {
            DoGenerationalGC(-1);
            if (test()) return true;
        }
        return false;
    }
    // Part of the dead are out of the slot table and none freed yet.
    bool MidSweep(int32_t usedBefore) const {
        return g_GCstate == GC_STATE_MARKING && g_slotObjects.m_used < usedBefore - 100 && m_log.count == 0;
    }
    void ExpectLiveIntact() {
        for (TrackedObject* o : m_live) ASSERT_GE(o->m_slot, 0);
    }

    // Marking is over and part of the dead are listed; none is swept yet.
    bool MidFilter(int32_t usedBefore) const {
        return g_GCstate == GC_STATE_MARKING && g_numGCRefs == 0 && g_GCPreSweepListNum > 0 &&
               g_GCPreSweepListNum < kGarbage && g_slotObjects.m_used == usedBefore;
    }

    std::vector<TrackedObject*> m_live;
    std::vector<TrackedObject*> m_dead;
};

TEST_F(GCEndInStepsTest, SweepAndFreeingSpreadOverStepsAndFreeEveryDeadObjectOnce) {
    MakeHeap();
    DoGenerationalGC(-1);
    ASSERT_EQ(g_GCstate, GC_STATE_MARKING);
    // Some of the dead are freed while the collection is still under way.
    EXPECT_TRUE(StepUntil([&] { return g_GCstate == GC_STATE_MARKING && m_log.count > 0; }));
    EXPECT_LT(m_log.count, kGarbage);
    Finish();
    EXPECT_TRUE(g_fDidGC);
    EXPECT_EQ(m_log.count, kGarbage);
    ExpectLiveIntact();
}

TEST_F(GCEndInStepsTest, TheDeadAreListedOverStepsAndANewbornInASlotNotYetReachedSurvives) {
    MakeHeap();
    const int32_t usedBefore = g_slotObjects.m_used;
    DoGenerationalGC(-1);
    ASSERT_TRUE(StepUntil([&] { return MidFilter(usedBefore); }));
    // Code frees the dead object in the highest slot, and a new object takes the slot.
    TrackedObject* last = *std::max_element(m_dead.begin(), m_dead.end(),
                                            [](auto* a, auto* b) { return a->m_slot < b->m_slot; });
    const int32_t slot = last->m_slot;
    ZZObjectBase::Free(last, false);
    TrackedObject* newborn = Make();
    ASSERT_EQ(newborn->m_slot, slot);
    Finish();
    EXPECT_TRUE(g_fDidGC);
    // The one freed by code and the rest by the collector; the newborn lives on.
    EXPECT_EQ(m_log.count, kGarbage);
    ASSERT_GE(newborn->m_slot, 0);
    EXPECT_EQ(g_slotObjects.m_pObjects[newborn->m_slot], newborn);
    ExpectLiveIntact();
}

TEST_F(GCEndInStepsTest, AnExplicitCollectionWhileTheDeadAreListedFreesThemAll) {
    MakeHeap();
    const int32_t usedBefore = g_slotObjects.m_used;
    DoGenerationalGC(-1);
    ASSERT_TRUE(StepUntil([&] { return MidFilter(usedBefore); }));
    DoGenerationalGC(0);
    EXPECT_EQ(g_GCstate, GC_STATE_IDLE);
    EXPECT_EQ(m_log.count, kGarbage);
    ExpectLiveIntact();
    // The next collection finds nothing left over from the abandoned list.
    DoGenerationalGC(0);
    EXPECT_EQ(m_log.count, kGarbage);
}

TEST_F(GCEndInStepsTest, AnExplicitCollectionDuringTheSweepFreesWhatWasSweptAndTheRest) {
    MakeHeap();
    const int32_t usedBefore = g_slotObjects.m_used;
    DoGenerationalGC(-1);
    ASSERT_TRUE(StepUntil([&] { return MidSweep(usedBefore); }));
    DoGenerationalGC(0);
    EXPECT_EQ(g_GCstate, GC_STATE_IDLE);
    EXPECT_EQ(m_log.count, kGarbage);
    ExpectLiveIntact();
}

TEST_F(GCEndInStepsTest, AnObjectMadeDuringTheCollectionAndFreedByCodeMeanwhileIsLeftAlone) {
    TrackedObject* placeholder = Make();  // a low slot, handed on to the newborn below
    MakeHeap();
    DoGenerationalGC(-1);
    ASSERT_EQ(g_GCstate, GC_STATE_MARKING);
    ZZObjectBase::Free(placeholder, false);
    TrackedObject* newborn = Make();  // on the pre-sweep list, not to be swept
    const int32_t usedBefore = g_slotObjects.m_used;
    ASSERT_TRUE(StepUntil([&] { return g_GCstate == GC_STATE_MARKING && g_slotObjects.m_used < usedBefore - 100; }));
    const int before = m_log.count;
    ZZObjectBase::Free(newborn, false);  // as code frees the locals of a call it made
    EXPECT_EQ(m_log.count, before + 1);
    Finish();
    EXPECT_EQ(m_log.count, kGarbage + 2);
    ExpectLiveIntact();
}

// A collection of generation 2 packs the slot table over steps. Objects that code
// stores into old ones meanwhile, before the packing promotes them or born while
// it runs, are roots of the generation they end up in.
TEST_F(GCEndInStepsTest, PackingInStepsKeepsTheRootMapsInStepWithThePromotions) {
    TrackedObject* tail = Make();
    Link(m_global, kSlotA, tail);
    for (int i = 0; i < 5000; ++i) {
        m_dead.push_back(Make());
        TrackedObject* next = Make();
        Link(tail, kSlotA, next);
        m_live.push_back(next);
        tail = next;
    }
    TrackedObject* beforeLast = m_live[m_live.size() - 2];
    g_GenToCollect = 2;
    DoGenerationalGC(-1);
    ASSERT_TRUE(StepUntil([&] { return g_GCCompactCursor != INT32_MAX && tail->m_slot > g_GCCompactCursor + 64; }));
    // Still to be promoted: stored into the generation-4 object, then only held there.
    Link(m_global, kSlotB, tail);
    Unlink(beforeLast, kSlotA);
    TrackedObject* newborn = Make();
    Link(m_global, kSlotC, newborn);
    Finish();
    EXPECT_EQ(g_GCCompactCursor, INT32_MAX);
    EXPECT_EQ(m_log.count, 5000);
    EXPECT_EQ(tail->m_GCgen, 1);
    EXPECT_TRUE(InRootMap(1, tail));

    DoGenerationalGC(1);
    DoGenerationalGC(0);
    EXPECT_EQ(m_log.count, 5000);
    ASSERT_GE(tail->m_slot, 0);
    EXPECT_EQ(g_slotObjects.m_pObjects[tail->m_slot], tail);
    ASSERT_GE(newborn->m_slot, 0);
    EXPECT_EQ(g_slotObjects.m_pObjects[newborn->m_slot], newborn);
    m_live.pop_back();
    ExpectLiveIntact();
}

// Dead objects with dispose methods among many dead: the search for them is
// spread over steps like the rest of the collection's end.
class GCDisposeInStepsTest : public GCEndInStepsTest {
protected:
    void SetUp() override {
        GCEndInStepsTest::SetUp();
        Run_Running = true;
        m_disposeSlot = Code_Variable_FindAlloc_Slot_From_Name(nullptr, "@@Dispose@@");
        g_disposeCalls = 0;
        g_resurrectInto = nullptr;
    }
    TrackedObject* MakeDisposable() {
        TrackedObject* obj = Make();
        auto* method = new CScriptRef(0, VALUE_UNSET);
        method->m_callCpp = &CountingDispose;
        obj->Add(m_disposeSlot, method, VARFLAG_DEFAULT);
        return obj;
    }
    int m_disposeSlot = -1;
};

TEST_F(GCDisposeInStepsTest, TheSearchForDisposeMethodsTakesStepsAndPassesOverWhatCodeStoredMeanwhile) {
    TrackedObject* first = MakeDisposable();
    MakeHeap();
    TrackedObject* last = MakeDisposable();
    const int32_t usedBefore = g_slotObjects.m_used;
    DoGenerationalGC(-1);
    // Every dead object is listed (each disposable one with its method) and no
    // dispose method has run yet.
    ASSERT_TRUE(StepUntil([&] {
        return g_GCstate == GC_STATE_MARKING && g_numGCRefs == 0 && g_GCPreSweepListNum == kGarbage + 4 &&
               g_slotObjects.m_used == usedBefore;
    }));
    for (int i = 0; i < 5; ++i) {
        DoGenerationalGC(-1);
        ASSERT_EQ(g_disposeCalls, 0);
        ASSERT_EQ(g_GCstate, GC_STATE_MARKING);
    }
    // Code stores both between two steps; the first may have been found already.
    Link(m_global, kSlotB, first);
    Link(m_global, kSlotC, last);
    Finish();
    EXPECT_EQ(g_disposeCalls, 0);
    EXPECT_EQ(m_log.count, kGarbage);
    ASSERT_GE(first->m_slot, 0);
    ASSERT_GE(last->m_slot, 0);

    // Dropped again, each is disposed once and freed by the collection after.
    Unlink(m_global, kSlotB);
    Unlink(m_global, kSlotC);
    DoGenerationalGC(4);
    EXPECT_EQ(g_disposeCalls, 2);
    DoGenerationalGC(4);
    EXPECT_EQ(m_log.count, kGarbage + 2);
    ExpectLiveIntact();
}

TEST_F(GCTest, CollectHintRaisesTheNextGeneration) {
    g_GC_opt_targetframeexectime = 1000000;
    TrackedObject* obj = Make(1);
    Link(m_global, kSlotA, obj);
    g_GenToCollect = 0;
    GCCollectHint(obj);
    EXPECT_EQ(g_GenToCollectHint, 1);
    DoGenerationalGC(-1);
    EXPECT_TRUE(g_fDidGC);
    EXPECT_EQ(g_LastGenCollected, 2);
    EXPECT_EQ(g_GenToCollectHint, -1);
}

TEST_F(GCTest, SparseYoungRootMapsShrinkBeforeACollection) {
    g_GC_opt_targetframeexectime = 1000000;
    std::vector<TrackedObject*> objs;
    for (int i = 0; i < 100; ++i) objs.push_back(Make());
    for (auto* o : objs) g_GCGens[0].InsertRoot(o);
    for (auto* o : objs) g_GCGens[1].InsertRoot(o);
    ASSERT_GE(g_GCGens[0].m_pRootMap->Capacity(), 128u);
    for (auto* o : objs) {
        g_GCGens[0].RemoveRoot(o);
        g_GCGens[1].RemoveRoot(o);
    }
    const uint32_t gen1Capacity = g_GCGens[1].m_pRootMap->Capacity();
    g_GenToCollect = 1;
    DoGenerationalGC(-1);
    EXPECT_EQ(g_GCGens[0].m_pRootMap->Capacity(), 16u);
    EXPECT_EQ(g_GCGens[1].m_pRootMap->Capacity(), gen1Capacity);  // not below the collected one
}

// ---- switches ----

TEST_F(GCTest, CollectorOffDoesNothing) {
    TrackedObject* old = Make(3);
    Link(m_global, kSlotA, old);
    g_fGarbageCollection = false;
    TrackedObject* young = Make(0);
    Link(old, kSlotA, young);
    EXPECT_FALSE(InRootMap(0, young));

    PushContextStack(old);
    EXPECT_EQ(GetContextStackTop(), nullptr);
    EXPECT_EQ(g_ContextStackTop, 0);

    Make(0);  // garbage
    DoGenerationalGC(0);
    DoGenerationalGC(-1);
    DoFullGC();
    EXPECT_FALSE(g_fDidGC);
    EXPECT_EQ(m_log.count, 0);
    g_fGarbageCollection = true;
}

TEST_F(GCTest, DoGCOffStopsStepsButNotTheFullCollection) {
    g_fDoGC = false;
    Make(0);
    Make(4);
    DoGenerationalGC(-1);
    DoGenerationalGC(4);
    EXPECT_FALSE(g_fDidGC);
    EXPECT_EQ(m_log.count, 0);

    g_fForceSingleGC = true;
    g_GenToCollect = 0;
    DoGenerationalGC(-1);
    EXPECT_TRUE(g_fDidGC);
    EXPECT_FALSE(g_fForceSingleGC);
    EXPECT_EQ(m_log.count, 1);

    DoFullGC();
    EXPECT_EQ(m_log.count, 2);
    EXPECT_FALSE(g_fDoGC);
}

TEST_F(GCTest, ContextStackPushPopAndOverPop) {
    TrackedObject* a = Make();
    TrackedObject* b = Make();
    EXPECT_EQ(GetContextStackTop(), nullptr);
    PushContextStack(a);
    PushContextStack(b);
    EXPECT_EQ(GetContextStackTop(), b);
    PopContextStack(1);
    EXPECT_EQ(GetContextStackTop(), a);
    PushContextStack(b);
    PopContextStack(5);
    EXPECT_EQ(g_ContextStackTop, 0);
    EXPECT_EQ(GetContextStackTop(), nullptr);
    PushContextStack(a);
    EXPECT_EQ(GetContextStackTop(), a);
    PopContextStack(1);
}

TEST_F(GCTest, CopiedValueRunsTheBarrierAgainstTheContextTop) {
    TrackedObject* old = Make(2);
    Link(m_global, kSlotA, old);
    TrackedObject* young = Make(0);
    RValue v{};
    v.pObj = young;
    v.kind = VALUE_OBJECT;
    RValue dest{};
    dest.kind = VALUE_UNDEFINED;
    PushContextStack(old);
    COPY_RValue(&dest, &v);
    PopContextStack(1);
    EXPECT_TRUE(InRootMap(0, young));
    EXPECT_TRUE(InRootMap(1, old));
}

// ---- bad entries on the return lists ----

std::vector<std::string> g_logLines;

TEST_F(GCTest, BadReturnListEntriesAreReportedAndSkipped) {
    g_logLines.clear();
    DeviceLogHook previous = SetDeviceLogHook([](const char* line) { g_logLines.emplace_back(line); });

    RValue* number = GetRValue();
    number->val = 1.0;
    number->flags = 0;
    number->kind = VALUE_REAL;
    g_GCContext.AddValue(number, true);
    ResetObjectGCList();
    EXPECT_EQ(number->kind, VALUE_UNSET);  // made unset and back on the cell list
    EXPECT_EQ(g_pRValueFreeList, number);

    auto* broken = new GCArrayThing();
    RefDynamicArrayOfRValue* record = broken->m_pArray;
    broken->m_pArray = nullptr;
    FreeSlot(broken->m_slot);
    broken->m_slot = -1;
    g_GCContext.AddArray(nullptr);
    g_GCContext.AddArray(broken);
    DeletePendingGCArrays();
    EXPECT_EQ(g_GCContext.m_numArrays, 0);

    SetDeviceLogHook(previous);
    ASSERT_EQ(g_logLines.size(), 3u);
    EXPECT_EQ(g_logLines[0], "Invalid rval found in decref list");
    EXPECT_EQ(g_logLines[1], "Array in free list is malformed");  // last to first
    EXPECT_EQ(g_logLines[2], "NULL array found in free list");

    // The malformed holder was skipped, not deleted.
    broken->m_pArray = record;
    delete broken;
}

// ---- the next generation ----

TEST(GCChooseNextGenerationTest, DecisionTable) {
    struct Case {
        const char* name;
        int gen;
        int touched, freed, baseTouched, baseFreed;
        int64_t exec, youngerExec;
        float efficiency;
        int expected;
        float efficiencyAfter;  // negative: not checked
    };
    const Case cases[] = {
        {"small and quick", 1, 200, 0, 0, 0, 500, 0, 1.0f, 0, 1.0f},
        {"growth", 1, 1000, 0, 300, 0, 600, 0, 1.0f, 2, 1.0f},
        {"growth capped at 3", 4, 1000, 0, 300, 0, 600, 0, 1.0f, 3, -1},
        {"old without growth", 3, 1000, 900, 1000, 0, 600, 0, 1.0f, 0, -1},
        {"efficiency zero", 0, 1000, 900, 1000, 0, 600, 0, 0.0f, 1, 0.0f},
        {"poor efficiency", 0, 1000, 100, 1000, 0, 600, 0, 1.0f, 1, 1.1f},
        {"good efficiency, gen 0", 0, 1000, 100, 1000, 0, 600, 0, 0.1f, 0, 0.11f},
        {"time scale", 1, 1000, 900, 1000, 0, 2000, 500, -1.0f, 2, -1.0f},
        {"time scale, younger unmeasured", 1, 1000, 900, 1000, 0, 2000, 0, -1.0f, 0, -1.0f},
        {"time scale below", 2, 1000, 900, 1000, 0, 900, 500, -1.0f, 0, -1.0f},
    };
    for (const Case& c : cases) {
        CGCGeneration& r = g_GCGens[c.gen];
        r.m_touched = c.touched;
        r.m_freed = c.freed;
        r.m_baselineTouched = c.baseTouched;
        r.m_baselineFreed = c.baseFreed;
        r.m_executionTime = c.exec;
        r.m_efficiency = c.efficiency;
        if (c.gen > 0) g_GCGens[c.gen - 1].m_executionTime = c.youngerExec;
        EXPECT_EQ(GCChooseNextGeneration(c.gen), c.expected) << c.name;
        if (c.efficiencyAfter >= 0) {
            EXPECT_FLOAT_EQ(r.m_efficiency, c.efficiencyAfter) << c.name;
        }
        if (c.gen == 4) {
            EXPECT_EQ(g_GCGens[3].m_baselineTouched, g_GCGens[3].m_touched) << c.name;
        }
    }
    for (auto& gen : g_GCGens) {
        gen.m_touched = gen.m_freed = gen.m_baselineTouched = gen.m_baselineFreed = 0;
        gen.m_executionTime = gen.m_prevExecutionTime = -1;
        gen.m_efficiency = g_GCinitialcollectionefficiency;
        gen.m_lastFrameCollected = -1;
    }
}

// The registry of global objects keeps what it holds even when nothing holds the
// registry any more (a load that restores the global variables over its link).
TEST_F(GCTest, TheGlobalRegistryKeepsItsObjectsWhenItsHolderLetsGo) {
    GCObjectContainer* const saved = g_pGCObjectContainer;
    g_NewObjGCgen = 4;
    auto* registry = new GCObjectContainer();
    g_NewObjGCgen = 0;
    Link(m_global, kSlotA, registry);
    g_pGCObjectContainer = registry;
    TrackedObject* registered = Make();
    AddGlobalObject(registered);
    Unlink(m_global, kSlotA);

    DoFullGC();
    const bool kept = m_log.count == 0;
    if (!kept) g_pGCObjectContainer = saved;
    ASSERT_TRUE(kept) << "a registered object was freed";
    ASSERT_GE(registered->m_slot, 0);
    EXPECT_EQ(g_slotObjects.m_pObjects[registered->m_slot], registered);
    ASSERT_GE(registry->m_slot, 0);
    EXPECT_EQ(g_slotObjects.m_pObjects[registry->m_slot], registry);

    // No longer the registry, it is garbage with what it holds.
    g_pGCObjectContainer = saved;
    DoFullGC();
    EXPECT_EQ(m_log.count, 1);
}

// ---- shutdown ----

TEST_F(GCTest, ShutdownSequenceFreesEverything) {
    // A graph with strings, an array holding a string and an object, and a cycle.
    TrackedObject* a = Make();
    TrackedObject* b = Make(2);
    Link(m_global, kSlotA, a);
    Link(a, kSlotA, b);
    Link(b, kSlotA, a);
    a->Add(kSlotB, "some text", VARFLAG_DEFAULT);

    RValue arr{};
    arr.kind = VALUE_ARRAY;
    arr.pRefArray = ARRAY_RefAlloc();
    RValue text{};
    text.kind = VALUE_UNDEFINED;
    ZZCreateString(&text, "element");
    SET_RValue_Array(&arr, &text, nullptr, 0);
    RValue objVal{};
    objVal.pObj = Make();
    objVal.kind = VALUE_OBJECT;
    SET_RValue_Array(&arr, &objVal, nullptr, 1);
    b->Add(kSlotB, arr, VARFLAG_DEFAULT);
    FREE_RValue(&arr);
    EXPECT_EQ(text.pRefString->m_refCount, 2);

    g_pGlobal = m_global;
    RemoveGCRoot(m_global);
    g_GCGens[4].AddContainerRoot(m_global);

    DoFullGC();
    EXPECT_EQ(m_log.count, 0);
    FreeAllObjects();
    EXPECT_EQ(g_pGlobal, nullptr);
    ResetGC();
    EXPECT_EQ(g_GenToCollect, 0);
    EXPECT_EQ(g_GCframe, 0);
    m_keeper->Root();  // the reset dropped it with every other root
    DoFullGC();
    EXPECT_EQ(m_log.count, 3);
    EXPECT_EQ(m_globalLog.count, 1);
    EXPECT_EQ(text.pRefString->m_refCount, 1);  // the array element was released
    FREE_RValue(&text);

    // Nothing of this test is left in the slot table but the keeper's charges.
    int32_t used = 0;
    for (int32_t s = 0; s < g_slotObjects.m_capacity; ++s)
        if (g_slotObjects.m_pObjects[s] != nullptr) ++used;
    EXPECT_EQ(used, static_cast<int32_t>(m_keeper->m_kept.size()) + 1);
    m_global = nullptr;
}

}  // namespace
