// The arithmetic, bitwise, shift, unary and conversion instructions, run on a
// hand-made stack: one row per pair of operand types of each operation's table,
// with the errors of the pairs and variable kinds that are refused; then the
// release of consumed strings, errors thrown to game code, the string-size checks
// and a few assembled programs through the interpreter.
#include "ops_fixture.h"

#include "code_fixture.h"
#include "vm/exception.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace opsfix;

using Handler = uint8_t* (*)(uint32_t, uint8_t*, const uint8_t*, VMExec*);

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Bit 15 of the instruction word. In the shift-right rows it turns the arithmetic shift into one
// that brings in zeros from the left.
constexpr uint32_t kClearSign = 0x8000;

// One row of a two-operand table. Rows are filled by position and may stop early, so the order of
// the fields matters: a row that needs low must also spell out the error and fatal fields, as in
// "nullptr, false, kClearSign".
struct BinCase {
    Arg left;
    Arg right;
    Arg expected;
    const char* error = nullptr;  // the message reported, if any
    bool fatal = false;           // an interpreter error (the record stops)
    uint32_t low = 0;             // the word's low 16 bits
};

// Like BinCase with a single operand and without the low bits, which the unary runner leaves out
// of the word.
struct UnaryCase {
    Arg operand;
    Arg expected;
    const char* error = nullptr;
    bool fatal = false;
};

// Here the wanted type is part of the row, because OP_CONV carries it in the second type field of
// the word, where a two-operand instruction has its left type.
struct ConvCase {
    Arg source;
    uint32_t target;
    Arg expected;
    const char* error = nullptr;
    bool fatal = false;
};

// The three runners work alike: each row gets a fresh stack, the handler is called directly
// without the interpreter, and the report is checked before the result. The handlers receive a
// null pointer for the instruction's operand bytes, as none of these operations has any.
class ArithTest : public OpsTest {
protected:
    void RunBinary(Handler handler, uint32_t opcode, const std::vector<BinCase>& cases) {
        for (const BinCase& c : cases) {
            // The rows of a table share the same check lines, so the trace is what tells which
            // pair of operands failed.
            SCOPED_TRACE(Describe(c.left) + " with " + Describe(c.right));
            Stack st;
            st.Push(c.left);
            st.Push(c.right);
            // The left operand is pushed first and lies deeper, so the right one is on top and its
            // type goes first in the word. The programs at the end read the same way: in "push.d
            // 7.5, push.i 2, mod.i.d" the i is the right operand.
            uint8_t* top = handler(Word(opcode, c.right.type, c.left.type, c.low), st.sp, nullptr, &m_exec);
            // Comes before the skip below, so rows without a result still have their message and
            // severity checked.
            ExpectReported(c.error, c.fatal);
            // None() marks a row whose result is not looked at, which is how the fatal errors are
            // written.
            if (c.expected.type == kNoResult) continue;
            // The stack grows downward and the result ends where the operands began. Two doubles
            // take 16 bytes and leave 8, so the result starts at End() - 8; an int32 result would
            // start at End() - 4.
            EXPECT_EQ(top, st.End() - StackBytes(c.expected.type));
            ExpectValueAt(top, c.expected);
        }
    }

    void RunUnary(Handler handler, uint32_t opcode, const std::vector<UnaryCase>& cases) {
        for (const UnaryCase& c : cases) {
            SCOPED_TRACE(Describe(c.operand));
            Stack st;
            st.Push(c.operand);
            // With one operand the second type field is 0.
            uint8_t* top = handler(Word(opcode, c.operand.type, 0), st.sp, nullptr, &m_exec);
            ExpectReported(c.error, c.fatal);
            if (c.expected.type == kNoResult) continue;
            // The result can be larger than what was consumed: negating a plain string takes its 8
            // bytes and leaves a 16-byte variable, so top ends up below the starting sp.
            EXPECT_EQ(top, st.End() - StackBytes(c.expected.type));
            ExpectValueAt(top, c.expected);
        }
    }

    void RunConv(const std::vector<ConvCase>& cases) {
        for (const ConvCase& c : cases) {
            SCOPED_TRACE(Describe(c.source) + " to type " + std::to_string(c.target));
            Stack st;
            st.Push(c.source);
            // The source type goes first and the target second, the order of the names in
            // "conv.i.v".
            uint8_t* top = DoConv(Word(OP_CONV, c.source.type, c.target), st.sp, nullptr, &m_exec);
            ExpectReported(c.error, c.fatal);
            if (c.expected.type == kNoResult) continue;
            // The size of the target decides where the entry starts, whatever the source took up.
            EXPECT_EQ(top, st.End() - StackBytes(c.expected.type));
            ExpectValueAt(top, c.expected);
        }
    }
};

// ---- two-operand operations ----

