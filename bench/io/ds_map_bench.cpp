// ds_map adds and finds at 1k, 10k and 100k number and string keys, beside
// std::unordered_map doing the same work in the same run; and asynchronous events
// posted and delivered per second.
#include "core/ref_string.h"
#include "core/value.h"
#include "io/async_events.h"
#include "io/ds_map.h"
#include "runner/async_delivery.h"

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace {

RValue Num(double d) {
    RValue v{};
    v.val = d;
    v.kind = VALUE_REAL;
    return v;
}

// Builds key_0 to key_(n-1), all different. The strings belong to the caller, who passes the
// vector to FreeKeys when done; the vector's own destructor is not relied on for that.
std::vector<RValue> StringKeys(int n) {
    std::vector<RValue> keys(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        // The slot is marked as holding no value before the string is written into it.
        keys[static_cast<size_t>(i)].kind = VALUE_UNDEFINED;
        ZZCreateString(&keys[static_cast<size_t>(i)], ("key_" + std::to_string(i)).c_str());
    }
    return keys;
}
void FreeKeys(std::vector<RValue>& keys) {
    for (RValue& k : keys) FREE_RValue(&k);
}

void BM_DsMap_AddNumbers(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const RValue value = Num(1);
    for (auto _ : state) {
        // The map is made and destroyed inside the timed loop, so a round pays for growing from
        // empty and for the teardown as well as for the adds. The std version below does the same,
        // which keeps the two comparable.
        CDS_Map map;
        for (int i = 0; i < n; ++i) {
            // The keys 0 to n-1 are distinct, so no add meets a key that is already there.
            const RValue key = Num(i);
            map.Add(&key, &value);
        }
        benchmark::DoNotOptimize(map.Size());
    }
    // Counts single adds, not rounds: 50 rounds at n = 1000 are 50000 items.
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DsMap_AddNumbers)->Arg(1000)->Arg(10000)->Arg(100000);

void BM_Std_AddNumbers(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::unordered_map<double, double> map;
        // No reserve is made beforehand, so the rehashing on the way up to n entries is part of
        // the measured time.
        for (int i = 0; i < n; ++i) map.emplace(static_cast<double>(i), 1.0);
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Std_AddNumbers)->Arg(1000)->Arg(10000)->Arg(100000);

// The map is filled once before the loop and only searched inside it. The keys searched are the
// ones added, so this measures hits and says nothing about misses.
void BM_DsMap_FindNumbers(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    CDS_Map map;
    const RValue value = Num(1);
    for (int i = 0; i < n; ++i) {
        const RValue key = Num(i);
        map.Add(&key, &value);
    }
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            // The key is built anew for each lookup inside the timing; its small cost is part of
            // the find figure.
            const RValue key = Num(i);
            benchmark::DoNotOptimize(map.Find(&key));
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DsMap_FindNumbers)->Arg(1000)->Arg(10000)->Arg(100000);

void BM_Std_FindNumbers(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::unordered_map<double, double> map;
    for (int i = 0; i < n; ++i) map.emplace(static_cast<double>(i), 1.0);
    for (auto _ : state) {
        // Passing the iterator to DoNotOptimize keeps the lookup alive although its result is
        // never used.
        for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(map.find(static_cast<double>(i)));
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Std_FindNumbers)->Arg(1000)->Arg(10000)->Arg(100000);

void BM_DsMap_FindStrings(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<RValue> keys = StringKeys(n);
    CDS_Map map;
    const RValue value = Num(1);
    // The lookups below pass the very RValues added here, not fresh strings with equal text.
    for (const RValue& k : keys) map.Add(&k, &value);
    for (auto _ : state)
        for (const RValue& k : keys) benchmark::DoNotOptimize(map.Find(&k));
    state.SetItemsProcessed(state.iterations() * n);
    FreeKeys(keys);
}
BENCHMARK(BM_DsMap_FindStrings)->Arg(1000)->Arg(10000)->Arg(100000);

void BM_Std_FindStrings(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<std::string> keys;
    std::unordered_map<std::string, double> map;
    for (int i = 0; i < n; ++i) {
        keys.push_back("key_" + std::to_string(i));
        // The map takes its own copy of the string, so the lookups compare two separate buffers.
        // The reference from back() is used up before the next push_back can move the elements.
        map.emplace(keys.back(), 1.0);
    }
    for (auto _ : state)
        for (const std::string& k : keys) benchmark::DoNotOptimize(map.find(k));
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Std_FindStrings)->Arg(1000)->Arg(10000)->Arg(100000);

// Posting an event with a two-entry map, then the phase delivering it (no room
// runs, so no instance receives it): the queue's whole round trip.
void BM_Async_PostAndDeliver(benchmark::State& state) {
    // The number of events posted before a single delivery. At 1 each event bears the cost of a
    // whole HandleAsyncEvents call; at 100 that fixed cost is spread over the batch.
    const int batch = static_cast<int>(state.range(0));
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i)
            CreateAsynEventWithDSMap(CreateDsMap(2, "id", double(i), nullptr, "status", 0.0, "ok"), 70);
        // Called once a round and inside the timing, so a batch is handed to delivery before the
        // next one is posted.
        HandleAsyncEvents();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_Async_PostAndDeliver)->Arg(1)->Arg(100);

}  // namespace
