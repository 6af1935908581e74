// The shared value comparison with its tolerance, and the one-cell operation.
#include "core/array.h"
#include "core/ref_string.h"
#include "core/value.h"
#include "core_error_capture.h"
#include "io/value_compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

RValue Num(double d) {
    RValue v{};
    v.val = d;
    v.kind = VALUE_REAL;
    return v;
}
// A bool keeps its payload as the real 1.0 or 0.0, so building a number and changing the kind is
// enough.
RValue Bool(bool b) {
    RValue v = Num(b ? 1.0 : 0.0);
    v.kind = VALUE_BOOL;
    return v;
}
RValue I32(int32_t i) {
    RValue v{};
    v.v32 = i;
    v.kind = VALUE_INT32;
    return v;
}
RValue I64(int64_t i) {
    RValue v{};
    v.v64 = i;
    v.kind = VALUE_INT64;
    return v;
}
RValue Ref(uint32_t type, int32_t index) {
    RValue v{};
    // The type fills the high 32 bits and the index the low 32. Going through uint32_t stops a
    // negative index from spreading its sign into the type: type 0x2000002 with index 3 gives
    // 0x0200000200000003.
    v.v64 = (static_cast<int64_t>(type) << 32) | static_cast<uint32_t>(index);
    v.kind = VALUE_REF;
    return v;
}
RValue Undef() {
    RValue v{};
    v.kind = VALUE_UNDEFINED;
    return v;
}

// Holds a string value for the length of a scope and releases its text record at the end, so tests
// can pass v around without freeing it.
struct Str {
    RValue v{};
    explicit Str(const char* t) { ZZCreateString(&v, t); }
    ~Str() { FREE_RValue(&v); }
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ValueCompare, PairsFollowTheRuleTable) {
    Str s10("10"), sAbc("abc"), sA("a"), sB("b"), sTrue("true"), sEmpty(""), s5("5");
    RValue missing{};
    missing.kind = VALUE_STRING;  // a string without a text record
    // Expected results are 0 for equal, -1 for less, 1 for greater and -2 for no order. A 1 also
    // marks some pairs that have no order, such as text that does not convert, whichever side it
    // stands on.
    struct Case {
        RValue a, b;
        int32_t expected;
        const char* what;
    } cases[] = {
        {Num(0.1 + 0.2), Num(0.3), 0, "tolerance"},
        {Num(1.0), Num(1.00000002), -1, "outside tolerance"},
        {Num(16777216.0), I32(16777217), 0, "single precision against int32"},
        {Num(kInf), Num(kInf), 0, "equal infinities"},
        {Num(kInf), Num(-kInf), 1, "opposite infinities"},
        {Num(kNaN), Num(1.0), -2, "NaN against number"},
        {Num(kNaN), Bool(true), -2, "NaN against bool"},
        {Num(kNaN), Num(kNaN), -2, "NaN against NaN"},
        {Num(kNaN), I32(1), 1, "NaN against int32"},
        {Num(kNaN), I64(1), 1, "NaN against int64"},
        {Num(kNaN), s5.v, 1, "NaN against numeric text"},
        {s10.v, Num(10.0), 0, "numeric text"},
        {sAbc.v, Num(10.0), 1, "text that does not convert"},
        {Num(10.0), sAbc.v, 1, "number against text that does not convert"},
        {I32(5), s5.v, 0, "int32 against text"},
        {s5.v, I64(6), -1, "text against int64"},
        {Bool(true), sTrue.v, 0, "bool against text"},
        {sA.v, sB.v, -1, "texts"},
        {missing, sEmpty.v, 0, "missing text equals empty"},
        {missing, sA.v, 1, "missing text against text"},
        {sA.v, missing, 1, "text against missing text"},
        {I32(-1), I32(1), -1, "int32"},
        {I32(3), Ref(0x2000002, 3), 0, "int32 against ref"},
        {Ref(0x2000002, 1), Ref(0x2000004, 0), -1, "refs by whole payload"},
        {I32(-1), I64(1), -1, "int32 sign-extended"},
        {Bool(true), I32(1), 0, "bool against int32"},
        {I64(2), Bool(true), 1, "int64 against bool"},
        {Undef(), Undef(), 0, "undefined"},
        {Undef(), Num(0.0), -2, "undefined against number"},
        {Num(0.0), Undef(), -2, "number against undefined"},
    };
    // With a tolerance of 1e-08, 0.1 + 0.2 equals 0.3, while 1.0 and 1.00000002 are 2e-08 apart
    // and differ. 16777217 is 2^24 + 1, which single precision rounds to 16777216, hence the 0 in
    // that row. For refs the type sits in the high half and outweighs the index.
    for (const Case& c : cases) EXPECT_EQ(ZZCompareVal(&c.a, &c.b, 1e-08, false), c.expected) << c.what;
}

