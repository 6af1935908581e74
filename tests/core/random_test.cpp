// The process-wide generator: its load-time state, output vectors after a seed,
// state save and restore, and the random-number built-ins.
#include "builtin_call.h"
#include "convert_fixture.h"

#include "core/random.h"

#include <gmock/gmock.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Captured before any test draws: the generator as the program loaded it. The
// state array is constant-initialised, so it is in place before this runs.
const RndState g_loadState = [] {
    // This runs during static initialisation, before a fixture has seeded anything, so later tests
    // cannot disturb the copy that LoadTimeStateIsSeedZero checks.
    RndState s{};
    GetRndState(s);
    return s;
}();

// Gives each test a private view of the one process-wide generator. SetUp copies its state and
// TearDown writes it back, so seeding and drawing in a test do not leak into the next. The
// read-only seed guard is cleared at both ends, because a test that stops early could leave it
// set.
class RandomTest : public ConvertFixture {
protected:
    void SetUp() override {
        ConvertFixture::SetUp();
        GetRndState(m_saved);
        g_randomSeedGuard = false;
    }
    void TearDown() override {
        g_randomSeedGuard = false;
        SetRndState(m_saved);
        ConvertFixture::TearDown();
    }

    // Reseeds on every call, so the result depends only on the arguments and element n is draw n
    // counted from 0. The shared generator is left advanced by count steps.
    static std::vector<uint32_t> Draws(uint32_t seed, int count) {
        InitRandom(seed);
        std::vector<uint32_t> out;
        for (int i = 0; i < count; ++i) out.push_back(ZZRandom());
        return out;
    }

    RndState m_saved{};
};

constexpr uint32_t kSeedZeroWords[16] = {0x26,   0xA2,   0x237,  0x762,  0x1842, 0x4F5D, 0x351, 0xAFB,
                                         0x2402, 0x75BC, 0x809F, 0xA42C, 0x1844, 0x4F64, 0x368, 0xB46};

TEST_F(RandomTest, LoadTimeStateIsSeedZero) {
    EXPECT_EQ(0, std::memcmp(g_loadState.state, kSeedZeroWords, sizeof(kSeedZeroWords)));
    EXPECT_EQ(g_loadState.index, 0u);
    EXPECT_EQ(g_loadState.seed, 0u);

    // Seeding with 777 first moves the state away from seed zero, so the comparison below passes
    // only if InitRandom(0) rewrites the words, index and seed.
    InitRandom(777);
    InitRandom(0);
    RndState s{};
    GetRndState(s);
    EXPECT_EQ(0, std::memcmp(s.state, kSeedZeroWords, sizeof(kSeedZeroWords)));
    EXPECT_EQ(s.index, 0u);
    EXPECT_EQ(s.seed, 0u);
    EXPECT_EQ(CallReal(F_RandomGetSeed, {}), 0.0);
}

// Outputs of a reference WELL512a started from the same seeded words. Draw 16
// and beyond have wrapped the index once.
TEST_F(RandomTest, OutputVectorsAfterSeed) {
    struct Case {
        uint32_t seed;
        int draw;
        uint32_t expected;
    };
    const Case cases[] = {
        {0, 0, 0xCF0C5FEC},     {0, 1, 0xE6E40FCE},     {0, 2, 0x4D8D590E},
        {12345, 0, 0x9F2E1BC8}, {12345, 1, 0xEA6D9B00}, {12345, 15, 0x53BBF5D7},
        {12345, 16, 0xF34E2E2D}, {12345, 17, 0x43E78AF1}, {12345, 999, 0xEC6A2AFE},
        {0xFFFFFFFF, 0, 0x012963B2}, {0xFFFFFFFF, 1, 0xD56008E0},
    };
    for (const Case& c : cases) {
        // Draws are numbered from 0, so draw 16 needs 17 outputs and back() is the one wanted.
        const std::vector<uint32_t> draws = Draws(c.seed, c.draw + 1);
        EXPECT_EQ(draws.back(), c.expected) << "seed " << c.seed << " draw " << c.draw;
    }
}

TEST_F(RandomTest, SeedZeroBuiltinsGiveKnownValues) {
    InitRandom(0);
    EXPECT_DOUBLE_EQ(CallReal(F_Random, {Num(1)}), 0.8087825728580356);
    // The second call yields draw 1 divided by 2^32, which shows that random consumes one step per
    // call.
    EXPECT_EQ(CallReal(F_Random, {Num(1)}), 0xE6E40FCE / 4294967296.0);

    InitRandom(0);
    // The upper bound is inclusive, so the reduction is modulo 11. Draws 0 and 1 combine to
    // 0x66E40FCECF0C5FEC, which leaves remainder 2.
    EXPECT_EQ(CallReal(F_IRandom, {Num(10)}), 2.0);
    EXPECT_EQ(ZZRandom(), 0x4D8D590Eu) << "irandom takes exactly two steps";

    InitRandom(0);
    EXPECT_EQ(fZZRandom(8.0), 0xCF0C5FEC / 4294967296.0 * 8.0);
}

