/*
 * Computes the numeric built-ins: rounding, roots, logarithms, trigonometry, choice among
 * arguments, averages and plane or space geometry. Each F_ function takes its arguments from args
 * and leaves its answer in result, except F_MathSetEpsilon, which writes the shared
 * g_VQLMathEpsilon instead. That tolerance then decides which slightly out-of-range inputs F_Sqrt
 * and the inverse sine and cosine still accept. One-argument functions, F_ArcSin apart, read
 * through Real1; those with two to six go through FixedArgs, and the variadic ones index args
 * directly and so must check argc first. Distances, directions and normalised products are worked
 * out in float, so widening an intermediate value would change their results.
 */
#include "core/math_builtins.h"

#include "core/arguments.h"
#include "core/builtin_args.h"
#include "core/random.h"
#include "core/error.h"
#include "vm/ops_compare.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr float kPiF = 3.1415927f;

void SetNumber(RValue& result, double d) { RValue_SetReal(result, d); }

// Kept out of line so that the FixedArgs object is set up only on the rare path, when the argument
// is absent or is not a plain real.
[[gnu::noinline]] double Real1Padded(RValue* args, int argc) {
    FixedArgs<1> a(args, argc);
    return ZZGetReal(a.get(), 0);
}
// A real given, the usual argument, is read where it lies, so that the
// built-in's own code needs no frame.
double Real1(RValue* args, int argc) {
    // The count has to be tested before the kind, because args[0] may not be read when argc is 0.
    if (argc >= 1 && KindOf(args[0]) == VALUE_REAL) [[likely]]
        return args[0].val;
    return Real1Padded(args, argc);
}

// Angles are converted by multiplying first and dividing second.
double DegToRad(double x) { return (x * kPi) / 180.0; }
double RadToDeg(double x) { return (x * 180.0) / kPi; }

// The argument of the inverse sine and cosine may overshoot [-1, 1] by the
// comparison tolerance; NaN never lies inside.
bool WithinUnitRange(double x) {
    // Read afresh on every call, so a change made by F_MathSetEpsilon applies to the next check.
    // Both ends of the widened range are included.
    const double e = g_VQLMathEpsilon;
    return x >= -1.0 - e && x <= 1.0 + e;
}

// Needed after the tolerance check: a value such as 1.000000001 may pass it, yet std::asin and
// std::acos give NaN for anything beyond 1.
double ClampUnit(double x) { return x < -1.0 ? -1.0 : (x > 1.0 ? 1.0 : x); }

// Reads an inverse sine or cosine argument. False (the result already the
// number 0 and the error raised) when it lies outside the tolerated range.
bool ReadUnitArgument(RValue& result, RValue* args, int argc, const char* message, double& x) {
    // On failure x keeps the raw argument, so callers must return at once and leave the result as
    // it was set here.
    x = Real1(args, argc);
    if (WithinUnitRange(x)) {
        x = ClampUnit(x);
        return true;
    }
    // The result is stored before the error is raised, so it already holds a defined number
    // whatever the error call does.
    SetNumber(result, 0.0);
    ZZErrorC(message);
    return false;
}

// Each text serves both the radian and the degree form of its function.
constexpr const char* kArcSinError = "Error in function arcsin().";
constexpr const char* kArcCosError = "Error in function arccos().";

