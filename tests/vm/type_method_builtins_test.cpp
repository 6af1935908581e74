// The type-test built-ins over every kind of value, and the method built-ins:
// function ids of method values, their bound self, and calls with a run of an
// array's elements.
#include "core/array.h"
#include "core/ref_names.h"
#include "core/type_builtins.h"
#include "instance/instance.h"
#include "js_fixture.h"
#include "vm/function_registry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

using namespace jsfix;

// Shared between the recorder and the tests. A test that has to tell "called with no arguments"
// from "not called" first stores {-99}: a call replaces it, even with an empty list, and a refused
// call leaves it in place.
std::vector<double> g_received;

// Records the numbers it was called with and returns how many there were.
void F_Recorder(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Cleared first, so the list holds just the latest call. The loop reads val whatever the kind
    // of the argument, so the numbers are right for reals, which is what the arrays of these tests
    // hold.
    g_received.clear();
    for (int i = 0; i < argc; ++i) g_received.push_back(args[i].val);
    result.val = argc;
    result.kind = VALUE_REAL;
}
// Gives -1, which the recorder's argument count cannot be, so a call that reached the wrong id
// would show in the result.
void F_Other(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result.val = -1;
    result.kind = VALUE_REAL;
}

// Runs one type test on a copy of the value. The result starts as undefined, so a built-in that
// forgets to write it, or answers with a number instead of a bool, fails the kind check here. That
// check does not stop the test; the answer is still returned to the caller.
bool AskType(PFUNC_BUILTIN test, const RValue& value) {
    RValue arg = value;
    RValue result = Undefined();
    test(result, nullptr, nullptr, 1, &arg);
    EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_BOOL));
    return result.val != 0.0;
}

// Gives each test a function table with two known built-ins and an empty record of received
// numbers. The helpers build values into an Owned holder supplied by the test, so the holder has
// to live as long as any row or argument list that uses its value.
class TypeMethodTest : public JSTest {
protected:
    void SetUp() override {
        JSTest::SetUp();
        FINALIZE_Code_Function();
        Function_Add("other_builtin", F_Other, 0, false);
        Function_Add("recorder", F_Recorder, -1, false);
        // Has to follow the recorder's registration directly: the newest function has the id one
        // below the count. Another Function_Add placed between the two lines would make this the
        // id of that function.
        m_recorderId = the_numb - 1;
        g_received.clear();
    }
    void TearDown() override {
        FINALIZE_Code_Function();
        JSTest::TearDown();
    }

    // An owned array of the numbers.
    void MakeArray(Owned& holder, const std::vector<double>& numbers) {
        // The kind and the new array are set before the first store, because SET_RValue_Array
        // writes through this value. With no numbers the loop does not run and an array without
        // elements remains, which the method call test uses.
        holder.v.kind = VALUE_ARRAY;
        holder.v.flags = 0;
        holder.v.pRefArray = ARRAY_RefAlloc();
        for (size_t i = 0; i < numbers.size(); ++i) {
            RValue n = Real(numbers[i]);
            SET_RValue_Array(&holder.v, &n, nullptr, static_cast<int>(i));
        }
    }

    // A method value for a function id with an undefined context.
    void MethodOf(Owned& holder, int32_t id) {
        // The context comes first and the function id second. An undefined context makes the
        // method unbound; tests that need a bound self call F_Method themselves with an object in
        // the first place.
        RValue args[2] = {Undefined(), Real(id)};
        F_Method(holder.v, nullptr, nullptr, 2, args);
    }

    int32_t m_recorderId = -1;
};