TEST_F(ArithTest, Add) {
    // The operand order matters for strings: a number plus a string parses the string, a string
    // plus a number is refused. I(1) with "4294967297" gives 2, as the parsed 2^32 + 1 keeps its
    // low 32 bits, 1. A failed parse is reported without stopping, and what was read is added:
    // "1.5" as an int64 reads 1, so 1 + 1 is 2. In the messages for refused variables, :1: is the
    // right operand and :2: the left.
    RunBinary(DoAdd, OP_ADD, {
        {D(1.5), D(2.25), D(3.75)},
        {D(1.5), I(2), D(3.5)},
        {D(0.5), L(1LL << 40), D(1099511627776.5)},
        {I(2), D(0.25), D(2.25)},
        {I(INT32_MAX), I(1), I(INT32_MIN)},
        {I(-1), L(1LL << 40), L((1LL << 40) - 1)},
        {L(1LL << 40), D(0.5), D(1099511627776.5)},
        {L(5), I(-7), L(-2)},
        {L(INT64_MAX), L(1), L(INT64_MIN)},
        // number plus string: the string parsed; a double takes the string's int32 part
        {D(1.5), S("2.7"), D(3.5)},
        {I(5), S("0x10"), I(21)},
        {I(1), S("4294967297"), I(2)},
        {L(1), S("41"), L(42)},
        {D(1), S("abc"), D(1), "unable to convert string \"abc\" to float"},
        {I(1), S("1.5"), I(2), "unable to convert string \"1.5\" to int64"},
        {L(1), S(nullptr), L(1), "unable to convert string \"\" to int64"},
        // concatenation, a missing string counting as empty
        {S("ab"), S("cd"), S("abcd")},
        {S(nullptr), S("x"), S("x")},
        {S("x"), S(nullptr), S("x")},
        {S("a"), D(1), None(), "DoAdd :: Execution Error", true},
        {S("a"), I(1), None(), "DoAdd :: Execution Error", true},
        {S("a"), L(1), None(), "DoAdd :: Execution Error", true},
        {B(1), D(1), None(), "DoAdd :: Execution Error", true},
        {D(1), F(1), None(), "DoAdd :: Execution Error", true},
        {Other(), D(1), None(), "DoAdd :: Execution Error", true},
        // variables: the result is a variable of the result type
        {VR(1), VR(2), VR(3)},
        {VI(7), VI(8), VI(15)},
        {VI(1), VL(1LL << 33), VL((1LL << 33) + 1)},
        {VB(1), VR(2), VR(3)},
        {VR(1), I(2), VR(3)},
        {I(2), VR(0.5), VR(2.5)},
        {VR(1), D(2), VR(3)},
        {D(2), VR(1), VR(3)},
        {VI(1), I(2), VI(3)},
        {VR(1.5), VS("2.7"), VR(3.5)},
        {VS("ab"), VS("cd"), VS("abcd")},
        {VS("ab"), S("c"), VS("abc")},
        {VS("a"), VR(1), None(), "DoAdd :: Execution Error", true},
        {VR(1), VK(VALUE_ARRAY), None(), "DoAdd :1: illegal array use", true},
        {VK(VALUE_PTR), VR(1), None(), "DoAdd :2: illegal pointer use", true},
        {VR(1), VK(VALUE_UNDEFINED), None(), "DoAdd :1: undefined value", true},
        {VK(VALUE_OBJECT), D(1), None(), "DoAdd :2: Malformed variable", true},
        {VK(VALUE_NULL), VS("a"), None(), "DoAdd :2: Malformed variable", true},
    });
}

TEST_F(ArithTest, Subtract) {
    // A string on either side becomes a double, so "10" minus the int32 3 is the double 7, not an
    // integer. Unlike in the addition table, a string that can't be parsed is fatal here and
    // leaves no result to check. Integers wrap at both widths: INT32_MIN - 1 is INT32_MAX.
    RunBinary(DoSub, OP_SUB, {
        {D(5), D(1.5), D(3.5)},
        {D(5), I(2), D(3)},
        {D(5), L(2), D(3)},
        {I(5), D(0.5), D(4.5)},
        {I(INT32_MIN), I(1), I(INT32_MAX)},
        {I(1), L(3), L(-2)},
        {L(1), D(0.5), D(0.5)},
        {L(1), I(3), L(-2)},
        {L(INT64_MIN), L(1), L(INT64_MAX)},
        // strings become doubles first
        {S("10"), I(3), D(7)},
        {D(1), S("0.25"), D(0.75)},
        {S("3"), S("1"), D(2)},
        {VS("4"), VI(1), VR(3)},
        {D(1), S("x"), None(), "unable to convert string \"x\" to float", true},
        {VS("y"), D(1), None(), "unable to convert string \"y\" to float", true},
        {B(1), I(1), None(), "DoSub:: Execution Error", true},
        {VR(3), VR(1), VR(2)},
        {VI(3), VR(1), VR(2)},
        {VR(1), VK(VALUE_UNDEFINED), None(), "DoSub :1: undefined value", true},
        {VK(VALUE_ARRAY), VR(1), None(), "DoSub :2: illegal array use", true},
    });
}

TEST_F(ArithTest, Multiply) {
    // Integer products keep their low bits: 0x10000 * 0x10001 is 0x100010000, which leaves 0x10000
    // in 32 bits. Repetition needs the count on the left as a double or int32, plain or in a
    // variable; zero and negative counts give an empty string. In the last row 0x40000000 copies
    // of 2 bytes make 2147483648, one more than INT32_MAX.
    RunBinary(DoMul, OP_MUL, {
        {D(1.5), D(2), D(3)},
        {D(1.5), I(2), D(3)},
        {D(2), L(3), D(6)},
        {I(3), D(0.5), D(1.5)},
        {I(0x10000), I(0x10001), I(0x10000)},
        {I(2), L(1LL << 40), L(1LL << 41)},
        {L(3), D(0.5), D(1.5)},
        {L(3), I(-2), L(-6)},
        {L(INT64_MAX), L(2), L(-2)},
        // repetition: the count is the left number (a double's int32 part)
        {D(2.9), S("ab"), S("abab")},
        {I(3), S("ab"), S("ababab")},
        {I(0), S("ab"), S("")},
        {I(-2), S("ab"), S("")},
        {I(3), S(nullptr), S("")},
        {VI(3), VS("ab"), VS("ababab")},
        {VI(0), VS("ab"), VS("")},
        {VI(-2), VS("ab"), VS("")},
        {VR(2.9), VS("ab"), VS("abab")},
        {L(2), S("ab"), None(), "DoMul :: Execution Error", true},
        {S("ab"), I(2), None(), "DoMul :: Execution Error", true},
        {S("ab"), D(2), None(), "DoMul :: Execution Error", true},
        {S("a"), S("b"), None(), "DoMul :: Execution Error", true},
        {B(1), I(2), None(), "DoMul :: Execution Error", true},
        // the messages of refused variable kinds carry no name
        {VR(1), VK(VALUE_ARRAY), None(), "illegal array use", true},
        {VK(VALUE_ARRAY), VR(1), None(), "Variable is malformed", true},
        {VK(VALUE_PTR), VR(1), None(), "illegal pointer use", true},
        {VR(1), VK(VALUE_PTR), None(), "illegal pointer use", true},
        {VK(VALUE_UNDEFINED), VR(1), None(), "undefined value", true},
        {VR(1), VK(VALUE_OBJECT), None(), "Variable is malformed", true},
        // a repetition that would not fit a string is refused before anything is allocated
        {VI(0x40000000), VS("ab"), None(), "DoMul :: String too long (2147483648 bytes)", true},
    });
}

