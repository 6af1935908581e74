/*
 * Checks small, separate helpers: a 32-bit hash, rounding to a power of two, cutting a path,
 * reading the environment, the microsecond clock and a backward search in UTF-8 text. Most tests
 * run a table or a short list of inputs against fixed results, and no test needs another to run
 * first. The path and environment helpers return heap copies that the caller must release with
 * ZZStrFree, while the search returns a pointer into the text it was given.
 */
#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "core/support.h"
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// The length is given apart from the data because some inputs contain zero bytes, where strlen
// would stop early.
struct MurmurCase {
    const char* data;
    int32_t length;
    uint32_t seed;
    uint32_t expected;
};

TEST(Murmurhash, MatchesPublishedVectors) {
    // The lengths cover each possible remainder after whole four-byte blocks: 4 leaves none, 13
    // leaves one, 2 leaves two and 43 leaves three. The seed 0x5082EDEE cancels the mixed block,
    // so that row gives the same hash as four zero bytes with seed 0.
    const MurmurCase cases[] = {
        {"", 0, 0, 0},
        {"", 0, 1, 0x514E28B7u},
        {"", 0, 0xFFFFFFFFu, 0x81F16F39u},
        {"\0\0\0\0", 4, 0, 0x2362F9DEu},
        {"\xff\xff\xff\xff", 4, 0, 0x76293B50u},
        {"\x21\x43\x65\x87", 4, 0, 0xF55B516Bu},
        {"\x21\x43\x65\x87", 4, 0x5082EDEEu, 0x2362F9DEu},
        {"\x21\x43\x65", 3, 0, 0x7E4A8634u},
        {"\x21\x43", 2, 0, 0xA0F7B07Au},
        {"\x21", 1, 0, 0x72661CF4u},
        {"aaaa", 4, 0x9747B28Cu, 0x5A97808Au},
        {"abc", 3, 0x9747B28Cu, 0xC84A62DDu},
        {"test", 4, 0, 0xBA6BD213u},
        {"Hello, world!", 13, 1234, 0xFAF6CDB3u},
        {"Hello, world!", 13, 0x9747B28Cu, 0x24884CBAu},
        {"The quick brown fox jumps over the lazy dog", 43, 0, 0x2E4FF723u},
        {"The quick brown fox jumps over the lazy dog", 43, 0x9747B28Cu, 0x2FA826CDu},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(murmurhash(c.data, c.length, c.seed), c.expected)
            << "length " << c.length << " seed " << std::hex << c.seed;
    }
}

// Five bytes are one block and one leftover byte. Loading a whole word for the leftover would mix
// in X, Y and Z.
TEST(Murmurhash, ReadsOnlyTheGivenBytes) {
    // Same leading bytes, different bytes past the length: same hash.
    EXPECT_EQ(murmurhash("abcdeXYZ", 5, 7), murmurhash("abcdeQRS", 5, 7));
    EXPECT_NE(murmurhash("abcde", 5, 7), murmurhash("abcdf", 5, 7));
}

