// The release loop's decoded instructions: every decoded operation gives what its
// handler gives (the debug loop runs the handlers only), handlers see the record as
// the handler contract says, a handler that moves the record is followed, a
// handler replaced before conversion is called, the stack grows before decoded
// pushes, and code shorter than the words it shares runs to its own end.
#include "vm/interpreter.h"

#include "loop_fixture.h"
#include "vm/ops_compare.h"
#include "vm/ops_fast.h"
#include "vm/vm_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using codefix::MakeCode;
using codefix::RunCode;

using loopfix::Exits;
using loopfix::FakeServer;

// What the probe handlers saw of the record.
struct Seen {
    int32_t prevPC = -1;
    int32_t pc = -1;
    int32_t nextInstruction = -1;
    int32_t stackSize = 0;
    int32_t freeBytes = 0;
    int calls = 0;
};
Seen g_seen;

// "pushglb.v global.N": records the record and leaves the stack as it is.
uint8_t* ProbeRecord(uint32_t, uint8_t* sp, const uint8_t*, VMExec* ex) {
    g_seen.prevPC = ex->prevPC;
    g_seen.pc = ex->pc;
    g_seen.nextInstruction = ex->nextInstruction;
    g_seen.stackSize = ex->stackSize;
    g_seen.freeBytes = static_cast<int32_t>(sp - ex->pStackBase);
    ++g_seen.calls;
    return sp;
}

// "pushbltn.v builtin.N": jumps to byte offset N of the code.
uint8_t* ProbeJump(uint32_t, uint8_t* sp, const uint8_t* operand, VMExec* ex) {
    VMJumpTo(ex, VMRead<int32_t>(operand) & 0x7FFFFFF);
    return sp;
}

// Replaces the add: pops two int32s and pushes 1000.
uint8_t* ProbeAdd(uint32_t, uint8_t* sp, const uint8_t*, VMExec*) {
    VMWrite<int32_t>(sp + 4, 1000);
    return sp + 4;
}

enum class Loop { Release, Debug };

void UseLoop(Loop loop) { g_pServer = loop == Loop::Debug ? FakeServer() : nullptr; }

class ReleaseLoopTest : public loopfix::LoopTest {
protected:
    ReleaseLoopTest() : LoopTest(false) {}
    void SetUp() override {
        LoopTest::SetUp();
        std::memcpy(m_savedTable, g_instructions, sizeof m_savedTable);
        g_seen = Seen{};
    }
    void TearDown() override {
        std::memcpy(g_instructions, m_savedTable, sizeof m_savedTable);
        g_VQLMathEpsilon = 1e-05;
        LoopTest::TearDown();
    }

    PFUNC_VMInstruction m_savedTable[32];
};

// ---- every decoded operation against its handler ----

// How an operand is pushed, and how a result of the pair's type becomes a variable.
struct Form {
    char letter;         // the type letter of the instruction
    const char* prefix;  // the push of the value, %s standing for it
    const char* toVariable;
};
// d and i are plain; v holds a real; w holds an int64 (a kind the decoded paths leave to the handler).
const Form kReal = {'d', "push.d %s\n", "conv.d.v\n"};
const Form kInt = {'i', "push.i %s\n", "conv.i.v\n"};
const Form kVarReal = {'v', "push.d %s\nconv.d.v\n", ""};
const Form kVarInt64 = {'v', "push.l %s\nconv.l.v\n", ""};

std::string Push(const Form& f, const std::string& value) {
    char text[128];
    snprintf(text, sizeof text, f.prefix, value.c_str());
    return text;
}

// The result of running the code, with whether an error stopped it.
struct Outcome {
    uint32_t kind;
    uint64_t bits;
    bool error;
};

Outcome RunIn(const std::string& text, Loop loop) {
    ResetShownErrors();
    UseLoop(loop);
    auto code = MakeCode(text);
    RValue result = RunCode(code.get());
    Outcome o{KindOf(result), 0, Code_Error_Occured};
    std::memcpy(&o.bits, &result.v64, 8);
    g_pServer = nullptr;
    return o;
}

TEST_F(ReleaseLoopTest, DecodedOperationsGiveWhatTheirHandlersGive) {
    // Errors only stop the code here: a divisor of zero must stop it in both loops.
    g_fSuppressErrors = true;
    const char* const kOps[] = {"add", "sub", "mul", "div", "rem", "mod", "and", "or", "xor"};
    const char* const kCompares[] = {"lt", "le", "eq", "ne", "ge", "gt"};
    const std::vector<std::string> kReals = {"0", "-0", "1", "-7", "2.5", "0.5", "1e-11", "3.000001", "nan", "inf", "-inf"};
    const std::vector<std::string> kInts = {"0", "1", "-1", "7", "-7", "3", "2147483647", "-2147483648"};
    struct Pair {
        Form left;
        Form right;
        const char* resultToVariable;  // the pair's result made a variable
    };
    const Pair kPairs[] = {
        {kInt, kInt, "conv.i.v\n"},         {kReal, kReal, "conv.d.v\n"},     {kVarReal, kVarReal, ""},
        {kVarReal, kReal, ""},              {kReal, kVarReal, ""},            {kVarReal, kInt, ""},
        {kInt, kVarReal, ""},               {kVarInt64, kInt, ""},            {kVarReal, kVarInt64, ""},
    };
    int checked = 0;
    for (const Pair& p : kPairs) {
        const bool leftInt = p.left.letter == 'i';
        const bool rightInt = p.right.letter == 'i';
        for (const std::string& l : leftInt || p.left.prefix == kVarInt64.prefix ? kInts : kReals) {
            for (const std::string& r : rightInt || p.right.prefix == kVarInt64.prefix ? kInts : kReals) {
                const std::string operands = Push(p.left, l) + Push(p.right, r);
                const std::string types = std::string(".") + p.right.letter + "." + p.left.letter;
                std::vector<std::string> programs;
                for (const char* op : kOps) programs.push_back(operands + op + types + "\n" + p.resultToVariable + "ret.v\n");
                for (const char* c : kCompares)
                    programs.push_back(operands + "cmp" + types + " " + c + "\nconv.i.v\nret.v\n");
                for (const std::string& text : programs) {
                    SCOPED_TRACE(text);
                    const Outcome fast = RunIn(text, Loop::Release);
                    const Outcome handlers = RunIn(text, Loop::Debug);
                    EXPECT_EQ(fast.kind, handlers.kind);
                    EXPECT_EQ(fast.bits, handlers.bits);
                    EXPECT_EQ(fast.error, handlers.error);
                    ++checked;
                }
            }
        }
    }
    EXPECT_GT(checked, 0);
    EXPECT_TRUE(Exits().empty());
}

