// Script exceptions: throw and catch of any value, finally blocks, unwinding across
// frames and executions, runtime errors caught as structs, and the handler of
// exceptions that nothing catches.
#include "calls_fixture.h"
#include "loop_fixture.h"

#include "core/array.h"
#include "core/gc.h"
#include "core/method_builtins.h"
#include "vm/exception_report.h"
#include "vm/object_model.h"

namespace {

using namespace callfix;

class Exceptions : public CallTest {
protected:
    std::string Member(const RValue& v, const char* name) {
        RValue* cell = v.pObj->FindValue(name);
        if (cell == nullptr || KindOf(*cell) != VALUE_STRING) return "<none>";
        return RValue_StringText(*cell);
    }
};

// try { <body> } catch (e) { return e }: the hook takes the catch offset (top)
// and the finally offset.
std::string TryCatch(const std::string& body) {
    return "  push.i NONE\n  conv.i.v\n  push.i L_catch\n  conv.i.v\n  call.i try_hook #2\n  popz.v\n" + body +
           "  push.d 99\n  conv.d.v\n  ret.v\n"
           "catch:\n  call.i try_unhook #0\n  popz.v\n  call.i finish_catch #0\n  popz.v\n  ret.v\n";
}

TEST_F(Exceptions, AThrownValueReachesTheCatchBlock) {
    RValue r = Run(TryCatch("  push.d 5\n  conv.d.v\n  call.i throw #1\n  popz.v\n"));
    EXPECT_EQ(KindOf(r), VALUE_REAL);
    EXPECT_EQ(r.val, 5);
    EXPECT_FALSE(g_fThrownExceptionUnwinding);
    EXPECT_FALSE(g_fDoExceptionUnwind);
    // A string too, and the code after the try statement's throw never ran.
    RValue s = Run(TryCatch("  call.i str #0\n  call.i throw #1\n  popz.v\n  call.i rec #0\n  popz.v\n"));
    ASSERT_EQ(KindOf(s), VALUE_STRING);
    EXPECT_STREQ(RValue_StringText(s), "abc");
    FREE_RValue(&s);
    EXPECT_TRUE(g_records.empty());
}

TEST_F(Exceptions, AThrowTwoCallsDownPopsTheFramesAndRestoresSelf) {
    ZZObjectBase* self = NewObject();
    ZZObjectBase* inner = NewObject();
    g_given = inner;
    AddScript("thrower", "push.d 6\nconv.d.v\ncall.i throw #1\npopz.v\nexit.i");
    AddScript("middle", "call.i thrower #0\npopz.v\ncall.i rec #0\nret.v");
    // The middle call runs in a with-block over a struct, so self differs when it throws.
    std::vector<uint32_t> words = Assemble(TryCatch(
        "  call.i given #0\n  pushenv wend\nwbody:\n  call.i middle #0\n  popz.v\nwend:\n  popenv wbody\n"));
    words[m_labels["wbody"] / 4 - 1] |= 0x00800000u;
    auto code = codefix::MakeCode(words);
    RValue result = Undef();
    VM::Exec(code.get(), self, nullptr, &result, nullptr, 0, nullptr, 0);
    EXPECT_EQ(result.val, 6);
    EXPECT_TRUE(g_records.empty());  // nothing after the throw ran
}

TEST_F(Exceptions, FinallyRunsAndTheExceptionGoesOnToTheOuterHandler) {
    // inner: try { throw 7 } finally { rec() }, then @@finish_finally@@.
    AddScript("inner",
              "  push.i L_finally\n  conv.i.v\n  push.i NONE\n  conv.i.v\n  call.i try_hook #2\n  popz.v\n"
              "  push.d 7\n  conv.d.v\n  call.i throw #1\n  popz.v\n"
              "finally:\n  call.i try_unhook #0\n  popz.v\n  call.i rec #0\n  popz.v\n"
              "  call.i finish_finally #0\n  popz.v\n  popz.v\n  push.d 1\n  conv.d.v\n  ret.v\n");
    RValue r = Run(TryCatch("  call.i inner #0\n  popz.v\n"));
    EXPECT_EQ(r.val, 7);
    EXPECT_EQ(g_records.size(), 1u);  // the finally block ran once
    // With nothing pending, the finally block's end goes on normally.
    ClearRecords();
    RValue n = Run(
        "  push.i L_finally\n  conv.i.v\n  push.i NONE\n  conv.i.v\n  call.i try_hook #2\n  popz.v\n"
        "finally:\n  call.i try_unhook #0\n  popz.v\n  call.i finish_finally #0\n  popz.v\n"
        "  push.d 3\n  conv.d.v\n  ret.v\n");
    EXPECT_EQ(n.val, 3);
}

TEST_F(Exceptions, ARuntimeErrorIsCaughtAsAStruct) {
    RValue r = Run(TryCatch("  call.i boom #0\n  popz.v\n"));
    ASSERT_EQ(KindOf(r), VALUE_OBJECT);
    EXPECT_STREQ(r.pObj->m_class, "ZZVQLException");
    EXPECT_EQ(Member(r, "message"), "boom failed");
    EXPECT_NE(Member(r, "longMessage").find("boom failed"), std::string::npos);
    EXPECT_EQ(Member(r, "script"), "test_code");
    RValue* line = r.pObj->FindValue("line");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(KindOf(*line), VALUE_REAL);
    RValue* trace = r.pObj->FindValue("stacktrace");
    ASSERT_NE(trace, nullptr);
    ASSERT_EQ(KindOf(*trace), VALUE_ARRAY);
    ASSERT_GE(Array_GetLength(trace->pRefArray), 1);
    EXPECT_EQ(KindOf(*Array_GetEntry(trace->pRefArray, 0)), VALUE_STRING);
    EXPECT_EQ(r.pObj->m_prototype->m_class, std::string("[[ZZVQLException]]"));
}

TEST_F(Exceptions, NativeCodeSeesStatusTwoWhenTheScriptItCalledThrew) {
    const int32_t id = AddScript("throws", "push.d 8\nconv.d.v\ncall.i throw #1\npopz.v\nexit.i");
    RValue methodArgs[2] = {Undef(), Num(id)};
    F_Method(g_held, nullptr, nullptr, 2, methodArgs);
    RValue r = Run(TryCatch("  call.i callheld #0\n  popz.v\n"), NewObject());
    EXPECT_EQ(r.val, 8);
    EXPECT_EQ(g_statuses, (std::vector<int>{2}));
}

// "seectx": the context stack's height and its two innermost entries.
struct ContextSeen {
    int32_t height;
    ZZObjectBase* top;
    ZZObjectBase* under;
    bool operator==(const ContextSeen&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const ContextSeen& c) {
        return out << "height " << c.height << ", top " << c.top << ", under " << c.under;
    }
};
std::vector<ContextSeen> g_contexts;
void F_SeeContext(RValue&, CInstance*, CInstance*, int, RValue*) {
    const int32_t h = g_ContextStackTop;
    g_contexts.push_back({h, h >= 1 ? g_ContextStack[h - 1] : nullptr, h >= 2 ? g_ContextStack[h - 2] : nullptr});
}

TEST_F(Exceptions, AnErrorCaughtLeavesTheCollectorsContextStackAsTheTryFoundIt) {
    const bool collecting = g_fGarbageCollection;
    g_fGarbageCollection = true;  // the stack holds entries only while the collector runs
    Function_Add("seectx", F_SeeContext, -1, true);
    m_symbols["seectx"] = the_numb - 1;
    // In either loop: the code of an event, and a function called from native
    // code that keeps an entry of its own on the stack. The code looks at the
    // stack in the try, before the error, and in the catch block.
    const std::string body =
        "  push.i NONE\n  conv.i.v\n  push.i L_catch\n  conv.i.v\n  call.i try_hook #2\n  popz.v\n"
        "  call.i seectx #0\n  popz.v\n  call.i boom #0\n  popz.v\n  push.d 99\n  conv.d.v\n  ret.v\n"
        "catch:\n  call.i try_unhook #0\n  popz.v\n  call.i finish_catch #0\n  popz.v\n  call.i seectx #0\n  popz.v\n  ret.v\n";
    const int32_t id = AddScript("catcher", body);
    RValue methodArgs[2] = {Undef(), Num(id)};
    F_Method(g_held, nullptr, nullptr, 2, methodArgs);
    ZZObjectBase* holder = NewObject();
    for (const bool release : {true, false}) {
        loopfix::UseReleaseLoop(release);
        const int32_t height = g_ContextStackTop;
        g_contexts.clear();
        RValue caught = Run(body);
        EXPECT_EQ(KindOf(caught), VALUE_OBJECT) << release;  // the error, caught
        EXPECT_EQ(g_ContextStackTop, height) << release;
        ASSERT_EQ(g_contexts.size(), 2u) << release;
        EXPECT_EQ(g_contexts[1], g_contexts[0]) << release;
        FREE_RValue(&caught);
        {
            JSContextScope scope(holder);
            g_contexts.clear();
            RValue r = Undef();
            CALL_RValue(holder, holder, &r, &g_held, 0, nullptr);
            EXPECT_EQ(KindOf(r), VALUE_OBJECT) << release;
            EXPECT_EQ(g_ContextStackTop, height + 1) << release;
            EXPECT_EQ(GetContextStackTop(), holder) << release;
            // In the catch block as in the try, over the function's own entry.
            ASSERT_EQ(g_contexts.size(), 2u) << release;
            EXPECT_EQ(g_contexts[1], g_contexts[0]) << release;
            EXPECT_GE(g_contexts[0].height, height + 2) << release;
            FREE_RValue(&r);
        }
        EXPECT_EQ(g_ContextStackTop, height) << release;
    }
    g_pServer = nullptr;
    g_fGarbageCollection = collecting;
}

TEST_F(Exceptions, UncaughtValuesAreReported) {
    EXPECT_EQ(ErrorOf("call.i str #0\ncall.i throw #1\npopz.v\nexit.i"), "Unable to find a handler for exception abc\n");
    // A runtime error travels on unchanged.
    EXPECT_EQ(ErrorOf("call.i boom #0\npopz.v\nexit.i"), "boom failed");
}

TEST_F(Exceptions, UnhandledHandlerIsInstalledAndReturned) {
    const int32_t id = AddScript("handler", "exit.i");
    RValue arg = Num(id);
    RValue old = Undef();
    F_ExceptionUnhandledHandler(old, nullptr, nullptr, 1, &arg);
    EXPECT_EQ(KindOf(old), VALUE_UNDEFINED);
    EXPECT_TRUE(JS_IsCallable(&g_unhandledException));
    RValue none = Undef();
    RValue back = Undef();
    F_ExceptionUnhandledHandler(back, nullptr, nullptr, 1, &none);
    EXPECT_TRUE(JS_IsCallable(&back));
    EXPECT_EQ(KindOf(g_unhandledException), VALUE_UNDEFINED);

    RValue bad = Num(100077);
    try {
        F_ExceptionUnhandledHandler(back, nullptr, nullptr, 1, &bad);
        ADD_FAILURE() << "no error";
    } catch (const ZZVQLException& e) {
        EXPECT_EQ(e.Message(), "attempting to call invalid function with script index 100077");
    }
    RValue text = Undef();
    ZZCreateString(&text, "x");
    try {
        F_ExceptionUnhandledHandler(back, nullptr, nullptr, 1, &text);
        ADD_FAILURE() << "no error";
    } catch (const ZZVQLException& e) {
        EXPECT_EQ(e.Message(), "argument needs to be callable");
    }
    FREE_RValue(&text);
}

TEST_F(Exceptions, UncaughtErrorsEndTheProcessThroughTheHandlerOrWithOne) {
    // With a handler: it gets the error struct once and its result is the exit code.
    const int32_t id = AddScript("handler",
                                 "push.d 0\nconv.d.v\ncall.i arg #1\ncall.i rec #1\npopz.v\npush.d 3\nconv.d.v\nret.v",
                                 1);
    RValue arg = Num(id);
    RValue old = Undef();
    F_ExceptionUnhandledHandler(old, nullptr, nullptr, 1, &arg);
    ZZVQLException error(nullptr, nullptr, "late", "the long text", "obj_step", 4, {"obj_step (line 4)"});
    ZZCatchVQLException(error);
    EXPECT_EQ(g_exits, (std::vector<int>{3}));
    EXPECT_EQ(g_ReturnCode, 3);
    ASSERT_EQ(g_records.size(), 1u);
    ASSERT_EQ(KindOf(g_records[0].args[0]), VALUE_OBJECT);
    EXPECT_EQ(Member(g_records[0].args[0], "message"), "late");
    g_fSuppressErrors = false;

    // Without one: the report between lines of 92 "#" and the exit code 1.
    RValue none = Undef();
    F_ExceptionUnhandledHandler(old, nullptr, nullptr, 1, &none);
    ResetShownErrors();
    g_exits.clear();
    ZZCatchVQLException(error);
    EXPECT_EQ(g_exits, (std::vector<int>{1}));
    const std::string rule(92, '#');
    EXPECT_NE(LastErrorReport().find(rule + "\nthe long text\n" + rule + "\nobj_step (line 4)\n"), std::string::npos);
}

}  // namespace
