// One fuzz target: an entry that takes any bytes and must neither crash, leak
// nor trip a sanitizer. The same source builds two ways: for libFuzzer (one
// program per target, VQ_LIBFUZZER set) and into the replay test, which links
// every target and runs each corpus and crash file through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

using FuzzEntry = int (*)(const uint8_t* data, size_t size);

struct FuzzTargetInfo {
    const char* name;
    FuzzEntry entry;
};

// Every target linked into this program, in link order.
inline std::vector<FuzzTargetInfo>& FuzzTargets() {
    static std::vector<FuzzTargetInfo> targets;
    return targets;
}

struct FuzzRegistrar {
    FuzzRegistrar(const char* name, FuzzEntry entry) { FuzzTargets().push_back({name, entry}); }
};

namespace fuzz {
void Setup();
}

#ifdef VQ_LIBFUZZER
// Every fuzzing program starts quiet, whether or not its target starts the runtime:
// a reader that reports each bad input on the console would otherwise fill the disk
// with its log.
#define VQ_FUZZ_TARGET(name)                                                                  \
    static int VqFuzz_##name(const uint8_t* data, size_t size);                              \
    extern "C" int LLVMFuzzerInitialize(int*, char***) {                                     \
        fuzz::Setup();                                                                       \
        return 0;                                                                            \
    }                                                                                        \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {                \
        return VqFuzz_##name(data, size);                                                    \
    }                                                                                        \
    static int VqFuzz_##name(const uint8_t* data, size_t size)
#else
#define VQ_FUZZ_TARGET(name)                                                                  \
    static int VqFuzz_##name(const uint8_t* data, size_t size);                              \
    static const FuzzRegistrar s_fuzzRegistrar_##name(#name, VqFuzz_##name);                 \
    static int VqFuzz_##name(const uint8_t* data, size_t size)
#endif
