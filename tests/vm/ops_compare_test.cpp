// The comparison instruction on a hand-made stack: numbers with the tolerance,
// strings by bytes and against numbers and bools, identities, undefined, the
// pairs without a rule and the errors; then comparisons driving branches in
// assembled programs.
#include "ops_fixture.h"

#include "code_fixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace opsfix;

// Comparison kinds as DoSet takes them, in the second byte of the instruction word. Values 0, 7
// and 15 lie outside this list and are tried separately below.
enum : uint32_t { LT = 1, LE = 2, EQ = 3, NE = 4, GE = 5, GT = 6 };

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One row of a comparison table. The left operand is pushed first, so the right one ends on top of
// the stack. A null error means that no report is expected, and the result is checked even in rows
// that expect a fatal error.
struct SetCase {
    Arg left;
    Arg right;
    uint32_t kind;
    bool expected;
    const char* error = nullptr;
    bool fatal = false;
};

class CompareTest : public OpsTest {
protected:
    // The copy-on-write flag is a global that a test may clear. It is saved after the base set-up
    // and put back before the base tear-down, so the change stays within one test.
    void SetUp() override {
        OpsTest::SetUp();
        m_savedCopyOnWrite = g_fCopyOnWriteEnabled;
    }
    void TearDown() override {
        g_fCopyOnWriteEnabled = m_savedCopyOnWrite;
        OpsTest::TearDown();
    }

    // Runs each row on a fresh stack, so nothing left by one comparison can reach the next. The
    // trace names both operands and the kind, because a failed check would otherwise point only at
    // this shared loop.
    void Run(const std::vector<SetCase>& cases) {
        for (const SetCase& c : cases) {
            SCOPED_TRACE(Describe(c.left) + " cmp " + std::to_string(c.kind) + " " + Describe(c.right));
            Stack st;
            st.Push(c.left);
            st.Push(c.right);
            // The type of the right operand comes first in the word because that operand is on top
            // of the stack. Swapping the two types would make DoSet read operands of different
            // sizes at the wrong places.
            uint8_t* top = DoSet(Word(OP_SET, c.right.type, c.left.type, c.kind << 8), st.sp, nullptr, &m_exec);
            ExpectReported(c.error, c.fatal);
            // Whatever the operand sizes, both are popped and one four-byte integer is left, so
            // the new top is always four bytes below the end of the stack.
            EXPECT_EQ(top, st.End() - 4);
            EXPECT_EQ(VMRead<int32_t>(top), c.expected ? 1 : 0);
        }
    }

    uint8_t m_savedCopyOnWrite = 1;
};

// The values 1 and 1.000001 count as equal, so LT and NE fail while LE holds; a gap of 0.1 is
// outside the tolerance. The reference row compares only the low 32 bits, 7, and ignores the 5
// above them. In the int64 rows a wrapped subtraction INT64_MAX - INT64_MIN would give -1 and
// reverse the order.
TEST_F(CompareTest, NumbersWithinTheToleranceAreEqual) {
    Run({
        {D(0.1 + 0.2), D(0.3), EQ, true},
        {D(1), D(1.000001), LT, false},
        {D(1), D(1.000001), LE, true},
        {D(1), D(1.000001), NE, false},
        {D(1), D(1.1), LT, true},
        {D(1.1), D(1), GT, true},
        {D(1), D(1), GE, true},
        {D(1), D(2), NE, true},
        {I(5), D(5.000001), EQ, true},
        {D(5.000001), I(5), EQ, true},
        {VI(5), VR(5.000001), EQ, true},
        {VR(5.000001), I(5), EQ, true},
        {I(5), VR(5.000001), GE, true},
        {VR(2), VR(3), LT, true},
        {VR(2), D(3), GT, false},
        {D(2), VR(3), LE, true},
        {I(3), I(5), LT, true},
        {I(5), I(5), LE, true},
        {I(5), I(4), GT, true},
        {L(1LL << 40), I(1), GT, true},
        {B(1), I(1), EQ, true},
        {B(1), D(0.5), GT, true},
        {VK(VALUE_REF, (5LL << 32) | 7), I(7), EQ, true},
        // the extremes of int64 keep their order
        {L(INT64_MAX), L(INT64_MIN), GT, true},
        {L(INT64_MIN), L(INT64_MAX), LT, true},
    });
}

