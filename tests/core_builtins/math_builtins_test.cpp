// The math built-ins: edge values, the tolerance rules, the single-precision
// geometry, the variadic statistics and the native sign / degtorad routines.
#include "core/builtin_call.h"
#include "core/convert_fixture.h"

#include "core/math_builtins.h"
#include "core/random.h"
#include "vm/ops_compare.h"

#include <gmock/gmock.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;

// Both infinities go through the same tables as ordinary numbers, so the cases below can pin what
// each routine does at the ends of the double range.
constexpr double kInf = std::numeric_limits<double>::infinity();
// std::nan is an ordinary library call rather than a constant expression, hence const here and not
// constexpr.
const double kNaN = std::nan("");
// These digits round to the double nearest pi. Many expected values are built from it and compared
// exactly, so a shorter constant would break them.
constexpr double kPi = 3.141592653589793;

// The tests change two pieces of global state, the math tolerance and the random generator. The
// fixture saves both and puts them back, so a test may set either one freely.
class MathBuiltinsTest : public ConvertFixture {
protected:
    // The tolerance is fixed at 0.00001 because the square root and inverse sine cases depend on
    // it: an overshoot of 0.000001 must pass and one of 0.1 must fail.
    void SetUp() override {
        ConvertFixture::SetUp();
        m_savedEpsilon = g_VQLMathEpsilon;
        g_VQLMathEpsilon = 0.00001;
        GetRndState(m_savedRandom);
    }
    // Restores the saved state before the base fixture shuts down. This matters after the square
    // root test, which leaves the tolerance at 0.01, and the choose test, which reseeds the
    // generator.
    void TearDown() override {
        g_VQLMathEpsilon = m_savedEpsilon;
        SetRndState(m_savedRandom);
        ConvertFixture::TearDown();
    }

    double m_savedEpsilon = 0.0;
    RndState m_savedRandom{};
};

// NaN matches NaN; otherwise an exact match, including the sign of zero.
void ExpectSame(double actual, double expected, const std::string& what) {
    // NaN is unequal to itself, so an equality check would fail even on the right answer. The
    // early return also leaves the sign bit of a NaN unchecked.
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << what << " gave " << actual;
        return;
    }
    EXPECT_EQ(actual, expected) << what;
    // 0.0 and -0.0 compare equal, so only the sign bit separates them. Without this check,
    // round(-0.5) could return -0.0 unnoticed.
    EXPECT_EQ(std::signbit(actual), std::signbit(expected)) << what << ": sign of zero";
}

// One row of a table test. Arguments are plain doubles, so a case that needs a string or a missing
// argument has to be written out by hand.
struct Case {
    const char* what;
    PFUNC_BUILTIN handler;
    std::vector<double> args;
    double expected;
};

// Wraps the numbers as real values, calls the handler and compares the result exactly. The checks
// are non-fatal, so a bad row is reported by its label and the rest still run. Only the returned
// number is compared; error text is not looked at.
void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        std::vector<RValue> args;
        for (double d : c.args) args.push_back(Num(d));
        ExpectSame(CallReal(c.handler, args), c.expected, c.what);
    }
}

