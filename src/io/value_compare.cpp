#include "io/value_compare.h"

#include "core/array.h"
#include "core/ref_string.h"
#include "core/error.h"
#include "core/number_parse.h"

#include <cmath>
#include <cstring>

namespace {

constexpr int32_t kNoOrder = -2;

bool IsNumberLike(uint32_t k) { return k == VALUE_REAL || k == VALUE_BOOL; }
bool IsInt32Like(uint32_t k) { return k == VALUE_INT32 || k == VALUE_REF; }

int32_t CompareDoubles(double a, double b, double tolerance) {
    const double d = a - b;
    if (std::isnan(d)) {
        if (std::isfinite(a) || std::isfinite(b)) return kNoOrder;
    }
    if (std::isinf(a) && std::isinf(b) && std::signbit(a) == std::signbit(b)) return 0;
    if (std::fabs(d) <= tolerance) return 0;
    return d < 0.0 ? -1 : 1;
}

// Numbers against 64-bit integers: a NaN difference gives 1.
int32_t CompareAsInt64Doubles(double a, double b, double tolerance) {
    const double d = a - b;
    if (std::isnan(d)) return 1;
    if (std::fabs(d) <= tolerance) return 0;
    return d < 0.0 ? -1 : 1;
}

template <typename T>
int32_t Order(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

int64_t AsInt64(const RValue& v) {
    switch (KindOf(v)) {
    case VALUE_INT64:
        return v.v64;
    case VALUE_BOOL:
    case VALUE_REAL:
        return static_cast<int64_t>(std::isfinite(v.val) ? std::trunc(v.val) : 0.0);
    default:
        return v.v32;
    }
}

const char* TextOf(const RValue& v) {
    const char* t = RValue_StringText(v);
    return t != nullptr ? t : "";
}

// A string (s) against a scalar (o), answered for the order s, o; *failed is set
// when the text does not convert to the scalar's kind.
int32_t CompareStringWith(const RValue& s, const RValue& o, double tolerance, bool* failed) {
    const uint32_t ko = KindOf(o);
    *failed = false;
    if (ko == VALUE_REAL) {
        const double d = ConvertStringToDouble(TextOf(s), false, failed);
        return *failed ? 1 : CompareDoubles(d, o.val, tolerance);
    }
    if (ko == VALUE_BOOL) {
        const bool b = ConvertStringToBool(TextOf(s), false, failed);
        return *failed ? 1 : Order<int64_t>(b ? 1 : 0, AsInt64(o) != 0 ? 1 : 0);
    }
    // int32, reference or int64
    const int64_t n = ConvertStringToInt64(TextOf(s), false, failed);
    return *failed ? 1 : Order<int64_t>(n, ko == VALUE_INT64 ? o.v64 : int64_t{o.v32});
}

bool IsStringComparable(uint32_t k) {
    return k == VALUE_REAL || k == VALUE_BOOL || k == VALUE_INT32 || k == VALUE_REF || k == VALUE_INT64;
}

}  // namespace

int32_t ZZCompareVal(const RValue* a, const RValue* b, double tolerance, bool reportArrayErrors) {
    const uint32_t ka = KindOf(*a);
    const uint32_t kb = KindOf(*b);

    if (ka == VALUE_UNSET || kb == VALUE_UNSET) {
        ZZError("Cannot compare unset variables");
        return 0;
    }
    if (IsNumberLike(ka) && IsNumberLike(kb)) return CompareDoubles(a->val, b->val, tolerance);
    if (ka == VALUE_REAL && IsInt32Like(kb))
        return CompareDoubles(static_cast<float>(a->val), static_cast<float>(b->v32), tolerance);
    if (IsInt32Like(ka) && kb == VALUE_REAL)
        return CompareDoubles(static_cast<float>(a->v32), static_cast<float>(b->val), tolerance);
    if (ka == VALUE_REAL && kb == VALUE_INT64)
        return CompareAsInt64Doubles(a->val, static_cast<double>(b->v64), tolerance);
    if (ka == VALUE_INT64 && kb == VALUE_REAL)
        return CompareAsInt64Doubles(static_cast<double>(a->v64), b->val, tolerance);

    if (ka == VALUE_STRING && kb == VALUE_STRING) {
        const int c = std::strcmp(TextOf(*a), TextOf(*b));
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    bool failed = false;
    if (ka == VALUE_STRING && IsStringComparable(kb)) return CompareStringWith(*a, *b, tolerance, &failed);
    if (kb == VALUE_STRING && IsStringComparable(ka)) {
        // Mirrored: a failed conversion still answers 1; an order is reversed.
        const int32_t r = CompareStringWith(*b, *a, tolerance, &failed);
        return (failed || r == kNoOrder) ? r : -r;
    }

    if (IsInt32Like(ka) && IsInt32Like(kb)) {
        if (ka == VALUE_REF && kb == VALUE_REF) return Order(a->v64, b->v64);
        return Order(a->v32, b->v32);
    }
    // 64-bit integers among themselves, with int32, references and bools.
    const bool intA = IsInt32Like(ka) || ka == VALUE_INT64 || ka == VALUE_BOOL;
    const bool intB = IsInt32Like(kb) || kb == VALUE_INT64 || kb == VALUE_BOOL;
    if (intA && intB) return Order(AsInt64(*a), AsInt64(*b));

    if (ka == VALUE_ARRAY || kb == VALUE_ARRAY) {
        if (ka == VALUE_ARRAY && kb == VALUE_ARRAY)
            return (a->pRefArray != nullptr && a->pRefArray == b->pRefArray) ? 0 : 1;
        const RValue& arr = ka == VALUE_ARRAY ? *a : *b;
        const uint32_t other = ka == VALUE_ARRAY ? kb : ka;
        if (other == VALUE_UNDEFINED) return arr.pRefArray == nullptr ? 0 : 1;
        if (other == VALUE_REAL || other == VALUE_INT32 || other == VALUE_INT64 || other == VALUE_BOOL ||
            other == VALUE_REF || other == VALUE_OBJECT) {
            if (reportArrayErrors) ZZError("Illegal array use");
            return 1;
        }
    }

    if (ka == VALUE_UNDEFINED && kb == VALUE_UNDEFINED) return 0;
    if (ka == VALUE_UNDEFINED || kb == VALUE_UNDEFINED) {
        const uint32_t other = ka == VALUE_UNDEFINED ? kb : ka;
        if (other == VALUE_REAL || other == VALUE_OBJECT || other == VALUE_INT32 || other == VALUE_INT64 ||
            other == VALUE_BOOL || other == VALUE_REF)
            return kNoOrder;
    }

    if ((ka == VALUE_PTR && kb == VALUE_PTR) || (ka == VALUE_OBJECT && kb == VALUE_OBJECT)) {
        const auto pa = reinterpret_cast<uintptr_t>(a->ptr);
        const auto pb = reinterpret_cast<uintptr_t>(b->ptr);
        if (pa == pb) return 0;
        return pa > pb ? -1 : 1;
    }
    return ka == VALUE_REAL ? -1 : 1;
}