TEST(FastRemainder, IsTheFloatingPointRemainderBitForBit) {
    // Integral operands take the integer remainder; it must agree with fmod
    // exactly, signed zeros included.
    const double kValues[] = {0.0,       -0.0,         1.0,     -1.0,      2.0,     3.0,     -3.0,
                              7.0,       -7.0,         1e6,     -999983.0, 0.5,     2.5,     -7.25,
                              1e-11,     4503599627370496.0,  9007199254740993.0,  -9.2e18,
                              9.3e18,    1e300,        std::numeric_limits<double>::infinity(),
                              // at and just past the edges of 32 bits
                              2147483647.0, -2147483648.0, 2147483648.0, -2147483649.0, 4294967295.0,
                              -std::numeric_limits<double>::infinity(), std::nan("")};
    for (double l : kValues) {
        for (double r : kValues) {
            if (r == 0.0) continue;  // the instruction reports a zero divisor itself
            const double expected = std::fmod(l, r);
            const double got = vmfast::FMod(l, r);
            if (std::isnan(expected)) {
                EXPECT_TRUE(std::isnan(got)) << l << " % " << r;
                continue;
            }
            uint64_t a;
            uint64_t b;
            std::memcpy(&a, &expected, 8);
            std::memcpy(&b, &got, 8);
            EXPECT_EQ(a, b) << l << " % " << r << ": " << expected << " against " << got;
        }
    }
}

TEST_F(ReleaseLoopTest, DecodedComparisonsFollowTheTolerance) {
    // The tolerance is read when the comparison runs, not when the code was converted.
    auto code = MakeCode("push.i 5\nconv.i.v\npush.d 5.4\ncmp.d.v eq\nconv.i.v\nret.v");
    for (double epsilon : {1e-05, 0.5}) {
        g_VQLMathEpsilon = epsilon;
        for (Loop loop : {Loop::Release, Loop::Debug}) {
            UseLoop(loop);
            RValue result = RunCode(code.get());
            ASSERT_EQ(KindOf(result), VALUE_REAL);
            EXPECT_EQ(result.val, epsilon > 0.4 ? 1.0 : 0.0) << epsilon;
        }
    }
}

// A comparison of two locals that hold integers, joined with its branch, tells
// them apart exactly, which serves only a tolerance in [0, 1): any other is left
// to the handlers, which compare the difference with it (1 and infinity make 5
// equal to 6; a negative or NaN tolerance makes 5 unequal to itself). Each
// tolerance at the edges of that range, in both loops.
TEST_F(ReleaseLoopTest, ComparisonsOfIntegersFollowATolerancePastTheUnitRange) {
    const auto equalTo = [](int b) {
        return "push.i 5\nconv.i.v\npop.v.v local.100000\npush.i " + std::to_string(b) +
               "\nconv.i.v\npop.v.v local.100001\npushloc.v local.100000\npushloc.v local.100001\n"
               "cmp.v.v eq\nbt yes\npush.d 0\nconv.d.v\nret.v\nyes:\npush.d 1\nconv.d.v\nret.v\n";
    };
    struct Case {
        double epsilon;
        double same, apart;  // 5 == 5 and 5 == 6
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {0.0, 1, 0}, {-0.0, 1, 0}, {std::nextafter(1.0, 0.0), 1, 0},
        {1.0, 1, 1}, {inf, 1, 1},  {-std::numeric_limits<double>::denorm_min(), 0, 0},
        {-1.0, 0, 0}, {nan, 0, 0}, {-nan, 0, 0},
    };
    for (const Case& c : cases) {
        for (bool release : {true, false}) {
            SCOPED_TRACE(std::to_string(c.epsilon) + (std::signbit(c.epsilon) ? " (negative)" : "") +
                         (release ? " release" : " debug"));
            for (const auto& [b, expected] : {std::pair{5, c.same}, std::pair{6, c.apart}}) {
                g_VQLMathEpsilon = c.epsilon;
                const loopfix::Outcome o = loopfix::RunProgram(equalTo(b), release, 2);
                g_VQLMathEpsilon = 1e-05;
                EXPECT_FALSE(o.error) << o.report;
                ASSERT_EQ(o.kind, VALUE_REAL);
                double got = 0;
                std::memcpy(&got, &o.bits, 8);
                EXPECT_EQ(got, expected) << "5 == " << b;
            }
        }
    }
}