// Halves round to the even neighbour: 0.5 gives 0, 1.5 and 2.5 both give 2, and 3.5 gives 4. At
// 2^52+1 doubles are one apart, so adding 0.5 and flooring would land on 2^52+2; the row demands
// the input back. Finite values beyond the 64-bit integer range stop at plus or minus 2^63, while
// infinities and NaN pass through.
TEST_F(MathBuiltinsTest, IntegerPartsAndSign) {
    RunCases({
        {"abs -3.5", F_Abs, {-3.5}, 3.5},
        {"abs -0", F_Abs, {-0.0}, 0.0},
        {"round 0.5", F_Round, {0.5}, 0.0},
        {"round 1.5", F_Round, {1.5}, 2.0},
        {"round 2.5", F_Round, {2.5}, 2.0},
        {"round 3.5", F_Round, {3.5}, 4.0},
        {"round -0.5 (no negative zero)", F_Round, {-0.5}, 0.0},
        {"round -2.5", F_Round, {-2.5}, -2.0},
        {"round -2.6", F_Round, {-2.6}, -3.0},
        {"round 2^52+1", F_Round, {4503599627370497.0}, 4503599627370497.0},
        {"round 1e20 saturates", F_Round, {1e20}, 9223372036854775808.0},
        {"round -1e20 saturates", F_Round, {-1e20}, -9223372036854775808.0},
        {"round inf", F_Round, {kInf}, kInf},
        {"round -inf", F_Round, {-kInf}, -kInf},
        {"round NaN", F_Round, {kNaN}, kNaN},
        {"floor -1.5", F_Floor, {-1.5}, -2.0},
        {"ceil -1.5", F_Ceil, {-1.5}, -1.0},
        {"sign 5", F_Sign, {5}, 1.0},
        {"sign -2", F_Sign, {-2}, -1.0},
        {"sign -0", F_Sign, {-0.0}, 0.0},
        {"sign NaN", F_Sign, {kNaN}, -1.0},
        {"frac -1.25", F_Frac, {-1.25}, -0.25},
        {"frac 3.75", F_Frac, {3.75}, 0.75},
    });
    // Calls the native routines directly, without argument conversion. They must agree with the
    // built-ins, including -1 for NaN.
    EXPECT_EQ(ZZVQL_sign(kNaN), -1.0);
    EXPECT_EQ(ZZVQL_sign(-0.0), 0.0);
    EXPECT_EQ(ZZVQL_degtorad(180.0), kPi);
}

TEST_F(MathBuiltinsTest, PowersLogarithmsAndTrigonometry) {
    // Expected values spell out the order of operations, such as (30 * pi) / 180, because another
    // order may round differently and the comparison is exact. For the same reason dcos 90 expects
    // the tiny non-zero cosine of the double pi / 2, not 0.
    RunCases({
        {"sqr -3", F_Sqr, {-3}, 9.0},
        {"exp 0", F_Exp, {0}, 1.0},
        {"ln 1", F_Ln, {1}, 0.0},
        // log2 divides by the constant ln 2 rather than calling a base-2 logarithm.
        {"log2 2^31", F_Log2, {2147483648.0}, 31.000000000000004},
        {"log10 1000", F_Log10, {1000}, 3.0},
        {"dsin 30", F_DSin, {30}, std::sin((30 * kPi) / 180)},
        {"dcos 90 is not snapped", F_DCos, {90}, std::cos(kPi / 2)},
        {"dtan 45", F_DTan, {45}, std::tan((45 * kPi) / 180)},
        {"darctan 1", F_DArcTan, {1}, 45.0},
        {"arctan2 reads y first", F_ArcTan2, {1, -1}, std::atan2(1.0, -1.0)},
        {"darctan2 -1 0", F_DArcTan2, {-1, 0}, -90.0},
        {"degtorad 180", F_DegToRad, {180}, kPi},
        {"radtodeg pi", F_RadToDeg, {kPi}, 180.0},
        {"power 2 10", F_Power, {2, 10}, 1024.0},
        {"logn 2 8", F_Logn, {2, 8}, std::log(8.0) / std::log(2.0)},
        {"logn 10 1000", F_Logn, {10, 1000}, std::log(1000.0) / std::log(10.0)},
    });
    // The table repeats the quotient of logarithms, so this line checks independently that the
    // answer really is close to 3.
    EXPECT_NEAR(CallReal(F_Logn, {Num(2), Num(8)}), 3.0, 1e-15);
}

