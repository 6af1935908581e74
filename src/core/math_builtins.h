// The math family of built-in functions: integer parts, powers and logarithms,
// trigonometry in radians and degrees, the variadic statistics, clamp and lerp,
// the 2D and 3D geometry of the game world, and the comparison tolerance
// g_VQLMathEpsilon (vm/ops_compare.h) that the whole runtime shares.
//
// Built-ins documented as working in single precision read their arguments as
// floats and do all of their arithmetic in float; the result is widened to double
// at the end. The build keeps floating-point contraction off, so a fused
// multiply-add happens only where std::fma / std::fmaf is written.
#pragma once

#include "core/value.h"

// Registers the value built-ins (math, random numbers and the other families
// that share the table in math_functions.cpp) through Function_Add.
void InitMathFunctions();

// For native callers: the rules of the sign and degtorad built-ins.
double ZZVQL_sign(double x);
double ZZVQL_degtorad(double x);

// ---- one and two arguments ----
void F_Abs(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Round(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Floor(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Ceil(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Sign(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Frac(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Sqrt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Sqr(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Exp(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Ln(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Log2(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Log10(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Sin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Cos(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Tan(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DSin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DCos(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DTan(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArcSin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DArcSin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArcCos(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DArcCos(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArcTan(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DArcTan(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArcTan2(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DArcTan2(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DegToRad(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_RadToDeg(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Power(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Logn(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Clamp(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Lerp(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MathSetEpsilon(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MathGetEpsilon(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// ---- any number of arguments ----
void F_Min(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Max(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Mean(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Median(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Choose(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// ---- geometry ----
void F_PointDistance(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PointDistance_3D(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PointDirection(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_LengthDirX(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_LengthDirY(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DotProduct(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DotProduct_3D(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DotProduct_Normalised(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DotProduct_3D_Normalised(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Registered with one argument; reads two (a, b): the signed shortest turn from b to a.
void F_MathAngleDifference(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// The comparator of median's sort: -1, 0 or 1 by the difference of two doubles
// (a NaN difference counts as greater).
int FUNC_double_sort(const void* a, const void* b);
