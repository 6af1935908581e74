// Value copy and release for numbers, strings and arrays, beside a reference-counted
// standard string handle copied and released the same way.
#include "core/array.h"
#include "core/object.h"
#include "core/ref_string.h"
#include "core/value.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

void CopyRelease(benchmark::State& state, const RValue& src) {
    RValue dest{};
    dest.kind = VALUE_UNDEFINED;
    for (auto _ : state) {
        COPY_RValue(&dest, &src);
        benchmark::DoNotOptimize(dest);
        FREE_RValue(&dest);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_CopyRelease_Number(benchmark::State& state) {
    RValue src{};
    src.val = 3.25;
    src.kind = VALUE_REAL;
    CopyRelease(state, src);
}
BENCHMARK(BM_CopyRelease_Number);

void BM_CopyRelease_String(benchmark::State& state) {
    RValue src{};
    src.kind = VALUE_UNDEFINED;
    ZZCreateString(&src, "a string value shared by reference");
    CopyRelease(state, src);
    FREE_RValue(&src);
}
BENCHMARK(BM_CopyRelease_String);

void BM_CopyRelease_Array(benchmark::State& state) {
    RValue src{};
    src.kind = VALUE_UNDEFINED;
    for (int i = 0; i < 16; ++i) {
        RValue n{};
        n.val = i;
        n.kind = VALUE_REAL;
        SET_RValue(&src, &n, nullptr, i);
    }
    CopyRelease(state, src);
    FREE_RValue(&src);
}
BENCHMARK(BM_CopyRelease_Array);

// A string value made from text and released: record and text allocation.
void BM_CreateRelease_String(benchmark::State& state) {
    RValue v{};
    v.kind = VALUE_UNDEFINED;
    for (auto _ : state) {
        ZZCreateString(&v, "a string value shared by reference");
        benchmark::DoNotOptimize(v);
        FREE_RValue(&v);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateRelease_String);

// Reference: a shared standard string handle copied and released.
void BM_Reference_SharedPtrString(benchmark::State& state) {
    auto src = std::make_shared<std::string>("a string value shared by reference");
    for (auto _ : state) {
        std::shared_ptr<std::string> dest = src;
        benchmark::DoNotOptimize(dest);
        dest.reset();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Reference_SharedPtrString);

}  // namespace
