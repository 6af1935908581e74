// The value instructions: multiply, divide, integer division, remainder, add,
// subtract, the bitwise operations and shifts, negate, not and type conversion.
//
// The operand types come from the instruction word; a variable operand (a whole
// RValue) takes its type from its kind at run time. Each handler first serves the
// pairs that loops meet most (two doubles, two int32s, a variable holding a real
// with a double, an int32 or another such variable) in place on the stack without
// touching the value routines (vm/ops_fast.h, shared with the release loop, which
// runs those paths inline); every other pair goes through a table-driven slow
// path that decodes both operands, applies the rule of the pair and writes the
// result where the operands were.
#include "vm/interpreter.h"

#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "core/value_convert.h"
#include "vm/error.h"
#include "core/number_parse.h"
#include "vm/ops_fast.h"
#include "vm/ops_values.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

using vmops::ConsumedOperands;
using vmops::kOperandSize;
using vmops::StringLength;
using vmops::StringText;

namespace {

// Longest text a string record can describe (its length field keeps bit 31 for
// the ownership flag).
constexpr uint64_t kMaxStringLength = 0x7FFFFFFEu;
// Flipping this bit negates a double without arithmetic: 0.0 becomes -0.0 and a NaN only changes
// its sign. Negate and the real cases of DoNeg rely on it.
constexpr uint64_t kSignBit64 = 0x8000000000000000ull;
constexpr uint32_t kSignBit32 = 0x80000000u;
// Bit 15 of a shift-right word: clear the sign bit of the result.
constexpr uint32_t kShiftClearSign = 0x8000u;

// Bits 16 to 23 of the word hold both operand types in one number, so a handler picks its fast
// path with a single comparison or switch. The slow paths split the two types again with VMType1
// and VMType2.
inline uint32_t TypeByte(uint32_t word) { return (word >> 16) & 0xFF; }
using vmfast::KindAt;

// ---- decoded operands and results ----

struct Operand {
    uint32_t type = VMT_REAL;  // the word's type; a variable's is taken from its kind
    // Stays true after `type` has been replaced by the type of the variable's kind. BinarySlow
    // needs it to choose the position text when a right operand's string does not parse.
    bool isVar = false;
    // `type` decides which member may be read: i for int32 and bool, l for int64, d for real, f
    // for float, s for a string. ConvertStackEntryStringToDouble changes type and member together,
    // and any new code must do the same.
    union {
        double d;
        float f;
        int32_t i;
        int64_t l;
        RefString* s;
    };
    // Clears all eight bytes through the widest member, so an operand that nothing filled reads as
    // a real 0.0.
    Operand() : l(0) {}
};

// There is no float member because no two-operand rule gives a float. When the type is string, s
// carries one reference, which passes to the stack slot in WriteResult.
struct Result {
    uint32_t type = VMT_REAL;
    union {
        double d;
        int32_t i;
        int64_t l;
        RefString* s;
    };
    Result() : l(0) {}
};

inline Result RealResult(double d) {
    Result r;
    r.type = VMT_REAL;
    r.d = d;
    return r;
}
inline Result Int32Result(int32_t i) {
    Result r;
    r.type = VMT_INT32;
    r.i = i;
    return r;
}
inline Result Int64Result(int64_t l) {
    Result r;
    r.type = VMT_INT64;
    r.l = l;
    return r;
}
// Stores exactly 1 or 0, whatever non-zero integers the operands held.
inline Result BoolResult(bool b) {
    Result r;
    r.type = VMT_BOOL;
    r.i = b ? 1 : 0;
    return r;
}
// Takes over the caller's reference. The pointer may be null: that is the result left when the
// text could not be allocated.
inline Result StringResult(RefString* s) {
    Result r;
    r.type = VMT_STRING;
    r.s = s;
    return r;
}

// What Apply reports to BinarySlow, which picks the message and the value to write from it. For
// DivideByZero and Raised the result must be set too, because it is written to the stack; for
// NoRule it is ignored.
enum class Outcome {
    Done,          // the result is set
    NoRule,        // the pair is outside the operation's table
    DivideByZero,  // the result holds a 0 of the type the pair gives
    Raised,        // the operation raised its own error; the result holds a safe value
};

// Plain bool and float operands are not numbers here, so arithmetic on them ends in NoRule. A bool
// held in a variable does pass, because ReadOperand has already turned it into a real.
inline bool IsNumber(uint32_t type) { return type == VMT_REAL || type == VMT_INT32 || type == VMT_INT64; }

// The default branch reads d, so a float or string operand must be ruled out before the call. An
// int64 beyond 2^53 in magnitude may be rounded.
inline double AsReal(const Operand& o) {
    switch (o.type) {
        case VMT_INT32: return static_cast<double>(o.i);
        case VMT_INT64: return static_cast<double>(o.l);
        case VMT_BOOL: return o.i != 0 ? 1.0 : 0.0;
        default: return o.d;
    }
}

// The operand as a 64-bit integer: a double's int64 part, an int32 sign-extended,
// a bool 1 or 0.
inline int64_t AsInt64(const Operand& o) {
    switch (o.type) {
        case VMT_INT32: return o.i;
        case VMT_INT64: return o.l;
        case VMT_BOOL: return o.i != 0 ? 1 : 0;
        default: return TruncToInt64Saturated(o.d);
    }
}

using vmfast::Add32;
using vmfast::Add64;
using vmfast::Mul32;
using vmfast::Mul64;
using vmfast::Quot32;
using vmfast::Quot64;
using vmfast::Rem32;
using vmfast::Rem64;
using vmfast::Sub32;
using vmfast::Sub64;

// The width in which two numbers meet: any double makes it double, two int32s
// stay int32, anything else is int64.
enum class Width { Real, Int32, Int64 };
// Both operands must have passed IsNumber, since any other type would silently end up as Int64.
// For example int32 with int64 gives Int64, while int64 with real gives Real. RemOp, BitwiseOp and
// ShiftOp do not use this ladder and choose their result types themselves.
inline Width Promote(const Operand& l, const Operand& r) {
    if (l.type == VMT_REAL || r.type == VMT_REAL) return Width::Real;
    if (l.type == VMT_INT32 && r.type == VMT_INT32) return Width::Int32;
    return Width::Int64;
}

// Reads the operand of a type at p. A variable takes the type of its kind (real
// and bool: double); false, with the kind, for a kind that no rule takes. The
// references it holds go to `consumed`.
bool ReadOperand(const uint8_t* p, uint32_t type, Operand& op, ConsumedOperands& consumed, uint32_t* badKind) {
    // Set before the switch so that a type with no case keeps its own number, which the Apply
    // functions then refuse as NoRule.
    op.type = type;
    switch (type) {
        case VMT_REAL: op.d = VMRead<double>(p); break;
        case VMT_FLOAT: op.f = VMRead<float>(p); break;
        case VMT_INT32:
        case VMT_BOOL: op.i = VMRead<int32_t>(p); break;
        case VMT_INT64: op.l = VMRead<int64_t>(p); break;
        case VMT_STRING:
            op.s = VMRead<RefString*>(p);
            consumed.AddString(op.s);
            break;
        case VMT_VARIABLE: {
            const RValue v = VMLoadValue(p);
            op.isVar = true;
            // Registered before the kind is examined, so a variable that is refused below, such as
            // an array, is still handed over for release.
            consumed.AddValue(v);
            switch (KindOf(v)) {
                case VALUE_REAL:
                // A bool variable keeps its value as a double in val, so from here on it is an
                // ordinary real: a variable holding true plus an int32 1 gives a real 2.0.
                case VALUE_BOOL: op.type = VMT_REAL; op.d = v.val; break;
                case VALUE_INT32: op.type = VMT_INT32; op.i = v.v32; break;
                case VALUE_INT64: op.type = VMT_INT64; op.l = v.v64; break;
                case VALUE_STRING: op.type = VMT_STRING; op.s = v.pRefString; break;
                default: *badKind = KindOf(v); return false;
            }
            break;
        }
        default: break;  // takes part in no rule
    }
    return true;
}

// ---- errors about variable kinds ----

enum class VarErrors {
    Positional,  // "<name> :<position>: <text>"
    ShiftLeft,   // right operand without a position, left with ":2:"
    Multiply,    // the text alone
};

// The default text covers the remaining kinds that ReadOperand refuses, such as null, object,
// reference and unset.
const char* KindProblem(uint32_t kind) {
    switch (kind) {
        case VALUE_ARRAY: return "illegal array use";
        case VALUE_PTR: return "illegal pointer use";
        case VALUE_UNDEFINED: return "undefined value";
        default: return "Malformed variable";
    }
}

// Position 1 is the right operand, which lies on top of the stack, and position 2 is the left one.
// The style only changes the wording, never which operand is reported.
void RaiseVariableError(VMExec* exec, const char* name, VarErrors style, int position, uint32_t kind) {
    switch (style) {
        case VarErrors::Positional:
            VMError(exec, "%s :%d: %s", name, position, KindProblem(kind));
            return;
        case VarErrors::ShiftLeft:
            if (position == 1)
                VMError(exec, "%s :: %s", name, KindProblem(kind));
            else
                VMError(exec, "%s :2: %s", name, KindProblem(kind));
            return;
        case VarErrors::Multiply: {
            const char* text = "Variable is malformed";
            // In this style an array is named only when it is the right operand; an array on the
            // left keeps the general text.
            if (kind == VALUE_PTR) text = "illegal pointer use";
            else if (kind == VALUE_UNDEFINED) text = "undefined value";
            else if (kind == VALUE_ARRAY && position == 1) text = "illegal array use";
            VMError(exec, "%s", text);
            return;
        }
    }
}

// ---- results on the stack ----

// Writes the result so that it ends at `end` (where the consumed operands ended)
// and returns the new top of the stack.
uint8_t* WriteResult(uint8_t* end, bool asVariable, const Result& r) {
    // A variable takes 16 bytes, the other results 8 or 4, and all of them are aligned on `end`.
    // Two int32s at sp give end = sp + 8 and an int32 result at sp + 4; two variables give end =
    // sp + 32 and a result at sp + 16.
    if (asVariable) {
        // Value-initialised, so the bytes that the case below does not set, such as the upper half
        // beside an int32, are zero rather than leftovers.
        RValue v{};
        switch (r.type) {
            case VMT_INT32: v.v32 = r.i; v.kind = VALUE_INT32; break;
            case VMT_INT64: v.v64 = r.l; v.kind = VALUE_INT64; break;
            // A bool inside a variable is the double 1.0 or 0.0, the form ReadOperand expects,
            // while a plain bool is a four-byte integer.
            case VMT_BOOL: v.val = r.i != 0 ? 1.0 : 0.0; v.kind = VALUE_BOOL; break;
            case VMT_STRING: v.pRefString = r.s; v.kind = VALUE_STRING; break;
            default: v.val = r.d; v.kind = VALUE_REAL; break;
        }
        VMStoreValue(end - 16, v);
        return end - 16;
    }
    switch (r.type) {
        case VMT_INT32:
        case VMT_BOOL: VMWrite<int32_t>(end - 4, r.i); return end - 4;
        case VMT_INT64: VMWrite<int64_t>(end - 8, r.l); return end - 8;
        case VMT_STRING: VMWrite<RefString*>(end - 8, r.s); return end - 8;
        default: VMWrite<double>(end - 8, r.d); return end - 8;
    }
}

// The result left by an instruction that failed: a real 0, safe to release. The
// record has stopped, so it is never used.
uint8_t* WriteFailedResult(uint8_t* end, bool asVariable) { return WriteResult(end, asVariable, RealResult(0.0)); }

// A new string record owning the text (length bytes and a NUL).
RefString* NewStringRecord(char* text, uint32_t length) {
    // The record takes over `text`, which must not be freed or reused by the caller. The count of
    // 1 is the reference that the result slot will own, and `length` leaves out the terminating
    // NUL.
    RefString* rec = new RefString;
    rec->m_thing = text;
    rec->m_refCount = 1;
    rec->m_size = length;
    return rec;
}

// A new string record holding a copy of the text.
RefString* NewStringCopy(const char* text) {
    RValue v{};
    // The local variable only serves to have the record built; its reference passes to the caller
    // through the returned pointer.
    ZZSetString(&v, text);
    return v.pRefString;
}

// Allocates the text of a new string of `length` bytes; null (after an error) when
// it does not fit a string or memory runs out.
char* AllocStringText(uint64_t length, VMExec* exec, const char* name) {
    // The length arrives in 64 bits so that a sum or product of lengths cannot wrap before this
    // test. Callers narrow it to 32 bits afterwards, which is exact only because the test has
    // passed.
    if (length > kMaxStringLength) {
        VMError(exec, "%s :: String too long (%llu bytes)", name, static_cast<unsigned long long>(length));
        return nullptr;
    }
    // One byte more than the length, for the NUL that the caller has to write itself.
    char* text = static_cast<char*>(MemoryManager::Alloc(static_cast<size_t>(length) + 1, __FILE__, __LINE__, false));
    // The error may return, so callers check for null and answer with Outcome::Raised and a null
    // string.
    if (text == nullptr) VMError(exec, "%s :: Out of memory for a string of %llu bytes", name,
                                 static_cast<unsigned long long>(length));
    return text;
}

// ---- the shared string step ----

// Turns a string operand into a double. On a text that is not a number it raises
// the conversion error and then the instruction's message, and answers false: the
// instruction stops. `position` is "::" or ":1:". The string's reference is
// released by the caller's consumed operands.
bool ConvertStackEntryStringToDouble(Operand& op, VMExec* exec, const char* name, const char* position) {
    // Fetched before op.d is assigned, because d and s share the same bytes and the string pointer
    // in op is lost after that. The record stays reachable through the consumed operands.
    const char* text = StringText(op.s);
    double value = 0.0;
    const bool ok = tryParseDouble(text, &value);
    if (!ok) ZZError("unable to convert string \"%s\" to float", text != nullptr ? text : "");
    // The operand becomes a real even when parsing failed, so Apply can still run on it and tell
    // which type the result would have had.
    op.type = VMT_REAL;
    op.d = value;
    if (ok) return true;
    VMError(exec, "%s %s Execution Engine - Cannot operate on string type", name, position);
    return false;
}

// ---- the slow path of the two-operand instructions ----

// Op supplies: kName, kPairError, kVarErrors, kStringsToReal, kRightVariablePosition
// (the position text for a right variable holding a string) and
// Apply(left, right, result, exec, word). After an error that returns (errors
// suppressed) the result still has the shape of the pair's success.
template <class Op>
[[gnu::noinline]] uint8_t* BinarySlow(uint32_t word, uint8_t* sp, VMExec* exec) {
    // Type 1 belongs to the right operand, which is at sp, and type 2 to the left operand, which
    // lies directly above it in memory.
    const uint32_t t1 = VMType1(word);
    const uint32_t t2 = VMType2(word);
    // The result is placed backwards from this address, so the stack above the operands does not
    // move. A right int32 (4 bytes) and a left real (8 bytes) give end = sp + 12, and a real
    // result then starts at sp + 4.
    uint8_t* const end = sp + kOperandSize[t1] + kOperandSize[t2];
    // One variable operand is enough to make the result a variable, on the failure paths as well.
    const bool asVariable = t1 == VMT_VARIABLE || t2 == VMT_VARIABLE;

    // Keeps the references of both operands until the function is done, since Apply still reads
    // the texts of its strings after the stack slots have been decoded.
    ConsumedOperands consumed;
    Operand right;
    Operand left;
    uint32_t badRight = 0;
    uint32_t badLeft = 0;
    const bool rightOk = ReadOperand(sp, t1, right, consumed, &badRight);
    // Read even when the right operand was refused, so that the left operand's reference is
    // collected too. Joining the two calls with && would lose it.
    const bool leftOk = ReadOperand(sp + kOperandSize[t1], t2, left, consumed, &badLeft);
    if (!rightOk || !leftOk) {
        // The slots are overwritten before the error is raised, so the stack no longer shows
        // references that `consumed` is about to give up, however the error call ends.
        uint8_t* top = WriteFailedResult(end, asVariable);
        // When both operands are bad only the right one is reported.
        if (!rightOk)
            RaiseVariableError(exec, Op::kName, Op::kVarErrors, 1, badRight);
        else
            RaiseVariableError(exec, Op::kName, Op::kVarErrors, 2, badLeft);
        return top;
    }

    // Set when a string did not parse. The errors have been raised by then, and what remains is to
    // leave a value of the right size on the stack.
    bool stopped = false;
    // Add and multiply leave this step out because strings have rules of their own there: joining,
    // parsing by the left operand's type, and repetition.
    if constexpr (Op::kStringsToReal) {
        if (right.type == VMT_STRING &&
            !ConvertStackEntryStringToDouble(right, exec, Op::kName, right.isVar ? Op::kRightVariablePosition : "::"))
            stopped = true;
        if (left.type == VMT_STRING) {
            // The right string has already failed, so the left one is not parsed and raises no
            // second error. It only gets the type and a harmless value that Apply needs.
            if (stopped) {
                left.type = VMT_REAL;
                left.d = 0.0;
            } else if (!ConvertStackEntryStringToDouble(left, exec, Op::kName, "::")) {
                stopped = true;
            }
        }
    }

    Result result;
    // Runs even after a failed conversion, because the size of the result depends on the pair. In
    // DoRem a left string that failed becomes a real 0.0, and with an int64 divisor of 7 the slot
    // must hold an int64, not a real.
    const Outcome outcome = Op::Apply(left, right, result, exec, word);
    // Returning here also keeps a zero divisor from being reported on top of the conversion error.
    if (stopped) {
        // Only the shape matters now: the record has stopped.
        return outcome == Outcome::NoRule ? WriteFailedResult(end, asVariable) : WriteResult(end, asVariable, result);
    }
    switch (outcome) {
        case Outcome::Done:
        // For Raised the operation has given its own message, so the value is written without
        // another one.
        case Outcome::Raised: return WriteResult(end, asVariable, result);
        case Outcome::DivideByZero: {
            // The zero is in place before the error, so code that continues after it finds an
            // entry of the type it expects.
            uint8_t* top = WriteResult(end, asVariable, result);
            VMError(exec, "%s :: Divide by zero", Op::kName);
            return top;
        }
        case Outcome::NoRule: break;
    }
    // No rule means no result type either, so the entry becomes a real 0, wrapped in a variable if
    // one of the operands was a variable.
    uint8_t* top = WriteFailedResult(end, asVariable);
    VMError(exec, "%s", Op::kPairError);
    return top;
}

// ---- the operations ----

struct AddOp {
    static constexpr const char* kName = "DoAdd";
    static constexpr const char* kPairError = "DoAdd :: Execution Error";
    static constexpr VarErrors kVarErrors = VarErrors::Positional;
    // Apply must see the strings themselves, as the left operand decides whether a string is
    // joined or read as a number.
    static constexpr bool kStringsToReal = false;
    static constexpr const char* kRightVariablePosition = "::";

