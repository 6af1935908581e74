// The collector: marking throughput on a heap of a million objects, the pause
// of each incremental step against the per-step budget (beside the pauses the
// host alone adds to busy windows of the same length), and struct churn through
// allocation, collection and reuse.
#include "core/array.h"
#include "core/gc.h"
#include "core/memory_manager.h"
#include "core/object.h"
#include "core/support.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include <time.h>

namespace {

constexpr int kNextSlot = 100001;
constexpr int kChildSlot = 100002;
constexpr int kValueSlot = 100003;

// A heap of plain structs hanging off a generation-4 root: a spine of lists, each
// struct holding a number and a link; or, with an array length, arrays of that
// many structs holding a number.
class Heap {
public:
    explicit Heap(int objects, int arrayLength = 0) {
        MemoryManager::Init();
        g_fGarbageCollection = true;
        g_fDoGC = true;
        g_UseMultithreadedGC = false;
        g_TargetMultithreadedGC = false;
        g_NewObjGCgen = 4;
        m_root = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
        g_NewObjGCgen = 0;
        g_GCGens[4].AddContainerRoot(m_root);
        if (arrayLength > 0) {
            for (int a = 0; a < objects / arrayLength; ++a) {
                RValue array{};
                array.kind = VALUE_ARRAY;
                array.pRefArray = ARRAY_RefAlloc();
                for (int i = 0; i < arrayLength; ++i) {
                    RValue element{};
                    element.kind = VALUE_OBJECT;
                    element.pObj = ZZObjectBase::Alloc(2, VALUE_UNSET, OBJECT_KIND_STRUCT);
                    element.pObj->Add(kValueSlot, static_cast<double>(i), VARFLAG_DEFAULT);
                    SET_RValue_Array(&array, &element, nullptr, i);
                }
                m_root->Add(kNextSlot + 10 + a, array, VARFLAG_DEFAULT);
                FREE_RValue(&array);
            }
            return;
        }
        const int lists = 1000;
        for (int l = 0; l < lists; ++l) {
            ZZObjectBase* head = ZZObjectBase::Alloc(2, VALUE_UNSET, OBJECT_KIND_STRUCT);
            m_root->Add(kNextSlot + 10 + l, head, VARFLAG_DEFAULT);
            ZZObjectBase* prev = head;
            for (int i = 1; i < objects / lists; ++i) {
                ZZObjectBase* obj = ZZObjectBase::Alloc(2, VALUE_UNSET, OBJECT_KIND_STRUCT);
                obj->Add(kValueSlot, static_cast<double>(i), VARFLAG_DEFAULT);
                prev->Add(kNextSlot, obj, VARFLAG_DEFAULT);
                prev = obj;
            }
        }
    }
    ~Heap() {
        RemoveGCRoot(m_root);
        g_GCGens[4].RemoveRoot(m_root);
        DoGenerationalGC(4);
        ZZObjectBase::FreeAll();
    }
    ZZObjectBase* m_root;
};

// The thread's processor time in microseconds: a pause without the time the
// thread waited while others ran on a loaded machine (as the host accounts it).
int64_t ThreadMicros() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// The figure at a quantile of sorted figures.
double At(const std::vector<int64_t>& sorted, double q) {
    return static_cast<double>(sorted[static_cast<size_t>(q * static_cast<double>(sorted.size() - 1))]);
}

void MakeGarbage(int count) {
    for (int i = 0; i < count; ++i) {
        ZZObjectBase* obj = ZZObjectBase::Alloc(2, VALUE_UNSET, OBJECT_KIND_STRUCT);
        obj->Add(kValueSlot, 1.0, VARFLAG_DEFAULT);
    }
}

// One complete, non-incremental collection of generation 0 with a million live
// objects: everything is marked again each time.
void BM_MarkMillionObjects(benchmark::State& state) {
    const int objects = static_cast<int>(state.range(0));
    Heap heap(objects);
    DoGenerationalGC(0);
    for (auto _ : state) {
        DoGenerationalGC(0);
        benchmark::DoNotOptimize(g_objectstouched);
    }
    // Objects marked per millisecond of collection.
    state.counters["objects_per_ms"] =
        benchmark::Counter(static_cast<double>(g_objectstouched) / 1000.0, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["touched"] = g_objectstouched;
}
BENCHMARK(BM_MarkMillionObjects)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Incremental steps with the default budget of 100 microseconds: the pause of
// every step of whole collections over a million live objects with fresh garbage,
// the dead freed on the collector thread (third argument 1) or in the step; the
// live objects in lists, or (fourth argument) held by arrays of that length.
void BM_IncrementalStepPauses(benchmark::State& state) {
    const int objects = static_cast<int>(state.range(0));
    const int garbage = static_cast<int>(state.range(1));
    const bool threaded = state.range(2) != 0;
    Heap heap(objects, static_cast<int>(state.range(3)));
    if (threaded) StartGCThread();
    g_UseMultithreadedGC = threaded;
    g_TargetMultithreadedGC = threaded;
    g_GC_opt_targetframeexectime = 100;
    std::vector<int64_t> pauses;
    std::vector<int64_t> cpuPauses;
    int collections = 0;
    for (auto _ : state) {
        state.PauseTiming();
        MakeGarbage(garbage);
        g_GenToCollect = 0;
        g_GenToCollectHint = -1;
        state.ResumeTiming();
        do {
            const int64_t cpuStart = ThreadMicros();
            const int64_t start = Timing_Time();
            DoGenerationalGC(-1);
            pauses.push_back(Timing_Time() - start);
            cpuPauses.push_back(ThreadMicros() - cpuStart);
        } while (g_GCstate != GC_STATE_IDLE);
        ++collections;
    }
    std::sort(pauses.begin(), pauses.end());
    std::sort(cpuPauses.begin(), cpuPauses.end());
    auto at = [&](double q) { return At(pauses, q); };
    const auto over = std::count_if(pauses.begin(), pauses.end(), [](int64_t p) { return p > 100; });
    state.counters["steps_per_collection"] = static_cast<double>(pauses.size()) / collections;
    state.counters["p50_us"] = at(0.50);
    state.counters["p90_us"] = at(0.90);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = static_cast<double>(pauses.back());
    state.counters["cpu_p99_us"] = At(cpuPauses, 0.99);
    state.counters["cpu_max_us"] = static_cast<double>(cpuPauses.back());
    state.counters["over_budget_pct"] = 100.0 * static_cast<double>(over) / static_cast<double>(pauses.size());
    g_UseMultithreadedGC = false;
    g_TargetMultithreadedGC = false;
    if (threaded) StopGCThread();
}
BENCHMARK(BM_IncrementalStepPauses)
    ->Args({1000000, 0, 0, 0})
    ->Args({1000000, 100000, 0, 0})
    ->Args({1000000, 100000, 1, 0})
    ->Args({1000000, 0, 0, 250000})
    ->Unit(benchmark::kMillisecond);

// The host's share of a step's pause: busy windows of the step budget, each
// ending at the first clock read past 100 microseconds, as many as a run of the
// step benchmark above takes. Whatever a window lasts beyond its 100 microseconds
// is time the thread did not run (or the clock read took); a collector step of
// the same budget cannot be shorter. Read its p99 and max beside the steps'.
void BM_HostWindowPauses(benchmark::State& state) {
    constexpr int64_t kWindow = 100;
    const int windows = static_cast<int>(state.range(0));
    std::vector<int64_t> pauses;
    pauses.reserve(static_cast<size_t>(windows) * 8);
    for (auto _ : state) {
        for (int w = 0; w < windows; ++w) {
            const int64_t start = Timing_Time();
            int64_t now = start;
            while (now - start < kWindow) now = Timing_Time();
            pauses.push_back(now - start);
        }
    }
    std::sort(pauses.begin(), pauses.end());
    state.counters["p50_us"] = At(pauses, 0.50);
    state.counters["p99_us"] = At(pauses, 0.99);
    state.counters["max_us"] = static_cast<double>(pauses.back());
}
BENCHMARK(BM_HostWindowPauses)->Arg(2000)->Unit(benchmark::kMillisecond);

// Struct churn: each frame makes structs with a few numbers, drops them, and runs
// one collector step; dead structs return to the free list and are reused.
// Argument 1 chooses freeing on the collector thread.
void BM_StructChurn(benchmark::State& state) {
    const int perFrame = static_cast<int>(state.range(0));
    const bool threaded = state.range(1) != 0;
    MemoryManager::Init();
    g_fGarbageCollection = true;
    g_fDoGC = true;
    g_NewObjGCgen = 0;
    if (threaded) StartGCThread();
    g_UseMultithreadedGC = threaded;
    g_TargetMultithreadedGC = threaded;
    for (auto _ : state) {
        for (int i = 0; i < perFrame; ++i) {
            ZZObjectBase* obj = ZZObjectBase::Alloc(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
            obj->Add(kValueSlot, 1.0, VARFLAG_DEFAULT);
            obj->Add(kChildSlot, 2.0, VARFLAG_DEFAULT);
            obj->Add(kNextSlot, 3.0, VARFLAG_DEFAULT);
        }
        DoGenerationalGC(-1);
    }
    state.SetItemsProcessed(state.iterations() * perFrame);
    g_UseMultithreadedGC = false;
    g_TargetMultithreadedGC = false;
    DoGenerationalGC(4);
    if (threaded) StopGCThread();
    ResetObjectGCList();
    DeletePendingGCArrays();
    ZZObjectBase::FreeAll();
}
BENCHMARK(BM_StructChurn)->Args({1000, 0})->Args({1000, 1})->Args({10000, 0})->Args({10000, 1});

}  // namespace