// Nearest integral value, ties to even, independent of the rounding mode.
double RoundHalfEven(double x) {
    // With r the floor, diff lies in [0, 1) for finite x. 2.5 gives r = 2 and diff = 0.5, and
    // since 2 is even it stays 2; 3.5 has the odd floor 3 and goes up to 4. For -2.5 the floor is
    // -3, whose fmod is -1, not 0, so it becomes -2. Testing against 0.0 rather than 1.0 is what
    // makes negative odd floors work.
    double r = std::floor(x);
    const double diff = x - r;
    if (diff > 0.5 || (diff == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
    return r;
}

// Through a signed 64-bit integer with saturation.
double SaturateToInt64(double r) {
    // Casting a double outside the int64_t range is undefined, so both limits are handled before
    // the cast. The upper test uses >= because 2^63 itself no longer fits. NaN would slip past
    // both tests, so the caller has to filter it out. The trip through an integer also turns -0.0
    // into 0.0.
    if (r >= 9223372036854775808.0) return static_cast<double>(INT64_MAX);
    if (r < -9223372036854775808.0) return static_cast<double>(INT64_MIN);
    return static_cast<double>(static_cast<int64_t>(r));
}

// A length-and-direction component drops a fraction below 0.0001 so that axis
// directions give whole numbers.
float SnapToWhole(float v) {
    // Truncation goes towards zero, so only a small excess is dropped: 5.00004 becomes 5, while
    // 2.99999 has the fraction 0.99999 and is returned unchanged.
    const float whole = std::trunc(v);
    const float fraction = v - whole;
    return std::fabs(fraction) < 0.0001f ? whole : v;
}

// The index of the argument that wins by the predicate on the arguments read as
// reals; ties and NaN keep the earlier winner. Every argument is read, in order.
template <typename Better>
int WinningArgument(RValue* args, int argc, Better better) {
    int winner = 0;
    // Reads argument 0 unconditionally, so argc must be at least 1. If this first value is NaN,
    // every later comparison is false and index 0 wins; a NaN further on simply never wins.
    double m = ZZGetReal(args, 0);
    for (int i = 1; i < argc; ++i) {
        const double v = ZZGetReal(args, i);
        if (better(v, m)) {
            m = v;
            winner = i;
        }
    }
    return winner;
}

}  // namespace

// The tolerance plays no part here: only an exact zero gives 0. NaN fails both tests and gives -1.
double ZZVQL_sign(double x) {
    if (x > 0.0) return 1.0;
    if (x == 0.0) return 0.0;
    return -1.0;
}

// Gives code outside this file access to the same conversion the built-ins use, as DegToRad itself
// is local to it.
double ZZVQL_degtorad(double x) { return DegToRad(x); }

// Ascending order for qsort. The sign of the difference is tested instead of converting the
// difference to int, which would turn 0.5 into 0 and make 1.0 and 1.5 count as equal.
int FUNC_double_sort(const void* a, const void* b) {
    const double d = *static_cast<const double*>(a) - *static_cast<const double*>(b);
    if (d < 0.0) return -1;
    if (d == 0.0) return 0;
    return 1;
}

// ---- one and two arguments ----

void F_Abs(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetNumber(result, std::fabs(Real1(args, argc)));
}

void F_Round(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const double x = Real1(args, argc);
    // Infinities and NaN bypass the integer step and come back unchanged; finite values beyond the
    // 64-bit range are held at its ends. F_Floor and F_Ceil have no such limit.
    SetNumber(result, std::isfinite(x) ? SaturateToInt64(RoundHalfEven(x)) : x);
}

void F_Floor(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetNumber(result, std::floor(Real1(args, argc)));
}

void F_Ceil(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetNumber(result, std::ceil(Real1(args, argc)));
}

void F_Sign(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetNumber(result, ZZVQL_sign(Real1(args, argc)));
}

void F_Frac(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const double x = Real1(args, argc);
    // The fraction keeps the sign of x: -1.25 gives -0.25, not 0.75. An infinite x gives NaN,
    // being infinity minus infinity.
    SetNumber(result, x - std::trunc(x));
}

void F_Sqrt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const double x = Real1(args, argc);
    // Inputs from minus the tolerance up to 0 count as rounding noise and give 0 without an error.
    // NaN fails this comparison too, which is why the error branch has to tell the two cases
    // apart.
    if (x >= -g_VQLMathEpsilon) {
        SetNumber(result, x > 0.0 ? std::sqrt(x) : 0.0);
        return;
    }
    SetNumber(result, 0.0);
    ZZErrorC(std::isnan(x) ? "Cannot apply sqrt to NaN" : "Cannot apply sqrt to negative number.");
}

void F_Sqr(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const double x = Real1(args, argc);
    SetNumber(result, x * x);
}

void F_Exp(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetNumber(result, std::exp(Real1(args, argc)));
}

void F_Ln(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // No domain check, unlike F_Sqrt: zero gives minus infinity and a negative number gives NaN,
    // with no error raised. The other logarithms behave alike.
    SetNumber(result, std::log(Real1(args, argc)));
}

void F_Log2(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Divides the natural logarithm by that of 2, so an exact power of two can come out a rounding
    // step away from a whole number.
    SetNumber(result, std::log(Real1(args, argc)) / 0.6931471805599453);
}

void F_Log10(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetNumber(result, std::log10(Real1(args, argc)));
}

void F_Sin(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetNumber(result, std::sin(Real1(args, argc)));
}

void F_Cos(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetNumber(result, std::cos(Real1(args, argc)));
}

void F_Tan(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetNumber(result, std::tan(Real1(args, argc)));
}