TEST_F(MathBuiltinsTest, LognReadsItsSecondArgumentFirst) {
    // Neither string is a number, so whichever argument is read first causes the report. The
    // argument number in the message therefore reveals the reading order.
    Val a("x"), b("y");
    ResetErrors();
    CallBuiltin(F_Logn, {a.v, b.v}, "logn");
    // The first report ends the game; later ones are ignored.
    EXPECT_THAT(LastError(), HasSubstr("logn argument 2 incorrect type"));
}

TEST_F(MathBuiltinsTest, SquareRootTolerance) {
    RunCases({
        {"sqrt 9", F_Sqrt, {9}, 3.0},
        {"sqrt -0.000001 within tolerance", F_Sqrt, {-0.000001}, 0.0},
        {"sqrt inf", F_Sqrt, {kInf}, kInf},
    });
    // Inputs outside the tolerance, each with its report. NaN has its own message, since a
    // less-than-zero test is false for NaN.
    struct Bad {
        double x;
        const char* message;
    };
    for (const Bad& b : {Bad{-0.1, "Cannot apply sqrt to negative number."}, Bad{kNaN, "Cannot apply sqrt to NaN"},
                         Bad{-kInf, "Cannot apply sqrt to negative number."}}) {
        // Clears the previous row's report; otherwise the first message would stand and the later
        // rows would be checked against it.
        ResetErrors();
        RValue r = CallBuiltin(F_Sqrt, {Num(b.x)}, "sqrt");
        EXPECT_THAT(LastError(), HasSubstr(b.message)) << b.x;
        // A failed call still yields a real 0, so the result has a defined kind and value after
        // the error.
        EXPECT_EQ(KindOf(r), VALUE_REAL);
        EXPECT_EQ(r.val, 0.0);
    }
    // A wider tolerance admits more.
    g_VQLMathEpsilon = 0.01;
    ResetErrors();
    EXPECT_EQ(CallReal(F_Sqrt, {Num(-0.005)}), 0.0);
    EXPECT_EQ(LastError(), "");
}

TEST_F(MathBuiltinsTest, InverseSineAndCosine) {
    // Widened to double, 0.1f is about 0.10000000149, far enough from 0.1 to change the arcsine.
    const float tenth = 0.1f;
    RunCases({
        // arcsin alone reads a float: asin of the float nearest 0.1, not of 0.1.
        {"arcsin 0.1", F_ArcSin, {0.1}, std::asin(static_cast<double>(tenth))},
        {"arcsin 1.000001 clamps", F_ArcSin, {1.000001}, kPi / 2},
        {"arcsin -1.000001 clamps", F_ArcSin, {-1.000001}, -kPi / 2},
        {"darcsin 0.1 reads a double", F_DArcSin, {0.1}, (std::asin(0.1) * 180) / kPi},
        {"arccos 1.000001 clamps", F_ArcCos, {1.000001}, 0.0},
        {"arccos -1", F_ArcCos, {-1}, kPi},
        {"darccos 0.5", F_DArcCos, {0.5}, (std::acos(0.5) * 180) / kPi},
    });
    // Confirms that the float and double readings give different results here; if they agreed, the
    // first row above would prove nothing.
    EXPECT_NE(CallReal(F_ArcSin, {Num(0.1)}), std::asin(0.1));

    struct Bad {
        PFUNC_BUILTIN handler;
        double x;
        const char* message;
    };
    // The degree versions report under the radian names: darcsin says arcsin() and darccos says
    // arccos(). 1.1 is 0.1 past the limit, well beyond the tolerance that lets 1.000001 clamp.
    const Bad bad[] = {
        {F_ArcSin, 1.1, "Error in function arcsin()."},   {F_DArcSin, -1.1, "Error in function arcsin()."},
        {F_ArcCos, 1.1, "Error in function arccos()."},   {F_DArcCos, kNaN, "Error in function arccos()."},
        {F_ArcSin, kNaN, "Error in function arcsin()."},
    };
    for (const Bad& b : bad) {
        ResetErrors();
        RValue r = CallBuiltin(b.handler, {Num(b.x)});
        EXPECT_THAT(LastError(), HasSubstr(b.message)) << b.x;
        EXPECT_EQ(KindOf(r), VALUE_REAL);
        EXPECT_EQ(r.val, 0.0);
    }
}