TEST_F(ReleaseLoopTest, StackCopiesAndDiscardsOfEveryKindGiveWhatTheirHandlersGive) {
    // Variables that hold strings and int64s are left to the handlers; the others
    // are copied and discarded in the loop. Every copy and swap finds the entries
    // it moves on the stack.
    const char* const kPrograms[] = {
        "push.d 2\nconv.d.v\ndup.v #0\nadd.v.v\nret.v",
        "push.d 2\nconv.d.v\npush.d 3\nconv.d.v\ndup.v #1\nmul.v.v\nmul.v.v\nmul.v.v\nret.v",
        "push.l 2\nconv.l.v\ndup.v #0\nadd.v.v\nret.v",
        "push.d 3\nconv.d.s\nconv.s.v\ndup.v #0\npopz.v\npopz.v\npush.d 1\nconv.d.v\nret.v",
        "push.d 3\nconv.d.s\nconv.s.v\ndup.v #0\nadd.v.v\nconv.v.d\nconv.d.v\nret.v",
        "push.d 4\nconv.d.v\npush.l 9\nconv.l.v\ndup.v #0x8801\npopz.v\nret.v",
        "push.d 1\npush.d 2\ndup.d #0\nadd.d.d\nadd.d.d\nconv.d.v\nret.v",
        "push.l 4\npush.l 5\ndup.l #1\nconv.l.d\nconv.d.v\nret.v",
        "push.i 1\npush.i 2\npush.i 3\npush.i 4\ndup.i #0x9002\nsub.i.i\nsub.i.i\nsub.i.i\nconv.i.v\nret.v",
        "push.i 1\npush.i 2\npush.i 3\npush.i 4\ndup.i #0x9801\nsub.i.i\nsub.i.i\nsub.i.i\nconv.i.v\nret.v",
        "push.i 1\npush.i 2\npush.i 3\ndup.i #0x9001\nsub.i.i\nsub.i.i\nconv.i.v\nret.v",
        "push.d 7.9\nconv.d.i\nconv.i.d\nconv.d.v\nconv.v.i\nconv.i.v\nconv.v.d\nconv.d.v\nret.v",
        "push.d 0.6\nconv.d.v\nconv.v.b\nconv.b.v\nret.v",
        "pushim.h #-3\npush.f 2.5\npopz.f\npush.b 1\npopz.b\nconv.i.v\nret.v",
    };
    for (const char* text : kPrograms) {
        SCOPED_TRACE(text);
        const Outcome fast = RunIn(text, Loop::Release);
        const Outcome handlers = RunIn(text, Loop::Debug);
        EXPECT_EQ(fast.kind, handlers.kind);
        EXPECT_EQ(fast.bits, handlers.bits);
        EXPECT_FALSE(fast.error) << LastErrorReport();
    }
}

// ---- handlers inside the loop ----

TEST_F(ReleaseLoopTest, HandlersSeeTheRecordOfTheirOwnInstruction) {
    g_instructions[2] = ProbeRecord;
    // Offsets: 0 push.d (12 bytes), 12 pushim, 16 conv, 20 the probe (8 bytes), 28 popz, 32 the end.
    auto code = MakeCode("push.d 1\npushim.h #2\nconv.i.d\npushglb.v global.0\npopz.d\n");
    RValue result = RunCode(code.get());
    EXPECT_EQ(KindOf(result), VALUE_UNSET);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.prevPC, 20);
    EXPECT_EQ(g_seen.pc, 28);
    EXPECT_EQ(g_seen.nextInstruction, 4);
    EXPECT_FALSE(Display_Error_Occurred) << LastErrorReport();
}

TEST_F(ReleaseLoopTest, AHandlerThatJumpsIsFollowed) {
    g_instructions[3] = ProbeJump;
    // The probe at offset 8 jumps over the push of 9 to the push of 4 at offset 36.
    const std::string text =
        "pushim.h #1\npopz.i\npushbltn.v builtin.36\npush.d 9\nconv.d.v\nret.v\n"
        "there:\npush.d 4\nconv.d.v\nret.v";
    ASSERT_EQ(vqasm::Assemble(text).labels.at("there"), 36u);
    auto code = MakeCode(text);
    RValue result = RunCode(code.get());
    ASSERT_EQ(KindOf(result), VALUE_REAL);
    EXPECT_EQ(result.val, 4);
}

TEST_F(ReleaseLoopTest, AHandlerReplacedBeforeConversionIsCalled) {
    g_instructions[12] = ProbeAdd;
    auto code = MakeCode("push.i 1\npush.i 2\nadd.i.i\nconv.i.v\nret.v");
    for (Loop loop : {Loop::Release, Loop::Debug}) {
        UseLoop(loop);
        RValue result = RunCode(code.get());
        ASSERT_EQ(KindOf(result), VALUE_REAL);
        EXPECT_EQ(result.val, 1000);
    }
}

TEST_F(ReleaseLoopTest, DecodedInstructionsLeaveTheirErrorsToTheirHandlers) {
    // The modulo meets a zero divisor after a loop of decoded instructions.
    auto code = MakeCode(
        "pushim.h #3\n"
        "loop:\n"
        "pushim.h #1\nsub.i.i\ndup.i #0\npushim.h #0\ncmp.i.i gt\nbt loop\n"
        "push.i 5\ndup.i #0x8801\nmod.i.i\nconv.i.v\nret.v");
    RunCode(code.get());
    EXPECT_NE(LastErrorReport().find("DoMod :: Divide by zero"), std::string::npos) << LastErrorReport();
    EXPECT_EQ(Exits(), std::vector<int>{-1});
}

// ---- the stack ----

TEST_F(ReleaseLoopTest, DecodedPushesGrowTheStackFirst) {
    g_instructions[2] = ProbeRecord;
    // 6000 int32 sevens under a counter, then the probe, then the sevens added up.
    auto code = MakeCode(
        "pushim.h #0\n"
        "fill:\n"
        "pushim.h #7\ndup.i #0x8801\npushim.h #1\nadd.i.i\ndup.i #0\npush.i 6000\ncmp.i.i lt\nbt fill\n"
        "pushglb.v global.0\n"
        "popz.i\npushim.h #0\npushim.h #0\n"  // k s 7 7 ...
        "sum:\n"
        "dup.i #0x8802\n"                      // 7 k s
        "dup.i #0x8801\n"                      // k 7 s
        "dup.i #0x9001\n"                      // 7 s k
        "add.i.i\n"                            // s' k
        "dup.i #0x8801\n"                      // k s'
        "pushim.h #1\nadd.i.i\ndup.i #0\npush.i 6000\ncmp.i.i lt\nbt sum\n"
        "popz.i\nconv.i.v\nret.v");
    for (Loop loop : {Loop::Release, Loop::Debug}) {
        UseLoop(loop);
        g_seen = Seen{};
        RValue result = RunCode(code.get());
        ASSERT_EQ(KindOf(result), VALUE_REAL);
        EXPECT_EQ(result.val, 42000);
        EXPECT_GT(g_seen.stackSize, 24000 + 1024);
        EXPECT_GE(g_seen.freeBytes, 1024);
        EXPECT_FALSE(Display_Error_Occurred) << LastErrorReport();
    }
}

