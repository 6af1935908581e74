// The comparison instruction: compares the two top stack entries and leaves an
// int32 0 or 1 for the conditional branches.
//
// Numbers compare with the runtime-wide tolerance, strings by their bytes,
// arrays, structs and pointers by identity, and a string against a number or a
// bool by parsing the string. Pairs without a rule only answer "not equal".
#include "vm/interpreter.h"

#include "core/ref_string.h"
#include "vm/error.h"
#include "core/number_parse.h"
#include "vm/ops_compare.h"
#include "vm/ops_fast.h"
#include "vm/ops_values.h"

#include <cmath>
#include <cstring>

using vmops::ConsumedOperands;
using vmops::kOperandSize;
using vmops::StringLength;
using vmops::StringText;
using vmops::StringTextOrEmpty;

double g_VQLMathEpsilon = 1e-05;

namespace {

using vmfast::CMP_EQ;
using vmfast::CMP_GE;
using vmfast::CMP_GT;
using vmfast::CMP_LE;
using vmfast::CMP_LT;
using vmfast::CMP_NE;
using vmfast::KindAt;

inline bool IsOrdering(uint32_t kind) { return kind == CMP_LT || kind == CMP_LE || kind == CMP_GE || kind == CMP_GT; }
inline bool IsEquality(uint32_t kind) { return kind == CMP_EQ || kind == CMP_NE; }

// A difference tested against the tolerance. A NaN difference makes every test false.
inline bool TestDifference(uint32_t kind, double d, double e) {
    return vmfast::IsCompareKind(kind) && vmfast::TestDifference(vmfast::kCompareTable[kind], d, e);
}

// Two doubles: equal infinities are equal; any other NaN difference answers only
// "not equal".
inline bool CompareReals(uint32_t kind, double l, double r, double e) {
    if (!vmfast::IsCompareKind(kind)) return false;
    const double d = l - r;
    if (d != d) return vmfast::CompareRealsNaN(vmfast::kCompareTable[kind], l, r, e);
    return TestDifference(kind, d, e);
}

// An exact three-way result (-1, 0, 1 or any sign).
inline bool TestSign(uint32_t kind, int c) {
    switch (kind) {
        case CMP_LT: return c < 0;
        case CMP_LE: return c < 1;
        case CMP_EQ: return c == 0;
        case CMP_NE: return c != 0;
        case CMP_GE: return c >= 0;
        case CMP_GT: return c > 0;
        default: return false;
    }
}

// The difference of two 64-bit integers as a double. A difference beyond the
// int64 range is taken in doubles so that its sign stays right.
inline double IntDifference(int64_t l, int64_t r) {
    int64_t d;
    if (__builtin_sub_overflow(l, r, &d)) return static_cast<double>(l) - static_cast<double>(r);
    return static_cast<double>(d);
}

// ---- the slow path ----

// The class an operand is compared as.
enum class Cls { Real, Float, Int, Bool, String, Identity, Undefined, None };

struct CmpOperand {
    Cls cls = Cls::None;
    bool isArray = false;
    union {
        double d;   // real, float
        int64_t l;  // int32 and int64 (sign-extended), bool, identity payloads
        RefString* s;
    };
    CmpOperand() : l(0) {}
};

// Reads the operand of a type at p; false for a variable of a kind that has no
// class. The references it holds go to `consumed`.
bool ReadCmpOperand(const uint8_t* p, uint32_t type, CmpOperand& op, ConsumedOperands& consumed) {
    switch (type) {
        case VMT_REAL: op.cls = Cls::Real; op.d = VMRead<double>(p); return true;
        case VMT_FLOAT: op.cls = Cls::Float; op.d = VMRead<float>(p); return true;
        case VMT_INT32: op.cls = Cls::Int; op.l = VMRead<int32_t>(p); return true;
        case VMT_INT64: op.cls = Cls::Int; op.l = VMRead<int64_t>(p); return true;
        case VMT_BOOL: op.cls = Cls::Bool; op.l = VMRead<int32_t>(p); return true;
        case VMT_STRING:
            op.cls = Cls::String;
            op.s = VMRead<RefString*>(p);
            consumed.AddString(op.s);
            return true;
        case VMT_VARIABLE: {
            const RValue v = VMLoadValue(p);
            consumed.AddValue(v);
            switch (KindOf(v)) {
                case VALUE_REAL:
                case VALUE_BOOL: op.cls = Cls::Real; op.d = v.val; return true;
                case VALUE_STRING: op.cls = Cls::String; op.s = v.pRefString; return true;
                case VALUE_ARRAY: op.cls = Cls::Identity; op.isArray = true; op.l = v.v64; return true;
                case VALUE_PTR:
                case VALUE_OBJECT: op.cls = Cls::Identity; op.l = v.v64; return true;
                case VALUE_UNDEFINED: op.cls = Cls::Undefined; return true;
                case VALUE_INT32:
                case VALUE_REF: op.cls = Cls::Int; op.l = static_cast<int32_t>(v.v64); return true;
                case VALUE_INT64: op.cls = Cls::Int; op.l = v.v64; return true;
                default: return false;
            }
        }
        default: op.cls = Cls::None; return true;
    }
}

inline bool IsIntegral(Cls c) { return c == Cls::Int || c == Cls::Bool; }

// A number against a string; `stringLeft` tells which side the string is on.
bool CompareWithString(uint32_t kind, const CmpOperand& num, const RefString* str, bool stringLeft, double e) {
    const char* text = StringTextOrEmpty(str);
    const bool equality = IsEquality(kind);
    bool failed = false;
    switch (num.cls) {
        case Cls::Real:
        case Cls::Float: {
            const double v = ConvertStringToDouble(text, !equality, &failed);
            if (failed && equality) return kind == CMP_NE;
            return stringLeft ? CompareReals(kind, v, num.d, e) : CompareReals(kind, num.d, v, e);
        }
        case Cls::Int: {
            const int64_t v = ConvertStringToInt64(text, !equality, &failed);
            if (failed && equality) return kind == CMP_NE;
            return TestDifference(kind, stringLeft ? IntDifference(v, num.l) : IntDifference(num.l, v), e);
        }
        case Cls::Bool: {
            const bool v = ConvertStringToBool(text, !equality, &failed);
            if (failed && equality) return kind == CMP_NE;
            const int64_t b = num.l != 0 ? 1 : 0;
            const int64_t sv = v ? 1 : 0;
            return TestDifference(kind, stringLeft ? IntDifference(sv, b) : IntDifference(b, sv), e);
        }
        default: return kind == CMP_NE;
    }
}

bool CompareStrings(uint32_t kind, const RefString* l, const RefString* r) {
    const char* a = StringText(l);
    const char* b = StringText(r);
    if (IsEquality(kind)) {
        bool equal;
        if (a == b)
            equal = true;
        else if (StringLength(l) != StringLength(r))
            equal = false;
        else
            equal = std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
        return (kind == CMP_EQ) == equal;
    }
    return TestSign(kind, std::strcmp(a != nullptr ? a : "", b != nullptr ? b : ""));
}

bool Compare(uint32_t kind, const CmpOperand& l, const CmpOperand& r, double e) {
    if (l.cls == Cls::Real && r.cls == Cls::Real) return CompareReals(kind, l.d, r.d, e);
    if (l.cls == Cls::Real && IsIntegral(r.cls)) return TestDifference(kind, l.d - static_cast<double>(r.l), e);
    if (IsIntegral(l.cls) && r.cls == Cls::Real) return TestDifference(kind, static_cast<double>(l.l) - r.d, e);
    if (IsIntegral(l.cls) && IsIntegral(r.cls)) return TestDifference(kind, IntDifference(l.l, r.l), e);
    if (l.cls == Cls::String && r.cls == Cls::String) return CompareStrings(kind, l.s, r.s);
    if (r.cls == Cls::String) return CompareWithString(kind, l, r.s, false, e);
    if (l.cls == Cls::String) return CompareWithString(kind, r, l.s, true, e);
    if (l.cls == Cls::Identity && r.cls == Cls::Identity)
        return TestSign(kind, l.l < r.l ? -1 : (l.l > r.l ? 1 : 0));
    if (l.cls == Cls::Undefined && r.cls == Cls::Undefined) return TestSign(kind, 0);
    return kind == CMP_NE;
}

[[gnu::noinline]] uint8_t* SetSlow(uint32_t word, uint8_t* sp, VMExec* exec) {
    const uint32_t kind = (word >> 8) & 0xF;
    const uint32_t t1 = VMType1(word);
    const uint32_t t2 = VMType2(word);
    uint8_t* const top = sp + kOperandSize[t1] + kOperandSize[t2] - 4;
    // A kind outside 1..6 keeps the four bytes there, as 0 or 1.
    const int32_t existing = VMRead<int32_t>(top);

    ConsumedOperands consumed;
    CmpOperand right;
    CmpOperand left;
    const bool rightOk = ReadCmpOperand(sp, t1, right, consumed);
    const bool leftOk = ReadCmpOperand(sp + kOperandSize[t1], t2, left, consumed);
    if (!rightOk || !leftOk) {
        VMWrite<int32_t>(top, 0);
        VMError(exec, "DoSet :%d: Malformed variable", rightOk ? 2 : 1);
        return top;
    }
    if (IsOrdering(kind) && ((left.isArray && !(right.isArray || right.cls == Cls::Undefined)) ||
                             (right.isArray && !(left.isArray || left.cls == Cls::Undefined)))) {
        VMWrite<int32_t>(top, 0);
        VMError(exec, "illegal array use");
        return top;
    }
    bool result = Compare(kind, left, right, g_VQLMathEpsilon);
    if (kind < CMP_LT || kind > CMP_GT) result = existing != 0;
    VMWrite<int32_t>(top, result ? 1 : 0);
    return top;
}

}  // namespace

uint8_t* DoSet(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) {
    // The fast start serves a tolerance in [0, 1) (the release loop's); the full rule any other.
    const uint32_t kind = vmfast::CompareKind(word);
    const double e = g_VQLMathEpsilon;
    if (e >= 0.0 && e < 1.0) {
        if (uint8_t* top = vmfast::CompareAnyPair((word >> 16) & 0xFF, kind, sp, e)) return top;
    }
    return SetSlow(word, sp, exec);
}