    static Outcome Apply(const Operand& l, const Operand& r, Result& res, VMExec* exec, uint32_t) {
        if (l.type == VMT_STRING) {
            // A string on the left accepts only a string on the right: "a" + 1 has no rule, while
            // 1 + "2" is handled further down.
            if (r.type != VMT_STRING) return Outcome::NoRule;
            const uint32_t ll = StringLength(l.s);
            const uint32_t rl = StringLength(r.s);
            // Widening one length first makes the sum 64 bits wide. Once the allocation has
            // succeeded, ll + rl also fits in 32 bits, which the lines below depend on.
            char* text = AllocStringText(static_cast<uint64_t>(ll) + rl, exec, kName);
            if (text == nullptr) {
                // A null string rather than a real 0, so that the entry keeps the type of a
                // successful join.
                res = StringResult(nullptr);
                return Outcome::Raised;
            }
            // An empty side is skipped altogether, so its record and text pointer are not touched.
            // For "ab" and "cde" the lengths are 2 and 3, six bytes are allocated, and the NUL
            // goes to index 5.
            if (ll != 0) std::memcpy(text, l.s->m_thing, ll);
            if (rl != 0) std::memcpy(text + ll, r.s->m_thing, rl);
            text[ll + rl] = '\0';
            res = StringResult(NewStringRecord(text, ll + rl));
            return Outcome::Done;
        }
        if (r.type == VMT_STRING) {
            bool failed = false;
            switch (l.type) {
                case VMT_REAL: {
                    const double v = ConvertStringToDouble(StringText(r.s), true, &failed);
                    // Only the integer part of the parsed number is added, limited to the int32
                    // range: 1.5 + "2.7" gives 1.5 + 2 = 3.5.
                    res = RealResult(l.d + static_cast<double>(TruncToInt32Saturated(v)));
                    return Outcome::Done;
                }
                case VMT_INT32: {
                    const int64_t v = ConvertStringToInt64(StringText(r.s), true, &failed);
                    // The text is parsed in 64 bits and cut to its low 32 bits: a parsed
                    // 4294967298 (2^32 + 2) counts as 2, so 1 plus that text gives 3.
                    res = Int32Result(Add32(l.i, static_cast<int32_t>(v)));
                    return Outcome::Done;
                }
                case VMT_INT64: {
                    const int64_t v = ConvertStringToInt64(StringText(r.s), true, &failed);
                    res = Int64Result(Add64(l.l, v));
                    return Outcome::Done;
                }
                // Reached by a plain bool or float on the left of a string.
                default: return Outcome::NoRule;
            }
        }
        if (!IsNumber(l.type) || !IsNumber(r.type)) return Outcome::NoRule;
        switch (Promote(l, r)) {
            case Width::Real: res = RealResult(vmfast::AddReal(AsReal(l), AsReal(r))); break;
            case Width::Int32: res = Int32Result(Add32(l.i, r.i)); break;
            case Width::Int64: res = Int64Result(Add64(AsInt64(l), AsInt64(r))); break;
        }
        return Outcome::Done;
    }
};

struct SubOp {
    static constexpr const char* kName = "DoSub";
    static constexpr const char* kPairError = "DoSub:: Execution Error";
    static constexpr VarErrors kVarErrors = VarErrors::Positional;
    // Every string is a real by the time Apply runs, so "10" - 3 meets as real with int32 and
    // gives a real 7.0, not an integer.
    static constexpr bool kStringsToReal = true;
    static constexpr const char* kRightVariablePosition = "::";

