// The hot instructions' common cases, in place on the value stack, and the release loop's decoded form of a
// converted buffer. A fast path answers null for the handler's full rule (handlers start with the same functions,
// so the loops agree); it never raises, jumps or touches more than its stack entries (and elements' handler state).
#pragma once

#include "core/array.h"
#include "core/gc.h"
#include "core/gc_containers.h"
#include "core/object.h"
#include "core/value.h"
#include "core/value_convert.h"
#include "vm/interpreter.h"
#include "vm/locals_pool.h"

#include <algorithm>
#include <array>
#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace vmfast {

// The release loop's size keeps the compiler from inlining these on its own.
#define VM_FAST_INLINE [[gnu::always_inline]] inline

VM_FAST_INLINE uint32_t KindAt(const uint8_t* p) { return VMRead<uint32_t>(p + 12) & KIND_MASK; }

// Copies a 16-byte value read as two 8-byte words, so that a payload just written alone is forwarded from its
// store; the copy goes out in one store, which a later whole read of the entry takes back at once.
VM_FAST_INLINE void CopyWords(uint8_t* to, const RValue* from) {
    const auto* const at = reinterpret_cast<const uint8_t*>(from);
#if defined(__SSE2__)
    const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
    const __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at + 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_unpacklo_epi64(low, high));
#else
    VMWrite(to, VMRead<uint64_t>(at));
    VMWrite(to + 8, VMRead<uint64_t>(at + 8));
#endif
}

// Writes a whole real variable (flags 0) in one 16-byte store: a whole read of it over two smaller stores stalls.
VM_FAST_INLINE void StoreReal(uint8_t* p, double d) {
    static_assert(VALUE_REAL == 0, "a real variable is its payload followed by zeros");
#if defined(__SSE2__)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_castpd_si128(_mm_set_sd(d)));
#else
    VMStoreValue(p, RValue{{.val = d}, 0, VALUE_REAL});
#endif
}

// The processor's truncation: INT32_MIN for NaN and out of range (without SSE2, the saturated value).
VM_FAST_INLINE int32_t TruncOrMin(double d) {
#if defined(__SSE2__)
    return _mm_cvttsd_si32(_mm_set_sd(d));
#else
    return TruncToInt32Saturated(d);
#endif
}

// TruncToInt32Saturated in one conversion: only its INT32_MIN (NaN, out of range) takes the full rule.
VM_FAST_INLINE int32_t TruncToInt32(double d) {
    const int32_t n = TruncOrMin(d);
    if (n != INT32_MIN) [[likely]] return n;
    return TruncToInt32Saturated(d);
}

// ---- the numeric rules of the common pairs ----