void F_DSin(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The converted angle is only near the true multiple of pi, so 180 degrees gives about 1.2e-16
    // rather than 0. Nothing snaps it, in contrast to F_LengthDirX.
    SetNumber(result, std::sin(DegToRad(Real1(args, argc))));
}

void F_DCos(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetNumber(result, std::cos(DegToRad(Real1(args, argc))));
}

void F_DTan(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetNumber(result, std::tan(DegToRad(Real1(args, argc))));
}

// The radian inverse sine alone reads its argument in single precision (and
// clamps it there); the library's double inverse sine then takes that value.
void F_ArcSin(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    float x = ZZGetFloat(a.get(), 0);
    // The check sees the value after it was narrowed to float. With a tolerance of 1e-11, an
    // argument of 1.00000001 has already become 1.0f and passes here, while F_DArcSin, reading a
    // double, rejects it.
    if (!WithinUnitRange(x)) {
        SetNumber(result, 0.0);
        ZZErrorC(kArcSinError);
        return;
    }
    if (x < -1.0f) x = -1.0f;
    if (x > 1.0f) x = 1.0f;
    SetNumber(result, std::asin(static_cast<double>(x)));
}

void F_DArcSin(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    double x;
    if (!ReadUnitArgument(result, args, argc, kArcSinError, x)) return;
    SetNumber(result, RadToDeg(std::asin(x)));
}

void F_ArcCos(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    double x;
    if (!ReadUnitArgument(result, args, argc, kArcCosError, x)) return;
    SetNumber(result, std::acos(x));
}

void F_DArcCos(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    double x;
    if (!ReadUnitArgument(result, args, argc, kArcCosError, x)) return;
    SetNumber(result, RadToDeg(std::acos(x)));
}

void F_ArcTan(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetNumber(result, std::atan(Real1(args, argc)));
}

void F_DArcTan(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetNumber(result, RadToDeg(std::atan(Real1(args, argc))));
}

void F_ArcTan2(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    const double y = ZZGetReal(a.get(), 0);
    const double x = ZZGetReal(a.get(), 1);
    // The vertical component comes first, as std::atan2 expects. The angle lies between -pi and pi
    // and is not turned round for screen coordinates as in F_PointDirection.
    SetNumber(result, std::atan2(y, x));
}

void F_DArcTan2(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    const double y = ZZGetReal(a.get(), 0);
    const double x = ZZGetReal(a.get(), 1);
    SetNumber(result, RadToDeg(std::atan2(y, x)));
}

void F_DegToRad(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetNumber(result, DegToRad(Real1(args, argc)));
}

void F_RadToDeg(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetNumber(result, RadToDeg(Real1(args, argc)));
}

void F_Power(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    const double x = ZZGetReal(a.get(), 0);
    const double n = ZZGetReal(a.get(), 1);
    // Domain problems raise no error: a negative x with a fractional n gives NaN.
    SetNumber(result, std::pow(x, n));
}

// logn(n, x): the logarithm of x to base n; x is read first.
void F_Logn(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    const double x = ZZGetReal(a.get(), 1);
    const double n = ZZGetReal(a.get(), 0);
    // logn(2, 8) is log(8) / log(2), about 3. A base of 1 makes the divisor 0, giving an infinity,
    // or NaN when x is 1 as well.
    SetNumber(result, std::log(x) / std::log(n));
}

// The bounds are not reordered: with lo above hi the result is hi.
void F_Clamp(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<3> a(args, argc);
    const double x = ZZGetReal(a.get(), 0);
    const double lo = ZZGetReal(a.get(), 1);
    const double hi = ZZGetReal(a.get(), 2);
    // The lower bound is applied first and the upper one last, so the upper wins: x = 3, lo = 5,
    // hi = 2 gives y = 5, then 2. A NaN x fails both comparisons and is returned as NaN.
    const double y = x < lo ? lo : x;
    SetNumber(result, y > hi ? hi : y);
}

void F_Lerp(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<3> a(args, argc);
    const double from = ZZGetReal(a.get(), 0);
    const double to = ZZGetReal(a.get(), 1);
    const double t = ZZGetReal(a.get(), 2);
    const double span = to - from;
    // t is not limited to 0..1, so lerp(10, 20, 1.5) extrapolates to 25. The fused form rounds
    // once, so splitting it into a product and a sum can change the last digit.
    SetNumber(result, std::fma(span, t, from));
}