    static Outcome Apply(const Operand& l, const Operand& r, Result& res, VMExec*, uint32_t) {
        if (!IsNumber(l.type) || !IsNumber(r.type)) return Outcome::NoRule;
        switch (Promote(l, r)) {
            case Width::Real: res = RealResult(AsReal(l) - AsReal(r)); break;
            case Width::Int32: res = Int32Result(Sub32(l.i, r.i)); break;
            case Width::Int64: res = Int64Result(Sub64(AsInt64(l), AsInt64(r))); break;
        }
        return Outcome::Done;
    }
};

struct MulOp {
    static constexpr const char* kName = "DoMul";
    static constexpr const char* kPairError = "DoMul :: Execution Error";
    static constexpr VarErrors kVarErrors = VarErrors::Multiply;
    // A string on the right is text to be repeated, not a number, so it must reach Apply
    // unconverted.
    static constexpr bool kStringsToReal = false;
    static constexpr const char* kRightVariablePosition = "::";

    // The text repeated count times; a count of 0 or less gives the empty string.
    static Outcome Repeat(const RefString* s, int32_t count, Result& res, VMExec* exec) {
        const uint32_t length = StringLength(s);
        // Clamped before widening: a negative count converted straight to an unsigned type would
        // turn into a huge one.
        const uint64_t times = count > 0 ? static_cast<uint64_t>(count) : 0;
        const uint64_t total = times * length;  // at most 2^31 * 2^31: no overflow
        char* text = AllocStringText(total, exec, kName);
        if (text == nullptr) {
            res = StringResult(nullptr);
            return Outcome::Raised;
        }
        char* at = text;
        // The length test ends the loop at once for an empty string, however large the count, and
        // keeps its text pointer from being read. For "ab" three times, total is 6 and `at` stops
        // at text + 6, where the NUL belongs.
        for (uint64_t n = 0; n < times && length != 0; ++n, at += length) std::memcpy(at, s->m_thing, length);
        *at = '\0';
        res = StringResult(NewStringRecord(text, static_cast<uint32_t>(total)));
        return Outcome::Done;
    }

