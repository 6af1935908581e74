// ds_list sorting of 100k reals beside glibc qsort of a double array, and the
// containers' text forms written and read in MB/s beside memcpy of the same bytes.
#include "core/random.h"
#include "core/ref_string.h"
#include "core/value.h"
#include "io/ds_grid.h"
#include "io/ds_list.h"
#include "io/ds_value_io.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A xorshift generator with a fixed seed, so the same n gives the same sequence on every call and
// the list sort and the qsort get identical input. Each value is a remainder from 0 to 1000000006
// divided by 1000, so the reals run from 0 to 1000000.006 with no NaN among them.
std::vector<double> RandomReals(int n) {
    std::vector<double> out(static_cast<size_t>(n));
    // The state has to start non-zero: shifts and xors of zero stay zero, and the whole vector
    // would then be 0.
    uint64_t s = 88172645463325252ull;
    for (double& d : out) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        d = static_cast<double>(s % 1000000007) / 1000.0;
    }
    return out;
}

void BM_DsList_SortReals(benchmark::State& state) {
    const std::vector<double> reals = RandomReals(static_cast<int>(state.range(0)));
    CDS_List list;
    for (double d : reals) {
        RValue v{};
        v.val = d;
        v.kind = VALUE_REAL;
        list.Add(&v);
    }
    for (auto _ : state) {
        state.PauseTiming();
        // The sort works on the list's own items, so the unsorted order is put back before each
        // round, outside the timing; without this, later rounds would sort sorted data. Only val
        // is written, because every item was added as VALUE_REAL, and item i of the list pairs
        // with reals[i].
        for (size_t i = 0; i < reals.size(); ++i) list.m_pItems[i].val = reals[i];
        state.ResumeTiming();
        list.Sort(true);
        benchmark::DoNotOptimize(list.m_pItems);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DsList_SortReals)->Arg(100000)->Unit(benchmark::kMillisecond);

// Compares instead of returning the difference: 0.7 - 0.2 turned into an int is 0 and would make
// the two values look equal to qsort.
int CompareDoubles(const void* a, const void* b) {
    const double x = *static_cast<const double*>(a), y = *static_cast<const double*>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

void BM_Qsort_Doubles(benchmark::State& state) {
    const std::vector<double> reals = RandomReals(static_cast<int>(state.range(0)));
    std::vector<double> work(reals.size());
    for (auto _ : state) {
        state.PauseTiming();
        // Both vectors have the same length, so this copies into storage work already has, and
        // qsort meets the unsorted order again.
        work = reals;
        state.ResumeTiming();
        std::qsort(work.data(), work.size(), sizeof(double), CompareDoubles);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Qsort_Doubles)->Arg(100000)->Unit(benchmark::kMillisecond);

// A grid of 256 by 256 cells, numbers and short strings mixed: the text form
// is about 2.4 MB.
CDS_Grid* MakeGrid() {
    // The grid is handed to the caller, and each benchmark that makes one deletes it after its
    // loop.
    auto* g = new CDS_Grid(256, 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            RValue v{};
            // One cell in four is a string: 16384 of the 65536. Cell (4, 0) has the sum 4 and gets
            // the text; cell (1, 2) has the sum 3 and gets the real 1 * 0.5 + 2 = 2.5.
            if ((x + y) % 4 == 0) {
                ZZCreateString(&v, "cell text");
            } else {
                v.val = x * 0.5 + y;
                v.kind = VALUE_REAL;
            }
            g->SetCell(x, y, &v);
            FREE_RValue(&v);
        }
    return g;
}

void BM_DsText_Write(benchmark::State& state) {
    CDS_Grid* g = MakeGrid();
    size_t bytes = 0;
    for (auto _ : state) {
        char* text = nullptr;
        g->WriteToString(&text);
        // The length is taken inside the timed loop, so the figure covers the write, this scan and
        // the freeing of the text. The closing zero is not counted.
        bytes = std::strlen(text);
        benchmark::DoNotOptimize(text);
        DS_FreeText(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    delete g;
}
BENCHMARK(BM_DsText_Write)->Unit(benchmark::kMillisecond);

void BM_DsText_Read(benchmark::State& state) {
    CDS_Grid* g = MakeGrid();
    char* text = nullptr;
    g->WriteToString(&text);
    const size_t bytes = std::strlen(text);
    // One grid serves all rounds: the first read goes into an empty grid, the later ones into a
    // grid that still holds the cells of the round before.
    CDS_Grid back(0, 0);
    for (auto _ : state) {
        back.ReadFromString(text, false);
        benchmark::DoNotOptimize(back.m_pCells);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    DS_FreeText(text);
    delete g;
}
BENCHMARK(BM_DsText_Read)->Unit(benchmark::kMillisecond);

void BM_Memcpy_SameBytes(benchmark::State& state) {
    CDS_Grid* g = MakeGrid();
    char* text = nullptr;
    g->WriteToString(&text);
    const size_t bytes = std::strlen(text);
    // Sized by strlen, so the copy leaves the closing zero out and moves just the bytes that the
    // write and read figures count.
    std::vector<char> dest(bytes);
    for (auto _ : state) {
        std::memcpy(dest.data(), text, bytes);
        benchmark::DoNotOptimize(dest.data());
        // Makes the compiler treat the copied bytes as read by someone, so it can't drop the
        // memcpy as a dead store.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    DS_FreeText(text);
    delete g;
}
BENCHMARK(BM_Memcpy_SameBytes)->Unit(benchmark::kMillisecond);

}  // namespace