TEST_F(MathBuiltinsTest, ClampLerpAndFusedMultiplyAdd) {
    // With reversed bounds the upper one wins: 5 is raised to 10, then lowered to 0. Applying the
    // bounds the other way round would give 10. The dot products pair the first vector with the
    // second, so 1 2 3 4 is 1*3 + 2*4 = 11.
    RunCases({
        {"clamp 5 into 10..0 gives hi", F_Clamp, {5, 10, 0}, 0.0},
        {"clamp -1 into 0..1", F_Clamp, {-1, 0, 1}, 0.0},
        {"clamp 0.5 into 0..1", F_Clamp, {0.5, 0, 1}, 0.5},
        {"clamp NaN", F_Clamp, {kNaN, 0, 1}, kNaN},
        {"lerp 1 3 0.5", F_Lerp, {1, 3, 0.5}, 2.0},
        // One rounding: (0.9 - 0.1) * 0.3 + 0.1 rounded twice gives 0.33999999999999997.
        {"lerp is fused", F_Lerp, {0.1, 0.9, 0.3}, 0.34},
        {"dot_product 1 2 3 4", F_DotProduct, {1, 2, 3, 4}, 11.0},
        {"dot_product is fused", F_DotProduct, {0.1, 0.7, 1.1, 0.1}, 0.18000000000000002},
        {"dot_product_3d", F_DotProduct_3D, {1, 2, 3, 4, 5, 6}, 32.0},
    });
}

TEST_F(MathBuiltinsTest, Epsilon) {
    struct Step {
        double set;
        double expected;
    };
    // The rows build on each other, so their order matters. Setting 0 leaves 1e-11, and the next
    // three rows expect that value still. Infinity is refused after 0.999, which therefore stays.
    const Step steps[] = {{0.001, 0.001}, {0, 1e-11},     {1, 1e-11},    {-0.5, 1e-11},
                          {kNaN, 1e-11},  {0.999, 0.999}, {kInf, 0.999}, {0.00001, 0.00001}};
    for (const Step& s : steps) {
        RValue r = CallBuiltin(F_MathSetEpsilon, {Num(s.set)});
        // The setter returns undefined, so the stored value has to be read back through the
        // getter.
        EXPECT_EQ(KindOf(r), VALUE_UNDEFINED);
        EXPECT_EQ(CallReal(F_MathGetEpsilon, {}), s.expected) << "after setting " << s.set;
    }
}

TEST_F(MathBuiltinsTest, MinAndMaxReturnTheWinningArgumentItself) {
    // The string "5" competes by its numeric value, but if it wins it comes back as a string.
    Val five("5");
    RValue r = CallBuiltin(F_Min, {five.v, Num(3)});
    EXPECT_EQ(KindOf(r), VALUE_REAL);
    EXPECT_EQ(r.val, 3.0);

    // The result must share the argument's string and add one reference, which the caller has to
    // release. A copy would fail the pointer check, and a missing reference would make the later
    // free release the argument's own.
    const int before = five.str()->m_refCount;
    r = CallBuiltin(F_Max, {five.v, Num(3)});
    ASSERT_EQ(KindOf(r), VALUE_STRING);
    EXPECT_EQ(r.pRefString, five.str());
    EXPECT_EQ(five.str()->m_refCount, before + 1);
    FREE_RValue(&r);

    // Ties keep the earliest argument.
    Val two("2");
    // "2" and 2 are equal, so only the kind of the result shows which one was kept.
    r = CallBuiltin(F_Min, {two.v, Num(2)});
    EXPECT_EQ(KindOf(r), VALUE_STRING);
    FREE_RValue(&r);

    // NaN neither replaces nor is replaced: in first place it stays to the end, while in 1, NaN, 3
    // it is passed over and 3 still beats 1.
    RunCases({
        {"min of nothing", F_Min, {}, 0.0},
        {"max of nothing", F_Max, {}, 0.0},
        {"max NaN first stays", F_Max, {kNaN, 5}, kNaN},
        {"max NaN later is skipped", F_Max, {1, kNaN, 3}, 3.0},
        {"min of several", F_Min, {4, -2, 7, -2.5, 0}, -2.5},
    });
}

