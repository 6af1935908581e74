// The interpreter loops, the value stack and its frames: assembled programs run to
// their result in both loops, the stack grows under deep pushes, deep calls and
// many arguments, errors stop the code, and exceptions leave VM::Exec cleanly.
#include "vm/interpreter.h"

#include "assembler.h"
#include "code_fixture.h"
#include "core/object.h"
#include "core/ref_string.h"
#include "debug/debugger.h"
#include "error_capture.h"
#include "loop_fixture.h"
#include "core/game_data.h"
#include "runner/game_state.h"
#include "runner/options.h"
#include "core/run_state.h"
#include "vm/code.h"
#include "vm/debug_hooks.h"
#include "vm/error.h"
#include "vm/exception.h"
#include "vm/vm_buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using codefix::MakeCode;
using codefix::Real;
using codefix::RunCode;
using codefix::Unset;

using loopfix::Exits;

// Stands in for a debugger server: only its presence is looked at.
using loopfix::FakeServer;

// ---- probe handlers that tests put in the opcode table ----

// "pushloc.v local.N": pushes a counted copy of argument N of the running frame.
uint8_t* ProbePushArgument(uint32_t, uint8_t* sp, const uint8_t* operand, VMExec*) {
    const int32_t n = VMRead<int32_t>(operand) & 0x7FFFFFF;
    RValue copy = Unset();
    copy.kind = VALUE_UNDEFINED;
    if (n < g_ArgumentCount) {
        const RValue arg = VMLoadValue(reinterpret_cast<uint8_t*>(Argument) + 16 * n);
        COPY_RValue(&copy, &arg);
    }
    return VMPushValue(sp, copy);
}

// "pushglb.v global.N": records the running record.
struct Seen {
    int32_t stackSize = 0;
    int32_t argCount = 0;
    int32_t localsGiven = -1;
    ZZObjectBase* locals = nullptr;
    std::string localsClass;
    bool hasHandler = false;
    int32_t poolUsed = 0;
} g_seen;
uint8_t* ProbeRecord(uint32_t, uint8_t* sp, const uint8_t*, VMExec* ex) {
    g_seen.stackSize = ex->stackSize;
    g_seen.argCount = g_ArgumentCount;
    g_seen.localsGiven = ex->localsGiven;
    g_seen.locals = ex->pLocals;
    g_seen.localsClass = ex->pLocals != nullptr && ex->pLocals->m_class != nullptr ? ex->pLocals->m_class : "";
    g_seen.poolUsed = VMStackPoolUsedCount();
    return sp;
}

// "pushbltn.v builtin.N": throws an engine exception.
uint8_t* ProbeThrow(uint32_t, uint8_t*, const uint8_t*, VMExec*) {
    throw ZZVQLException(nullptr, nullptr, "thrown by a handler", "thrown by a handler", "test_code", 1, {});
}

// "call.v #N": calls g_callee with the top N entries as its arguments, writing the
// frame as a script call does.
CCode* g_callee = nullptr;
uint8_t* ProbeCall(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* ex) {
    const int32_t argc = static_cast<int32_t>(word & 0xFFFF);
    uint8_t* frame = sp - sizeof(VMFrame);
    VMFrame f{};
    f.marker = VM_FRAME_MARKER;
    f.callerPC = ex->pc;
    f.callerArgCount = ex->argCount;
    f.callerFrame = ex->pFrame != nullptr ? VMFrameDistance(frame, ex->pFrame) : -1;
    f.callerLocalsGiven = ex->localsGiven;
    f.callerArgs = VMFrameDistance(frame, ex->pArgs);
    f.callerSelf = ex->pSelf;
    f.callerOther = ex->pOther;
    f.callerCode = ex->pCode;
    f.callerBuffer = ex->pBuffer;
    f.callerLocals = ex->pLocals;
    VMStoreFrame(frame, f);

    VMBuffer* buffer = g_callee->m_pVM;
    buffer->convertBuffer();
    ex->pCode = g_callee;
    ex->pBuffer = buffer;
    ex->pCodeWords = buffer->m_pBuffer;
    ex->codeSize = buffer->m_size;
    ex->pHandlers = buffer->m_pConvertedBuffer;
    ex->pInstructionMap = buffer->m_pJumpBuffer;
    ex->pName = g_callee->m_pName;
    ex->pFrame = frame;
    ex->pArgs = reinterpret_cast<RValue*>(sp);
    ex->argCount = argc;
    Argument = ex->pArgs;
    g_ArgumentCount = argc;
    ex->localsGiven = 1;
    ex->pLocals = nullptr;
    ++ex->callDepth;
    VMJumpTo(ex, g_callee->m_offset);
    return frame;
}

