// Plain array built-ins, called as the interpreter calls them: lengths, element
// access with element-cell pointers, two-dimensional writes, equality, creation,
// copy, resize, push/pop/shift, insert/delete and sorting (with the shared value
// ordering underneath).
#include "vm/error.h"
#include "core/array_builtins.h"

#include "core/builtin_call.h"
#include "core/array.h"
#include "core/conversion_builtins.h"
#include "core/console.h"
#include "core/ref_names.h"
#include "io/value_compare.h"
#include "core/device_log.h"
#include "core/value_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;

// The output hook is a plain function pointer and cannot carry state, so the captured lines live
// in this shared list. SetUp empties it for each test.
std::vector<std::string>& ConsoleLines() {
    static std::vector<std::string> lines;
    return lines;
}
void CaptureConsole(const char* text) { ConsoleLines().emplace_back(text); }
void DropDeviceLine(const char*) {}

// An element of an array under test: a number, a text or a nested array.
struct Elem {
    enum Type { kNumber, kText, kUndefined } type = kNumber;
    double number = 0;
    std::string text;
    Elem(double d) : number(d) {}
    // Needed besides the double constructor: a literal 0 converts equally well to double and to
    // const char*, so without an exact match for int, Array({0}) would be ambiguous.
    Elem(int i) : number(i) {}
    Elem(const char* s) : type(kText), text(s) {}
    static Elem Undefined() {
        Elem e(0);
        e.type = kUndefined;
        return e;
    }
};

