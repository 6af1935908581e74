// The generational, incremental collector of script objects.
//
// Objects live in five generations (0 youngest, 4 oldest). A write barrier
// records references from older to younger objects in per-generation root maps,
// so a young generation can be collected without scanning the old ones. Marking
// runs on the main thread in small steps within a time budget; dead objects are
// unlinked on the main thread and freed on the "GC Thread".
#pragma once

#include "core/object.h"
#include "core/value.h"

#include <atomic>
#include <cstdint>

class CThread;

// What the collector thread hands back to the main thread after freeing a batch.
struct GCContext {
    // Freed value cells, linked through their first 8 bytes.
    RValue* m_pFreedCellsHead = nullptr;
    RValue* m_pFreedCellsTail = nullptr;
    // Values whose string or array references must be released on the main thread;
    // each with a mark telling whether its cell goes back to the cell pool.
    struct PendingValue {
        RValue* value;
        bool returnCell;
    };
    PendingValue* m_pValues = nullptr;
    int32_t m_numValues = 0;
    int32_t m_maxValues = 0;
    // Array holders whose storage the collector thread deletes in its next pass.
    ZZObjectBase** m_pArrays = nullptr;
    int32_t m_numArrays = 0;
    int32_t m_maxArrays = 0;

    void AddValue(RValue* value, bool returnCell);
    void AddArray(ZZObjectBase* array);
};

extern GCContext g_GCContext;

// Objects of kinds 0, 2 and 4 freed on the collector thread, one list per kind
// (linked through m_pNextObject), merged into the kinds' free lists by
// ResetObjectGCList.
extern ZZObjectBase* g_pObjectGCFreeList[OBJECT_KIND_MAX];
extern ZZObjectBase* g_pObjectGCFreeListTail[OBJECT_KIND_MAX];

// ---- generations ----
using GCRootMap = CHashMap<ZZObjectBase*, ZZObjectBase*>;

class CGCGeneration {
public:
    CGCGeneration();
    ~CGCGeneration();
    CGCGeneration(const CGCGeneration&) = delete;
    CGCGeneration& operator=(const CGCGeneration&) = delete;

    // Marks the object as a root of several generations and records it here.
    void AddContainerRoot(ZZObjectBase* obj);
    void InsertRoot(ZZObjectBase* obj);
    void RemoveRoot(ZZObjectBase* obj);
    // Appended only when forced or when the object belongs to this generation.
    void AddDynamicRoot(ZZObjectBase* obj, bool force);
    void ResetDynamicRoots();
    void UpdateRange(int32_t slot);
    void Reset();

    GCRootMap* m_pRootMap;
    ZZObjectBase** m_pDynamicRoots = nullptr;
    int32_t m_numDynamicRoots = 0;
    int32_t m_maxDynamicRoots = 0;
    int32_t m_genNumber = 0;
    int32_t m_rangeStart = 0x7FFFFFFF;
    int32_t m_rangeEnd = -1;
    int32_t m_lastFrameCollected = -1;
    int32_t m_baselineTouched = 0;
    int32_t m_baselineFreed = 0;
    int32_t m_touched = 0;
    int32_t m_freed = 0;
    float m_efficiency;
    int32_t m_prevLargestRootAge = 0;
    int32_t m_largestRootAge = 0;
    int32_t m_baselineIndex = 0;
    int64_t m_executionTime = -1;
    int64_t m_prevExecutionTime = -1;
};

constexpr int GC_NUM_GENERATIONS = 5;
extern CGCGeneration g_GCGens[GC_NUM_GENERATIONS];

// ---- reference list ----
// The entries from g_consideringGCRef to g_numGCRefs wait to be marked; marking
// takes the newest first, so the list is a stack that stays as long as what is
// queued.
struct GCRef {
    void* m_ptr;           // an RValue* when m_isValue, else a ZZObjectBase*
    uint8_t m_isValue;
    uint8_t m_ignoreGen;   // the generation test is left out when marking it
};
extern GCRef* g_pGCRefs;
extern int32_t g_numGCRefs;
extern int32_t g_maxGCRefs;
extern int32_t g_consideringGCRef;

// ---- mark map, pre-sweep list, batches ----
extern uint32_t* g_pGCMap;
extern int32_t g_GCMapSize;
extern ZZObjectBase** g_pGCPreSweepList;
extern int32_t g_GCPreSweepListNum;
extern int32_t g_GCPreSweepListMax;
extern ZZObjectBase** g_pObjectsToGC;
extern int32_t g_ObjectsToGCSize;
extern int32_t g_ObjectsToGCCapacity;
extern int32_t g_ObjectsToGCSizeSnapshot;
// Batches handed to the collector thread, and batches it has finished. The main
// thread fills a batch and the return lists only while the two are equal.
extern std::atomic<int32_t> g_ObjectGCbuildframe;
extern std::atomic<int32_t> g_ObjectGCcleanframe;
extern std::atomic<int64_t> g_GCThreadExecutionTime;
extern ZZObjectBase** g_pObjectsToDispose;
extern int32_t g_ObjectsToDisposeSize;

