// Array built-ins that call a function per element, rearrange a range or combine
// arrays, called as the interpreter calls them, with native handlers standing in
// for script callbacks.
#include "vm/error.h"
#include "core/array_hof_builtins.h"

#include "core/builtin_call.h"
#include "core/array.h"
#include "core/array_builtins.h"
#include "core/console.h"
#include "core/random.h"
#include "core/value_convert.h"
#include "core/device_log.h"
#include "core/value_fixture.h"
#include "vm/interpreter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::string>& ConsoleLines() {
    static std::vector<std::string> lines;
    return lines;
}
void CaptureConsole(const char* text) { ConsoleLines().emplace_back(text); }
void DropDeviceLine(const char*) {}

std::string Describe(const RValue& v) {
    switch (KindOf(v)) {
    case VALUE_REAL: {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", v.val);
        return buf;
    }
    case VALUE_BOOL: return v.val != 0 ? "true" : "false";
    case VALUE_STRING: return "\"" + TextOf(v) + "\"";
    case VALUE_UNDEFINED: return "undefined";
    case VALUE_ARRAY: {
        std::string s = "[";
        const RefDynamicArrayOfRValue* arr = v.pRefArray;
        for (int32_t i = 0; arr != nullptr && i < arr->m_length; ++i) {
            if (i > 0) s += ",";
            s += Describe(arr->m_Array[i]);
        }
        return s + "]";
    }
    default: return "kind" + std::to_string(KindOf(v));
    }
}

// ---- callbacks ----

// Every call's arguments, described.
std::vector<std::string> g_seen;
void Record(int argc, RValue* args) {
    std::string s;
// g++ 12 reports a false overlap in the inlined copy of "text" + std::string (GCC bug 105329).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    for (int i = 0; i < argc; ++i) s += (i > 0 ? "," : "") + Describe(args[i]);
#pragma GCC diagnostic pop
    g_seen.push_back(s);
}
void SetNumber(RValue& r, double d) {
    r.val = d;
    r.kind = VALUE_REAL;
}
void SetTruth(RValue& r, bool b) {
    r.val = b ? 1 : 0;
    r.kind = VALUE_BOOL;
}

void IsSix(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    Record(argc, args);
    SetTruth(r, args[0].val == 6);
}
void IsEven(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    Record(argc, args);
    SetTruth(r, static_cast<int>(args[0].val) % 2 == 0);
}
void Positive(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    Record(argc, args);
    SetTruth(r, args[0].val > 0);
}
void Add(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    Record(argc, args);
    SetNumber(r, args[0].val + args[1].val);
}
void TimesTen(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    Record(argc, args);
    SetNumber(r, args[0].val * 10);
}
void Square(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    Record(argc, args);
    SetNumber(r, args[0].val * args[0].val);
}
// Answers that are no truth value: the element's text with "!" added, or an array.
void Shout(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    Record(argc, args);
    ZZCreateString(&r, (Describe(args[0]) + "!").c_str());
}
void Wrap(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    r.pRefArray = ARRAY_RefAlloc();
    r.kind = VALUE_ARRAY;
    SET_RValue_Array(&r, &args[0], nullptr, 0);
}
// Folds into a text: the accumulator's text and the element's.
void Join(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    ZZCreateString(&r, (TextOf(args[0]) + Describe(args[1])).c_str());
}
// Keeps everything and doubles it; the third call throws.
int g_calls = 0;
void ThrowOnThird(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    if (++g_calls == 3) throw std::runtime_error("callback failed");
    SetNumber(r, args[0].val * 2);
}
// Answers a copy of its argument, then the second call throws: the answer it
// wrote is left to the walk.
void CopyThenThrowOnSecond(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    COPY_RValue(&r, &args[0]);
    if (++g_calls == 2) throw std::runtime_error("callback failed");
}
// As ThrowOnThird, but the third call raises a script exception.
void UnwindOnThird(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    if (++g_calls == 3) g_fDoExceptionUnwind = true;
    SetNumber(r, args[0].val * 2);
}
// Records how many holders the text argument's string has during the call, and
// answers a copy of the argument (a sort comparator's: the first's length less
// the second's).
std::vector<int> g_holders;
void HoldersOfText(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    for (int i = 0; i < argc; ++i)
        if (KindOf(args[i]) == VALUE_STRING) g_holders.push_back(args[i].pRefString->m_refCount);
    COPY_RValue(&r, &args[0]);
}
void ShorterFirst(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    g_holders.push_back(args[0].pRefString->m_refCount);
    g_holders.push_back(args[1].pRefString->m_refCount);
    SetNumber(r, static_cast<double>(TextOf(args[0]).size()) - static_cast<double>(TextOf(args[1]).size()));
}
// Empties the array under walk on its first call.
RValue* g_walked = nullptr;
void Shrink(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    Record(argc, args);
    if (g_seen.size() == 1) ResizeArray(g_walked->pRefArray, 0);
    SetTruth(r, true);
}

