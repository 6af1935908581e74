// The generational collector on the main thread: generations and their root
// maps, the write barrier, the context stack, the reference list, incremental
// marking, sweeping, root promotion and compaction of the slot table.
#include "core/gc.h"

#include "core/console.h"
#include "core/gc_containers.h"
#include "core/gc_mark.h"
#include "core/gc_step_margin.h"
#include "core/memory_manager.h"
#include "core/support.h"
#include "core/frame_loop_state.h"
#include "core/run_state.h"
#include "core/variable_names.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

static_assert(GC_NUM_GENERATIONS == 5, "five generations");

// ---- tuning and state ----
bool g_fGarbageCollection = true;
bool g_fDoGC = true;
bool g_fForceSingleGC = false;
bool g_fDidGC = false;
bool g_UseMultithreadedGC = true;
bool g_TargetMultithreadedGC = true;
bool g_UseGCCollectHint = true;
int32_t g_GenToCollectHint = -1;
int32_t g_NewObjGCgen = 0;
bool g_IgnoreGen = false;
int32_t g_MaxGen = 5;
int32_t g_GCstate = GC_STATE_IDLE;
int32_t g_GCcollectinggen = 0;
int32_t g_GCrangestart = INT32_MAX;
int32_t g_GCrangeend = -1;
int32_t g_GenToCollect = 0;
int32_t g_LastGenCollected = -1;
int32_t g_GCframe = 0;
int32_t g_objectstouched = 0;
int32_t g_disposeSlotID = -1;
float g_GCinitialcollectionefficiency = 4096.0f;
int64_t g_GC_opt_targetframeexectime = 100;
int64_t g_GC_opt_targetframeexectime_dynmargin = 2000;
int32_t g_GCrefchunksize = 32;
double g_GCminrefstotestmul = 3.0;
double g_GCrefstotestblend = 0.02;
double g_GCminrefstotest = 0.0;
int32_t g_GClastnumslotobjects = -1;
int32_t g_GCobjectthresh = 200;
int64_t g_GCexecutiontimethresh = 500;
double g_GCgrowththresh = 2.0;
double g_GCefficiencythresh = 4.0;
double g_GCefficiencythreshscale = 0.5;
double g_GCefficiencyupscale = 1.1;
double g_GCtimescalethresh = 2.0;
double g_GCThreadFuncWaitMargin = 0.7;
double g_GCThreadFuncWaitBlend = 0.02;
int64_t g_GC_prevframestarttime = 0;
int64_t g_GC_prevframeexectime = 0;

void (*g_pfnCallDispose)(ZZObjectBase* obj, RValue* dispose) = nullptr;

// ---- lists ----
GCRef* g_pGCRefs = nullptr;
int32_t g_numGCRefs = 0;
int32_t g_maxGCRefs = 0;
int32_t g_consideringGCRef = 0;

uint32_t* g_pGCMap = nullptr;
int32_t g_GCMapSize = 0;
ZZObjectBase** g_pGCPreSweepList = nullptr;
int32_t g_GCPreSweepListNum = 0;
int32_t g_GCPreSweepListMax = 0;
ZZObjectBase** g_pObjectsToDispose = nullptr;
int32_t g_ObjectsToDisposeSize = 0;

ZZObjectBase** g_ContextStack = nullptr;
int32_t g_ContextStackTop = 0;
int32_t g_ContextStackMax = 0;

CGCGeneration g_GCGens[GC_NUM_GENERATIONS];

GCStepMargin g_GCStepMargin;

int32_t g_GCCompactCursor = INT32_MAX;
int32_t g_GCCompactEnd = -1;
int32_t g_GCCompactPromoteBelow = 0;