// Infinity minus infinity is NaN, so equal infinities cannot be recognised from their difference
// alone. Note that NE with NaN is true between two reals but false against an integer.
TEST_F(CompareTest, NotANumberAndInfinities) {
    Run({
        {D(kNaN), D(1), NE, true},
        {D(kNaN), D(1), EQ, false},
        {D(kNaN), D(1), LT, false},
        {D(1), D(kNaN), GE, false},
        {VR(kNaN), VR(kNaN), NE, true},
        {D(kInf), D(kInf), EQ, true},
        {D(-kInf), D(-kInf), LE, true},
        {D(kInf), D(-kInf), GT, true},
        // against an integer a NaN difference makes every comparison false
        {D(kNaN), I(1), NE, false},
        {D(kNaN), I(1), EQ, false},
        {I(1), VR(kNaN), NE, false},
    });
}

// Text that does not convert is simply unequal under EQ and NE, with no report. The ordering kinds
// do report, then go on with a substitute: "abc" becomes 0, and 0 < 12 is true. Against a bool,
// numeric text counts as true above one half, so "0.6" matches true and "0.5" matches false.
TEST_F(CompareTest, StringsAgainstNumbersAndBools) {
    Run({
        {S("12"), D(12), EQ, true},
        {D(12), S("12"), EQ, true},
        {S("abc"), D(12), EQ, false},
        {S("abc"), D(12), NE, true},
        {S("abc"), D(12), LT, true, "unable to convert string \"abc\" to float"},  // goes on with 0
        {I(12), S("12"), EQ, true},
        {L(7), S("0x7"), EQ, true},
        {I(1), S("x"), GE, true, "unable to convert string \"x\" to int64"},
        {VI(3), VS("2"), GT, true},
        {VS("2.5"), VR(2.5), EQ, true},
        {S(nullptr), D(0), EQ, false},  // the empty text is not a number
        {F(1.5f), S("1.5"), EQ, true},
        {B(1), S("TRUE"), EQ, true},
        {S("TRUE"), B(1), EQ, true},
        {B(1), S("0.6"), EQ, true},
        {B(0), S("false"), EQ, true},
        {B(0), S("0.5"), EQ, true},
        {B(1), S("yes"), EQ, false},
        {B(1), S("yes"), NE, true},
        {B(1), S("yes"), GT, true, "unable to convert string \"yes\" to bool"},  // goes on with false
    });
}

// The first differing byte decides, not the length: "b" is greater than "abc". When one text is a
// prefix of the other, the shorter is less. A null string equals the empty one.
TEST_F(CompareTest, StringsByTheirBytes) {
    Run({
        {S("abc"), S("abc"), EQ, true},
        {S("ab"), S("abc"), EQ, false},
        {S("ab"), S("abc"), NE, true},
        {S("ab"), S("abc"), LT, true},
        {S("b"), S("abc"), GT, true},
        {S("abc"), S("abd"), LE, true},
        {S("a"), S("a"), GE, true},
        {S("a"), S("a"), LT, false},
        {S(nullptr), S(""), EQ, true},
        {S(nullptr), S("a"), LT, true},
        {VS("x"), S("x"), NE, false},
        {VS("x"), VS("y"), GT, false},
    });
}

TEST_F(CompareTest, OneRecordOnBothSidesIsEqual) {
    RefString* shared = NewString("same");  // this test's reference
    shared->Inc();                           // and one for each stack entry
    shared->Inc();
    Stack st;
    // The entries are written by hand so that both hold the same pointer, each taking eight bytes
    // as the stack grows downwards. The count is 3 at this point, and the comparison must release
    // exactly two.
    st.sp -= 8;
    VMWrite<RefString*>(st.sp, shared);
    st.sp -= 8;
    VMWrite<RefString*>(st.sp, shared);
    uint8_t* top = DoSet(Word(OP_SET, VMT_STRING, VMT_STRING, EQ << 8), st.sp, nullptr, &m_exec);
    EXPECT_EQ(VMRead<int32_t>(top), 1);
    // Both references were released; this one keeps the record alive until now.
    EXPECT_EQ(shared->m_refCount, 1);
    shared->Dec();
}

