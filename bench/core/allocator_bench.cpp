// The size-class allocator against the C library's malloc on small-block churn:
// each iteration takes a batch of blocks of 8 to 512 bytes and gives them back in
// a different order.
#include "core/memory_manager.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>

namespace {

constexpr int kBatch = 256;

// Sizes and freeing order are drawn before the timed loop, so random numbers cost the measurement
// nothing.
struct ChurnPlan {
    size_t sizes[kBatch];
    int freeOrder[kBatch];

    explicit ChurnPlan(uint32_t seed) {
        std::minstd_rand rng(seed);
        for (size_t& s : sizes) s = 8 + rng() % 505;  // 8 .. 512
        // Starts from each index once, and the shuffle only reorders them, so each block is freed
        // exactly once per batch.
        for (int i = 0; i < kBatch; ++i) freeOrder[i] = i;
        std::shuffle(freeOrder, freeOrder + kBatch, rng);
    }
};

// The static initialiser runs once even when four threads arrive together, and the others wait
// until it has finished, so no thread allocates before Init is done.
void UseManager() {
    static const bool ready = [] {
        MemoryManager::Init();
        MemoryManager::s_PassThrough = false;
        return true;
    }();
    (void)ready;
}

void BM_ManagerChurn(benchmark::State& state) {
    UseManager();
    // Threads 0 to 3 use seeds 7 to 10, and the malloc run uses the same ones, so both contenders
    // face equal plans.
    const ChurnPlan plan(static_cast<uint32_t>(state.thread_index()) + 7);
    void* blocks[kBatch];
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            blocks[i] = MemoryManager::Alloc(plan.sizes[i], __FILE__, __LINE__, false);
            *static_cast<char*>(blocks[i]) = 1;
        }
        benchmark::DoNotOptimize(blocks);
        for (int i = 0; i < kBatch; ++i) MemoryManager::Free(blocks[plan.freeOrder[i]]);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_MallocChurn(benchmark::State& state) {
    const ChurnPlan plan(static_cast<uint32_t>(state.thread_index()) + 7);
    void* blocks[kBatch];
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            blocks[i] = malloc(plan.sizes[i]);
            *static_cast<char*>(blocks[i]) = 1;
        }
        // Lets the pointers escape, so the compiler cannot drop the malloc and free pairs.
        benchmark::DoNotOptimize(blocks);
        for (int i = 0; i < kBatch; ++i) free(blocks[plan.freeOrder[i]]);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

}  // namespace

BENCHMARK(BM_ManagerChurn)->UseRealTime();
BENCHMARK(BM_MallocChurn)->UseRealTime();
// With four threads, rates are taken from wall-clock time, so waiting on a lock counts too.
BENCHMARK(BM_ManagerChurn)->Threads(4)->UseRealTime();
BENCHMARK(BM_MallocChurn)->Threads(4)->UseRealTime();
