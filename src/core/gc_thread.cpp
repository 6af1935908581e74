// Deferred freeing: the "GC Thread" frees the objects that the main thread has
// already unlinked, and hands string and array releases back to the main thread.
//
// The two threads meet only through the two frame counters. The main thread
// fills the batch and reads the return lists only while the counters are equal,
// then raises the build counter; the thread works only while the clean counter
// is behind and raises it when done.
#include "core/console.h"
#include "core/gc.h"
#include "core/gc_containers.h"
#include "core/locks.h"
#include "core/support.h"
#include "core/frame_loop_state.h"

#include <algorithm>
#include <climits>

GCContext g_GCContext;
ZZObjectBase* g_pObjectGCFreeList[OBJECT_KIND_MAX] = {};
ZZObjectBase* g_pObjectGCFreeListTail[OBJECT_KIND_MAX] = {};

ZZObjectBase** g_pObjectsToGC = nullptr;
int32_t g_ObjectsToGCSize = 0;
int32_t g_ObjectsToGCCapacity = 0;
int32_t g_ObjectsToGCSizeSnapshot = 0;
std::atomic<int32_t> g_ObjectGCbuildframe{0};
std::atomic<int32_t> g_ObjectGCcleanframe{0};
std::atomic<int64_t> g_GCThreadExecutionTime{0};

namespace {

CThread* s_pGCThread = nullptr;
std::atomic<bool> s_stopRequested{false};

bool BatchWaiting() {
    return g_ObjectGCcleanframe.load(std::memory_order_acquire) != g_ObjectGCbuildframe.load(std::memory_order_acquire);
}

// Deletes at most `most` of the queued array holders, last to first; returns how
// many are left. Their elements were released on the main thread before this runs.
int32_t DeleteQueuedArrays(int32_t most) {
    GCContext& c = g_GCContext;
    const int32_t stop = c.m_numArrays > most ? c.m_numArrays - most : 0;
    while (c.m_numArrays > stop) {
        ZZObjectBase* obj = c.m_pArrays[--c.m_numArrays];
        if (obj == nullptr) {
            dbg_csol->Output("NULL array found in free list\n");
            continue;
        }
        if (static_cast<GCArrayThing*>(obj)->m_pArray == nullptr) {
            dbg_csol->Output("Array in free list is malformed\n");
            continue;
        }
        delete obj;
    }
    return c.m_numArrays;
}

}  // namespace

bool GCThreadRunning() { return s_pGCThread != nullptr && s_pGCThread->m_bRunning.load(); }

void GCThreadFreeBatch() {
    DeleteQueuedArrays(INT32_MAX);
    const int32_t n = g_ObjectsToGCSizeSnapshot;
    for (int32_t i = 0; i < n; ++i) ZZObjectBase::ThreadFree(g_pObjectsToGC[i], true, &g_GCContext);
}

void* GCThreadFunc(void* /*thread*/) {
    bool firstPass = true;
    bool firstSleep = true;
    int64_t lastPassStart = 0;
    double sleep = 0.0;
    for (;;) {
        const int64_t now = Timing_Time();
        const bool waiting = BatchWaiting();
        int64_t deadline = now;
        if (!firstPass) {
            double fps = g_GameTimerFPS.load(std::memory_order_relaxed);
            if (fps < 2.0) fps = 1.0;
            int64_t wait = std::min<int64_t>(static_cast<int64_t>(1000000.0 / fps), 40000);
            if (waiting) wait = std::min(wait, now - lastPassStart);
            deadline = now + wait;
        }
        lastPassStart = now;

        if (waiting) {
            GCThreadFreeBatch();
            g_ObjectGCcleanframe.fetch_add(1, std::memory_order_release);
        }

        if (!firstPass) {
            const int64_t end = Timing_Time();
            g_GCThreadExecutionTime.store(end - now, std::memory_order_relaxed);
            const double left = static_cast<double>(deadline - end);
            if (firstSleep) {
                sleep = 0.0;
                firstSleep = false;
            } else if (g_GCThreadFuncWaitMargin * left < sleep) {
                sleep = g_GCThreadFuncWaitMargin * left;
            } else {
                sleep += g_GCThreadFuncWaitBlend * (left - sleep);
            }
            if (sleep < 0.0) sleep = 0.0;
            Timing_Sleep(static_cast<int64_t>(sleep));
        }
        firstPass = false;
        if (s_stopRequested.load(std::memory_order_acquire)) break;
    }
    return nullptr;
}