TEST_F(TypeMethodTest, KindTestsOverEveryKind) {
    Owned text(Undefined());
    ZZCreateString(&text.v, "12");
    Owned array;
    MakeArray(array, {1});
    ZZObjectBase* s = NewStruct();
    Owned method;
    MethodOf(method, m_recorderId);
    RValue ptr = Undefined();
    // The variable's own address serves as the pointer, so it refers to something that exists for
    // the whole test.
    ptr.ptr = &ptr;
    ptr.kind = VALUE_PTR;
    RValue handle = Undefined();
    handle.v64 = MakeRef(REFID_INSTANCE, 100001);
    handle.kind = VALUE_REF;
    RValue flagged = Real(1);
    flagged.kind |= 0x80000000u;  // a flag bit in the kind word's top byte

    // The flags are filled by position, in the order in which the loop below asks the type tests.
    // A row with too few flags still compiles and leaves its last ones false, so a new column must
    // be added to every row.
    struct Row {
        const char* what;
        RValue value;
        bool real, numeric, boolean, isArray, string, isPtr, undefined, int32, int64, isStruct, isMethod, isHandle;
    };
    // Kinds overlap here: int32, int64, bool and handle are numeric without being real, and a
    // method also counts as a struct. An object value with a null pointer is neither, so the kind
    // alone does not decide those two tests.
    const Row rows[] = {
        {"real", Real(2.5), true, true, false, false, false, false, false, false, false, false, false, false},
        {"int32", Int32(3), false, true, false, false, false, false, false, true, false, false, false, false},
        {"int64", Int64(3), false, true, false, false, false, false, false, false, true, false, false, false},
        {"bool", Bool(true), false, true, true, false, false, false, false, false, false, false, false, false},
        {"handle", handle, false, true, false, false, false, false, false, false, false, false, false, true},
        {"string", text.v, false, false, false, false, true, false, false, false, false, false, false, false},
        {"array", array.v, false, false, false, true, false, false, false, false, false, false, false, false},
        {"ptr", ptr, false, false, false, false, false, true, false, false, false, false, false, false},
        {"undefined", Undefined(), false, false, false, false, false, false, true, false, false, false, false, false},
        {"struct", Object(s), false, false, false, false, false, false, false, false, false, true, false, false},
        {"method", method.v, false, false, false, false, false, false, false, false, false, true, true, false},
        {"null object", Object(nullptr), false, false, false, false, false, false, false, false, false, false, false,
         false},
        // The exact tests compare the whole word; the kind tests only its low 24 bits.
        {"flagged real", flagged, false, true, false, false, false, false, false, false, false, false, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(AskType(F_IsReal, r.value), r.real);
        EXPECT_EQ(AskType(F_IsNumeric, r.value), r.numeric);
        EXPECT_EQ(AskType(F_IsBool, r.value), r.boolean);
        EXPECT_EQ(AskType(F_IsArray, r.value), r.isArray);
        EXPECT_EQ(AskType(F_IsString, r.value), r.string);
        EXPECT_EQ(AskType(F_IsPtr, r.value), r.isPtr);
        EXPECT_EQ(AskType(F_IsUndefined, r.value), r.undefined);
        EXPECT_EQ(AskType(F_IsInt32, r.value), r.int32);
        EXPECT_EQ(AskType(F_IsInt64, r.value), r.int64);
        EXPECT_EQ(AskType(F_IsStruct, r.value), r.isStruct);
        EXPECT_EQ(AskType(F_IsMethod, r.value), r.isMethod);
        EXPECT_EQ(AskType(F_IsHandle, r.value), r.isHandle);
    }

    // An instance is no struct.
    auto instance = std::make_unique<CInstance>(100077);
    // Both values are wrapped by the same Object helper, so the answer has to come from the object
    // pointed to and not from the kind.
    EXPECT_FALSE(AskType(F_IsStruct, Object(instance.get())));
    EXPECT_TRUE(AskType(F_IsStruct, Object(NewStruct())));
}

TEST_F(TypeMethodTest, NaNAndInfinityLeaveTheErrorStateAlone) {
    Owned twelve(Undefined());
    ZZCreateString(&twelve.v, "12");
    Owned word(Undefined());
    ZZCreateString(&word.v, "abc");
    Owned infText(Undefined());
    ZZCreateString(&infText.v, "inf");
    Owned array;
    MakeArray(array, {1, 2});
    const double inf = std::numeric_limits<double>::infinity();

    struct Row {
        const char* what;
        RValue value;
        bool nan, infinity;
    };
    // Values that have no number, such as undefined, an array, a struct or the text "abc", count
    // as NaN, while the text "12" does not because it converts. None of the rows is both NaN and
    // infinite.
    const Row rows[] = {
        {"undefined", Undefined(), true, false},
        {"array", array.v, true, false},
        {"struct", Object(NewStruct()), true, false},
        {"text of a number", twelve.v, false, false},
        {"text of a word", word.v, true, false},
        {"NaN", Real(std::nan("")), true, false},
        {"int32", Int32(5), false, false},
        {"minus infinity", Real(-inf), false, true},
        {"infinity", Real(inf), false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ResetShownErrors();
        // Reset for each row, so an error raised by one value is not blamed on the next. The
        // checks after the two calls also require error suppression to be off again, since leaving
        // it on would hide later errors.
        Code_Error_Occured = false;
        EXPECT_EQ(AskType(F_IsNaN, r.value), r.nan);
        EXPECT_EQ(AskType(F_IsInf, r.value), r.infinity);
        EXPECT_FALSE(Code_Error_Occured);
        EXPECT_FALSE(g_fSuppressErrors);
        EXPECT_FALSE(Display_Error_Occurred);
    }
    // A text is infinite as the reader converts it.
    RValue convertedInf = infText.v;
    double direct = 0;
    {
        // Errors are suppressed around the direct conversion and the error flag is cleared after
        // it, so a text the reader rejects leaves no trace. The expected answer is whatever this
        // conversion gives, so the test does not fix whether "inf" reads as infinity.
        g_fSuppressErrors = true;
        direct = ZZGetReal(&convertedInf, 0);
        g_fSuppressErrors = false;
        Code_Error_Occured = false;
    }
    EXPECT_EQ(AskType(F_IsInf, infText.v), std::isinf(direct));
}

TEST_F(TypeMethodTest, CallableIds) {
    // Using slot 3 leaves slot 2 empty and slot 4 past the last script, which gives the table
    // below a rejected id on each side of the accepted one.
    AddScript(3, "vql_Script_Three", false);
    struct Row {
        RValue value;
        bool callable;
    };
    const Row rows[] = {
        {Real(m_recorderId), true},
        {Int32(0), true},
        {Real(the_numb), false},  // past the built-ins, below the scripts
        {Real(FUNCTION_ID_SCRIPT_BASE + 3), true},
        {Int64(FUNCTION_ID_SCRIPT_BASE + 3), true},
        {Real(FUNCTION_ID_SCRIPT_BASE + 2), false},  // an empty slot
        {Real(FUNCTION_ID_SCRIPT_BASE + 4), false},
        {Real(-1), false},
        {Undefined(), false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "value " << r.value.val << " kind " << r.value.kind);
        EXPECT_EQ(AskType(F_IsCallable, r.value), r.callable);
    }
    RValue scriptRef = Undefined();
    scriptRef.v64 = MakeRef(REFID_SCRIPT, FUNCTION_ID_SCRIPT_BASE + 3);
    scriptRef.kind = VALUE_REF;
    EXPECT_TRUE(AskType(F_IsCallable, scriptRef));
    // Copies the script reference so that the kind stays VALUE_REF and just the packed type and
    // index change. Index 0 would be callable as a plain number, as the Int32(0) row shows, so the
    // refusal comes from the reference's type.
    RValue spriteRef = scriptRef;
    spriteRef.v64 = MakeRef(REFID_SPRITE, 0);
    EXPECT_FALSE(AskType(F_IsCallable, spriteRef));
}

TEST_F(TypeMethodTest, BuiltInMethodsAreCachedUnboundAndFreshWhenBound) {
    Owned a;
    Owned b;
    MethodOf(a, m_recorderId);
    MethodOf(b, m_recorderId);
    ASSERT_TRUE(JS_IsCallable(&a.v));
    // Two unbound requests for the same built-in give one shared object. The bound ones below must
    // differ, even with the same self, because the self is stored in the function object.
    EXPECT_EQ(a.v.pObj, b.v.pObj);
    EXPECT_EQ(static_cast<CScriptRef*>(a.v.pObj)->m_callCpp, F_Recorder);

    ZZObjectBase* s = NewStruct();
    RValue args[2] = {Object(s), Real(m_recorderId)};
    Owned c;
    Owned d;
    F_Method(c.v, nullptr, nullptr, 2, args);
    F_Method(d.v, nullptr, nullptr, 2, args);
    EXPECT_NE(c.v.pObj, d.v.pObj);
    EXPECT_NE(c.v.pObj, a.v.pObj);
    EXPECT_EQ(static_cast<CScriptRef*>(c.v.pObj)->m_boundThis.pObj, s);

    // Bit 24 set on an id past the built-ins: the result stays as it was.
    RValue flagged[2] = {Undefined(), Real(0x1000000 + 70000)};
    Owned untouched;
    F_Method(untouched.v, nullptr, nullptr, 2, flagged);
    EXPECT_EQ(KindOf(untouched.v), VALUE_UNDEFINED);

    // An extension function id: a function object without a handler.
    Owned ext;
    MethodOf(ext, FUNCTION_ID_EXTENSION_BASE + 7);
    ASSERT_TRUE(JS_IsCallable(&ext.v));
    // The stored id is relative to the extension base: the base plus 7 is kept as 7.
    EXPECT_EQ(static_cast<CScriptRef*>(ext.v.pObj)->m_extensionFunctionId, 7);
    EXPECT_EQ(static_cast<CScriptRef*>(ext.v.pObj)->m_callCpp, nullptr);
}

TEST_F(TypeMethodTest, MethodGetIndexNamesBuiltInsAndScripts) {
    AddScript(0, "vql_Script_Zero", false);
    AddScript(2, "vql_Script_Two", false);
    Owned builtin;
    MethodOf(builtin, m_recorderId);
    Owned script;
    MethodOf(script, FUNCTION_ID_SCRIPT_BASE + 2);
    Owned ext;
    MethodOf(ext, FUNCTION_ID_EXTENSION_BASE + 1);

    struct Row {
        const char* what;
        RValue value;
        int32_t index;
    };
    // A script's index comes back with the script base still added, so slot 2 gives the base plus
    // 2. An extension function is still a method, so it gives a script reference with index -1 and
    // not undefined.
    const Row rows[] = {
        {"built-in", builtin.v, m_recorderId},
        {"script", script.v, FUNCTION_ID_SCRIPT_BASE + 2},
        {"extension function", ext.v, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        RValue arg = r.value;
        RValue result = Undefined();
        F_MethodGetIndex(result, nullptr, nullptr, 1, &arg);
        ASSERT_EQ(KindOf(result), VALUE_REF);
        EXPECT_EQ(RefTypeOf(result.v64), static_cast<uint32_t>(REFID_SCRIPT));
        EXPECT_EQ(RefIndexOf(result.v64), r.index);
        EXPECT_EQ(MethodGetIndex(&arg), r.index);
    }

    // Not a method: undefined, and a number is no error.
    RValue number = Real(m_recorderId);
    RValue result = Undefined();
    F_MethodGetIndex(result, nullptr, nullptr, 1, &number);
    EXPECT_EQ(KindOf(result), VALUE_UNDEFINED);
    EXPECT_FALSE(Display_Error_Occurred);
}

TEST_F(TypeMethodTest, MethodGetSelfGivesInstancesAsReferences) {
    auto owner = std::make_unique<CInstance>(100042);
    CInstance* instance = owner.get();
    ZZObjectBase* s = NewStruct();
    struct Row {
        const char* what;
        ZZObjectBase* context;
    };
    for (const Row& r : {Row{"instance", instance}, Row{"struct", s}, Row{"unbound", nullptr}}) {
        SCOPED_TRACE(r.what);
        RValue args[2] = {r.context != nullptr ? Object(r.context) : Undefined(), Real(m_recorderId)};
        Owned method;
        F_Method(method.v, nullptr, nullptr, 2, args);
        RValue result = Undefined();
        F_MethodGetObject(result, nullptr, nullptr, 1, &method.v);
        // An instance comes back as a reference carrying the id it was built with, a struct as the
        // same object pointer, and an unbound method gives undefined.
        if (r.context == instance) {
            ASSERT_EQ(KindOf(result), VALUE_REF);
            EXPECT_EQ(RefTypeOf(result.v64), static_cast<uint32_t>(REFID_INSTANCE));
            EXPECT_EQ(RefIndexOf(result.v64), 100042);
        } else if (r.context == s) {
            ASSERT_EQ(KindOf(result), VALUE_OBJECT);
            EXPECT_EQ(result.pObj, s);
        } else {
            EXPECT_EQ(KindOf(result), VALUE_UNDEFINED);
        }
    }
}

TEST_F(TypeMethodTest, MethodCallPassesARunOfTheArray) {
    Owned method;
    MethodOf(method, m_recorderId);
    Owned array;
    MakeArray(array, {1, 2, 3, 4});
    // Marks an argument that is not pushed at all, which is why the extreme count in the table is
    // one above it. Arguments go by position, so a row with a count but no offset would pass its
    // count as the offset.
    const int none = std::numeric_limits<int>::min();  // argument left out
    struct Row {
        int offset;
        int count;
        std::vector<double> passed;
    };
    // A negative offset counts from the end and a negative count walks backwards. For {-1, -2} the
    // start is index 3, giving 4 and then 3. For {2, -10} it is index 2, giving 3, 2, 1 and
    // stopping at the front. Offset 4 is past the end: walking forward passes nothing, walking
    // back begins at index 3.
    const Row rows[] = {
        {none, none, {1, 2, 3, 4}},
        {1, 2, {2, 3}},
        {-1, -2, {4, 3}},
        {4, -1, {4}},          // the walk back starts at the last element
        {4, none, {}},
        {1, 10, {2, 3, 4}},
        {-10, 2, {1, 2}},       // far below the start: from 0
        {2, -10, {3, 2, 1}},
        {0, std::numeric_limits<int>::min() + 1, {1}},
        {0, 0, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "offset " << r.offset << " count " << r.count);
        std::vector<RValue> args = {method.v, array.v};
        if (r.offset != none) args.push_back(Real(r.offset));
        if (r.count != none) args.push_back(Real(r.count));
        g_received = {-99};
        RValue result = Undefined();
        F_MethodCall(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
        EXPECT_EQ(g_received, r.passed);
        // The recorder returns its argument count, so this also checks that the called function's
        // result is handed back through F_MethodCall.
        EXPECT_EQ(result.val, static_cast<double>(r.passed.size()));
    }

    // An empty array and the method alone call with no arguments.
    Owned empty;
    MakeArray(empty, {});
    // With argc 1 the array in args[1] is not part of the call; with 2 it is passed but has no
    // elements. Both must still reach the recorder, which replaces the -99.
    for (int argc : {1, 2}) {
        RValue args[2] = {method.v, empty.v};
        g_received = {-99};
        RValue result = Undefined();
        F_MethodCall(result, nullptr, nullptr, argc, args);
        EXPECT_TRUE(g_received.empty());
    }
}

TEST_F(TypeMethodTest, MethodCallErrors) {
    Owned method;
    MethodOf(method, m_recorderId);
    struct Row {
        std::vector<RValue> args;
        const char* message;
    };
    // The rows fail at different points: no method given, a second argument that is no array, an
    // object that is not callable, and a number that names no function. The first row passes an
    // argc of 0, so the count has to be checked before any argument is read.
    const Row rows[] = {
        {{}, "method_call : wrong number of arguments"},
        {{method.v, Real(3)}, "method_call : argument 1 must be an array"},
        {{Object(NewStruct())}, "argument is not a method, unable to call"},
        {{Real(90000)}, "attempting to call invalid function with script index 90000"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.message);
        ResetShownErrors();
        std::vector<RValue> args = r.args;
        g_received = {-99};
        RValue result = Undefined();
        F_MethodCall(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
        EXPECT_EQ(LastErrorMessage(), r.message);
        // The mark is still there, so the recorder did not run before or after the error was
        // reported.
        EXPECT_EQ(g_received, std::vector<double>{-99});
    }

    // A function id that can be called is called.
    RValue byId = Real(m_recorderId);
    RValue result = Undefined();
    ResetShownErrors();
    F_MethodCall(result, nullptr, nullptr, 1, &byId);
    // The last error row left -99 in the list, so an empty list here shows that the recorder
    // really ran.
    EXPECT_TRUE(g_received.empty());
    EXPECT_EQ(result.val, 0.0);
    EXPECT_FALSE(Display_Error_Occurred);
}

}  // namespace
