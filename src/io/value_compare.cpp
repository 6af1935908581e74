/*
 * Compares two script values of any kind, and sets, adds or multiplies a value in place.
 * ZZCompareVal walks a list of kind pairs in which the first match decides: unset, numbers,
 * strings, arrays, addresses, then undefined. It answers -1, 0 or 1, or -2 (kNoOrder) for some
 * pairs without an order, so a negative result does not always mean "less". DoOperation works
 * apart from this and changes only its target.
 */
#include "io/value_compare.h"

#include "core/error.h"
#include "core/number_parse.h"
#include "core/ref_string.h"
#include "core/value_convert.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <cstring>

// ZZCompareVal does not read this; it uses the tolerance its caller passes.
double theprec = 1e-08;

// The sign is dropped because no difference is within a negative tolerance, not even 0.
void DS_SetPrecision(double x) { theprec = std::fabs(x); }

namespace {

// Lies outside -1 to 1 so that callers can tell it from "less".
constexpr int32_t kNoOrder = -2;

bool IsNumberOrBool(uint32_t k) { return k == VALUE_REAL || k == VALUE_BOOL; }
// A reference meets other number kinds through its low 32 bits, like a 32-bit integer.
bool IsInt32OrRef(uint32_t k) { return k == VALUE_INT32 || k == VALUE_REF; }
// The kinds that an array, undefined or unset meets with a fixed answer.
bool IsScalarOrObject(uint32_t k) {
    // Strings and pointers are left out, so undefined or unset against them reaches the last line
    // of ZZCompareVal.
    return k == VALUE_REAL || k == VALUE_OBJECT || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL ||
           k == VALUE_REF;
}

// Two numbers: equal infinities are equal, a NaN difference gives nanResult,
// otherwise the sign of the difference outside the tolerance.
int32_t TwoNumbers(double x, double y, double tolerance, int32_t nanResult) {
    return DS_CompareNumbers(x, y, tolerance, nanResult);
}

// The same in single precision (numbers against 32-bit integers).
int32_t TwoFloats(float x, float y, double tolerance) {
    // Must come before the subtraction, since infinity minus infinity is NaN.
    if (std::isinf(x) && std::isinf(y) && std::signbit(x) == std::signbit(y)) return 0;
    // Single precision holds whole numbers exactly only up to 16777216, so an integer 16777217
    // equals a real 16777216 here.
    const float d = x - y;
    if (std::isnan(d)) return 1;
    if (std::fabs(static_cast<double>(d)) <= tolerance) return 0;
    return d < 0.0f ? -1 : 1;
}

template <typename T>
int32_t Order(T a, T b) {
    // Compares instead of subtracting, which could overflow for values far apart.
    return a < b ? -1 : (a > b ? 1 : 0);
}

int32_t Low32(const RValue& v) { return v.v32; }

// Drops the fraction and clamps, because casting a double out of range is undefined: -2.7 gives
// -2, 3e9 gives 2147483647, and NaN or an infinity gives 0.
int32_t TruncInt32(double d) {
    if (!std::isfinite(d)) return 0;
    d = std::trunc(d);
    if (d >= 2147483647.0) return 2147483647;
    if (d <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(d);
}

int64_t TruncInt64(double d) {
    if (!std::isfinite(d)) return 0;
    d = std::trunc(d);
    // As a double this constant rounds up to 2 to the power 63, the first value that no longer
    // fits, so >= is needed.
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
}

// The text of a string value, null when the value holds no text record.
const char* TextOrNull(const RValue& v) { return RValue_StringText(v); }
const char* TextOf(const RValue& v) {
    const char* t = TextOrNull(v);
    return t != nullptr ? t : "";
}

int32_t CompareStrings(const RValue& a, const RValue& b) {
    const char* ta = TextOrNull(a);
    const char* tb = TextOrNull(b);
    // A missing text equals a missing or empty one and sorts after any other.
    if (ta == nullptr || tb == nullptr) {
        const char* other = ta == nullptr ? tb : ta;
        return (other == nullptr || other[0] == '\0') ? 0 : 1;
    }
    const int c = std::strcmp(ta, tb);
    // strcmp may return any negative number, and a -2 passed on would read as kNoOrder.
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// A scalar s against a string t; mirrored says the string is the first value.
int32_t CompareScalarWithString(const RValue& s, const RValue& t, bool mirrored, double tolerance, bool raise) {
    // The string is converted to the scalar's kind, and text that does not convert gives 1. For
    // mirrored calls the operands are swapped instead of negating the result, so the NaN answer
    // stays 1 both ways.
    const uint32_t ks = KindOf(s);
    bool failed = false;
    const char* text = TextOf(t);
    if (ks == VALUE_REAL) {
        const double c = ConvertStringToDouble(text, raise, &failed);
        if (failed) return 1;
        return mirrored ? TwoNumbers(c, s.val, tolerance, 1) : TwoNumbers(s.val, c, tolerance, 1);
    }
    if (ks == VALUE_BOOL) {
        const bool c = ConvertStringToBool(text, raise, &failed);
        if (failed) return 1;
        const int32_t x = TruncInt32(s.val);
        const int32_t y = c ? 1 : 0;
        return mirrored ? Order(y, x) : Order(x, y);
    }
    const int64_t c = ConvertStringToInt64(text, raise, &failed);
    if (failed) return 1;
    if (ks == VALUE_INT64) return mirrored ? Order(c, s.v64) : Order(s.v64, c);
    // Integers and references use the low 32 bits of the parsed number: "4294967301" becomes 5.
    const int32_t c32 = static_cast<int32_t>(static_cast<uint64_t>(c));
    return mirrored ? Order(c32, Low32(s)) : Order(Low32(s), c32);
}

}  // namespace

int32_t ZZCompareVal(const RValue* a, const RValue* b, double tolerance, bool raiseErrors) {
    const uint32_t ka = KindOf(*a);
    const uint32_t kb = KindOf(*b);

    // Raised whatever raiseErrors says, unlike the array error further down.
    if ((ka == VALUE_UNSET && (IsScalarOrObject(kb) || kb == VALUE_ARRAY || kb == VALUE_UNSET)) ||
        (kb == VALUE_UNSET && (IsScalarOrObject(ka) || ka == VALUE_ARRAY))) {
        ZZError("Cannot compare unset variables");
        return 0;
    }

    // Numbers, bools and integers among themselves.
    if (IsNumberOrBool(ka) && IsNumberOrBool(kb)) return TwoNumbers(a->val, b->val, tolerance, kNoOrder);
    if (ka == VALUE_REAL && IsInt32OrRef(kb))
        return TwoFloats(static_cast<float>(a->val), static_cast<float>(Low32(*b)), tolerance);
    if (IsInt32OrRef(ka) && kb == VALUE_REAL)
        return TwoFloats(static_cast<float>(Low32(*a)), static_cast<float>(b->val), tolerance);
    // The integer is rounded to a double, which is exact only up to 2 to the power 53.
    if (ka == VALUE_REAL && kb == VALUE_INT64) return TwoNumbers(a->val, static_cast<double>(b->v64), tolerance, 1);
    if (ka == VALUE_INT64 && kb == VALUE_REAL) return TwoNumbers(static_cast<double>(a->v64), b->val, tolerance, 1);
    // Must stand before the next line, which also matches two references but would compare only
    // their low halves.
    if (ka == VALUE_REF && kb == VALUE_REF) return Order(a->v64, b->v64);
    if (IsInt32OrRef(ka) && IsInt32OrRef(kb)) return Order(Low32(*a), Low32(*b));
    if (ka == VALUE_INT64 && kb == VALUE_INT64) return Order(a->v64, b->v64);
    // The 32-bit side is widened with its sign, so -1 stays below 0.
    if (IsInt32OrRef(ka) && kb == VALUE_INT64) return Order(int64_t{Low32(*a)}, b->v64);
    if (ka == VALUE_INT64 && IsInt32OrRef(kb)) return Order(a->v64, int64_t{Low32(*b)});
    if (ka == VALUE_BOOL && IsInt32OrRef(kb)) return Order(TruncInt32(a->val), Low32(*b));
    if (IsInt32OrRef(ka) && kb == VALUE_BOOL) return Order(Low32(*a), TruncInt32(b->val));
    if (ka == VALUE_INT64 && kb == VALUE_BOOL) return Order(a->v64, TruncInt64(b->val));
    if (ka == VALUE_BOOL && kb == VALUE_INT64) return Order(TruncInt64(a->val), b->v64);

    // Strings.
    if (ka == VALUE_STRING && kb == VALUE_STRING) return CompareStrings(*a, *b);
    // Pairs of scalars have all returned by now, so these flags matter only against a string.
    const bool scalarA = IsNumberOrBool(ka) || IsInt32OrRef(ka) || ka == VALUE_INT64;
    const bool scalarB = IsNumberOrBool(kb) || IsInt32OrRef(kb) || kb == VALUE_INT64;
    if (scalarA && kb == VALUE_STRING) return CompareScalarWithString(*a, *b, false, tolerance, raiseErrors);
    if (ka == VALUE_STRING && scalarB) return CompareScalarWithString(*b, *a, true, tolerance, raiseErrors);

    // Arrays.
    if (ka == VALUE_ARRAY && kb == VALUE_ARRAY)
        return (a->pRefArray != nullptr && a->pRefArray == b->pRefArray) ? 0 : 1;
    // An array value without a record counts as equal to undefined.
    if (ka == VALUE_ARRAY && kb == VALUE_UNDEFINED) return a->pRefArray != nullptr ? 1 : 0;
    if (ka == VALUE_UNDEFINED && kb == VALUE_ARRAY) return b->pRefArray != nullptr ? 1 : 0;
    if ((ka == VALUE_ARRAY && IsScalarOrObject(kb)) || (kb == VALUE_ARRAY && IsScalarOrObject(ka))) {
        if (raiseErrors) ZZError("Illegal array use");
        return 1;
    }

    // Pointers and objects by address: the lower address sorts after.
    if ((ka == VALUE_PTR && kb == VALUE_PTR) || (ka == VALUE_OBJECT && kb == VALUE_OBJECT)) {
        // Compared as integers because ordering unrelated pointers with < is not defined by the
        // language: 0x1000 against 0x2000 gives 1.
        const auto pa = reinterpret_cast<uintptr_t>(a->ptr);
        const auto pb = reinterpret_cast<uintptr_t>(b->ptr);
        if (pa == pb) return 0;
        return pa < pb ? 1 : -1;
    }

    if (ka == VALUE_UNDEFINED && kb == VALUE_UNDEFINED) return 0;
    if ((ka == VALUE_UNDEFINED && IsScalarOrObject(kb)) || (kb == VALUE_UNDEFINED && IsScalarOrObject(ka)))
        return kNoOrder;
    // Left-over pairs get a fixed answer: a real against a pointer is -1, the reverse 1.
    return ka == VALUE_REAL ? -1 : 1;
}

namespace {

double NumberOf(const RValue* v) { return KindOf(*v) == VALUE_REAL ? v->val : REAL_RValue_Ex(v); }

}  // namespace

// Operation 1 sets, 2 adds and 3 multiplies; other numbers leave the target as it is.
void DoOperation(int op, RValue* target, const RValue* operand) {
    const uint32_t kt = KindOf(*target);
    const uint32_t ko = KindOf(*operand);
    switch (op) {
    case 1:
        COPY_RValue(target, operand);
        return;
    case 2: {
        if (kt == VALUE_STRING && ko == VALUE_STRING) {
            // Joined in full, however long the two texts are.
            std::string joined(TextOf(*target));
            joined += TextOf(*operand);
            // The text is built apart first, since TextOf points into the target that is replaced
            // here.
            ZZCreateString(target, joined.c_str());
            return;
        }
        // Mixed kinds cannot be added, so the operand replaces the target: 5 plus "a" gives "a".
        if (kt == VALUE_STRING || ko == VALUE_STRING || kt == VALUE_OBJECT || ko == VALUE_OBJECT) {
            COPY_RValue(target, operand);
            return;
        }
        const double sum = NumberOf(target) + NumberOf(operand);
        // The sum is taken first, as it still reads the old value; the release must come before
        // the kind is overwritten.
        RValue_ReleaseRef(target);
        target->val = sum;
        target->flags = 0;
        target->kind = VALUE_REAL;
        return;
    }
    case 3: {
        // A string on either side leaves the target unchanged, where adding would have replaced
        // it.
        if (kt == VALUE_STRING || ko == VALUE_STRING) return;
        const double product = NumberOf(target) * NumberOf(operand);
        RValue_ReleaseRef(target);
        target->val = product;
        target->flags = 0;
        target->kind = VALUE_REAL;
        return;
    }
    default:
        return;
    }
}
