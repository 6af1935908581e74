// The extended operations (words whose top byte is 0xFF) one by one, in both
// interpreter loops.
#include "variable_fixture.h"

#include "core/ref_names.h"
#include "vm/ops_extended.h"

#include <ostream>
#include <tuple>

namespace {

using varfix::Loop;
using varfix::Num;
using varfix::Undef;
using varfix::VariableTest;

class ExtendedOps : public VariableTest, public ::testing::WithParamInterface<Loop> {
protected:
    Outcome RunOn(const std::string& text, std::vector<RValue> args = {}) { return Run(text, GetParam(), std::move(args)); }
};

TEST_P(ExtendedOps, CheckIndexBoundsTheIndexAndLeavesIt) {
    Outcome ok = RunOn("push.i 31999\nbreak.h #-1\nconv.i.v\nret.v");
    ASSERT_EQ(ok.error, "");
    EXPECT_EQ(ok.result.val, 31999);
    EXPECT_EQ(RunOn("push.i 32000\nbreak.h #-1\nconv.i.v\nret.v").error, "Array index must be < 32000");
    EXPECT_EQ(RunOn("push.i -1\nbreak.h #-1\nconv.i.v\nret.v").error, "Array index must be positive");
}

TEST_P(ExtendedOps, ElementReadReplacesTheArrayByItsElement) {
    Outcome out = RunOn("push.v arg.argument0\npush.i 2\nbreak.h #-2\nret.v", {Array({4, 5, 6})});
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(out.result.val, 6);
    EXPECT_EQ(RunOn("push.v arg.argument0\npush.i 7\nbreak.h #-2\nret.v", {Array({4, 5, 6})}).error,
              "Variable Index [7] out of range [3]");
}

// a[1][2] = 7 through an element cell and an element write, then read back
// through two element reads.
TEST_P(ExtendedOps, NestedWriteThroughAnElementCell) {
    SetVar(a, "arr", Array({4, 5, 6}));
    Outcome out = RunOn(
        "push.d 7\nconv.d.v\n"
        "push.v self.arr\npush.i 1\nbreak.h #-4\n"  // pointer to a[1], now an array
        "push.i 2\nbreak.h #-3\n"                     // a[1][2] = 7
        "push.v self.arr\npush.i 1\nbreak.h #-2\npush.i 2\nbreak.h #-2\nret.v");
    ASSERT_EQ(out.error, "");
    ASSERT_EQ(KindOf(out.result), VALUE_REAL);
    EXPECT_EQ(out.result.val, 7);
    EXPECT_EQ(g_pArraySetContainer, nullptr);  // cleared by the write
    const RValue arr = GetVar(a, "arr");
    ASSERT_EQ(KindOf(arr.pRefArray->m_Array[1]), VALUE_ARRAY);
    EXPECT_EQ(arr.pRefArray->m_Array[1].pRefArray->m_length, 3);
}

TEST_P(ExtendedOps, ElementCellPastTheEndGrowsTheArray) {
    SetVar(a, "arr", Array({4, 5, 6}));
    Outcome out = RunOn("push.v self.arr\npush.i 10\nbreak.h #-4\npopz.v\nexit.i");
    ASSERT_EQ(out.error, "");
    const RValue arr = GetVar(a, "arr");
    EXPECT_EQ(arr.pRefArray->m_length, 11);
    EXPECT_EQ(KindOf(arr.pRefArray->m_Array[10]), VALUE_ARRAY);
    EXPECT_EQ(arr.pRefArray->m_Array[10].pRefArray->m_length, 0);
    EXPECT_EQ(RunOn("push.d 1\nconv.d.v\npush.i 0\nbreak.h #-4\npopz.v\nexit.i").error, "variable is not an array");
    EXPECT_EQ(RunOn("push.v self.arr\npush.i -2\nbreak.h #-4\npopz.v\nexit.i").error,
              "Variable Index [-2] out of range [11]");
}

TEST_P(ExtendedOps, ElementWriteNeedsAnElementCell) {
    // A number where the pointer should be, and a pointer value that no element
    // access made (the null pointer of a built-in): neither is followed.
    EXPECT_EQ(RunOn("push.d 7\nconv.d.v\npush.d 1\nconv.d.v\npush.i 0\nbreak.h #-3\nexit.i").error,
              "Array setup incorrect");
    RValue null{};
    null.kind = VALUE_PTR;
    EXPECT_EQ(RunOn("push.d 7\nconv.d.v\npush.v arg.argument0\npush.i 0\nbreak.h #-3\nexit.i", {null}).error,
              "Array setup incorrect");
}

TEST_P(ExtendedOps, SetOwnerSaveAndRestoreContainer) {
    Outcome owner = RunOn("push.i -5\nbreak.h #-5\nexit.i");
    ASSERT_EQ(owner.error, "");
    EXPECT_EQ(g_CurrentArrayOwner, -5);

    ZZObjectBase* marker = NewStruct();
    g_pArraySetContainer = marker;
    SetVar(a, "arr", Array({1, 2}));
    // Save, move the container with an element cell, restore.
    Outcome out = RunOn("break.h #-8\npush.v self.arr\npush.i 0\nbreak.h #-4\npopz.v\nbreak.h #-9\nexit.i");
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(g_pArraySetContainer, marker);
    EXPECT_EQ(g_pSavedArraySetContainer, nullptr);
    g_pArraySetContainer = nullptr;
}

TEST_P(ExtendedOps, StaticsAreReadyOnlyOnceDone) {
    auto code = Code("break.h #-6\nbreak.h #-7\nbreak.h #-6\npush.i 10\nmul.i.i\nadd.i.i\nconv.i.v\nret.v");
    code->m_pName = "my_function";
    Outcome out = Run(code.get(), GetParam(), a, b);
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(out.result.val, 10);  // 0 before, 1 after: 0 + 1 * 10
    ASSERT_NE(code->m_pStatic, nullptr);
    EXPECT_STREQ(code->m_pStatic->m_class, "my_function");
    Outcome again = Run(code.get(), GetParam(), a, b);
    EXPECT_EQ(again.result.val, 11);  // ready from the start now
    RemoveGlobalObject(code->m_pStatic);
}

TEST_P(ExtendedOps, NullTestLeavesTheValue) {
    RValue null{};
    null.kind = VALUE_PTR;
    const std::vector<RValue> args = {null, Num(3)};
    // argument5 is undefined, argument0 a null pointer, argument1 a number.
    const std::pair<const char*, double> rows[] = {{"argument5", 1}, {"argument0", 1}, {"argument1", 0}};
    for (const auto& [name, expected] : rows) {
        const std::string push = std::string("push.v arg.") + name + "\nbreak.h #-10\n";
        Outcome flag = RunOn(push + "conv.i.v\nret.v", args);
        ASSERT_EQ(flag.error, "") << name;
        EXPECT_EQ(flag.result.val, expected) << name;
        // Below the answer the tested value is still there.
        Outcome left = RunOn(push + "popz.i\nret.v", args);
        ASSERT_EQ(left.error, "") << name;
        RValue original = args[0];
        if (std::string(name) == "argument5") original = Undef();
        if (std::string(name) == "argument1") original = args[1];
        EXPECT_EQ(KindOf(left.result), KindOf(original)) << name;
        EXPECT_EQ(left.result.v64, original.v64) << name;
    }
}

TEST_P(ExtendedOps, PushReferenceMakesARefOfTheOperandsType) {
    struct Row {
        const char* operand;
        uint32_t type;
        int32_t index;
    };
    const Row rows[] = {{"0x01000007", 0x1000001u, 7}, {"0x0E000003", REFID_INSTANCE, 3},
                        {"0x0F000009", REFID_PARTICLE_SYSTEM_INSTANCE, 9}, {"0x05000002", REFID_SCRIPT, 2}};
    for (const Row& r : rows) {
        Outcome out = RunOn(std::string("break.i #-11 ") + r.operand + "\nret.v");
        ASSERT_EQ(out.error, "") << r.operand;
        ASSERT_EQ(KindOf(out.result), VALUE_REF) << r.operand;
        EXPECT_EQ(RefTypeOf(out.result.v64), r.type) << r.operand;
        EXPECT_EQ(static_cast<int32_t>(out.result.v64 & 0xFFFFFFFF), r.index) << r.operand;
    }
}

TEST_P(ExtendedOps, UnknownOperationsAreReported) {
    EXPECT_EQ(RunOn("break.h #-12\nexit.i").error, "Unhandled break instruction 0000fff4");
    EXPECT_EQ(RunOn("break.h #3\nexit.i").error, "Unhandled break instruction 00000003");
}

// A stop word in the code where the debugger set no breakpoint: an error, and
// nothing runs in its place. The second one carries an operand that reads as a
// push with an operand of its own, which lies past the end of the code.
TEST_P(ExtendedOps, AStopWordWithNoBreakpointIsAnError) {
    struct Row {
        const char* text;
        const char* error;
    };
    const Row rows[] = {
        {"push.i 5\nbreak.h #0\nconv.i.v\nret.v", "Break word at offset 8 of test_code, where no breakpoint is set"},
        {"push.i 5\npopz.i\nbreak.i #0 1073872896", "Break word at offset 12 of test_code, where no breakpoint is set"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(RunOn(r.text).error, r.error);
    }
}

INSTANTIATE_TEST_SUITE_P(BothLoops, ExtendedOps, ::testing::Values(Loop::Release, Loop::Debug),
                         [](const auto& info) { return info.param == Loop::Release ? "release" : "debug"; });

}  // namespace
