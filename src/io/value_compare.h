// The shared ordering of script values, used by sorting and by equality tests of
// arrays and data structures, and the one-cell operation of grids.
#pragma once

#include "core/value.h"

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

// One cell operation: op 1 sets target to operand, 2 adds, 3 multiplies; any
// other op does nothing.
void DoOperation(int op, RValue* target, const RValue* operand);
