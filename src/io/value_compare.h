// The shared ordering of script values, used by sorting and by equality tests of
// arrays and data structures, and the one-cell operation of grids.
#pragma once

#include "core/value.h"

#include <cmath>
#include <cstdint>

// The tolerance the data structures compare numbers with; 1e-08 at start.
extern double theprec;
// Sets the data-structure tolerance to the absolute value of x.
void DS_SetPrecision(double x);

// Compares a with b: 0 when equal, negative when a sorts first, positive when b
// does, and -2 for pairs that have no order (a NaN between numbers, or undefined
// against a number). Numbers compare within the tolerance. With raiseErrors, a
// failed text conversion raises its error and an array compared with a scalar or
// an object raises "Illegal array use".
int32_t ZZCompareVal(const RValue* a, const RValue* b, double tolerance, bool raiseErrors);

// ZZCompareVal of two plain numbers: equal infinities and differences within
// the tolerance are 0; a NaN difference gives nanResult.
inline int32_t DS_CompareNumbers(double x, double y, double tolerance, int32_t nanResult) {
    if (std::isinf(x) && std::isinf(y) && std::signbit(x) == std::signbit(y)) return 0;
    const double d = x - y;
    if (std::isnan(d)) return nanResult;
    if (std::fabs(d) <= tolerance) return 0;
    return d < 0.0 ? -1 : 1;
}

// One cell operation: op 1 sets target to operand, 2 adds, 3 multiplies; any
// other op does nothing.
void DoOperation(int op, RValue* target, const RValue* operand);
