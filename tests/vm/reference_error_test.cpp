// Reference errors: the native error struct they throw, caught by a try block at
// every place the machine raises one, and reported when nothing catches it.
#include "calls_fixture.h"

#include "vm/call_stack_text.h"
#include "core/game_data.h"
#include "vm/exception_report.h"
#include "vm/native_errors.h"
#include "vm/struct_prototypes.h"

#include <string>

namespace {

using namespace callfix;

// "unset": the result is an unset value, as a missing variable reads.
void F_Unset(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // The payload and flags are written along with the kind, so nothing of the cell's earlier
    // value stays beside VALUE_UNSET.
    result.v64 = 0;
    result.flags = 0;
    result.kind = VALUE_UNSET;
}

// try { <body> } catch (e) { return e }; the code after the body returns 99.
std::string TryCatch(const std::string& body) {
    // The two converted pushes are the two arguments of try_hook: no finally label, and the catch
    // label. The body is pasted in as text, so it must end with a newline. A body that raises
    // nothing returns the real 99, which fails a test that expects an object. After the catch
    // label both call results are popped, so ret.v returns the caught value left beneath them.
    return "  push.i NONE\n  conv.i.v\n  push.i L_catch\n  conv.i.v\n  call.i try_hook #2\n  popz.v\n" + body +
           "  push.d 99\n  conv.d.v\n  ret.v\n"
           "catch:\n  call.i try_unhook #0\n  popz.v\n  call.i finish_catch #0\n  popz.v\n  ret.v\n";
}

class ReferenceErrors : public CallTest {
protected:
    void SetUp() override {
        CallTest::SetUp();
        m_savedFormat = g_subFunctionsOption;
        g_subFunctionsOption = 1;  // the variable table names user slots
        Function_Add("unset", F_Unset, 0, true);
        // This runs after Function_Add, so "unset" gets an index in the symbol map along with the
        // functions registered before it.
        for (int i = 0; i < the_numb; ++i) m_symbols[the_functions[i].name] = i;
        // The slot number is chosen at run time and appears in the error text, so the tests build
        // their expected messages from m_slotX instead of a fixed number.
        m_slotX = Code_Variable_FindAlloc_Slot_From_Name(nullptr, "x");
        m_symbols["x"] = m_slotX;
        m_savedIgnore = g_fJSIgnoreBadRefs;
        // With this flag set, an unset -9 holder reads as undefined and raises nothing, so the
        // tests that expect an error need it off.
        g_fJSIgnoreBadRefs = false;
    }
    void TearDown() override {
        g_fJSIgnoreBadRefs = m_savedIgnore;
        g_subFunctionsOption = m_savedFormat;
        CallTest::TearDown();
    }

    static std::string Text(ZZObjectBase* obj, const char* name) {
        RValue* cell = obj->FindValue(name);
        if (cell == nullptr || KindOf(*cell) != VALUE_STRING) return "<none>";
        return RValue_StringText(*cell);
    }