TEST_F(CompareTest, IdentitiesAndUndefined) {
    // Array payloads here are only compared: releasing them must not touch them.
    g_fCopyOnWriteEnabled = 0;
    // Arrays and objects are ordered by payload, so 0x1000 is less than 0x2000. An array against a
    // number has an answer for EQ and NE, but ordering them is a fatal error. Undefined equals
    // undefined, which also makes LE true, and it differs from 0 and from the empty text.
    Run({
        {VK(VALUE_ARRAY, 0x1000), VK(VALUE_ARRAY, 0x1000), EQ, true},
        {VK(VALUE_ARRAY, 0x1000), VK(VALUE_ARRAY, 0x2000), EQ, false},
        {VK(VALUE_ARRAY, 0x1000), VK(VALUE_ARRAY, 0x2000), LT, true},
        {VK(VALUE_OBJECT, 0x10), VK(VALUE_PTR, 0x10), EQ, true},
        {VK(VALUE_OBJECT, 0x10), VK(VALUE_OBJECT, 0x20), NE, true},
        {VK(VALUE_OBJECT, 0x30), VK(VALUE_OBJECT, 0x20), GT, true},
        {VK(VALUE_ARRAY, 0x1000), D(1), EQ, false},
        {VK(VALUE_ARRAY, 0x1000), D(1), NE, true},
        {VK(VALUE_ARRAY, 0x1000), VK(VALUE_UNDEFINED), LT, false},
        {VK(VALUE_ARRAY, 0x1000), D(1), LT, false, "illegal array use", true},
        {D(1), VK(VALUE_ARRAY, 0x1000), GE, false, "illegal array use", true},
        {VK(VALUE_UNDEFINED), VK(VALUE_UNDEFINED), EQ, true},
        {VK(VALUE_UNDEFINED), VK(VALUE_UNDEFINED), LE, true},
        {VK(VALUE_UNDEFINED), VK(VALUE_UNDEFINED), LT, false},
        {VK(VALUE_UNDEFINED), D(0), EQ, false},
        {VK(VALUE_UNDEFINED), D(0), NE, true},
        {VK(VALUE_UNDEFINED), S(""), EQ, false},
        {VK(VALUE_UNDEFINED), VS("x"), NE, true},
    });
}

// A pair without a rule is unequal even when the values match, as 1.5f and 1.5 do, and it reports
// nothing. In the malformed cases the number in the message tells the side: 2 for the left
// operand, 1 for the right.
TEST_F(CompareTest, PairsWithoutARuleAndMalformedVariables) {
    Run({
        {F(1.5f), D(1.5), EQ, false},
        {F(1.5f), D(1.5), NE, true},
        {Other(), D(1), NE, true},
        {VK(VALUE_OBJECT, 0x10), D(16), EQ, false},
        {VK(VALUE_NULL), D(1), EQ, false, "DoSet :2: Malformed variable", true},
        {D(1), VK(VALUE_ACCESSOR), EQ, false, "DoSet :1: Malformed variable", true},
    });
}

TEST_F(CompareTest, TheToleranceIsTheRuntimeSetting) {
    // With 0.5, the values 1 and 1.4 are equal because they differ by 0.4, while 1 and 1.6 are
    // not. The integers 1 and 2 differ by a whole 1 and stay unequal.
    g_VQLMathEpsilon = 0.5;
    Run({
        {D(1), D(1.4), EQ, true},
        {VR(1), VR(1.4), LT, false},
        {I(1), I(2), EQ, false},
        {D(1), D(1.6), LT, true},
    });
    // With no tolerance the rounding shows: 0.1 + 0.2 is slightly more than 0.3.
    g_VQLMathEpsilon = 0.0;
    Run({{D(0.1 + 0.2), D(0.3), EQ, false}});
}

