// Conversions of values to primitives in the manner of the object model.
#pragma once

#include "core/value.h"

// Status of the conversions: done, failed (no primitive could be had), or an
// exception is unwinding and the caller must return at once.
enum : int {
    JS_CONVERT_OK = 0,
    JS_CONVERT_FAILED = 1,
    JS_CONVERT_UNWINDING = 2,
};

// Out becomes the value read as a number. Hexadecimal texts whose value needs
// more than 32 bits, or any hexadecimal text when int64Hex is set, give an int64.
// Kinds without a number (arrays, pointers, vectors, accessors, iterators,
// unset) leave out unchanged.
int F_JS_ToNumber(RValue* out, const RValue* value, bool int64Hex);
