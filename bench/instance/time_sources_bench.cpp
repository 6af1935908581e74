// Time-source ticks per second: 10,000 frame- and seconds-based sources under
// the global and game roots, each step ticking and checking them all.
#include "instance/time_sources.h"
#include "vm/function_registry.h"

#include <benchmark/benchmark.h>

namespace {

void F_Nothing(RValue&, CInstance*, CInstance*, int, RValue*) {}

void BM_TimeSourceStep(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    INITIALIZE_Time_Main();
    RValue callback{};
    callback.val = the_numb;
    callback.kind = VALUE_REAL;
    Function_Add("bench_time_source_callback", F_Nothing, 0, true);
    for (int i = 0; i < count; ++i) {
        // Periods long enough that no callback runs: the bench measures the tree walk.
        const int32_t parent = i % 2 == 0 ? eTimeSource_Global : eTimeSource_Game;
        const int32_t units = i % 3 == 0 ? eTimeSourceUnits_Seconds : eTimeSourceUnits_Frames;
        const int32_t id = TimeSource_Create(parent, 1e9, units, &callback, nullptr, -1, 1);
        TimeSource_Start(id);
    }
    for (auto _ : state) {
        TimeSources_TickRealTime(16666);
        TimeSources_Step(16666);
    }
    state.SetItemsProcessed(state.iterations() * count);
    FINALIZE_Time_Main();
    FINALIZE_Code_Function();
}
BENCHMARK(BM_TimeSourceStep)->Arg(10000);

}  // namespace