TEST_F(ArithTest, Divide) {
    // Two integers divide as integers and truncate toward zero, so -7 / 2 is -3; a double on
    // either side makes it floating point, where a zero divisor gives an infinity or NaN instead
    // of an error. The lowest value divided by -1 doesn't fit its type and must come back as
    // itself, because the plain C++ division is undefined and traps on some processors.
    RunBinary(DoDiv, OP_DIV, {
        {D(7), D(2), D(3.5)},
        {D(7), I(2), D(3.5)},
        {D(7), L(2), D(3.5)},
        {I(7), D(2), D(3.5)},
        {I(7), I(2), I(3)},
        {I(-7), I(2), I(-3)},
        {I(7), L(2), L(3)},
        {L(7), D(2), D(3.5)},
        {L(7), I(2), L(3)},
        {L(-7), L(2), L(-3)},
        {VI(7), VI(2), VI(3)},
        {VR(7), VI(2), VR(3.5)},
        {I(INT32_MIN), I(-1), I(INT32_MIN)},
        {L(INT64_MIN), L(-1), L(INT64_MIN)},
        {L(INT64_MIN), I(-1), L(INT64_MIN)},
        // double division by zero follows floating point
        {D(1), D(0), D(kInf)},
        {D(0), D(0), D(kNaN)},
        {D(-1), I(0), D(-kInf)},
        {I(1), I(0), None(), "DoDiv :: Divide by zero", true},
        {L(1), I(0), None(), "DoDiv :: Divide by zero", true},
        {VI(1), VL(0), None(), "DoDiv :: Divide by zero", true},
        {S("9"), I(2), D(4.5)},
        {VR(1), VS("x"), None(), "unable to convert string \"x\" to float", true},
        {B(1), D(1), None(), "DoDiv :: Execution Error", true},
        {VK(VALUE_ARRAY), VR(1), None(), "DoDiv :2: illegal array use", true},
    });
}

TEST_F(ArithTest, IntegerDivide) {
    // DoRem gives the whole quotient, not the remainder. Operands lose their fraction before the
    // division: 7 by 2.9 becomes 7 / 2 = 3, while dividing first would give 2. For the same reason
    // a divisor of 0.5 or -0.5 turns into 0 and is refused, and NaN is treated likewise. A double
    // paired with an int64 on its right answers an int64.
    RunBinary(DoRem, OP_REM, {
        {D(7.9), D(2.5), D(3)},
        {D(-7.9), I(2), D(-3)},
        {D(7.9), L(2), L(3)},
        {I(7), D(2.9), D(3)},
        {I(7), I(2), I(3)},
        {I(-7), I(2), I(-3)},
        {I(7), L(2), L(3)},
        {L(7), D(2.5), D(3)},
        {L(7), I(2), L(3)},
        {L(7), L(-2), L(-3)},
        {I(INT32_MIN), I(-1), I(INT32_MIN)},
        {I(INT32_MIN), D(-1.5), D(INT32_MIN)},  // an int32 by a double divides in 32 bits
        {VR(7), VR(2), VR(3)},
        {I(7), VR(2), VR(3)},
        {VR(7), I(2), VR(3)},
        {S("7"), I(2), D(3)},
        {D(7), D(0.5), None(), "DoRem :: Divide by zero", true},
        {I(7), D(-0.5), None(), "DoRem :: Divide by zero", true},
        {L(7), D(kNaN), None(), "DoRem :: Divide by zero", true},
        {I(7), I(0), None(), "DoRem :: Divide by zero", true},
        {D(7), L(0), None(), "DoRem :: Divide by zero", true},
        {VR(7), VR(0.5), None(), "DoRem :: Divide by zero", true},
        {D(1), B(1), None(), "DoRem :: Execution Error", true},
        {VR(7), VK(VALUE_UNDEFINED), None(), "DoRem :1: undefined value", true},
    });
}

TEST_F(ArithTest, Modulo) {
    // The result takes the sign of the left operand: -7 by 3 is -1 and 7 by -3 is 1. Doubles are
    // not truncated, and a tiny divisor counts as zero: 1e-9 still works while 1e-11 is refused,
    // with either sign, so the limit lies between them. The lowest integer by -1 must give 0
    // without performing the overflowing division.
    RunBinary(DoMod, OP_MOD, {
        {I(-7), I(3), I(-1)},
        {D(7.5), D(2), D(1.5)},
        {D(-7.5), I(2), D(-1.5)},
        {D(7.5), L(2), D(1.5)},
        {I(7), D(2.5), D(2)},
        {I(7), L(-3), L(1)},
        {L(-7), D(2), D(-1)},
        {L(-7), I(3), L(-1)},
        {L(INT64_MIN), L(-1), L(0)},
        {I(INT32_MIN), I(-1), I(0)},
        {D(5), D(1e-9), D(std::fmod(5.0, 1e-9))},
        {VR(7.5), VR(2), VR(1.5)},
        {VI(-7), VI(3), VI(-1)},
        {I(7), VR(2), VR(1)},
        {D(5), D(1e-11), None(), "DoMod :: Divide by zero", true},
        {VR(5), VR(-1e-11), None(), "DoMod :: Divide by zero", true},
        {I(5), I(0), None(), "DoMod :: Divide by zero", true},
        {D(5), I(0), None(), "DoMod :: Divide by zero", true},
        {L(5), L(0), None(), "DoMod :: Divide by zero", true},
        {F(1), I(1), None(), "DoMod :: Execution Error", true},
    });
}