TEST_F(RandomTest, DegenerateArgumentsStillAdvance) {
    InitRandom(0);
    // A zero range still uses up a draw: the next raw output is draw 1, not draw 0. Scripts that
    // replay a seed depend on this step count.
    EXPECT_EQ(CallReal(F_Random, {Num(0)}), 0.0);
    EXPECT_EQ(ZZRandom(), 0xE6E40FCEu);

    InitRandom(0);
    EXPECT_EQ(CallReal(F_IRandom, {Num(0)}), 0.0);
    EXPECT_EQ(ZZRandom(), 0x4D8D590Eu);

    InitRandom(0);
    EXPECT_EQ(CallReal(F_RandomRange, {Num(3), Num(3)}), 3.0);
    EXPECT_EQ(ZZRandom(), 0xE6E40FCEu);
}

TEST_F(RandomTest, RangesStayInsideTheirBounds) {
    InitRandom(99);
    std::set<double> irandomNeg, irandomRange;
    for (int i = 0; i < 400; ++i) {
        const double r = CallReal(F_Random, {Num(-5)});
        // A factor in [0, 1) times -5 can reach 0 but not -5, so the open end is the negative one.
        EXPECT_TRUE(r > -5.0 && r <= 0.0) << r;
        irandomNeg.insert(CallReal(F_IRandom, {Num(-3)}));
        irandomRange.insert(CallReal(F_IRandomRange, {Num(7), Num(2)}));
        const double rr = CallReal(F_RandomRange, {Num(-2.5), Num(4)});
        EXPECT_TRUE(rr >= -2.5 && rr < 4.0) << rr;
    }
    // Comparing whole sets checks two things at once: no value fell outside the range, and both
    // end values were drawn within the 400 rounds. The fixed seed keeps this repeatable.
    EXPECT_EQ(irandomNeg, (std::set<double>{-3, -2, -1, 0}));
    EXPECT_EQ(irandomRange, (std::set<double>{2, 3, 4, 5, 6, 7}));
}

TEST_F(RandomTest, RangeArgumentsInEitherOrderGiveTheSameDraw) {
    InitRandom(4242);
    const double forward = CallReal(F_RandomRange, {Num(1), Num(5)});
    const double iforward = CallReal(F_IRandomRange, {Num(-10), Num(1000)});
    InitRandom(4242);
    // Each call advances the shared state, so these two must run in the same order as the forward
    // pair to meet the same draws.
    EXPECT_EQ(CallReal(F_RandomRange, {Num(5), Num(1)}), forward);
    EXPECT_EQ(CallReal(F_IRandomRange, {Num(1000), Num(-10)}), iforward);
}

TEST_F(RandomTest, IntegerDrawsAtTheEndsOfTheInt64Range) {
    // The reader saturates these to the int64 extremes; the width arithmetic must
    // neither overflow nor divide by zero.
    InitRandom(0);
    // Draw 0 is the low word and the lower 31 bits of draw 1 are the high word, giving a
    // non-negative 63-bit number, here 0x66E40FCECF0C5FEC. It is smaller than the saturated width,
    // so the reduction leaves it unchanged.
    const uint64_t r = 0xCF0C5FECull | (static_cast<uint64_t>(0xE6E40FCEu & 0x7FFFFFFFu) << 32);
    EXPECT_EQ(CallReal(F_IRandom, {Num(1e19)}), static_cast<double>(r));
    InitRandom(0);
    EXPECT_EQ(CallReal(F_IRandom, {Num(-1e19)}), -static_cast<double>(r));
    InitRandom(0);
    // The result is the lowest int64 plus the draw. The sum is formed unsigned and then cast,
    // since the width of the full range does not fit a signed 64-bit integer.
    EXPECT_EQ(CallReal(F_IRandomRange, {Num(-1e19), Num(1e19)}),
              static_cast<double>(static_cast<int64_t>(0x8000000000000000ull + r)));
    InitRandom(0);
    EXPECT_EQ(CallReal(F_IRandomRange, {Num(5), Num(5)}), 5.0);
}