// "pop.v.v self.N": puts a try record with catch offset N (N 0: none) on the
// current frame, asks whether a handler exists, and takes the record off again.
uint8_t* ProbeTryRecord(uint32_t, uint8_t* sp, const uint8_t* operand, VMExec* ex) {
    const int32_t target = VMRead<int32_t>(operand) & 0x7FFFFFF;
    VMTryRecord record{};
    record.catchOffset = target == 0 ? -1 : target;
    record.finallyOffset = -1;
    const VMFrame saved = VMLoadFrame(ex->pFrame);
    VMFrame f = saved;
    f.pTryRecords = &record;
    f.marker |= VM_FRAME_MARKER_TRIES;
    VMStoreFrame(ex->pFrame, f);
    g_seen.hasHandler = HasVQLExceptionHandler();
    VMStoreFrame(ex->pFrame, saved);
    return sp;
}

enum class Loop { Release, Debug };

class InterpreterTest : public loopfix::LoopTest {
protected:
    InterpreterTest() : LoopTest(false) {}
    void SetUp() override {
        LoopTest::SetUp();
        std::memcpy(m_savedTable, g_instructions, sizeof m_savedTable);
        g_seen = Seen{};
        g_callee = nullptr;
    }
    void TearDown() override {
        std::memcpy(g_instructions, m_savedTable, sizeof m_savedTable);
        g_DebugStepType = -1;
        LoopTest::TearDown();
        New_Room = ROOM_NONE;
    }

    void Use(Loop loop) { g_pServer = loop == Loop::Debug ? FakeServer() : nullptr; }
    void InstallProbes() {
        g_instructions[1] = ProbePushArgument;
        g_instructions[2] = ProbeRecord;
        g_instructions[3] = ProbeThrow;
        g_instructions[5] = ProbeTryRecord;
        g_instructions[25] = ProbeCall;
    }

    PFUNC_VMInstruction m_savedTable[32];
};

// ---- the program table, run by both loops ----

struct ProgramCase {
    const char* name;
    const char* text;
    bool hasResult;
    double expected;
};

// Sums 1..N with the counter and the sum as int32 entries on the stack.
const char* const kSumLoop =
    "  pushim.h #0\n"        // s
    "  pushim.h #1\n"        // i
    "loop:\n"
    "  dup.i #1\n"           // i s i s
    "  add.i.i\n"            // s+i i s
    "  dup.i #0x8802\n"      // s s+i i: the top two go below the next one
    "  popz.i\n"             // s+i i
    "  dup.i #0x8801\n"      // i s+i
    "  pushim.h #1\n"
    "  add.i.i\n"            // i+1 s
    "  dup.i #0\n"
    "  push.i 100\n"
    "  cmp.i.i le\n"         // i+1 <= 100
    "  bt loop\n"
    "  popz.i\n"
    "  conv.i.v\n"
    "  ret.v\n";