TEST_F(ArithTest, And) {
    // Doubles drop their fraction first, so 6.9 and 3 is 6 & 3 = 2. An int64 on either side makes
    // the result an int64, even next to a double. A plain bool goes with a double or another bool,
    // but not with an int32 or int64.
    RunBinary(DoAnd, OP_AND, {
        {D(6), D(3), D(2)},
        {D(6.9), I(3), D(2)},
        {D(6), L(3), L(2)},
        {D(6), B(1), D(0)},
        {I(6), D(3), D(2)},
        {I(6), I(3), I(2)},
        {I(-1), L(1LL << 40), L(1LL << 40)},  // the int32 is sign-extended
        {L(6), D(3), L(2)},
        {L(6), I(3), L(2)},
        {L(6), L(3), L(2)},
        {B(1), D(3), D(1)},
        {B(1), B(0), B(0)},
        {B(1), B(1), B(1)},
        {S("6"), I(3), D(2)},
        {VR(6), VB(1), VR(0)},  // a bool variable is the double 1
        {I(1), B(1), None(), "DoAnd :: Execution Error", true},
        {L(1), B(1), None(), "DoAnd :: Execution Error", true},
        {B(1), I(1), None(), "DoAnd :: Execution Error", true},
        {B(1), L(1), None(), "DoAnd :: Execution Error", true},
        {VK(VALUE_PTR), VR(1), None(), "DoAnd :2: illegal pointer use", true},
    });
}

TEST_F(ArithTest, Or) {
    // Two bools answer a logical 0 or 1, so 0 with 2 is 1 and not 2. With a double the bool acts
    // as a number: 6 | 1 is 7.
    RunBinary(DoOr, OP_OR, {
        {D(6), B(1), D(7)},
        {VR(6), VB(1), VR(7)},
        {I(6), I(3), I(7)},
        {D(4), L(1), L(5)},
        {L(4), I(1), L(5)},
        {I(4), D(1), D(5)},
        {B(0), B(0), B(0)},
        {B(0), B(2), B(1)},
        {B(1), I(1), None(), "DoOr :: Execution Error", true},
        {VR(1), VK(VALUE_ARRAY), None(), "DoOr :1: illegal array use", true},
    });
}

TEST_F(ArithTest, Xor) {
    // Stricter than the two tables above: a plain double with a plain bool is refused in both
    // orders. The same pair held in variables works, since the bool is read there as a number: 6 ^
    // 1 is 7.
    RunBinary(DoXor, OP_XOR, {
        {I(6), I(3), I(5)},
        {D(6), D(3), D(5)},
        {L(6), I(3), L(5)},
        {B(1), B(1), B(0)},
        {B(1), B(0), B(1)},
        {VR(6), VB(1), VR(7)},
        {D(6), B(1), None(), "DoXor :: Execution Error", true},
        {B(1), D(6), None(), "DoXor :: Execution Error", true},
        {VR(1), VK(VALUE_OBJECT), None(), "DoXor :1: Malformed variable", true},
    });
}

TEST_F(ArithTest, ShiftLeft) {
    // The width comes from the left operand: a double or int64 shifts in 64 bits, an int32 in 32,
    // unless the count is an int64, which widens it. So 1 by 65 is a shift by 1 for a double, and
    // 1 by 33 is a shift by 1 for an int32. An int32 with a double count shifts in 32 bits before
    // it becomes a double, hence INT32_MIN for 1 by 31.
    RunBinary(DoShl, OP_SHL, {
        {D(1), I(65), D(2)},  // count modulo 64
        {D(1), D(3.9), D(8)},
        {D(1), L(4), D(16)},
        {I(1), I(33), I(2)},  // count modulo 32
        {I(1), D(31), D(INT32_MIN)},
        {I(-1), L(40), L(-(1LL << 40))},
        {L(1), D(40), D(1099511627776.0)},
        {L(1), I(64), L(1)},
        {L(1), L(63), L(INT64_MIN)},
        {S("1"), I(4), D(16)},
        {VI(1), VI(4), VI(16)},
        {VR(1), VI(65), VR(2)},
        {B(1), I(1), None(), "DoShl :: Execution Error", true},
        // the right operand's messages carry no position
        {VR(1), VK(VALUE_ARRAY), None(), "DoShl :: illegal array use", true},
        {VR(1), VK(VALUE_OBJECT), None(), "DoShl :: Malformed variable", true},
        {VK(VALUE_ARRAY), VR(1), None(), "DoShl :2: illegal array use", true},
        {VK(VALUE_UNDEFINED), VR(1), None(), "DoShl :2: undefined value", true},
    });
}

TEST_F(ArithTest, ShiftRight) {
    // By default the sign is copied in, so -8 by 1 is -4. With kClearSign zeros come in: in 64
    // bits that is 2^63 - 4, written INT64_MAX - 3, and in 32 bits 0x7FFFFFFC. An int32 with an
    // int64 count is sign-extended before the shift, so it gives the 64-bit answer. Counts wrap as
    // in the left shift: 33 acts as 1 on an int32 and 65 as 1 on an int64.
    RunBinary(DoShr, OP_SHR, {
        {L(-8), I(1), L(-4)},
        {L(-8), I(1), L(INT64_MAX - 3), nullptr, false, kClearSign},
        {D(-8), I(1), D(-4)},
        {D(-8), I(1), D(static_cast<double>(INT64_MAX - 3)), nullptr, false, kClearSign},
        {L(1LL << 32), I(0), L(1LL << 32)},
        {I(-8), I(1), I(-4)},
        {I(-8), I(1), I(0x7FFFFFFC), nullptr, false, kClearSign},
        {I(-8), D(33), D(-4)},
        {I(-8), L(1), L(-4)},
        {I(-8), L(1), L(INT64_MAX - 3), nullptr, false, kClearSign},
        {L(-8), D(1), D(-4)},
        {L(-8), L(65), L(-4)},
        {B(1), I(1), None(), "DoShr :: Execution Error", true},
        {VK(VALUE_UNDEFINED), VR(1), None(), "DoShr :2: undefined value", true},
    });
}