// Rewrites the array under walk on the first call: the element two on becomes
// 100, and the array grows far past its storage, which moves.
void RewriteAhead(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    Record(argc, args);
    if (g_seen.size() == 1) {
        RValue cell{};
        cell.kind = VALUE_REAL;
        cell.val = 100;
        SET_RValue_Array(g_walked, &cell, nullptr, 2);
        cell.val = 7;
        SET_RValue_Array(g_walked, &cell, nullptr, 999);
    }
    SetNumber(r, args[0].val * 10);
}
// A text for the first element, numbers after; the third call raises a script
// exception.
void TextThenUnwind(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    if (++g_calls == 3) g_fDoExceptionUnwind = true;
    if (g_calls == 1)
        ZZCreateString(&r, "first");
    else
        SetNumber(r, args[0].val * 2);
}

// Keeps every element; the third call raises a script exception.
void KeepUnwindOnThird(RValue& r, CInstance*, CInstance*, int, RValue*) {
    if (++g_calls == 3) g_fDoExceptionUnwind = true;
    SetTruth(r, true);
}

class ArrayHofBuiltins : public ValueTest {
protected:
    void SetUp() override {
        ValueTest::SetUp();
        g_seen.clear();
        g_calls = 0;
        ConsoleLines().clear();
        m_previousOutput = g_pOutputFunc;
        m_previousSend = g_bSendDebuggerOutput;
        g_pOutputFunc = &CaptureConsole;
        g_bSendDebuggerOutput = false;
        m_previousHook = SetDeviceLogHook(&DropDeviceLine);
    }
    void TearDown() override {
        g_fDoExceptionUnwind = false;
        for (RValue& v : m_values) FREE_RValue(&v);
        m_values.clear();
        for (ZZObjectBase* obj : m_objects) ZZObjectBase::Free(obj, false);
        m_objects.clear();
        g_pOutputFunc = m_previousOutput;
        g_bSendDebuggerOutput = m_previousSend;
        SetDeviceLogHook(m_previousHook);
        ValueTest::TearDown();
    }

    // A new array of numbers and texts, released with the test.
    RValue* Array(std::vector<std::pair<double, const char*>> elems) {
        RValue v = Undef();
        v.pRefArray = ARRAY_RefAlloc();
        v.kind = VALUE_ARRAY;
        for (size_t i = 0; i < elems.size(); ++i) {
            RValue cell = Num(elems[i].first);
            if (elems[i].second != nullptr) {
                cell = Undef();
                ZZCreateString(&cell, elems[i].second);
            }
            SET_RValue_Array(&v, &cell, nullptr, static_cast<int>(i));
            FREE_RValue(&cell);
        }
        return Keep(v);
    }
    RValue* Numbers(std::vector<double> numbers) {
        std::vector<std::pair<double, const char*>> elems;
        for (double d : numbers) elems.emplace_back(d, nullptr);
        return Array(elems);
    }
    RValue* Texts(std::vector<const char*> texts) {
        std::vector<std::pair<double, const char*>> elems;
        for (const char* t : texts) elems.emplace_back(0, t);
        return Array(elems);
    }
    RValue* Keep(const RValue& v) {
        m_values.push_back(v);
        return &m_values.back();
    }
    RValue Call(PFUNC_BUILTIN handler, std::vector<RValue> args, const char* name = "test_builtin") {
        return *Keep(CallBuiltin(handler, std::move(args), name));
    }
    std::string Run(PFUNC_BUILTIN handler, std::vector<RValue> args) { return Describe(Call(handler, std::move(args))); }
    RValue Fn(PFUNC_BUILTIN handler) {
        auto* fn = new CScriptRef(0, VALUE_UNSET);
        fn->m_callCpp = handler;
        m_objects.push_back(fn);
        RValue v{};
        v.pObj = fn;
        v.kind = VALUE_OBJECT;
        return v;
    }