// Integer arithmetic wraps around in two's complement.
inline int32_t Add32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t Sub32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
inline int32_t Mul32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
inline int64_t Add64(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
inline int64_t Sub64(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
inline int64_t Mul64(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }
// Quotients truncate toward zero; the most negative value divided by -1 wraps to itself.
inline int32_t Quot32(int32_t a, int32_t b) { return (a == INT32_MIN && b == -1) ? INT32_MIN : a / b; }
inline int64_t Quot64(int64_t a, int64_t b) { return (a == INT64_MIN && b == -1) ? INT64_MIN : a / b; }
// Remainders take the sign of the dividend; a divisor of -1 gives 0.
inline int32_t Rem32(int32_t a, int32_t b) { return b == -1 ? 0 : a % b; }
inline int64_t Rem64(int64_t a, int64_t b) { return b == -1 ? 0 : a % b; }

// The remainder, of the left operand's sign; integral operands in the 64-bit range divide as integers (exact, faster).
VM_FAST_INLINE double FMod(double l, double r) {
    constexpr double kInt64Range = 9223372036854775808.0;
    if (std::fabs(l) < kInt64Range && std::fabs(r) < kInt64Range) {
        const int64_t li = static_cast<int64_t>(l);
        const int64_t ri = static_cast<int64_t>(r);
        if (static_cast<double>(li) == l && static_cast<double>(ri) == r && ri != 0) {
            const int64_t m = ri == -1 ? 0 : li % ri;
            return m != 0 ? static_cast<double>(m) : std::copysign(0.0, l);
        }
    }
    return std::fmod(l, r);
}

// A sum or product with a NaN result. The processor returns the NaN of the operand it meets first, in an order
// the compiler chooses, so the left NaN is taken, then the right, made quiet; a NaN of two numbers (inf - inf) stays.
[[gnu::cold, gnu::noinline]] inline double NaNOperand(double result, double l, double r) {
    constexpr uint64_t kQuiet = uint64_t{1} << 51;
    if (l != l) return std::bit_cast<double>(std::bit_cast<uint64_t>(l) | kQuiet);
    if (r != r) return std::bit_cast<double>(std::bit_cast<uint64_t>(r) | kQuiet);
    return result;
}
// Op's result on two doubles, a NaN result made NaNOperand's.
template <class Op>
VM_FAST_INLINE double NaNChosen(double l, double r) {
    const double result = Op{}(l, r);
    if (result != result) [[unlikely]] return NaNOperand(result, l, r);
    return result;
}
VM_FAST_INLINE double AddReal(double l, double r) { return NaNChosen<std::plus<double>>(l, r); }
VM_FAST_INLINE double MulReal(double l, double r) { return NaNChosen<std::multiplies<double>>(l, r); }

// A real's remainder by a nonzero int32: a whole left operand in the int32 range divides in 32 bits (FMod's result).
VM_FAST_INLINE double FModByInt(double l, int32_t r) {
    // INT32_MIN (out of range) is left to FMod: li is never INT32_MIN, so a divisor of -1 cannot overflow.
    const int32_t li = TruncOrMin(l);
    if (li != INT32_MIN && static_cast<double>(li) == l) {
        const int32_t m = li % r;
        return m != 0 ? static_cast<double>(m) : std::copysign(0.0, l);
    }
    return FMod(l, static_cast<double>(r));
}

// Each rule: AcceptsInt / Int for two int32s, AcceptsReal / Real for real pairs (the right operand decides: a zero
// divisor is the handler's to report), AcceptsIntRight / PlainByInt for a real by an int32, kIntLeftAsReal: whether an
// int32 left operand meets a real as a double. Plain is the processor's result, Real's but for a NaN (kPlainNaN: whose
// operand Real chooses; a caller of Plain leaves a NaN result to Real). RuleDefaults fills in what a rule leaves out.
template <class Rule>
struct RuleDefaults {
    static constexpr bool kIntLeftAsReal = true;
    static constexpr bool kPlainNaN = false;
    static bool AcceptsIntRight(int32_t r) { return Rule::AcceptsReal(static_cast<double>(r)); }
    static double Plain(double l, double r) { return Rule::Real(l, r); }
    static double PlainByInt(double l, int32_t r) { return Rule::Plain(l, static_cast<double>(r)); }
};
// kInt on two int32s, Op on doubles (kNaNChosen: Real takes NaNChosen's NaN).
template <int32_t (*kInt)(int32_t, int32_t), class Op, bool kDivides = false, bool kNaNChosen = false>
struct ArithRule : RuleDefaults<ArithRule<kInt, Op, kDivides, kNaNChosen>> {
    static constexpr bool kPlainNaN = kNaNChosen;
    static bool AcceptsInt(int32_t r) { return !kDivides || r != 0; }
    static int32_t Int(int32_t l, int32_t r) { return kInt(l, r); }
    static bool AcceptsReal(double) { return true; }
    static double Real(double l, double r) { return kNaNChosen ? NaNChosen<Op>(l, r) : Op{}(l, r); }
    static double Plain(double l, double r) { return Op{}(l, r); }
};
using AddRule = ArithRule<Add32, std::plus<double>, false, true>;
using SubRule = ArithRule<Sub32, std::minus<double>>;
using MulRule = ArithRule<Mul32, std::multiplies<double>, false, true>;
using DivRule = ArithRule<Quot32, std::divides<double>, true>;
struct RemRule : RuleDefaults<RemRule> {
    // An int32 divided by a double divides in 32 bits, unlike the other pairs.
    static constexpr bool kIntLeftAsReal = false;
    static bool AcceptsInt(int32_t r) { return r != 0; }
    static int32_t Int(int32_t l, int32_t r) { return Quot32(l, r); }
    static bool AcceptsReal(double r) { return std::fabs(r) >= 1.0; }
    static bool AcceptsIntRight(int32_t r) { return r != 0; }
    static double Real(double l, double r) {
        return static_cast<double>(Quot64(TruncToInt64Saturated(l), TruncToInt64Saturated(r)));
    }
};
struct ModRule : RuleDefaults<ModRule> {
    static bool AcceptsInt(int32_t r) { return r != 0; }
    static int32_t Int(int32_t l, int32_t r) { return Rem32(l, r); }
    static bool AcceptsReal(double r) { return !(std::fabs(r) < 1e-10); }
    static double Real(double l, double r) { return FMod(l, r); }
    static bool AcceptsIntRight(int32_t r) { return r != 0; }
    static double PlainByInt(double l, int32_t r) { return FModByInt(l, r); }
};
// The bitwise rules serve only two int32s.
template <class Op>
struct BitRule {
    static bool AcceptsInt(int32_t) { return true; }
    static int32_t Int(int32_t l, int32_t r) { return Op{}(l, r); }
};
using AndRule = BitRule<std::bit_and<int32_t>>;
using OrRule = BitRule<std::bit_or<int32_t>>;
using XorRule = BitRule<std::bit_xor<int32_t>>;

// Writes a whole variable of kind int32 (flags 0, the upper payload zero).
VM_FAST_INLINE void StoreInt32(uint8_t* p, int32_t i) {
    VMWrite<uint64_t>(p, static_cast<uint32_t>(i));
    VMWrite<uint64_t>(p + 8, static_cast<uint64_t>(VALUE_INT32) << 32);
}

VM_FAST_INLINE bool WritableLocalKind(uint32_t kindWord);

// A number operand: its payload's address and masked kind, fixed for a constant or typed stack entry, else read in
// place when asked. A local not looked up yet names a cell of a kind no rule serves.
inline constexpr uint32_t kKindInWord = ~uint32_t{0};  // not a masked kind
struct Operand {
    const uint8_t* p;
    uint32_t fixed;  // the kind, or kKindInWord
    VM_FAST_INLINE uint32_t Kind() const {
        return fixed == kKindInWord ? (VMRead<uint32_t>(p + 12) & KIND_MASK) : fixed;
    }
    // A variable's is told first by a flagless real's all-zero upper word.
    VM_FAST_INLINE bool IsReal() const {
        static_assert(VALUE_REAL == 0, "a real variable is its payload followed by zeros");
        if (fixed != kKindInWord) return fixed == VALUE_REAL;
        return VMRead<uint64_t>(p + 8) == 0 || (VMRead<uint32_t>(p + 12) & KIND_MASK) == VALUE_REAL;
    }
    VM_FAST_INLINE double Real() const { return VMRead<double>(p); }
    VM_FAST_INLINE int32_t Int() const { return VMRead<int32_t>(p); }
};

// Rule on two numbers, written whole at `to` (either operand: both are read first): two int32s in int32, others
// with a real as doubles (Plain, a real by an int32 PlainByInt); false, nothing written, for the handler's pairs and
// for a NaN whose operand Real would choose (kPlainNaN). kIntoCell: `to` is a variable's cell, written only over a
// plain value or none, and a real over a flagless real writes the payload alone (the next kind read waits on no wide
// store).
template <class Rule, bool kIntoCell = false>
VM_FAST_INLINE bool NumberPair(uint8_t* to, const Operand& a, const Operand& b) {
    double result;
    if (a.IsReal()) [[likely]] {
        if (b.IsReal()) [[likely]] {
            if (!Rule::AcceptsReal(b.Real())) return false;
            result = Rule::Plain(a.Real(), b.Real());
        } else if (b.Kind() == VALUE_INT32) {
            if (!Rule::AcceptsIntRight(b.Int())) return false;
            result = Rule::PlainByInt(a.Real(), b.Int());
        } else {
            return false;
        }
    } else if (a.Kind() == VALUE_INT32) {
        if (b.Kind() == VALUE_INT32) {
            if (!Rule::AcceptsInt(b.Int())) return false;
            if (kIntoCell && !WritableLocalKind(VMRead<uint32_t>(to + 12))) return false;
            StoreInt32(to, Rule::Int(a.Int(), b.Int()));
            return true;
        }
        if (!Rule::kIntLeftAsReal || !b.IsReal() || !Rule::AcceptsReal(b.Real())) return false;
        result = Rule::Plain(static_cast<double>(a.Int()), b.Real());
    } else {
        return false;
    }
    if (Rule::kPlainNaN && result != result) [[unlikely]]
        return false;
    if (kIntoCell && VMRead<uint64_t>(to + 8) == 0) [[likely]]  // a real without flags (VALUE_REAL is 0)
        VMWrite<double>(to, result);
    else if (!kIntoCell || WritableLocalKind(VMRead<uint32_t>(to + 12)))
        StoreReal(to, result);
    else
        return false;
    return true;
}

// Pairs' type bytes (high nibble the left operand: 2 an int32, 0 a double, 5 a variable); their lists in kinds' order.
enum : uint32_t {
    PAIR_II = 0x22, PAIR_DD = 0x00, PAIR_VV = 0x55, PAIR_VD = 0x50, PAIR_DV = 0x05, PAIR_VI = 0x52, PAIR_IV = 0x25
};
#define VM_FAST_PAIRS_II(E, ...) E(II, __VA_ARGS__)
#define VM_FAST_PAIRS_NO_IV(E, ...) \
    E(II, __VA_ARGS__) E(DD, __VA_ARGS__) E(VV, __VA_ARGS__) E(VD, __VA_ARGS__) E(DV, __VA_ARGS__) E(VI, __VA_ARGS__)
#define VM_FAST_PAIRS_ALL(E, ...) VM_FAST_PAIRS_NO_IV(E, __VA_ARGS__) E(IV, __VA_ARGS__)

// A pair operand's bytes on the stack by its nibble, and the operand there.
constexpr uint32_t PairBytes(uint32_t nibble) { return nibble == 5 ? 16 : nibble == 0 ? 8 : 4; }
VM_FAST_INLINE Operand PairOperand(uint32_t nibble, const uint8_t* at) {
    return {at, nibble == 5 ? kKindInWord : nibble == 0 ? uint32_t{VALUE_REAL} : uint32_t{VALUE_INT32}};
}

// A two-operand instruction of pair kPair: the new stack pointer, or null for the handler.
template <class Rule, uint32_t kPair>
VM_FAST_INLINE uint8_t* Binary(uint8_t* sp) {
    if constexpr (kPair == PAIR_II) {
        const int32_t r = VMRead<int32_t>(sp);
        if (!Rule::AcceptsInt(r)) return nullptr;
        VMWrite<int32_t>(sp + 4, Rule::Int(VMRead<int32_t>(sp + 4), r));
        return sp + 4;
    } else if constexpr (kPair == PAIR_DD) {
        const double r = VMRead<double>(sp);
        if (!Rule::AcceptsReal(r)) return nullptr;
        VMWrite<double>(sp + 8, Rule::Real(VMRead<double>(sp + 8), r));
        return sp + 8;
    } else {
        constexpr uint32_t r = PairBytes(kPair & 0xF);
        uint8_t* const to = sp + r + PairBytes(kPair >> 4) - 16;
        return NumberPair<Rule>(to, PairOperand(kPair >> 4, sp + r), PairOperand(kPair & 0xF, sp)) ? to : nullptr;
    }
}

// `path` for a type byte's pair (a std::integral_constant), or null.
template <class Path>
VM_FAST_INLINE uint8_t* AnyPair(uint32_t typeByte, Path path) {
    switch (typeByte) {
#define VM_PAIR_CASE(pair, ...) case PAIR_##pair: return path(std::integral_constant<uint32_t, PAIR_##pair>{});
        VM_FAST_PAIRS_ALL(VM_PAIR_CASE, )
#undef VM_PAIR_CASE
        default: return nullptr;
    }
}

template <class Rule>
inline uint8_t* BinaryAnyPair(uint32_t typeByte, uint8_t* sp) {
    return AnyPair(typeByte, [sp](auto pair) { return Binary<Rule, decltype(pair)::value>(sp); });
}

// ---- comparison ----

// Comparison kinds: bits 8-11 of the word.
enum : uint32_t { CMP_LT = 1, CMP_LE = 2, CMP_EQ = 3, CMP_NE = 4, CMP_GE = 5, CMP_GT = 6 };

// A difference d meets the tolerance e in four tests (d < -e, d <= e, d >= -e, d > e); each comparison kind is a
// 16-bit truth table indexed by those bits. A NaN difference fails all four.
constexpr uint16_t kCompareTable[7] = {0, 0xAAAA, 0xCCCC, 0xC0C0, 0xFFAA, 0xF0F0, 0xFF00};

inline uint32_t CompareKind(uint32_t word) { return (word >> 8) & 0xF; }
inline bool IsCompareKind(uint32_t kind) { return kind - 1u < 6u; }

inline bool TestDifference(uint16_t table, double d, double e) {
    const unsigned bits = static_cast<unsigned>(d < -e) | static_cast<unsigned>(d <= e) << 1 |
                          static_cast<unsigned>(d >= -e) << 2 | static_cast<unsigned>(d > e) << 3;
    return ((table >> bits) & 1u) != 0;
}

// Two doubles with a NaN difference: equal infinities are equal; anything else is only "not equal".
[[gnu::cold]] inline bool CompareRealsNaN(uint16_t table, double l, double r, double e) {
    if (!(std::isinf(l) && std::isinf(r))) return table == kCompareTable[CMP_NE];
    return TestDifference(table, 0.0, e);
}
// One comparison kind as its own comparer (of CompareNumbers), for a tolerance in [0, 1). A NaN difference answers
// false, as the four tests do; two reals with a NaN difference take CompareRealsNaN.
template <uint32_t kKind>
struct CmpRule {
    const double& e;
    VM_FAST_INLINE bool Diff(double d) const {
        if constexpr (kKind == CMP_LT) return d < -e;
        else if constexpr (kKind == CMP_LE) return d <= e;
        else if constexpr (kKind == CMP_EQ) return d >= -e && d <= e;
        else if constexpr (kKind == CMP_NE) return d < -e || d > e;
        else if constexpr (kKind == CMP_GE) return d >= -e;
        else return d > e;
    }
    VM_FAST_INLINE bool Order(int64_t l, int64_t r) const {
        using Orders = std::tuple<std::less<>, std::less_equal<>, std::equal_to<>, std::not_equal_to<>,
                                  std::greater_equal<>, std::greater<>>;
        return std::tuple_element_t<kKind - CMP_LT, Orders>{}(l, r);
    }
    VM_FAST_INLINE bool NaN(double l, double r) const { return CompareRealsNaN(kCompareTable[kKind], l, r, e); }
    // The same for two reals by Apart(l, r), one comparison each: d < -e is the reversed difference above e.
    static constexpr bool kReversed = kKind == CMP_LT || kKind == CMP_GE;
    VM_FAST_INLINE static double Apart(double l, double r) { return kReversed ? r - l : l - r; }
    VM_FAST_INLINE bool Past(double apart) const {
        if constexpr (kKind == CMP_LT || kKind == CMP_GT) return apart > e;
        else if constexpr (kKind == CMP_LE || kKind == CMP_GE) return !(apart > e);
        else if constexpr (kKind == CMP_EQ) return !(__builtin_fabs(apart) > e);
        else return __builtin_fabs(apart) > e;
    }
};

// Two reals compared by `c`: by Apart and Past, by NaN when Apart is NaN.
template <class C>
VM_FAST_INLINE bool CompareReals(const C& c, double l, double r) {
    const double apart = C::Apart(l, r);
    if (apart != apart) [[unlikely]] return c.NaN(l, r);
    return c.Past(apart);
}

// Numbers (as NumberPair takes them) by `c`: reals by CompareReals, int32s by Order, a real and an int32 by Diff.
template <class C>
VM_FAST_INLINE bool CompareNumbers(const C& c, const Operand& a, const Operand& b, bool& result) {
    if (a.IsReal()) [[likely]] {
        if (b.IsReal()) [[likely]]
            result = CompareReals(c, a.Real(), b.Real());
        else if (b.Kind() == VALUE_INT32)
            result = c.Diff(a.Real() - static_cast<double>(b.Int()));
        else
            return false;
        return true;
    }
    if (a.Kind() != VALUE_INT32) return false;
    if (b.Kind() == VALUE_INT32)
        result = c.Order(a.Int(), b.Int());
    else if (b.IsReal())
        result = c.Diff(static_cast<double>(a.Int()) - b.Real());
    else
        return false;
    return true;
}

// A comparison of pair kPair and kind `kind` (tolerance in [0, 1)): the new stack pointer (the int32 answer over both
// operands), or null for the handler.
template <uint32_t kPair>
VM_FAST_INLINE uint8_t* Compare(uint32_t kind, uint8_t* sp, const double& e) {
    constexpr uint32_t r = PairBytes(kPair & 0xF);
    uint8_t* const to = sp + r + PairBytes(kPair >> 4) - 4;
    const Operand a = PairOperand(kPair >> 4, sp + r);
    const Operand b = PairOperand(kPair & 0xF, sp);
    bool result;
    bool served;
    switch (kind) {
#define VM_CMP_CASE(k) case k: served = CompareNumbers(CmpRule<k>{e}, a, b, result); break;
        VM_CMP_CASE(CMP_LT) VM_CMP_CASE(CMP_LE) VM_CMP_CASE(CMP_EQ) VM_CMP_CASE(CMP_NE) VM_CMP_CASE(CMP_GE)
        VM_CMP_CASE(CMP_GT)
#undef VM_CMP_CASE
        default: return nullptr;
    }
    if (!served) return nullptr;
    VMWrite<int32_t>(to, result ? 1 : 0);
    return to;
}

inline uint8_t* CompareAnyPair(uint32_t typeByte, uint32_t kind, uint8_t* sp, const double& e) {
    return AnyPair(typeByte, [&](auto pair) { return Compare<decltype(pair)::value>(kind, sp, e); });
}

// ---- conversions ----

// A conversion's type byte: target high nibble, source low nibble (a pair's nibbles; 4 a bool). Whether it grows its
// entry (the stack needs room), and whether its source is a variable (it may fail).
constexpr bool ConvGrows(uint32_t conv) { return PairBytes(conv >> 4) > PairBytes(conv & 0xF); }
constexpr bool ConvFromVariable(uint32_t conv) { return (conv & 0xF) == 5; }

// A conversion of type byte kConv: the new stack pointer, or null for the handler.
template <uint32_t kConv>
VM_FAST_INLINE uint8_t* Convert(uint8_t* sp) {
    constexpr uint32_t kFrom = kConv & 0xF;
    if constexpr ((kConv >> 4) == 5) {
        uint8_t* const to = sp + PairBytes(kFrom) - 16;
        StoreReal(to, kFrom == 0 ? VMRead<double>(sp) : static_cast<double>(VMRead<int32_t>(sp)));
        return to;
    } else if constexpr ((kConv >> 4) == 4) {
        const uint32_t kind = KindAt(sp);
        if (kind != VALUE_REAL && kind != VALUE_BOOL) return nullptr;
        VMWrite<int32_t>(sp + 12, VMRead<double>(sp) > 0.5 ? 1 : 0);
        return sp + 12;
    } else {  // to an int32 or a double, from a variable (whose kind the handler may take) or the other type
        constexpr bool kToInt = (kConv >> 4) == 2;
        using T = std::conditional_t<kToInt, int32_t, double>;
        uint8_t* const to = sp + PairBytes(kFrom) - sizeof(T);
        const uint32_t kind = PairOperand(kFrom, sp).Kind();
        if (kind == VALUE_REAL || kind == VALUE_BOOL)
            VMWrite<T>(to, static_cast<T>(kToInt ? TruncToInt32(VMRead<double>(sp)) : VMRead<double>(sp)));
        else if (kind == VALUE_INT32)
            VMWrite<T>(to, static_cast<T>(VMRead<int32_t>(sp)));
        else
            return nullptr;
        return to;
    }
}

// ---- moving stack entries ----

// An entry of E bytes in a register while it moves; 4 bytes in an integer register the compiler must not merge
// with its neighbour (a wide read over two narrow writes stalls).
template <size_t E>
struct Slot {
    std::conditional_t<E == 4, uint32_t, std::array<uint8_t, E>> v;
    static Slot Load(const uint8_t* p) {
        Slot s{VMRead<decltype(v)>(p)};
        if constexpr (E == 4) asm("" : "+r"(s.v));
        return s;
    }
    void Store(uint8_t* p) const { VMWrite(p, v); }
};

// Moves the top `moved` entries below the next `under` (up to four entries in registers, more by rotation); sp.
template <size_t E>
VM_FAST_INLINE uint8_t* SwapEntries(uint8_t* sp, size_t moved, size_t under) {
    using T = Slot<E>;
    auto at = [sp](size_t i) { return sp + i * E; };
    if ((moved == 1 || moved == 2) && moved + under <= 4) {
        T tops[2];
        for (size_t i = 0; i < moved; ++i) tops[i] = T::Load(at(i));
        for (size_t i = 0; i < under; ++i) T::Load(at(moved + i)).Store(at(i));
        for (size_t i = 0; i < moved; ++i) tops[i].Store(at(under + i));
    } else if (moved > 0 && under > 0) {
        std::rotate(sp, at(moved), at(moved + under));
    }
    return sp;
}

// Copies the top n entries of E bytes on top of themselves; null (the handler's) for a variable holding a reference.
template <size_t E, int kCount>
VM_FAST_INLINE uint8_t* DupEntries(uint8_t* sp) {
    for (int i = 0; E == 16 && i < kCount; ++i)
        if (KindHoldsRef(VMRead<uint32_t>(sp + 16 * i + 12))) return nullptr;
    Slot<E> copies[kCount];
    for (int i = 0; i < kCount; ++i) copies[i] = Slot<E>::Load(sp + E * i);
    uint8_t* to = sp - E * kCount;
    for (int i = 0; i < kCount; ++i) copies[i].Store(to + E * i);
    return to;
}

// The cell (never written) a local's number names before its look-up: of no value's kind, told by Unresolved.
inline constexpr uint32_t kUnresolvedKind = VALUE_UNSET - 1;
VM_FAST_INLINE bool Unresolved(const RValue* cell) { return cell->kind == kUnresolvedKind; }
inline constinit RValue g_unresolvedLocal = {{0}, 0, kUnresolvedKind};
// A cell of no variable, marked in place of none (its kind written, never read).
inline constinit RValue g_markedNone = {{0}, 0, VALUE_UNSET};

// Kinds whose values hold no reference and are no pointer.
inline constexpr uint32_t kPlainValueKinds =
    1u << VALUE_REAL | 1u << VALUE_INT32 | 1u << VALUE_INT64 | 1u << VALUE_BOOL | 1u << VALUE_UNDEFINED;

// Whether a kind word's kind is one of `kKinds` (below 32); a real first.
template <uint32_t kKinds>
VM_FAST_INLINE bool KindIn(uint32_t kindWord) {
    const uint32_t k = kindWord & KIND_MASK;
    if (k == VALUE_REAL) [[likely]] return true;
    return k < 32 && ((kKinds >> k) & 1u) != 0;
}

// Those kinds or unset: a cell holding one takes another such value by its bits.
VM_FAST_INLINE bool PlainKind(uint32_t kindWord) {
    return KindIn<kPlainValueKinds>(kindWord) || (kindWord & KIND_MASK) == VALUE_UNSET;
}

// The same for the cell a local's write goes into, unset (the usual kind at a frame's first write) told first:
// real and unset lie at either end of the kinds, so adding one brings both to the bottom for one comparison.
VM_FAST_INLINE bool WritableLocalKind(uint32_t kindWord) {
    static_assert(VALUE_REAL == 0 && VALUE_UNSET == KIND_MASK);
    if (((kindWord + 1) & KIND_MASK) <= 1) [[likely]] return true;
    const uint32_t k = kindWord & KIND_MASK;
    return k < 32 && ((kPlainValueKinds >> k) & 1u) != 0;
}

// The same without unset: a value a read copies by its bits (the handler reports an unset one).
VM_FAST_INLINE bool PlainSetKind(uint32_t kindWord) { return KindIn<kPlainValueKinds>(kindWord); }

// Kinds of numbers that a read copies by their bits: real, int32, int64, bool.
VM_FAST_INLINE bool NumberKind(uint32_t kindWord) {
    return KindIn<1u << VALUE_REAL | 1u << VALUE_INT32 | 1u << VALUE_INT64 | 1u << VALUE_BOOL>(kindWord);
}

// Discards a set variable with nothing to release (no counted reference, no pointer that may own its object), or null.
VM_FAST_INLINE uint8_t* PopPlainVariable(uint8_t* sp) {
    return KindIn<~(MASK_KIND_RVALUE | 1u << VALUE_PTR)>(VMRead<uint32_t>(sp + 12)) ? sp + 16 : nullptr;
}

// A variable a member, argument or local push copies by its bits: no counted reference (an object takes none), no
// property object (whose getter must run), not unset. Real first, then object (a member holding a method), the rest.
VM_FAST_INLINE bool CopyableCell(const RValue& v) {
    const uint32_t k = v.kind & KIND_MASK;
    if (k == VALUE_REAL) [[likely]] return true;
    if (v.kind == VALUE_OBJECT) return v.pObj == nullptr || v.pObj->m_kind != OBJECT_KIND_PROPERTY;
    return KindIn<kPlainValueKinds>(k);
}

// A holder value's object that member paths serve, or null: a script object, not an instance (built-ins, guards).
VM_FAST_INLINE ZZObjectBase* MemberHolder(const uint8_t* at) {
    if (VMRead<uint32_t>(at + 12) != VALUE_OBJECT) return nullptr;
    ZZObjectBase* const obj = VMRead<ZZObjectBase*>(at);
    return obj != nullptr && obj->m_kind != OBJECT_KIND_INSTANCE ? obj : nullptr;
}

// The same for a holder read from its variable, also declining a property object (whose getter that read would run).
VM_FAST_INLINE ZZObjectBase* HolderIn(const RValue& v) {
    if (v.kind != VALUE_OBJECT) return nullptr;
    ZZObjectBase* const obj = v.pObj;
    return obj != nullptr && obj->m_kind != OBJECT_KIND_INSTANCE && obj->m_kind != OBJECT_KIND_PROPERTY ? obj : nullptr;
}

// The collector's barrier of an object copied onto the stack: recorded against the context stack's top, if any.
VM_FAST_INLINE void ObjectCopyBarrier(ZZObjectBase* obj) {
    if (g_ContextStackTop > 0 && g_fGarbageCollection) [[unlikely]]
        DeterminePotentialRoot(GetContextStackTop(), obj);
}

// The same for a variable copied by its bits (CopyableCell) that holds an object.
VM_FAST_INLINE void CopiedCellBarrier(const RValue& v) {
    if ((v.kind & KIND_MASK) == VALUE_OBJECT && v.pObj != nullptr) [[unlikely]]
        ObjectCopyBarrier(v.pObj);
}

// Writes a counted copy of an array value at `at`, with the object barrier (out of line: arrays are rarer). The
// value is stored whole before the count changes: a copy patched in memory and then stored would stall on its write.
[[gnu::noinline]] inline void StoreCountedArray(uint8_t* at, const RValue& v) {
    VMStoreValue(at, v);
    RefDynamicArrayOfRValue* const arr = v.pRefArray;
    if (arr == nullptr) return;
    if (g_fCopyOnWriteEnabled == 1) {
        ++arr->m_refCount;
        if (arr->m_Owner == 0) arr->m_Owner = g_CurrentArrayOwner;
    }
    ObjectCopyBarrier(static_cast<ZZObjectBase*>(arr->m_pHolder));
}

// ---- array elements ----
// Element accesses as their handlers do them (owners, counts, a write's container kept); else, out of range too, null.

// 0 <= index < length in one 64-bit comparison (a negative index reads above any length, a negative length below all).
VM_FAST_INLINE bool IndexBelow(int32_t index, int32_t length) {
    return static_cast<int64_t>(static_cast<uint32_t>(index)) < static_cast<int64_t>(length);
}

// The array below an access's index, or null: an array value or that of an element-cell pointer (`pointer`).
VM_FAST_INLINE RefDynamicArrayOfRValue* HeldArray(const RValue& held, bool& pointer) {
    pointer = KindOf(held) == VALUE_PTR && held.flags == g_flagBitPattern && (held.flags & RVALUE_FLAG_OWNED_PTR) == 0;
    const RValue* const array = pointer ? static_cast<const RValue*>(held.ptr) : &held;
    if ((!pointer && KindOf(held) != VALUE_ARRAY) || array == nullptr || KindOf(*array) != VALUE_ARRAY) return nullptr;
    return array->pRefArray;
}

// The number at `index` of `arr` copied at `to` as its handler does (owner taken, no container); else false, no change.
VM_FAST_INLINE bool NumberElementRead(RefDynamicArrayOfRValue* arr, int32_t index, uint8_t* to) {
    if (arr == nullptr || arr->m_Array == nullptr || !IndexBelow(index, arr->m_length) ||
        !NumberKind(arr->m_Array[index].kind)) [[unlikely]]
        return false;
    if (arr->m_Owner == 0) arr->m_Owner = g_CurrentArrayOwner;
    g_pArraySetContainer = nullptr;
    g_fIndexOutOfRange = false;
    VMStoreValue(to, arr->m_Array[index]);
    return true;
}

// The array held at `index` of `arr` (its kind word tested under `mask`, as the single step's handler does), or null.
VM_FAST_INLINE RefDynamicArrayOfRValue* RowAt(RefDynamicArrayOfRValue* arr, int32_t index, uint32_t mask) {
    if (arr->m_Array == nullptr || !IndexBelow(index, arr->m_length)) [[unlikely]]
        return nullptr;
    const RValue& inner = arr->m_Array[index];
    return (inner.kind & mask) == VALUE_ARRAY ? inner.pRefArray : nullptr;
}

// [index][array] -> [element]: a number, or an array (a row of a two-index read).
VM_FAST_INLINE uint8_t* ElementRead(uint8_t* sp) {
    bool pointer;
    RefDynamicArrayOfRValue* const arr = HeldArray(VMLoadValue(sp + 4), pointer);
    const int32_t index = VMRead<int32_t>(sp);
    if (arr == nullptr) [[unlikely]]
        return nullptr;
    if (RowAt(arr, index, ~0u) != nullptr) {
        if (arr->m_Owner == 0) arr->m_Owner = g_CurrentArrayOwner;
        g_pArraySetContainer = nullptr;
        g_fIndexOutOfRange = false;
        StoreCountedArray(sp + 4, arr->m_Array[index]);
    } else if (!NumberElementRead(arr, index, sp + 4)) [[unlikely]] {
        return nullptr;
    }
    if (!pointer && g_fCopyOnWriteEnabled == 1) --arr->m_refCount;
    return sp + 4;
}

// [index][array] -> [element-cell pointer]: a two-index write's first step, for an element already holding an array.
VM_FAST_INLINE uint8_t* ElementCell(uint8_t* sp) {
    bool pointer;
    RefDynamicArrayOfRValue* const arr = HeldArray(VMLoadValue(sp + 4), pointer);
    const int32_t index = VMRead<int32_t>(sp);
    if (arr == nullptr || RowAt(arr, index, KIND_MASK) == nullptr) [[unlikely]]
        return nullptr;
    if (arr->m_Owner == 0) arr->m_Owner = g_CurrentArrayOwner;
    if (!pointer && g_fCopyOnWriteEnabled == 1) --arr->m_refCount;
    sp += 4;
    VMStoreValue(sp, RValue{{.ptr = &arr->m_Array[index]}, g_flagBitPattern, VALUE_PTR});
    g_pArraySetContainer = static_cast<ZZObjectBase*>(arr->m_pHolder);
    return sp;
}

// NumberElementWrite from the end on, growing `arr`; an append in storage takes the value at once (its cell is empty).
[[gnu::noinline]] inline bool NumberElementAppend(RefDynamicArrayOfRValue* arr, int32_t index, const uint8_t* value) {
    if (index == arr->m_length && index < arr->m_capacity && arr->m_Array != nullptr) {
        arr->m_length = index + 1;
    } else if (index < 0 || !Array_GrowPastLength(arr, index) || arr->m_Array == nullptr ||
               !PlainSetKind(arr->m_Array[index].kind)) {
        return false;
    }
    if (arr->m_Owner == 0) arr->m_Owner = g_CurrentArrayOwner;
    arr->m_Array[index] = VMLoadValue(value);
    return true;
}

// The number variable at `value` written over a plain element `index` of `arr` when no copy is to be made (past
// the end grows it), first owner taken. False, nothing else changed, otherwise.
VM_FAST_INLINE bool NumberElementWrite(RefDynamicArrayOfRValue* arr, int32_t index, const uint8_t* value) {
    // An array held once, the usual case, is told by its count alone.
    if (!NumberKind(VMRead<uint32_t>(value + 12)) || arr == nullptr || (arr->m_flags & ARRAY_FLAG_IMMUTABLE) != 0 ||
        (arr->m_refCount != 1 && g_fCopyOnWriteEnabled == 1 && arr->m_Owner != g_CurrentArrayOwner)) [[unlikely]]
        return false;
    // A negative index fails here too; NumberElementAppend declines it.
    if (!IndexBelow(index, arr->m_length)) [[unlikely]]
        return NumberElementAppend(arr, index, value);
    if (arr->m_Array == nullptr || !PlainSetKind(arr->m_Array[index].kind)) [[unlikely]]
        return false;
    if (arr->m_Owner == 0) arr->m_Owner = g_CurrentArrayOwner;
    arr->m_Array[index] = VMLoadValue(value);
    return true;
}

// [index][element-cell pointer][value] -> nothing (NumberElementWrite).
VM_FAST_INLINE uint8_t* ElementWrite(uint8_t* sp) {
    const RValue held = VMLoadValue(sp + 4);
    if (KindOf(held) != VALUE_PTR || held.flags != g_flagBitPattern || held.ptr == nullptr ||
        KindOf(*static_cast<const RValue*>(held.ptr)) != VALUE_ARRAY ||
        !NumberElementWrite(static_cast<const RValue*>(held.ptr)->pRefArray, VMRead<int32_t>(sp), sp + 20)) [[unlikely]]
        return nullptr;
    g_pArraySetContainer = nullptr;
    g_fIndexOutOfRange = false;
    return sp + 36;
}

// ---- two-index accesses through the row, with no counted copy of it ----
// All is checked first: a served access leaves what the single paths leave; anything else is false and runs them.

// A local's number (real, bool or int32) as an index, as its push and conversion make it; false otherwise. A real
// out of range gives INT32_MIN (TruncOrMin), not its saturated value: for paths that decline negative indexes.
VM_FAST_INLINE bool IndexIn(const RValue& v, int32_t& index) {
    const uint32_t kind = v.kind & KIND_MASK;
    if (kind == VALUE_REAL || kind == VALUE_BOOL)
        index = TruncOrMin(v.val);
    else if (kind == VALUE_INT32)
        index = v.v32;
    else
        return false;
    return true;
}

// The number at [index][j] of `arr` read to `at` (with the row copy's barrier), or with kWrite the number variable at
// `at` written there, into an existing row; a row that is the array itself is the single paths' (the first step takes
// the owner the second tests). False, nothing changed, otherwise.
template <bool kWrite>
VM_FAST_INLINE bool RowCell(RefDynamicArrayOfRValue* arr, int32_t index, int32_t j, uint8_t* at) {
    RefDynamicArrayOfRValue* const row = RowAt(arr, index, kWrite ? KIND_MASK : ~0u);
    if (kWrite ? row == arr || !NumberElementWrite(row, j, at) : !NumberElementRead(row, j, at)) [[unlikely]]
        return false;
    if (arr->m_Owner == 0) arr->m_Owner = g_CurrentArrayOwner;
    if constexpr (kWrite) {
        g_pArraySetContainer = nullptr;
        g_fIndexOutOfRange = false;
    } else {
        ObjectCopyBarrier(static_cast<ZZObjectBase*>(row->m_pHolder));
    }
    return true;
}

// Instance codes of the member paths: self, and a holder value on the stack.
constexpr int32_t kCodeSelf = -1;
constexpr int32_t kCodeStackHolder = -9;

}  // namespace vmfast

// ---- the release loop's decoding ----

// The kinds of a decoded instruction: a path above run in the loop (the handler when it answers null), or the
// handler itself. Conversion chooses a path only for an instruction whose handler that path stands for. The kinds up
// to Exit move the loop itself; the others go on with the next instruction.
#define VM_FAST_OPS(X)                                                                                      \
    X(Handler) X(End) X(Branch) X(BranchTrue) X(BranchFalse) X(CallScr) X(CallV) X(CallB) X(RetV) X(Exit)  \
    VM_FAST_OPS_PUSHPOP(X) VM_FAST_DUPS(VM_FAST_NAMED, X) VM_FAST_SWAPS(VM_FAST_NAMED, X)                  \
    VM_FAST_CONVS(VM_FAST_NAMED, X) VM_FAST_PAIR_OPS(VM_FAST_PAIR_KINDS, X) VM_FAST_OPS_VARS(X)            \
    VM_FAST_HELD(VM_FAST_HELD_KINDS, X) VM_FAST_OPS_ROW(X) X(SelfOperand)
#define VM_FAST_OPS_PUSHPOP(X) X(Push4) X(Push8) X(Pop) X(PopV) X(PushDV) X(PushIV)
// PushDV, PushIV: a constant's push joined with its conversion to a variable. Rows: a copy's entry size and
// count; a swap's entry size, entries moved and entries they go under; a conversion's type byte (vmfast::Convert).
#define VM_FAST_NAMED(X, name, ...) X(name)
#define VM_FAST_DUPS(D, X) \
    D(X, Dup4, 4, 1) D(X, Dup4x2, 4, 2) D(X, Dup8, 8, 1) D(X, Dup8x2, 8, 2) D(X, DupV1, 16, 1) D(X, DupV2, 16, 2)
#define VM_FAST_SWAPS(S, X)                                                                         \
    S(X, Swap4_1_1, 4, 1, 1) S(X, Swap4_1_2, 4, 1, 2) S(X, Swap4_1_3, 4, 1, 3) S(X, Swap4_2_1, 4, 2, 1) \
    S(X, Swap4_2_2, 4, 2, 2) S(X, SwapV_1_1, 16, 1, 1) S(X, SwapV_1_2, 16, 1, 2)                     \
    S(X, SwapV_1_3, 16, 1, 3) S(X, SwapV_2_1, 16, 2, 1) S(X, SwapV_2_2, 16, 2, 2)
#define VM_FAST_CONVS(C, X)                                                                         \
    C(X, ConvDV, 0x50) C(X, ConvIV, 0x52) C(X, ConvVB, 0x45) C(X, ConvVI, 0x25) C(X, ConvVD, 0x05) C(X, ConvID, 0x02) \
    C(X, ConvDI, 0x20)
// One kind per operation and pair, in kVMPairOrder. Rows: name, rule, body, handler, translated row (TAC_ROWS:
// none; a comparison's is chosen by its kind) and pairs (integer division has no int32 left operand with a variable).
#define VM_FAST_PAIR_OPS(P, X)                                                                      \
    P(X, Add, AddRule, BINARY, DoAdd, TAC_ROW_Add_Loc, ALL) P(X, Sub, SubRule, BINARY, DoSub, TAC_ROW_Sub_Loc, ALL) \
    P(X, Mul, MulRule, BINARY, DoMul, TAC_ROW_Mul_Loc, ALL) P(X, Div, DivRule, BINARY, DoDiv, TAC_ROW_Div_Loc, ALL) \
    P(X, Rem, RemRule, BINARY, DoRem, TAC_ROW_Rem_Loc, NO_IV) P(X, Mod, ModRule, BINARY, DoMod, TAC_ROW_Mod_Loc, ALL) \
    P(X, And, AndRule, BINARY, DoAnd, TAC_ROWS, II) P(X, Or, OrRule, BINARY, DoOr, TAC_ROWS, II)     \
    P(X, Xor, XorRule, BINARY, DoXor, TAC_ROWS, II) P(X, Cmp, , COMPARE, DoSet, TAC_ROW_Lt, ALL)
#define VM_FAST_PAIR_KIND(pair, X, op) X(op##pair)
#define VM_FAST_PAIR_KINDS(X, op, rule, body, handler, row, pairs) VM_FAST_PAIRS_##pairs(VM_FAST_PAIR_KIND, X, op)
#define VM_FAST_OPS_VARS(X)                                                                         \
    X(PushLocV) X(PopLocV)                                                                          \
    X(PushArgV) X(PushObjV) X(PushSelfV) X(PopObjV) X(PopSelfV) X(LocSelfPop) X(PushMemV) X(PopMemV) \
    X(PushLocElem) X(PopLocElem) X(LocIndexElem) X(LocIndexPop)                                     \
    X(ChkIndex) X(ElemRead) X(ElemCell) X(ElemWrite) X(PushGlbV) X(PopGlbV)
// Joined neighbours run as one kind from the first one's entry; the others keep their kinds for a jump to them.
// LocIndexElem, LocIndexPop: an array local's element indexed by a local. LocSelfPop: a local popped into a member of
// self. SelfOperand: a member of self read in place as a translated operation's left operand. <source>MemV, MemPop,
// MemCall: a member read, written, or read and called, after the holder's push Push<source>V (the holder not copied).
#define VM_FAST_HELD(H, X) H(X, Loc) H(X, Arg) H(X, Glb) H(X, Self)
#define VM_FAST_HELD_KINDS(X, source) X(source##MemV) X(source##MemPop) X(source##MemCall)
// A two-index access of an array local, each index a local or a constant, run whole from the array push's entry.
#define VM_FAST_OPS_ROW(X) X(LocRowRead) X(LocRowWrite)

// ---- the translated form ----
// A run computing one arithmetic result or comparison, as a three-address operation in its first entry: two operands
// (a local's cell, a constant in its push's entry, a stack entry) met by a rule, the result written into a local,
// pushed or branched on. Covered entries keep their kinds for jumps; unserved operands run them one by one.
// Rows: kind, rule (vmfast::*Rule; Lt .. Gt: the kind for vmfast::CmpRule), result, forms. _Loc writes a local, _Push
// pushes, Lt .. Gt branch; Loop_<cmp>: a counted loop's back edge on its step's entry, its bound a constant (LoopL_:
// a local, the rule naming Loop's row); _Mem: a member update (`self.x += v`, `s.x -= v`, `g += v`).
#define VM_TAC_OPS(T)                                                                               \
    VM_TAC_ARITH(T, Add) VM_TAC_ARITH(T, Sub) VM_TAC_ARITH(T, Mul) VM_TAC_ARITH(T, Div)             \
    VM_TAC_ARITH(T, Mod) VM_TAC_ARITH(T, Rem) VM_TAC_CMPS(VM_TAC_BR, T) VM_TAC_CMPS(VM_TAC_LOOP, T) \
    VM_TAC_CMPS(VM_TAC_LOOPL, T) T(Add_Mem, AddRule, Mem, MEM) T(Sub_Mem, SubRule, Mem, MEM)
#define VM_TAC_ARITH(T, op) T(op##_Loc, op##Rule, Loc, LOC) T(op##_Push, op##Rule, Push, ARITH)
#define VM_TAC_CMPS(C, T) C(T, Lt, LT) C(T, Le, LE) C(T, Eq, EQ) C(T, Ne, NE) C(T, Ge, GE) C(T, Gt, GT)
#define VM_TAC_BR(T, cmp, kind) T(cmp, CMP_##kind, Br, CMP)
#define VM_TAC_LOOP(T, cmp, kind) T(Loop_##cmp, CMP_##kind, Loop, LOOP)
#define VM_TAC_LOOPL(T, cmp, kind) T(LoopL_##cmp, Loop_##cmp, LoopL, LOOP)

// The operand forms (sources known unread): LL two locals, LD / LI a local and a double / int32 constant, SL SD SI
// the same after a stack variable, TI a stack int32 and int32 constant, SS two stack variables; Any reads the fields.
#define VM_TAC_SHAPES_ARITH(S, ...)                                                                 \
    S(LL, __VA_ARGS__) S(LD, __VA_ARGS__) S(LI, __VA_ARGS__) S(SL, __VA_ARGS__) S(SD, __VA_ARGS__)   \
    S(SI, __VA_ARGS__) S(Any, __VA_ARGS__)
#define VM_TAC_SHAPES_LOC(S, ...) VM_TAC_SHAPES_ARITH(S, __VA_ARGS__) S(SS, __VA_ARGS__)
#define VM_TAC_SHAPES_CMP(S, ...) VM_TAC_SHAPES_ARITH(S, __VA_ARGS__) S(TI, __VA_ARGS__)
#define VM_TAC_SHAPES_LOOP(S, ...) S(Step, __VA_ARGS__)
// A member update's holder: self or the globals (four entries: read, operand, rule, write), or one pushed before
// the read and the write (six entries) from a local or kept argument's cell, or a member of the globals or of self.
#define VM_TAC_SHAPES_MEM(S, ...) \
    S(Self, __VA_ARGS__) S(Loc, __VA_ARGS__) S(Glb, __VA_ARGS__) S(InGlb, __VA_ARGS__) S(InSelf, __VA_ARGS__)
#define VM_TAC_SHAPES(shapes, S, ...) VM_TAC_SHAPES_##shapes(S, __VA_ARGS__)
// The forms' numbers: a local first by the right operand's source (TAC_*), the same with a stack variable, the rest.
enum : uint8_t {
    TAC_SHAPE_LL, TAC_SHAPE_LI, TAC_SHAPE_LD, TAC_SHAPE_SL, TAC_SHAPE_SI, TAC_SHAPE_SD, TAC_SHAPE_Any, TAC_SHAPE_TI,
    TAC_SHAPE_Step, TAC_SHAPE_Self, TAC_SHAPE_Loc, TAC_SHAPE_Glb, TAC_SHAPE_SS, TAC_SHAPE_InGlb,
    TAC_SHAPE_InSelf, TAC_SHAPES
};
constexpr int32_t MemUpdateEntries(uint8_t form) { return form == TAC_SHAPE_Self || form == TAC_SHAPE_Glb ? 4 : 6; }

// Where an operand of a translated operation comes from.
enum : uint8_t {
    TAC_LOCAL = 0,   // a local's cell (the push entry's local.reg)
    TAC_CONST_I,     // an int32 constant (the push entry's i)
    TAC_CONST_D,     // a double constant (the push entry's l)
    TAC_STACK_V,     // a variable on the stack
    TAC_STACK_I,     // an int32 on the stack
    TAC_STACK_D,     // a double on the stack
};

enum : uint8_t {
    TAC_FLAG_BRANCH_ON_FALSE = 1,  // comparisons: the branch jumps on a false answer
    TAC_FLAG_STEP_DOWN = 2,        // back edges: the step subtracts its constant
};

enum TacRow : uint8_t {
#define VM_TAC_ROW(name, rule, dest, shapes) TAC_ROW_##name,
    VM_TAC_OPS(VM_TAC_ROW)
#undef VM_TAC_ROW
    TAC_ROWS
};

enum VMFastKind : uint16_t {
#define VM_FAST_ENUM(name) VMF_##name,
    VM_FAST_OPS(VM_FAST_ENUM)
#undef VM_FAST_ENUM
    VMF_SINGLE_COUNT,  // the kinds above are single instructions; the translated operations follow
    VMF_TAC_BEFORE = VMF_SINGLE_COUNT - 1,
#define VM_TAC_SHAPE_ENUM(shape, name, rule, dest) VMF_##name##_##shape,
#define VM_TAC_ENUM(name, rule, dest, shapes) VM_TAC_SHAPES(shapes, VM_TAC_SHAPE_ENUM, name, rule, dest)
    VM_TAC_OPS(VM_TAC_ENUM)
#undef VM_TAC_ENUM
#undef VM_TAC_SHAPE_ENUM
    VMF_COUNT
};

// A translated operation's own fields, beside its first instruction's.
struct VMTac {
    uint8_t a : 4;  // the left operand's source (TAC_*); a local or constant one is entry 0
    uint8_t b : 4;  // the right operand's source
    uint8_t bAt;    // the entry of the right operand's push (0 or 1; a member update's: 1 or 2)
    uint8_t flags;  // TAC_FLAG_*
    uint8_t aOff;   // the left operand's offset from the stack pointer, when on the stack
    uint8_t pop;    // bytes of stack the operands leave
    uint8_t len;    // entries covered; the last one is the local pop, the branch or the member write
    uint16_t first; // the first instruction's kind, run for operands not served (the handler for member updates not
                    // held in a cell, and a member of self as an operand: these take its entry's cache)
};
static_assert(sizeof(VMTac) == 8, "a translated operation's fields are 8 bytes");

// One decoded instruction: its code in the loop, what conversion read from the word, and at a translated operation's
// first instruction, the operation. The last entry ends the code; its local.reg counts the locals' numbers used.
struct VMFastOp {
    const void* code;  // the loop's code for the kind (VMFastOpCode)
    union {
        int32_t i;            // pushed int32 / float / bool bits
        int64_t l;            // pushed double / int64 bits; discards: the bytes discarded
        int32_t targetBytes;  // branches: byte distance of the target's entry from the branch's own
        uint32_t cmpKind;     // comparisons: the comparison kind (vmfast::CMP_*)
        struct {
            int32_t slot;     // variable pushes and pops: the slot; calls: the script's or built-in's index,
                              // or (of a value) the call's instruction number
            uint16_t skip;    // local and element pops: bytes of instance code above the value; calls by id
                              // and built-ins: the argument count; a two-index access: entries to its first step
            uint16_t reg;     // locals: the number among the code's locals (< kFastLocalRegs); arguments:
                              // kFastLocalRegs + n, or kFastNoArgReg past those kept
        } local;
        double loopStep;      // a counted loop's step, at its rule's entry: the step added
    };
    union {
        VMTac tac;      // the first instruction of a translated operation
        struct {
            uint32_t site;    // member, global and element accesses: their cache (SiteCell); calls of a
                              // value: where the callee keeps "length"; other calls and exits: the instruction
            int32_t callEnd;  // calls by id and of a value: the byte offset where the caller goes on; a rule
                              // whose left operand SelfOperand reads: the operation's kind
        };
        double loopBound;  // a counted loop's step, at its rule's entry: a constant bound
        int32_t loopBack;  // a counted loop's step, at its constant's entry: the back edge's target, in bytes
                           // from the step's first entry
    };
};
static_assert(sizeof(VMFastOp) == 24, "a decoded instruction is 24 bytes");

// The arithmetic and comparison handlers (VM_FAST_PAIR_OPS): their pairs' first kind and count, and translated row.
struct VMPairOp {
    PFUNC_VMInstruction handler;
    VMFastKind first;
    uint8_t pairs;
    TacRow row;
};
#define VM_FAST_PAIR_ONE(...) +1
#define VM_FAST_PAIR_OP(X, op, rule, body, handler, row, pairs) \
    {handler, VMF_##op##II, 0 VM_FAST_PAIRS_##pairs(VM_FAST_PAIR_ONE, ), row},
inline constexpr VMPairOp kVMPairOps[] = {VM_FAST_PAIR_OPS(VM_FAST_PAIR_OP, )};
#undef VM_FAST_PAIR_OP
#undef VM_FAST_PAIR_ONE
#define VM_FAST_PAIR_TYPE(pair, ...) vmfast::PAIR_##pair,
inline constexpr uint32_t kVMPairOrder[] = {VM_FAST_PAIRS_ALL(VM_FAST_PAIR_TYPE, )};
#undef VM_FAST_PAIR_TYPE

namespace vmfast {
// `push` is the operand's push entry, `at` where it lies on the stack.
VM_FAST_INLINE Operand TacOperand(uint8_t source, const VMFastOp& push, RValue* const* regs, const uint8_t* at) {
    switch (source) {
        case TAC_LOCAL: return {reinterpret_cast<const uint8_t*>(regs[push.local.reg]), kKindInWord};
        case TAC_CONST_I: return {reinterpret_cast<const uint8_t*>(&push.i), VALUE_INT32};
        case TAC_CONST_D: return {reinterpret_cast<const uint8_t*>(&push.l), VALUE_REAL};
        case TAC_STACK_V: return {at, kKindInWord};
        case TAC_STACK_I: return {at, VALUE_INT32};
        default: return {at, VALUE_REAL};
    }
}

// SiteCell's look-up when the cached place misses (updating it), out of line so the usual path keeps nothing for it.
[[gnu::noinline, gnu::cold]] inline RValue* SiteCellLookedUp(CHashMap<int, RValue*>* map, int32_t slot,
                                                            uint32_t& site) {
    const int32_t found = map->FindIndex(slot);
    if (found < 0) return nullptr;
    site = static_cast<uint32_t>(found);
    return map->m_elements[found].m_value;
}

// The cell of an object's variable `slot` through the instruction's cache `site`, where the slot last lay in a
// variable map. The place is checked on every use, so a stale one is only a slower look-up. Null when there is none.
VM_FAST_INLINE RValue* SiteCell(ZZObjectBase* obj, int32_t slot, uint32_t& site) {
    CHashMap<int, RValue*>* const map = obj->m_yyvarsMap;
    if (map == nullptr) [[unlikely]] return nullptr;
    if (site < map->m_curSize) [[likely]] {
        const auto& e = map->m_elements[site];
        if (e.m_key == slot && e.m_hash != 0 && e.m_value != nullptr) [[likely]] return e.m_value;
    }
    return SiteCellLookedUp(map, slot, site);
}

// A sum's or difference's right operand, by a real left one, as a real: an int32 constant or a real; else false.
VM_FAST_INLINE bool PlainRight(uint8_t source, const Operand& b, double& r) {
    if (source == TAC_CONST_I) {
        r = static_cast<double>(VMRead<int32_t>(b.p));
        return true;
    }
    if (!b.IsReal()) return false;
    r = VMRead<double>(b.p);
    return true;
}

// A local or constant operand of `push` (both constants lie at one place).
VM_FAST_INLINE Operand LocalOrConstOperand(uint8_t source, const VMFastOp& push, RValue* const* regs) {
    static_assert(offsetof(VMFastOp, i) == offsetof(VMFastOp, l), "the constants share their place");
    if (source == TAC_LOCAL) return {reinterpret_cast<const uint8_t*>(regs[push.local.reg]), kKindInWord};
    return {reinterpret_cast<const uint8_t*>(&push.l),
            source == TAC_CONST_I ? uint32_t{VALUE_INT32} : uint32_t{VALUE_REAL}};
}
}  // namespace vmfast

// The loop keeps the cells of up to this many locals of a code at hand; any further local goes through its handlers.
constexpr uint32_t kFastLocalRegs = 64;
// Then the frame's first arguments' cells (kFastLocalRegs + n), and a number naming no cell for the arguments after.
constexpr uint32_t kFastArgRegs = 4;
constexpr uint16_t kFastNoArgReg = kFastLocalRegs + kFastArgRegs;
// Then the cell of a member of self read as an operand (SelfOperand), set just before the operation that reads it.
constexpr uint16_t kFastSelfReg = kFastNoArgReg + 1;

namespace vmfast {
// The cells the loop keeps at hand for a frame, by number; one not looked up yet names g_unresolvedLocal.
struct CellWindow {
    RValue* regs[kFastSelfReg + 1];
    uint64_t resolved;  // the locals' numbers that name a cell
    uint8_t ready;      // regs[0, ready) name a cell or g_unresolvedLocal
    uint8_t keeps;      // whether `kept` (below) holds an object
    int16_t argsCount;  // the arguments whose cells were set from argsAt (at most kFastArgRegs; -1: none)
    // While another window is current: the depth of the frame whose call left this one (-1: none), its locals
    // object when their cells stay (else null), and g_liveCellsFreed as the call left it.
    int32_t depth;
    // With `keeps`: the locals object a returning frame left, as VMLocalsRelease leaves it, for the next frame of the
    // same code and form here. Its cells (keptMask) stay in regs, not in `resolved`; those whose write may be a frame's
    // first hold kUnresolvedKind, so that write finds the object (Adopt) and a frame writing no local never touches it.
    // Null in every window while the windows are not listed for the collector (Keep lists them, End unlists).
    ZZObjectBase* kept = nullptr;
    const RValue* argsAt;  // where the arguments' cells were set from
    uint64_t cellsFreedAtCall;
    const ZZObjectBase* locals;
    // With depth: where that frame goes on, `resume` in the decoded form `base` (a base of no decoded form: not kept).
    const VMFastOp* base;
    const VMFastOp* resume;
    // With `kept`: the code and form of the frame that left it, its cells' count, and whether they are the first
    // that many numbers. They stay after an adoption, for the release at that frame's return (Rekeep).
    const CCode* keptOwner;
    const void* keptForm;
    uint32_t keptMask;
    int32_t keptCount;
    bool keptDense;
    // keptFirst's cells hold keptKind: kUnresolvedKind, or VALUE_UNSET for frames taking the object as they enter
    // (their code writes a local first); unmarkMask: those holding kUnresolvedKind, unset at a take. The others hold
    // VALUE_UNSET: no frame writes them before taking its object, and a read before that finds no object, as it would.
    uint32_t keptKind = kUnresolvedKind;
    uint32_t keptFirst = 0;
    uint32_t unmarkMask = 0;
    // unmarkMask's one cell, or g_markedNone for none or several (`unmarkMany`): the usual marking is one plain store.
    RValue* unmarkCell = &g_markedNone;
    bool unmarkMany = false;
    // keptDense with at most one cell marked: Rekeep's usual case in one test.
    bool keptPlain = false;
    // Whether, since its object was adopted, a handler ran here, a cell was found beyond those it came with, its cells
    // were forgotten or the windows were started. Until then no one else reaches it: only its cells (those it came
    // with: `resolved` is keptMask) can have changed, holding plain values or none (all the loop writes to a local).
    bool exposed = true;
    // With keptPlain: whether Rekeep has more to do than unset the first cell (more cells, or one marked).
    bool keptMore = true;
    // The windows one deeper and one shallower, round the windows (set once; the windows are not copyable).
    CellWindow* deeper;
    CellWindow* shallower;
};

// Counts each run from the loop of anything but its own kinds (a handler, a call or return made as one, the stack's
// growth, the checked loop taking a pass), in any record, before it runs. Its own kinds remove no variable and add one
// only to the running frame's locals object: while the count stands no other object's variables changed (main thread).
inline constinit uint64_t g_outsideRuns = 0;

// The release loop reaches a window's fields from its array.
static_assert(offsetof(CellWindow, regs) == 0);

// The windows of cells by call depth, reused round. At a return the caller's cells stand if its call left the window
// and nothing used it since (its locals' as HoldsLocals tells). A returning frame's locals object stays in its window
// (Keep) until the next frame of the same code there takes it at its first write to a local (Adopt), and that frame's
// return keeps it again (Rekeep): calls in a loop and recursion skip the pool. A window made current for anything else
// parks it first (Park), as do Start and End. The windows outlive the loop's runs: an error needs no clean-up.
class CellWindows final : public VMLocalsKeeper {
public:
    CellWindows() {
        for (uint32_t i = 0; i < kWindows; ++i) {
            m_byDepth[i] = &m_windows[i];
            m_windows[i].deeper = &m_windows[(i + 1) & (kWindows - 1)];
            m_windows[i].shallower = &m_windows[(i - 1) & (kWindows - 1)];
        }
    }
    ~CellWindows() { Finish(); }
    // Every window fresh for a run of the loop (argument cells and the last number are set as it is made current).
    void Start() {
        Finish();
        // resolved .. depth lie together: one store each window.
        struct Fresh {
            uint64_t resolved;
            uint8_t ready;
            uint8_t keeps;
            int16_t argsCount;
            int32_t depth;
        };
        static_assert(offsetof(CellWindow, ready) == offsetof(CellWindow, resolved) + offsetof(Fresh, ready) &&
                      offsetof(CellWindow, keeps) == offsetof(CellWindow, resolved) + offsetof(Fresh, keeps) &&
                      offsetof(CellWindow, argsCount) == offsetof(CellWindow, resolved) + offsetof(Fresh, argsCount) &&
                      offsetof(CellWindow, depth) == offsetof(CellWindow, resolved) + offsetof(Fresh, depth) &&
                      sizeof(Fresh) == 16);
        constexpr Fresh kFresh{0, 0, 0, -1, -1};
        for (CellWindow& w : m_windows) {
            std::memcpy(&w.resolved, &kFresh, sizeof kFresh);
            // What ran before this run may have reached a frame's object.
            w.exposed = true;
        }
    }
    // Start, keeping depth 0's argument cells (a frame whose arguments lie elsewhere sets them again).
    void StartKeepingFirstArguments() {
        const int16_t count = m_windows[0].argsCount;
        Start();
        m_windows[0].argsCount = count;
    }
    // Whether depth 0's locals object stays in its window at its return, for the next run (a kept callback's windows).
    bool KeepsOutermost() const { return m_keepsOutermost; }
    void SetKeepsOutermost() { m_keepsOutermost = true; }
    // Whether the loop's next entry is of a record known to start where its form can run it: that entry, which takes
    // the flag, tests only the tolerance.
    void KnowEntry(bool known = true) { m_entryKnown = known; }
    bool EntryKnown() const { return m_entryKnown; }
    bool TakeKnownEntry() { return std::exchange(m_entryKnown, false); }
    // For one kept record's windows: g_vmFormsStamp when a known entry was found to be its code's quick entry, writing
    // a local first (0: not since kept).
    uint64_t entryWritesLocalAt = 0;
    // Parks what the windows keep at a pass's end and forgets the objects frames took from them (End); the next may
    // skip Start (a window made current is worked out again). With `keepOutermost` (no exception ended the pass),
    // depth 0's window keeps its object for the next pass (nothing is forgotten then).
    void Finish(bool keepOutermost = false) {
        if (Listed()) [[unlikely]]
            keepOutermost ? End<1>() : End<0>();
        // Unlisted windows name no object: a set of windows that another run takes next relies on it.
        for ([[maybe_unused]] const CellWindow& w : m_windows) assert(Listed() || w.kept == nullptr);
    }
    CellWindow* At(int32_t depth) { return m_byDepth[static_cast<uint32_t>(depth) & (kWindows - 1)]; }
    // Marks w as left by the call of the frame at depth, its locals' cells kept with their object (null: not kept).
    static void LeftByCall(CellWindow& w, int32_t depth, const ZZObjectBase* locals) {
        w.cellsFreedAtCall = g_liveCellsFreed;
        w.depth = depth;
        w.locals = locals;
    }
    // Whether the returned-to frame's cells on `locals` (not null) stand: no live cell freed (new variables move none).
    static bool HoldsLocals(const CellWindow& w, const ZZObjectBase* locals) {
        return w.locals == locals && w.cellsFreedAtCall == g_liveCellsFreed;
    }
    // Keeps in w a returning frame's locals object (code `owner`, form `form`) as VMLocalsRelease left it, with its
    // cells (w.resolved, at most VMLocalCells::kCells); `first`: the cells a frame may write first, which hold `kind`.
    void Keep(CellWindow& w, ZZObjectBase* locals, const CCode* owner, const void* form, uint32_t kind,
              uint32_t first) {
        assert(w.resolved != 0);  // an object is kept only with cells
        if (!Listed()) [[unlikely]]
            List(&EachOf, &DropAll);
        locals->m_class = vm_locals_pool::kLocalsClass;  // kept as a frame had it (VMLocalsStampKept)
        w.keeps = 1;
        w.kept = locals;
        w.keptOwner = owner;
        w.keptForm = form;
        w.keptMask = static_cast<uint32_t>(w.resolved);
        w.keptCount = vm_locals_pool::CountCells(w.keptMask);
        w.keptDense = (w.keptMask & (w.keptMask + 1)) == 0;
        w.keptKind = kind;
        w.keptFirst = first & w.keptMask;
        SetUnmarked(w, kind == VALUE_UNSET ? 0 : w.keptFirst);
        Mark(w);
        w.resolved = 0;
    }
    // At the return of a frame that found no cell beyond those it came with: releases and keeps `locals` again, the
    // object w kept last for the same code and form, redoing only what changed; false, nothing changed, otherwise.
    // If not `exposed`, only its cells are overwritten (nothing to release).
    static bool Rekeep(CellWindow& w, ZZObjectBase* locals, const CCode* owner, const void* form) {
        // w.kept names the object kept last even once a frame took it (keeps 0).
        if (w.kept != locals || w.resolved != w.keptMask || !KeptFor(w, owner, form)) return false;
        return RekeepTaken(w, locals) || RekeepReached(w, locals, form);
    }
    // Rekeep's usual case: kept cells (plain values or none) unset, the one a frame may write first marked.
    static void UnsetPlain(CellWindow& w) {
        ClearPlain(w.regs[0]);
        if (w.keptMore) {
            if (const int32_t n = w.keptCount; n >= 2) [[likely]] {
                ClearPlain(w.regs[1]);
                for (int32_t i = 2; i < n; ++i) ClearPlain(w.regs[i]);
            }
            w.unmarkCell->kind = kUnresolvedKind;
        }
    }
    // Rekeep's other cases (exposed, sparse or several marked): false, nothing changed, for an object it cannot keep.
    [[gnu::noinline]] static bool RekeepReached(CellWindow& w, ZZObjectBase* locals, const void* form) {
        const VMLocalCellsAt cells{.mask = w.keptMask, .form = form, .cells = w.regs};
        if (!w.exposed) {
            vm_locals_pool::UnsetEachPlain(cells, w.keptCount, VALUE_UNSET, w.keptDense);
        } else if (!VMLocalsReleaseTaken(locals, cells, w.keptCount, VALUE_UNSET, w.keptDense))
            return false;
        Mark(w);
        w.keeps = 1;
        w.resolved = 0;
        return true;
    }
    // Rekeep's usual case without its compares, for the loop's own returns (false, nothing changed, otherwise): a frame
    // running in w with the object w names as taken (kept, keeps 0) took it, of the code and form it was kept for, and
    // owns it, as any other way to get one makes w forget it (ForgetTaken); unexposed, it has the cells it came with.
    static bool RekeepTaken(CellWindow& w, ZZObjectBase* locals) {
        if (w.kept != locals || !PlainAndHidden(w)) return false;
        assert(w.resolved == w.keptMask);
        UnsetPlain(w);
        w.keeps = 1;
        w.resolved = 0;
        return true;
    }
    // For an object a frame running in w came by otherwise than from w: w no longer names it as the one its frame took.
    static void ForgetTaken(CellWindow& w, const ZZObjectBase* locals) {
        if (w.kept == locals) [[unlikely]] {
            assert(w.keeps == 0);
            w.kept = nullptr;
        }
    }
    static bool KeptFor(const CellWindow& w, const CCode* code, const void* form) {
        return w.keptOwner == code && w.keptForm == form;
    }
    // w's kept object given to the running frame as it is (VMLocalsStampKept), its variables unset, cells resolved,
    // shown to no one (not `exposed`); w keeps none.
    ZZObjectBase* Adopt(CellWindow& w) {
        Unmark(w);
        w.resolved |= w.keptMask;
        w.exposed = false;
        return Give(w);
    }
    // Adopt for an object kept with its cells unset (keptKind VALUE_UNSET): no mark to clear (Keep makes none;
    // MarkUnresolved changes the kind as it marks), and a frame resolves no cell before it has an object.
    ZZObjectBase* AdoptUnset(CellWindow& w) {
        assert(w.keptKind == VALUE_UNSET && w.unmarkMask == 0 && w.resolved == 0);
        w.resolved = w.keptMask;
        w.exposed = false;
        return Give(w);
    }
    // For a frame taking the kept object at its first write: makes its cells kUnresolvedKind, so accesses look it up.
    static void HoldUntilWritten(CellWindow& w) {
        if (w.keptKind == VALUE_UNSET) [[unlikely]]
            MarkUnresolved(w);
    }
    // Parks the object that w keeps, with its cells, which w forgets.
    [[gnu::noinline]] void Park(CellWindow& w) {
        const VMLocalCellsAt cells{.mask = w.keptMask, .form = w.keptForm, .cells = w.regs};
        Unmark(w);
        ZZObjectBase* const locals = Give(w);
        locals->m_class = nullptr;  // as VMLocalsRelease leaves it
        VMLocalsPark(locals, w.keptOwner, cells);
        ForgetKept(w);
    }

    // The collector's walk: each object kept, marked as made now (its frame takes it as it is).
    static void EachOf(VMLocalsKeeper* keeper, void (*add)(ZZObjectBase* root)) {
        for (CellWindow& w : static_cast<CellWindows*>(keeper)->m_windows)
            if (w.keeps != 0) {
                VMLocalsStampKept(w.kept);
                add(w.kept);
            }
    }
    // keptPlain && !exposed, both read at once (they lie side by side).
    static bool PlainAndHidden(const CellWindow& w) {
        static_assert(offsetof(CellWindow, exposed) == offsetof(CellWindow, keptPlain) + 1);
        uint16_t both;
        std::memcpy(&both, &w.keptPlain, sizeof both);
        return both == 1;
    }
    static void DropAll(VMLocalsKeeper* keeper, void (*drop)(ZZObjectBase* kept)) {
        for (CellWindow& w : static_cast<CellWindows*>(keeper)->m_windows)
            if (w.keeps != 0) {
                drop(Give(w));
                ForgetKept(w);
            }
    }

private:
    static constexpr uint32_t kWindows = 16;
    // Unsets a cell holding a plain value or none, flags and all, in one store.
    static void ClearPlain(RValue* cell) {
        const uint64_t words[2] = {0, uint64_t{VALUE_UNSET} << 32};
        std::memcpy(cell, words, sizeof words);
    }
    // Sets unmarkMask's cells unset again, or marks them (none: g_markedNone).
    static void Unmark(CellWindow& w) { SetMarked(w, VALUE_UNSET); }
    static void Mark(CellWindow& w) { SetMarked(w, kUnresolvedKind); }
    static void SetMarked(CellWindow& w, uint32_t kind) {
        assert(w.unmarkMany ||
               w.unmarkCell == (w.unmarkMask == 0 ? &g_markedNone : w.regs[std::countr_zero(w.unmarkMask)]));
        SetUnsetKind(w.unmarkCell, kind);
        if (w.unmarkMany) [[unlikely]]
            for (uint32_t m = w.unmarkMask; m != 0; m &= m - 1) SetUnsetKind(w.regs[std::countr_zero(m)], kind);
    }
    // Writes a valueless cell's kind and flags (0, as releases leave them) in one 8-byte store: the first write after
    // an adoption reads both at once, and a read spanning a narrower store stalls.
    static void SetUnsetKind(RValue* cell, uint32_t kind) {
        static_assert(offsetof(RValue, kind) == offsetof(RValue, flags) + 4);
        assert(cell->flags == 0);
        const uint64_t word = uint64_t{kind} << 32;
        std::memcpy(&cell->flags, &word, sizeof word);
    }
    // Names the cells that hold kUnresolvedKind while w keeps its object.
    static void SetUnmarked(CellWindow& w, uint32_t mask) {
        w.unmarkMask = mask;
        w.unmarkMany = (mask & (mask - 1)) != 0;
        w.unmarkCell = mask == 0 || w.unmarkMany ? &g_markedNone : w.regs[std::countr_zero(mask)];
        w.keptPlain = w.keptDense && !w.unmarkMany;
        w.keptMore = w.keptCount != 1 || mask != 0;
    }
    [[gnu::noinline]] static void MarkUnresolved(CellWindow& w) {
        w.keptKind = kUnresolvedKind;
        SetUnmarked(w, w.keptFirst);
        Mark(w);
    }
    static ZZObjectBase* Give(CellWindow& w) {
        w.keeps = 0;
        return w.kept;
    }
    // w forgets the object it gave up, with its cells: one come back from the pool must be kept by Keep, which lists
    // the windows for the collector, not Rekeep.
    static void ForgetKept(CellWindow& w) {
        for (uint32_t m = w.keptMask; m != 0; m &= m - 1) w.regs[std::countr_zero(m)] = &g_unresolvedLocal;
        w.kept = nullptr;
    }
    // Parks what the windows from kFirst on keep; then, if depth 0's keeps none, takes the windows off the list and
    // forgets the objects frames took from them (ForgetKept).
    template <uint32_t kFirst>
    [[gnu::noinline]] void End() {
        // Usually none keeps one: told without a branch per window.
        uint32_t any = 0;
        for (uint32_t i = kFirst; i < kWindows; ++i) any |= m_windows[i].keeps;
        if (any != 0) [[unlikely]]
            for (uint32_t i = kFirst; i < kWindows; ++i)
                if (m_windows[i].keeps != 0) Park(m_windows[i]);
        if (m_windows[0].keeps != 0) return;
        for (CellWindow& w : m_windows) w.kept = nullptr;
        Unlist();
    }
    CellWindow m_windows[kWindows];
    // Each window by its place round the windows (a read, not a multiply).
    CellWindow* m_byDepth[kWindows];
    bool m_keepsOutermost = false;
    bool m_entryKnown = false;
};
}  // namespace vmfast

// The release loop's code address for each VMFastKind.
const void* const* VMFastOpCode();

// The decoding's second step, over the entries' kinds: the three-address operations and neighbours run as one.
void VMRefineFastOps(VMFastOp* out, int32_t count, const std::vector<VMFastKind>& kinds);