// ---- unary operations ----

TEST_F(ArithTest, Negate) {
    // The lowest int32 and int64 have no positive counterpart and stay as they are. Bools are
    // negated as numbers, 1 becoming -1, and keep their type. A string, plain or in a variable,
    // ends as a real variable, while a string that doesn't parse is fatal. An operand type the
    // handler doesn't know passes through without an error.
    RunUnary(DoNeg, OP_NEG, {
        {D(0.0), D(-0.0)},
        {D(-2.5), D(2.5)},
        {F(1.5f), F(-1.5f)},
        {I(5), I(-5)},
        {I(INT32_MIN), I(INT32_MIN)},
        {B(1), B(-1)},
        {L(3), L(-3)},
        {L(INT64_MIN), L(INT64_MIN)},
        {S("2.5"), VR(-2.5)},  // grows into a variable
        {S("x"), None(), "unable to convert string \"x\" to float", true},
        {VR(2), VR(-2)},
        {VB(1), VB(-1)},
        {VI(4), VI(-4)},
        {VL(4), VL(-4)},
        {VS("3"), VR(-3)},
        {VK(VALUE_ARRAY), None(), "DoNeg :1: illegal array use", true},
        {VK(VALUE_PTR), None(), "DoNeg :1: illegal pointer use", true},
        {VK(VALUE_UNDEFINED), None(), "DoNeg :1: undefined value", true},
        {VK(VALUE_REF), None(), "DoNeg :1: illegal reference use", true},
        {VK(VALUE_OBJECT), None(), "DoNeg :1: Malformed variable", true},
        {Other(), Other()},  // left as it is
    });
}

// A separate test because NaN compares unequal to everything, itself included, so an equality
// check can't see its sign; signbit can.
TEST_F(ArithTest, NegateFlipsTheSignOfNaN) {
    Stack st;
    st.Push(D(kNaN));
    DoNeg(Word(OP_NEG, VMT_REAL, 0), st.sp, nullptr, &m_exec);
    // Read at the old sp: a double is replaced by a double, so the result lies in the same 8
    // bytes.
    const double d = VMRead<double>(st.sp);
    EXPECT_TRUE(std::isnan(d));
    EXPECT_TRUE(std::signbit(d));
}

TEST_F(ArithTest, Not) {
    // Numbers lose their fraction and then have their bits inverted: 5.7 becomes 5 and then -6,
    // and -0.5 becomes 0 and then -1. A plain bool is negated logically, so 2 gives 0, but a bool
    // variable is inverted bit by bit, so 1 gives -2. An empty string doesn't parse and is fatal.
    RunUnary(DoNot, OP_NOT, {
        {D(5.7), D(-6)},
        {D(-0.5), D(-1)},
        {F(5.7f), F(-6)},
        {I(0), I(-1)},
        {L(5), L(-6)},
        {B(1), B(0)},
        {B(0), B(1)},
        {B(2), B(0)},
        {S("5"), VR(-6)},
        {S(""), None(), "unable to convert string \"\" to float", true},
        {VR(5.7), VR(-6)},
        {VB(1), VB(-2)},
        {VI(5), VI(-6)},
        {VL(0), VL(-1)},
        {VS("0"), VR(-1)},
        {VK(VALUE_ARRAY), None(), "DoNot :: illegal array use", true},
        {VK(VALUE_UNDEFINED), None(), "DoNot :: Malformed variable", true},
        {VK(VALUE_PTR), None(), "DoNot :: Malformed variable", true},
        {Other(), Other()},
    });
}

// ---- conversion ----

TEST_F(ArithTest, ConvertNumbers) {
    // A double too large for an int32 is clamped to INT32_MAX, whereas an int64 keeps its low 32
    // bits, so 0x100000005 gives 5. Bools ask for more than 0.5: 0.6 is true, 0.5 is false, and so
    // are negative integers. An int32 put in a variable turns into a real, but an int64 stays an
    // int64. 16777217 is 2^24 + 1, which a float can't hold, so it rounds to 16777216.
    RunConv({
        {D(2.75), VMT_REAL, D(2.75)},
        {D(2.75), VMT_FLOAT, F(2.75f)},
        {D(-2.75), VMT_INT32, I(-2)},
        {D(1e12), VMT_INT32, I(INT32_MAX)},
        {D(-1e12), VMT_INT64, L(-1000000000000LL)},
        {D(0.6), VMT_BOOL, B(1)},
        {D(0.5), VMT_BOOL, B(0)},
        {D(2.5), VMT_VARIABLE, VR(2.5)},
        {D(3.14159265), VMT_STRING, S("3.14159")},
        {F(1.5f), VMT_REAL, D(1.5)},
        {F(1.5f), VMT_FLOAT, F(1.5f)},
        {F(-1.5f), VMT_INT32, I(-1)},
        {F(3e9f), VMT_INT64, L(3000000000LL)},
        {F(0.75f), VMT_BOOL, B(1)},
        {F(1.5f), VMT_VARIABLE, VR(1.5)},
        {F(0.25f), VMT_STRING, S("0.25")},
        {I(-3), VMT_REAL, D(-3)},
        {I(16777217), VMT_FLOAT, F(16777216.0f)},
        {I(7), VMT_INT32, I(7)},
        {I(-1), VMT_INT64, L(-1)},
        {I(1), VMT_BOOL, B(1)},
        {I(-1), VMT_BOOL, B(0)},
        {I(7), VMT_VARIABLE, VR(7)},  // an int32 becomes a real
        {I(-42), VMT_STRING, S("-42")},
        {L((1LL << 53) + 1), VMT_REAL, D(9007199254740992.0)},
        {L(3), VMT_FLOAT, F(3)},
        {L(0x100000005LL), VMT_INT32, I(5)},
        {L(9), VMT_INT64, L(9)},
        {L(-5), VMT_BOOL, B(0)},
        {L(2), VMT_BOOL, B(1)},
        {L(-5), VMT_VARIABLE, VL(-5)},
        {L(-5), VMT_STRING, S("-5")},
        {B(1), VMT_REAL, D(1)},
        {B(0), VMT_FLOAT, F(0)},
        {B(1), VMT_INT32, I(1)},
        {B(1), VMT_INT64, L(1)},
        {B(2), VMT_BOOL, B(1)},
        {B(1), VMT_VARIABLE, VB(1)},
        {B(1), VMT_STRING, S("true")},
        {B(0), VMT_STRING, S("false")},
        {D(1), kOtherType, None(), "DoConv :: Execution Error", true},
        {Other(), VMT_REAL, None(), "DoConv :: Execution Error", true},
    });
}