// ---- context stack ----
extern ZZObjectBase** g_ContextStack;
extern int32_t g_ContextStackTop;
extern int32_t g_ContextStackMax;

// ---- tuning and state ----
extern bool g_fGarbageCollection;
extern bool g_fDoGC;
extern bool g_fForceSingleGC;
extern bool g_fDidGC;
extern bool g_UseMultithreadedGC;
extern bool g_TargetMultithreadedGC;
extern bool g_UseGCCollectHint;
extern int32_t g_GenToCollectHint;
extern int32_t g_NewObjGCgen;
extern bool g_IgnoreGen;
extern int32_t g_MaxGen;
extern int32_t g_GCstate;
extern int32_t g_GCcollectinggen;
extern int32_t g_GCrangestart;
extern int32_t g_GCrangeend;
extern int32_t g_GenToCollect;
extern int32_t g_LastGenCollected;
extern int32_t g_GCframe;
extern int32_t g_objectstouched;
extern int32_t g_disposeSlotID;
extern float g_GCinitialcollectionefficiency;
extern int64_t g_GC_opt_targetframeexectime;
extern int64_t g_GC_opt_targetframeexectime_dynmargin;
extern int32_t g_GCrefchunksize;
extern double g_GCminrefstotestmul;
extern double g_GCrefstotestblend;
extern double g_GCminrefstotest;
extern int32_t g_GClastnumslotobjects;
extern int32_t g_GCobjectthresh;
extern int64_t g_GCexecutiontimethresh;
extern double g_GCgrowththresh;
extern double g_GCefficiencythresh;
extern double g_GCefficiencythreshscale;
extern double g_GCefficiencyupscale;
extern double g_GCtimescalethresh;
extern double g_GCThreadFuncWaitMargin;
extern double g_GCThreadFuncWaitBlend;
extern int64_t g_GC_prevframestarttime;
extern int64_t g_GC_prevframeexectime;

// Collector states.
enum : int32_t {
    GC_STATE_IDLE = 0,
    GC_STATE_MARKING = 1,
    GC_STATE_DISPOSED = 2,
};

// Calls a script dispose method: the object as self, no arguments. The virtual
// machine installs it; native dispose methods are called without it.
extern void (*g_pfnCallDispose)(ZZObjectBase* obj, RValue* dispose);

// ---- what other subsystems hold ----
// A source of dynamic roots: objects that a subsystem holds outside any variable
// (the script instances of the layer and camera managers, the debugger's
// instance). It calls `add` for each object it holds now; the collector asks
// every source each time it rebuilds its dynamic roots.
using GCRootSource = void (*)(void (*add)(ZZObjectBase* root));
// Adds a source (a source added twice is kept once).
void GC_AddRootSource(GCRootSource source);
// Adds a routine that FreeAllObjects calls after every object is freed, so that
// holders of prototypes, caches and tables of objects forget them (added twice:
// kept once; called in the order added).
void GC_AddFreeAllHook(void (*hook)());

// ---- compaction in progress ----
// While the end of a collection packs the slot table, the objects from the
// cursor to the end of the span whose generation is below the promotion bound
// are promoted when the cursor reaches them (cursor INT32_MAX: no packing).
extern int32_t g_GCCompactCursor;
extern int32_t g_GCCompactEnd;
extern int32_t g_GCCompactPromoteBelow;
// The generation the root maps know the object by: the one it has, or the next
// one while a packing in progress is still to promote it.
inline int32_t GCRootGen(const ZZObjectBase* obj) {
    const int32_t gen = obj->m_GCgen;
    if (obj->m_slot >= g_GCCompactCursor) [[unlikely]] {
        if (obj->m_slot <= g_GCCompactEnd && gen < g_GCCompactPromoteBelow) return gen + 1;
    }
    return gen;
}