// A description of an array's elements, nested arrays shown as "[...]".
std::string Describe(const RValue& v) {
    switch (KindOf(v)) {
    case VALUE_REAL: {
        char buf[32];
        // Six significant digits, so 1.000001 is shown as 1. Compare values directly where such a
        // difference matters.
        std::snprintf(buf, sizeof buf, "%g", v.val);
        return buf;
    }
    case VALUE_STRING: return "\"" + TextOf(v) + "\"";
    case VALUE_UNDEFINED: return "undefined";
    case VALUE_UNSET: return "unset";
    // Goes down into nested arrays with no guard against cycles, so it must not be given an array
    // that holds itself. A missing array and an empty one both give "[]".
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

// Calls the built-ins with console output captured and device log lines dropped. Values and
// callable objects made by the helpers are collected here and released in TearDown, so tests pass
// them around as plain copies and free nothing themselves.
class ArrayBuiltins : public ValueTest {
protected:
    void SetUp() override {
        ValueTest::SetUp();
        ConsoleLines().clear();
        m_previousOutput = g_pOutputFunc;
        m_previousSend = g_bSendDebuggerOutput;
        g_pOutputFunc = &CaptureConsole;
        g_bSendDebuggerOutput = false;
        m_previousHook = SetDeviceLogHook(&DropDeviceLine);
    }
    void TearDown() override {
        // Each kept value is released once, before the callable objects and before the base
        // fixture shuts down.
        for (RValue& v : m_values) FREE_RValue(&v);
        m_values.clear();
        for (ZZObjectBase* obj : m_objects) ZZObjectBase::Free(obj, false);
        m_objects.clear();
        g_pOutputFunc = m_previousOutput;
        g_bSendDebuggerOutput = m_previousSend;
        SetDeviceLogHook(m_previousHook);
        ValueTest::TearDown();
    }

    // A new array value of the elements, released at the end of the test.
    RValue* Array(std::initializer_list<Elem> elems) {
        RValue v = Undef();
        v.pRefArray = ARRAY_RefAlloc();
        v.kind = VALUE_ARRAY;
        int32_t i = 0;
        for (const Elem& e : elems) {
            // Stays undefined unless the element is a number or a text, which is how
            // Elem::Undefined() gets through.
            RValue cell = Undef();
            if (e.type == Elem::kNumber) cell = Num(e.number);
            if (e.type == Elem::kText) ZZCreateString(&cell, e.text.c_str());
            SET_RValue_Array(&v, &cell, nullptr, i++);
            // The local reference is given up after the write, so the array is left as the holder
            // of the text.
            FREE_RValue(&cell);
        }
        return Keep(v);
    }
    RValue* Text(const char* s) {
        RValue v = Undef();
        ZZCreateString(&v, s);
        return Keep(v);
    }
    // Takes over the caller's reference: the copy in the list is the one that gets released.
    // Keeping the same reference twice would release it twice.
    RValue* Keep(const RValue& v) {
        m_values.push_back(v);
        return &m_values.back();
    }
    // Calls the handler; the result is kept and released with the test.
    RValue Call(PFUNC_BUILTIN handler, std::vector<RValue> args, const char* name = "test_builtin") {
        // Returns a plain copy of the kept result, which stays usable until the test ends and must
        // not be freed by the test. The name shows up in messages that are built from the running
        // function, such as "test_builtin :: argument 0".
        return *Keep(CallBuiltin(handler, std::move(args), name));
    }
    // A callable object running the native handler.
    RValue Callable(PFUNC_BUILTIN handler) {
        auto* fn = new CScriptRef(0, VALUE_UNSET);
        fn->m_callCpp = handler;
        // The object is released through this list, so the RValue returned below is not passed to
        // Keep as well.
        m_objects.push_back(fn);
        RValue v{};
        v.pObj = fn;
        v.kind = VALUE_OBJECT;
        return v;
    }

    std::deque<RValue> m_values;  // stable addresses as values are added
    std::vector<ZZObjectBase*> m_objects;
    void (*m_previousOutput)(const char*) = nullptr;
    bool m_previousSend = false;
    DeviceLogHook m_previousHook = nullptr;
};

RValue Bool(bool b) {
    RValue v{};
    v.val = b ? 1.0 : 0.0;
    v.kind = VALUE_BOOL;
    return v;
}

TEST_F(ArrayBuiltins, LengthQueriesAnswerZeroForWhatIsNotThere) {
    RValue* grid = Array({1, 2});
    RValue* row = Array({7, 8, 9});
    // Replaces the number in slot 1, so grid becomes [1,[7,8,9]]: one row that is a number and one
    // that is an array.
    SET_RValue_Array(grid, row, nullptr, 1);
    EXPECT_EQ(CallReal(F_ArrayLength1D, {*grid}), 2);
    EXPECT_EQ(CallReal(F_ArrayLength1D, {Num(5)}), 0);
    EXPECT_EQ(CallReal(F_ArrayLength2D, {*grid, Num(1)}), 3);
    EXPECT_EQ(CallReal(F_ArrayLength2D, {*grid, Num(0)}), 0);   // element is a number
    EXPECT_EQ(CallReal(F_ArrayLength2D, {*grid, Num(-1)}), 0);
    EXPECT_EQ(CallReal(F_ArrayLength2D, {*grid, Num(2)}), 0);
    EXPECT_EQ(CallReal(F_ArrayHeight2D, {*grid}), 2);
    // Given a second argument, the height query looks at that element, and a number has no height.
    EXPECT_EQ(CallReal(F_ArrayHeight2D, {*grid, Num(0)}), 0);
    // Bad arguments to these queries are answered with 0 and never reported.
    EXPECT_FALSE(Display_Error_Occurred);
}

TEST_F(ArrayBuiltins, GetReadsElementsAndReportsRange) {
    RValue* a = Array({10, "x", 30});
    EXPECT_EQ(Describe(Call(F_ArrayGetSanitised, {*a, Num(1)})), "\"x\"");
    EXPECT_EQ(Describe(Call(F_ArrayGet, {*a, Num(2)})), "30");

    // A negative index appears in the message as the largest int32, 2147483647, not as -1. An
    // index past the end is shown as it was given.
    Call(F_ArrayGetSanitised, {*a, Num(-1)});
    EXPECT_THAT(LastError(), HasSubstr("array_get :: Index [2147483647] out of range [3]"));
    ResetErrors();
    Call(F_ArrayGet, {*a, Num(3)});
    EXPECT_THAT(LastError(), HasSubstr("array_get :: Index [3] out of range [3]"));
    ResetErrors();
    Call(F_ArrayGet, {Num(4), Num(0)});
    EXPECT_THAT(LastError(), HasSubstr("array_get :: argument 0 is not an array 0(00000000)"));
}

TEST_F(ArrayBuiltins, SetFormsWriteAndAnswerAsTheirNamesSay) {
    RValue* a = Array({1, 2, 3});
    // The three forms differ in what they answer: the plain one gives undefined, the pre form the
    // value just written, and the post form the value that was there before. Slot 2 goes from 3 to
    // 30, and the post form answers 3.
    EXPECT_EQ(KindOf(Call(F_ArraySet, {*a, Num(1), Num(20)})), VALUE_UNDEFINED);
    EXPECT_EQ(Describe(Call(F_ArraySetPre, {*a, Num(0), Num(10)})), "10");
    EXPECT_EQ(Describe(Call(F_ArraySetPost, {*a, Num(2), Num(30)})), "3");
    EXPECT_EQ(Describe(*a), "[10,20,30]");
    // Writing past the end grows the array.
    Call(F_ArraySet, {*a, Num(4), Num(50)});
    // The array had 3 elements and index 4 was written, so the skipped slot 3 is filled with 0.
    EXPECT_EQ(Describe(*a), "[10,20,30,0,50]");
    EXPECT_FALSE(Display_Error_Occurred);

    // The post form refuses index 9 as out of range, where the plain form grew the array for index
    // 4. The refusals must leave the array as it was, which is checked after the loop.
    struct Case {
        PFUNC_BUILTIN handler;
        std::vector<RValue> args;
        const char* message;
    } cases[] = {
        {F_ArraySet, {*a, Num(-1), Num(0)}, "array_set :: variable Index [-1] out of range [5]"},
        {F_ArraySet, {*a, Num(0)}, "array_set :: takes 3 arguments"},
        {F_ArraySet, {Num(1), Num(0), Num(0)}, "array_set :: argument 0 is not an array"},
        {F_ArraySetPre, {*a, Num(-2), Num(0)}, "array_set_pre :: variable Index [-2] out of range [5]"},
        {F_ArraySetPre, {Num(1), Num(0), Num(0)}, "array_set_pre :: argument 0 is not an array"},
        {F_ArraySetPost, {*a, Num(9), Num(0)}, "array_set_post :: variable Index [9] out of range [5]"},
        {F_ArraySetPost, {Num(1), Num(0), Num(0)}, "trying to index a variable which is not an array"},
    };
    for (const Case& c : cases) {
        // Without this a row that reported nothing would still match the message of the row before
        // it.
        ResetErrors();
        Call(c.handler, c.args);
        EXPECT_THAT(LastError(), HasSubstr(c.message));
    }
    EXPECT_EQ(Describe(*a), "[10,20,30,0,50]");
}

TEST_F(ArrayBuiltins, ElementPointersServeOnceAndForgedOnesAreRefused) {
    RValue* outer = Array({1, 2});
    // @@array_get@@ with prepare hands out a pointer to element 0, made an array.
    RValue ref = Call(F_ArrayGet, {*outer, Num(0), Bool(true)});
    ASSERT_EQ(KindOf(ref), VALUE_PTR);
    // The write goes through the pointer into slot 0 of outer, which by then holds an array.
    // Writing index 1 there makes it [0,42].
    Call(F_ArraySet, {ref, Num(1), Num(42)});
    EXPECT_FALSE(Display_Error_Occurred);
    EXPECT_EQ(Describe(*outer), "[[0,42],2]");

    // The same pointer a second time is stale and not followed.
    Call(F_ArraySet, {ref, Num(0), Num(7)});
    EXPECT_THAT(LastError(), HasSubstr("array_set :: argument 0 is not an array"));
    EXPECT_EQ(Describe(*outer), "[[0,42],2]");

    // A pointer made by ptr() from the cell's address carries no stamp.
    ResetErrors();
    RValue fresh = Call(F_ArrayGet, {*outer, Num(0), Bool(true)});
    RValue addr{};
    // Carries the bare address over as an integer, so that only the address, and nothing else
    // about the pointer, reaches ptr().
    addr.v64 = static_cast<int64_t>(reinterpret_cast<intptr_t>(fresh.ptr));
    addr.kind = VALUE_INT64;
    RValue forged = Call(F_Ptr, {addr});
    // Both pointers name the same cell, so the refusal below cannot be due to a wrong address.
    ASSERT_EQ(forged.ptr, fresh.ptr);
    Call(F_ArraySetPre, {forged, Num(0), Num(9)});
    EXPECT_THAT(LastError(), HasSubstr("array_set_pre :: argument 0 is not an array"));
    EXPECT_EQ(Describe(*outer), "[[0,42],2]");
    // array_get never follows a pointer, even a fresh one.
    ResetErrors();
    RValue another = Call(F_ArrayGet, {*outer, Num(0), Bool(true)});
    Call(F_ArrayGetSanitised, {another, Num(0)});
    EXPECT_THAT(LastError(), HasSubstr("array_get :: argument 0 is not an array 3("));
}

TEST_F(ArrayBuiltins, TwoDimensionalAccessGrowsBothLevels) {
    RValue* a = Array({});
    RValue* v = Text("v");
    // Index 2 grows the outer array to 3 elements and makes slot 2 a row; index 1 then grows that
    // row to 2. Skipped slots at both levels become 0.
    Call(F_ArraySet2D, {*a, Num(2), Num(1), *v});
    EXPECT_FALSE(Display_Error_Occurred);
    EXPECT_EQ(Describe(*a), "[0,0,[0,\"v\"]]");
    EXPECT_EQ(Describe(Call(F_ArrayGet2D, {*a, Num(2), Num(1)})), "\"v\"");
    EXPECT_EQ(Describe(Call(F_ArraySet2DPre, {*a, Num(2), Num(0), Num(5)})), "5");
    // The post form answers the 5 written by the call before it, while the row already holds 6.
    EXPECT_EQ(Describe(Call(F_ArraySet2DPost, {*a, Num(2), Num(0), Num(6)})), "5");
    EXPECT_EQ(Describe(*a), "[0,0,[6,\"v\"]]");
    // A row that is a number becomes an array when written to.
    Call(F_ArraySet2D, {*a, Num(0), Num(0), Num(1)});
    EXPECT_EQ(Describe(*a), "[[1],0,[6,\"v\"]]");
    EXPECT_FALSE(Display_Error_Occurred);

    // Reading through a row that is a number is an error, though writing to such a row turns it
    // into an array. The range in a message belongs to the level that failed: 3 for the rows and 2
    // for the columns. The match is case sensitive, so "2D" and "2d" must be kept as they are.
    struct Case {
        PFUNC_BUILTIN handler;
        std::vector<RValue> args;
        const char* message;
    } cases[] = {
        {F_ArrayGet2D, {*a, Num(1), Num(0)}, "array_get_2D :: first referenced entry is not an array"},
        {F_ArrayGet2D, {*a, Num(5), Num(0)}, "array_get_2d :: variable Index [5] out of range [3]"},
        {F_ArrayGet2D, {*a, Num(2), Num(4)}, "array_get_2d :: variable Index [4] out of range [2]"},
        {F_ArrayGet2D, {*a, Num(2)}, "array_get_2D :: takes 3 arguments"},
        {F_ArraySet2D, {*a, Num(0), Num(0)}, "array_set_2d :: takes 4 arguments"},
        {F_ArraySet2D, {Num(3), Num(0), Num(0), Num(0)}, "array_set_2d :: argument 0 is not an array"},
        {F_ArraySet2D, {*a, Num(-1), Num(0), Num(0)}, "array_set_2d :: variable Index [-1] out of range [3]"},
        {F_ArraySet2DPre, {*a, Num(2), Num(-3), Num(0)}, "array_set_2d_pre :: variable Index [-3] out of range [2]"},
        {F_ArraySet2DPost, {*a, Num(0)}, "array_set_2d_post :: takes 4 arguments"},
    };
    for (const Case& c : cases) {
        ResetErrors();
        Call(c.handler, c.args);
        EXPECT_THAT(LastError(), HasSubstr(c.message));
    }
    EXPECT_EQ(Describe(*a), "[[1],0,[6,\"v\"]]");
}

TEST_F(ArrayBuiltins, EqualityIsDeepAndFollowsTheValueOrdering) {
    RValue* a = Array({1, 0});
    // The first elements differ by 0.000001, which still counts as equal.
    RValue* b = Array({1.000001, 0});
    // Two separate arrays with the same contents, so the result is true only if elements are
    // compared and not array pointers.
    RValue* inner1 = Array({2, "s"});
    RValue* inner2 = Array({2, "s"});
    SET_RValue_Array(a, inner1, nullptr, 1);
    SET_RValue_Array(b, inner2, nullptr, 1);
    EXPECT_TRUE(Call(F_ArrayEquals, {*a, *b}).val != 0.0);
    EXPECT_FALSE(Call(F_ArrayEquals, {*Array({1}), *Array({1, 2})}).val != 0.0);
    EXPECT_FALSE(Call(F_ArrayEquals, {*Array({"a"}), *Array({"b"})}).val != 0.0);
    // Elements follow the value ordering, so the text "2" equals the number 2.
    EXPECT_TRUE(Call(F_ArrayEquals, {*Array({"2"}), *Array({2})}).val != 0.0);
    EXPECT_FALSE(Display_Error_Occurred);
    // The call still answers a proper false besides the error, so a script gets a bool in either
    // case.
    RValue r = Call(F_ArrayEquals, {*a, *Text("x")});
    EXPECT_EQ(KindOf(r), VALUE_BOOL);
    EXPECT_EQ(r.val, 0.0);
    EXPECT_THAT(LastError(), HasSubstr("test_builtin :: argument 1 is not an array"));

    // Arrays that hold themselves compare without running off the stack.
    RValue* selfA = Array({1});
    RValue* selfB = Array({1});
    // Slot 0 of the array now refers to the array itself, so a comparison that simply descends
    // would never reach an end. The answer for such a pair is false.
    SET_RValue_Array(selfA, selfA, nullptr, 0);
    SET_RValue_Array(selfB, selfB, nullptr, 0);
    ResetErrors();
    EXPECT_EQ(Call(F_ArrayEquals, {*selfA, *selfB}).val, 0.0);
    SET_RValue_Array(selfA, Keep(Num(0)), nullptr, 0);  // break the cycles for the release
    SET_RValue_Array(selfB, Keep(Num(0)), nullptr, 0);
}

TEST_F(ArrayBuiltins, CreateFillsWithZeroOrTheFillValue) {
    EXPECT_EQ(Describe(Call(F_ArrayCreate, {Num(3)})), "[0,0,0]");
    EXPECT_EQ(Describe(Call(F_ArrayCreate, {Num(2), *Text("f")})), "[\"f\",\"f\"]");
    EXPECT_EQ(Describe(Call(F_ArrayCreate, {Num(3), Num(2.5)})), "[2.5,2.5,2.5]");
    EXPECT_EQ(Describe(Call(F_ArrayCreate, {Num(9), Num(-1)})), "[-1,-1,-1,-1,-1,-1,-1,-1,-1]");
    EXPECT_EQ(Describe(Call(F_ArrayCreate, {Num(0), Num(1)})), "[]");
    // A negative size gives an empty array, as does a call without arguments; neither is an error.
    EXPECT_EQ(Describe(Call(F_ArrayCreate, {Num(-2), Num(1)})), "[]");
    EXPECT_EQ(Describe(Call(F_ArrayCreate, {})), "[]");
    // A new array is marked with the owner that is current at the time of the call.
    g_CurrentArrayOwner = 77;
    EXPECT_EQ(Call(F_ArrayCreate, {Num(1)}).pRefArray->m_Owner, 77);
}

TEST_F(ArrayBuiltins, CopyTakesSignedRangesFromEitherEnd) {
    // A negative index counts from the end and a negative length walks backwards. Index -1 of 4
    // elements is 3, so a length of -2 reads slots 3 and 2 and gives 4, 3. A destination of -1
    // starts at slot 3 and grows the array to 5. Source 2 with length 10 is cut to the 2 elements
    // that are there.
    struct Case {
        std::initializer_list<Elem> dest;
        double destIndex, srcIndex, length;
        const char* expected;
    } cases[] = {
        {{0, 0, 0}, 0, 0, 2, "[1,2,0]"},
        {{0, 0, 0}, 0, -1, -2, "[4,3,0]"},      // last two, last first
        {{9, 9, 9, 9}, -1, 0, 2, "[9,9,9,1,2]"},  // destination from its end
        {{}, 1, 2, 10, "[0,3,4]"},
        {{5}, 0, 1, 0, "[5]"},
        {{5}, 0, 10, -1, "[4]"},  // source index cut to the last element
    };
    for (const Case& c : cases) {
        // Fresh arrays for each row, because the copy changes the destination. The source has to
        // come out unchanged.
        RValue* src = Array({1, 2, 3, 4});
        RValue* dest = Array(c.dest);
        Call(F_ArrayCopy, {*dest, Num(c.destIndex), *src, Num(c.srcIndex), Num(c.length)});
        EXPECT_EQ(Describe(*dest), c.expected) << c.destIndex << " " << c.srcIndex << " " << c.length;
        EXPECT_EQ(Describe(*src), "[1,2,3,4]");
    }
    EXPECT_FALSE(Display_Error_Occurred);
    Call(F_ArrayCopy, {*Array({}), Num(0), *Array({})});
    EXPECT_THAT(LastError(), HasSubstr("array_copy :: takes 5 arguments"));
}

TEST_F(ArrayBuiltins, CopyWithinOneArrayReadsTheOriginalElements) {
    RValue* a = Array({1, 2, 3, 4});
    Call(F_ArrayCopy, {*a, Num(0), *a, Num(1), Num(3)});
    EXPECT_EQ(Describe(*a), "[2,3,4,4]");
    RValue* b = Array({1, 2, 3, 4});
    // Copying upwards slot by slot would read back what it had just written and give [1,1,1,1], so
    // the source elements have to be taken before they are overwritten.
    Call(F_ArrayCopy, {*b, Num(1), *b, Num(0), Num(3)});
    EXPECT_EQ(Describe(*b), "[1,1,2,3]");
    RValue* c = Array({1, "s", 3});
    // Slot 2 is both the first one written and the last one read, so the final 3 shows that the
    // original was used even though the array grew to 5.
    Call(F_ArrayCopy, {*c, Num(2), *c, Num(0), Num(3)});  // grows while copying
    EXPECT_EQ(Describe(*c), "[1,\"s\",1,\"s\",3]");
}

TEST_F(ArrayBuiltins, ResizeShrinksToUndefinedAndGrowsWithZero) {
    RValue* a = Array({1, "two", 3, 4});
    Call(F_ArrayResize, {*a, Num(2)});
    EXPECT_EQ(Describe(*a), "[1,\"two\"]");
    // The slots given up by the shrink were set to undefined and come back as such, while slots
    // the array never had start as 0, as the next growth to 6 shows.
    Call(F_ArrayResize, {*a, Num(4)});
    EXPECT_EQ(Describe(*a), "[1,\"two\",undefined,undefined]");
    Call(F_ArrayResize, {*a, Num(6)});
    EXPECT_EQ(Describe(*a), "[1,\"two\",undefined,undefined,0,0]");
    // A negative size empties the array and reports nothing.
    Call(F_ArrayResize, {*a, Num(-3)});
    EXPECT_EQ(Describe(*a), "[]");
    ResizeArray(a->pRefArray, 1);
    EXPECT_EQ(a->pRefArray->m_length, 1);
}

TEST_F(ArrayBuiltins, PushPopAndShift) {
    RValue* a = Array({1});
    Call(F_ArrayPush, {*a, Num(2), *Text("three"), Num(4)});
    EXPECT_EQ(Describe(*a), "[1,2,\"three\",4]");
    // A push marks the array to grow by half as much again.
    EXPECT_NE(a->pRefArray->m_flags & ARRAY_FLAG_GROW_BY_HALF, 0u);
    EXPECT_EQ(Describe(Call(F_ArrayPop, {*a})), "4");
    EXPECT_EQ(Describe(Call(F_ArrayShift, {*a})), "1");
    EXPECT_EQ(Describe(*a), "[2,\"three\"]");
    EXPECT_EQ(Describe(Call(F_ArrayShift, {*a})), "2");
    EXPECT_EQ(Describe(Call(F_ArrayPop, {*a})), "\"three\"");
    // The pops and shifts above have emptied a; this is only another name for it.
    RValue* empty = a;
    // Taking from an empty array answers undefined and leaves the length at 0, where subtracting
    // one regardless would give -1.
    EXPECT_EQ(KindOf(Call(F_ArrayPop, {*empty})), VALUE_UNDEFINED);
    EXPECT_EQ(KindOf(Call(F_ArrayShift, {*empty})), VALUE_UNDEFINED);
    EXPECT_EQ(empty->pRefArray->m_length, 0);
    EXPECT_FALSE(Display_Error_Occurred);

    a->pRefArray->m_flags |= ARRAY_FLAG_IMMUTABLE;
    Call(F_ArrayPush, {*a, Num(1)});
    EXPECT_THAT(LastError(), HasSubstr("test_builtin :: argument 0 cannot be an immutable array"));
    // Takes the mark off again, so teardown sees an ordinary array.
    a->pRefArray->m_flags &= ~ARRAY_FLAG_IMMUTABLE;
}

TEST_F(ArrayBuiltins, InsertCountsNegativeIndicesFromTheEnd) {
    // A negative index has the length added: -1 becomes 3 - 1 = 2, so the new elements go in front
    // of the last one, and -9 is still below zero and is cut to 0. Index 5 lies past the end, so
    // slots 3 and 4 are filled with 0 first.
    struct Case {
        double index;
        const char* expected;
    } cases[] = {
        {0, "[\"x\",\"y\",1,2,3]"}, {1, "[1,\"x\",\"y\",2,3]"}, {-1, "[1,2,\"x\",\"y\",3]"},
        {-9, "[\"x\",\"y\",1,2,3]"}, {3, "[1,2,3,\"x\",\"y\"]"}, {5, "[1,2,3,0,0,\"x\",\"y\"]"},
    };
    for (const Case& c : cases) {
        RValue* a = Array({1, 2, 3});
        Call(F_ArrayInsert, {*a, Num(c.index), *Text("x"), *Text("y")});
        EXPECT_EQ(Describe(*a), c.expected) << c.index;
    }
    EXPECT_FALSE(Display_Error_Occurred);
    Call(F_ArrayInsert, {*Array({1}), Num(0)});
    EXPECT_THAT(LastError(), HasSubstr("array_insert :: takes at least 3 arguments."));
}

TEST_F(ArrayBuiltins, DeleteTakesSignedRangesAndWarnsOutsideTheArray) {
    // Index 1 with count -2 removes slots 1 and 0. A count of 10 from index 1 is cut to the 3
    // elements that are there. Index 4 and index -5, which resolves to -1, fall outside 4 elements
    // and warn, as does any index into an empty array tried here. A count of 0 removes nothing and
    // does not warn.
    struct Case {
        std::initializer_list<Elem> elems;
        double index, count;
        const char* expected;
        bool warns;
    } cases[] = {
        {{1, 2, 3, 4}, 1, -2, "[3,4]", false},
        {{1, 2, 3, 4}, 4, 1, "[1,2,3,4]", true},
        {{1, 2, 3, 4}, 1, 10, "[1]", false},
        {{1, 2, 3, 4}, -1, 1, "[1,2,3]", false},
        {{1, 2, 3, 4}, -5, 1, "[1,2,3,4]", true},
        {{1, 2, 3, 4}, 2, 0, "[1,2,3,4]", false},
        {{1, "b", 3, 4}, 0, 2, "[3,4]", false},
        {{}, 0, 1, "[]", true},
    };
    for (const Case& c : cases) {
        // The captured lines are compared as a whole, so a warning from an earlier row must not
        // remain.
        ConsoleLines().clear();
        RValue* a = Array(c.elems);
        Call(F_ArrayDelete, {*a, Num(c.index), Num(c.count)});
        EXPECT_EQ(Describe(*a), c.expected) << c.index << " " << c.count;
        if (c.warns)
            EXPECT_EQ(ConsoleLines(), std::vector<std::string>{"array_delete :: index is not within the array bounds.\n"});
        else
            EXPECT_TRUE(ConsoleLines().empty());
    }
    // Being outside the bounds is only a console warning; a missing argument is an error.
    EXPECT_FALSE(Display_Error_Occurred);
    Call(F_ArrayDelete, {*Array({1}), Num(0)});
    EXPECT_THAT(LastError(), HasSubstr("array_delete :: takes 3 arguments."));
}

TEST(ArrayRangeRule, ResolvesOffsetsAndSignedLengths) {
    // Offset 2 with length -10 can walk back over slots 2, 1 and 0, so the count is 3 and the step
    // -1. Fractions are cut off, so 1.7 and 1.9 both become 1, and NaN counts as offset 0. Offset
    // 0 of an empty array is accepted with a count of 0.
    struct Case {
        double offset, length;
        int32_t arrayLength;
        bool ok;
        int32_t start, count, step;
    } cases[] = {
        {0, 4, 4, true, 0, 4, 1},   {2, -10, 4, true, 2, 3, -1}, {-1, -2, 4, true, 3, 2, -1},
        {4, 1, 4, false, 0, 0, 1},  {-4, 2, 4, true, 0, 2, 1},   {NAN, 2, 4, true, 0, 2, 1},
        {0, 3, 0, true, 0, 0, 1},   {1.7, 1.9, 4, true, 1, 1, 1},
    };
    for (const Case& c : cases) {
        ArrayRange r;
        // A start that no row expects, so a call that answers true without filling in the range is
        // noticed.
        r.start = -99;
        const bool ok = ArrayResolveRange(c.offset, c.length, c.arrayLength, false, "", &r);
        EXPECT_EQ(ok, c.ok) << c.offset << " " << c.length;
        // After a refusal the range fields are not compared, so the zeros in that row carry no
        // meaning.
        if (!ok) continue;
        EXPECT_EQ(r.start, c.start) << c.offset << " " << c.length;
        EXPECT_EQ(r.count, c.count) << c.offset << " " << c.length;
        EXPECT_EQ(r.step, c.step) << c.offset << " " << c.length;
    }
}

// ---- sorting ----

// Comparators that run as callable objects.
void DescendingComparator(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The swapped difference makes the larger value come first. Any argument count other than 2
    // answers 0, which would leave the array unsorted and fail the test.
    result.val = argc == 2 ? args[1].val - args[0].val : 0.0;
    result.kind = VALUE_REAL;
}
// Shared by the comparators below, which are plain functions and have no state of their own. A
// test sets it to 0 before each sort that counts calls.
int g_calls = 0;
void ThrowingComparator(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Ordering 6 elements takes at least 5 comparisons, so the fifth call is reached with the
    // array used below.
    if (++g_calls == 5) throw std::runtime_error("comparator failed");
    result.val = args[0].val - args[1].val;
    result.kind = VALUE_REAL;
}
void InconsistentComparator(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // The answers run 0, 1, -1 and repeat, which no real order can satisfy.
    result.val = (++g_calls % 3) - 1;  // -1, 0, 1 regardless of the arguments
    result.kind = VALUE_REAL;
}
RValue* g_sortedArray = nullptr;
void ShrinkingComparator(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Empties the array being sorted on its first call.
    if (++g_calls == 1) ResizeArray(g_sortedArray->pRefArray, 0);
    result.val = args[0].val - args[1].val;
    result.kind = VALUE_REAL;
}

// Reads val without looking at the kind, so it is only for arrays of numbers.
std::vector<double> Numbers(const RValue& a) {
    std::vector<double> out;
    for (int32_t i = 0; i < a.pRefArray->m_length; ++i) out.push_back(a.pRefArray->m_Array[i].val);
    return out;
}

TEST_F(ArrayBuiltins, SortsWithTheBuiltInOrders) {
    // The text "2" is compared by its number here and lands between 1 and 3.
    RValue* mixed = Array({3, "2", 1});
    Call(F_ArraySort, {*mixed, Bool(true)});
    EXPECT_EQ(Describe(*mixed), "[1,\"2\",3]");
    // A bool in place of a comparator picks the direction: true sorts upwards and false downwards.
    // The repeated word must come out twice.
    RValue* words = Array({"pear", "apple", "fig", "apple"});
    Call(F_ArraySort, {*words, Bool(false)});
    EXPECT_EQ(Describe(*words), "[\"pear\",\"fig\",\"apple\",\"apple\"]");
    // NaNs and undefined answer "no order": every element stays.
    RValue* odd = Array({2, Elem::Undefined(), 1, 3});
    // Turns the undefined slot into a NaN in place; an undefined is then added at the end. Only
    // the length is checked afterwards, since no particular order follows from such values.
    odd->pRefArray->m_Array[1].val = NAN;
    odd->pRefArray->m_Array[1].kind = VALUE_REAL;
    SET_RValue_Array(odd, Keep(Undef()), nullptr, 4);
    Call(F_ArraySort, {*odd, Bool(true)});
    EXPECT_EQ(odd->pRefArray->m_length, 5);
    EXPECT_FALSE(Display_Error_Occurred);
}

TEST_F(ArrayBuiltins, SortsWithAComparatorAndSurvivesBadOnes) {
    RValue* a = Array({5, 1, 4, 2, 3});
    Call(F_ArraySort, {*a, Callable(DescendingComparator)});
    EXPECT_EQ(Describe(*a), "[5,4,3,2,1]");

    // A comparator that throws leaves the array as it was.
    g_calls = 0;
    RValue* b = Array({5, 1, 4, 2, 3, "s"});
    EXPECT_THROW(Call(F_ArraySort, {*b, Callable(ThrowingComparator)}), std::runtime_error);
    g_pFunction = nullptr;  // the throwing call did not restore it
    EXPECT_EQ(Describe(*b), "[5,1,4,2,3,\"s\"]");

    // One that answers at random keeps every element.
    g_calls = 0;
    std::vector<double> values;
    // 17 and 40 share no factor, so this gives each number from 0 to 39 once in mixed order: 0,
    // 17, 34, 11 and so on. A lost or doubled element therefore changes the list.
    for (int i = 0; i < 40; ++i) values.push_back((i * 17) % 40);
    RValue* c = Array({});
    for (size_t i = 0; i < values.size(); ++i) SET_RValue_Array(c, Keep(Num(values[i])), nullptr, static_cast<int>(i));
    Call(F_ArraySort, {*c, Callable(InconsistentComparator)});
    std::vector<double> after = Numbers(*c);
    // Both lists are sorted before the comparison because the order after such a comparator is not
    // fixed; only the contents are.
    std::sort(after.begin(), after.end());
    std::sort(values.begin(), values.end());
    EXPECT_EQ(after, values);

    // One that empties the array mid-sort leaves an empty array, not a crash.
    g_calls = 0;
    RValue* d = Array({3, "x", 1});
    // The comparator gets just the two elements, so it reaches the array through this pointer. It
    // is cleared after the sort because the array is released with the test.
    g_sortedArray = d;
    Call(F_ArraySort, {*d, Callable(ShrinkingComparator)});
    EXPECT_EQ(Describe(*d), "[]");
    g_sortedArray = nullptr;

    // Neither a bool nor a callable.
    Call(F_ArraySort, {*a, *Text("up")});
    EXPECT_THAT(LastError(), HasSubstr("test_builtin :: argument 1 is neither a method or a function"));
    // A refused comparator leaves the array in the order of the first sort.
    EXPECT_EQ(Describe(*a), "[5,4,3,2,1]");
}

// ---- the shared value ordering ----

TEST(ValueOrdering, ComparesAcrossKinds) {
    auto i32 = [](int32_t n) {
        RValue v{};
        v.v32 = n;
        v.kind = VALUE_INT32;
        return v;
    };
    auto i64 = [](int64_t n) {
        RValue v{};
        v.v64 = n;
        v.kind = VALUE_INT64;
        return v;
    };
    auto ref = [](uint32_t type, int32_t index) {
        RValue v{};
        v.v64 = MakeRef(type, index);
        v.kind = VALUE_REF;
        return v;
    };
    // These hold the texts used in the table, so they have to outlive the loop over it.
    Val s2("2"), sAbc("abc"), sAbd("abd"), sTrue("true");
    // 0 means equal, -1 and 1 give the order, and -2 means there is none, as for NaN or for
    // undefined against a number. Text that is no number answers 1 against a number from either
    // side, so swapping the operands does not always flip the sign. Equal infinities need care,
    // since their difference is NaN. Between references the type outweighs the index: index 1
    // comes before index 0 here.
    struct Case {
        RValue a, b;
        int32_t expected;
    } cases[] = {
        {Num(1), Num(1.000001), 0},
        {Num(1), Num(2), -1},
        {Num(NAN), Num(1), -2},
        {Num(INFINITY), Num(INFINITY), 0},
        {Num(-INFINITY), Num(INFINITY), -1},
        {Num(3), i32(3), 0},
        {i32(4), Num(3), 1},
        {Num(5), i64(6), -1},
        {s2.v, Num(2), 0},
        {Num(3), s2.v, 1},
        {sAbc.v, Num(1), 1},   // not a number
        {Num(1), sAbc.v, 1},
        {sAbc.v, sAbd.v, -1},
        {sTrue.v, Bool(true), 0},
        {s2.v, i64(2), 0},
        {i32(-1), i32(1), -1},
        {ref(REFID_SPRITE, 1), ref(REFID_SOUND, 0), -1},
        {i32(1), i64(1), 0},
        {i64(7), i64(7), 0},
        {i64(7), i64(9), -1},
        {Undef(), Undef(), 0},
        {Undef(), Num(1), -2},
        {Num(1), Undef(), -2},
        {Bool(true), Num(1), 0},
    };
    // The tolerance is 0.00001, so 1 and 1.000001, which are 0.000001 apart, compare as equal.
    for (const Case& c : cases)
        EXPECT_EQ(ZZCompareVal(&c.a, &c.b, 0.00001, false), c.expected)
            << KindOf(c.a) << " vs " << KindOf(c.b);
}

}  // namespace