    static Outcome Apply(const Operand& l, const Operand& r, Result& res, VMExec* exec, uint32_t) {
        // Only the order number, string repeats: 3 * "ab" gives "ababab", whereas a string on the
        // left is no number and ends in NoRule.
        if (r.type == VMT_STRING) {
            // The fraction of the count is dropped, so 2.9 repeats the text twice. An int64 count
            // has no rule.
            if (l.type == VMT_REAL) return Repeat(r.s, TruncToInt32Saturated(l.d), res, exec);
            if (l.type == VMT_INT32) return Repeat(r.s, l.i, res, exec);
            return Outcome::NoRule;
        }
        if (!IsNumber(l.type) || !IsNumber(r.type)) return Outcome::NoRule;
        switch (Promote(l, r)) {
            case Width::Real: res = RealResult(vmfast::MulReal(AsReal(l), AsReal(r))); break;
            case Width::Int32: res = Int32Result(Mul32(l.i, r.i)); break;
            case Width::Int64: res = Int64Result(Mul64(AsInt64(l), AsInt64(r))); break;
        }
        return Outcome::Done;
    }
};

struct DivOp {
    static constexpr const char* kName = "DoDiv";
    static constexpr const char* kPairError = "DoDiv :: Execution Error";
    static constexpr VarErrors kVarErrors = VarErrors::Positional;
    static constexpr bool kStringsToReal = true;
    // A string that comes from a right-hand variable is reported with its position, while a plain
    // string gets only the two colons.
    static constexpr const char* kRightVariablePosition = ":1:";

    static Outcome Apply(const Operand& l, const Operand& r, Result& res, VMExec* exec, uint32_t) {
        if (!IsNumber(l.type) || !IsNumber(r.type)) return Outcome::NoRule;
        switch (Promote(l, r)) {
            // A real division has no zero check: by IEEE rules 1.0 / 0.0 is infinity and 0.0 / 0.0
            // is a NaN, and neither raises an error.
            case Width::Real: res = RealResult(AsReal(l) / AsReal(r)); break;
            case Width::Int32:
                // Integer division by zero is undefined in C++, so the test has to come before
                // Quot32. The zero that is stored keeps the entry an int32.
                if (r.i == 0) {
                    res = Int32Result(0);
                    return Outcome::DivideByZero;
                }
                res = Int32Result(Quot32(l.i, r.i));
                break;
            case Width::Int64: {
                // Converted once and tested in the same width in which it divides, so the check
                // covers an int32 divisor as well.
                const int64_t divisor = AsInt64(r);
                if (divisor == 0) {
                    res = Int64Result(0);
                    return Outcome::DivideByZero;
                }
                res = Int64Result(Quot64(AsInt64(l), divisor));
                break;
            }
        }
        return Outcome::Done;
    }
};

// Despite the name the result is the integer quotient; the remainder is in ModOp. The divisor
// largely decides the result type: a real or int64 divisor gives its own type, while an int32
// divisor gives the type of the left operand.
struct RemOp {
    static constexpr const char* kName = "DoRem";
    static constexpr const char* kPairError = "DoRem :: Execution Error";
    static constexpr VarErrors kVarErrors = VarErrors::Positional;
    static constexpr bool kStringsToReal = true;
    static constexpr const char* kRightVariablePosition = ":1:";

    static Outcome Apply(const Operand& l, const Operand& r, Result& res, VMExec* exec, uint32_t) {
        if (!IsNumber(l.type) || !IsNumber(r.type)) return Outcome::NoRule;
        // A double divisor counts as zero when its magnitude truncates to 0 (below 1, or NaN).
        const bool zero = r.type == VMT_REAL ? !(std::fabs(r.d) >= 1.0) : AsInt64(r) == 0;
        switch (l.type) {
            case VMT_REAL: {
                // Both sides are cut to integers before dividing, not the quotient after it: 7.5
                // by 2.5 is computed as 7 by 2 and gives 3.0.
                const int64_t a = TruncToInt64Saturated(l.d);
                if (r.type == VMT_INT64)
                    res = Int64Result(zero ? 0 : Quot64(a, r.l));
                else
                    res = RealResult(zero ? 0.0 : static_cast<double>(Quot64(a, AsInt64(r))));
                break;
            }
            case VMT_INT32:
                // An int32 divided by a real stays in 32 bits, so a divisor beyond the int32 range
                // is first brought to the nearest limit.
                if (r.type == VMT_REAL)
                    res = RealResult(zero ? 0.0 : static_cast<double>(Quot32(l.i, TruncToInt32Saturated(r.d))));
                else if (r.type == VMT_INT32)
                    res = Int32Result(zero ? 0 : Quot32(l.i, r.i));
                else
                    res = Int64Result(zero ? 0 : Quot64(l.i, r.l));
                break;
            default:  // int64
                if (r.type == VMT_REAL)
                    res = RealResult(zero ? 0.0 : static_cast<double>(Quot64(l.l, TruncToInt64Saturated(r.d))));
                else
                    res = Int64Result(zero ? 0 : Quot64(l.l, AsInt64(r)));
                break;
        }
        // The branches above have already stored a zero of the pair's type when the divisor counts
        // as zero, as BinarySlow requires.
        return zero ? Outcome::DivideByZero : Outcome::Done;
    }
};

struct ModOp {
    static constexpr const char* kName = "DoMod";
    static constexpr const char* kPairError = "DoMod :: Execution Error";
    static constexpr VarErrors kVarErrors = VarErrors::Positional;
    static constexpr bool kStringsToReal = true;
    static constexpr const char* kRightVariablePosition = "::";

