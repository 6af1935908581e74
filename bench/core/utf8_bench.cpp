// Character counting of UTF-8 text beside the C library's byte count of the same
// text, and beside a plain byte-at-a-time character count, for short and long
// texts of ASCII and of mixed-width characters.
#include "core/utf8.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace {

// Text of `bytes` bytes (give or take a character): ASCII only, or a mix of one-,
// two-, three- and four-byte characters.
std::string MakeText(size_t bytes, bool mixed) {
    static const char* const kPieces[] = {"a", "\xC3\xA9", "b", "\xE2\x82\xAC", "c", "\xF0\x9F\x98\x80", " "};
    std::string s;
    for (size_t i = 0; s.size() < bytes; ++i) s += mixed ? kPieces[i % 7] : std::string(1, static_cast<char>('a' + i % 26));
    return s;
}

int32_t ByteAtATimeCount(const char* s) {
    int32_t n = 0;
    for (; *s != '\0'; ++s) n += (static_cast<unsigned char>(*s) & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

template <typename Count>
void Run(benchmark::State& state, bool mixed, Count count) {
    const std::string text = MakeText(static_cast<size_t>(state.range(0)), mixed);
    // Start one byte past an 8-byte boundary so that the aligning head runs too.
    std::string storage = " " + text;
    const char* p = storage.c_str() + 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(count(p));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_Utf8Strlen_Ascii(benchmark::State& state) { Run(state, false, utf8_strlen); }
void BM_Strlen_Ascii(benchmark::State& state) { Run(state, false, [](const char* s) { return strlen(s); }); }
void BM_Utf8Strlen_Mixed(benchmark::State& state) { Run(state, true, utf8_strlen); }
void BM_Strlen_Mixed(benchmark::State& state) { Run(state, true, [](const char* s) { return strlen(s); }); }
void BM_ByteAtATimeCount_Mixed(benchmark::State& state) { Run(state, true, ByteAtATimeCount); }

BENCHMARK(BM_Utf8Strlen_Ascii)->Arg(16)->Arg(256)->Arg(64 << 10);
BENCHMARK(BM_Strlen_Ascii)->Arg(16)->Arg(256)->Arg(64 << 10);
BENCHMARK(BM_Utf8Strlen_Mixed)->Arg(16)->Arg(256)->Arg(64 << 10);
BENCHMARK(BM_Strlen_Mixed)->Arg(16)->Arg(256)->Arg(64 << 10);
BENCHMARK(BM_ByteAtATimeCount_Mixed)->Arg(16)->Arg(256)->Arg(64 << 10);

}  // namespace