    std::deque<RValue> m_values;
    std::vector<ZZObjectBase*> m_objects;
    void (*m_previousOutput)(const char*) = nullptr;
    bool m_previousSend = false;
    DeviceLogHook m_previousHook = nullptr;
};

TEST_F(ArrayHofBuiltins, FindIndexWalksTheRangeAndPassesElementAndIndex) {
    RValue* a = Numbers({5, 6, 7});
    EXPECT_EQ(Run(F_ArrayFindIndex, {*a, Fn(IsSix), Num(-1), Num(-3)}), "1");
    EXPECT_THAT(g_seen, ElementsAre("7,2", "6,1"));  // backward from the last element

    g_seen.clear();
    EXPECT_EQ(Run(F_ArrayFindIndex, {*a, Fn(IsSix), Num(2)}), "-1");
    EXPECT_THAT(g_seen, ElementsAre("7,2"));

    // An offset outside the array warns and calls nothing.
    g_seen.clear();
    EXPECT_EQ(Run(F_ArrayFindIndex, {*a, Fn(IsSix), Num(3)}), "-1");
    EXPECT_TRUE(g_seen.empty());
    EXPECT_THAT(ConsoleLines(), ElementsAre("array_find_index :: index is not within the array bounds.\n"));

    // Something that cannot be called.
    Call(F_ArrayFindIndex, {*a, Num(-5)});
    EXPECT_THAT(LastError(), HasSubstr("test_builtin :: argument 1 is neither a method or a function"));
}

TEST_F(ArrayHofBuiltins, AnyAllForEachOnEmptyAndOutOfRange) {
    RValue* empty = Numbers({});
    RValue* mixed = Numbers({1, -2, 3});
    struct Case {
        PFUNC_BUILTIN handler;
        RValue* array;
        double offset;
        const char* result;
        const char* warning;
    } cases[] = {
        {F_ArrayAll, empty, 0, "true", nullptr},
        {F_ArrayAny, empty, 0, "false", nullptr},
        {F_ArrayAll, mixed, 5, "true", "array_all :: index is not within the array bounds.\n"},
        {F_ArrayAny, mixed, -4, "false", "array_any :: index is not within the array bounds.\n"},
        {F_ArrayForEach, mixed, 3, "undefined", "array_for_each :: index is not within the array bounds.\n"},
        {F_ArrayAll, mixed, 0, "false", nullptr},
        {F_ArrayAll, mixed, 2, "true", nullptr},
        {F_ArrayAny, mixed, 0, "true", nullptr},
    };
    for (const Case& c : cases) {
        ConsoleLines().clear();
        EXPECT_EQ(Run(c.handler, {*c.array, Fn(Positive), Num(c.offset)}), c.result) << c.offset;
        if (c.warning != nullptr)
            EXPECT_THAT(ConsoleLines(), ElementsAre(c.warning));
        else
            EXPECT_TRUE(ConsoleLines().empty());
    }
    // array_all stops at the first false answer, array_foreach visits everything.
    g_seen.clear();
    Call(F_ArrayAll, {*mixed, Fn(Positive)});
    EXPECT_EQ(g_seen.size(), 2u);
    g_seen.clear();
    Call(F_ArrayForEach, {*mixed, Fn(Positive), Num(0), Num(-5)});
    EXPECT_THAT(g_seen, ElementsAre("1,0"));
    EXPECT_FALSE(Display_Error_Occurred);
}