TEST_F(ArithTest, ConvertStrings) {
    // A string bound for an int32 is parsed wider and cut to its low 32 bits: 0x100000007 gives 7.
    // For a bool the word "true" is accepted in capitals too, a number follows the 0.5 rule, so
    // "0.4" is false, and other text such as "yes" is reported and counts as false.
    RunConv({
        {S("2.5"), VMT_REAL, D(2.5)},
        {S("2.5"), VMT_FLOAT, F(2.5f)},
        {S("0x100000007"), VMT_INT32, I(7)},
        {S("-9"), VMT_INT64, L(-9)},
        {S("TRUE"), VMT_BOOL, B(1)},
        {S("0.4"), VMT_BOOL, B(0)},
        {S("ab"), VMT_VARIABLE, VS("ab")},
        {S("ab"), VMT_STRING, S("ab")},
        // a failed parse reports and goes on with what the parser read
        {S("12ab"), VMT_REAL, D(12), "unable to convert string \"12ab\" to float"},
        {S("x"), VMT_INT64, L(0), "unable to convert string \"x\" to int64"},
        {S("yes"), VMT_BOOL, B(0), "unable to convert string \"yes\" to bool"},
        {VS("3"), VMT_INT32, I(3)},
        {VS("ab"), VMT_STRING, S("ab")},
        {VS("ab"), VMT_VARIABLE, VS("ab")},
    });
}

TEST_F(ArithTest, ConvertVariables) {
    // Converting a variable to a variable is not a plain copy: bools and int32s come out as reals,
    // an int64 keeps its kind, and an object turns into its address as an int64. A reference
    // converted to int32 gives its low 32 bits, here 7, and drops the upper half. 0x1234 is 4660,
    // which explains the pointer rows, and a pointer to int64 is refused although the other
    // targets shown accept it.
    RunConv({
        {VR(2.5), VMT_REAL, D(2.5)},
        {VB(1), VMT_VARIABLE, VR(1)},
        {VB(1), VMT_BOOL, B(1)},
        {VI(7), VMT_REAL, D(7)},
        {VI(7), VMT_INT32, I(7)},
        {VI(7), VMT_VARIABLE, VR(7)},
        {VK(VALUE_REF, (0x1000001LL << 32) | 7), VMT_INT32, I(7)},
        {VL(1LL << 40), VMT_INT64, L(1LL << 40)},
        {VL(1LL << 40), VMT_VARIABLE, VL(1LL << 40)},
        // pointers and structs by their address
        {VK(VALUE_PTR, 0x1234), VMT_REAL, D(4660)},
        {VK(VALUE_PTR, 0x1234), VMT_FLOAT, F(4660)},
        {VK(VALUE_PTR, 0x100001234LL), VMT_INT32, I(0x1234)},
        {VK(VALUE_PTR, 0x1234), VMT_BOOL, B(1)},
        {VK(VALUE_PTR, 0), VMT_BOOL, B(0)},
        {VK(VALUE_OBJECT, 0x1234), VMT_VARIABLE, VL(0x1234)},
        {VK(VALUE_PTR, 0x1234), VMT_STRING, S("4660")},
        {VK(VALUE_PTR, 0x1234), VMT_INT64, None(), "DoConv :: Execution Error", true},
        // undefined and null only become false
        {VK(VALUE_UNDEFINED), VMT_BOOL, B(0)},
        {VK(VALUE_NULL), VMT_BOOL, B(0)},
        {VK(VALUE_UNDEFINED), VMT_REAL, None(), "DoConv :1: illegal undefined/null use", true},
        {VK(VALUE_NULL), VMT_VARIABLE, None(), "DoConv :1: illegal undefined/null use", true},
        {VK(VALUE_ARRAY), VMT_REAL, None(), "DoConv :1: illegal array use", true},
        {VK(VALUE_ACCESSOR), VMT_REAL, None(), "DoConv :1: Malformed variable", true},
    });
}

// An unset variable converts as any failed conversion does: the error, and a
// zero of the target's size in its place, so that code going on after the error
// finds the entry it expects (an unset value left as it was would be read as the
// smaller entry, and what lies under it as the values below).
TEST_F(ArithTest, ConvertingAnUnsetVariableLeavesAZeroOfTheTargetType) {
    const struct {
        uint32_t target;
        Arg expected;
    } cases[] = {{VMT_REAL, D(0)}, {VMT_INT32, I(0)}, {VMT_VARIABLE, VR(0)}};
    for (const auto& c : cases) {
        Stack st;
        st.Push(VK(VALUE_UNSET));
        uint8_t* top = DoConv(Word(OP_CONV, VMT_VARIABLE, c.target), st.sp, nullptr, &m_exec);
        // The 16 bytes of the unset variable shrink to the size of the target: 8 for a real and 4
        // for an int32, while a variable keeps all 16.
        EXPECT_EQ(top, st.End() - StackBytes(c.target)) << c.target;
        ExpectValueAt(top, c.expected);
        ExpectReported("DoConv :1: Could not find variable", true);
    }
}