// Pushes N, N-1, .., 0 (20001 int32 entries, far past the first stack block), then
// adds them all back up with a counter on top.
const char* const kDeepPushes =
    "  push.i 20000\n"
    "down:\n"
    "  dup.i #0\n"
    "  pushim.h #1\n"
    "  sub.i.i\n"            // c-1 c ...
    "  dup.i #0\n"
    "  pushim.h #0\n"
    "  cmp.i.i gt\n"
    "  bt down\n"            // 0 1 2 .. N
    "  push.i 20000\n"       // counter, over the accumulator 0
    "up:\n"
    "  dup.i #0x9001\n"      // the counter goes below the accumulator and the next value
    "  add.i.i\n"
    "  dup.i #0x8801\n"      // counter back on top
    "  pushim.h #1\n"
    "  sub.i.i\n"
    "  dup.i #0\n"
    "  pushim.h #0\n"
    "  cmp.i.i gt\n"
    "  bt up\n"
    "  popz.i\n"
    "  conv.i.v\n"
    "  ret.v\n";

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(Loop loop, std::ostream* os) { *os << (loop == Loop::Release ? "release" : "debug"); }

const ProgramCase kPrograms[] = {
    {"constant", "push.d 2.5\nconv.d.v\nret.v", true, 2.5},
    {"branch_true_taken",
     "pushim.h #1\nbt skip\npush.d 9\nconv.d.v\nret.v\nskip: push.d 4\nconv.d.v\nret.v", true, 4},
    {"branch_false_not_taken",
     "pushim.h #1\nbf skip\npush.d 9\nconv.d.v\nret.v\nskip: push.d 4\nconv.d.v\nret.v", true, 9},
    {"branch_always", "b there\nback: push.d 3\nconv.d.v\nret.v\nthere: b back", true, 3},
    {"sum_loop", kSumLoop, true, 5050},
    {"dup_one", "push.i 3\ndup.i #0\nadd.i.i\nconv.i.v\nret.v", true, 6},
    {"dup_two_entries", "push.i 2\npush.i 5\ndup.i #1\nadd.i.i\nadd.i.i\nadd.i.i\nconv.i.v\nret.v", true, 14},
    {"swap_int32", "push.i 10\npush.i 3\ndup.i #0x8801\nsub.i.i\nconv.i.v\nret.v", true, -7},
    {"dup_variable", "push.d 1.5\nconv.d.v\ndup.v #0\nadd.v.v\nret.v", true, 3},
    // 1 2 3 4 pushed; the top three go below the 1: 4-1, 3-3, 2-0
    {"swap_three_below_one", "push.i 1\npush.i 2\npush.i 3\npush.i 4\ndup.i #0x8803\nsub.i.i\nsub.i.i\nsub.i.i\nconv.i.v\nret.v",
     true, 2},
    // variables 1 2 3 4; the top two go below the next two: 1-2, 4*-1, 3-(-4)
    {"swap_two_variables_below_two",
     "push.d 1\nconv.d.v\npush.d 2\nconv.d.v\npush.d 3\nconv.d.v\npush.d 4\nconv.d.v\ndup.v #0x9002\n"
     "sub.v.v\nmul.v.v\nsub.v.v\nret.v",
     true, 7},
    {"real_and_int64", "push.l 40\npush.d 2.25\npopz.d\nconv.l.d\nconv.d.v\nret.v", true, 40},
    {"ret_ends_the_code", "push.d 1\nconv.d.v\nret.v\npush.d 2\nconv.d.v\nret.v", true, 1},
    {"exit_leaves_no_result", "push.d 1\nconv.d.v\npopz.v\nexit.i", false, 0},
    {"nothing_above_the_frame", "pushim.h #1\npopz.i", false, 0},
    {"deep_pushes", kDeepPushes, true, 200010000},
};

class Programs : public InterpreterTest, public ::testing::WithParamInterface<std::tuple<ProgramCase, Loop>> {};