TEST_F(RandomTest, IntegerReductionUsesTheMagnitude) {
    InitRandom(31);
    const uint32_t raw = ZZRandom();
    const uint32_t rawNext = ZZRandom();
    InitRandom(31);
    // A range of 0 returns the raw draw instead of dividing by zero.
    EXPECT_EQ(ZZRandom(0), raw);
    EXPECT_EQ(ZZRandom(-6), rawNext % 6);
    InitRandom(31);
    // The magnitude of INT32_MIN is 2^31, which int32 cannot hold, so the reduction has to be done
    // unsigned.
    EXPECT_EQ(ZZRandom(INT32_MIN), raw % 0x80000000u);
}

TEST_F(RandomTest, SetSeedReadsAnUnsignedSeed) {
    // A seed of -1 wraps to 4294967295, so the first draw matches the 0xFFFFFFFF row of the output
    // vectors.
    RValue r = CallBuiltin(F_RandomSetSeed, {Num(-1)});
    EXPECT_EQ(KindOf(r), VALUE_REAL);
    EXPECT_EQ(r.val, 0.0);
    EXPECT_EQ(CallReal(F_RandomGetSeed, {}), 4294967295.0);
    EXPECT_EQ(ZZRandom(), 0x012963B2u);

    Val text("12345");
    CallBuiltin(F_RandomSetSeed, {text.v});
    EXPECT_EQ(ZZRandom(), 0x9F2E1BC8u);
}

TEST_F(RandomTest, RandomizeSeedsFromTheClockAndReportsTheSeed) {
    const double seed = CallReal(F_Randomize, {});
    EXPECT_EQ(CallReal(F_RandomGetSeed, {}), seed);
    RndState after{}, expected{};
    GetRndState(after);
    // The chosen seed cannot be known in advance, so the test feeds the reported one back through
    // InitRandom and expects an identical state.
    InitRandom(static_cast<uint32_t>(seed));
    GetRndState(expected);
    EXPECT_EQ(0, std::memcmp(&after, &expected, sizeof(RndState)));
}

TEST_F(RandomTest, SeedGuardReportsAndReseedsWhenTheReportReturns) {
    struct Case {
        PFUNC_BUILTIN handler;
        std::vector<RValue> args;
    };
    const Case cases[] = {{F_RandomSetSeed, {Num(5)}}, {F_Randomize, {}}};
    for (const Case& c : cases) {
        // Starting from seed 1 lets the last check of the loop tell a reseed from a call that left
        // the generator alone.
        InitRandom(1);
        ResetErrors();
        g_randomSeedGuard = true;
        CallBuiltin(c.handler, c.args);
        g_randomSeedGuard = false;
        EXPECT_THAT(LastError(), ::testing::HasSubstr("The random number seed is set to be read-only"));
        EXPECT_NE(g_nRandSeed, 1u);
    }
    ResetErrors();
    CallBuiltin(F_RandomSetSeed, {Num(6)});
    EXPECT_EQ(LastError(), "");
}

TEST_F(RandomTest, SavedStateReplaysTheSameDraws) {
    InitRandom(2024);
    for (int i = 0; i < 5; ++i) ZZRandom();  // move the index off 0
    RndState saved{};
    GetRndState(saved);
    std::vector<uint32_t> first;
    // Forty draws run through the 16 state words more than twice, so the replay also covers words
    // rewritten after the save.
    for (int i = 0; i < 40; ++i) first.push_back(ZZRandom());
    // Overwrites words, index and seed, so the replay can succeed only from the saved copy.
    InitRandom(1);
    SetRndState(saved);
    EXPECT_EQ(g_RndIndex, saved.index);
    EXPECT_EQ(g_nRandSeed, 2024u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(ZZRandom(), first[i]) << i;

    // A saved index out of range (from a damaged save) never addresses past the words.
    saved.index = 0xFFFFFFF3u;
    SetRndState(saved);
    // Only the bound is checked, not which index is chosen; the draw after it then runs from that
    // index.
    EXPECT_LT(g_RndIndex, 16u);
    ZZRandom();
}

TEST_F(RandomTest, MissingArgumentsAreReportedNotReadPastTheArray) {
    ResetErrors();
    const double r = CallReal(F_RandomRange, {Num(4)}, "random_range");
    EXPECT_THAT(LastError(), ::testing::HasSubstr("random_range argument 2 incorrect type (undefined)"));
    // After the report returns, the call still gives a number, within the range spanned by 0 and
    // the one argument supplied.
    EXPECT_TRUE(r >= 0.0 && r < 4.0);
}

TEST_F(RandomTest, UnconvertibleArgumentRaisesTheReaderMessage) {
    ResetErrors();
    Val text("abc");
    // The text does not convert to a number, so the error is recorded and the call still returns,
    // with 0.
    EXPECT_EQ(CallReal(F_IRandom, {text.v}, "irandom"), 0.0);
    EXPECT_THAT(LastError(), ::testing::HasSubstr("irandom argument 1 incorrect type (string) expecting a Number"));
}

}  // namespace