    static Outcome Apply(const Operand& l, const Operand& r, Result& res, VMExec* exec, uint32_t) {
        if (!IsNumber(l.type) || !IsNumber(r.type)) return Outcome::NoRule;
        bool zero = false;
        switch (Promote(l, r)) {
            case Width::Real:
                // The real test is much narrower than in RemOp: a divisor of 0.5 is used as it is,
                // and only magnitudes below 1e-10 count as zero. An integer divisor beside a real
                // dividend is compared exactly.
                zero = r.type == VMT_REAL ? std::fabs(r.d) < 1e-10 : AsInt64(r) == 0;
                res = RealResult(zero ? 0.0 : vmfast::FMod(AsReal(l), AsReal(r)));
                break;
            case Width::Int32:
                zero = r.i == 0;
                // The zero case is sorted out first because an integer remainder by zero is
                // undefined in C++.
                res = Int32Result(zero ? 0 : Rem32(l.i, r.i));
                break;
            case Width::Int64: {
                const int64_t divisor = AsInt64(r);
                zero = divisor == 0;
                res = Int64Result(zero ? 0 : Rem64(AsInt64(l), divisor));
                break;
            }
        }
        return zero ? Outcome::DivideByZero : Outcome::Done;
    }
};

enum class BitOp { And, Or, Xor };

// One set of rules serves and, or and xor. Numbers are widened to int64, combined there and then
// stored in the type of the pair.
template <BitOp kOp>
struct BitwiseOp {
    static constexpr const char* kName = kOp == BitOp::And ? "DoAnd" : kOp == BitOp::Or ? "DoOr" : "DoXor";
    static constexpr const char* kPairError = kOp == BitOp::And  ? "DoAnd :: Execution Error"
                                              : kOp == BitOp::Or ? "DoOr :: Execution Error"
                                                                 : "DoXor :: Execution Error";
    static constexpr VarErrors kVarErrors = VarErrors::Positional;
    static constexpr bool kStringsToReal = true;
    static constexpr const char* kRightVariablePosition = "::";

    // The operator is a template argument, so each instance contains just its own expression and
    // no test at run time.
    static int64_t Combine(int64_t a, int64_t b) {
        if constexpr (kOp == BitOp::And) return a & b;
        else if constexpr (kOp == BitOp::Or) return a | b;
        else return a ^ b;
    }

    static Outcome Apply(const Operand& l, const Operand& r, Result& res, VMExec*, uint32_t) {
        if (l.type == VMT_BOOL || r.type == VMT_BOOL) {
            // Two bools are compared as truth values, not bit patterns: 2 and 1 are both true and
            // their `and` is true, although 2 & 1 is 0.
            if (l.type == VMT_BOOL && r.type == VMT_BOOL) {
                const bool a = l.i != 0;
                const bool b = r.i != 0;
                res = BoolResult(kOp == BitOp::And ? (a && b) : kOp == BitOp::Or ? (a || b) : (a != b));
                return Outcome::Done;
            }
            // A bool meets only a double, and only in and / or.
            if (kOp == BitOp::Xor || (l.type != VMT_REAL && r.type != VMT_REAL)) return Outcome::NoRule;
            // The bool takes part as 1 or 0 and the double by its integer part: true and 3.7
            // becomes 1 & 3 and gives a real 1.0.
            res = RealResult(static_cast<double>(Combine(AsInt64(l), AsInt64(r))));
            return Outcome::Done;
        }
        if (!IsNumber(l.type) || !IsNumber(r.type)) return Outcome::NoRule;
        // Sign extension leaves the low 32 bits unchanged, so for two int32s the cast below gives
        // the same bits as a 32-bit operation would.
        const int64_t v = Combine(AsInt64(l), AsInt64(r));
        if (l.type == VMT_INT32 && r.type == VMT_INT32)
            res = Int32Result(static_cast<int32_t>(v));
        else if (l.type == VMT_INT64 || r.type == VMT_INT64)
            res = Int64Result(v);
        else
            res = RealResult(static_cast<double>(v));
        return Outcome::Done;
    }
};

template <bool kRight>
struct ShiftOp {
    static constexpr const char* kName = kRight ? "DoShr" : "DoShl";
    static constexpr const char* kPairError = kRight ? "DoShr :: Execution Error" : "DoShl :: Execution Error";
    static constexpr VarErrors kVarErrors = kRight ? VarErrors::Positional : VarErrors::ShiftLeft;
    static constexpr bool kStringsToReal = true;
    static constexpr const char* kRightVariablePosition = "::";