// Accepts 0 <= e < 1 (0 is kept as 1e-11); anything else is ignored silently.
void F_MathSetEpsilon(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const double e = Real1(args, argc);
    // NaN fails the range test and is ignored like any other bad value. The result is never
    // written here.
    if (e >= 0.0 && e < 1.0) g_VQLMathEpsilon = e == 0.0 ? 1e-11 : e;
}

void F_MathGetEpsilon(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetNumber(result, g_VQLMathEpsilon);
}

// ---- any number of arguments ----

// min and max give the winning argument itself (a string stays a string), not
// its numeric reading.
void F_Min(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The number 0 is the answer for a call without arguments, and returning at once keeps
    // WinningArgument from reading args[0].
    SetNumber(result, 0.0);
    if (argc <= 0) return;
    const int k = WinningArgument(args, argc, [](double v, double m) { return v < m; });
    COPY_RValue(&result, &args[k]);
}

void F_Max(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetNumber(result, 0.0);
    if (argc <= 0) return;
    // The strict comparison keeps the first of equal arguments: max(1, 7, 7) copies the one at
    // index 1.
    const int k = WinningArgument(args, argc, [](double v, double m) { return v > m; });
    COPY_RValue(&result, &args[k]);
}

void F_Mean(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc <= 0) {
        SetNumber(result, 0.0);
        return;
    }
    double sum = 0.0;
    for (int i = 0; i < argc; ++i) sum += ZZGetReal(args, i);
    SetNumber(result, sum / argc);
}

// For an even count the upper of the two middle values, never their average.
void F_Median(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc <= 0) {
        SetNumber(result, 0.0);
        return;
    }
    std::vector<double> values(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) values[static_cast<size_t>(i)] = ZZGetReal(args, i);
    std::qsort(values.data(), values.size(), sizeof(double), FUNC_double_sort);
    // Integer division picks the place: 4, 1, 3, 2 sorts to 1, 2, 3, 4 and index 4 / 2 = 2 gives
    // 3, while three values use index 1.
    SetNumber(result, values[static_cast<size_t>(argc / 2)]);
}

// One generator step picks the argument.
void F_Choose(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetNumber(result, 0.0);
    // An empty call returns before the draw, so it does not advance the generator.
    if (argc <= 0) return;
    const uint32_t drawn = ZZRandom(argc);
    // A float holds whole numbers exactly only up to 2^24, so a larger draw may be rounded
    // upwards; the cap below keeps the index inside args.
    int64_t k = static_cast<int64_t>(static_cast<float>(drawn));
    if (k > argc - 1) k = argc - 1;
    COPY_RValue(&result, &args[k]);
}

// ---- geometry (single precision unless said otherwise) ----

void F_PointDistance(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<4> a(args, argc);
    const float x1 = ZZGetFloat(a.get(), 0), y1 = ZZGetFloat(a.get(), 1);
    const float x2 = ZZGetFloat(a.get(), 2), y2 = ZZGetFloat(a.get(), 3);
    // The coordinates are already floats when subtracted, so whole numbers beyond 16777216 may
    // have lost their last units before the distance is taken.
    const float dx = x2 - x1, dy = y2 - y1;
    SetNumber(result, std::sqrt(std::fma(dx, dx, dy * dy)));
}

void F_PointDistance_3D(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<6> a(args, argc);
    const float x1 = ZZGetFloat(a.get(), 0), y1 = ZZGetFloat(a.get(), 1), z1 = ZZGetFloat(a.get(), 2);
    const float x2 = ZZGetFloat(a.get(), 3), y2 = ZZGetFloat(a.get(), 4), z2 = ZZGetFloat(a.get(), 5);
    const float dx = x2 - x1, dy = y2 - y1, dz = z2 - z1;
    // The squares are joined in the order y, x, z with a single rounding at each fused step;
    // regrouping them can change the last bit.
    SetNumber(result, std::sqrt(std::fma(dz, dz, std::fma(dx, dx, dy * dy))));
}

// Screen coordinates: y grows downwards, angles grow counter-clockwise from the
// positive x axis; the result lies in [0, 360).
void F_PointDirection(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<4> a(args, argc);
    const float x1 = ZZGetFloat(a.get(), 0), y1 = ZZGetFloat(a.get(), 1);
    const float x2 = ZZGetFloat(a.get(), 2), y2 = ZZGetFloat(a.get(), 3);
    const float dx = x2 - x1, dy = y2 - y1;
    // Vertical directions are answered exactly, without float rounding: a target straight below
    // gives 270, one straight above 90, and two identical points 0.
    if (dx == 0.0f) {
        SetNumber(result, dy > 0.0f ? 270.0 : (dy < 0.0f ? 90.0 : 0.0));
        return;
    }
    const float angle = (std::atan2(dy, dx) * 180.0f) / kPiF;
    // atan2 measures with y downwards, so the sign is turned: dx = 1, dy = 1 gives 45 and becomes
    // 315, while dx = 1, dy = -1 gives -45 and becomes 45.
    SetNumber(result, angle > 0.0f ? 360.0f - angle : -angle);
}