    int32_t m_slotX = -1;
    bool m_savedIgnore = false;
    uint32_t m_savedFormat = 0;
};

TEST_F(ReferenceErrors, TheCaughtValueIsANativeErrorStruct) {
    // A -9 holder that is unset; nothing after the failed read runs.
    for (bool debugLoop : {false, true}) {
        SCOPED_TRACE(debugLoop ? "debug loop" : "release loop");
        // The address of m_slotX is no DbgServer; it only makes g_pServer non-null, which selects
        // the debug loop. It is cleared right after Run, before the checks.
        g_pServer = debugLoop ? reinterpret_cast<DbgServer*>(&m_slotX) : nullptr;
        RValue r = Run(TryCatch("  call.i unset #0\n  push.v stackobj.x\n  call.i rec #1\n  popz.v\n"));
        g_pServer = nullptr;
        ASSERT_EQ(KindOf(r), VALUE_OBJECT);
        ZZObjectBase* e = r.pObj;
        // The class is the general "Error"; the particular kind of error shows only in the "name"
        // member.
        EXPECT_STREQ(e->m_class, "Error");
        EXPECT_EQ(e->m_prototype, nullptr);  // the reference-error prototype stays empty
        EXPECT_EQ(Text(e, "name"), "ReferenceError");
        EXPECT_EQ(Text(e, "message"), "Variable <unknown_object>.x(-9, " + std::to_string(m_slotX) +
                                          ") cannot be resolved.");
        EXPECT_EQ(Text(e, "callstack"), "test_code:0\n");
        // Slot 0: an object on the standard prototype whose "constructor" is the error.
        RValue* slot0 = e->InternalReadZZVar(0);
        ASSERT_NE(slot0, nullptr);
        ASSERT_EQ(KindOf(*slot0), VALUE_OBJECT);
        EXPECT_EQ(slot0->flags, 6u);
        EXPECT_EQ(slot0->pObj->m_prototype, g_ZZJSStandardBuiltInObjectPrototype);
        RValue* ctor = slot0->pObj->FindValue("constructor");
        ASSERT_NE(ctor, nullptr);
        EXPECT_EQ(KindOf(*ctor), VALUE_OBJECT);
        // The struct holds the slot 0 object and that object's constructor points back at the
        // struct, so the two form a reference cycle.
        EXPECT_EQ(ctor->pObj, e);
        EXPECT_EQ(ctor->flags, 6u);
        EXPECT_TRUE(g_records.empty());
        // Both unwinding flags must be down again after the catch, because the loop runs a second
        // program on the same machine state.
        EXPECT_FALSE(g_fThrownExceptionUnwinding);
        EXPECT_FALSE(g_fDoExceptionUnwind);
        EXPECT_FALSE(Display_Error_Occurred);
    }
}

TEST_F(ReferenceErrors, EveryRaisingSiteIsCaught) {
    struct Case {
        const char* name;
        const char* body;
        const char* message;  // null: the -10 unresolved text
    };
    const std::string slot = std::to_string(m_slotX);
    // This text differs from the one for a -9 holder only in the first number in the brackets.
    const std::string key = "Variable <unknown_object>.x(-10, " + slot + ") cannot be resolved.";
    // Each body calls rec after the instruction that raises, so an empty g_records shows that the
    // rest of the body was skipped.
    const Case cases[] = {
        {"container", "  push.d 1\n  conv.d.v\n  call.i unset #0\n  push.v stackkey.x\n  call.i rec #1\n  popz.v\n",
         nullptr},
        {"pop_null", "  call.i unset #0\n  popz.v\n  call.i rec #0\n  popz.v\n", "DoPopNull : Could not find variable"},
        {"instanceof", "  call.i unset #0\n  call.i unset #0\n  call.i @@instanceof@@ #2\n  call.i rec #1\n  popz.v\n",
         "lhs of instanceof does not exist"},
        {"new", "  call.i unset #0\n  call.i @@new@@ #1\n  call.i rec #1\n  popz.v\n",
         "Trying to find a constructor which does not exist"},
        {"new_struct", "  call.i unset #0\n  call.i @@NewVQLObject@@ #1\n  call.i rec #1\n  popz.v\n",
         "Trying to find a constructor which does not exist"},
        {"callv", "  call.i unset #0\n  call.i unset #0\n  call.v #0\n  call.i rec #1\n  popz.v\n",
         "Invalid callv target"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearRecords();
        RValue r = Run(TryCatch(c.body));
        ASSERT_EQ(KindOf(r), VALUE_OBJECT);
        EXPECT_EQ(Text(r.pObj, "name"), "ReferenceError");
        EXPECT_EQ(Text(r.pObj, "message"), c.message != nullptr ? std::string(c.message) : key);
        EXPECT_TRUE(g_records.empty());
        EXPECT_FALSE(Display_Error_Occurred);
    }
}

TEST_F(ReferenceErrors, UncaughtEndsInTheHandlerReportAndExit) {
    // The report is the kind, the message, a newline and the call stack. The call stack text
    // already ends in a newline, and the report adds one more, hence the two at the end.
    const std::string expected = "Unable to find a handler for exception ReferenceError: "
                                 "Variable <unknown_object>.x(-9, " +
                                 std::to_string(m_slotX) + ") cannot be resolved.\ntest_code:0\n\n";
    try {
        // There is no try_hook here, so the error leaves Run as a C++ exception. Reaching the next
        // lines means that it was lost.
        RValue r = Run("call.i unset #0\npush.v stackobj.x\ncall.i rec #1\npopz.v\nexit.i");
        FREE_RValue(&r);
        FAIL() << "the error did not travel";
    } catch (const ZZVQLException& e) {
        EXPECT_EQ(e.Message(), expected);
        EXPECT_TRUE(g_records.empty());
        // Earlier reports are dropped first, so the text found by LastErrorReport below comes from
        // the handler call.
        ResetShownErrors();
        ZZCatchVQLException(e);
        EXPECT_EQ(g_exits, (std::vector<int>{1}));
        EXPECT_EQ(g_ReturnCode, 1);
        EXPECT_NE(LastErrorReport().find(expected), std::string::npos);
    }
}

TEST_F(ReferenceErrors, ShownRatherThanThrownTheReadGivesUndefined) {
    // Outside game code the report is shown and the read goes on with undefined:
    // the -9 holder and the -10 container.
    g_fGameCodeLoaded = false;
    // Each failed read still leaves a value for rec, so two records are expected. The final 3
    // shows that the stack stayed balanced and the program ran to its end.
    RValue r = Run(
        "call.i unset #0\npush.v stackobj.x\ncall.i rec #1\npopz.v\n"
        "push.d 1\nconv.d.v\ncall.i unset #0\npush.v stackkey.x\ncall.i rec #1\npopz.v\n"
        "push.d 3\nconv.d.v\nret.v");
    EXPECT_EQ(r.val, 3);
    ASSERT_EQ(g_records.size(), 2u);
    EXPECT_EQ(KindOf(g_records[0].args[0]), VALUE_UNDEFINED);
    EXPECT_EQ(KindOf(g_records[1].args[0]), VALUE_UNDEFINED);
    EXPECT_TRUE(Display_Error_Occurred);
    EXPECT_NE(LastErrorReport().find("Unable to find a handler for exception ReferenceError: Variable"),
              std::string::npos);

    // With bad references ignored, the unset -9 holder reads as undefined quietly.
    ClearRecords();
    // The first half left Display_Error_Occurred set, so without this reset the last check would
    // fail on the old error.
    ResetShownErrors();
    g_fJSIgnoreBadRefs = true;
    RValue q = Run("call.i unset #0\npush.v stackobj.x\ncall.i rec #1\npopz.v\npush.d 4\nconv.d.v\nret.v");
    EXPECT_EQ(q.val, 4);
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(KindOf(g_records[0].args[0]), VALUE_UNDEFINED);
    EXPECT_FALSE(Display_Error_Occurred);
}

TEST_F(ReferenceErrors, NativeErrorCallReadsItsMessageAsText) {
    RValue proto = Undef();
    ZZObjectBase* p = JS_NewPlainStruct(&proto);
    RValue result = Undef();
    // The message argument is a number on purpose: 5 must arrive as the text "5".
    RValue five = Num(5);
    NativeErrorCall("TypeError", p, result, nullptr, nullptr, 1, &five);
    ASSERT_EQ(KindOf(result), VALUE_OBJECT);
    EXPECT_EQ(result.pObj->m_prototype, p);
    EXPECT_EQ(Text(result.pObj, "message"), "5");
    EXPECT_EQ(Text(result.pObj, "name"), "TypeError");
    // Outside the machine the call stack says so.
    EXPECT_EQ(Text(result.pObj, "callstack"), "allocated_outside_vm:-1");
    RValue empty = Undef();
    // The argument count is 0 and the pointer null, so the message cannot come from an argument
    // here.
    NativeErrorCall("Error", nullptr, empty, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(Text(empty.pObj, "message"), "");
}

}  // namespace
