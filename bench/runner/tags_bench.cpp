// Asset tag lookup: the tag store's list of an asset and the assets carrying a
// tag, beside an std::unordered_map holding the same tags.
#include "runner/tags.h"

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace {

// The tag pairs repeat every 64 assets, so 4096 assets go through the full set of pairs 64 times.
constexpr int kAssets = 4096;
const char* const kTagNames[] = {"enemy", "boss", "slow", "fast", "flying", "water", "fire", "ice"};

void Fill(CTagManager& tags) {
    for (int i = 0; i < kAssets; ++i) {
        // Asset 10 gets "slow" and "boss" (10 % 8 = 2, 10 / 8 = 1). Asset 9 gets "boss" twice, as
        // both indexes are 1.
        const char* names[2] = {kTagNames[i % 8], kTagNames[(i / 8) % 8]};
        tags.AddTags(i, i % 14, names, 2);
    }
}

void BM_TagStoreGetTags(benchmark::State& state) {
    CTagManager tags;
    Fill(tags);
    int i = 0;
    for (auto _ : state) {
        // The second argument has to be i % 14 as in Fill, or the lookup would ask for an asset
        // that was never tagged.
        benchmark::DoNotOptimize(tags.GetTags(i, i % 14));
        i = (i + 1) % kAssets;
    }
    tags.Clear();
}
BENCHMARK(BM_TagStoreGetTags);

void BM_UnorderedMapGetTags(benchmark::State& state) {
    std::unordered_map<uint32_t, std::vector<std::string>> tags;
    // Uses the same names and the same pairing as Fill, so both stores answer the same questions.
    for (int i = 0; i < kAssets; ++i) tags[TagAssetKey(i, i % 14)] = {kTagNames[i % 8], kTagNames[(i / 8) % 8]};
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tags.find(TagAssetKey(i, i % 14)));
        i = (i + 1) % kAssets;
    }
}
BENCHMARK(BM_UnorderedMapGetTags);

void BM_TagStoreFindAssets(benchmark::State& state) {
    CTagManager tags;
    Fill(tags);
    const char* wanted[1] = {"boss"};
    // The last argument matches the length of wanted.
    for (auto _ : state) benchmark::DoNotOptimize(tags.FindAssetsIds(wanted, -1, 1));
    tags.Clear();
}
BENCHMARK(BM_TagStoreFindAssets);

void BM_UnorderedMapFindAssets(benchmark::State& state) {
    std::unordered_map<uint32_t, std::vector<std::string>> tags;
    for (int i = 0; i < kAssets; ++i) tags[TagAssetKey(i, i % 14)] = {kTagNames[i % 8], kTagNames[(i / 8) % 8]};
    for (auto _ : state) {
        // Made anew each round, so the growth of the result is measured along with the scan. The
        // map has no index by tag, and every asset's list is walked.
        std::vector<int32_t> out;
        for (const auto& [key, list] : tags)
            for (const std::string& t : list)
                if (t == "boss") {
                    // Keeps the low 24 bits of the key as the asset's number; numbers up to 4095
                    // need only 12 of them.
                    out.push_back(static_cast<int32_t>(key & 0xFFFFFF));
                    // Stops at the first match, so asset 9 with "boss" twice is listed once. In
                    // all 960 assets match, 15 in each 64.
                    break;
                }
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_UnorderedMapFindAssets);

}  // namespace
