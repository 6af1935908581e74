/*
 * Checks how text becomes int32, int64, double and bool values at two levels. The tryParse
 * functions return success and write the value through a pointer, while the ConvertStringTo
 * functions return the value, set a failed flag and raise an error when asked to. Most tests walk
 * a table of texts with the expected verdict and value, and seed the output first so that a
 * missing write shows. The strict-conversion setting and the error display are globals shared by
 * the tests, so the fixture resets them before and after each one.
 */
#include "core/ref_string.h"
#include "vm/error.h"
#include "core/number_parse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

class NumberParse : public ::testing::Test {
protected:
    void SetUp() override {
        g_strictStringNumberConversion = true;
        aborterror = false;
        Display_Error_Occurred = false;
    }
    void TearDown() override {
        g_strictStringNumberConversion = true;
        aborterror = false;
        Display_Error_Occurred = false;
    }
    // The message of the last error shown; the report around it ends with it.
    static bool LastErrorEndsWith(const std::string& message) {
        // The message pointer can be null when no error has been shown; an empty report then fails
        // the comparison with any real message.
        std::string report = Display_Error_Message != nullptr && Display_Error_Message->Get() != nullptr
                                 ? Display_Error_Message->Get()
                                 : std::string();
        // The length test must come first: with a report of 3 characters and a message of 5, the
        // unsigned subtraction would wrap to a huge position and compare would throw.
        return report.size() >= message.size() && report.compare(report.size() - message.size(), message.size(), message) == 0;
    }
};

// `value` counts even when `ok` is false, because a failed parse still writes what it read so far:
// "15 " fails with 15, and "abc" fails with 0.
struct Int32Case {
    const char* text;
    bool ok;
    int32_t value;
};