TEST_P(Programs, RunToTheirResult) {
    const ProgramCase& c = std::get<0>(GetParam());
    Use(std::get<1>(GetParam()));
    auto code = MakeCode(c.text);
    const int32_t poolUsed = VMStackPoolUsedCount();
    RValue result = RunCode(code.get());
    if (c.hasResult) {
        ASSERT_EQ(KindOf(result), VALUE_REAL) << c.name;
        EXPECT_DOUBLE_EQ(result.val, c.expected) << c.name;
    } else {
        EXPECT_EQ(KindOf(result), VALUE_UNSET) << c.name;
    }
    EXPECT_FALSE(Display_Error_Occurred) << LastErrorReport();
    EXPECT_EQ(VMStackPoolUsedCount(), poolUsed);
    EXPECT_EQ(g_pCurrentExec, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, Programs,
                         ::testing::Combine(::testing::ValuesIn(kPrograms),
                                            ::testing::Values(Loop::Release, Loop::Debug)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Loop::Release ? "_release" : "_debug");
                         });

// ---- stack growth, arguments and frames ----

TEST_F(InterpreterTest, ArgumentsStayValidWhileTheStackGrows) {
    InstallProbes();
    // Deep pushes first, then the argument read back through the moved block.
    std::string text = kDeepPushes;
    text.replace(text.find("  popz.i\n  conv.i.v\n  ret.v\n"), std::string::npos,
                 "  popz.i\n  popz.i\n  pushglb.v global.0\n  pushloc.v local.0\n  ret.v\n");
    auto code = MakeCode(text, 1);
    RValue arg = Unset();
    ZZCreateString(&arg, "still here");
    RValue result = RunCode(code.get(), 1, &arg);
    ASSERT_EQ(KindOf(result), VALUE_STRING);
    EXPECT_STREQ(RValue_StringText(result), "still here");
    EXPECT_EQ(result.pRefString, arg.pRefString);
    EXPECT_GT(g_seen.stackSize, 0x4000);
    EXPECT_EQ(g_seen.stackSize % 0x4000, 0);
    FREE_RValue(&result);
    EXPECT_EQ(arg.pRefString->m_refCount, 1);  // the caller keeps its own copy
    FREE_RValue(&arg);
}

TEST_F(InterpreterTest, MissingArgumentsReadAsUndefinedAndExtraOnesAreKept) {
    InstallProbes();
    auto code = MakeCode("pushglb.v global.0\npushloc.v local.2\nret.v", 3);
    RValue args[5] = {Real(1), Real(2), Real(3), Real(4), Real(5)};
    RValue result = RunCode(code.get(), 2, args);
    EXPECT_EQ(KindOf(result), VALUE_UNDEFINED);
    EXPECT_EQ(g_seen.argCount, 3);

    auto extra = MakeCode("pushglb.v global.0\npushloc.v local.4\nret.v", 1);
    result = RunCode(extra.get(), 5, args);
    ASSERT_EQ(KindOf(result), VALUE_REAL);
    EXPECT_EQ(result.val, 5);
    EXPECT_EQ(g_seen.argCount, 5);
}

TEST_F(InterpreterTest, ManyArgumentsTakeAStackOfTheirOwn) {
    InstallProbes();
    for (int n : {951, 959, 960, 2000}) {
        auto code = MakeCode("pushglb.v global.0\npushloc.v local." + std::to_string(n - 1) + "\nret.v", n);
        std::vector<RValue> args(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) args[static_cast<size_t>(i)] = Real(i);
        const int32_t poolUsed = VMStackPoolUsedCount();
        RValue result = RunCode(code.get(), n, args.data());
        ASSERT_EQ(KindOf(result), VALUE_REAL) << n;
        EXPECT_EQ(result.val, n - 1) << n;
        EXPECT_EQ(g_seen.argCount, n);
        // Argument blocks that reach the low-water mark grow the stack before the
        // first instruction; the smallest of them still starts from a pool block.
        if (n == 951)
            EXPECT_EQ(g_seen.stackSize, 0x4000);
        else
            EXPECT_GE(g_seen.stackSize, n * 16 + 1024) << n;
        EXPECT_EQ(VMStackPoolUsedCount(), poolUsed) << n;
    }
}