// Above 0x80000000 the next power is 2 to the 32nd, which wraps to 0, so a caller that uses the
// result as a size must expect 0 for large input as well as for 0.
TEST(NextPowerOfTwo, RoundsUpAndWrapsAtTheTop) {
    const struct { uint32_t in, out; } cases[] = {
        {0, 0}, {1, 1}, {2, 2}, {3, 4}, {5, 8}, {8, 8}, {9, 16}, {1000, 1024},
        {0x40000001u, 0x80000000u}, {0x80000000u, 0x80000000u}, {0x80000001u, 0}, {0xFFFFFFFFu, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(NextPowerOfTwo(c.in), c.out) << c.in;
}

// Either slash counts as a separator, and the later one wins. Without keep, "/file" and "file.txt"
// both give an empty text, so only keep tells a file in the root from one with no directory.
TEST(ExtractFilePath, CutsAtTheLastSeparator) {
    const struct {
        const char* path;
        bool keep;
        const char* expected;
    } cases[] = {
        {"dir/sub/file.txt", false, "dir/sub"},
        {"dir/sub/file.txt", true, "dir/sub/"},
        {"file.txt", false, ""},
        {"file.txt", true, ""},
        {"/file", false, ""},
        {"/file", true, "/"},
        {"a\\b/c", false, "a\\b"},
        {"c:\\games\\x.dat", true, "c:\\games\\"},
        {"d\xC3\xA9/f", false, "d\xC3\xA9"},
        {"", true, ""},
    };
    for (const auto& c : cases) {
        char* got = ExtractFilePath(c.path, c.keep);
        ASSERT_NE(got, nullptr) << c.path;
        EXPECT_STREQ(got, c.expected) << c.path << " keep " << c.keep;
        ZZStrFree(got);
    }
}

TEST(EnvironmentGetVariable, CopiesTheValueOrGivesNull) {
    setenv("VQ_SUPPORT_TEST_VAR", "some value", 1);
    char* got = EnvironmentGetVariable("VQ_SUPPORT_TEST_VAR");
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, "some value");
    // A copy: changing the environment leaves it alone.
    setenv("VQ_SUPPORT_TEST_VAR", "other", 1);
    EXPECT_STREQ(got, "some value");
    ZZStrFree(got);

    unsetenv("VQ_SUPPORT_TEST_VAR");
    EXPECT_EQ(EnvironmentGetVariable("VQ_SUPPORT_TEST_VAR"), nullptr);
    EXPECT_EQ(EnvironmentGetVariable(nullptr), nullptr);
}

TEST(Timing, ClockStartsNearZeroAndRecordsItsBase) {
    timespec before{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &before);
    Timing_Init();
    timespec after{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &after);
    // Both bounds drop the part below a microsecond, for example 1 s and 2500 ns become 1000002,
    // so the base must be whole microseconds of this same raw clock to lie between them.
    const int64_t lo = static_cast<int64_t>(before.tv_sec) * 1000000 + before.tv_nsec / 1000;
    const int64_t hi = static_cast<int64_t>(after.tv_sec) * 1000000 + after.tv_nsec / 1000;
    EXPECT_GE(g_TimingStart, lo);
    EXPECT_LE(g_TimingStart, hi);

    int64_t t0 = Timing_Time();
    EXPECT_GE(t0, 0);
    int64_t prev = t0;
    for (int n = 0; n < 1000; ++n) {
        int64_t t = Timing_Time();
        // Equal readings are allowed, since two calls can fall within one microsecond.
        ASSERT_GE(t, prev);
        prev = t;
    }
}

TEST(Timing, SleepLastsAtLeastTheTimeAsked) {
    int64_t start = Timing_Time();
    // 20000 microseconds are 20 ms. There is no upper bound because the system may wake the thread
    // late.
    Timing_Sleep(20000);
    EXPECT_GE(Timing_Time() - start, 20000);
}

// ---- utf8_strrchr ----

TEST(Utf8Strrchr, FindsTheLastMatchingCharacter) {
    const char* t1 = "a/b\\c";
    // The two characters are alternatives and the later match wins: the backslash at 3 beats the
    // slash at 1. Passing one character twice searches for it alone.
    EXPECT_EQ(utf8_strrchr(t1, '\\', '/'), t1 + 3);
    EXPECT_EQ(utf8_strrchr(t1, '/', '/'), t1 + 1);
    const char* t2 = "a.b.c";
    EXPECT_EQ(utf8_strrchr(t2, '.', '.'), t2 + 3);
    EXPECT_EQ(utf8_strrchr("abc", '/', '/'), nullptr);
    const char* t3 = "abc";
    EXPECT_EQ(utf8_strrchr(t3, 0, 0), t3 + 3);  // the terminator counts
    const char* t4 = "/x";
    EXPECT_EQ(utf8_strrchr(t4, '/', '/'), t4);  // a match on the first byte
    EXPECT_EQ(utf8_strrchr("", '/', '/'), nullptr);
    EXPECT_EQ(utf8_strrchr(nullptr, '/', '/'), nullptr);
}

TEST(Utf8Strrchr, MatchesMultiByteCharactersAtTheirStart) {
    // "x", U+00E9, "y", U+20AC, "z", U+1F600
    const char* t = "x\xC3\xA9y\xE2\x82\xACz\xF0\x9F\x98\x80";
    // Offsets count bytes: the characters start at 0, 1, 3, 4, 7 and 8, and the result points at
    // the first byte of a form.
    EXPECT_EQ(utf8_strrchr(t, 0xE9, 0xE9), t + 1);
    EXPECT_EQ(utf8_strrchr(t, 0x20AC, 0x20AC), t + 4);
    EXPECT_EQ(utf8_strrchr(t, 0x1F600, 'x'), t + 8);
    EXPECT_EQ(utf8_strrchr(t, 'x', 'x'), t);
}

TEST(Utf8Strrchr, NeverDecodesFromAContinuationByte) {
    // The continuation byte 0xAF followed by '/' would read as the two-byte form
    // 0x3EF if decoding started there.
    EXPECT_EQ(utf8_strrchr("\xC3\xAF/", 0x3EF, 0x3EF), nullptr);
    const char* t = "\xC3\xAF/";
    // C3 AF decodes to 0xEF: 3 shifted left by six is 0xC0, plus 0x2F from the second byte. The
    // match is at the lead byte.
    EXPECT_EQ(utf8_strrchr(t, 0xEF, 0xEF), t);
}

TEST(Utf8Strrchr, FormCutByTheTerminatorIsNotReadPast) {
    // A four-byte lead with one continuation byte before the terminator, in a block
    // of exactly that size: reading on would leave the block.
    auto* buf = static_cast<char*>(malloc(3));
    // This lead byte announces three more bytes, but the block ends after two. The search must
    // notice the terminator inside the form and still be able to report it as a match at offset 2.
    buf[0] = '\xF0';
    buf[1] = '\x9F';
    buf[2] = '\0';
    EXPECT_EQ(utf8_strrchr(buf, 'Z', 'Z'), nullptr);
    EXPECT_EQ(utf8_strrchr(buf, 0, 0), buf + 2);
    free(buf);
}

}  // namespace