TEST_F(ArithTest, IntToVariableEndsWhereTheIntEnded) {
    Stack st;
    st.Push(I(-9));
    uint8_t* top = DoConvIntToVariable(Word(OP_CONV, VMT_INT32, VMT_VARIABLE), st.sp, nullptr, &m_exec);
    // The int32 takes 4 bytes and the variable 16, so the new top lies 12 bytes below the old one
    // while the upper end stays put. Returning the old sp would leave the start of the variable
    // outside the stack.
    EXPECT_EQ(top, st.End() - 16);
    ExpectValueAt(top, VR(-9));
    ExpectReported(nullptr, false);
}

// ---- references, thrown errors and sizes ----

TEST_F(ArithTest, ConsumedStringsAreReleasedAndMovedOnesKept) {
    RefString* left = NewString("ab");
    RefString* right = NewString("cd");
    // Gives the stack a reference of its own, apart from the one the test keeps. The count is then
    // 2, and the 1 expected after the addition means exactly the stack's reference was released.
    left->Inc();
    right->Inc();
    {
        Stack st;
        st.sp -= 8;
        VMWrite<RefString*>(st.sp, left);
        st.sp -= 8;
        VMWrite<RefString*>(st.sp, right);
        uint8_t* top = DoAdd(Word(OP_ADD, VMT_STRING, VMT_STRING), st.sp, nullptr, &m_exec);
        EXPECT_EQ(left->m_refCount, 1);
        EXPECT_EQ(right->m_refCount, 1);
        RefString* sum = VMRead<RefString*>(top);
        // The joined string is a new record with a single reference, the one on the stack, which
        // the test takes over and drops.
        EXPECT_EQ(sum->m_refCount, 1);
        sum->Dec();
    }
    {
        // A string variable converted to a plain string keeps its one reference.
        Stack st;
        RValue v{};
        v.pRefString = left;
        v.kind = VALUE_STRING;
        // The pushed value needs its own reference, since the one from NewString still belongs to
        // the test.
        left->Inc();
        st.sp = VMPushValue(st.sp, v);
        uint8_t* top = DoConv(Word(OP_CONV, VMT_VARIABLE, VMT_STRING), st.sp, nullptr, &m_exec);
        // The same record must come out, not a copy. Its count is still 2, one for the test and
        // one for the stack, so the conversion neither added nor dropped a reference.
        EXPECT_EQ(VMRead<RefString*>(top), left);
        EXPECT_EQ(left->m_refCount, 2);
        left->Dec();
    }
    {
        // A plain string parsed into a number is released.
        RefString* number = NewString("42");
        number->Inc();
        Stack st;
        st.sp -= 8;
        VMWrite<RefString*>(st.sp, number);
        uint8_t* top = DoConv(Word(OP_CONV, VMT_STRING, VMT_REAL), st.sp, nullptr, &m_exec);
        EXPECT_EQ(VMRead<double>(top), 42.0);
        // Parsing leaves nothing on the stack that refers to the text, so the stack's reference
        // has to go and only the test's remains.
        EXPECT_EQ(number->m_refCount, 1);
        number->Dec();
    }
    left->Dec();
    right->Dec();
    ExpectReported(nullptr, false);
}