TEST_F(InterpreterTest, ResultIsLeftUntouchedWhenNothingIsAboveTheFrame) {
    auto code = MakeCode("pushim.h #5\npopz.i");
    RValue result = Real(42);
    VM::Exec(code.get(), nullptr, nullptr, &result, nullptr, 0, nullptr, 0);
    EXPECT_EQ(KindOf(result), VALUE_REAL);
    EXPECT_EQ(result.val, 42);
    // A null result is allowed.
    auto withValue = MakeCode("push.d 1\nconv.d.v\nret.v");
    VM::Exec(withValue.get(), nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0);
    EXPECT_EQ(g_pCurrentExec, nullptr);
}

TEST_F(InterpreterTest, EmptyCodeEndsAtOnce) {
    auto code = MakeCode(std::vector<uint32_t>{});
    code->m_pVM->m_size = 0;
    RValue result = RunCode(code.get());
    EXPECT_EQ(KindOf(result), VALUE_UNSET);
    EXPECT_FALSE(Display_Error_Occurred);
}

// ---- locals ----

TEST_F(InterpreterTest, CodeWithLocalsGetsALocalsObjectOfItsOwnAtItsFirstWrite) {
    InstallProbes();
    // Before its first write to a local the code has no object yet.
    auto reads = MakeCode("pushglb.v global.0", 0, 3);
    RunCode(reads.get());
    EXPECT_EQ(g_seen.locals, nullptr);
    EXPECT_EQ(g_seen.localsGiven, 0);
    auto code = MakeCode("push.d 1\nconv.d.v\npop.v.v local.100001\npushglb.v global.0", 0, 3);
    RunCode(code.get());
    EXPECT_NE(g_seen.locals, nullptr);
    EXPECT_EQ(g_seen.localsClass, "Locals");
    EXPECT_EQ(g_seen.localsGiven, 0);

    auto none = MakeCode("pushglb.v global.0", 0, 0);
    RunCode(none.get());
    EXPECT_EQ(g_seen.locals, nullptr);
}