// ---- entry points ----
void DoGenerationalGC(int generation);
void DoFullGC();
void ResetGC();
// A full collection that runs in every mode, headless included: at the end of a
// run everything unreachable is freed so that a restart starts from nothing.
void DoFinalGC();
void FreeAllObjects();
void RemoveGCRoot(ZZObjectBase* obj);
void DeterminePotentialRoot(ZZObjectBase* container, ZZObjectBase* child);
void GCCollectHint(ZZObjectBase* obj);
// Grows the context stack and pushes the object (PushContextStack's way when
// the stack is full).
void GrowContextStack(ZZObjectBase* obj);
// Pushes an object being worked on (nothing while the collector is off), and
// pops n entries (no fewer than none are left).
inline void PushContextStack(ZZObjectBase* obj) {
    if (!g_fGarbageCollection) return;
    if (g_ContextStackTop < g_ContextStackMax) [[likely]] {
        g_ContextStack[g_ContextStackTop++] = obj;
        return;
    }
    GrowContextStack(obj);
}
inline void PopContextStack(int n) {
    if (n <= 0) return;
    g_ContextStackTop = n >= g_ContextStackTop ? 0 : g_ContextStackTop - n;
}
// Keeps an object on the context stack for the life of the scope, also when an
// error unwinds through it. Its end puts back the height the stack had as it
// began, so that whatever the scope's code left above its entry (an error that
// skipped a pop, a catch that reset the stack) goes with it. With the collector
// off nothing is pushed, so nothing is put back: the stack is the main thread's,
// and other threads run such scopes then (a data structure made off it).
class ContextStackScope {
public:
    explicit ContextStackScope(ZZObjectBase* obj) : m_height(g_ContextStackTop), m_pushed(g_fGarbageCollection) {
        if (m_pushed) PushContextStack(obj);
    }
    ~ContextStackScope() {
        if (m_pushed) g_ContextStackTop = m_height;
    }
    ContextStackScope(const ContextStackScope&) = delete;
    ContextStackScope& operator=(const ContextStackScope&) = delete;

private:
    int32_t m_height;
    bool m_pushed;
};
ZZObjectBase* GetContextStackTop();
int32_t GetNewObjGCGen();
// Queue what a value refers to, or an object, for marking (defined below: the
// marking of every variable goes through them).
inline void AddGCRefRValue(RValue* value);
inline void AddGCRefObj(ZZObjectBase* obj, bool leaveOutGenTest);
void MarkAndSweepGen(int generation, int frame, bool forced);
// The generation that the next collection takes after a completed collection of
// the given one, from that generation's record.
int GCChooseNextGeneration(int generation);
// Widens the slot range of the generation to take the slot.
void GCGen_UpdateRange(int32_t generation, int32_t slot);

// ---- deferred freeing (gc_thread.cpp) ----
void StartGCThread();
// Sets the collector thread's stop flag and waits for it to leave its loop.
void StopGCThread();
bool GCThreadRunning();
// Main thread: waits until the collector thread has finished every batch handed over.
void WaitForGCThread();
// Main thread: takes back what the collector thread returned.
void ResetObjectGCList();
// Main thread, with no batch in flight: deletes the array holders still waiting
// for the collector thread's next pass.
void DeletePendingGCArrays();
// The same two pieces of work a stretch at a time, last entry first: each does at
// most `most` entries and returns how many are left.
int32_t GCReleaseReturnedValues(int32_t most);
int32_t GCDeletePendingArrays(int32_t most);
// One pass of the collector thread's freeing work: the array holders queued in the
// previous pass, then the published batch.
void GCThreadFreeBatch();
void* GCThreadFunc(void* thread);

// ---- queuing for marking ----
// The out-of-line halves: appending when the reference list must grow, and the
// holder of an array value.
void GCPushRefGrowing(ZZObjectBase* obj, bool leaveOutGenTest);
void AddGCRefArrayValue(RValue* value);

inline void AddGCRefObj(ZZObjectBase* obj, bool leaveOutGenTest) {
    if (obj == nullptr || (obj->m_flags & OBJFLAG_QUEUED) != 0 || obj->m_visitedGC == ZZObjectBase::ms_currentCounter)
        return;
    if (!leaveOutGenTest && obj->m_GCgen > g_MaxGen) return;
    obj->m_flags |= OBJFLAG_QUEUED;
    if (g_numGCRefs < g_maxGCRefs) [[likely]]
        g_pGCRefs[g_numGCRefs++] = GCRef{obj, 0, static_cast<uint8_t>(leaveOutGenTest ? 1 : 0)};
    else
        GCPushRefGrowing(obj, leaveOutGenTest);
}

inline void AddGCRefRValue(RValue* value) {
    if (value == nullptr) return;
    switch (KindOf(*value)) {
    case VALUE_OBJECT:
    case VALUE_ACCESSOR:
        if (value->pObj != nullptr) AddGCRefObj(value->pObj, false);
        break;
    case VALUE_ARRAY:
        AddGCRefArrayValue(value);
        break;
    default:
        break;
    }
}
