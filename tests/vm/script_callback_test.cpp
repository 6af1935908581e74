// Array built-ins that call back into script code: the callbacks here are scripts,
// assembled and called through method values.
#include "calls_fixture.h"

#include "core/array.h"
#include "core/array_builtins.h"
#include "core/array_hof_builtins.h"
#include "core/method_builtins.h"
#include "vm/exception.h"
#include "vm/script.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace callfix;

RValue MakeNumbers(const std::vector<double>& numbers) {
    RValue arr{};
    arr.kind = VALUE_ARRAY;
    arr.pRefArray = ARRAY_RefAlloc();
    for (size_t i = 0; i < numbers.size(); ++i) {
        RValue n = Num(numbers[i]);
        SET_RValue_Array(&arr, &n, nullptr, static_cast<int>(i));
    }
    return arr;
}

std::vector<double> Numbers(RValue& arr) {
    std::vector<double> out;
    for (int i = 0; i < Array_GetLength(arr.pRefArray); ++i) out.push_back(Array_GetEntry(arr.pRefArray, i)->val);
    return out;
}

class ScriptCallbacks : public CallTest {
protected:
    RValue MethodOf(int32_t id) {
        RValue method = Undef();
        RValue args[2] = {Undef(), Num(id)};
        F_Method(method, nullptr, nullptr, 2, args);
        return method;
    }
};

TEST_F(ScriptCallbacks, SortOrdersByAScriptComparator) {
    // argument1 - argument0: a descending order.
    const int32_t cmp = AddScript("desc",
                                  "push.d 1\nconv.d.v\ncall.i arg #1\n"
                                  "push.d 0\nconv.d.v\ncall.i arg #1\n"
                                  "sub.v.v\nret.v",
                                  2);
    RValue arr = MakeNumbers({3, 1, 4, 1, 5});
    RValue args[2] = {arr, MethodOf(cmp)};
    RValue result = Undef();
    F_ArraySort(result, nullptr, nullptr, 2, args);
    EXPECT_EQ(Numbers(arr), (std::vector<double>{5, 4, 3, 1, 1}));
    FREE_RValue(&result);
    FREE_RValue(&args[1]);
}

TEST_F(ScriptCallbacks, AThrowingComparatorLeavesTheArrayAsItWas) {
    const int32_t cmp = AddScript("boomcmp", "call.i boom #0\nret.v", 2);
    RValue arr = MakeNumbers({2, 9, 4});
    RValue args[2] = {arr, MethodOf(cmp)};
    RValue result = Undef();
    bool threw = false;
    try {
        F_ArraySort(result, nullptr, nullptr, 2, args);
    } catch (...) {
        threw = true;
    }
    // The comparator really ran and failed: thrown to the caller, or shown.
    EXPECT_TRUE(threw || Display_Error_Occurred);
    EXPECT_EQ(Numbers(arr), (std::vector<double>{2, 9, 4}));
    FREE_RValue(&result);
    FREE_RValue(&args[1]);
}

TEST_F(ScriptCallbacks, MapCallsTheScriptWithElementAndIndex) {
    // element * 10 + index
    const int32_t fn = AddScript("scale",
                                 "push.d 0\nconv.d.v\ncall.i arg #1\n"
                                 "push.d 10\nconv.d.v\nmul.v.v\n"
                                 "push.d 1\nconv.d.v\ncall.i arg #1\n"
                                 "add.v.v\nret.v",
                                 2);
    RValue arr = MakeNumbers({1, 2, 3});
    RValue args[2] = {arr, MethodOf(fn)};
    RValue result = Undef();
    F_ArrayMap(result, nullptr, nullptr, 2, args);
    ASSERT_EQ(KindOf(result), VALUE_ARRAY);
    EXPECT_EQ(Numbers(result), (std::vector<double>{10, 21, 32}));
    FREE_RValue(&result);
    FREE_RValue(&args[1]);
}

TEST_F(ScriptCallbacks, ScriptExecuteWithNoArgumentReportsAndReadsNothing) {
    using Handler = void (*)(RValue&, CInstance*, CInstance*, int, RValue*);
    for (Handler h : {static_cast<Handler>(F_ScriptExecute), static_cast<Handler>(F_ScriptExecuteExt)}) {
        ResetShownErrors();
        RValue result = Undef();
        std::string report;
        try {
            h(result, nullptr, nullptr, 0, nullptr);
            report = LastErrorReport();
        } catch (ZZVQLException& e) {
            report = e.Message();
        }
        EXPECT_NE(report.find("no script was given"), std::string::npos) << report;
        EXPECT_EQ(KindOf(result), VALUE_UNDEFINED);
    }
}

}  // namespace