    static Outcome Apply(const Operand& l, const Operand& r, Result& res, VMExec*, uint32_t word) {
        if (!IsNumber(l.type) || !IsNumber(r.type)) return Outcome::NoRule;
        // Shifts are the only operations that look at the instruction word again, and the flag has
        // an effect on right shifts only.
        const bool clearSign = kRight && (word & kShiftClearSign) != 0;
        // A real count loses its fraction here. The masks below then bring any count into range,
        // so 33 shifts an int32 by 1 and -1 shifts it by 31.
        const int64_t count = AsInt64(r);
        // An int64 count moves even an int32 left operand to the 64-bit path, with a 64-bit
        // result.
        if (l.type == VMT_INT32 && r.type != VMT_INT64) {
            // 32-bit shift: the count modulo 32.
            const int c = static_cast<int>(count & 31);
            // The right shift copies the sign and the mask then clears the top bit alone. -8 >> 2
            // is -2, and with the flag it becomes 0x7FFFFFFE, so the other copies of the sign
            // remain; it is not a zero-filling shift.
            int32_t v;
            if constexpr (kRight)
                v = (l.i >> c) & (clearSign ? INT32_MAX : -1);
            else
                v = static_cast<int32_t>(static_cast<uint32_t>(l.i) << c);
            // The shift is done on int32 either way, but a real count makes the result a real.
            res = r.type == VMT_INT32 ? Int32Result(v) : RealResult(static_cast<double>(v));
            return Outcome::Done;
        }
        // 64-bit shift: the count modulo 64.
        const int c = static_cast<int>(count & 63);
        // An int32 is sign-extended and a real gives its integer part, so negative values stay
        // negative through a right shift.
        const int64_t a = AsInt64(l);
        int64_t v;
        if constexpr (kRight)
            v = (a >> c) & (clearSign ? INT64_MAX : -1);
        else
            v = static_cast<int64_t>(static_cast<uint64_t>(a) << c);
        // A real left operand gives a real whatever the count is, and so does an int64 with a real
        // count. What remains is an int32 or int64 with an int64 count, or an int64 with an int32
        // count, and those give an int64.
        if (l.type == VMT_REAL || (l.type == VMT_INT64 && r.type == VMT_REAL))
            res = RealResult(static_cast<double>(v));
        else
            res = Int64Result(v);
        return Outcome::Done;
    }
};

// ---- the unary instructions ----

// A string operand (8 bytes plain, 16 bytes as a variable) parsed as a double,
// changed by `change` and left as a variable of kind real that ends where the
// operand ended.
template <class F>
uint8_t* StringToRealVariable(uint8_t* sp, bool isVariable, VMExec* exec, const char* name, F change) {
    ConsumedOperands consumed;
    Operand op;
    op.type = VMT_STRING;
    // The operand is read out completely before the result is stored, because the 16 bytes written
    // at the end cover its slot.
    if (isVariable) {
        const RValue v = VMLoadValue(sp);
        consumed.AddValue(v);
        op.s = v.pRefString;
    } else {
        op.s = VMRead<RefString*>(sp);
        consumed.AddString(op.s);
    }
    // For a variable this is sp itself. A plain string has 8 bytes and the result 16, so top is sp
    // - 8 and the stack grows by 8 bytes.
    uint8_t* const top = sp + (isVariable ? 16 : 8) - 16;
    const bool ok = ConvertStackEntryStringToDouble(op, exec, name, "::");
    RValue result{};
    // After a failed parse `change` is not applied, so the entry is a plain 0.0 and not, say, the
    // -1.0 that NotOfReal makes of zero.
    result.val = ok ? change(op.d) : 0.0;
    result.kind = VALUE_REAL;
    VMStoreValue(top, result);
    return top;
}

// Releases the variable on top of the stack, leaves a real 0 in its place and
// raises the message.
uint8_t* FailVariableInPlace(uint8_t* sp, VMExec* exec, const char* message) {
    ConsumedOperands consumed;
    // The old value has to be loaded and registered before the slot is overwritten, or its
    // reference could no longer be released.
    consumed.AddValue(VMLoadValue(sp));
    RValue zero{};
    zero.kind = VALUE_REAL;
    // The real 0 is stored before the error is raised, so the slot is valid however the error call
    // ends.
    VMStoreValue(sp, zero);
    VMError(exec, "%s", message);
    return sp;
}

// The integer part is complemented as an int64: 5.7 becomes ~5 and gives -6.0.
inline double NotOfReal(double d) { return static_cast<double>(~TruncToInt64Saturated(d)); }
// Works on the bits instead of subtracting from zero, because 0.0 - 0.0 would give 0.0 and not
// -0.0.
inline double Negate(double d) {
    return std::bit_cast<double>(std::bit_cast<uint64_t>(d) ^ kSignBit64);
}

// ---- conversion ----

// The value classes a conversion reads its source as.
enum class Source { Real, Float, Int32, Int64, Bool, String, Pointer, None };

// The result left by a conversion that failed: the target's bytes at `top`, zero
// (a real 0 for a variable), safe to release.
uint8_t* ConvFailed(uint8_t* top, uint32_t dst) {
    // A variable needs a kind that owns nothing, so it is written as a real 0 in full. For the
    // other targets zero bytes are already a valid value, a null reference in the case of a
    // string.
    if (dst == VMT_VARIABLE) {
        RValue zero{};
        zero.kind = VALUE_REAL;
        VMStoreValue(top, zero);
    } else if (kOperandSize[dst] > 0) {
        std::memset(top, 0, static_cast<size_t>(kOperandSize[dst]));
    }
    return top;
}

// Writes the source converted to the target type at `top`; false when the pair
// has no rule. Strings are parsed with their errors raised.
bool ConvertSource(uint32_t dst, Source cls, double d, float f, int32_t i, int64_t l, RefString* s,
                   ConsumedOperands& consumed, uint8_t* top) {
    // Receives the parsers' verdict but does not change the outcome: a text that does not parse
    // raises its error inside the call, the returned value is still written, and the pair counts
    // as converted.
    bool failed = false;
    switch (dst) {
        case VMT_REAL: {
            double out;
            switch (cls) {
                case Source::Real: out = d; break;
                case Source::Float: out = f; break;
                case Source::Int32: out = i; break;
                case Source::Int64: out = static_cast<double>(l); break;
                case Source::Bool: out = i != 0 ? 1.0 : 0.0; break;
                case Source::String: out = ConvertStringToDouble(StringText(s), true, &failed); break;
                // Taken as unsigned, so an address with its top bit set becomes a large positive
                // number instead of a negative one.
                case Source::Pointer: out = static_cast<double>(static_cast<uint64_t>(l)); break;
                default: return false;
            }
            VMWrite<double>(top, out);
            return true;
        }
        case VMT_FLOAT: {
            float out;
            switch (cls) {
                case Source::Real: out = static_cast<float>(d); break;
                case Source::Float: out = f; break;
                case Source::Int32: out = static_cast<float>(i); break;
                case Source::Int64: out = static_cast<float>(l); break;
                case Source::Bool: out = i != 0 ? 1.0f : 0.0f; break;
                case Source::String:
                    out = static_cast<float>(ConvertStringToDouble(StringText(s), true, &failed));
                    break;
                case Source::Pointer: out = static_cast<float>(static_cast<double>(static_cast<uint64_t>(l))); break;
                default: return false;
            }
            VMWrite<float>(top, out);
            return true;
        }
        case VMT_INT32:
        case VMT_BOOL: {
            const bool toBool = dst == VMT_BOOL;
            int32_t out;
            switch (cls) {
                // A real is true only above 0.5: 0.5 itself, negative values and a NaN are false.
                // Converted to an int32, it loses its fraction and is limited to the range.
                case Source::Real: out = toBool ? (d > 0.5) : TruncToInt32Saturated(d); break;
                case Source::Float: out = toBool ? (f > 0.5f) : TruncToInt32Saturated(f); break;
                // Integers are true only when positive, so -1 converts to false.
                case Source::Int32: out = toBool ? (i > 0) : i; break;
                // An int64 is cut to its low 32 bits, not limited like a real: 4294967297 becomes
                // 1.
                case Source::Int64: out = toBool ? (l > 0) : static_cast<int32_t>(l); break;
                // Also turns any non-zero stored bool into exactly 1.
                case Source::Bool: out = i != 0 ? 1 : 0; break;
                case Source::String:
                    if (toBool)
                        out = ConvertStringToBool(StringText(s), true, &failed) ? 1 : 0;
                    else
                        out = static_cast<int32_t>(ConvertStringToInt64(StringText(s), true, &failed));
                    break;
                // A pointer is true when it is not null, even if its value is negative as a signed
                // number. As an int32 it keeps just the low half.
                case Source::Pointer: out = toBool ? (l != 0) : static_cast<int32_t>(l); break;
                default: return false;
            }
            VMWrite<int32_t>(top, out);
            return true;
        }
        case VMT_INT64: {
            int64_t out;
            switch (cls) {
                case Source::Real: out = TruncToInt64Saturated(d); break;
                case Source::Float: out = TruncToInt64Saturated(f); break;
                case Source::Int32: out = i; break;
                case Source::Int64: out = l; break;
                case Source::Bool: out = i != 0 ? 1 : 0; break;
                case Source::String: out = ConvertStringToInt64(StringText(s), true, &failed); break;
                default: return false;  // a pointer has no int64 conversion
            }
            VMWrite<int64_t>(top, out);
            return true;
        }
        case VMT_VARIABLE: {
            RValue out{};
            switch (cls) {
                case Source::Real: out.val = d; out.kind = VALUE_REAL; break;
                case Source::Float: out.val = f; out.kind = VALUE_REAL; break;
                // An int32 is stored as a real, so arithmetic on the variable afterwards follows
                // the rules for doubles. An int64 keeps its own kind, since a double cannot hold
                // every value of it.
                case Source::Int32: out.val = i; out.kind = VALUE_REAL; break;
                case Source::Int64: out.v64 = l; out.kind = VALUE_INT64; break;
                case Source::Bool: out.val = i != 0 ? 1.0 : 0.0; out.kind = VALUE_BOOL; break;
                case Source::String:
                    consumed.Keep(s);  // the reference moves into the variable
                    out.pRefString = s;
                    out.kind = VALUE_STRING;
                    break;
                // The pointer kind is not kept: the variable holds the address as an ordinary
                // int64.
                case Source::Pointer: out.v64 = l; out.kind = VALUE_INT64; break;
                default: return false;
            }
            VMStoreValue(top, out);
            return true;
        }
        case VMT_STRING: {
            // Settled before the buffer is used, as no text has to be made: the slot takes over
            // the reference without a copy.
            if (cls == Source::String) {
                consumed.Keep(s);  // the same reference
                VMWrite<RefString*>(top, s);
                return true;
            }
            // Large enough for every case below; the longest int64, -9223372036854775808, has 20
            // characters.
            char text[64];
            switch (cls) {
                // %g keeps six significant digits and drops trailing zeros: 3.0 gives "3" and
                // 1234567.0 gives "1.23457e+06".
                case Source::Real: snprintf(text, sizeof text, "%g", d); break;
                case Source::Float: snprintf(text, sizeof text, "%g", static_cast<double>(f)); break;
                case Source::Int32: snprintf(text, sizeof text, "%d", i); break;
                case Source::Int64:
                case Source::Pointer: snprintf(text, sizeof text, "%lld", static_cast<long long>(l)); break;
                case Source::Bool: snprintf(text, sizeof text, "%s", i != 0 ? "true" : "false"); break;
                default: return false;
            }
            // The new record's single reference belongs to the stack slot, so it is not registered
            // with `consumed`.
            VMWrite<RefString*>(top, NewStringCopy(text));
            return true;
        }
        default: return false;
    }
}

[[gnu::noinline]] uint8_t* ConvSlow(uint32_t word, uint8_t* sp, VMExec* exec) {
    const uint32_t src = VMType1(word);
    const uint32_t dst = VMType2(word);
    // Source and target end at the same address. From int32 to real this is sp + 4 - 8 = sp - 4,
    // so the stack grows by 4 bytes; from variable to int32 it shrinks by 12.
    uint8_t* const top = sp + kOperandSize[src] - kOperandSize[dst];

    ConsumedOperands consumed;
    Source cls = Source::None;
    // The source is copied into these locals before anything is written, because the target's
    // bytes overlap the source's.
    double d = 0.0;
    float f = 0.0f;
    int32_t i = 0;
    int64_t l = 0;
    RefString* s = nullptr;

    switch (src) {
        case VMT_REAL: cls = Source::Real; d = VMRead<double>(sp); break;
        case VMT_FLOAT: cls = Source::Float; f = VMRead<float>(sp); break;
        case VMT_INT32: cls = Source::Int32; i = VMRead<int32_t>(sp); break;
        case VMT_INT64: cls = Source::Int64; l = VMRead<int64_t>(sp); break;
        case VMT_BOOL: cls = Source::Bool; i = VMRead<int32_t>(sp); break;
        case VMT_STRING:
            cls = Source::String;
            s = VMRead<RefString*>(sp);
            consumed.AddString(s);
            break;
        case VMT_VARIABLE: {
            const RValue v = VMLoadValue(sp);
            const uint32_t kind = KindOf(v);
            if (kind == VALUE_UNSET) {
                // The target's place is filled as for any failed conversion, so
                // code that goes on after the error finds the entry it expects.
                ConvFailed(top, dst);
                VMError(exec, "DoConv :1: Could not find variable");
                return top;
            }
            // Registered ahead of the kind switch, so the kinds that end in an error below still
            // give up their references.
            consumed.AddValue(v);
            const char* problem = nullptr;
            switch (kind) {
                case VALUE_REAL:
                // A bool variable is treated as a real from here on, so true becomes the string
                // "1", while a plain bool operand becomes "true".
                case VALUE_BOOL: cls = Source::Real; d = v.val; break;
                case VALUE_STRING: cls = Source::String; s = v.pRefString; break;
                case VALUE_INT32:
                // Only the low 32 bits of the payload are used, so a reference converts like the
                // int32 found there.
                case VALUE_REF: cls = Source::Int32; i = static_cast<int32_t>(v.v64); break;
                case VALUE_INT64: cls = Source::Int64; l = v.v64; break;
                case VALUE_PTR:
                // Both convert by their raw 64-bit value. With int64 as the target ConvertSource
                // has no rule for them, which ends in the general error below.
                case VALUE_OBJECT: cls = Source::Pointer; l = v.v64; break;
                case VALUE_UNDEFINED:
                case VALUE_NULL:
                    // Undefined and null convert to false without an error; for every other target
                    // they are refused.
                    if (dst == VMT_BOOL) {
                        VMWrite<int32_t>(top, 0);
                        return top;
                    }
                    problem = "DoConv :1: illegal undefined/null use";
                    break;
                case VALUE_ARRAY: problem = "DoConv :1: illegal array use"; break;
                default: problem = "DoConv :1: Malformed variable"; break;
            }
            if (problem != nullptr) {
                // Same order as on the other failure paths: the target's place is filled first and
                // the error raised after it.
                ConvFailed(top, dst);
                VMError(exec, "%s", problem);
                return top;
            }
            break;
        }
        // The class stays None, for which ConvertSource has no rule whatever the target is.
        default: break;
    }

    // On success a string that moves into the target has been taken out of `consumed` by then, so
    // leaving the function does not release the reference the stack now holds.
    if (ConvertSource(dst, cls, d, f, i, l, s, consumed, top)) return top;
    ConvFailed(top, dst);
    VMError(exec, "DoConv :: Execution Error");
    return top;
}

}  // namespace

