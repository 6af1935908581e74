// Shared pieces of the collector tests: an object that reports its death, a
// keeper that protects objects other tests left behind, and a fixture with a
// global root object in generation 4, as the game loader makes it.
#pragma once

#include "core/gc.h"
#include "core/gc_containers.h"
#include "core/object.h"
#include "core/value.h"
#include "core/run_state.h"
#include "vm_shared_objects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

// Deaths of TrackedObject, counted wherever they happen.
struct DeathLog {
    std::atomic<int> count{0};
    std::atomic<int> offMainThread{0};
};

// A collected object (container kind) that counts its own destruction.
class TrackedObject : public ZZObjectBase {
public:
    explicit TrackedObject(DeathLog* log) : ZZObjectBase(0, VALUE_UNSET), m_log(log) {
        m_kind = OBJECT_KIND_CONTAINER;
        RegisterNew(this);
    }
    ~TrackedObject() override {
        if (m_log == nullptr) return;
        m_log->count.fetch_add(1);
        if (!IsMainThread()) m_log->offMainThread.fetch_add(1);
    }
    void Free(bool flag) override {
        ZZObjectBase::Free(flag);
        delete this;
    }
    void ThreadFree(bool flag, GCContext* context) override {
        FreeVars(this, flag, context);
        delete this;
    }

    DeathLog* m_log;
};

// Keeps every object that was registered before a test alive while the test
// collects, so a test never frees what another test still points at.
//
// Its charges may be of any generation, and some lie outside every generation's
// slot range (those made while the collector was off): a collection leaves them
// where they are while it promotes the keeper and moves its root entries up, so
// a later collection of a young generation can reach them with the keeper in
// none of its roots. The keeper is therefore a root of every collection step,
// whatever the generations, through a root source, besides its root entries.
class KeeperObject : public ZZObjectBase {
public:
    KeeperObject() : ZZObjectBase(0, VALUE_UNSET) {
        m_kind = OBJECT_KIND_CONTAINER;
        for (int32_t s = 0; s < g_slotObjects.m_capacity; ++s)
            if (g_slotObjects.m_pObjects[s] != nullptr) m_kept.push_back(g_slotObjects.m_pObjects[s]);
        RegisterNew(this);
        for (auto& gen : g_GCGens) gen.AddContainerRoot(this);
        static const bool added = (GC_AddRootSource(&AddActive), true);
        (void)added;
        Active() = this;
    }
    bool Mark4GC(uint32_t* markMap, int numSlots) override {
        bool marked = ZZObjectBase::Mark4GC(markMap, numSlots);
        if (marked)
            for (ZZObjectBase* obj : m_kept) AddGCRefObj(obj, true);
        return marked;
    }
    void Keep(ZZObjectBase* obj) {
        if (obj != nullptr) m_kept.push_back(obj);
    }
    void Root() {
        for (auto& gen : g_GCGens) gen.AddContainerRoot(this);
    }
    // Leaves the collector's books and deletes itself.
    void Retire() {
        if (Active() == this) Active() = nullptr;
        RemoveGCRoot(this);
        for (auto& gen : g_GCGens) gen.RemoveRoot(this);
        if (m_slot >= 0) FreeSlot(m_slot);
        m_slot = -1;
        delete this;
    }

    std::vector<ZZObjectBase*> m_kept;

private:
    static KeeperObject*& Active() {
        static KeeperObject* active = nullptr;
        return active;
    }
    static void AddActive(void (*add)(ZZObjectBase* root)) {
        if (Active() != nullptr) add(Active());
    }
};

constexpr int kSlotA = 100001;
constexpr int kSlotB = 100002;
constexpr int kSlotC = 100003;

inline void Link(ZZObjectBase* from, int slot, ZZObjectBase* to) { from->Add(slot, to, VARFLAG_DEFAULT); }
inline void Unlink(ZZObjectBase* from, int slot) { from->Add(slot, 0.0, VARFLAG_DEFAULT); }

inline bool InRootMap(int gen, ZZObjectBase* obj) { return g_GCGens[gen].m_pRootMap->Contains(obj); }

class GCFixture : public ::testing::Test {
protected:
    void SetUp() override {
        g_fGarbageCollection = true;
        g_fDoGC = true;
        g_fForceSingleGC = false;
        g_UseMultithreadedGC = false;
        g_TargetMultithreadedGC = false;
        g_UseGCCollectHint = true;
        g_GenToCollectHint = -1;
        g_NewObjGCgen = 0;
        g_GC_opt_targetframeexectime = 100;
        m_keeper = new KeeperObject();
        // Finish whatever an earlier test left in progress.
        DoGenerationalGC(4);
        g_NewObjGCgen = 4;
        m_global = new TrackedObject(&m_globalLog);
        g_NewObjGCgen = 0;
        g_GCGens[4].AddContainerRoot(m_global);
    }

    void TearDown() override {
        g_fGarbageCollection = true;
        g_fDoGC = true;
        RemoveGCRoot(m_global);
        // Shared objects made on first use during the test stay for later tests.
        if (&g_pVQLPrototype != nullptr) m_keeper->Keep(g_pVQLPrototype);
        if (&g_ZZJSStandardBuiltInObjectPrototype != nullptr) m_keeper->Keep(g_ZZJSStandardBuiltInObjectPrototype);
        if (&JS_Standard_Builtin_Function_Prototype != nullptr) m_keeper->Keep(JS_Standard_Builtin_Function_Prototype);
        m_keeper->Keep(g_pGCObjectContainer);
        g_UseMultithreadedGC = false;
        g_TargetMultithreadedGC = false;
        // A full collection also ends a sweep that was spread over steps.
        DoFullGC();
        WaitForGCThread();
        // What this test made and the collector has not freed yet (a sweep spread
        // over steps, or objects made while it was off) outlives the logs it counts
        // into: it counts nowhere from now on.
        for (int32_t s = 0; s < g_slotObjects.m_capacity; ++s)
            if (auto* tracked = dynamic_cast<TrackedObject*>(g_slotObjects.m_pObjects[s]))
                if (tracked->m_log == &m_log || tracked->m_log == &m_globalLog) tracked->m_log = nullptr;
        ResetObjectGCList();
        DeletePendingGCArrays();
        m_keeper->Retire();
        g_NewObjGCgen = 0;
        g_GC_opt_targetframeexectime = 100;
        g_pfnCallDispose = nullptr;
        Run_Running = false;
    }

    TrackedObject* Make(int gen = 0) {
        int saved = g_NewObjGCgen;
        g_NewObjGCgen = gen;
        auto* obj = new TrackedObject(&m_log);
        g_NewObjGCgen = saved;
        return obj;
    }

    DeathLog m_log;
    DeathLog m_globalLog;
    KeeperObject* m_keeper = nullptr;
    TrackedObject* m_global = nullptr;
};

// Steps of no budget: each does a few entries, so a collection takes many.
class GCIncrementalTest : public GCFixture {
protected:
    void SetUp() override {
        GCFixture::SetUp();
        g_GC_opt_targetframeexectime = 0;
        g_GCminrefstotest = 0;
        g_GClastnumslotobjects = -1;
        g_GenToCollect = 0;
        g_GenToCollectHint = -1;
    }
    // Runs steps until the collection in progress ends.
    void Finish() {
        for (int i = 0; i < 1000000 && g_GCstate != GC_STATE_IDLE; ++i) DoGenerationalGC(-1);
        ASSERT_EQ(g_GCstate, GC_STATE_IDLE);
    }
};