TEST_F(ReleaseLoopTest, EveryDecodedPushMakesRoomFirst) {
    g_instructions[2] = ProbeRecord;
    // Straight-line code in which one kind of push alone takes the stack far past
    // its first block; the probe at the deepest point sees the room left.
    struct Case {
        const char* first;  // once
        const char* push;   // 6000 times
        const char* add;    // 6000 times
        const char* finish;
        double expected;
    };
    const Case kCases[] = {
        {"pushim.h #0\n", "pushim.h #1\n", "add.i.i\n", "conv.i.v\n", 6000},
        {"push.i 0\n", "push.i 1\n", "add.i.i\n", "conv.i.v\n", 6000},
        {"push.d 0\n", "push.d 1\n", "add.d.d\n", "conv.d.v\n", 6000},
        {"push.i 1\n", "dup.i #0\n", "add.i.i\n", "conv.i.v\n", 6001},
        {"push.d 1\n", "dup.d #0\n", "add.d.d\n", "conv.d.v\n", 6001},
        {"push.d 1\nconv.d.v\n", "dup.v #0\n", "add.v.v\n", "", 6001},
    };
    for (const Case& c : kCases) {
        std::string text = c.first;
        for (int i = 0; i < 6000; ++i) text += c.push;
        text += "pushglb.v global.0\n";
        for (int i = 0; i < 6000; ++i) text += c.add;
        text += std::string(c.finish) + "ret.v\n";
        SCOPED_TRACE(c.push);
        auto code = MakeCode(text);
        g_seen = Seen{};
        RValue result = RunCode(code.get());
        ASSERT_EQ(KindOf(result), VALUE_REAL);
        EXPECT_EQ(result.val, c.expected);
        EXPECT_GE(g_seen.freeBytes, 1024);
        EXPECT_GT(g_seen.stackSize, 0x4000);
    }
}

TEST_F(ReleaseLoopTest, ALargeDupMakesRoomForItsCopies) {
    g_instructions[2] = ProbeRecord;
    // 3001 int32 entries (0 .. 3000, 12004 bytes) fit the first stack; a copy of
    // all of them does not.
    auto code = MakeCode(
        "pushim.h #0\n"
        "fill:\n"
        "dup.i #0\npushim.h #1\nadd.i.i\ndup.i #0\npush.i 3000\ncmp.i.i lt\nbt fill\n"
        "dup.i #3000\npushglb.v global.0\nconv.i.v\nret.v");
    for (Loop loop : {Loop::Release, Loop::Debug}) {
        UseLoop(loop);
        g_seen = Seen{};
        RValue result = RunCode(code.get());
        ASSERT_EQ(KindOf(result), VALUE_REAL);
        EXPECT_EQ(result.val, 3000);
        EXPECT_GT(g_seen.stackSize, 0x4000);
        EXPECT_GE(g_seen.freeBytes, 1024);
        EXPECT_FALSE(Display_Error_Occurred) << LastErrorReport();
    }
}

// ---- where the code ends ----

TEST_F(ReleaseLoopTest, ABranchToTheEndEndsTheCode) {
    auto code = MakeCode("push.d 5\nconv.d.v\nb end\npush.d 6\nconv.d.v\nend:");
    for (Loop loop : {Loop::Release, Loop::Debug}) {
        UseLoop(loop);
        RValue result = RunCode(code.get());
        ASSERT_EQ(KindOf(result), VALUE_REAL);
        EXPECT_EQ(result.val, 5);
    }
}

TEST_F(ReleaseLoopTest, ShorterCodeOverSharedWordsEndsAtItsOwnEnd) {
    // The owner converts the words; a second buffer covers only the first two
    // instructions and so never reaches the push of 6.
    auto owner = MakeCode("push.d 5\nconv.d.v\npush.d 6\nconv.d.v\nadd.v.v\nret.v");
    owner->m_pVM->convertBuffer();
    auto shorter = std::make_unique<CCode>(0x7FFFFFF0, false);
    shorter->SetBuffer(new VMBuffer());
    shorter->m_pVM->m_pBuffer = owner->m_pVM->m_pBuffer;
    shorter->m_pVM->m_size = 16;
    shorter->m_pName = "shorter";
    for (Loop loop : {Loop::Release, Loop::Debug}) {
        UseLoop(loop);
        RValue result = RunCode(shorter.get());
        ASSERT_EQ(KindOf(result), VALUE_REAL);
        EXPECT_EQ(result.val, 5);
    }
    EXPECT_EQ(shorter->m_pVM->m_pConvertedBuffer, owner->m_pVM->m_pConvertedBuffer);
    // The words are the owner's to free.
    shorter->m_pVM->m_pBuffer = nullptr;
    shorter.reset();
    RValue whole = RunCode(owner.get());
    ASSERT_EQ(KindOf(whole), VALUE_REAL);
    EXPECT_EQ(whole.val, 11);
}

}  // namespace

