#include "core/random.h"

#include "core/arguments.h"
#include "core/builtin_args.h"
#include "core/support.h"
#include "core/error.h"

#include <cmath>
#include <cstring>

namespace {

// The generator's words, word 0 first. The load-time value is what InitRandom(0)
// produces; it is stored here directly rather than computed at start-up.
uint32_t state[16] = {0x26,   0xA2,   0x237,  0x762,  0x1842, 0x4F5D, 0x351, 0xAFB,
                      0x2402, 0x75BC, 0x809F, 0xA42C, 0x1844, 0x4F64, 0x368, 0xB46};

void SetNumber(RValue& result, double d) {
    result.val = d;
    result.flags = 0;
    result.kind = VALUE_REAL;
}

// Two steps joined into a non-negative 63-bit integer, the first word low.
uint64_t Draw63() {
    const uint64_t lo = ZZRandom();
    const uint64_t hi = ZZRandom() & 0x7FFFFFFFu;
    return lo | (hi << 32);
}

// Reseeding is refused while the guard is set; the report may return (errors
// suppressed or the game already ending), and the caller then goes on.
void CheckSeedGuard() {
    if (g_randomSeedGuard) ZZError("The random number seed is set to be read-only");
}

}  // namespace

uint32_t g_RndIndex = 0;
uint32_t g_nRandSeed = 0;
bool g_randomSeedGuard = false;

void InitRandom(uint32_t seed) {
    g_nRandSeed = seed;
    uint32_t x = seed;
    for (int k = 0; k < 16; ++k) {
        x = (x * 214013u + 2531011u) >> 16;
        state[k] = x;
    }
    g_RndIndex = 0;
}

void GetRndState(RndState& out) {
    std::memcpy(out.state, state, sizeof(state));
    out.index = g_RndIndex;
    out.seed = g_nRandSeed;
}

void SetRndState(const RndState& in) {
    std::memcpy(state, in.state, sizeof(state));
    // The index addresses the state array: keep it in range whatever was saved.
    g_RndIndex = in.index & 15u;
    g_nRandSeed = in.seed;
}

uint32_t ZZRandom() {
    uint32_t i = g_RndIndex;
    uint32_t a = state[i];
    uint32_t c = state[(i + 13) & 15];
    const uint32_t b = a ^ c ^ (a << 16) ^ (c << 15);
    c = state[(i + 9) & 15];
    c ^= c >> 11;
    a = b ^ c;
    state[i] = a;
    const uint32_t d = a ^ ((a << 5) & 0xDA442D20u);
    i = (i + 15) & 15;
    g_RndIndex = i;
    const uint32_t e = state[i];
    state[i] = e ^ b ^ d ^ (e << 2) ^ (b << 18) ^ (c << 28);
    return state[i];
}

double fZZRandom(double range) {
    const double r = static_cast<double>(ZZRandom()) / 4294967296.0;
    return range == 1.0 ? r : r * range;
}

uint32_t ZZRandom(int n) {
    const uint32_t u = ZZRandom();
    const uint32_t m = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    return m == 0 ? u : u % m;
}

// ---- built-ins ----

void F_Random(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    const double r = fZZRandom(1.0);
    SetNumber(result, r * ZZGetReal(a.get(), 0));
}

void F_RandomRange(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    const double x = ZZGetReal(a.get(), 0);
    const double y = ZZGetReal(a.get(), 1);
    const double lower = x < y ? x : y;
    const double span = x < y ? y - x : x - y;
    SetNumber(result, std::fma(fZZRandom(1.0), span, lower));
}

void F_IRandom(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    const int64_t n = ZZGetInt64(a.get(), 0);
    const uint64_t r = Draw63();
    // |n + 1| for n >= 0 and |n - 1| below, in unsigned arithmetic so that the
    // extremes of the 64-bit range do not overflow.
    const uint64_t m = n >= 0 ? static_cast<uint64_t>(n) + 1u : (0u - static_cast<uint64_t>(n)) + 1u;
    const int64_t v = static_cast<int64_t>(r % m);  // below 2^63
    SetNumber(result, static_cast<double>(n >= 0 ? v : -v));
}

void F_IRandomRange(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    const int64_t x = ZZGetInt64(a.get(), 0);
    const int64_t y = ZZGetInt64(a.get(), 1);
    const int64_t lower = x < y ? x : y;
    const int64_t upper = x < y ? y : x;
    const uint64_t r = Draw63();
    // Width of the range in unsigned arithmetic; 0 when it spans all 2^64 values,
    // where every draw is already in range.
    const uint64_t width = static_cast<uint64_t>(upper) - static_cast<uint64_t>(lower) + 1u;
    const uint64_t offset = width == 0 ? r : r % width;
    SetNumber(result, static_cast<double>(static_cast<int64_t>(static_cast<uint64_t>(lower) + offset)));
}

void F_RandomSetSeed(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    CheckSeedGuard();
    SetNumber(result, 0.0);
    FixedArgs<1> a(args, argc);
    InitRandom(ZZGetUint32(a.get(), 0));
}

void F_RandomGetSeed(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetNumber(result, static_cast<double>(g_nRandSeed));
}

void F_Randomize(RValue& result, CInstance*, CInstance*, int, RValue*) {
    CheckSeedGuard();
    const uint64_t t = static_cast<uint64_t>(Timing_Time()) + static_cast<uint64_t>(g_TimingStart);
    const uint32_t lo = static_cast<uint32_t>(t);
    const uint32_t hi = static_cast<uint32_t>(t >> 32);
    const uint32_t seed = (hi + lo) ^ ((lo >> 16) | (lo << 16));
    InitRandom(seed);
    SetNumber(result, static_cast<double>(seed));
}