void F_LengthDirX(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    const float length = ZZGetFloat(a.get(), 0);
    const float direction = ZZGetFloat(a.get(), 1);
    const float angle = (direction * kPiF) / 180.0f;
    // The float cosine of 90 degrees is not quite 0; for a length of 100 it leaves a few
    // millionths, which the snapping removes.
    SetNumber(result, SnapToWhole(length * std::cos(angle)));
}

void F_LengthDirY(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    const float length = ZZGetFloat(a.get(), 0);
    const float direction = ZZGetFloat(a.get(), 1);
    // Pi is negated because y grows downwards: length 10 at 90 degrees gives about -10, a step up
    // the screen.
    const float angle = (direction * -kPiF) / 180.0f;
    SetNumber(result, SnapToWhole(length * std::sin(angle)));
}

void F_DotProduct(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<4> a(args, argc);
    const double x1 = ZZGetReal(a.get(), 0), y1 = ZZGetReal(a.get(), 1);
    const double x2 = ZZGetReal(a.get(), 2), y2 = ZZGetReal(a.get(), 3);
    // Stays in double throughout, unlike the normalised variant, so the two can differ by more
    // than the division by the lengths.
    SetNumber(result, std::fma(x1, x2, y1 * y2));
}

void F_DotProduct_3D(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<6> a(args, argc);
    const double x1 = ZZGetReal(a.get(), 0), y1 = ZZGetReal(a.get(), 1), z1 = ZZGetReal(a.get(), 2);
    const double x2 = ZZGetReal(a.get(), 3), y2 = ZZGetReal(a.get(), 4), z2 = ZZGetReal(a.get(), 5);
    SetNumber(result, std::fma(z1, z2, std::fma(x1, x2, y1 * y2)));
}

// A zero-length vector gives NaN or infinity; nothing checks for it.
void F_DotProduct_Normalised(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<4> a(args, argc);
    const float x1 = ZZGetFloat(a.get(), 0), y1 = ZZGetFloat(a.get(), 1);
    const float x2 = ZZGetFloat(a.get(), 2), y2 = ZZGetFloat(a.get(), 3);
    const float l1 = std::sqrt(std::fma(x1, x1, y1 * y1));
    const float l2 = std::sqrt(std::fma(x2, x2, y2 * y2));
    const float dot = std::fma(x1, x2, y1 * y2);
    // For (3, 4) and (4, 3) the product is 24 and both lengths are 5, giving 24 / 25 = 0.96.
    SetNumber(result, dot / (l1 * l2));
}

void F_DotProduct_3D_Normalised(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<6> a(args, argc);
    const float x1 = ZZGetFloat(a.get(), 0), y1 = ZZGetFloat(a.get(), 1), z1 = ZZGetFloat(a.get(), 2);
    const float x2 = ZZGetFloat(a.get(), 3), y2 = ZZGetFloat(a.get(), 4), z2 = ZZGetFloat(a.get(), 5);
    const float l1 = std::sqrt(std::fma(z1, z1, std::fma(x1, x1, y1 * y1)));
    const float l2 = std::sqrt(std::fma(z2, z2, std::fma(x2, x2, y2 * y2)));
    const float dot = std::fma(z1, z2, std::fma(x1, x2, y1 * y2));
    SetNumber(result, dot / (l1 * l2));
}

// The result lies in [-180, 180).
void F_MathAngleDifference(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    const float angleA = ZZGetFloat(a.get(), 0);
    const float angleB = ZZGetFloat(a.get(), 1);
    float r = std::fmod(angleA - angleB, 360.0f);
    // The first fmod leaves a value between -360 and 360. Adding 540, a full turn plus a half,
    // makes it positive, so this second fmod lands in [0, 360), and the half turn is taken off at
    // the end. For 10 and 350: -340, then 200, then 20. A difference of exactly 180 gives 720,
    // then 0, and so -180.
    r = std::fmod(r + 540.0f, 360.0f);
    SetNumber(result, r - 180.0f);
}
