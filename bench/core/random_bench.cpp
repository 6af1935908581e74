// The runtime's WELL512a generator beside std::mt19937 from the standard
// library: raw 32-bit words, doubles in [0, 1), and integers below a bound. The
// generator's 64-byte state against mt19937's (about 5 KB here) is reported as a
// counter.
#include "core/random.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

void BM_Raw_WELL512a(benchmark::State& state) {
    InitRandom(12345);
    for (auto _ : state) benchmark::DoNotOptimize(ZZRandom());
    state.SetItemsProcessed(state.iterations());
    state.counters["state_bytes"] = sizeof(RndState::state);
}
BENCHMARK(BM_Raw_WELL512a);

void BM_Raw_mt19937(benchmark::State& state) {
    std::mt19937 gen(12345);
    for (auto _ : state) benchmark::DoNotOptimize(gen());
    state.SetItemsProcessed(state.iterations());
    state.counters["state_bytes"] = sizeof(std::mt19937);
}
BENCHMARK(BM_Raw_mt19937);

void BM_Unit_WELL512a(benchmark::State& state) {
    InitRandom(12345);
    for (auto _ : state) benchmark::DoNotOptimize(fZZRandom(1.0));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Unit_WELL512a);

// The same scaling as the runtime's (one word over 2^32), so only the generator differs.
void BM_Unit_mt19937(benchmark::State& state) {
    std::mt19937 gen(12345);
    for (auto _ : state) benchmark::DoNotOptimize(static_cast<double>(gen()) / 4294967296.0);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Unit_mt19937);

void BM_Below_WELL512a(benchmark::State& state) {
    InitRandom(12345);
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(ZZRandom(n));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Below_WELL512a)->Arg(6)->Arg(1000003);

void BM_Below_mt19937(benchmark::State& state) {
    std::mt19937 gen(12345);
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(gen() % n);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Below_mt19937)->Arg(6)->Arg(1000003);

}  // namespace