TEST(ValueCompare, ArraysCompareByRecord) {
    RValue a{}, b{};
    a.kind = b.kind = VALUE_ARRAY;
    RefDynamicArrayOfRValue recA{}, recB{};
    // The values borrow records that live on the stack, so they are not released with FREE_RValue.
    a.pRefArray = &recA;
    b.pRefArray = &recB;
    EXPECT_EQ(ZZCompareVal(&a, &a, 1e-08, false), 0);
    // Both records are empty, yet they differ: identity of the record decides, not the contents.
    EXPECT_EQ(ZZCompareVal(&a, &b, 1e-08, false), 1);
    RValue u = Undef(), n = Num(1);
    EXPECT_EQ(ZZCompareVal(&a, &u, 1e-08, false), 1);
    // An array against another kind gives 1 from either side, unlike undefined against a number,
    // which gives -2.
    EXPECT_EQ(ZZCompareVal(&n, &a, 1e-08, false), 1);
}

TEST(ValueCompare, UnsetAgainstANumberIsAnError) {
    CoreErrors().Clear();
    RValue unset{};
    unset.kind = VALUE_UNSET;
    RValue n = Num(1);
    // The result alone looks like equality, so the reported error is what tells the two apart. The
    // captured errors are cleared before and after to keep tests from seeing each other's
    // messages.
    EXPECT_EQ(ZZCompareVal(&unset, &n, 1e-08, false), 0);
    EXPECT_NE(CoreErrors().first.find("Cannot compare unset variables"), std::string::npos);
    CoreErrors().Clear();
}

TEST(ValueCompare, PrecisionTakesTheMagnitude) {
    // theprec is shared by the whole program, so the old value is put back at the end.
    const double saved = theprec;
    DS_SetPrecision(-0.5);
    EXPECT_EQ(theprec, 0.5);
    DS_SetPrecision(saved);
}

TEST(ValueCompare, CellOperations) {
    Str ab("ab"), cd("cd");
    RValue cell{};
    COPY_RValue(&cell, &ab.v);
    // Operation 2 adds, which for two texts means joining them. The source ab must stay untouched,
    // since it is copied into the cell again further down.
    DoOperation(2, &cell, &cd.v);
    EXPECT_STREQ(RValue_StringText(cell), "abcd");

    RValue five = Num(5);
    // A number added to a cell that holds text replaces the text. The next addition then finds a
    // number and sums: 5 + 5 = 10.
    DoOperation(2, &cell, &five);
    ASSERT_EQ(KindOf(cell), VALUE_REAL);
    EXPECT_EQ(cell.val, 5.0);
    DoOperation(2, &cell, &five);
    EXPECT_EQ(cell.val, 10.0);
    RValue three = Num(3);
    // Operation 3 multiplies, 10 * 3 = 30. On a text cell it changes nothing, and neither does the
    // unknown operation 9.
    DoOperation(3, &cell, &three);
    EXPECT_EQ(cell.val, 30.0);

    COPY_RValue(&cell, &ab.v);
    DoOperation(3, &cell, &three);
    EXPECT_STREQ(RValue_StringText(cell), "ab");
    DoOperation(9, &cell, &three);
    EXPECT_STREQ(RValue_StringText(cell), "ab");

    // Two long texts are joined in full.
    std::string long1(700, 'x'), long2(700, 'y');
    Str l1(long1.c_str()), l2(long2.c_str());
    COPY_RValue(&cell, &l1.v);
    DoOperation(2, &cell, &l2.v);
    EXPECT_EQ(std::string(RValue_StringText(cell)), long1 + long2);
    // The cell is a plain RValue without the destructor of Str, so it has to be released by hand.
    FREE_RValue(&cell);
}

}  // namespace
