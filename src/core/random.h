// The runtime's one pseudo-random generator and the random-number built-ins.
//
// A single WELL512a generator (16 words of 32 bits, seeded through a 16-bit
// linear congruential sequence) serves the whole program: the script built-ins,
// choose, the array and container shuffles, particles, random motion. The order
// of draws across the program therefore decides every value, and saving and
// restoring the whole state (GetRndState / SetRndState) reproduces a run. Until a
// script seeds it the generator starts every run in the same state. Main thread
// only; there is no lock.
#pragma once

#include "core/value.h"

#include <cstdint>

// Index (0..15) of the state word the next step starts from.
extern uint32_t g_RndIndex;
// The seed last given to InitRandom.
extern uint32_t g_nRandSeed;
// While set, random_set_seed and randomize refuse to reseed (they report it and,
// when the report returns, reseed anyway). Rollback multiplayer sets it.
extern bool g_randomSeedGuard;

// A copy of the whole generator.
struct RndState {
    uint32_t state[16];  // word 0 first
    uint32_t index;
    uint32_t seed;
};

// Reseeds the generator.
void InitRandom(uint32_t seed);
void GetRndState(RndState& out);
void SetRndState(const RndState& in);

// One generator step; the value is the word the step wrote.
uint32_t ZZRandom();
// One step scaled to [0, range).
double fZZRandom(double range);
// One step reduced to [0, |n|); n = 0 gives the raw step output.
uint32_t ZZRandom(int n);

// ---- built-ins ----
void F_Random(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_RandomRange(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IRandom(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IRandomRange(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_RandomSetSeed(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_RandomGetSeed(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// randomize / randomise: reseeds from the clock; the result is the new seed.
void F_Randomize(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