TEST_F(MathBuiltinsTest, MeanAndMedian) {
    // The median is the element at index n / 2 after sorting. For 1 2 3 4 that is index 2, giving
    // 3 with no averaging; for -1 3 4 7 9 it is 4.
    RunCases({
        {"mean of nothing", F_Mean, {}, 0.0},
        {"mean 1..4", F_Mean, {1, 2, 3, 4}, 2.5},
        {"median of nothing", F_Median, {}, 0.0},
        {"median 5", F_Median, {5}, 5.0},
        {"median even count takes the upper middle", F_Median, {1, 2, 3, 4}, 3.0},
        {"median unsorted", F_Median, {9, -1, 4, 7, 3}, 4.0},
    });
    // NaN breaks the ordering; the sort must still finish within the array.
    const double r = CallReal(F_Median, {Num(3), Num(kNaN), Num(1), Num(kNaN), Num(2)});
    // Which element lands in the middle is left open, so any of the inputs is accepted. A value
    // from outside the array would most likely match none of them.
    EXPECT_TRUE(std::isnan(r) || r == 1.0 || r == 2.0 || r == 3.0) << r;
}

TEST_F(MathBuiltinsTest, ChooseTakesOneStep) {
    InitRandom(0);
    Val a("a"), b("b"), c("c");
    RValue r = CallBuiltin(F_Choose, {a.v, b.v, c.v});
    // The first step after seeding with 0 is 0xCF0C5FEC, which leaves 1 modulo 3.
    ASSERT_EQ(KindOf(r), VALUE_STRING);
    // Remainder 1 selects the second argument, and comparing string pointers identifies it
    // exactly.
    EXPECT_EQ(r.pRefString, b.str());
    FREE_RValue(&r);
    // This is the second number of the sequence, which shows that the call used up exactly one.
    EXPECT_EQ(ZZRandom(), 0xE6E40FCEu);

    // Reseeding restarts the sequence, so the first number must still be unused after the empty
    // call.
    InitRandom(0);
    RValue none = CallBuiltin(F_Choose, {});
    EXPECT_EQ(KindOf(none), VALUE_REAL);
    EXPECT_EQ(none.val, 0.0);
    EXPECT_EQ(ZZRandom(), 0xCF0C5FECu) << "no arguments, no step";
}