// A tolerance of 1 or more, a negative one or NaN: each kind is its tests of the difference d (d < -e, d <= e, both
// of -e <= d <= e, d < -e or d > e, d >= -e, d > e), for integers as for reals.
TEST_F(CompareTest, ToleranceOutsideTheUnitRange) {
    // The integers 1 and 2 give d = -1, inside the band from -1.5 to 1.5, so they are equal; 1 and
    // 3 give d = -2, outside it.
    g_VQLMathEpsilon = 1.5;
    Run({
        {I(1), I(2), EQ, true},
        {I(1), I(3), EQ, false},
        {I(1), I(2), LT, false},
        {VR(1), VR(3), LT, true},
        {VR(3), I(2), GT, false},
        {D(2), VR(1), LE, true},
    });
    // The band is now 0.5 <= d <= -0.5, which no difference can meet, so even 1 and 1 are unequal.
    // For 1 and 1.2, d = -0.2 is above -0.5, so GT holds although the left value is smaller.
    g_VQLMathEpsilon = -0.5;
    Run({
        {I(1), I(1), EQ, false},
        {I(1), I(1), NE, true},
        {I(1), I(1), LE, false},
        {VR(1), VR(1), GE, false},
        {VR(1), I(2), LT, true},
        {D(1), D(1.2), GT, true},
    });
    // Any test against NaN is false, so NE fails even for 1 and 2.
    g_VQLMathEpsilon = kNaN;
    Run({
        {I(1), I(1), EQ, false},
        {I(1), I(2), NE, false},
        {VR(1), VR(2), LT, false},
        {D(2), VR(1), GE, false},
    });
    g_VQLMathEpsilon = 0.0;
}

// With such a kind the right operand is dropped and the last four bytes of the left one become the
// result, reduced to 0 or 1. The right value 3 has no influence: a left 0 still gives 0.
TEST_F(CompareTest, KindOutsideTheTableKeepsTheBytesAsZeroOrOne) {
    struct Row {
        Arg left;
        uint32_t kind;
        int32_t expected;
    };
    const Row rows[] = {
        {I(5), 0, 1},
        {I(0), 7, 0},
        {VR(2), 0, 0},           // the last four bytes of a real variable: its kind word, 0
        {VS("3"), 15, 1},        // a string's kind word is 1
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(Describe(r.left));
        Stack st;
        st.Push(r.left);
        st.Push(I(3));
        uint8_t* top = DoSet(Word(OP_SET, VMT_INT32, r.left.type, r.kind << 8), st.sp, nullptr, &m_exec);
        EXPECT_EQ(top, st.End() - 4);
        EXPECT_EQ(VMRead<int32_t>(top), r.expected);
    }
    ExpectReported(nullptr, false);
}

// ---- comparisons driving branches ----

TEST_F(CompareTest, ProgramsBranchOnComparisons) {
    VM::Init();
    struct Program {
        const char* text;
        double expected;
    };
    // The first program returns 1 only if the sum equals 0.3 within the tolerance; otherwise bf
    // jumps to the part returning 0. In the second, dup keeps the counter, since the comparison
    // consumes its operands. At 10 the test 10 < 10 fails, bt falls through and the counter is
    // returned.
    const Program programs[] = {
        {"push.d 0.1\npush.d 0.2\nadd.d.d\npush.d 0.3\ncmp.d.d eq\nbf no\n"
         "push.d 1\nconv.d.v\nret.v\nno: push.d 0\nconv.d.v\nret.v",
         1},
        // count to ten
        {"push.i 0\nloop: push.i 1\nadd.i.i\ndup.i #0\npush.i 10\ncmp.i.i lt\nbt loop\nconv.i.v\nret.v", 10},
    };
    for (const Program& p : programs) {
        SCOPED_TRACE(p.text);
        auto code = codefix::MakeCode(p.text);
        RValue result = codefix::RunCode(code.get());
        // The kind is asserted before val is read, because val holds the number only when the
        // result is a real. Even the integer counter arrives as a real after its conversion to a
        // variable.
        ASSERT_EQ(KindOf(result), VALUE_REAL);
        EXPECT_EQ(result.val, p.expected);
        ExpectReported(nullptr, false);
    }
}

}  // namespace
