// JSON of a 1 MB document: parsed into structs and arrays and written back
// (json_parse / json_stringify), and parsed into maps and lists (json_decode),
// beside raw json-c parsing and writing the same document in the same run.
#include "core/ref_string.h"
#include "core/value.h"
#include "core/variable_names.h"
#include "io/io_services.h"
#include "io/json_builtins.h"

#include <benchmark/benchmark.h>
#include <json-c/json.h>

#include <string>

namespace {

const std::string& Document() {
    static const std::string doc = [] {
        std::string d = "[";
        for (int i = 0; d.size() < (1u << 20); ++i) {
            if (i > 0) d += ",";
            d += R"({"id":)" + std::to_string(i) + R"(,"name":"item )" + std::to_string(i) +
                 R"(","score":)" + std::to_string(i * 0.25) + R"(,"tags":["a","b"],"on":true})";
        }
        return d + "]";
    }();
    return doc;
}

void Prepare() { g_subFunctionsOption |= 1u; }

void BM_JsonParse_Structs(benchmark::State& state) {
    Prepare();
    for (auto _ : state) {
        RValue out{};
        out.kind = VALUE_UNDEFINED;
        JsonParse(out, Document().c_str());
        benchmark::DoNotOptimize(out.pRefArray);
        FREE_RValue(&out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Document().size()));
}
// The structs made are collected only with the runtime up: a few rounds suffice.
BENCHMARK(BM_JsonParse_Structs)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_JsonStringify_Structs(benchmark::State& state) {
    Prepare();
    RValue value{};
    value.kind = VALUE_UNDEFINED;
    JsonParse(value, Document().c_str());
    for (auto _ : state) {
        json_object* json = EncodeValue(nullptr, &value);
        benchmark::DoNotOptimize(json_object_to_json_string_ext(json, 0));
        json_object_put(json);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Document().size()));
    FREE_RValue(&value);
}
BENCHMARK(BM_JsonStringify_Structs)->Unit(benchmark::kMillisecond);

void BM_JsonDecode_Maps(benchmark::State& state) {
    RValue text{};
    ZZCreateString(&text, Document().c_str());
    for (auto _ : state) {
        RValue map{};
        map.kind = VALUE_UNDEFINED;
        F_JsonDecode(map, nullptr, nullptr, 1, &text);
        FreeAllDataStructures();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Document().size()));
    FREE_RValue(&text);
}
BENCHMARK(BM_JsonDecode_Maps)->Unit(benchmark::kMillisecond);

void BM_RawJsonC_Parse(benchmark::State& state) {
    for (auto _ : state) {
        json_object* json = json_tokener_parse(Document().c_str());
        benchmark::DoNotOptimize(json);
        json_object_put(json);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Document().size()));
}
BENCHMARK(BM_RawJsonC_Parse)->Unit(benchmark::kMillisecond);

void BM_RawJsonC_Write(benchmark::State& state) {
    json_object* json = json_tokener_parse(Document().c_str());
    for (auto _ : state) {
        // A fresh string each round: json-c keeps the last one in the object.
        benchmark::DoNotOptimize(json_object_to_json_string_ext(json, 0));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Document().size()));
    json_object_put(json);
}
BENCHMARK(BM_RawJsonC_Write)->Unit(benchmark::kMillisecond);

}  // namespace