// The number is read wide and then cut to 32 bits, so an oversized value is no failure: 4294967297
// is 2^32 + 1 and leaves 1, and 2147483648 is 2^31, whose bits are INT32_MIN. Underscores may
// follow a digit but not open the number.
TEST_F(NumberParse, Int32Table) {
    const Int32Case cases[] = {
        {"0x1F", true, 31},
        {"0b101", true, 5},
        {"1_000_000", true, 1000000},
        {"0xFF_FF", true, 65535},
        {"0xff_ff", false, 255},     // lower-case digit cannot open a group
        {"0xF_Fa", true, 0xFFa},     // ...but may continue one
        {"12_", true, 12},           // trailing separators are fine
        {"12__", true, 12},
        {"1__2", true, 12},          // runs of separators count as one
        {"12_x", false, 12},
        {"", false, 0},
        {"0x", false, 0},
        {"0b", false, 0},
        {"0b102", false, 2},         // 2 is not a binary digit
        {"0b1_2", false, 1},
        {"0B101", false, 0},         // only lower-case prefixes select a base
        {"0XFF", false, 0},
        {"4294967297", true, 1},     // low 32 bits
        {"-42", true, -42},
        {"+7", true, 7},
        {"  15", true, 15},
        {"15 ", false, 15},
        {"-", false, 0},
        {"_12", false, 0},
        {"-1_500", true, -1500},
        {"0x-1F", true, -31},        // the sign comes after the base prefix
        {"0x0x1F", true, 31},        // and an inner 0x is the usual hexadecimal prefix
        {"2147483648", true, INT32_MIN},
        {"99999999999999999999", true, -1},  // saturates at 2^63-1; low 32 bits all ones
        {"1.5", false, 1},
        {"abc", false, 0},
    };
    for (const Int32Case& c : cases) {
        // 12345 is not an expected value in the table, so a parser that left the output untouched
        // would be caught on the failing rows too.
        int32_t v = 12345;
        EXPECT_EQ(tryParseInt32(c.text, &v), c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

// The 32-bit parser rejects trailing text even under the loose setting, where the 64-bit parser
// accepts the same "12abc".
TEST_F(NumberParse, Int32IgnoresStrictSetting) {
    g_strictStringNumberConversion = false;
    int32_t v = 0;
    EXPECT_FALSE(tryParseInt32("12abc", &v));
    EXPECT_EQ(v, 12);
}

// The setting changes only the verdict, not the number, so one `value` serves both: "12abc" gives
// 12 either way, but succeeds only under the loose rule.
struct Int64Case {
    const char* text;
    bool strictOk;
    bool looseOk;
    int64_t value;
};

// Here 4294967297 survives whole, unlike in the 32-bit table. The loose rule still needs at least
// one digit, so "", "x1" and a bare "0x" fail under both settings.
TEST_F(NumberParse, Int64Table) {
    const Int64Case cases[] = {
        {"12abc", false, true, 12},
        {"9223372036854775807", true, true, INT64_MAX},
        {"18446744073709551615", true, true, -1},              // read as unsigned
        {"99999999999999999999", true, true, -1},              // saturates at 2^64-1
        {"-5", true, true, -5},
        {"0xFFFFFFFFFFFFFFFF", true, true, -1},
        {"0x1_0000_0000", true, true, 0x100000000LL},
        {"0b1111_0000", true, true, 240},
        {"4294967297", true, true, 4294967297LL},
        {"1 ", false, true, 1},
        {"", false, false, 0},
        {"x1", false, false, 0},
        {"0x", false, false, 0},
    };
    for (const Int64Case& c : cases) {
        int64_t v = 777;
        g_strictStringNumberConversion = true;
        EXPECT_EQ(tryParseInt64(c.text, &v), c.strictOk) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
        // Seeded again, or the second parse could pass on the value left by the first.
        v = 777;
        g_strictStringNumberConversion = false;
        EXPECT_EQ(tryParseInt64(c.text, &v), c.looseOk) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

struct DoubleCase {
    const char* text;
    bool strictOk;
    bool looseOk;
    double value;
};

TEST_F(NumberParse, DoubleTable) {
    const DoubleCase cases[] = {
        {"1.5e3", true, true, 1500.0},
        {"1_000", false, true, 1.0},          // no separators in decimal reals
        {"ref 12", true, true, 12.0},
        {"ref 12x", false, true, 12.0},
        {"ref x", false, false, 0.0},
        {"Ref 12", false, false, 0.0},
        {"0xFF", true, true, 255.0},
        {"0xFF_FF", true, true, 65535.0},
        {"0xFFFFFFFFFFFFFFFF", true, true, -1.0},  // the 64 bits as a signed integer
        {"0b11", true, true, 3.0},
        {"0xZZ", false, false, 0.0},
        {"   2.25", true, true, 2.25},
        {"2.25   ", false, true, 2.25},
        {"-.5", true, true, -0.5},
        {"+3.", true, true, 3.0},
        {"1e", false, true, 1.0},
        {"1E-2", true, true, 0.01},
        {"1e999", true, true, std::numeric_limits<double>::infinity()},
        {"-1e999", true, true, -std::numeric_limits<double>::infinity()},
        {"1e-999", true, true, 0.0},
        {"INF", true, true, std::numeric_limits<double>::infinity()},
        {"-Infinity", true, true, -std::numeric_limits<double>::infinity()},
        {"0X10", false, true, 0.0},           // upper-case X is no prefix: the 0 is read
        {"+-1", false, false, 0.0},
        {"", false, false, 0.0},
        {"   ", false, false, 0.0},
        {".", false, false, 0.0},
        {"abc", false, false, 0.0},
    };
    for (const DoubleCase& c : cases) {
        double v = 777.0;
        g_strictStringNumberConversion = true;
        EXPECT_EQ(tryParseDouble(c.text, &v), c.strictOk) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
        v = 777.0;
        g_strictStringNumberConversion = false;
        EXPECT_EQ(tryParseDouble(c.text, &v), c.looseOk) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

// These words stand apart from the table because NaN compares unequal to itself, so EXPECT_EQ
// could not check them.
TEST_F(NumberParse, DoubleNotANumberWords) {
    double v = 0.0;
    EXPECT_TRUE(tryParseDouble("nan", &v));
    EXPECT_TRUE(std::isnan(v));
    EXPECT_TRUE(tryParseDouble("-NaN", &v));
    EXPECT_TRUE(std::isnan(v));
}

// The numeric parsers write 0 for null text, but the bool parser writes only on success.
TEST_F(NumberParse, NullTextIsNotANumber) {
    int32_t i32 = 5;
    int64_t i64 = 5;
    double d = 5.0;
    bool b = true;
    EXPECT_FALSE(tryParseInt32(nullptr, &i32));
    EXPECT_FALSE(tryParseInt64(nullptr, &i64));
    EXPECT_FALSE(tryParseDouble(nullptr, &d));
    EXPECT_FALSE(tryParseBool(nullptr, &b));
    EXPECT_EQ(i32, 0);
    EXPECT_EQ(i64, 0);
    EXPECT_EQ(d, 0.0);
    EXPECT_TRUE(b);  // left alone
}

// Number text counts as true above 0.5, so 0.6 is true while 0.5 and -3 are false; NaN is not
// above anything and gives false. The words true and false ignore case.
TEST_F(NumberParse, BoolTable) {
    struct Case {
        const char* text;
        bool ok;
        bool value;
    };
    const Case cases[] = {
        {"0.6", true, true}, {"0.5", true, false}, {"TRUE", true, true},   {"tRuE", true, true},
        {"False", true, false}, {"1", true, true}, {"-3", true, false},    {"0x1", true, true},
        {"nan", true, false},
    };
    for (const Case& c : cases) {
        // Starting from the opposite of the expected value proves that the parser wrote it.
        bool b = !c.value;
        EXPECT_EQ(tryParseBool(c.text, &b), c.ok) << c.text;
        EXPECT_EQ(b, c.value) << c.text;
    }
    // Each bad text is tried over both true and false, since a single start value could not tell
    // an untouched output from one written with that same value.
    for (const char* bad : {"yes", "", " true", "truex", "1abc"}) {
        bool b = true;
        EXPECT_FALSE(tryParseBool(bad, &b)) << bad;
        EXPECT_TRUE(b) << bad;  // left alone on failure
        b = false;
        EXPECT_FALSE(tryParseBool(bad, &b)) << bad;
        EXPECT_FALSE(b) << bad;
    }
}

TEST_F(NumberParse, ConvertSucceedsQuietly) {
    // The flag starts as true, so a conversion must clear it on success and not merely leave it
    // alone.
    bool failed = true;
    EXPECT_EQ(ConvertStringToDouble("2.5", true, &failed), 2.5);
    EXPECT_FALSE(failed);
    failed = true;
    EXPECT_EQ(ConvertStringToInt64("0x10", true, &failed), 16);
    EXPECT_FALSE(failed);
    failed = true;
    EXPECT_TRUE(ConvertStringToBool("true", true, &failed));
    EXPECT_FALSE(failed);
    failed = true;
    EXPECT_FALSE(ConvertStringToBool("0", true, &failed));
    EXPECT_FALSE(failed);
    EXPECT_FALSE(Display_Error_Occurred);
}

// The "%s%d" row shows that the text reaches the message unchanged and is not taken as a format.
TEST_F(NumberParse, ConvertFailuresRaiseTheirMessages) {
    struct Case {
        const char* text;
        int kind;  // 0 double, 1 int64, 2 bool
        const char* message;
    };
    const Case cases[] = {
        {"12abc", 0, "unable to convert string \"12abc\" to float"},
        {"12abc", 1, "unable to convert string \"12abc\" to int64"},
        {"yes", 2, "unable to convert string \"yes\" to bool"},
        {"%s%d", 0, "unable to convert string \"%s%d\" to float"},
    };
    for (const Case& c : cases) {
        // Cleared for each row, or the error raised by an earlier one would satisfy the checks
        // below.
        aborterror = false;
        Display_Error_Occurred = false;
        bool failed = false;
        // Two rows share kind 0; the first character tells "12abc", which yields 12, from "%s%d",
        // which yields 0.
        switch (c.kind) {
        case 0:
            // Under the strict rule the number read is still the result.
            EXPECT_EQ(ConvertStringToDouble(c.text, true, &failed), c.text[0] == '1' ? 12.0 : 0.0);
            break;
        case 1: EXPECT_EQ(ConvertStringToInt64(c.text, true, &failed), 12); break;
        default: EXPECT_FALSE(ConvertStringToBool(c.text, true, &failed)); break;
        }
        EXPECT_TRUE(failed) << c.text;
        EXPECT_TRUE(Display_Error_Occurred) << c.text;
        EXPECT_TRUE(LastErrorEndsWith(c.message));
    }
}

// With the raise argument false, the flag is the caller's only sign of failure, since 0 and false
// are also valid results.
TEST_F(NumberParse, ConvertWithoutRaiseOnlyReportsFailure) {
    bool failed = false;
    EXPECT_EQ(ConvertStringToInt64("abc", false, &failed), 0);
    EXPECT_TRUE(failed);
    failed = false;
    EXPECT_FALSE(ConvertStringToBool("maybe", false, &failed));
    EXPECT_TRUE(failed);
    failed = false;
    EXPECT_EQ(ConvertStringToDouble("", false, &failed), 0.0);
    EXPECT_TRUE(failed);
    EXPECT_FALSE(Display_Error_Occurred);
}

// Under the loose rule trailing text is no failure, so no error appears even though raising is
// asked for.
TEST_F(NumberParse, ConvertFollowsStrictSetting) {
    g_strictStringNumberConversion = false;
    bool failed = true;
    EXPECT_EQ(ConvertStringToDouble("3.5kg", true, &failed), 3.5);
    EXPECT_FALSE(failed);
    EXPECT_EQ(ConvertStringToInt64("12abc", true, &failed), 12);
    EXPECT_FALSE(failed);
    EXPECT_FALSE(Display_Error_Occurred);
}

// A negative number is written as a minus sign and its magnitude in the given radix, not as two's
// complement: -5 in base 2 is "-101". INT32_MIN is the edge case, as its magnitude does not fit in
// an int32. The longest text, base 2 with sign and terminator, takes 34 characters of the buffer.
TEST_F(NumberParse, ZzitoaWritesTheRadix) {
    char buf[40];
    EXPECT_STREQ(zzitoa(255, buf, 16), "ff");
    EXPECT_STREQ(zzitoa(-5, buf, 2), "-101");
    EXPECT_STREQ(zzitoa(INT32_MIN, buf, 10), "-2147483648");
}

}  // namespace