void StartGCThread() {
    if (GCThreadRunning()) return;
    if (s_pGCThread != nullptr) {
        s_pGCThread->WaitForExit();
        delete s_pGCThread;
    }
    s_stopRequested.store(false, std::memory_order_release);
    s_pGCThread = new CThread();
    if (!s_pGCThread->Start(&GCThreadFunc, nullptr, "GC Thread")) {
        dbg_csol->Output("Failed to start the GC Thread\n");
        delete s_pGCThread;
        s_pGCThread = nullptr;
    }
}

void StopGCThread() {
    if (s_pGCThread == nullptr) return;
    s_stopRequested.store(true, std::memory_order_release);
    s_pGCThread->WaitForExit();
    delete s_pGCThread;
    s_pGCThread = nullptr;
    // A batch handed over after the thread's last look is finished here.
    if (BatchWaiting()) {
        GCThreadFreeBatch();
        g_ObjectGCcleanframe.fetch_add(1, std::memory_order_release);
    }
}

void WaitForGCThread() {
    while (BatchWaiting()) {
        if (!GCThreadRunning()) {
            // Nobody left to do the work: do it here.
            GCThreadFreeBatch();
            g_ObjectGCcleanframe.fetch_add(1, std::memory_order_release);
            break;
        }
        Timing_Sleep(50);
    }
}

void ResetObjectGCList() {
    for (int kind = 0; kind < OBJECT_KIND_MAX; ++kind) {
        ZZObjectBase* head = g_pObjectGCFreeList[kind];
        if (head == nullptr) continue;
        ZZObjectBase* tail = g_pObjectGCFreeListTail[kind];
        ZZObjectBase*& freeList = ZZObjectBase::ms_pFreeList[kind];
        tail->m_pNextObject = freeList;
        if (freeList != nullptr) freeList->m_pPrevObject = tail;
        freeList = head;
        g_pObjectGCFreeList[kind] = nullptr;
        g_pObjectGCFreeListTail[kind] = nullptr;
    }

    GCReleaseReturnedValues(INT32_MAX);

    GCContext& c = g_GCContext;
    if (c.m_pFreedCellsHead != nullptr) {
        c.m_pFreedCellsTail->ptr = g_pRValueFreeList;
        g_pRValueFreeList = c.m_pFreedCellsHead;
        c.m_pFreedCellsHead = nullptr;
        c.m_pFreedCellsTail = nullptr;
    }
    // The cells the collector counted are on the main list now (or taken from it).
    numRValueFreeList.AddMain(numRValueFreeList.collector.exchange(0, std::memory_order_relaxed));

    g_ObjectsToGCSize = 0;
    g_ObjectsToGCSizeSnapshot = 0;
}

int32_t GCReleaseReturnedValues(int32_t most) {
    GCContext& c = g_GCContext;
    const int32_t stop = c.m_numValues > most ? c.m_numValues - most : 0;
    while (c.m_numValues > stop) {
        const int32_t i = --c.m_numValues;
        RValue* v = c.m_pValues[i].value;
        switch (KindOf(*v)) {
        case VALUE_STRING:
            RValue_ReleaseRef(v);
            break;
        case VALUE_ARRAY:
            if (g_fCopyOnWriteEnabled && v->pRefArray != nullptr) --v->pRefArray->m_refCount;
            break;
        default:
            dbg_csol->Output("Invalid rval found in decref list\n");
            break;
        }
        v->v64 = 0;
        v->flags = 0;
        v->kind = VALUE_UNSET;
        if (c.m_pValues[i].returnCell) FreeRValue(v, nullptr);
    }
    return c.m_numValues;
}

void DeletePendingGCArrays() { DeleteQueuedArrays(INT32_MAX); }

int32_t GCDeletePendingArrays(int32_t most) { return DeleteQueuedArrays(most); }