namespace {

// The budget of the step under way, in microseconds.
int64_t s_stepBudget = 0;
// Set when the step's minimum work kept it going past its deadline: such a step
// tells nothing about how early steps must stop.
bool s_heldByMinimum = false;
// Slots the mark map covers in this collection step.
int32_t s_markMapSlots = 0;
// Largest root age seen when the current collection started.
int32_t s_largestRootAge = 0;
// The end of a collection in steps. Filtering: the examined range of the mark map
// is read a budget at a time from a word cursor, the unmarked used slots going
// onto the pre-sweep list (an entry marked later, by the barrier, is passed over
// by the sweep). Sweeping: the dead of the pre-sweep list are
// unlinked from its end down to the cursor, a budget at a time; the list keeps
// each entry's slot beside it, and an entry is only swept while its slot still
// holds it (code may have freed an object born during the collection in the
// meantime). Dispose scan: the pre-sweep list is read a budget at a time for dead
// objects with a dispose method, each noted with its slot and checked again
// before the calls run. Freeing here: with no collector thread to hand the batch
// to, the batch is freed from the cursor on, a budget at a time (a long array
// a stretch of elements per entry), then the values it queued are released and
// the array holders deleted, a budget at a time too.
// Compacting: the young generations' span of the slot table is packed a budget
// at a time (see CompactFrom).
enum class EndPhase { None, Filtering, DisposeScan, Sweeping, FreeingHere, Compacting };
EndPhase s_endPhase = EndPhase::None;
// Set when the end of marking, or what follows the filter, was put off to a
// step of its own: that next step does it whatever time its marking took, or
// a step whose dynamic roots alone take half its budget would put it off for
// ever and the collection would never end.
bool s_endPutOff = false;
int32_t* s_preSweepSlots = nullptr;
int32_t s_preSweepSlotsMax = 0;
int32_t s_filterWord = 0;
int32_t s_sweepCursor = 0;
int32_t s_firstDead = -1;
int32_t s_freeCursor = 0;
int32_t s_disposeScan = 0;
// Positions in the pre-sweep list of the dead found with a dispose method.
int32_t* s_disposeFound = nullptr;
int32_t s_disposeFoundNum = 0;
int32_t s_disposeFoundMax = 0;
// The end of a collection does at least twice as many objects in a step as were
// made since the step before, so that it keeps up with what the game makes.
uint64_t s_slotsAllocatedSeen = 0;
int64_t s_endMinimum = 0;
// Most entries between two clock reads while sweeping or freeing.
constexpr int32_t kEndChunk = 32;

// Capacity of the pending-dispose list, and how many of its entries have run.
int32_t s_disposeMax = 0;
int32_t s_disposeDone = 0;

// Grows an array (doubling from 1) so that it holds at least `need` entries.
template <typename T>
void GrowList(T*& list, int32_t& capacity, int32_t need) {
    if (need <= capacity) return;
    int64_t n = capacity > 0 ? capacity : 1;
    while (n < need) n *= 2;
    auto* grown = static_cast<T*>(MemoryManager::ReAlloc(list, static_cast<size_t>(n) * sizeof(T), __FILE__, __LINE__, false));
    if (grown == nullptr) {
        DisplayMemoryError(static_cast<size_t>(n) * sizeof(T), "collector list");
        return;
    }
    list = grown;
    capacity = static_cast<int32_t>(n);
}

inline bool IsMarked(const ZZObjectBase* obj) { return obj->m_visitedGC == ZZObjectBase::ms_currentCounter; }
inline bool BornThisCollection(const ZZObjectBase* obj) {
    return obj->m_GCcreationframe == static_cast<int32_t>(ZZObjectBase::ms_currentCounter);
}

void PushRef(void* ptr, bool isValue, bool ignoreGen) {
    GrowList(g_pGCRefs, g_maxGCRefs, g_numGCRefs + 1);
    if (g_numGCRefs >= g_maxGCRefs) return;
    g_pGCRefs[g_numGCRefs++] = GCRef{ptr, static_cast<uint8_t>(isValue ? 1 : 0), static_cast<uint8_t>(ignoreGen ? 1 : 0)};
}

// Queues a root: an object entry that leaves the generation test out.
void QueueRoot(ZZObjectBase* obj) {
    if (obj == nullptr || (obj->m_flags & OBJFLAG_QUEUED) != 0 || IsMarked(obj)) return;
    obj->m_flags |= OBJFLAG_QUEUED;
    PushRef(obj, false, true);
}

void EndWalk();

// Drops the queued flag of whatever an earlier, unfinished collection left on the
// reference list (the entries from the cursor on; those before it were marked
// and cleared), and empties it, with the map or array walk under way.
void DropReferenceList() {
    EndWalk();
    for (int32_t i = g_consideringGCRef; i < g_numGCRefs; ++i) {
        if (g_pGCRefs[i].m_isValue) continue;
        static_cast<ZZObjectBase*>(g_pGCRefs[i].m_ptr)->m_flags &= ~OBJFLAG_QUEUED;
    }
    g_numGCRefs = 0;
    g_consideringGCRef = 0;
}

void ClearCollectionRange() {
    g_GCrangestart = INT32_MAX;
    g_GCrangeend = -1;
}

// The mark map covers the slot table; a new collection clears it whole, a
// continued one only the words added since.
void SizeMarkMap(bool newCollection) {
    int32_t words = g_slotObjects.m_maskWords;
    int32_t oldWords = g_GCMapSize;
    if (words > oldWords) {
        auto* grown = static_cast<uint32_t*>(
            MemoryManager::ReAlloc(g_pGCMap, static_cast<size_t>(words) * sizeof(uint32_t), __FILE__, __LINE__, false));
        if (grown == nullptr) {
            DisplayMemoryError(static_cast<size_t>(words) * sizeof(uint32_t), "collector mark map");
            return;
        }
        g_pGCMap = grown;
        g_GCMapSize = words;
    }
    if (newCollection) {
        if (g_GCMapSize > 0) std::memset(g_pGCMap, 0, static_cast<size_t>(g_GCMapSize) * sizeof(uint32_t));
    } else if (words > oldWords) {
        std::memset(g_pGCMap + oldWords, 0, static_cast<size_t>(words - oldWords) * sizeof(uint32_t));
    }
    s_markMapSlots = std::min(g_slotObjects.m_capacity, g_GCMapSize * 32);
}

// Calls one dispose method: a native method directly, a script one through the
// virtual machine's hook. True when something was called.
bool CallDispose(ZZObjectBase* obj, RValue* dispose) {
    ZZObjectBase* method = dispose->pObj;
    if (method != nullptr && method->m_kind == OBJECT_KIND_SCRIPTREF) {
        auto* ref = static_cast<CScriptRef*>(method);
        if (ref->m_callCpp != nullptr) {
            RValue result{};
            result.kind = VALUE_UNDEFINED;
            auto* self = reinterpret_cast<CInstance*>(obj);
            ref->m_callCpp(result, self, self, 0, nullptr);
            FREE_RValue(&result);
            return true;
        }
    }
    if (g_pfnCallDispose != nullptr) {
        g_pfnCallDispose(obj, dispose);
        return true;
    }
    dbg_csol->Output("dispose method not called: script methods need the virtual machine\n");
    return false;
}

// Runs the dispose calls still pending. An entry is counted as done before its
// call, so an error raised by one call leaves only the later ones pending.
int RunPendingDisposeCalls() {
    int ran = 0;
    while (s_disposeDone < g_ObjectsToDisposeSize) {
        ZZObjectBase* obj = g_pObjectsToDispose[s_disposeDone++];
        RValue* dispose = ZZObjectBase::GetDispose(obj);
        if (dispose == nullptr) continue;
        if (CallDispose(obj, dispose)) {
            obj->m_flags |= OBJFLAG_DISPOSED;
            ++ran;
        }
    }
    g_ObjectsToDisposeSize = 0;
    s_disposeDone = 0;
    return ran;
}

void AddPendingDispose(ZZObjectBase* obj) {
    GrowList(g_pObjectsToDispose, s_disposeMax, g_ObjectsToDisposeSize + 1);
    if (g_ObjectsToDisposeSize < s_disposeMax) g_pObjectsToDispose[g_ObjectsToDisposeSize++] = obj;
}

void AddToBatch(ZZObjectBase* obj) {
    GrowList(g_pObjectsToGC, g_ObjectsToGCCapacity, g_ObjectsToGCSize + 1);
    if (g_ObjectsToGCSize < g_ObjectsToGCCapacity) g_pObjectsToGC[g_ObjectsToGCSize++] = obj;
}

void StartCollection(int G) {
    CGCGeneration& R = g_GCGens[G];
    g_GCcollectinggen = G;
    s_endPutOff = false;
    ++ZZObjectBase::ms_currentCounter;
    R.m_prevExecutionTime = R.m_executionTime;
    R.m_executionTime = 0;

    int32_t start = INT32_MAX;
    int32_t end = -1;
    for (int g = 0; g <= G; ++g) {
        start = std::min(start, g_GCGens[g].m_rangeStart);
        end = std::max(end, g_GCGens[g].m_rangeEnd);
    }
    g_GCrangestart = start;
    g_GCrangeend = end + 1;

    DropReferenceList();
    g_GCstate = GC_STATE_MARKING;
    g_objectstouched = 0;
    g_MaxGen = G;

    int32_t largestAge = 0;
    const uint32_t counter = ZZObjectBase::ms_currentCounter;
    // The roots are read a few elements ahead, so that the misses on them overlap
    // rather than follow one another.
    GCRootMap& roots = *R.m_pRootMap;
    constexpr uint32_t kAhead = 16;
    const uint32_t capacity = roots.Capacity();
    for (uint32_t i = 0; i < capacity && i < kAhead; ++i)
        if (roots.ElementAt(i).m_hash != 0) GCPrefetch(roots.ElementAt(i).m_key);
    for (uint32_t i = 0; i < capacity; ++i) {
        if (i + kAhead < capacity && roots.ElementAt(i + kAhead).m_hash != 0) GCPrefetch(roots.ElementAt(i + kAhead).m_key);
        if (roots.ElementAt(i).m_hash == 0) continue;
        ZZObjectBase* obj = roots.ElementAt(i).m_key;
        if (obj->m_GCgen == G) {
            int32_t age = static_cast<int32_t>(counter - static_cast<uint32_t>(obj->m_GCcreationframe));
            largestAge = std::max(largestAge, age);
        }
        QueueRoot(obj);
    }
    s_largestRootAge = largestAge;
}

// The marking budget of this step in microseconds.
int64_t StepBudget(int64_t now) {
    int64_t target = g_GC_opt_targetframeexectime;
    if (target >= 0) return target;
    int64_t magnitude = -target;
    if (!g_GameTimerFixedRate) return magnitude;
    double fps = g_GameTimerFPS.load(std::memory_order_relaxed);
    if (fps < 1.0) fps = 1.0;
    int64_t left = g_lasttime + static_cast<int64_t>(1000000.0 / fps) - now;
    if (g_durationToPreFlip >= 0) {
        int64_t beyond = g_durationToPreFlip - (g_GC_prevframestarttime + g_GC_prevframeexectime);
        if (beyond > 0) left -= beyond;
    }
    left -= g_GC_opt_targetframeexectime_dynmargin;
    return std::max(magnitude, left);
}

std::vector<GCRootSource>& RootSources() {
    static std::vector<GCRootSource> sources;
    return sources;
}

std::vector<void (*)()>& FreeAllHooks() {
    static std::vector<void (*)()> hooks;
    return hooks;
}

CGCGeneration* g_pRootTarget = nullptr;

void AddSourceRoot(ZZObjectBase* obj) {
    if (obj != nullptr) g_pRootTarget->AddDynamicRoot(obj, true);
}

void RebuildDynamicRoots(CGCGeneration& R) {
    R.ResetDynamicRoots();
    g_pRootTarget = &R;
    for (GCRootSource source : RootSources()) source(&AddSourceRoot);
    g_pRootTarget = nullptr;
    for (int32_t i = 0; i < R.m_numDynamicRoots; ++i) QueueRoot(R.m_pDynamicRoots[i]);
    // The registry of global objects keeps what it holds until it is removed,
    // whatever holds the registry itself: a collection that may free it (of its
    // generation or above) takes it as a root. Younger collections reach what it
    // holds through the root maps its writes filled.
    if (g_pGCObjectContainer != nullptr && g_pGCObjectContainer->m_GCgen <= R.m_genNumber)
        QueueRoot(g_pGCObjectContainer);
}

// The walk of a large variable map that the marking loop has taken over from
// the object base. Taking it over copies the map's keys and cells (a sequential
// read of the elements); the copy is then walked a stretch per entry. Code that
// runs between two steps may change the map, moving elements about, so a
// stretch walked in a later step than the copy was made reads a cell only while
// the map still holds it under its key (what was added since was stored into a
// marked object, which the barrier queues).
using VarMap = CHashMap<int, RValue*>;
struct WalkedVar {
    int32_t key;
    RValue* cell;
};
struct MapWalk {
    WalkedVar* vars = nullptr;
    int32_t capacity = 0;
    int32_t count = 0;
    int32_t next = 0;
    uint32_t madeInStep = 0;
};
MapWalk s_mapWalk;
// The walk of a long value array: the holder is the walked object, and the
// elements below the cursor have been queued. Each stretch reads the array's
// storage and length afresh.
struct ArrayWalk {
    bool active = false;
    int32_t next = 0;
};
ArrayWalk s_arrayWalk;
// Set while the marking loop runs: only it can take a walk over.
bool s_walkTakenOver = false;
// Counts the runs of the marking loop, between which code may run.
uint32_t s_markingRun = 0;

bool MapWalkUnderWay() { return s_mapWalk.next < s_mapWalk.count; }
bool WalkUnderWay() { return s_arrayWalk.active || MapWalkUnderWay(); }

void EndWalk() {
    s_mapWalk.count = 0;
    s_mapWalk.next = 0;
    s_arrayWalk.active = false;
    s_arrayWalk.next = 0;
    g_GCWalkObject.store(nullptr, std::memory_order_relaxed);
}

// The array under the walk: its record when it has storage, else null.
RefDynamicArrayOfRValue* WalkedArray() {
    auto* holder = static_cast<GCArrayThing*>(g_GCWalkObject.load(std::memory_order_relaxed));
    RefDynamicArrayOfRValue* arr = holder->m_pArray;
    return arr != nullptr && arr->m_Array != nullptr ? arr : nullptr;
}

// Walks the next stretch of the array, up to its length now.
void WalkArrayStretch() {
    ArrayWalk& w = s_arrayWalk;
    RefDynamicArrayOfRValue* arr = WalkedArray();
    const int32_t length = arr != nullptr ? arr->m_length : 0;
    const int32_t end = length - w.next > kGCArrayStretch ? w.next + kGCArrayStretch : length;
    for (int32_t i = w.next; i < end; ++i) GCQueueFoundValue(&arr->m_Array[i]);
    w.next = end;
    if (w.next >= length) EndWalk();
}

// Walks the next stretch of the copy.
void WalkMapStretch() {
    MapWalk& w = s_mapWalk;
    const int32_t end = std::min(w.next + static_cast<int32_t>(kGCMapStretch), w.count);
    if (w.madeInStep == s_markingRun) {
        for (int32_t i = w.next; i < end; ++i) GCPrefetch(w.vars[i].cell);
        for (int32_t i = w.next; i < end; ++i) GCQueueFoundValue(w.vars[i].cell);
    } else {
        ZZObjectBase* obj = g_GCWalkObject.load(std::memory_order_relaxed);
        VarMap* map = obj->m_yyvarsMap;
        for (int32_t i = w.next; map != nullptr && i < end; ++i) {
            RValue** cell = map->Find(w.vars[i].key);
            if (cell != nullptr && *cell == w.vars[i].cell) GCQueueFoundValue(w.vars[i].cell);
        }
    }
    w.next = end;
    if (w.next >= w.count) EndWalk();
}

// How often the marking reads the clock: it aims at one read every few
// microseconds of work, whatever the entries cost, never fewer than one read per
// g_GCrefchunksize entries. Kept from step to step.
constexpr double kClockReadMicros = 1.0;
constexpr int64_t kStepEndMicros = 5;
double s_entryMicros = 0.0;
// A stretch of a map or array walk reads many elements: it counts as this many
// entries between two clock reads, so that a run of stretches after a run of
// small objects does not go on for many times the interval the estimate allows.
constexpr int32_t kStretchEntries = 8;

// Marks from the cursor. False when the step ran out of time: the step stops
// when the next stretch of work between two clock reads would end past the
// deadline. The minimum work of the step is done even past the deadline, but
// never beyond 40% of a budget more.
bool MarkEntries(bool forced, int64_t stepStart, int64_t deadline, int32_t& processed) {
    const int64_t minRefs = static_cast<int64_t>(g_GCminrefstotest);
    const int32_t chunk = g_GCrefchunksize > 0 ? g_GCrefchunksize : 1;
    const int64_t hardDeadline = deadline + std::max<int64_t>(0, (deadline - stepStart) * 2 / 5);
    auto intervalFor = [chunk]() {
        if (s_entryMicros <= 0.0) return chunk;
        const double entries = kClockReadMicros / s_entryMicros;
        return entries >= chunk ? chunk : entries < 1.0 ? 1 : static_cast<int32_t>(entries);
    };
    int32_t interval = intervalFor();
    int32_t sinceRead = 0;
    int64_t lastRead = stepStart;
    struct TakeOver {
        TakeOver() {
            s_walkTakenOver = true;
            ++s_markingRun;
        }
        ~TakeOver() { s_walkTakenOver = false; }
    } takeOver;
    // An entry is a stretch of the map or array walk under way, or the next on the list.
    while (WalkUnderWay() || g_consideringGCRef < g_numGCRefs) {
        int32_t entries = kStretchEntries;
        if (s_arrayWalk.active) {
            WalkArrayStretch();
        } else if (MapWalkUnderWay()) {
            WalkMapStretch();
        } else {
            entries = 1;
            // The newest entry first: marking goes depth first, along what each
            // object refers to, which mostly follows the order the objects were
            // made in and so the order of their memory.
            GCRef entry = g_pGCRefs[--g_numGCRefs];
            if (entry.m_isValue) {
                RVALUE_GC(static_cast<RValue*>(entry.m_ptr), g_pGCMap, s_markMapSlots);
            } else {
                auto* obj = static_cast<ZZObjectBase*>(entry.m_ptr);
                if ((obj->m_flags & OBJFLAG_QUEUED) != 0) obj->m_flags &= ~OBJFLAG_QUEUED;
                g_IgnoreGen = entry.m_ignoreGen != 0;
                obj->Mark4GC(g_pGCMap, s_markMapSlots);
                g_IgnoreGen = false;
            }
        }
        ++processed;
        if (forced || (sinceRead += entries) < interval) continue;
        const int64_t now = Timing_Time();
        // The cost of an entry, blended over the reads.
        // A stretch far longer than the estimate was most likely the thread being
        // held up, not the entries' cost: it counts for little.
        const double measured = static_cast<double>(now - lastRead) / sinceRead;
        const double weight = measured > 4.0 * s_entryMicros ? 0.05 : 0.25;
        s_entryMicros = s_entryMicros <= 0.0 ? measured : (1.0 - weight) * s_entryMicros + weight * measured;
        interval = intervalFor();
        sinceRead = 0;
        lastRead = now;
        // The next stretch, the clock's granularity and the step's own ending.
        const int64_t ahead = static_cast<int64_t>(s_entryMicros * interval) + kStepEndMicros;
        if (processed >= minRefs) {
            if (now + ahead > deadline) return false;
        } else if (now + ahead > deadline) {
            s_heldByMinimum = true;
            if (now > hardDeadline) return false;
        }
    }
    return true;
}

// Paces the clock reads of the end of a collection as the marking paces its own:
// about one read a microsecond of work, whatever an entry costs there, and never
// fewer than one read per `most` entries. The cost of an entry of each kind of
// work is kept from step to step.
class EndPacer {
public:
    EndPacer(double& entryMicros, int32_t most)
        : m_entryMicros(entryMicros), m_most(most), m_interval(IntervalFor()), m_lastRead(Timing_Time()) {}
    // Counts an entry; true when the clock is to be read.
    bool Due() { return ++m_since >= m_interval; }
    // Reads the clock: true when the next stretch would end past the deadline.
    bool Late(int64_t deadline) {
        const int64_t now = Timing_Time();
        const double measured = static_cast<double>(now - m_lastRead) / m_since;
        const double weight = m_entryMicros > 0.0 && measured > 4.0 * m_entryMicros ? 0.05 : 0.25;
        m_entryMicros = m_entryMicros <= 0.0 ? measured : (1.0 - weight) * m_entryMicros + weight * measured;
        m_interval = IntervalFor();
        m_since = 0;
        m_lastRead = now;
        return now + static_cast<int64_t>(m_entryMicros * m_interval) + kStepEndMicros > deadline;
    }

private:
    int32_t IntervalFor() const {
        if (m_entryMicros <= 0.0) return m_most;
        const double entries = kClockReadMicros / m_entryMicros;
        return entries >= m_most ? m_most : entries < 1.0 ? 1 : static_cast<int32_t>(entries);
    }
    double& m_entryMicros;
    int32_t m_most;
    int32_t m_interval;
    int32_t m_since = 0;
    int64_t m_lastRead;
};
double s_filterMicros = 0.0;
double s_sweepMicros = 0.0;
double s_freeMicros = 0.0;
double s_releaseMicros = 0.0;
double s_deleteMicros = 0.0;

// Puts the used, unmarked slots of the examined range on the pre-sweep list, from
// the word cursor on, and notes the first such slot in s_firstDead. False when
// the step ran out of time first (never when forced).
bool FilterUnmarkedFrom(bool forced, int64_t deadline) {
    const int32_t start = std::max(g_GCrangestart, 0);
    const int32_t end = std::min(g_GCrangeend, s_markMapSlots);
    // Entries here are words of the map and listed objects.
    EndPacer pacer(s_filterMicros, 512);
    for (int32_t w = s_filterWord; start < end && w * 32 < end; ++w) {
        if (!forced && pacer.Due() && pacer.Late(deadline)) {
            s_filterWord = w;
            return false;
        }
        const uint32_t marks = g_pGCMap[w];
        if (marks == 0xFFFFFFFFu) continue;
        uint32_t dead = g_slotObjects.m_pUsedMask[w] & ~marks;
        if (w == (start >> 5)) dead &= 0xFFFFFFFFu << (start & 31);
        if ((w + 1) * 32 > end) dead &= (1u << (end & 31)) - 1u;
        while (dead != 0) {
            const int bit = __builtin_ctz(dead);
            dead &= dead - 1;
            const int32_t slot = w * 32 + bit;
            ZZObjectBase* obj = g_slotObjects.m_pObjects[slot];
            if (obj == nullptr) continue;
            GrowList(g_pGCPreSweepList, g_GCPreSweepListMax, g_GCPreSweepListNum + 1);
            GrowList(s_preSweepSlots, s_preSweepSlotsMax, g_GCPreSweepListNum + 1);
            if (g_GCPreSweepListNum >= g_GCPreSweepListMax || g_GCPreSweepListNum >= s_preSweepSlotsMax) continue;
            s_preSweepSlots[g_GCPreSweepListNum] = slot;
            g_pGCPreSweepList[g_GCPreSweepListNum++] = obj;
            if (s_firstDead < 0) s_firstDead = slot;
            if (!forced) pacer.Due();
        }
    }
    return true;
}

inline bool DiesNow(const ZZObjectBase* obj, int G) { return !BornThisCollection(obj) && obj->m_GCgen <= G; }

// Whether the pre-sweep list's entry is still dead: its slot still holds it, no
// write marked it since, and it dies in this collection.
inline bool StillDead(int32_t i, int G) {
    const int32_t slot = s_preSweepSlots[i];
    ZZObjectBase* obj = g_pGCPreSweepList[i];
    return slot < g_slotObjects.m_capacity && g_slotObjects.m_pObjects[slot] == obj && !IsMarked(obj) &&
           DiesNow(obj, G);
}

double s_disposeMicros = 0.0;

// Reads the pre-sweep list from the cursor for dead objects with a dispose method
// not run yet, then calls them. False when the step ran out of time first (never
// when forced) and when dispose calls ran, which end the collection.
bool ScanForDispose(int G, bool forced, int64_t deadline) {
    if (g_disposeSlotID < 0) g_disposeSlotID = Code_Variable_Find_Slot_From_Local_Name("@@Dispose@@");
    if (g_disposeSlotID < 0) return true;
    EndPacer pacer(s_disposeMicros, kEndChunk);
    while (s_disposeScan < g_GCPreSweepListNum) {
        const int32_t i = s_disposeScan++;
        ZZObjectBase* obj = g_pGCPreSweepList[i];
        if (StillDead(i, G) && (obj->m_flags & OBJFLAG_DISPOSED) == 0 && ZZObjectBase::GetDispose(obj) != nullptr) {
            GrowList(s_disposeFound, s_disposeFoundMax, s_disposeFoundNum + 1);
            if (s_disposeFoundNum < s_disposeFoundMax) s_disposeFound[s_disposeFoundNum++] = i;
        }
        if (!forced && s_disposeScan < g_GCPreSweepListNum && pacer.Due() && pacer.Late(deadline)) return false;
    }
    // Code that ran between the steps may have freed or stored what was found.
    for (int32_t k = 0; k < s_disposeFoundNum; ++k) {
        const int32_t i = s_disposeFound[k];
        ZZObjectBase* obj = g_pGCPreSweepList[i];
        if (StillDead(i, G) && (obj->m_flags & OBJFLAG_DISPOSED) == 0 && ZZObjectBase::GetDispose(obj) != nullptr)
            AddPendingDispose(obj);
    }
    s_disposeFoundNum = 0;
    if (RunPendingDisposeCalls() > 0) {
        g_GCstate = GC_STATE_DISPOSED;
        ClearCollectionRange();
        g_GCPreSweepListNum = 0;
        s_endPhase = EndPhase::None;
        return false;
    }
    return true;
}

void RemoveFromRootMaps(ZZObjectBase* obj) {
    if ((obj->m_flags & OBJFLAG_ROOT) == 0) return;
    int gen = std::clamp(obj->m_GCgen, 0, GC_NUM_GENERATIONS - 1);
    if ((obj->m_flags & OBJFLAG_MULTIROOT) != 0) {
        for (int g = 0; g <= gen; ++g) g_GCGens[g].RemoveRoot(obj);
    } else {
        g_GCGens[gen].RemoveRoot(obj);
    }
}

// Unlinks the dead objects of the pre-sweep list, from the cursor down: out of
// the root maps and the slot table, into the batch. False when the step ran out
// of time first (never when forced). At least `minimum` objects are done first.
bool Sweep(int G, bool forced, int64_t deadline, int64_t minimum) {
    CGCGeneration& R = g_GCGens[G];
    EndPacer pacer(s_sweepMicros, kEndChunk);
    int64_t done = 0;
    while (s_sweepCursor > 0) {
        const int32_t i = --s_sweepCursor;
        const int32_t slot = s_preSweepSlots[i];
        ZZObjectBase* obj = g_pGCPreSweepList[i];
        // Marked late (queued by the barrier after the filter) or no longer there.
        if (slot >= g_slotObjects.m_capacity || g_slotObjects.m_pObjects[slot] != obj || IsMarked(obj) ||
            !DiesNow(obj, G))
            continue;
        RemoveFromRootMaps(obj);
        ZZObjectBase::PreFree(obj);
        if (obj->m_slot >= 0) FreeSlot(obj->m_slot);
        obj->m_slot = -1;
        AddToBatch(obj);
        ++R.m_freed;
        ++done;
        if (!forced && pacer.Due() && pacer.Late(deadline)) {
            if (done >= minimum) return false;
            s_heldByMinimum = true;
        }
    }
    g_GCPreSweepListNum = 0;
    return true;
}

// Releases the values the freeing queued, last first, a budget at a time. False
// when the step ran out of time first (never when forced).
bool ReleaseReturnedValuesPaced(bool forced, int64_t deadline) {
    EndPacer pacer(s_releaseMicros, kEndChunk);
    while (GCReleaseReturnedValues(1) > 0)
        if (!forced && pacer.Due() && pacer.Late(deadline)) return false;
    return true;
}

// Frees the batch here from the cursor on, in the same order of work as the
// collector thread: every object releases its contents first (strings and arrays
// queued), the queued values are released, and only then do array holders delete
// their storage, which those values may point into. A long array releases its
// elements a stretch per entry, from its end. False when the step ran out of
// time first (never when forced); at least `minimum` objects are freed first.
bool FreeBatchHereFrom(bool forced, int64_t deadline, int64_t minimum) {
    EndPacer pacer(s_freeMicros, kEndChunk);
    int64_t done = 0;
    while (s_freeCursor < g_ObjectsToGCSize) {
        ZZObjectBase* obj = g_pObjectsToGC[s_freeCursor];
        auto* holder = obj->m_kind == OBJECT_KIND_ARRAY ? static_cast<GCArrayThing*>(obj) : nullptr;
        if (!forced && holder != nullptr && holder->ReleaseLastElements(kGCArrayStretch, &g_GCContext) > 0) {
            // Not an object freed yet: the minimum does not count it.
        } else {
            ZZObjectBase::ThreadFree(obj, true, &g_GCContext);
            ++s_freeCursor;
            ++done;
        }
        if (!forced && s_freeCursor < g_ObjectsToGCSize && pacer.Due() && pacer.Late(deadline)) {
            if (done >= minimum) return false;
            s_heldByMinimum = true;
        }
    }
    if (!ReleaseReturnedValuesPaced(forced, deadline)) return false;
    EndPacer deletes(s_deleteMicros, kEndChunk);
    while (GCDeletePendingArrays(1) > 0)
        if (!forced && deletes.Due() && deletes.Late(deadline)) return false;
    s_freeCursor = 0;
    ResetObjectGCList();
    return true;
}

bool CompactFrom(bool forced, int64_t deadline);

// Completes an end of collection that is under way, at once: what was swept is
// freed here. Whatever the sweep had not reached stays in the slot table for a
// later collection.
void SettleEndPhase() {
    switch (s_endPhase) {
    case EndPhase::None:
        return;
    case EndPhase::Filtering:
    case EndPhase::DisposeScan:
        // Nothing was unlinked yet and no batch is in flight; the dispose calls
        // found are left to the next collection.
        g_GCPreSweepListNum = 0;
        s_disposeFoundNum = 0;
        s_endPhase = EndPhase::None;
        return;
    case EndPhase::Sweeping:
        g_GCPreSweepListNum = 0;
        s_sweepCursor = 0;
        s_freeCursor = 0;
        break;
    case EndPhase::FreeingHere:
        break;
    case EndPhase::Compacting:
        // The packing is finished at once; the rest of the collection is over.
        CompactFrom(true, 0);
        s_endPhase = EndPhase::None;
        return;
    }
    s_endPhase = EndPhase::None;
    FreeBatchHereFrom(true, 0, 0);
}

void PromoteRoots(int G) {
    GCRootMap* emptied = g_GCGens[G - 2].m_pRootMap;
    for (auto& e : *emptied) g_GCGens[G - 1].InsertRoot(e.m_key);
    emptied->Clear();
    for (int g = G - 3; g >= 0; --g) g_GCGens[g + 1].m_pRootMap = g_GCGens[g].m_pRootMap;
    g_GCGens[0].m_pRootMap = emptied;
}

// Set bits of the words first..last (inclusive); the edge words are masked by the caller.
template <bool kHardware>
int32_t CountBits(const uint32_t* words, int32_t first, int32_t last) {
    int32_t count = 0;
    for (int32_t w = first; w <= last; ++w) {
        const uint32_t bits = words[w];
        if constexpr (kHardware) {
            count += __builtin_popcount(bits);
        } else {
            uint32_t x = bits - ((bits >> 1) & 0x55555555u);
            x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
            count += static_cast<int32_t>((((x + (x >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
        }
    }
    return count;
}

#if defined(__x86_64__) && !defined(__POPCNT__)
__attribute__((target("popcnt"))) int32_t CountBitsPopcnt(const uint32_t* words, int32_t first, int32_t last) {
    return CountBits<true>(words, first, last);
}
#endif

int32_t CountBitsOf(const uint32_t* words, int32_t first, int32_t last) {
#if defined(__x86_64__) && !defined(__POPCNT__)
    static const bool hardware = __builtin_cpu_supports("popcnt");
    return hardware ? CountBitsPopcnt(words, first, last) : CountBits<false>(words, first, last);
#else
    return CountBits<true>(words, first, last);
#endif
}

int32_t UsedSlotsIn(int32_t start, int32_t end) {
    start = std::max(start, 0);
    end = std::min(end, g_slotObjects.m_capacity);
    if (start >= end) return 0;
    const uint32_t* used = g_slotObjects.m_pUsedMask;
    const int32_t firstWord = start >> 5;
    const int32_t lastWord = (end - 1) >> 5;
    // The whole words, then the two edge words corrected for the bits outside.
    int32_t count = CountBitsOf(used, firstWord, lastWord);
    const uint32_t below = used[firstWord] & ~(0xFFFFFFFFu << (start & 31));
    const uint32_t above = (end & 31) != 0 ? used[lastWord] & ~((1u << (end & 31)) - 1u) : 0u;
    count -= CountBits<false>(&below, 0, 0) + CountBits<false>(&above, 0, 0);
    return count;
}

// Packing the used slots of the young generations' span towards its start,
// promoting the young objects by one generation on the way, from a slot cursor
// a budget at a time. Code runs between the steps: an object born meanwhile in a
// slot the packing has passed over but not filled stays where it is (and counts
// as placed), one born ahead of the cursor is moved and promoted like the rest.
// Until the cursor reaches it, an object of the span that is still to be promoted
// is already of its next generation to the write barrier and to root removal
// (GCRootGen), so that the root maps match the generations once it is promoted.
int32_t s_compactHi = -1;
int32_t s_compactLastPlaced = -1;
double s_compactMicros = 0.0;

void BeginCompact(int G, int32_t firstDead) {
    const int lastGen = G >= 2 ? G - 2 : G;
    int32_t lo = INT32_MAX;
    int32_t hi = -1;
    for (int g = 0; g <= lastGen; ++g) {
        lo = std::min(lo, g_GCGens[g].m_rangeStart);
        hi = std::max(hi, g_GCGens[g].m_rangeEnd);
        g_GCGens[g].m_rangeStart = INT32_MAX;
        g_GCGens[g].m_rangeEnd = -1;
    }
    CObjectSlotTable& t = g_slotObjects;
    if (t.m_capacity <= 0) return;
    int32_t start = lo;
    if (firstDead >= 0 && firstDead < start) start = firstDead;
    hi = std::min(hi, t.m_capacity - 1);
    if (start > hi) return;
    g_GCCompactCursor = start;
    g_GCCompactEnd = hi;
    g_GCCompactPromoteBelow = G - 1;
    s_compactHi = hi;
    s_compactLastPlaced = start - 1;
    s_endPhase = EndPhase::Compacting;
}

// False when the step ran out of time first (never when forced).
bool CompactFrom(bool forced, int64_t deadline) {
    CObjectSlotTable& t = g_slotObjects;
    // Entries here are slots.
    EndPacer pacer(s_compactMicros, 128);
    const int32_t hi = std::min(s_compactHi, t.m_capacity - 1);
    int32_t lastPlaced = s_compactLastPlaced;
    while (g_GCCompactCursor <= hi) {
        const int32_t slot = g_GCCompactCursor++;
        ZZObjectBase* obj = t.m_pObjects[slot];
        if (obj != nullptr) {
            if (obj->m_GCgen < g_GCCompactPromoteBelow) ++obj->m_GCgen;
            int32_t dest = lastPlaced + 1;
            while (dest < slot && t.m_pObjects[dest] != nullptr) ++dest;
            if (dest < slot) {
                t.m_pObjects[dest] = obj;
                t.m_pObjects[slot] = nullptr;
                t.m_pUsedMask[dest >> 5] |= 1u << (dest & 31);
                t.m_pUsedMask[slot >> 5] &= ~(1u << (slot & 31));
                obj->m_slot = dest;
            }
            lastPlaced = dest;
            GCGen_UpdateRange(obj->m_GCgen, dest);
        }
        if (!forced && g_GCCompactCursor <= hi && pacer.Due() && pacer.Late(deadline)) {
            s_compactLastPlaced = lastPlaced;
            return false;
        }
    }
    // One free range from the last placed slot to the end; the allocator passes
    // over slots in use.
    t.m_stackTop = 0;
    t.m_pRangeStack[t.m_stackTop++] = std::max(lastPlaced, 0);
    t.m_pRangeStack[t.m_stackTop++] = t.m_capacity - 1;
    g_GCCompactCursor = INT32_MAX;
    g_GCCompactEnd = -1;
    s_compactLastPlaced = -1;
    return true;
}

void UpdateStatistics(int G, int frame) {
    CGCGeneration& R = g_GCGens[G];
    const int32_t touched = g_objectstouched;
    if (R.m_lastFrameCollected == -1) {
        R.m_baselineTouched = touched;
        R.m_baselineFreed = R.m_freed;
        R.m_baselineIndex = G;
    } else if (R.m_lastFrameCollected < frame - 1) {
        R.m_baselineIndex = G;
        for (int g = G + 1; g < GC_NUM_GENERATIONS; ++g) {
            if (g_GCGens[g].m_lastFrameCollected > R.m_lastFrameCollected) {
                R.m_baselineTouched = touched;
                R.m_efficiency = touched > 0 ? static_cast<float>(R.m_freed) / static_cast<float>(touched)
                                             : g_GCinitialcollectionefficiency;
                R.m_prevLargestRootAge = R.m_largestRootAge;
                R.m_baselineIndex = g;
            }
        }
    }
    R.m_largestRootAge = s_largestRootAge;
    R.m_lastFrameCollected = frame;
    R.m_touched = touched;
}

bool EndMarking(int G, bool forced, int64_t stepStart, int64_t deadline, int32_t processed);
void BeginCompletion(int G);
void CompleteCollection(int G, int frame);

// One step without the bookkeeping of its own duration.
void MarkAndSweepStep(int G, int frame, bool forced, int64_t stepStart) {
    CGCGeneration& R = g_GCGens[G];

    const int64_t budget = StepBudget(stepStart);
    s_stepBudget = budget;
    const int64_t deadline = stepStart + budget - g_GCStepMargin.Micros();
    g_GC_prevframestarttime = stepStart - g_lasttime;

    RebuildDynamicRoots(R);

    const int32_t usedSlots = g_slotObjects.m_used;
    if (g_GClastnumslotobjects != -1) {
        double added = std::max(0, usedSlots - g_GClastnumslotobjects);
        g_GCminrefstotest = g_GCminrefstotest * (1.0 - g_GCrefstotestblend) + g_GCminrefstotestmul * added * g_GCrefstotestblend;
    }
    g_GClastnumslotobjects = usedSlots;
    s_endMinimum = 2 * static_cast<int64_t>(g_slotsAllocated - s_slotsAllocatedSeen);
    s_slotsAllocatedSeen = g_slotsAllocated;

    // Anything queued since marking ended (by the barrier or a new dynamic root)
    // is marked before the sweep goes on.
    int32_t processed = 0;
    if (!MarkEntries(forced, stepStart, deadline, processed)) return;
    if (s_endPhase == EndPhase::None || s_endPhase == EndPhase::Filtering) {
        if (!EndMarking(G, forced, stepStart, deadline, processed)) return;
    }
    if (s_endPhase == EndPhase::DisposeScan) {
        if (g_GCPreSweepListNum > 0 && !ScanForDispose(G, forced, deadline)) return;
        g_GCGens[G].m_freed = 0;
        s_sweepCursor = g_GCPreSweepListNum;
        s_freeCursor = 0;
        s_endPhase = EndPhase::Sweeping;
    }
    if (s_endPhase == EndPhase::Sweeping) {
        if (!Sweep(G, forced, deadline, s_endMinimum)) return;
        const bool deferred = g_UseMultithreadedGC && GCThreadRunning() && !forced;
        s_endPhase = deferred ? EndPhase::None : EndPhase::FreeingHere;
        if (deferred && (g_ObjectsToGCSize > 0 || g_GCContext.m_numArrays > 0)) {
            g_ObjectsToGCSizeSnapshot = g_ObjectsToGCSize;
            g_ObjectGCbuildframe.fetch_add(1, std::memory_order_release);
        } else {
            g_GCThreadExecutionTime.store(0, std::memory_order_relaxed);
        }
    }
    if (s_endPhase == EndPhase::FreeingHere) {
        if (!FreeBatchHereFrom(forced, deadline, s_endMinimum)) return;
        s_endPhase = EndPhase::None;
    }
    if (s_endPhase != EndPhase::Compacting) BeginCompletion(G);
    if (s_endPhase == EndPhase::Compacting) {
        if (!CompactFrom(forced, deadline)) return;
        s_endPhase = EndPhase::None;
    }
    CompleteCollection(G, frame);
}

// Puts a piece of the end of a collection off to the next step (see s_endPutOff).
bool PutOffEnd() {
    s_endPutOff = true;
    return false;
}

// Marking is over: takes back the collector thread's returns, filters the slot
// range and runs the dispose calls of the dead. False when the step stops here:
// it ran out of time, the thread is still busy, or dispose calls ended the
// collection. Otherwise the sweep is set up.
bool EndMarking(int G, bool forced, int64_t stepStart, int64_t deadline, int32_t processed) {
    CGCGeneration& R = g_GCGens[G];
    if (s_endPhase == EndPhase::None) {
        // The end of a collection (filtering the slot range, sweeping, compacting)
        // is a piece of work of its own: when marking has used half the step, it
        // gets a step of its own.
        if (processed > 0 && !forced && !s_endPutOff) {
            if ((Timing_Time() - stepStart) * 2 > deadline - stepStart) return PutOffEnd();
            if (R.m_executionTime > 0) {
                int64_t now = Timing_Time();
                int64_t spentSoFar = R.m_executionTime + (now - stepStart);
                if (now + (R.m_prevExecutionTime - spentSoFar) > deadline) return PutOffEnd();
            }
        }

        const bool deferredOn = g_UseMultithreadedGC && GCThreadRunning();
        if (g_ObjectGCcleanframe.load(std::memory_order_acquire) !=
            g_ObjectGCbuildframe.load(std::memory_order_acquire)) {
            if (deferredOn && !forced) return false;
            WaitForGCThread();
        }
        RunPendingDisposeCalls();
        // What the collector thread returned is released a budget at a time
        // (this block runs again at the next step until it is done).
        if (!ReleaseReturnedValuesPaced(forced, deadline)) return false;
        ResetObjectGCList();
        g_UseMultithreadedGC = g_TargetMultithreadedGC;

        g_MaxGen = 5;
        // Marking is over: every entry was processed, so nothing on the list is queued.
        g_numGCRefs = 0;
        g_consideringGCRef = 0;
        g_GCPreSweepListNum = 0;
        s_filterWord = std::max(g_GCrangestart, 0) >> 5;
        s_firstDead = -1;
        s_endPhase = EndPhase::Filtering;
        s_endPutOff = false;
    }
    if (!FilterUnmarkedFrom(forced, deadline)) return false;
    // What follows the filter (the dispose calls, the sweep's first stretch, and
    // for a collection with no dead its whole completion) is not paced: when the
    // filter has used half the step, the rest gets a step of its own (the cursor
    // is at the end, so the filter is done at once then).
    if (!forced && !s_endPutOff && (Timing_Time() - stepStart) * 2 > deadline - stepStart) {
        s_filterWord = INT32_MAX / 32;
        return PutOffEnd();
    }
    s_endPutOff = false;
    s_disposeScan = 0;
    s_disposeFoundNum = 0;
    s_endPhase = EndPhase::DisposeScan;
    return true;
}

// After the sweep and the freeing: roots promoted and the compaction begun.
void BeginCompletion(int G) {
    if (G >= 2) PromoteRoots(G);
    const int32_t rangeSlots = g_GCrangeend - g_GCrangestart;
    if (G >= 2 || (rangeSlots > 0 && rangeSlots > 2 * UsedSlotsIn(g_GCrangestart, g_GCrangeend)))
        BeginCompact(G, s_firstDead);
}

// After the compaction: statistics.
void CompleteCollection(int G, int frame) {
    UpdateStatistics(G, frame);
    g_GCstate = GC_STATE_IDLE;
    ClearCollectionRange();
    g_fDidGC = true;
}

// Abandons a collection in progress.
void AbandonCollection() {
    SettleEndPhase();
    DropReferenceList();
    g_GCstate = GC_STATE_IDLE;
    g_MaxGen = 5;
    ClearCollectionRange();
}

void ShrinkYoungRootMaps() {
    for (int g = 0; g < g_GenToCollect && g < GC_NUM_GENERATIONS; ++g) {
        GCRootMap* map = g_GCGens[g].m_pRootMap;
        uint32_t capacity = map->Capacity();
        uint32_t count = static_cast<uint32_t>(map->Count());
        if (capacity > 16 && capacity > 16 * count) {
            uint32_t want = 16;
            while (static_cast<uint64_t>(want) * 3 < static_cast<uint64_t>(count) * 5) want <<= 1;
            map->Shrink(want);
        }
    }
}

// Waits for the collector thread, runs what is pending and takes everything back.
void SettleDeferredFreeing() {
    SettleEndPhase();
    WaitForGCThread();
    RunPendingDisposeCalls();
    ResetObjectGCList();
    DeletePendingGCArrays();
}

}  // namespace

// ---- GCContext ----

void GCContext::AddValue(RValue* value, bool returnCell) {
    GrowList(m_pValues, m_maxValues, m_numValues + 1);
    if (m_numValues < m_maxValues) m_pValues[m_numValues++] = PendingValue{value, returnCell};
}

void GCContext::AddArray(ZZObjectBase* array) {
    GrowList(m_pArrays, m_maxArrays, m_numArrays + 1);
    if (m_numArrays < m_maxArrays) m_pArrays[m_numArrays++] = array;
}

// ---- generations ----

CGCGeneration::CGCGeneration()
    : m_pRootMap(new GCRootMap(16)),
      m_genNumber(static_cast<int32_t>(this - g_GCGens)),
      m_efficiency(g_GCinitialcollectionefficiency) {}

CGCGeneration::~CGCGeneration() {
    delete m_pRootMap;
    m_pRootMap = nullptr;
    MemoryManager::Free(m_pDynamicRoots);
    m_pDynamicRoots = nullptr;
}

void CGCGeneration::AddContainerRoot(ZZObjectBase* obj) {
    if (obj == nullptr) return;
    obj->m_flags |= OBJFLAG_ROOT | OBJFLAG_MULTIROOT;
    m_pRootMap->Insert(obj, obj);
}

void CGCGeneration::InsertRoot(ZZObjectBase* obj) {
    if (obj != nullptr) m_pRootMap->Insert(obj, obj);
}

void CGCGeneration::RemoveRoot(ZZObjectBase* obj) {
    if (obj != nullptr) m_pRootMap->Delete(obj);
}

void CGCGeneration::AddDynamicRoot(ZZObjectBase* obj, bool force) {
    if (obj == nullptr || (!force && obj->m_GCgen != m_genNumber)) return;
    GrowList(m_pDynamicRoots, m_maxDynamicRoots, m_numDynamicRoots + 1);
    if (m_numDynamicRoots < m_maxDynamicRoots) m_pDynamicRoots[m_numDynamicRoots++] = obj;
}

void CGCGeneration::ResetDynamicRoots() { m_numDynamicRoots = 0; }

void CGCGeneration::UpdateRange(int32_t slot) {
    if (slot < m_rangeStart) m_rangeStart = slot;
    if (slot > m_rangeEnd) m_rangeEnd = slot;
}

// Forgets the roots and the statistics. The slot range stays: it says where this
// generation's objects are, and objects left over from before the reset must
// still be found by the next collection.
void CGCGeneration::Reset() {
    m_pRootMap->Clear();
    m_numDynamicRoots = 0;
    m_lastFrameCollected = -1;
    m_baselineTouched = 0;
    m_baselineFreed = 0;
    m_touched = 0;
    m_freed = 0;
    m_efficiency = g_GCinitialcollectionefficiency;
    m_prevLargestRootAge = 0;
    m_largestRootAge = 0;
    m_baselineIndex = 0;
    m_executionTime = -1;
    m_prevExecutionTime = -1;
}

void GCGen_UpdateRange(int32_t generation, int32_t slot) {
    if (generation < 0 || generation >= GC_NUM_GENERATIONS || slot < 0) return;
    g_GCGens[generation].UpdateRange(slot);
}

// ---- the write barrier and the reference list ----

void DeterminePotentialRoot(ZZObjectBase* container, ZZObjectBase* child) {
    if (!g_fGarbageCollection) return;
    ErrorIfNotMainThread("You are copying a struct/array to another struct/array or a data structure on a thread");
    if (container == nullptr || child == nullptr) return;

    const bool marking = g_GCstate == GC_STATE_MARKING;
    const bool childPending =
        marking && !BornThisCollection(child) && !IsMarked(child) && child->m_GCgen <= g_GCcollectinggen;
    bool queued = false;
    if (childPending && (IsMarked(container) || BornThisCollection(container))) {
        AddGCRefObj(child, false);
        queued = true;
    }

    const int containerGen = std::min(GCRootGen(container), GC_NUM_GENERATIONS - 1);
    const int childGen = std::max(GCRootGen(child), 0);
    if (containerGen > childGen) {
        child->m_flags |= OBJFLAG_ROOT;
        g_GCGens[childGen].InsertRoot(child);
        if (childPending && !queued) AddGCRefObj(child, false);
        for (int g = childGen + 1; g < containerGen; ++g) {
            container->m_flags |= OBJFLAG_ROOT | OBJFLAG_MULTIROOT;
            g_GCGens[g].InsertRoot(container);
        }
    }
}

void GCPushRefGrowing(ZZObjectBase* obj, bool leaveOutGenTest) { PushRef(obj, false, leaveOutGenTest); }

void GCPushFoundGrowing(ZZObjectBase* obj) { PushRef(obj, false, false); }

std::atomic<ZZObjectBase*> g_GCWalkObject{nullptr};

bool GCTakeOverMapWalk(ZZObjectBase* obj) {
    VarMap* map = obj->m_yyvarsMap;
    if (!s_walkTakenOver || map == nullptr || WalkUnderWay()) return false;
    MapWalk& w = s_mapWalk;
    GrowList(w.vars, w.capacity, map->Count());
    if (w.capacity < map->Count()) return false;
    int32_t count = 0;
    GCForEachVar(*map, [&](const auto& e) {
        if (e.m_value != nullptr && count < w.capacity) w.vars[count++] = WalkedVar{e.m_key, e.m_value};
    });
    w.count = count;
    w.next = 0;
    w.madeInStep = s_markingRun;
    g_GCWalkObject.store(obj, std::memory_order_relaxed);
    return true;
}

bool GCTakeOverArrayWalk(ZZObjectBase* holder) {
    if (!s_walkTakenOver || WalkUnderWay()) return false;
    s_arrayWalk.active = true;
    s_arrayWalk.next = 0;
    g_GCWalkObject.store(holder, std::memory_order_relaxed);
    return true;
}

void GCRequeueWalkedElements() {
    if (!s_arrayWalk.active) return;
    RefDynamicArrayOfRValue* arr = WalkedArray();
    const int32_t passed = arr != nullptr ? std::min(s_arrayWalk.next, arr->m_length) : 0;
    for (int32_t i = 0; i < passed; ++i) GCQueueFoundValue(&arr->m_Array[i]);
}

void GCForgetObjectWalk() { EndWalk(); }

void AddGCRefArrayValue(RValue* value) {
    if (value->pRefArray != nullptr) AddGCRefObj(value->pRefArray->m_pHolder, false);
}

void GCCollectHint(ZZObjectBase* obj) {
    if (obj != nullptr && obj->m_GCgen > g_GenToCollectHint) g_GenToCollectHint = obj->m_GCgen;
}

int32_t GetNewObjGCGen() { return g_NewObjGCgen; }

void RemoveGCRoot(ZZObjectBase* obj) {
    if (obj == nullptr) return;
    int gen = std::min(GCRootGen(obj), GC_NUM_GENERATIONS - 1);
    for (int g = 0; g <= gen; ++g) g_GCGens[g].RemoveRoot(obj);
}

// ---- context stack ----

void GrowContextStack(ZZObjectBase* obj) {
    GrowList(g_ContextStack, g_ContextStackMax, g_ContextStackTop + 1);
    if (g_ContextStackTop < g_ContextStackMax) g_ContextStack[g_ContextStackTop++] = obj;
}

ZZObjectBase* GetContextStackTop() { return g_ContextStackTop > 0 ? g_ContextStack[g_ContextStackTop - 1] : nullptr; }

// ---- collection ----

int GCChooseNextGeneration(int G) {
    const CGCGeneration& R = g_GCGens[G];
    if (R.m_touched <= g_GCobjectthresh && R.m_executionTime <= g_GCexecutiontimethresh) return 0;

    const double divisor = static_cast<double>(R.m_baselineTouched) - static_cast<double>(R.m_baselineFreed);
    const double growth =
        divisor < 1.0 ? 0.0 : (static_cast<double>(R.m_touched) - static_cast<double>(R.m_freed)) / divisor;
    if (growth > g_GCgrowththresh) {
        int next = G + 1;
        if (next > 3) {
            next = 3;
            g_GCGens[3].m_baselineTouched = g_GCGens[3].m_touched;
        }
        return next;
    }
    if (G >= 3) return 0;

    CGCGeneration& rec = g_GCGens[G];
    const float E = rec.m_efficiency;
    if (rec.m_touched > 0 && E >= 0.0f) {
        if (E == 0.0f) return G + 1;
        const double F = static_cast<double>(rec.m_freed) / static_cast<double>(rec.m_touched);
        rec.m_efficiency = static_cast<float>(E * g_GCefficiencyupscale);
        if (F < g_GCefficiencythresh && F / E < g_GCefficiencythreshscale) return G + 1;
    }
    // Time scale against the younger generation.
    if (G == 1 || G == 2) {
        const CGCGeneration& younger = g_GCGens[G - 1];
        if (younger.m_executionTime >= 1 &&
            static_cast<double>(rec.m_executionTime) / static_cast<double>(younger.m_executionTime) > g_GCtimescalethresh)
            return G + 1;
    }
    return 0;
}

void MarkAndSweepGen(int generation, int frame, bool forced) {
    const int64_t stepStart = Timing_Time();
    if (g_GCstate != GC_STATE_IDLE) generation = g_GCcollectinggen;
    SizeMarkMap(g_GCstate == GC_STATE_IDLE);
    if (g_GCstate == GC_STATE_IDLE) {
        if (generation < 0 || generation >= GC_NUM_GENERATIONS) {
            g_GC_prevframestarttime = stepStart - g_lasttime;
            return;
        }
        StartCollection(generation);
    }
    s_heldByMinimum = false;
    MarkAndSweepStep(generation, frame, forced, stepStart);
    const int64_t spent = Timing_Time() - stepStart;
    if (!forced && !s_heldByMinimum) g_GCStepMargin.Observe(spent, s_stepBudget);
    g_GCGens[generation].m_executionTime += spent;
    g_GC_prevframeexectime = spent;
}

void DoGenerationalGC(int generation) {
    g_fDidGC = false;
    if (!g_fGarbageCollection) return;
    if (!g_fDoGC && !g_fForceSingleGC) return;

    bool forced = false;
    const bool continuing = g_GCstate != GC_STATE_IDLE && generation < 0 && !g_fForceSingleGC;
    if (!continuing) {
        if (generation >= 0 || g_fForceSingleGC) {
            AbandonCollection();
            g_fForceSingleGC = false;
            forced = true;
            if (generation >= 0) g_GenToCollect = std::min(generation, GC_NUM_GENERATIONS - 1);
        }
        if (generation < 0 && g_UseGCCollectHint) {
            int wanted = std::min(g_GenToCollectHint, 2) + 1;
            if (g_GenToCollect < wanted) g_GenToCollect = wanted;
            g_GenToCollectHint = -1;
        }
        ShrinkYoungRootMaps();
    }

    const int G = g_GCstate != GC_STATE_IDLE ? g_GCcollectinggen : g_GenToCollect;
    MarkAndSweepGen(G, g_GCframe, forced);

    if (g_GCstate == GC_STATE_DISPOSED) {
        g_LastGenCollected = G;
        ++g_GCframe;
        g_GCstate = GC_STATE_IDLE;
        g_MaxGen = 5;
    } else if (g_GCstate == GC_STATE_MARKING) {
        return;
    } else if (g_fDidGC) {
        g_LastGenCollected = G;
        g_GenToCollect = GCChooseNextGeneration(G);
        ++g_GCframe;
    }
}

void DoFullGC() {
    if (!g_fGarbageCollection || g_fHeadless) return;
    struct DoGCOn {
        bool saved = g_fDoGC;
        DoGCOn() { g_fDoGC = true; }
        ~DoGCOn() { g_fDoGC = saved; }
    } on;
    // A collection that ends with dispose calls frees nothing; the next one frees
    // what is still dead. Dispose methods may make new disposable garbage, so the
    // repeats are bounded.
    for (int i = 0; i < 16; ++i) {
        DoGenerationalGC(GC_NUM_GENERATIONS - 1);
        if (g_fDidGC) break;
    }
    SettleDeferredFreeing();
}

void DoFinalGC() {
    const bool headless = g_fHeadless;
    g_fHeadless = false;
    DoFullGC();
    g_fHeadless = headless;
}

void ResetGC() {
    SettleDeferredFreeing();
    AbandonCollection();
    g_GenToCollect = 0;
    g_GCframe = 0;
    for (auto& gen : g_GCGens) gen.Reset();
    g_GCStepMargin.Reset();
}

void FreeAllObjects() {
    WaitForGCThread();
    RunPendingDisposeCalls();
    if (g_pGlobal != nullptr) RemoveGCRoot(g_pGlobal);
    g_pGlobal = nullptr;
    g_pGCObjectContainer = nullptr;
    for (void (*hook)() : FreeAllHooks()) hook();
}

void GC_AddRootSource(GCRootSource source) {
    auto& sources = RootSources();
    if (std::find(sources.begin(), sources.end(), source) == sources.end()) sources.push_back(source);
}

void GC_AddFreeAllHook(void (*hook)()) {
    auto& hooks = FreeAllHooks();
    if (std::find(hooks.begin(), hooks.end(), hook) == hooks.end()) hooks.push_back(hook);
}