TEST_F(ArrayHofBuiltins, ReduceFoldsWithOrWithoutAnInitialValue) {
    RValue* a = Numbers({1, 2, 3});
    EXPECT_EQ(Run(F_ArrayReduce, {*a, Fn(Add)}), "6");
    EXPECT_THAT(g_seen, ElementsAre("1,2,1", "3,3,2"));

    g_seen.clear();
    EXPECT_EQ(Run(F_ArrayReduce, {*a, Fn(Add), Num(100), Num(-1), Num(-2)}), "105");
    EXPECT_THAT(g_seen, ElementsAre("100,3,2", "103,2,1"));

    g_seen.clear();
    RValue* empty = Numbers({});
    EXPECT_EQ(Run(F_ArrayReduce, {*empty, Fn(Add), Num(10)}), "10");
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(Run(F_ArrayReduce, {*empty, Fn(Add)}), "undefined");
    EXPECT_THAT(LastError(), HasSubstr("array_reduce :: called with both empty array and no initial value"));
}

TEST_F(ArrayHofBuiltins, EqualitySearches) {
    RValue* a = Array({{1, nullptr}, {0, "x"}, {3, nullptr}, {0, "x"}});
    RValue* x = Keep(Undef());
    ZZCreateString(x, "x");
    EXPECT_EQ(Run(F_ArrayGetIndex, {*a, *x}), "1");
    EXPECT_EQ(Run(F_ArrayGetIndex, {*a, *x, Num(2)}), "3");
    EXPECT_EQ(Run(F_ArrayGetIndex, {*a, Num(3.0000000001)}), "2");  // within the tolerance
    EXPECT_EQ(Run(F_ArrayGetIndex, {*a, Num(2)}), "-1");
    EXPECT_EQ(Run(F_ArrayContains, {*a, Num(1), Num(1)}), "false");
    EXPECT_EQ(Run(F_ArrayContains, {*a, Num(1), Num(-1), Num(-4)}), "true");
    EXPECT_EQ(Run(F_ArrayContains, {*a, Num(1), Num(9)}), "false");
    EXPECT_THAT(ConsoleLines(), ElementsAre("array_contains :: index is not within the array bounds.\n"));

    RValue* ones = Numbers({1, 1});
    RValue* many = Numbers({1, 2, 3, 1});
    RValue* wanted = Numbers({1, 2});
    RValue* none = Numbers({});
    RValue yes = Num(1);
    yes.kind = VALUE_BOOL;
    struct Case {
        std::vector<RValue> args;
        const char* result;
    } cases[] = {
        {{*ones, *wanted, yes}, "false"},
        {{*ones, *wanted}, "true"},
        {{*many, *wanted, yes}, "true"},
        {{*many, *wanted, yes, Num(1), Num(2)}, "false"},  // only 2, 3
        {{*many, *wanted, Num(0), Num(2), Num(-2)}, "true"},  // 3, 2 hold 2
        {{*many, *wanted, yes, Num(2), Num(-2)}, "false"},    // but not 1
        {{*none, *wanted}, "false"},
        {{*none, *none, yes, Num(50)}, "true"},
        {{*many, *none, yes}, "true"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(F_ArrayContainsExt, c.args), c.result);
    EXPECT_FALSE(Display_Error_Occurred);
}

TEST_F(ArrayHofBuiltins, FilterMapAndCopyWhile) {
    RValue* a = Numbers({1, 2, 3, 4});
    EXPECT_EQ(Run(F_ArrayFilter, {*a, Fn(IsEven)}), "[2,4]");
    EXPECT_THAT(g_seen, ElementsAre("1,0", "2,1", "3,2", "4,3"));
    EXPECT_EQ(Run(F_ArrayFilter, {*a, Fn(IsEven), Num(-1), Num(-4)}), "[4,2]");
    EXPECT_EQ(Run(F_ArrayFilterExt, {*a, Fn(IsEven)}), "2");
    EXPECT_EQ(Describe(*a), "[2,4,3,4]");

    // In place backward: kept values go to 3, 2, ...
    RValue* b = Numbers({1, 2, 3, 4, 5});
    EXPECT_EQ(Run(F_ArrayFilterExt, {*b, Fn(IsEven), Num(3), Num(-3)}), "2");
    EXPECT_EQ(Describe(*b), "[1,2,2,4,5]");

    RValue* c = Numbers({1, 2, 3});
    EXPECT_EQ(Run(F_ArrayMap, {*c, Fn(TimesTen), Num(1)}), "[20,30]");
    EXPECT_EQ(Run(F_ArrayMap, {*c, Fn(TimesTen), Num(1), Num(-2)}), "[20,10]");
    EXPECT_EQ(Describe(*c), "[1,2,3]");
    EXPECT_EQ(Run(F_ArrayMapExt, {*c, Fn(TimesTen), Num(-2)}), "2");
    EXPECT_EQ(Describe(*c), "[1,20,30]");
    EXPECT_EQ(Run(F_ArrayMap, {*c}), "[]");
    EXPECT_THAT(LastError(), HasSubstr("array_map : requires at least 2 arguments"));
    ResetErrors();

    RValue* d = Numbers({3, 2, -1, 5});
    EXPECT_EQ(Run(F_ArrayCopyWhile, {*d, Fn(Positive)}), "[3,2]");
    EXPECT_EQ(Run(F_ArrayCopyWhile, {*d, Fn(Positive), Num(3), Num(-4)}), "[5]");
    EXPECT_EQ(Run(F_ArrayCopyWhile, {*d, Fn(Positive), Num(3)}), "[5]");

    g_seen.clear();
    EXPECT_EQ(Run(F_ArrayCreateExt, {Num(3), Fn(Square)}), "[0,1,4]");
    EXPECT_THAT(g_seen, ElementsAre("0", "1", "2"));
    EXPECT_EQ(Run(F_ArrayCreateExt, {Num(0), Fn(Square)}), "[]");
    EXPECT_FALSE(Display_Error_Occurred);
}

// A callback's arguments hold their own reference while it runs, and give it
// back when it returns: the elements end with the holders they had, and those
// of the answers kept.
TEST_F(ArrayHofBuiltins, CallbackArgumentsHoldTheirReferencesForTheCallOnly) {
    g_holders.clear();
    RValue* a = Texts({"ab", "c"});
    const RValue mapped = Call(F_ArrayMap, {*a, Fn(HoldersOfText)});
    EXPECT_EQ(Describe(mapped), "[\"ab\",\"c\"]");
    // The array's and the callback's own.
    EXPECT_THAT(g_holders, ElementsAre(2, 2));
    for (int i = 0; i < 2; ++i) EXPECT_EQ(a->pRefArray->m_Array[i].pRefString->m_refCount, 2);  // array, answer

    g_holders.clear();
    RValue* b = Texts({"ccc", "a", "bb"});
    Call(F_ArraySort, {*b, Fn(ShorterFirst)});
    EXPECT_EQ(Describe(*b), "[\"a\",\"bb\",\"ccc\"]");
    // The array, the sort's own copy, and the comparator's.
    ASSERT_FALSE(g_holders.empty());
    for (int holders : g_holders) EXPECT_EQ(holders, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(b->pRefArray->m_Array[i].pRefString->m_refCount, 1);
}

TEST_F(ArrayHofBuiltins, AnswersThatAreNotTruthValuesAreKeptNotTested) {
    // Only the members that test an answer read it as true or false: map stores
    // it, reduce folds it and foreach drops it, whatever its kind.
    RValue* a = Numbers({1, 2});
    EXPECT_EQ(Run(F_ArrayMap, {*a, Fn(Shout)}), "[\"1!\",\"2!\"]");
    EXPECT_EQ(Run(F_ArrayMap, {*a, Fn(Wrap)}), "[[1],[2]]");
    EXPECT_EQ(Run(F_ArrayForEach, {*a, Fn(Shout)}), "undefined");
    RValue* start = Keep(Undef());
    ZZCreateString(start, ">");
    EXPECT_EQ(Run(F_ArrayReduce, {*a, Fn(Join), *start}), "\">12\"");
    EXPECT_EQ(Run(F_ArrayMapExt, {*a, Fn(Shout)}), "2");
    EXPECT_EQ(Describe(*a), "[\"1!\",\"2!\"]");
    EXPECT_FALSE(Display_Error_Occurred) << LastError();
}

TEST_F(ArrayHofBuiltins, InPlaceFormsRefuseImmutableArrays) {
    RValue* a = Numbers({1, 2});
    a->pRefArray->m_flags |= ARRAY_FLAG_IMMUTABLE;
    for (PFUNC_BUILTIN h : {F_ArrayFilterExt, F_ArrayMapExt}) {
        ResetErrors();
        Call(h, {*a, Fn(IsEven)});
        EXPECT_THAT(LastError(), HasSubstr("cannot be an immutable array"));
    }
    for (PFUNC_BUILTIN h : {F_ArrayUniqueExt, F_ArrayReverseExt, F_ArrayShuffleExt}) {
        ResetErrors();
        Call(h, {*a});
        EXPECT_THAT(LastError(), HasSubstr("cannot be an immutable array"));
    }
    EXPECT_EQ(Describe(*a), "[1,2]");
    a->pRefArray->m_flags &= ~ARRAY_FLAG_IMMUTABLE;
    // The reading forms accept it.
    ResetErrors();
    EXPECT_EQ(Run(F_ArrayReverse, {*a}), "[2,1]");
    EXPECT_FALSE(Display_Error_Occurred);
}

TEST_F(ArrayHofBuiltins, FirstLastUniqueAndReverse) {
    RValue* a = Array({{1, nullptr}, {0, "a"}, {1, nullptr}, {0, "a"}, {2, nullptr}});
    EXPECT_EQ(Run(F_ArrayFirst, {*a}), "1");
    EXPECT_EQ(Run(F_ArrayLast, {*a}), "2");
    EXPECT_EQ(Run(F_ArrayLast, {*Numbers({})}), "undefined");

    EXPECT_EQ(Run(F_ArrayUnique, {*a}), "[1,\"a\",2]");
    EXPECT_EQ(Run(F_ArrayUnique, {*a, Num(-1), Num(-5)}), "[2,\"a\",1]");
    EXPECT_EQ(Run(F_ArrayUniqueExt, {*a}), "3");
    EXPECT_EQ(Describe(*a), "[1,\"a\",2,\"a\",2]");

    // A number and a 32-bit integer of the same value are one value exactly when
    // their hashes agree.
    RValue i32{};
    i32.v32 = 1;
    i32.kind = VALUE_INT32;
    RValue one = Num(1);
    RValue* pair = Numbers({1});
    SET_RValue_Array(pair, &i32, nullptr, 1);
    const bool sameHash = HASH_RValue64(&one) == HASH_RValue64(&i32);
    EXPECT_EQ(Call(F_ArrayUnique, {*pair}).pRefArray->m_length, sameHash ? 1 : 2);

    RValue* b = Numbers({1, 2, 3, 4});
    EXPECT_EQ(Run(F_ArrayReverse, {*b, Num(3), Num(-2)}), "[3,4]");
    EXPECT_EQ(Run(F_ArrayReverse, {*b, Num(1)}), "[4,3,2]");
    EXPECT_EQ(Run(F_ArrayReverseExt, {*b, Num(3), Num(-2)}), "2");
    EXPECT_EQ(Describe(*b), "[1,2,4,3]");
    EXPECT_EQ(Run(F_ArrayReverseExt, {*b}), "4");
    EXPECT_EQ(Describe(*b), "[3,4,2,1]");
    EXPECT_EQ(Run(F_ArrayReverseExt, {*b, Num(4)}), "0");
    EXPECT_THAT(ConsoleLines(), ElementsAre("array_reverse_ext :: index is not within the array bounds.\n"));
    EXPECT_FALSE(Display_Error_Occurred);
}

TEST_F(ArrayHofBuiltins, ShufflesOnlyTheRange) {
    InitRandom(1234);
    RValue* a = Texts({"a", "b", "c", "d"});
    bool moved = false;
    for (int round = 0; round < 20; ++round) {
        RValue r = Call(F_ArrayShuffle, {*a, Num(-1), Num(-3)});
        std::string s = Describe(r);
        moved = moved || s != "[\"b\",\"c\",\"d\"]";
        std::vector<std::string> cells;
        for (int32_t i = 0; i < r.pRefArray->m_length; ++i) cells.push_back(TextOf(r.pRefArray->m_Array[i]));
        std::sort(cells.begin(), cells.end());
        EXPECT_THAT(cells, ElementsAre("b", "c", "d"));
    }
    EXPECT_TRUE(moved);
    EXPECT_EQ(Describe(*a), "[\"a\",\"b\",\"c\",\"d\"]");

    moved = false;
    for (int round = 0; round < 20; ++round) {
        EXPECT_EQ(KindOf(Call(F_ArrayShuffleExt, {*a, Num(1)})), VALUE_UNDEFINED);
        EXPECT_EQ(TextOf(a->pRefArray->m_Array[0]), "a");
        moved = moved || Describe(*a) != "[\"a\",\"b\",\"c\",\"d\"]";
    }
    EXPECT_TRUE(moved);
    EXPECT_EQ(Run(F_ArrayShuffle, {*Numbers({})}), "[]");
    EXPECT_FALSE(Display_Error_Occurred);
}

TEST_F(ArrayHofBuiltins, CombiningArrays) {
    RValue* a = Numbers({1, 2});
    RValue* b = Numbers({2, 3});
    RValue* words = Texts({"x", "y"});
    EXPECT_EQ(Run(F_ArrayConcat, {*a, *b, *words}), "[1,2,2,3,\"x\",\"y\"]");
    EXPECT_EQ(Run(F_ArrayConcat, {*Numbers({}), *a}), "[1,2]");
    EXPECT_EQ(Run(F_ArrayUnion, {*a, *b}), "[1,2,3]");
    EXPECT_EQ(Run(F_ArrayUnion, {*Numbers({3, 3}), *words, *Texts({"y", "z"})}), "[3,\"x\",\"y\",\"z\"]");
    EXPECT_EQ(Run(F_ArrayIntersection, {*Numbers({3, 1, 3, 2}), *Numbers({2, 3}), *Numbers({3, 5, 2})}), "[3,2]");
    EXPECT_EQ(Run(F_ArrayIntersection, {*Numbers({1, 2}), *Numbers({2, 2}), *Numbers({1})}), "[]");
    EXPECT_FALSE(Display_Error_Occurred);

    EXPECT_EQ(Run(F_ArrayUnion, {*a, Num(4)}), "[]");
    EXPECT_THAT(LastError(), HasSubstr("argument 1 is not an array"));
    ResetErrors();
    EXPECT_EQ(Run(F_ArrayConcat, {*a, Num(7)}), "[]");
    EXPECT_THAT(LastError(), HasSubstr("argument 1 is not an array"));
    struct Case {
        PFUNC_BUILTIN handler;
        const char* message;
    } few[] = {{F_ArrayConcat, "array_concat :: needs at least 2 arguments to operate on"},
               {F_ArrayUnion, "array_union :: needs at least 2 arguments to operate on"},
               {F_ArrayIntersection, "array_intersection :: needs at least 2 arguments to operate on"}};
    for (const Case& c : few) {
        ResetErrors();
        EXPECT_EQ(Run(c.handler, {*a}), "undefined");
        EXPECT_THAT(LastError(), HasSubstr(c.message));
    }
}

TEST_F(ArrayHofBuiltins, CallbackFailuresLeaveThePartDone) {
    // A native failure unwinds through the built-in; what was written stays.
    RValue* a = Numbers({1, 2, 3, 4});
    EXPECT_THROW(CallBuiltin(F_ArrayMapExt, {*a, Fn(ThrowOnThird)}), std::runtime_error);
    g_pFunction = nullptr;  // the throwing call did not restore it
    EXPECT_EQ(Describe(*a), "[2,4,3,4]");
    // An answer written before the throw is released with the walk: the
    // elements end with the array's hold alone.
    g_calls = 0;
    RValue* texts = Texts({"ab", "c", "d"});
    EXPECT_THROW(CallBuiltin(F_ArrayMap, {*texts, Fn(CopyThenThrowOnSecond)}), std::runtime_error);
    g_pFunction = nullptr;
    EXPECT_EQ(texts->pRefArray->m_Array[1].pRefString->m_refCount, 1);

    // A script exception ends the walk after the call that raised it.
    g_calls = 0;
    RValue* b = Numbers({1, 2, 3, 4});
    EXPECT_EQ(Run(F_ArrayMapExt, {*b, Fn(UnwindOnThird)}), "0");
    EXPECT_EQ(Describe(*b), "[2,4,3,4]");
    g_fDoExceptionUnwind = false;

    // The returning form leaves its source alone; its result keeps its full
    // length, the elements not reached reading as 0, whatever the answers were.
    const struct {
        PFUNC_BUILTIN callback;
        const char* mapped;
    } unwinding[] = {{UnwindOnThird, "[4,8,0,0]"}, {TextThenUnwind, "[\"first\",8,0,0]"}};
    for (const auto& c : unwinding) {
        g_calls = 0;
        RValue m = Call(F_ArrayMap, {*b, Fn(c.callback)});
        g_fDoExceptionUnwind = false;
        EXPECT_EQ(Describe(m), c.mapped);
        EXPECT_EQ(m.pRefArray->m_capacity, 4);
        EXPECT_EQ(Describe(*b), "[2,4,3,4]");
    }

    g_calls = 0;
    EXPECT_EQ(Run(F_ArrayReduce, {*b, Fn(UnwindOnThird), Num(0)}), "undefined");
    g_fDoExceptionUnwind = false;
}

// A walk that keeps fewer elements than it read ends with storage for all of
// them, the cells past its length undefined (seen once the result is lengthened
// again); one ended by a script exception keeps its full length, the cells not
// reached reading as 0.
TEST_F(ArrayHofBuiltins, KeepingWalksEndAsACutResult) {
    RValue* numbers = Numbers({3, 2, -1, 4});
    RValue* mixed = Array({{1, nullptr}, {0, "two"}, {3, nullptr}, {4, nullptr}});
    const struct {
        PFUNC_BUILTIN handler;
        RValue* source;
        PFUNC_BUILTIN callback;
        const char* result;
        const char* lengthened;
    } cases[] = {
        {F_ArrayFilter, numbers, IsEven, "[2,4]", "[2,4,undefined,undefined]"},
        {F_ArrayCopyWhile, numbers, Positive, "[3,2]", "[3,2,undefined,undefined]"},
        {F_ArrayFilter, mixed, KeepUnwindOnThird, "[1,\"two\",0,0]", "[1,\"two\",0,0]"},
        {F_ArrayCopyWhile, mixed, KeepUnwindOnThird, "[1,\"two\",0,0]", "[1,\"two\",0,0]"},
    };
    for (const auto& c : cases) {
        g_calls = 0;
        RValue r = Call(c.handler, {*c.source, Fn(c.callback)});
        g_fDoExceptionUnwind = false;
        EXPECT_EQ(Describe(r), c.result);
        EXPECT_EQ(r.pRefArray->m_capacity, 4);
        ResizeArray(r.pRefArray, 4);
        EXPECT_EQ(Describe(r), c.lengthened);
    }
    EXPECT_EQ(mixed->pRefArray->m_Array[1].pRefString->m_refCount, 3);  // the source's and two results'
}

// The walk reads each element as the call before it left it, wherever the
// storage has moved to; its count is the one it started with.
TEST_F(ArrayHofBuiltins, MapSeesTheArrayItWalksAsTheCallbackChangesIt) {
    RValue* a = Numbers({1, 2, 3});
    g_walked = a;
    EXPECT_EQ(Run(F_ArrayMap, {*a, Fn(RewriteAhead)}), "[10,20,1000]");
    g_walked = nullptr;
    EXPECT_THAT(g_seen, ElementsAre("1,0", "2,1", "100,2"));
    EXPECT_EQ(a->pRefArray->m_length, 1000);
}

TEST_F(ArrayHofBuiltins, CallbackThatEmptiesTheArrayIsSafe) {
    RValue* a = Numbers({1, 2, 3, 4, 5, 6, 7, 8, 9});
    g_walked = a;
    RValue kept = Call(F_ArrayFilter, {*a, Fn(Shrink)});
    EXPECT_EQ(g_seen.size(), 9u);  // the walk keeps its count, reading cleared slots
    EXPECT_EQ(kept.pRefArray->m_length, 9);
    g_walked = nullptr;
    EXPECT_EQ(a->pRefArray->m_length, 0);
}

}  // namespace