namespace {

// ---- array elements ----

TEST_F(ReleaseLoopTest, ElementReadsAndIndexChecksGiveWhatTheirHandlersGive) {
    // a = [0, 0, 0, 7.5] (grown by a write at index 3), then a read of a[INDEX]
    // and an index check of CHECK; b is a number, not an array.
    const std::string setup =
        "push.d 7.5\nconv.d.v\npush.i 3\npop.v.v local.100000[]\n"
        "push.d 2\nconv.d.v\npop.v.v local.100001\n";
    struct Case {
        const char* name;
        std::string tail;
        bool error;
    };
    const auto read = [](const char* index) {
        return std::string("push.i ") + index + "\nbreak.h #-1\npush.v local.100000[]\nret.v\n";
    };
    const std::string append = "push.d 1.25\nconv.d.v\npush.i 4\npop.v.v local.100000[]\n";
    const std::string write2d =
        "push.d 4.5\nconv.d.v\npushloc.v local.100000\npush.i 1\nbreak.h #-1\nbreak.h #-4\n"
        "push.i 2\nbreak.h #-1\nbreak.h #-3\n";
    const auto read2d = [](const char* i, const char* j) {
        return std::string("pushloc.v local.100000\npush.i ") + i + "\nbreak.h #-1\nbreak.h #-2\npush.i " + j +
               "\nbreak.h #-1\nbreak.h #-2\nret.v\n";
    };
    // a[1][J] by `step` (a read, or the element cell of a write with `last` the
    // write), the second index J pushed by `index` and converted.
    const auto rowAt = [](const char* step, const char* index, const char* last = "break.h #-2") {
        return std::string("pushloc.v local.100000\npush.i 1\nbreak.h #-1\n") + step + "\n" + index +
               "\nconv.v.i\nbreak.h #-1\n" + last + "\n";
    };
    const Case cases[] = {
        {"element", read("3"), false},
        {"element_made_by_growth", read("1"), false},
        {"past_the_end", read("4"), true},
        {"negative", read("-1"), true},
        {"check_too_large", read("40000"), true},
        // Reported, without stopping the code.
        {"not_an_array", "push.i 0\npush.v local.100001[]\nret.v\n", false},
        {"unset_local", "push.i 0\npush.v local.100002[]\nret.v\n", true},
        // Element writes: in range, past the end (the array grows), at a
        // negative index, into a number local (which becomes an array) and into
        // an array another local shares.
        {"write", "push.d 1.25\nconv.d.v\npush.i 2\npop.v.v local.100000[]\n" + read("2"), false},
        {"write_growing", "push.d 1.25\nconv.d.v\npush.i 9\npop.v.v local.100000[]\n" + read("6"), false},
        {"write_grown_element", "push.d 1.25\nconv.d.v\npush.i 9\npop.v.v local.100000[]\n" + read("9"), false},
        // Writes one past the end into storage that holds them (the growth at
        // index 4 leaves room): the element, the length, and through another
        // local that shares the array (of the same owner, so written in place).
        {"write_appended", append + "push.d 2.5\nconv.d.v\npush.i 5\npop.v.v local.100000[]\n" + read("5"), false},
        {"write_appended_length", append + "push.d 2.5\nconv.d.v\npush.i 5\npop.v.v local.100000[]\n" + read("6"),
         true},
        {"write_appended_shared",
         append + "pushloc.v local.100000\npop.v.v local.100002\n"
                  "push.d 2.5\nconv.d.v\npush.i 5\npop.v.v local.100002[]\n" + read("5"),
         false},
        {"write_negative", "push.d 1.25\nconv.d.v\npush.i -1\npop.v.v local.100000[]\n" + read("3"), true},
        {"write_into_number", "push.d 1.25\nconv.d.v\npush.i 1\npop.v.v local.100001[]\n"
                              "push.i 1\npush.v local.100001[]\nret.v\n", false},
        {"write_shared", "pushloc.v local.100000\npop.v.v local.100002\n"
                         "push.d 1.25\nconv.d.v\npush.i 3\npop.v.v local.100002[]\n" + read("3"), false},
        // Two-dimensional reads after a[1][2] = 4.5 (a[1] becomes a row): the
        // element, past the row's end, and a number indexed as a row.
        {"read_2d", write2d + read2d("1", "2"), false},
        {"read_2d_past_row_end", write2d + read2d("1", "7"), false},  // reported, not stopping
        {"read_2d_number_as_row", write2d + read2d("3", "0"), false},
        // Writes into a row that exists: over a number, past the row's end (the
        // row grows), over an array (the array itself, written first), at a
        // negative index, through a row shared with another local, and into a
        // row past the end of the array.
        {"write_2d_twice", write2d + "push.d -3\nconv.d.v\npushloc.v local.100000\npush.i 1\nbreak.h #-1\n"
                                     "break.h #-4\npush.i 2\nbreak.h #-1\nbreak.h #-3\n" + read2d("1", "2"), false},
        {"write_2d_growing_row", write2d + "push.d 6\nconv.d.v\npushloc.v local.100000\npush.i 1\nbreak.h #-1\n"
                                           "break.h #-4\npush.i 9\nbreak.h #-1\nbreak.h #-3\n" + read2d("1", "8"), false},
        {"write_2d_over_array", write2d + "pushloc.v local.100000\npushloc.v local.100000\npush.i 1\nbreak.h #-1\n"
                                           "break.h #-4\npush.i 2\nbreak.h #-1\nbreak.h #-3\n" + write2d + read2d("1", "2"), false},
        {"write_2d_negative", write2d + "push.d 6\nconv.d.v\npushloc.v local.100000\npush.i 1\nbreak.h #-1\n"
                                        "break.h #-4\npush.i -1\nbreak.h #-3\n" + read2d("1", "2"), false},  // reported
        {"write_2d_shared_row", write2d + "pushloc.v local.100000\npush.i 1\nbreak.h #-1\nbreak.h #-2\npop.v.v local.100002\n"
                                          "push.d 6\nconv.d.v\npushloc.v local.100000\npush.i 1\nbreak.h #-1\n"
                                          "break.h #-4\npush.i 2\nbreak.h #-1\nbreak.h #-3\n"
                                          "push.i 2\npush.v local.100002[]\nret.v\n", false},
        {"write_2d_row_past_end", write2d + "push.d 6\nconv.d.v\npushloc.v local.100000\npush.i 8\nbreak.h #-1\n"
                                            "break.h #-4\npush.i 0\nbreak.h #-1\nbreak.h #-3\n" + read2d("8", "0"), false},
        // The second index from a local (the two-index access run from its
        // array push's entry): a real, truncated, and past the row's end; and
        // writes through it, in range, growing the row, and of an array and then
        // a number over it (both left to the handlers).
        {"read_2d_local_index", write2d + rowAt("break.h #-2", "pushloc.v local.100001") + "ret.v\n", false},
        {"read_2d_local_index_truncated",
         write2d + "push.d 2.75\nconv.d.v\npop.v.v local.100002\n" + rowAt("break.h #-2", "pushloc.v local.100002") +
             "ret.v\n",
         false},
        {"read_2d_local_index_past_row_end",
         write2d + "push.d 5\nconv.d.v\npop.v.v local.100002\n" + rowAt("break.h #-2", "pushloc.v local.100002") +
             "ret.v\n",
         false},
        {"read_2d_local_index_above_int32",
         write2d + "push.d 3000000000\nconv.d.v\npop.v.v local.100002\n" +
             rowAt("break.h #-2", "pushloc.v local.100002") + "ret.v\n",
         true},
        {"write_2d_local_index",
         write2d + "push.d 6\nconv.d.v\n" + rowAt("break.h #-4", "pushloc.v local.100001", "break.h #-3") +
             read2d("1", "2"),
         false},
        {"write_2d_local_index_growing_row",
         write2d + "push.d 9.5\nconv.d.v\npop.v.v local.100002\npush.d 6\nconv.d.v\n" +
             rowAt("break.h #-4", "pushloc.v local.100002", "break.h #-3") + read2d("1", "9"),
         false},
        // The array on the stack, not pushed from a local just before its index.
        {"read_2d_array_on_stack",
         write2d + "pushloc.v local.100000\npush.i 0\npopz.i\npush.i 1\nbreak.h #-1\nbreak.h #-2\n"
                   "pushloc.v local.100001\nconv.v.i\nbreak.h #-1\nbreak.h #-2\nret.v\n",
         false},
        {"write_2d_array_on_stack",
         write2d + "push.d 6\nconv.d.v\npushloc.v local.100000\npush.i 0\npopz.i\npush.i 1\nbreak.h #-1\n"
                   "break.h #-4\npush.i 2\nbreak.h #-1\nbreak.h #-3\n" + read2d("1", "2"),
         false},
        {"write_2d_local_index_over_array",
         write2d + "pushloc.v local.100000\n" + rowAt("break.h #-4", "pushloc.v local.100001", "break.h #-3") +
             "push.d 6\nconv.d.v\n" + rowAt("break.h #-4", "pushloc.v local.100001", "break.h #-3") + read2d("1", "2"),
         false},
        // Indices taken from a local and converted at once: a real (written
        // then read back), a real truncated, an int64 and a bool (the
        // conversion's own rules), and an unset local (an error).
        {"index_local_write",
         "push.d 1.25\nconv.d.v\npushloc.v local.100001\nconv.v.i\npop.v.v local.100000[]\n" + read("2"), false},
        {"index_local_truncated",
         "push.d 3.9\nconv.d.v\npop.v.v local.100002\npushloc.v local.100002\nconv.v.i\npush.v local.100000[]\nret.v\n",
         false},
        {"index_local_int64",
         "push.l 3\nconv.l.v\npop.v.v local.100002\npushloc.v local.100002\nconv.v.i\npush.v local.100000[]\nret.v\n",
         false},
        {"index_local_bool",
         "push.b 1\nconv.b.v\npop.v.v local.100002\npushloc.v local.100002\nconv.v.i\npush.v local.100000[]\nret.v\n",
         false},
        {"index_local_unset", "pushloc.v local.100002\nconv.v.i\npush.v local.100000[]\nret.v\n", true},
        // The same read and written with the index never on the stack: past the
        // end, at a negative index, growing the array, into an array another
        // local shares, into the number that gives the index (which becomes an
        // array), and a number read as an array.
        {"index_local_past_the_end",
         "push.d 4\nconv.d.v\npop.v.v local.100002\npushloc.v local.100002\nconv.v.i\npush.v local.100000[]\nret.v\n",
         true},
        {"index_local_write_negative",
         "push.d -1\nconv.d.v\npop.v.v local.100002\npush.d 1.25\nconv.d.v\npushloc.v local.100002\nconv.v.i\n"
         "pop.v.v local.100000[]\n" + read("3"),
         true},
        {"index_local_write_growing",
         "push.d 9\nconv.d.v\npop.v.v local.100002\npush.d 1.25\nconv.d.v\npushloc.v local.100002\nconv.v.i\n"
         "pop.v.v local.100000[]\n" + read("9"),
         false},
        {"index_local_write_shared",
         "pushloc.v local.100000\npop.v.v local.100002\npush.d 1.25\nconv.d.v\npushloc.v local.100001\nconv.v.i\n"
         "pop.v.v local.100002[]\n" + read("2"),
         false},
        {"index_local_write_into_its_number",
         "push.d 1.25\nconv.d.v\npushloc.v local.100001\nconv.v.i\npop.v.v local.100001[]\n"
         "push.i 2\npush.v local.100001[]\nret.v\n",
         false},
        {"index_local_read_number", "pushloc.v local.100001\nconv.v.i\npush.v local.100001[]\nret.v\n", false},
        // A negative index read, and reals beyond the int32 range either way as
        // indexes of a read and of a write, as their conversion gives them.
        {"index_local_read_negative",
         "push.d -1\nconv.d.v\npop.v.v local.100002\npushloc.v local.100002\nconv.v.i\npush.v local.100000[]\nret.v\n",
         true},
        {"index_local_read_above_int32",
         "push.d 3000000000\nconv.d.v\npop.v.v local.100002\npushloc.v local.100002\nconv.v.i\n"
         "push.v local.100000[]\nret.v\n",
         true},
        {"index_local_write_above_int32",
         "push.d 3000000000\nconv.d.v\npop.v.v local.100002\npush.d 1.25\nconv.d.v\npushloc.v local.100002\n"
         "conv.v.i\npop.v.v local.100000[]\n" + read("3"),
         true},
        {"index_local_write_below_int32",
         "push.d -3000000000\nconv.d.v\npop.v.v local.100002\npush.d 1.25\nconv.d.v\npushloc.v local.100002\n"
         "conv.v.i\npop.v.v local.100000[]\n" + read("3"),
        false},
        // An unset local as either index of a two-index read: the failed
        // conversion leaves an index, so the code that goes on after the error
        // reads the element of index 0 and nothing past what was pushed.
        {"index_2d_second_unset", write2d + rowAt("break.h #-2", "pushloc.v local.100002") + "ret.v\n", true},
        {"index_2d_first_unset",
         write2d + "pushloc.v local.100000\npushloc.v local.100002\nconv.v.i\nbreak.h #-1\nbreak.h #-2\n"
                   "push.i 1\nbreak.h #-1\nbreak.h #-2\nret.v\n",
         true},
        // The array reads the same after its first owner is taken by the read.
        {"read_then_write",
         "push.i 3\npush.v local.100000[]\npush.d 1\nadd.d.v\npush.i 3\npop.v.v local.100000[]\n" + read("3"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const loopfix::Outcome fast = loopfix::RunProgram(setup + c.tail, true, 3);
        const loopfix::Outcome checked = loopfix::RunProgram(setup + c.tail, false, 3);
        EXPECT_EQ(checked.error, c.error) << checked.report;
        EXPECT_EQ(fast.error, checked.error);
        EXPECT_EQ(fast.report, checked.report);
        EXPECT_EQ(fast.kind, checked.kind);
        EXPECT_EQ(fast.bits, checked.bits);
    }
    // The read itself: a[3] is 7.5.
    const loopfix::Outcome got = loopfix::RunProgram(setup + read("3"), true, 3);
    ASSERT_EQ(got.kind, static_cast<uint32_t>(VALUE_REAL));
    double v;
    std::memcpy(&v, &got.bits, 8);
    EXPECT_EQ(v, 7.5);
}

}  // namespace

namespace {

// How many entries of a program's decoded form (two locals) are of a kind.
std::function<int(VMFastKind)> KindCounter(const std::string& text) {
    auto code = MakeCode(vqasm::Assemble(text).words, 0, 2);
    code->m_pVM->convertBuffer();
    auto kinds = std::make_shared<std::vector<const void*>>();
    for (int32_t i = 0; i < code->m_pVM->m_instructionCount; ++i) kinds->push_back(code->m_pVM->m_pFastOps[i].code);
    return [kinds](VMFastKind k) {
        return static_cast<int>(std::count(kinds->begin(), kinds->end(), VMFastOpCode()[k]));
    };
}

// A two-index access of an array local whose indexes are constants or locals
// runs as one kind from its array push, so the cases above reach those kinds
// too; the kinds inside stay for a jump to them.
TEST_F(ReleaseLoopTest, TwoIndexAccessesOfArrayLocalsRunFromTheArrayPush) {
    const std::string text =
        "push.d 1\nconv.d.v\npushloc.v local.100000\npush.i 1\nbreak.h #-1\nbreak.h #-4\n"
        "push.i 2\nbreak.h #-1\nbreak.h #-3\n"
        "push.d 1\nconv.d.v\npushloc.v local.100000\npush.i 1\nbreak.h #-1\nbreak.h #-4\n"
        "pushloc.v local.100001\nconv.v.i\nbreak.h #-1\nbreak.h #-3\n"
        "pushloc.v local.100000\npush.i 1\nbreak.h #-1\nbreak.h #-2\npush.i 2\nbreak.h #-1\nbreak.h #-2\npopz.v\n"
        "pushloc.v local.100000\npush.i 1\nbreak.h #-1\nbreak.h #-2\n"
        "pushloc.v local.100001\nconv.v.i\nbreak.h #-1\nbreak.h #-2\nret.v\n";
    const auto count = KindCounter(text);
    EXPECT_EQ(count(VMF_LocRowRead), 2);
    EXPECT_EQ(count(VMF_LocRowWrite), 2);
    // The steps keep their own kinds.
    EXPECT_EQ(count(VMF_ElemRead), 4);
    EXPECT_EQ(count(VMF_ElemCell), 2);
    EXPECT_EQ(count(VMF_ElemWrite), 2);
}

// An element of an array local read or written with its index a local pushed
// and converted just before runs as one kind from the index push (the cases
// above reach it); the element instructions keep their own kinds for a jump to
// them, and an index from the stack keeps the element kinds alone (also after
// a local's push with no conversion between).
TEST_F(ReleaseLoopTest, ElementsIndexedByALocalRunFromTheIndexPush) {
    const std::string text =
        "push.d 1\nconv.d.v\npushloc.v local.100001\nconv.v.i\npop.v.v local.100000[]\n"
        "pushloc.v local.100001\nconv.v.i\npush.v local.100000[]\npopz.v\n"
        "pushloc.v local.100001\npush.i 0\npush.v local.100000[]\npopz.v\npopz.v\n"
        "push.i 0\npush.v local.100000[]\nret.v\n";
    const auto count = KindCounter(text);
    EXPECT_EQ(count(VMF_LocIndexPop), 1);
    EXPECT_EQ(count(VMF_LocIndexElem), 1);
    EXPECT_EQ(count(VMF_PopLocElem), 1);
    EXPECT_EQ(count(VMF_PushLocElem), 3);
    EXPECT_EQ(count(VMF_ConvVI), 2);
}

// A counted loop's back edge runs as one kind from its step: a local stepped by
// a constant and compared at once with a constant or a local, with a branch back.
// A branch on false takes the opposite comparison; a step of another local, a
// step by a local, a bound in the counter itself or a branch forward keep the
// two operations apart.
TEST_F(ReleaseLoopTest, CountedLoopsRunTheirBackEdgeFromTheStep) {
    const std::string start = "push.d 0\nconv.d.v\npop.v.v local.100000\npush.d 9\nconv.d.v\npop.v.v local.100001\n";
    struct Case {
        const char* name;
        std::string loop;
        VMFastKind kind;  // the step's kind, VMF_Handler for none of the back edges'
    };
    const Case cases[] = {
        {"up_int_to_real_bound_on_true",
         "again:\npushloc.v local.100000\npush.i 1\nadd.i.v\npop.v.v local.100000\n"
         "pushloc.v local.100000\npush.d 5\ncmp.d.v lt\nbt again\n",
         VMF_Loop_Lt_Step},
        {"down_real_on_false_takes_the_opposite",
         "again:\npushloc.v local.100000\npush.d 0.5\nsub.d.v\npop.v.v local.100000\n"
         "pushloc.v local.100000\npush.i -4\ncmp.i.v le\nbf again\n",
         VMF_Loop_Gt_Step},
        {"bound_in_a_local",
         "again:\npushloc.v local.100000\npush.i 2\nadd.i.v\npop.v.v local.100000\n"
         "pushloc.v local.100000\npushloc.v local.100001\ncmp.v.v ne\nbt again\n",
         VMF_LoopL_Ne_Step},
        {"bound_in_the_counter_itself",
         "again:\npushloc.v local.100000\npush.i 2\nadd.i.v\npop.v.v local.100000\n"
         "pushloc.v local.100000\npushloc.v local.100000\ncmp.v.v ne\nbt again\n",
         VMF_Handler},
        {"test_of_another_local",
         "again:\npushloc.v local.100000\npush.i 1\nadd.i.v\npop.v.v local.100000\n"
         "pushloc.v local.100001\npush.d 5\ncmp.d.v lt\nbt again\n",
         VMF_Handler},
        {"step_by_a_local",
         "again:\npushloc.v local.100000\npushloc.v local.100001\nadd.v.v\npop.v.v local.100000\n"
         "pushloc.v local.100000\npush.d 5\ncmp.d.v lt\nbt again\n",
         VMF_Handler},
        {"branch_forward",
         "pushloc.v local.100000\npush.i 1\nadd.i.v\npop.v.v local.100000\n"
         "pushloc.v local.100000\npush.d 5\ncmp.d.v lt\nbt done\ndone:\n",
         VMF_Handler},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto count = KindCounter(start + c.loop + "pushloc.v local.100000\nret.v\n");
        int loops = 0;
        for (int k = VMF_Loop_Lt_Step; k <= VMF_LoopL_Gt_Step; ++k) loops += count(static_cast<VMFastKind>(k));
        EXPECT_EQ(loops, c.kind == VMF_Handler ? 0 : 1);
        if (c.kind != VMF_Handler) {
            EXPECT_EQ(count(c.kind), 1);
        }
    }
}

// Array values copied in the loop (an array local pushed, a row read out of
// its array, an element cell taken) count their references and take their
// owners as the handlers do: after a loop of such copies both loops leave the
// same counts, and a count one too high would make a later write copy the row.
TEST_F(ReleaseLoopTest, ArrayCopiesCountTheirReferencesAsTheHandlersDo) {
    const std::string text =
        "push.d 7.5\nconv.d.v\npush.i 3\npop.v.v local.100000[]\n"
        "push.d 4.5\nconv.d.v\npushloc.v local.100000\npush.i 1\nbreak.h #-1\nbreak.h #-4\n"
        "push.i 2\nbreak.h #-1\nbreak.h #-3\n"
        "push.d 0\nconv.d.v\npop.v.v local.100001\n"
        "again:\n"
        "pushloc.v local.100000\npush.i 1\nbreak.h #-1\nbreak.h #-2\npopz.v\n"
        "pushloc.v local.100000\npush.i 1\nbreak.h #-1\nbreak.h #-2\npush.i 2\nbreak.h #-1\nbreak.h #-2\npopz.v\n"
        "push.d 1\nconv.d.v\npushloc.v local.100000\npush.i 1\nbreak.h #-1\nbreak.h #-4\n"
        "push.i 0\nbreak.h #-1\nbreak.h #-3\n"
        "pushloc.v local.100001\npush.d 1\nadd.d.v\npop.v.v local.100001\n"
        "pushloc.v local.100001\npush.d 5\ncmp.d.v lt\nbt again\n"
        "pushloc.v local.100000\nret.v\n";
    struct Counts {
        int32_t outer;
        int32_t row;
        int64_t outerOwner;
        int64_t rowOwner;
        double cell;
    };
    auto run = [&](bool release) {
        loopfix::UseReleaseLoop(release);
        auto code = MakeCode(vqasm::Assemble(text).words, 0, 2);
        RValue result = RunCode(code.get());
        g_pServer = nullptr;
        Counts c{-1, -1, -1, -1, 0};
        EXPECT_EQ(KindOf(result), VALUE_ARRAY);
        if (KindOf(result) == VALUE_ARRAY) {
            RefDynamicArrayOfRValue* outer = result.pRefArray;
            RefDynamicArrayOfRValue* row = outer->m_Array[1].pRefArray;
            c = {outer->m_refCount, row->m_refCount, outer->m_Owner, row->m_Owner, row->m_Array[0].val};
        }
        FREE_RValue(&result);
        return c;
    };
    const Counts fast = run(true);
    const Counts checked = run(false);
    EXPECT_FALSE(Code_Error_Occured);
    EXPECT_EQ(fast.outer, checked.outer);
    EXPECT_EQ(fast.row, checked.row);
    EXPECT_EQ(fast.outerOwner, checked.outerOwner);
    EXPECT_EQ(fast.rowOwner, checked.rowOwner);
    EXPECT_EQ(fast.cell, 1.0);
    EXPECT_EQ(checked.cell, 1.0);
}

}  // namespace