// ---- the two-operand handlers ----

uint8_t* DoAdd(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) {
    // Null means that the fast path did not take the pair. The slow path then decodes the operands
    // again from the same sp, so a fast path must leave the stack unchanged before it answers
    // null.
    if (uint8_t* top = vmfast::BinaryAnyPair<vmfast::AddRule>(TypeByte(word), sp)) return top;
    return BinarySlow<AddOp>(word, sp, exec);
}

uint8_t* DoSub(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) {
    if (uint8_t* top = vmfast::BinaryAnyPair<vmfast::SubRule>(TypeByte(word), sp)) return top;
    return BinarySlow<SubOp>(word, sp, exec);
}

uint8_t* DoMul(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) {
    if (uint8_t* top = vmfast::BinaryAnyPair<vmfast::MulRule>(TypeByte(word), sp)) return top;
    return BinarySlow<MulOp>(word, sp, exec);
}

uint8_t* DoDiv(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) {
    if (uint8_t* top = vmfast::BinaryAnyPair<vmfast::DivRule>(TypeByte(word), sp)) return top;
    return BinarySlow<DivOp>(word, sp, exec);
}

uint8_t* DoRem(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) {
    if (uint8_t* top = vmfast::BinaryAnyPair<vmfast::RemRule>(TypeByte(word), sp)) return top;
    return BinarySlow<RemOp>(word, sp, exec);
}

