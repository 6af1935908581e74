// Result setters for built-ins: the old content of the result is released
// first; a bool is stored as the real 1.0/0.0 of kind bool.
#pragma once

#include "core/value.h"

namespace builtin_results {

inline void SetReal(RValue& r, double d) {
    FREE_RValue(&r);
    r.val = d;
    r.kind = VALUE_REAL;
}

inline void SetBoolean(RValue& r, bool b) {
    FREE_RValue(&r);
    r.val = b ? 1.0 : 0.0;
    r.kind = VALUE_BOOL;
}

}  // namespace builtin_results