TEST_F(ArithTest, ErrorsThrownToGameCodeReleaseTheOperands) {
    // From here on a fatal error leaves the handler as a ZZVQLException, so the rows compare the
    // message of the exception and don't use ExpectReported.
    LoadGameCode();
    struct Thrown {
        Handler handler;
        uint32_t opcode;
        Arg left;
        Arg right;
        const char* message;
    };
    // The string is on the left in some rows and on the right in others, and in the multiplication
    // row it is the other operand that gets refused. Either way its reference must be dropped
    // before the throw, because the handler never returns a stack top that could be cleaned up.
    const Thrown cases[] = {
        {DoAdd, OP_ADD, VS("a"), D(1), "DoAdd :: Execution Error"},
        {DoSub, OP_SUB, D(1), S("x"), "unable to convert string \"x\" to float"},
        {DoAdd, OP_ADD, I(1), VS("q"), "unable to convert string \"q\" to int64"},
        {DoMul, OP_MUL, VS("ab"), VK(VALUE_ARRAY), "illegal array use"},
        {DoDiv, OP_DIV, VI(1), VI(0), "DoDiv :: Divide by zero"},
    };
    for (const Thrown& c : cases) {
        SCOPED_TRACE(c.message);
        Stack st;
        st.Push(c.left);
        st.Push(c.right);
        try {
            c.handler(Word(c.opcode, c.right.type, c.left.type), st.sp, nullptr, &m_exec);
            // Reached only when the handler returns normally; without it a missing exception would
            // pass unnoticed.
            ADD_FAILURE() << "no exception";
        } catch (const ZZVQLException& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
    // Leak checking at exit shows that every string operand was released.
}

TEST_F(ArithTest, StringResultsThatWouldNotFitAreRefused) {
    // A record that claims the longest text; the text itself is short and never read.
    static const char kShort[] = "x";
    RefString* huge = new RefString;
    huge->m_thing = kShort;
    // One reference for each of the two operations below, which consume it even though they fail,
    // and one for the test. That is why the count must end at 1.
    huge->m_refCount = 3;
    // The length shares this field with the flag, so the claimed size is 0x7FFFFFFF. The text is a
    // static array, which the record must not free, and the flag says so.
    huge->m_size = 0x7FFFFFFFu | REFSTRING_NOT_OWNED;
    {
        Stack st;
        st.Push(S("a"));
        st.sp -= 8;
        VMWrite<RefString*>(st.sp, huge);
        // 1 + 2147483647 is 2147483648, one more than the longest text. The size has to be checked
        // before any copying, because the record holds far fewer bytes than it claims.
        DoAdd(Word(OP_ADD, VMT_STRING, VMT_STRING), st.sp, nullptr, &m_exec);
        ExpectReported("DoAdd :: String too long (2147483648 bytes)", true);
    }
    {
        Stack st;
        st.Push(I(2));
        st.sp -= 8;
        VMWrite<RefString*>(st.sp, huge);
        // 2 * 2147483647 is 4294967294. The sum has to be done in more than 32 signed bits, where
        // it would wrap to -2 and look small enough.
        DoMul(Word(OP_MUL, VMT_STRING, VMT_INT32), st.sp, nullptr, &m_exec);
        ExpectReported("DoMul :: String too long (4294967294 bytes)", true);
    }
    EXPECT_EQ(huge->m_refCount, 1);
    huge->Dec();
}

TEST_F(ArithTest, SuppressedErrorsStopTheRecordAndKeepTheShape) {
    // Static because g_pfnStopExec is a plain function pointer, so the lambda assigned to it can't
    // capture a local. It is cleared since the contents would otherwise carry over when the test
    // runs again in the same process.
    static std::vector<VMExec*> stopped;
    stopped.clear();
    void (*savedStop)(VMExec*) = g_pfnStopExec;
    g_pfnStopExec = [](VMExec* exec) { stopped.push_back(exec); };
    g_fSuppressErrors = true;
    {
        Stack st;
        st.Push(I(1));
        st.Push(I(0));
        uint8_t* top = DoDiv(Word(OP_DIV, VMT_INT32, VMT_INT32), st.sp, nullptr, &m_exec);
        // Although the division failed, top is where an int32 result would be. Two int32s, 8
        // bytes, went in and one 4-byte entry is left, so whatever reads the stack next finds the
        // expected layout.
        EXPECT_EQ(top, st.End() - 4);
    }
    {
        Stack st;
        st.Push(D(1));
        st.Push(S("nope"));
        uint8_t* top = DoSub(Word(OP_SUB, VMT_STRING, VMT_REAL), st.sp, nullptr, &m_exec);
        // The same for a double less a string: 16 bytes go in and an 8-byte entry, the size of the
        // double result, stays.
        EXPECT_EQ(top, st.End() - 8);
    }
    g_fSuppressErrors = false;
    // Both globals outlive the fixture's stacks and records, so they are put back by hand; later
    // tests would otherwise run with errors suppressed and record stops here.
    g_pfnStopExec = savedStop;
    // Each failing instruction stopped the record it was given, once.
    EXPECT_EQ(stopped, (std::vector<VMExec*>{&m_exec, &m_exec}));
    EXPECT_TRUE(Code_Error_Occured);
    // Suppression hides the display but not the fact: the code error flag is set while nothing
    // counts as shown.
    EXPECT_FALSE(Display_Error_Occurred);
}

// ---- assembled programs through the interpreter ----

class ArithPrograms : public ArithTest {
protected:
    // The tables call their handlers directly; the programs go through the interpreter, so
    // VM::Init runs here, after the base fixture is set up.
    void SetUp() override {
        ArithTest::SetUp();
        VM::Init();
    }
};

TEST_F(ArithPrograms, RunToTheirResults) {
    struct Program {
        const char* text;
        double expected;
    };
    // Each program ends by turning its answer into a variable, because ret.v returns one. The last
    // goes through conv.l.d first: an int64 put straight into a variable would stay an int64 and
    // fail the check for a real. In the program with neg.v, -2 is the left operand and the int32 3
    // the right, giving -6.
    const Program programs[] = {
        // int32 variables from conv are reals: 7 / 2 is 3.5
        {"push.i 7\nconv.i.v\npush.i 2\nconv.i.v\ndiv.v.v\nret.v", 3.5},
        {"push.i 7\npush.i 2\nrem.i.i\nconv.i.v\nret.v", 3},
        {"push.d 7.5\npush.i 2\nmod.i.d\nconv.d.v\nret.v", 1.5},
        {"push.i 1\npush.i 33\nshl.i.i\nconv.i.v\nret.v", 2},
        {"push.d 5.7\nnot.d\nconv.d.v\nret.v", -6},
        {"push.d 2\nconv.d.v\nneg.v\npush.i 3\nmul.i.v\nret.v", -6},
        {"push.l 6\npush.i 3\nxor.i.l\nconv.l.d\nconv.d.v\nret.v", 5},
    };
    for (const Program& p : programs) {
        SCOPED_TRACE(p.text);
        auto code = codefix::MakeCode(p.text);
        RValue result = codefix::RunCode(code.get());
        // An assertion, since comparing val means something only if the result holds a real.
        ASSERT_EQ(KindOf(result), VALUE_REAL);
        EXPECT_EQ(result.val, p.expected);
        ExpectReported(nullptr, false);
    }
}

TEST_F(ArithPrograms, DivisionByZeroEndsTheCode) {
    // The same assembled code runs twice, first with the error thrown and then with it suppressed,
    // so the first failure must leave it fit to run again.
    auto code = codefix::MakeCode("push.i 1\npush.i 0\ndiv.i.i\nconv.i.v\nret.v");
    // Thrown to game code.
    LoadGameCode();
    try {
        codefix::RunCode(code.get());
        ADD_FAILURE() << "no exception";
    } catch (const ZZVQLException& e) {
        EXPECT_EQ(e.Message(), "DoDiv :: Divide by zero");
    }
    // The exception passes through the interpreter, which has to take its record off the
    // current-exec pointer on the way out; otherwise the pointer would refer to a run that has
    // ended.
    EXPECT_EQ(g_pCurrentExec, nullptr);
    // While errors are suppressed the code stops without a result.
    g_fSuppressErrors = true;
    // Game code is still loaded, yet no exception comes: suppression takes precedence over
    // throwing.
    RValue result = codefix::RunCode(code.get());
    g_fSuppressErrors = false;
    // The run stops at div.i.i, before conv.i.v and ret.v, so no value is returned and the result
    // stays unset.
    EXPECT_EQ(KindOf(result), VALUE_UNSET);
    EXPECT_TRUE(Code_Error_Occured);
}

}  // namespace