uint8_t* DoMod(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) {
    if (uint8_t* top = vmfast::BinaryAnyPair<vmfast::ModRule>(TypeByte(word), sp)) return top;
    return BinarySlow<ModOp>(word, sp, exec);
}

uint8_t* DoAnd(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) {
    // Only two plain int32s are served directly. An int32 inside a variable goes through
    // BinarySlow, because this test looks at the word and not at the kind.
    if (TypeByte(word) == vmfast::PAIR_II) return vmfast::Binary<vmfast::AndRule, vmfast::PAIR_II>(sp);
    return BinarySlow<BitwiseOp<BitOp::And>>(word, sp, exec);
}

uint8_t* DoOr(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) {
    if (TypeByte(word) == vmfast::PAIR_II) return vmfast::Binary<vmfast::OrRule, vmfast::PAIR_II>(sp);
    return BinarySlow<BitwiseOp<BitOp::Or>>(word, sp, exec);
}

uint8_t* DoXor(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) {
    if (TypeByte(word) == vmfast::PAIR_II) return vmfast::Binary<vmfast::XorRule, vmfast::PAIR_II>(sp);
    return BinarySlow<BitwiseOp<BitOp::Xor>>(word, sp, exec);
}

uint8_t* DoShl(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) {
    // Shifts have no shortcut in this handler; even two int32s are decoded by BinarySlow.
    return BinarySlow<ShiftOp<false>>(word, sp, exec);
}

uint8_t* DoShr(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) {
    // The whole word is passed on because Apply reads the sign-clearing flag from it.
    return BinarySlow<ShiftOp<true>>(word, sp, exec);
}

// ---- the unary handlers ----

uint8_t* DoNeg(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) {
    switch (VMType1(word)) {
        case VMT_REAL: VMWrite<uint64_t>(sp, VMRead<uint64_t>(sp) ^ kSignBit64); return sp;
        case VMT_FLOAT: VMWrite<uint32_t>(sp, VMRead<uint32_t>(sp) ^ kSignBit32); return sp;
        case VMT_INT32:
        // A plain bool is negated as a number, so 1 becomes -1.
        case VMT_BOOL: VMWrite<int32_t>(sp, Sub32(0, VMRead<int32_t>(sp))); return sp;
        case VMT_INT64: VMWrite<int64_t>(sp, Sub64(0, VMRead<int64_t>(sp))); return sp;
        // This case moves the stack pointer: the 8-byte string is replaced by a 16-byte variable,
        // so the returned top is 8 bytes lower. The numeric cases return sp unchanged.
        case VMT_STRING: return StringToRealVariable(sp, false, exec, "DoNeg", Negate);
        case VMT_VARIABLE:
            switch (KindAt(sp)) {
                case VALUE_REAL:
                // Only the value's bytes change and the kind is left alone, so a negated bool
                // variable is still of kind bool and holds -1.0.
                case VALUE_BOOL: VMWrite<uint64_t>(sp, VMRead<uint64_t>(sp) ^ kSignBit64); return sp;
                case VALUE_INT32: VMWrite<int32_t>(sp, Sub32(0, VMRead<int32_t>(sp))); return sp;
                case VALUE_INT64: VMWrite<int64_t>(sp, Sub64(0, VMRead<int64_t>(sp))); return sp;
                case VALUE_STRING: return StringToRealVariable(sp, true, exec, "DoNeg", Negate);
                case VALUE_ARRAY: return FailVariableInPlace(sp, exec, "DoNeg :1: illegal array use");
                case VALUE_PTR: return FailVariableInPlace(sp, exec, "DoNeg :1: illegal pointer use");
                case VALUE_UNDEFINED: return FailVariableInPlace(sp, exec, "DoNeg :1: undefined value");
                case VALUE_REF: return FailVariableInPlace(sp, exec, "DoNeg :1: illegal reference use");
                default: return FailVariableInPlace(sp, exec, "DoNeg :1: Malformed variable");
            }
        default: return sp;  // takes part in no rule: left as it is
    }
}

uint8_t* DoNot(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) {
    switch (VMType1(word)) {
        case VMT_REAL: VMWrite<double>(sp, NotOfReal(VMRead<double>(sp))); return sp;
        case VMT_FLOAT:
            // A float is complemented in 32 bits, where a real uses 64: 2.5f becomes ~2 and gives
            // -3.0f.
            VMWrite<float>(sp, static_cast<float>(~TruncToInt32Saturated(VMRead<float>(sp))));
            return sp;
        case VMT_INT32: VMWrite<int32_t>(sp, ~VMRead<int32_t>(sp)); return sp;
        case VMT_INT64: VMWrite<int64_t>(sp, ~VMRead<int64_t>(sp)); return sp;
        // A plain bool gets a logical not, with 1 for zero and 0 for anything else, instead of
        // flipped bits.
        case VMT_BOOL: VMWrite<int32_t>(sp, VMRead<int32_t>(sp) == 0 ? 1 : 0); return sp;
        case VMT_STRING: return StringToRealVariable(sp, false, exec, "DoNot", NotOfReal);
        case VMT_VARIABLE:
            switch (KindAt(sp)) {
                case VALUE_REAL:
                // Inside a variable a bool is stored as a double and takes the same path as a
                // real, so 1.0 becomes ~1 = -2.0 and the kind stays as it was.
                case VALUE_BOOL: VMWrite<double>(sp, NotOfReal(VMRead<double>(sp))); return sp;
                case VALUE_INT32: VMWrite<int32_t>(sp, ~VMRead<int32_t>(sp)); return sp;
                case VALUE_INT64: VMWrite<int64_t>(sp, ~VMRead<int64_t>(sp)); return sp;
                case VALUE_STRING: return StringToRealVariable(sp, true, exec, "DoNot", NotOfReal);
                case VALUE_ARRAY: return FailVariableInPlace(sp, exec, "DoNot :: illegal array use");
                default: return FailVariableInPlace(sp, exec, "DoNot :: Malformed variable");
            }
        default: return sp;
    }
}

// ---- conversion ----

uint8_t* DoConv(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) {
    // Stays null when the pair is not in the fast list, which sends it to ConvSlow just like a
    // null from Convert.
    uint8_t* top = nullptr;
    switch (TypeByte(word)) {
// VM_FAST_CONVS expands this once for each pair it lists, so the switch follows that list without
// being edited here. The pair is a template argument, which is why each one needs its own case.
#define VM_CONV_CASE(_, name, conv) \
    case conv: top = vmfast::Convert<conv>(sp); break;
        VM_FAST_CONVS(VM_CONV_CASE, _)
#undef VM_CONV_CASE
        default: break;
    }
    return top != nullptr ? top : ConvSlow(word, sp, exec);
}

// The pair is fixed, so neither the word nor the slow path is needed and the answer goes straight
// back as the new top.
uint8_t* DoConvIntToVariable(uint32_t, uint8_t* sp, const uint8_t*, VMExec*) {
    return vmfast::Convert<0x52>(sp);  // an int32 to a variable
}