TEST_F(InterpreterTest, GivenLocalsAreUsedAndKept) {
    InstallProbes();
    ZZObjectBase* locals = ZZObjectBase::Alloc(2, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    locals->m_class = "Given";
    auto code = MakeCode("pushglb.v global.0", 0, 2);
    RunCode(code.get(), 0, nullptr, locals);
    EXPECT_EQ(g_seen.locals, locals);
    EXPECT_EQ(g_seen.localsGiven, 1);
    EXPECT_STREQ(locals->m_class, "Given");  // still alive
    ZZObjectBase::Free(locals, false);
}

// ---- frames: calls, returns and running off the end ----

class Calls : public InterpreterTest, public ::testing::WithParamInterface<Loop> {};

TEST_P(Calls, ReturnsBringTheValueBackToTheCaller) {
    Use(GetParam());
    InstallProbes();
    struct Case {
        const char* callee;
        uint32_t kind;
        double value;
    } cases[] = {
        {"push.d 7\nconv.d.v\nret.v", VALUE_REAL, 7},
        {"pushim.h #1\npopz.i", VALUE_REAL, 0},  // ran off its end: the real 0
        {"push.d 3\nconv.d.v\npopz.v\nexit.i", VALUE_UNDEFINED, 0},
        {"ret.h", VALUE_UNDEFINED, 0},
    };
    for (const Case& c : cases) {
        auto callee = MakeCode(c.callee);
        g_callee = callee.get();
        // The caller keeps a real below the call and adds nothing to it.
        auto caller = MakeCode("push.d 100\nconv.d.v\ncall.v #0\nret.v");
        RValue result = RunCode(caller.get());
        EXPECT_EQ(KindOf(result), c.kind) << c.callee;
        if (c.kind == VALUE_REAL) {
            EXPECT_EQ(result.val, c.value) << c.callee;
        }
        EXPECT_FALSE(Display_Error_Occurred) << LastErrorReport();
    }
}

TEST_P(Calls, ArgumentsAreReleasedWhenTheCalleeReturns) {
    Use(GetParam());
    InstallProbes();
    auto callee = MakeCode("pushloc.v local.1\nret.v");
    g_callee = callee.get();
    RValue text = Unset();
    ZZCreateString(&text, "argument");
    auto caller = MakeCode("pushloc.v local.0\npush.d 5\nconv.d.v\ncall.v #2\nret.v", 1);
    RValue result = RunCode(caller.get(), 1, &text);
    ASSERT_EQ(KindOf(result), VALUE_STRING);
    EXPECT_EQ(result.pRefString, text.pRefString);
    // The caller's copy, and the one returned: the callee's argument was released.
    EXPECT_EQ(text.pRefString->m_refCount, 2);
    FREE_RValue(&result);
    FREE_RValue(&text);
}

TEST_P(Calls, DeepRecursionGrowsTheStackAndKeepsEveryFrame) {
    Use(GetParam());
    InstallProbes();
    // f(n) = n == 0 ? 0 : n + f(n - 1)
    auto f = MakeCode(
        "  pushloc.v local.0\n"
        "  dup.v #0\n"
        "  push.i 0\n"
        "  cmp.i.v gt\n"
        "  bf base\n"
        "  dup.v #0\n"
        "  push.i 1\n"
        "  sub.i.v\n"
        "  call.v #1\n"
        "  add.v.v\n"
        "  ret.v\n"
        "base:\n"
        "  ret.v\n",
        1);
    g_callee = f.get();
    RValue n = Real(1000);
    RValue result = RunCode(f.get(), 1, &n);
    ASSERT_EQ(KindOf(result), VALUE_REAL);
    EXPECT_EQ(result.val, 500500);
    EXPECT_FALSE(Display_Error_Occurred) << LastErrorReport();
}

INSTANTIATE_TEST_SUITE_P(BothLoops, Calls, ::testing::Values(Loop::Release, Loop::Debug),
                         [](const auto& info) { return info.param == Loop::Release ? "release" : "debug"; });

// ---- errors ----

TEST_F(InterpreterTest, MalformedWordStopsTheCodeWithAnError) {
    for (Loop loop : {Loop::Release, Loop::Debug}) {
        ResetShownErrors();
        Exits().clear();
        Use(loop);
        // A real push whose operand runs past the end of the code.
        auto code = MakeCode(std::vector<uint32_t>{0x040F0001u, 0x40000000u, 0u});
        RValue result = RunCode(code.get());
        EXPECT_EQ(KindOf(result), VALUE_UNSET);
        EXPECT_NE(LastErrorReport().find("Malformed instruction 40000000 at offset 4"), std::string::npos)
            << LastErrorReport();
        EXPECT_EQ(Exits(), std::vector<int>{-1});
        EXPECT_EQ(g_pCurrentExec, nullptr);
    }
}

TEST_F(InterpreterTest, ErrorsWhileSuppressedStopTheRunningCode) {
    g_fSuppressErrors = true;
    auto code = MakeCode("pushglb.v global.1\npush.d 1\nconv.d.v\nret.v");
    RValue result = RunCode(code.get());
    g_fSuppressErrors = false;
    EXPECT_EQ(KindOf(result), VALUE_UNSET);  // stopped before the value was made
    EXPECT_TRUE(Code_Error_Occured);
    EXPECT_TRUE(Exits().empty());
}

TEST_F(InterpreterTest, EngineExceptionLeavesExecCleanly) {
    InstallProbes();
    auto code = MakeCode("pushim.h #1\npushbltn.v builtin.0\nret.v", 2, 1);
    RValue saved[1] = {Real(9)};
    Argument = saved;
    g_ArgumentCount = 1;
    const int32_t poolUsed = VMStackPoolUsedCount();
    RValue result = Unset();
    EXPECT_THROW(VM::Exec(code.get(), nullptr, nullptr, &result, nullptr, 0, nullptr, 0), ZZVQLException);
    EXPECT_EQ(g_pCurrentExec, nullptr);
    EXPECT_EQ(Argument, saved);
    EXPECT_EQ(g_ArgumentCount, 1);
    EXPECT_EQ(VMStackPoolUsedCount(), poolUsed);
    EXPECT_EQ(KindOf(result), VALUE_UNSET);
    Argument = nullptr;
    g_ArgumentCount = 0;
}

// Code that an engine exception leaves closes the profiler's span its entry
// opened, as code that ends normally does.
TEST_F(InterpreterTest, CodeLeftByAnExceptionClosesItsProfilerSpan) {
    InstallProbes();
    static int opened = 0, pushed = 0;
    opened = pushed = 0;
    const VMDebugHooks saved = g_VMDebugHooks;
    g_VMDebugHooks.profilePush = [](int, int) { ++opened, ++pushed; };
    g_VMDebugHooks.profilePop = [] { --opened; };
    VM_Set_Profiling(true);
    auto throws = MakeCode("pushim.h #1\npushbltn.v builtin.0\nret.v", 2, 1);
    auto ends = MakeCode("push.d 1\nconv.d.v\nret.v");
    EXPECT_THROW(Code_ExecuteDropped(nullptr, nullptr, throws.get()), ZZVQLException);
    EXPECT_EQ(opened, 0);
    RValue result = Unset();
    EXPECT_THROW(Code_Execute(nullptr, nullptr, throws.get(), &result, 0), ZZVQLException);
    EXPECT_EQ(opened, 0);
    Code_ExecuteDropped(nullptr, nullptr, ends.get());
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(pushed, 3);
    VM_Set_Profiling(false);
    g_VMDebugHooks = saved;
    EXPECT_EQ(g_pCurrentExec, nullptr);
}

TEST_F(InterpreterTest, TryRecordsOfRunningFramesAreFound) {
    InstallProbes();
    auto withCatch = MakeCode("pop.v.v self.12");
    RunCode(withCatch.get());
    EXPECT_TRUE(g_seen.hasHandler);
    auto without = MakeCode("pop.v.v self.0");
    RunCode(without.get());
    EXPECT_FALSE(g_seen.hasHandler);
    EXPECT_FALSE(HasVQLExceptionHandler());  // nothing runs
}

// ---- the debug loop's stepping ----

TEST_F(InterpreterTest, StepRequestStopsOnceAndThenRunsTheInstruction) {
    Use(Loop::Debug);
    auto code = MakeCode("push.d 6\nconv.d.v\nret.v");
    // Two lines of source; the code starts on the first.
    std::vector<uint32_t> pairs = {0, 0, 12, 2};
    auto* lines = new VMBuffer();
    lines->m_pBuffer = codefix::CopyWords(pairs);
    lines->m_size = static_cast<int32_t>(pairs.size() * 4);
    code->m_pVMDebugInfo = lines;
    code->m_pSourceCopy = "a = 6;\nreturn a;";
    g_SingleStepCurrentScript = nullptr;
    g_DebugStepType = 0;
    RValue result = RunCode(code.get());
    ASSERT_EQ(KindOf(result), VALUE_REAL);
    EXPECT_EQ(result.val, 6);
    EXPECT_EQ(g_DebugStepType, -1);
    EXPECT_FALSE(g_DoSingleStep);
    EXPECT_FALSE(Display_Error_Occurred) << LastErrorReport();
    // The entry's destructor leaves the pairs to their file; these are ours.
    MemoryManager::Free(lines->m_pBuffer);
}

// ---- constant strings ----

TEST_F(InterpreterTest, StringConstantsArePushedAsFreshCopies) {
    // A game image holding one string: length 5, "hello".
    std::vector<uint8_t> image(32, 0);
    const uint32_t length = 5;
    std::memcpy(image.data() + 8, &length, 4);
    std::memcpy(image.data() + 12, "hello", 6);
    uint32_t table[1] = {8};
    uint8_t* savedBase = g_pWADBaseAddress;
    const size_t savedLength = g_nWADFileLength;
    g_pWADBaseAddress = image.data();
    g_nWADFileLength = image.size();
    g_ppZZString = table;
    g_nZZStrings = 1;

    auto code = MakeCode("push.s 0\nconv.s.v\npush.s 0\npopz.s\nret.v");
    RValue result = RunCode(code.get());
    ASSERT_EQ(KindOf(result), VALUE_STRING);
    EXPECT_STREQ(RValue_StringText(result), "hello");
    EXPECT_NE(RValue_StringText(result), reinterpret_cast<const char*>(image.data() + 12));
    EXPECT_EQ(result.pRefString->m_refCount, 1);
    FREE_RValue(&result);

    auto missing = MakeCode("push.s 1\nconv.s.v\nret.v");
    result = RunCode(missing.get());
    EXPECT_EQ(KindOf(result), VALUE_UNSET);
    EXPECT_NE(LastErrorReport().find("string constant 1 does not exist"), std::string::npos) << LastErrorReport();

    g_ppZZString = nullptr;
    g_nZZStrings = 0;
    g_pWADBaseAddress = savedBase;
    g_nWADFileLength = savedLength;
}

// ---- what a stopped record leaves on its stack ----

// Code stopped by an error (errors suppressed) while counted copies of a local
// string lie on its stack, or on a caller's: every copy is released and the
// locals hold the one reference left. "pushglb.v global.1" reads a global that
// is not set, which stops the code.
TEST_F(InterpreterTest, StoppedCodeReleasesTheStringsAndValuesOnItsStack) {
    g_instructions[25] = ProbeCall;
    struct Case {
        const char* code;
        const char* callee;
    } cases[] = {
        {"pushloc.v local.0\npushglb.v global.1\nret.v", nullptr},
        {"pushloc.v local.0\nconv.v.s\npushglb.v global.1\nret.v", nullptr},  // a string entry
        {"pushloc.v local.0\ndup.v #0\npush.i 4\npushglb.v global.1\nret.v", nullptr},
        // Both paths reach the failing read with the same entries.
        {"pushloc.v local.0\npushim.h #1\nbt over\npush.i 2\npopz.i\nover:\npushglb.v global.1\nret.v", nullptr},
        // The failing instruction releases its own operands; the entry below them is released here.
        {"pushloc.v local.0\npushloc.v local.0\npushloc.v local.0\nsub.v.v\nret.v", nullptr},
    };
    for (const Case& c : cases) {
        for (Loop loop : {Loop::Release, Loop::Debug}) {
            Use(loop);
            auto callee = MakeCode(c.callee != nullptr ? c.callee : "exit");
            g_callee = callee.get();
            ZZObjectBase* locals = ZZObjectBase::Alloc(1, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
            RValue* cell = locals->InternalGetZZVarRef(0);
            ZZCreateString(cell, "kept on the stack");
            RefString* text = cell->pRefString;
            auto code = MakeCode(c.code, 0, 1);
            Code_Error_Occured = false;
            g_fSuppressErrors = true;
            RValue result = RunCode(code.get(), 0, nullptr, locals);
            g_fSuppressErrors = false;
            EXPECT_EQ(KindOf(result), VALUE_UNSET) << c.code;
            EXPECT_TRUE(Code_Error_Occured) << c.code;
            EXPECT_EQ(text->m_refCount, 1) << c.code;
            EXPECT_EQ(g_pCurrentExec, nullptr);
            ZZObjectBase::Free(locals, false);
        }
    }
}

// Where the code does not tell the kinds (paths that leave different entries)
// nothing is guessed: the entries stay and no real is read as a string.
TEST_F(InterpreterTest, StoppedCodeLeavesEntriesOfUndecidedKinds) {
    // A string on one path, a real of the same size on the other; the real's is taken.
    auto code = MakeCode("pushim.h #1\nbt real\npush.d 0\nconv.d.s\nb join\nreal:\npush.d 1\n"
                         "join:\npushglb.v global.1\nret.v");
    g_fSuppressErrors = true;
    RValue result = RunCode(code.get());
    g_fSuppressErrors = false;
    EXPECT_EQ(KindOf(result), VALUE_UNSET);
    EXPECT_TRUE(Code_Error_Occured);
}

}  // namespace
