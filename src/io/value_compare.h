// The shared ordering of script values, used by sorting and by equality tests of
// arrays and data structures.
#pragma once

#include "core/value.h"

#include <cstdint>

// Compares a with b: 0 when equal, negative when a sorts first, positive when b
// does, and -2 for pairs that have no order (a NaN, or undefined against a
// number). Numbers compare within the tolerance. With reportArrayErrors, an array
// compared with a scalar or an object raises "Illegal array use".
int32_t ZZCompareVal(const RValue* a, const RValue* b, double tolerance, bool reportArrayErrors);