TEST_F(MathBuiltinsTest, SinglePrecisionGeometry) {
    // Angles run anticlockwise with y pointing down, so an offset of (0, 10) is 270 degrees. Angle
    // differences fall in the range from -180 up to but not including 180: 10 - 350 = -340 becomes
    // 20, and 180 becomes -180. Near 540 floats are 1/16384 apart, so 0.1 comes back as 1638/16384
    // = 0.0999755859375. Length components snap only when slightly larger in magnitude than a
    // whole number: 3.00004 becomes 3, but 2.99996 stays.
    RunCases({
        {"point_distance 3 4 5", F_PointDistance, {0, 0, 3, 4}, 5.0},
        {"point_distance is single precision", F_PointDistance, {0, 0, 1, 1}, static_cast<double>(1.4142135f)},
        {"point_distance_3d", F_PointDistance_3D, {1, 2, 3, 4, 6, 15}, 13.0},
        {"point_direction down", F_PointDirection, {0, 0, 0, 10}, 270.0},
        {"point_direction up", F_PointDirection, {0, 0, 0, -10}, 90.0},
        {"point_direction none", F_PointDirection, {5, 5, 5, 5}, 0.0},
        {"point_direction up-right", F_PointDirection, {0, 0, 10, -10}, 45.0},
        {"point_direction down-right", F_PointDirection, {0, 0, 10, 10}, 315.0},
        {"point_direction left", F_PointDirection, {0, 0, -10, 0}, 180.0},
        // The cosine of 90 degrees in float (about -4.4e-8) snaps to a negative zero.
        {"lengthdir_x 10 90", F_LengthDirX, {10, 90}, -0.0},
        {"lengthdir_x 10 0", F_LengthDirX, {10, 0}, 10.0},
        {"lengthdir_y 10 90", F_LengthDirY, {10, 90}, -10.0},
        {"lengthdir_x snaps 3.00004", F_LengthDirX, {3.00004, 0}, 3.0},
        {"lengthdir_x snaps -2.00003", F_LengthDirX, {-2.00003, 0}, -2.0},
        {"lengthdir_x keeps 2.99996", F_LengthDirX, {2.99996, 0}, static_cast<double>(2.99996f)},
        {"angle_difference 10 350", F_MathAngleDifference, {10, 350}, 20.0},
        {"angle_difference 350 10", F_MathAngleDifference, {350, 10}, -20.0},
        {"angle_difference 180 0", F_MathAngleDifference, {180, 0}, -180.0},
        {"angle_difference 0 180", F_MathAngleDifference, {0, 180}, -180.0},
        // 0.1 + 540 is rounded in float before the final subtraction.
        {"angle_difference is single precision", F_MathAngleDifference, {0.1, 0}, 0.0999755859375},
        {"dot_product_normalised orthogonal", F_DotProduct_Normalised, {1, 0, 0, 1}, 0.0},
        {"dot_product_normalised opposite", F_DotProduct_Normalised, {2, 0, -5, 0}, -1.0},
        {"dot_product_normalised zero vector", F_DotProduct_Normalised, {0, 0, 1, 1}, kNaN},
        {"dot_product_3d_normalised parallel", F_DotProduct_3D_Normalised, {0, 0, 2, 0, 0, 7}, 1.0},
        {"dot_product_3d_normalised zero vector", F_DotProduct_3D_Normalised, {0, 0, 0, 1, 2, 3}, kNaN},
    });
}

TEST_F(MathBuiltinsTest, FewerArgumentsThanReadAreReportedAsUndefined) {
    // angle_difference is registered with one argument but reads two.
    ResetErrors();
    CallBuiltin(F_MathAngleDifference, {Num(10)}, "angle_difference");
    EXPECT_THAT(LastError(), HasSubstr("angle_difference argument 2 incorrect type (undefined)"));

    ResetErrors();
    // Arguments 3 and 4 are both missing, and the message names the one read first. Each then
    // counts as 0, so the distance from (3, 4) to (0, 0) is 5.
    const double d = CallReal(F_PointDistance, {Num(3), Num(4)}, "point_distance");
    EXPECT_THAT(LastError(), HasSubstr("point_distance argument 3 incorrect type (undefined)"));
    EXPECT_EQ(d, 5.0);
}

TEST_F(MathBuiltinsTest, ReadersConvertStrings) {
    Val minus("-2.5"), digits("16");
    EXPECT_EQ(CallReal(F_Abs, {minus.v}), 0.0) << "the real reader refuses a leading minus";
    // Drops anything left by the refused conversion, so the calls below start afresh.
    ResetErrors();
    EXPECT_EQ(CallReal(F_Sqrt, {digits.v}), 4.0);
    // The float reader takes a leading minus.
    EXPECT_EQ(CallReal(F_LengthDirX, {minus.v, Num(0)}), -2.5);
}

}  // namespace
