// Array built-ins that call back into script code: the callbacks here are scripts,
// assembled and called through method values.
#include "calls_fixture.h"
#include "loop_fixture.h"
#include "profile_spans.h"

#include "core/array.h"
#include "core/array_builtins.h"
#include "core/array_hof_builtins.h"
#include "core/builtin_variables.h"
#include "core/console.h"
#include "core/gc_fixture.h"
#include "core/gc.h"
#include "core/method_builtins.h"
#include "vm/call_watch.h"
#include "vm/code.h"
#include "vm/debug_hooks.h"
#include "vm/exception.h"
#include "vm/interpreter.h"
#include "vm/locals_pool.h"
#include "vm/method_calls.h"
#include "vm/object_model.h"
#include "vm/script.h"
#include "vm/struct_prototypes.h"
#include "vm/vm_buffer.h"

#include <gtest/gtest.h>

#include <string>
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

// ---- callbacks made while a script runs ----
// The built-in is called from running code, so each callback is a record nested
// in the running one: its stack, its frames, exceptions through it, nesting, and
// errors inside it.

RValue g_inner = {{0}, 0, VALUE_UNDEFINED};  // a second method value, handed out by "inner"
std::vector<int32_t> g_poolUsed;             // pool blocks in use, as "poolused" saw them

// "nums": a fresh array [3, 1, 4, 1, 5].
void F_Nums(RValue& result, CInstance*, CInstance*, int, RValue*) { result = MakeNumbers({3, 1, 4, 1, 5}); }
// "one": a fresh array holding argument 0.
void F_One(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = MakeNumbers({argc >= 1 && KindOf(args[0]) == VALUE_REAL ? args[0].val : 0.0});
}
// "sum": the sum of the numbers of the array in argument 0.
void F_Sum(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    double total = 0;
    if (argc >= 1 && KindOf(args[0]) == VALUE_ARRAY)
        for (int i = 0; i < Array_GetLength(args[0].pRefArray); ++i) total += Array_GetEntry(args[0].pRefArray, i)->val;
    result = Num(total);
}
// "kept": the array the test holds.
RValue g_kept = {{0}, 0, VALUE_UNDEFINED};
void F_Kept(RValue& result, CInstance*, CInstance*, int, RValue*) { COPY_RValue(&result, &g_kept); }
// "refs": how many values share the array the test holds.
void F_Refs(RValue& result, CInstance*, CInstance*, int, RValue*) { result = Num(g_kept.pRefArray->m_refCount); }
void F_Inner(RValue& result, CInstance*, CInstance*, int, RValue*) { COPY_RValue(&result, &g_inner); }
void F_PoolUsed(RValue& result, CInstance*, CInstance*, int, RValue*) {
    g_poolUsed.push_back(VMStackPoolUsedCount());
    result = Num(0);
}
// "parked": the same, of the locals objects parked in the pool.
void F_Parked(RValue& result, CInstance*, CInstance*, int, RValue*) {
    g_poolUsed.push_back(VMLocalsPoolParked());
    result = Num(0);
}

// "mixcalls": calls back the held, inner and tagged method values one after
// another, with other argument counts and another self, and returns what each
// call answered.
RValue g_tagged = {{0}, 0, VALUE_UNDEFINED};
ZZObjectBase* g_selfB = nullptr;
void F_ArgCount(RValue& result, CInstance*, CInstance*, int, RValue*) { result = Num(g_ArgumentCount); }
void F_SelfTag(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    result = Num(reinterpret_cast<ZZObjectBase*>(self) == g_selfB ? 2 : 1);
}
void F_MixCalls(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    auto* const selfA = reinterpret_cast<ZZObjectBase*>(self);
    RValue args[3] = {Num(1), Num(2), Num(3)};
    struct Call {
        RValue* fn;
        ZZObjectBase* self;
        int argc;
    };
    const Call calls[] = {{&g_held, selfA, 1},   {&g_held, selfA, 0},     {&g_held, selfA, 3},
                          {&g_held, selfA, 1},   {&g_inner, selfA, 1},    {&g_tagged, selfA, 0},
                          {&g_tagged, g_selfB, 0}, {&g_tagged, g_selfB, 0}, {&g_held, selfA, 1}};
    std::vector<double> answers;
    for (const Call& c : calls) {
        RValue answer = Undef();
        CALL_RValue(c.self, selfA, &answer, c.fn, c.argc, args);
        answers.push_back(KindOf(answer) == VALUE_REAL ? answer.val : -1);
        FREE_RValue(&answer);
    }
    result = MakeNumbers(answers);
}

// "retarget(i)": what a callback may change of the function value a walk calls
// ("held"): at element 1 it binds it to self B, at element 2 it declares three
// parameters.
void F_Retarget(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const int at = argc >= 1 && KindOf(args[0]) == VALUE_REAL ? static_cast<int>(args[0].val) : -1;
    auto* fn = static_cast<CScriptRef*>(g_held.pObj);
    if (at == 1) {
        fn->m_boundThis.pObj = g_selfB;
        fn->m_boundThis.flags = 0;
        fn->m_boundThis.kind = VALUE_OBJECT;
    }
    if (at == 2) fn->Add("length", 3, 0u);
    result = Num(0);
}

// "repeat": calls the held method value through one repeated call, as a walk
// does, while changing what the kept record was made from between its calls:
// the value named another script (kept instead), then the first again, then the
// first's converted form made anew. Answers each call's result.
void F_Repeat(RValue& result, CInstance* self, CInstance* other, int, RValue*) {
    auto* const s = reinterpret_cast<ZZObjectBase*>(self);
    VMRepeatedCall call(s, reinterpret_cast<ZZObjectBase*>(other), &g_held);
    auto* const fn = static_cast<CScriptRef*>(g_held.pObj);
    CScript* const first = fn->m_callScript;
    CScript* const second = static_cast<CScriptRef*>(g_inner.pObj)->m_callScript;
    std::vector<double> answers;
    for (int step = 0; step < 12; ++step) {
        if (step == 4) fn->m_callScript = second;
        if (step == 6) fn->m_callScript = first;
        if (step == 9) {
            first->m_code->m_pVM->freeBuffer();
            first->m_code->m_pVM->convertBuffer();
        }
        RValue args[2] = {Num(step), Num(1)};
        RValue answer = Undef();
        call.Call(&answer, 2, args);
        answers.push_back(KindOf(answer) == VALUE_REAL ? answer.val : -1);
        FREE_RValue(&answer);
    }
    fn->m_callScript = first;
    result = MakeNumbers(answers);
}

// "alternate": calls the held method value through one repeated call, as a
// walk does, but for one call made as any other call of the value is, between
// two of the walk's; before each call self's "flag" tells the callback what to
// do. Answers each call's result, up to a call that an exception ends.
void F_Alternate(RValue& result, CInstance* self, CInstance* other, int, RValue*) {
    auto* const s = reinterpret_cast<ZZObjectBase*>(self);
    auto* const o = reinterpret_cast<ZZObjectBase*>(other);
    VMRepeatedCall call(s, o, &g_held);
    struct Step {
        double flag;
        bool walk;
    };
    std::vector<double> answers;
    for (const Step step : {Step{0, true}, Step{0, true}, Step{1, false}, Step{0, true}, Step{1, true},
                            Step{0, true}, Step{2, true}, Step{0, true}}) {
        s->Add("flag", step.flag, 0u);
        RValue args[1] = {Num(step.flag)};
        RValue answer = Undef();
        if (step.walk)
            call.Call(&answer, 1, args);
        else
            CALL_RValue(s, o, &answer, &g_held, 1, args);
        answers.push_back(KindOf(answer) == VALUE_REAL ? answer.val : -1);
        FREE_RValue(&answer);
        if (g_fDoExceptionUnwind) break;
    }
    result = MakeNumbers(answers);
}

// "walkgc(f)": calls the method value f through one repeated call, as a walk
// does, for the steps 0 to 5 (each given as both arguments), with a full
// collection before each call. Answers each call's result.
void F_WalkGC(RValue& result, CInstance* self, CInstance* other, int argc, RValue* argv) {
    if (argc < 1) return;
    VMRepeatedCall call(reinterpret_cast<ZZObjectBase*>(self), reinterpret_cast<ZZObjectBase*>(other), &argv[0]);
    std::vector<double> answers;
    for (int step = 0; step < 6; ++step) {
        DoFullGC();
        RValue args[2] = {Num(step), Num(step)};
        RValue answer = Undef();
        call.Call(&answer, 2, args);
        answers.push_back(KindOf(answer) == VALUE_REAL ? answer.val : KindOf(answer) == VALUE_STRING ? -2 : -1);
        FREE_RValue(&answer);
        if (g_fDoExceptionUnwind) break;
    }
    result = MakeNumbers(answers);
}

// "scopedwalk": calls the held method value through one repeated call, as a
// walk does, for the steps 0 to 4 (given as step + 10 and step); for step 2
// alone the value has an outer scope (g_scope), so that call's locals object is
// given to it from the start. Answers each call's result.
ZZObjectBase* g_scope = nullptr;
void F_ScopedWalk(RValue& result, CInstance* self, CInstance* other, int, RValue*) {
    VMRepeatedCall call(reinterpret_cast<ZZObjectBase*>(self), reinterpret_cast<ZZObjectBase*>(other), &g_held);
    RValue& scope = static_cast<CScriptRef*>(g_held.pObj)->m_scope;
    std::vector<double> answers;
    for (int step = 0; step < 5; ++step) {
        scope.pObj = step == 2 ? g_scope : nullptr;
        scope.flags = 0;
        scope.kind = step == 2 ? VALUE_OBJECT : VALUE_UNSET;
        RValue args[2] = {Num(step + 10), Num(step)};
        RValue answer = Undef();
        call.Call(&answer, 2, args);
        answers.push_back(KindOf(answer) == VALUE_REAL ? answer.val : -1);
        FREE_RValue(&answer);
        if (g_fDoExceptionUnwind) break;
    }
    scope = Undef();
    result = MakeNumbers(answers);
}
// "inscope": 1 when the running code's locals object has the outer scope g_scope.
void F_InScope(RValue& result, CInstance*, CInstance*, int, RValue*) {
    const ZZObjectBase* const locals = g_pCurrentExec != nullptr ? g_pCurrentExec->pLocals : nullptr;
    result = Num(locals != nullptr && locals->m_pPrevObject == g_scope ? 1 : 0);
}

// "profflip": switches profiling over.
void F_ProfFlip(RValue& result, CInstance*, CInstance*, int, RValue*) {
    g_bProfile = !g_bProfile;
    result = Num(0);
}

// "traceon(i)": switches the trace on at element 2.
void F_TraceOn(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc >= 1 && KindOf(args[0]) == VALUE_REAL && args[0].val == 2) g_fVMTrace = true;
    result = Num(0);
}
// "debugon(i)": at element 2 connects the stand-in debugger and asks it to stop
// at the next instruction the debug loop runs.
void F_DebugOn(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc >= 1 && KindOf(args[0]) == VALUE_REAL && args[0].val == 2) {
        g_pServer = loopfix::FakeServer();
        g_DoSingleStep = true;
    }
    result = Num(0);
}
// The console lines written while a test captures them.
std::vector<std::string> g_consoleLines;

class CallbacksFromRunningCode : public ScriptCallbacks {
protected:
    void SetUp() override {
        ScriptCallbacks::SetUp();
        g_poolUsed.clear();
        // The pool's first chunk is made by its first take; made here, the
        // counts a test reads are not moved by it when the test runs alone.
        VMStackPoolGive(VMStackPoolTake());
        const std::pair<const char*, PFUNC_BUILTIN> probes[] = {
            {"nums", F_Nums}, {"one", F_One}, {"sum", F_Sum}, {"inner", F_Inner}, {"poolused", F_PoolUsed}, {"parked", F_Parked}, {"kept", F_Kept}, {"refs", F_Refs},
            {"array_map", F_ArrayMap}, {"array_sort", F_ArraySort}, {"argc", F_ArgCount}, {"selftag", F_SelfTag},
            {"mixcalls", F_MixCalls}, {"retarget", F_Retarget}, {"repeat", F_Repeat}, {"alternate", F_Alternate}, {"walkgc", F_WalkGC}, {"profflip", F_ProfFlip},
            {"traceon", F_TraceOn}, {"debugon", F_DebugOn}, {"scopedwalk", F_ScopedWalk}, {"inscope", F_InScope},
        };
        for (const auto& p : probes)
            if (m_symbols.count(p.first) == 0) Function_Add(p.first, p.second, -1, true);
        for (int i = 0; i < the_numb; ++i) m_symbols[the_functions[i].name] = i;
    }
    void TearDown() override {
        FREE_RValue(&g_inner);
        g_inner = Undef();
        FREE_RValue(&g_kept);
        g_kept = Undef();
        FREE_RValue(&g_tagged);
        g_tagged = Undef();
        g_selfB = nullptr;
        g_poolUsed.clear();
        ScriptCallbacks::TearDown();
    }
    // Makes the method values of the scripts "held" and "inner" hand out.
    void Hold(int32_t id, RValue* into) {
        FREE_RValue(into);
        *into = MethodOf(id);
    }
    // Runs `body` in the checked loop, then twice in the release loop, where
    // the collections free only what the runs make (what stands now is kept).
    template <typename Body>
    void InEachLoopCollecting(Body body) {
        VMLocalsPoolDrain();
        KeeperObject* const keeper = new KeeperObject();
        for (const bool release : {false, true, true}) {
            SCOPED_TRACE(release);
            loopfix::UseReleaseLoop(release);
            body();
        }
        keeper->Keep(g_pGCObjectContainer);
        keeper->Retire();
        VMLocalsPoolDrain();
    }
    // try { <body> } catch (e) { return e }
    static std::string TryCatch(const std::string& body) {
        return "  push.i NONE\n  conv.i.v\n  push.i L_catch\n  conv.i.v\n  call.i try_hook #2\n  popz.v\n" + body +
               "  push.d 99\n  conv.d.v\n  ret.v\n"
               "catch:\n  call.i try_unhook #0\n  popz.v\n  call.i finish_catch #0\n  popz.v\n  ret.v\n";
    }
    static std::string Member(const RValue& v, const char* name) {
        RValue* cell = v.pObj->FindValue(name);
        if (cell == nullptr || KindOf(*cell) != VALUE_STRING) return "<none>";
        return RValue_StringText(*cell);
    }
};

// array_map(nums(), held) as the running code's last value.
const char* const kMapHeld = "  call.i held #0\n  call.i nums #0\n  call.i array_map #2\n";

TEST_F(CallbacksFromRunningCode, MapAndSortTakeNoStackBlockPerCallback) {
    // element * 10 + index, and the pool use as the callback sees it.
    Hold(AddScript("scale",
                   "call.i poolused #0\npopz.v\n"
                   "push.d 0\nconv.d.v\ncall.i arg #1\npush.d 10\nconv.d.v\nmul.v.v\n"
                   "push.d 1\nconv.d.v\ncall.i arg #1\nadd.v.v\nret.v",
                   2),
         &g_held);
    const int32_t before = VMStackPoolUsedCount();
    RValue mapped = Run(std::string("  call.i poolused #0\n  popz.v\n") + kMapHeld + "  ret.v\n");
    ASSERT_EQ(KindOf(mapped), VALUE_ARRAY);
    EXPECT_EQ(Numbers(mapped), (std::vector<double>{30, 11, 42, 13, 54}));
    FREE_RValue(&mapped);
    ASSERT_EQ(g_poolUsed.size(), 6u);
    for (int32_t used : g_poolUsed) EXPECT_EQ(used, g_poolUsed[0]);  // the running code's block only
    EXPECT_EQ(VMStackPoolUsedCount(), before);
    EXPECT_EQ(g_pCurrentExec, nullptr);

    // A comparator, and a callback that leaves by exit: its answers are undefined.
    Hold(AddScript("desc",
                   "push.d 1\nconv.d.v\ncall.i arg #1\npush.d 0\nconv.d.v\ncall.i arg #1\nsub.v.v\nret.v", 2),
         &g_held);
    g_kept = MakeNumbers({3, 1, 4, 1, 5});
    RValue none = Run("  call.i held #0\n  call.i kept #0\n  call.i array_sort #2\n  ret.v\n");
    FREE_RValue(&none);
    EXPECT_EQ(Numbers(g_kept), (std::vector<double>{5, 4, 3, 1, 1}));
    Hold(AddScript("leave", "call.i rec #0\npopz.v\nexit.i", 2), &g_held);
    RValue left = Run(std::string(kMapHeld) + "  ret.v\n");
    ASSERT_EQ(KindOf(left), VALUE_ARRAY);
    ASSERT_EQ(Array_GetLength(left.pRefArray), 5);
    EXPECT_EQ(KindOf(*Array_GetEntry(left.pRefArray, 4)), VALUE_UNDEFINED);
    EXPECT_EQ(g_records.size(), 5u);
    FREE_RValue(&left);
    EXPECT_EQ(VMStackPoolUsedCount(), before);
}

TEST_F(CallbacksFromRunningCode, EachCallbackRunsItsOwnCodeArgumentsAndSelf) {
    // Successive callbacks of one built-in call that differ in code, argument
    // count or self: each sees its own.
    Hold(AddScript("count_args", "call.i argc #0\nret.v", 1), &g_held);
    Hold(AddScript("first_arg", "push.d 0\nconv.d.v\ncall.i arg #1\nret.v", 1), &g_inner);
    Hold(AddScript("self_tag", "call.i selftag #0\nret.v"), &g_tagged);
    ZZObjectBase* const selfA = NewObject();
    g_selfB = NewObject();
    RValue r = Run("  call.i mixcalls #0\n  ret.v\n", selfA);
    ASSERT_EQ(KindOf(r), VALUE_ARRAY);
    EXPECT_EQ(Numbers(r), (std::vector<double>{1, 1, 3, 1, 1, 1, 2, 2, 1}));
    FREE_RValue(&r);
    // Called again from the same place, the same answers.
    r = Run("  call.i mixcalls #0\n  ret.v\n", selfA);
    EXPECT_EQ(Numbers(r), (std::vector<double>{1, 1, 3, 1, 1, 1, 2, 2, 1}));
    FREE_RValue(&r);
}

TEST_F(CallbacksFromRunningCode, CallbacksThatCallScriptsWithLocalsLeaveNothingKeptOnceTheyEnd) {
    // plus_one(v): t = v + 1; t. Each callback calls it, so the frame it runs in
    // gives back a locals object as each callback returns.
    AddScript("plus_one",
              "push.d 0\nconv.d.v\ncall.i arg #1\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v local.100001\n"
              "pushloc.v local.100001\nret.v",
              1, 1);
    // one(): t = 1; t, which the release loop runs whole, its call and return
    // included: its frame keeps its object at hand from one callback to the next.
    AddScript("one_decoded", "push.d 1\nconv.d.v\npop.v.v local.100001\npushloc.v local.100001\nret.v", 0, 1);
    const std::pair<const char*, std::vector<double>> rows[] = {
        {"push.d 0\nconv.d.v\ncall.i arg #1\ncall.i plus_one #1\nret.v", {4, 2, 5, 2, 6}},
        {"call.i one_decoded #0\nret.v", {1, 1, 1, 1, 1}},
    };
    for (const auto& [via, expected] : rows) {
        Hold(AddScript("via_callee", via, 2), &g_held);
        for (int run = 0; run < 2; ++run) {
            VMLocalsPoolDrain();
            RValue r = Run(std::string(kMapHeld) + "  ret.v\n");
            ASSERT_EQ(KindOf(r), VALUE_ARRAY);
            EXPECT_EQ(Numbers(r), expected);
            FREE_RValue(&r);
            EXPECT_EQ(VMLocalsKeeper::Top(), nullptr) << via;
            // The callee's object is back in the pool, where the collector
            // reaches it, not left at hand where it does not.
            EXPECT_EQ(VMLocalsPoolParked(), 1) << via;
        }
    }
    // After a callback that failed half way, the next walk runs as the first.
    Hold(AddScript("fails_at_4", "push.d 0\nconv.d.v\ncall.i arg #1\npush.d 4\nconv.d.v\ncmp.v.v eq\nbf ok\n"
                                 "call.i boom #0\nok:\npush.d 0\nconv.d.v\ncall.i arg #1\ncall.i plus_one #1\nret.v",
                   2),
         &g_held);
    EXPECT_EQ(ErrorOf(std::string(kMapHeld) + "  ret.v\n"), "boom failed");
    EXPECT_EQ(VMLocalsKeeper::Top(), nullptr);
    Hold(AddScript("via_plus_one_again", "push.d 0\nconv.d.v\ncall.i arg #1\ncall.i plus_one #1\nret.v", 2),
         &g_held);
    RValue r = Run(std::string(kMapHeld) + "  ret.v\n");
    EXPECT_EQ(Numbers(r), (std::vector<double>{4, 2, 5, 2, 6}));
    FREE_RValue(&r);
    EXPECT_EQ(VMLocalsKeeper::Top(), nullptr);
}

TEST_F(CallbacksFromRunningCode, CallbacksRunAsInTheCheckedLoop) {
    // Callbacks of array_map over [3, 1, 4, 1, 5] (v = argument0, i = argument1),
    // the walk's results summed: the release loop, where each callback after the
    // first starts from the kept record and its windows, answers as the checked
    // loop does, errors and their reports included.
    AddScript("plus_one",
              "push.d 0\nconv.d.v\ncall.i arg #1\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v local.100001\n"
              "pushloc.v local.100001\nret.v",
              1, 1);
    Hold(AddScript("times10", "push.d 0\nconv.d.v\ncall.i arg #1\npush.d 10\nconv.d.v\nmul.v.v\nret.v", 2), &g_inner);
    const std::string v = "push.d 0\nconv.d.v\ncall.i arg #1\n";
    const std::string i = "push.d 1\nconv.d.v\ncall.i arg #1\n";
    // The arguments read as the release loop reads them itself, so that these
    // callbacks run in the loop alone, keeping their locals object between them.
    const std::string fv = "push.v arg." + std::to_string(g_nStartGlobalVariables + 2) + "\n";
    const std::string fi = "push.v arg." + std::to_string(g_nStartGlobalVariables + 3) + "\n";
    // Runs off its end (it answers the real 0), reading its argument first.
    AddScript("off_end", fv + "popz.v", 1);
    const std::string bodies[] = {
        // v * i + v
        v + i + "mul.v.v\n" + v + "add.v.v\nret.v",
        // t = v - i; t * t, through a local
        v + i + "sub.v.v\npop.v.v local.100001\npushloc.v local.100001\npushloc.v local.100001\nmul.v.v\nret.v",
        // a script call with a local of its own
        v + "call.i plus_one #1\n" + i + "add.v.v\nret.v",
        // an error at the third element
        i + "push.d 2\nconv.d.v\ncmp.v.v eq\nbf ok\ncall.i boom #0\npopz.v\nok:\n" + v + "ret.v",
        // an exit: the answers are undefined
        v + "popz.v\nexit.i",
        // a walk of its own inside
        "call.i inner #0\n" + v + "call.i one #1\ncall.i array_map #2\ncall.i sum #1\n" + i + "add.v.v\nret.v",
        // an argument not given
        v + "push.d 2\nconv.d.v\ncall.i arg #1\nadd.v.v\nret.v",
        // a local read before it is set, at the second element
        i + "push.d 1\nconv.d.v\ncmp.v.v eq\nbf set\npushloc.v local.100002\nret.v\nset:\n" + v +
            "pop.v.v local.100002\npushloc.v local.100002\nret.v",
        // an array in a local: t = one(v); sum(t) + i
        v + "call.i one #1\npop.v.v local.100001\npushloc.v local.100001\ncall.i sum #1\n" + i + "add.v.v\nret.v",
        // t = v; v < 2 ? t + i : (t + itself(v - 2, i)) + i, the nested call of the same code with a local of its own
        v + "pop.v.v local.100001\n" + v + "push.d 2\nconv.d.v\ncmp.v.v lt\nbt done\n" + i + v +
            "push.d 2\nconv.d.v\nsub.v.v\ncall.i mapped9 #2\npushloc.v local.100001\nadd.v.v\npop.v.v local.100001\n"
            "done:\npushloc.v local.100001\n" + i + "add.v.v\nret.v",
        // t = v; u = t + i; t * u, written first and run by the loop alone
        fv + "pop.v.v local.100001\npushloc.v local.100001\n" + fi +
            "add.v.v\npop.v.v local.100002\npushloc.v local.100001\npushloc.v local.100002\nmul.v.v\nret.v",
        // t = v; at the fourth element u is read before it is written, after
        // callbacks that wrote it
        fv + "pop.v.v local.100001\n" + fi + "push.d 3\nconv.d.v\ncmp.v.v eq\nbt peek\n" + fv + fi +
            "add.v.v\npop.v.v local.100002\npushloc.v local.100002\nret.v\npeek:\npushloc.v local.100002\nret.v",
        // t = v; an error at the fourth element, after callbacks run by the loop alone
        fv + "pop.v.v local.100001\n" + fi + "push.d 3\nconv.d.v\ncmp.v.v eq\nbf ok\ncall.i boom #0\npopz.v\n"
             "ok:\npushloc.v local.100001\nret.v",
        // t = v; a walk of its own inside, then t
        fv + "pop.v.v local.100001\ncall.i inner #0\n" + fv +
            "call.i one #1\ncall.i array_map #2\ncall.i sum #1\npushloc.v local.100001\nadd.v.v\nret.v",
        // A branch before any write, run by the loop alone: t = v + i at even
        // elements, u = v at odd ones, each answered
        fi + "push.d 2\nconv.d.v\nmod.v.v\npush.d 0\nconv.d.v\ncmp.v.v eq\nbt even\n" + fv +
            "pop.v.v local.100002\npushloc.v local.100002\nret.v\neven:\n" + fv + fi +
            "add.v.v\npop.v.v local.100001\npushloc.v local.100001\nret.v",
        // The same, but at the fourth element t is read after u's write, t
        // having been written by the callback before
        fi + "push.d 2\nconv.d.v\nmod.v.v\npush.d 0\nconv.d.v\ncmp.v.v eq\nbt even\n" + fv +
            "pop.v.v local.100002\n" + fi + "push.d 3\nconv.d.v\ncmp.v.v eq\nbf odd\npushloc.v local.100001\nret.v\n"
            "odd:\npushloc.v local.100002\nret.v\neven:\n" + fv + fi +
            "add.v.v\npop.v.v local.100001\npushloc.v local.100001\nret.v",
        // off_end(v) + i + v: a script called that runs off its end, so that the
        // callback's record goes on after it ends
        v + "call.i off_end #1\n" + i + "add.v.v\n" + v + "add.v.v\nret.v",
        // t = v; off_end(t) + i + t, run by the loop alone up to the end
        fv + "pop.v.v local.100001\npushloc.v local.100001\ncall.i off_end #1\n" + fi +
            "add.v.v\npushloc.v local.100001\nadd.v.v\nret.v",
        // try { at the third element an error } catch { i + 100 }, else v: the
        // callback's own catch takes the error and it goes on, and so does the walk
        "push.i NONE\nconv.i.v\npush.i L_catch\nconv.i.v\ncall.i try_hook #2\npopz.v\n" + fi +
            "push.d 2\nconv.d.v\ncmp.v.v eq\nbf ok\ncall.i boom #0\npopz.v\nok:\ncall.i try_unhook #0\npopz.v\n" + fv +
            "ret.v\ncatch:\ncall.i try_unhook #0\npopz.v\ncall.i finish_catch #0\npopz.v\npopz.v\n" + fi +
            "push.d 100\nconv.d.v\nadd.v.v\nret.v",
    };
    static const char* const kNames[] = {"mapped0",  "mapped1",  "mapped2",  "mapped3",  "mapped4",
                                         "mapped5",  "mapped6",  "mapped7",  "mapped8",  "mapped9",
                                         "mapped10", "mapped11", "mapped12", "mapped13", "mapped14",
                                         "mapped15", "mapped16", "mapped17", "mapped18"};
    static_assert(sizeof(kNames) / sizeof(kNames[0]) == sizeof(bodies) / sizeof(bodies[0]));
    int n = 0;
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body);
        Hold(AddScript(kNames[n++], body, 2, 3), &g_held);
        struct Outcome {
            uint32_t kind;
            double value;
            std::string error;
            bool operator==(const Outcome&) const = default;
        };
        const auto outcome = [&](bool release) {
            loopfix::UseReleaseLoop(release);
            Outcome o{VALUE_UNSET, 0, ""};
            try {
                RValue r = Run(std::string(kMapHeld) + "  call.i sum #1\n  ret.v\n");
                o.kind = KindOf(r);
                o.value = o.kind == VALUE_REAL ? r.val : 0;
                FREE_RValue(&r);
            } catch (const ZZVQLException& e) {
                o.error = e.Message();
            }
            g_pServer = nullptr;
            return o;
        };
        const Outcome checked = outcome(false);
        const Outcome released = outcome(true);
        EXPECT_EQ(released.kind, checked.kind);
        EXPECT_EQ(released.value, checked.value);
        EXPECT_EQ(released.error, checked.error);
        // And again from the same place, after a walk whose records were kept.
        EXPECT_TRUE(outcome(true) == checked);
    }
}

TEST_F(CallbacksFromRunningCode, ACallbacksLocalsAreReleasedBeforeTheNextCallback) {
    // n = refs(); t = kept(); n: each callback answers how many values share the
    // test's array as it starts, which the last callback's local no longer does
    // (its locals object stays at hand for the next callback, its values released).
    g_kept = MakeNumbers({7, 8});
    Hold(AddScript("hold_kept",
                   "call.i refs #0\npop.v.v local.100001\ncall.i kept #0\npop.v.v local.100002\n"
                   "pushloc.v local.100001\nret.v",
                   2, 2),
         &g_held);
    for (const bool release : {false, true, true}) {
        SCOPED_TRACE(release);
        loopfix::UseReleaseLoop(release);
        RValue r = Run(std::string(kMapHeld) + "  ret.v\n");
        ASSERT_EQ(KindOf(r), VALUE_ARRAY);
        EXPECT_EQ(Numbers(r), (std::vector<double>{1, 1, 1, 1, 1}));
        FREE_RValue(&r);
        EXPECT_EQ(g_kept.pRefArray->m_refCount, 1);
    }
}

TEST_F(CallbacksFromRunningCode, ACollectionBetweenCallbacksLeavesTheirLocalsToTheNext) {
    // t = v; u = t + 1; at odd steps u = str(); the answer t + u, or u when it is
    // a string. A full collection runs before each callback: the locals object
    // that one callback leaves for the next, and the string a local held, stay
    // as they should (the sanitizers see a freed one used), and each callback
    // finds its locals unset. Both loops answer the same.
    const std::string fv = "push.v arg." + std::to_string(g_nStartGlobalVariables + 2) + "\n";
    Hold(AddScript("gc_between",
                   fv + "pop.v.v local.100001\npushloc.v local.100001\npush.d 1\nconv.d.v\nadd.v.v\n"
                        "pop.v.v local.100002\n" + fv + "push.d 2\nconv.d.v\nmod.v.v\npush.d 1\nconv.d.v\n"
                        "cmp.v.v eq\nbf sum\ncall.i str #0\npop.v.v local.100002\npushloc.v local.100002\nret.v\n"
                        "sum:\npushloc.v local.100001\npushloc.v local.100002\nadd.v.v\nret.v",
                   2, 2),
         &g_held);
    InEachLoopCollecting([&] {
        RValue r = Run("  call.i held #0\n  call.i walkgc #1\n  ret.v\n");
        ASSERT_EQ(KindOf(r), VALUE_ARRAY);
        EXPECT_EQ(Numbers(r), (std::vector<double>{1, -2, 5, -2, 9, -2}));
        FREE_RValue(&r);
    });
}

TEST_F(CallbacksFromRunningCode, ALocalsObjectKeptAfterAWalkAnErrorEndedIsStillSeenByTheCollector) {
    // t = v; an error at step 3; t. Run by the loop alone. The first walk ends
    // in the error, caught; the second walks the same code again, with a full
    // collection before each callback: the locals object the callbacks leave
    // to each other is one the collector reaches (the sanitizers see a freed
    // one used).
    const std::string fv = "push.v arg." + std::to_string(g_nStartGlobalVariables + 2) + "\n";
    Hold(AddScript("fails_at_3",
                   fv + "pop.v.v local.100001\n" + fv + "push.d 3\nconv.d.v\ncmp.v.v eq\nbf ok\ncall.i boom #0\npopz.v\n"
                        "ok:\npushloc.v local.100001\nret.v",
                   2, 1),
         &g_held);
    InEachLoopCollecting([&] {
        for (int walk = 0; walk < 2; ++walk) {
            RValue e = Run(TryCatch("  call.i held #0\n  call.i walkgc #1\n  popz.v\n"));
            ASSERT_EQ(KindOf(e), VALUE_OBJECT);
            EXPECT_EQ(Member(e, "message"), "boom failed");
            FREE_RValue(&e);
        }
    });
}

TEST_F(CallbacksFromRunningCode, ACallbackThatExitsOrRunsOffItsEndKeepsItsLocalsAsOneThatReturns) {
    // t = v, then the pool's parked count before the next callback's first write:
    // however the callback ends, its locals object waits for the next one in the
    // same place.
    const std::string start = "call.i parked #0\npopz.v\npush.d 0\nconv.d.v\ncall.i arg #1\npop.v.v local.100001\n";
    const char* const endings[] = {"pushloc.v local.100001\nret.v", "exit.i", "push.d 1\nconv.d.v\npopz.v"};
    static const char* const kNames[] = {"ends_ret", "ends_exit", "ends_off"};
    std::vector<int32_t> returning;
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(endings[n]);
        Hold(AddScript(kNames[n], start + endings[n], 2, 1), &g_held);
        for (int run = 0; run < 2; ++run) {
            g_poolUsed.clear();
            RValue r = Run(std::string(kMapHeld) + "  ret.v\n");
            ASSERT_EQ(KindOf(r), VALUE_ARRAY);
            EXPECT_EQ(KindOf(*Array_GetEntry(r.pRefArray, 4)), n == 0 ? VALUE_REAL : VALUE_UNDEFINED);
            FREE_RValue(&r);
            ASSERT_EQ(g_poolUsed.size(), 5u);
            // The second walk's first callback comes after one of the same code too.
            if (n == 0) returning = g_poolUsed;
            if (run == 1) {
                EXPECT_EQ(g_poolUsed, returning);
            }
        }
    }
}

TEST_F(CallbacksFromRunningCode, EachCallbackOfAWalkReadsTheFunctionValueAsItIsThen) {
    // selftag() * 10 + argc(), then retarget(index): a bound self given by the
    // second callback is the third's self, parameters declared by the third are
    // filled up for the fourth. In both loops, and again after a walk whose
    // records were kept.
    const int32_t id = AddScript("tag_and_count",
                                 "call.i selftag #0\npush.d 10\nconv.d.v\nmul.v.v\ncall.i argc #0\nadd.v.v\n"
                                 "push.d 1\nconv.d.v\ncall.i arg #1\ncall.i retarget #1\npopz.v\nret.v",
                                 2);
    ZZObjectBase* const selfA = NewObject();
    g_selfB = NewObject();
    for (const bool release : {false, true, true}) {
        SCOPED_TRACE(release);
        loopfix::UseReleaseLoop(release);
        Hold(id, &g_held);
        // Unbound, declaring none (the value may be the last walk's).
        auto* fn = static_cast<CScriptRef*>(g_held.pObj);
        fn->m_boundThis.kind = VALUE_UNSET;
        fn->Add("length", 0, 0u);
        RValue r = Run(std::string(kMapHeld) + "  ret.v\n", selfA);
        ASSERT_EQ(KindOf(r), VALUE_ARRAY);
        EXPECT_EQ(Numbers(r), (std::vector<double>{12, 12, 22, 23, 23}));
        FREE_RValue(&r);
    }
}

TEST_F(CallbacksFromRunningCode, ARepeatedCallRunsWhatTheValueAndItsCodeAreAtEachCall) {
    // v * 100 + i through a local written first, and v * 10 + i: the kept
    // record follows the value from one code to the other and back, and a form
    // made anew between two calls is the one the next call runs. In both loops,
    // twice. The first code reads its arguments through a built-in, or as the
    // release loop reads them itself (run by the loop alone, its locals object
    // then waits for the next call taken at its entry).
    Hold(AddScript("tens", "push.d 0\nconv.d.v\ncall.i arg #1\npush.d 10\nconv.d.v\nmul.v.v\n"
                           "push.d 1\nconv.d.v\ncall.i arg #1\nadd.v.v\nret.v",
                   2),
         &g_inner);
    const std::string fv = "push.v arg." + std::to_string(g_nStartGlobalVariables + 2) + "\n";
    const std::string fi = "push.v arg." + std::to_string(g_nStartGlobalVariables + 3) + "\n";
    const std::pair<const char*, std::string> hundreds[] = {
        {"hundreds", "push.d 100\nconv.d.v\npop.v.v local.100001\n"
                     "push.d 0\nconv.d.v\ncall.i arg #1\npushloc.v local.100001\nmul.v.v\n"
                     "push.d 1\nconv.d.v\ncall.i arg #1\nadd.v.v\nret.v"},
        {"hundreds_in_loop", "push.d 100\nconv.d.v\npop.v.v local.100001\n" + fv +
                                 "pushloc.v local.100001\nmul.v.v\n" + fi + "add.v.v\nret.v"},
    };
    for (const auto& [name, body] : hundreds) {
        SCOPED_TRACE(name);
        Hold(AddScript(name, body, 2, 1), &g_held);
        for (const bool release : {false, true, true}) {
            SCOPED_TRACE(release);
            loopfix::UseReleaseLoop(release);
            RValue r = Run("  call.i repeat #0\n  ret.v\n");
            ASSERT_EQ(KindOf(r), VALUE_ARRAY);
            EXPECT_EQ(Numbers(r), (std::vector<double>{1, 101, 201, 301, 41, 51, 601, 701, 801, 901, 1001, 1101}));
            FREE_RValue(&r);
        }
    }
}

TEST_F(CallbacksFromRunningCode, ACallbackGivenItsLocalsAfterOnesRunByTheLoopAloneRunsWithItsOwn) {
    // t = v; at step 2 t = inscope(); t. Run by the loop alone but at step 2,
    // whose call alone has an outer scope and so its locals object from the
    // start: it runs with that one, not the object the callbacks before it
    // left for the next, in both loops.
    RValue none = Undef();
    g_scope = JS_NewPlainStruct(&none);
    const std::string fv = "push.v arg." + std::to_string(g_nStartGlobalVariables + 2) + "\n";
    const std::string fi = "push.v arg." + std::to_string(g_nStartGlobalVariables + 3) + "\n";
    Hold(AddScript("scoped_at_2",
                   fv + "pop.v.v local.100001\n" + fi +
                       "push.d 2\nconv.d.v\ncmp.v.v eq\nbf done\ncall.i inscope #0\npop.v.v local.100001\n"
                       "done:\npushloc.v local.100001\nret.v",
                   2, 1),
         &g_held);
    for (const bool release : {false, true, true}) {
        SCOPED_TRACE(release);
        loopfix::UseReleaseLoop(release);
        RValue r = Run("  call.i scopedwalk #0\n  ret.v\n");
        ASSERT_EQ(KindOf(r), VALUE_ARRAY);
        EXPECT_EQ(Numbers(r), (std::vector<double>{10, 11, 1, 13, 14}));
        FREE_RValue(&r);
    }
    g_scope = nullptr;
}

TEST_F(CallbacksFromRunningCode, ATryLeftHookedByACallbackGoesWithItsRecord) {
    // flag 1: try { return 5 }, leaving its try hooked; flag 2: throw 3; else 1.
    // The try goes as the call that left it ends (nothing stays allocated),
    // whether it is one of the walk's or another call of the value run where
    // they run on the stack, and a later callback of the walk throws to the
    // caller's catch. In both loops.
    m_symbols["flag"] = Code_Variable_FindAlloc_Slot_From_Name(nullptr, "flag");
    Hold(AddScript("try_left",
                   "push.v self.flag\npush.d 1\ncmp.d.v eq\nbf plain\n"
                   "push.i NONE\nconv.i.v\npush.i L_catch\nconv.i.v\ncall.i try_hook #2\npopz.v\n"
                   "push.d 5\nconv.d.v\nret.v\n"
                   "catch:\ncall.i try_unhook #0\npopz.v\ncall.i finish_catch #0\npopz.v\nret.v\n"
                   "plain:\npush.v self.flag\npush.d 2\ncmp.d.v eq\nbf keep\n"
                   "push.d 3\nconv.d.v\ncall.i throw #1\npopz.v\n"
                   "keep:\npush.d 1\nconv.d.v\nret.v",
                   1),
         &g_held);
    ZZObjectBase* const self = NewObject();
    for (const bool release : {false, true, true}) {
        SCOPED_TRACE(release);
        loopfix::UseReleaseLoop(release);
        RValue r = Run(TryCatch("  call.i alternate #0\n  popz.v\n"), self);
        ASSERT_EQ(KindOf(r), VALUE_REAL);
        EXPECT_EQ(r.val, 3);
        EXPECT_FALSE(g_fDoExceptionUnwind);
    }
}

TEST_F(CallbacksFromRunningCode, AComparatorThatSortsLeavesTheOuterSortItsOwnComparator) {
    // The outer comparator orders descending, and first sorts the held array
    // ascending with a comparator of its own: each sort keeps its own order.
    Hold(AddScript("asc", "push.d 0\nconv.d.v\ncall.i arg #1\npush.d 1\nconv.d.v\ncall.i arg #1\nsub.v.v\nret.v", 2),
         &g_inner);
    const int32_t outer = AddScript("desc_sorting",
                                    "call.i inner #0\ncall.i kept #0\ncall.i array_sort #2\npopz.v\n"
                                    "push.d 1\nconv.d.v\ncall.i arg #1\npush.d 0\nconv.d.v\ncall.i arg #1\n"
                                    "sub.v.v\nret.v",
                                    2);
    g_kept = MakeNumbers({9, 7, 8});
    RValue arr = MakeNumbers({3, 1, 4, 1, 5, 9, 2, 6});
    RValue args[2] = {arr, MethodOf(outer)};
    RValue result = Undef();
    F_ArraySort(result, nullptr, nullptr, 2, args);
    EXPECT_EQ(Numbers(arr), (std::vector<double>{9, 6, 5, 4, 3, 2, 1, 1}));
    EXPECT_EQ(Numbers(g_kept), (std::vector<double>{7, 8, 9}));
    FREE_RValue(&result);
    FREE_RValue(&args[1]);
    FREE_RValue(&arr);
}

TEST_F(CallbacksFromRunningCode, AnExceptionThrownInACallbackReachesTheCallersCatch) {
    // Throws at the third element; the caller's value below the call survives.
    Hold(AddScript("third",
                   "call.i rec #0\npopz.v\npush.d 1\nconv.d.v\ncall.i arg #1\npush.d 2\nconv.d.v\ncmp.v.v eq\n"
                   "bf keep\npush.d 0\nconv.d.v\ncall.i arg #1\ncall.i throw #1\npopz.v\n"
                   "keep:\npush.d 0\nconv.d.v\ncall.i arg #1\nret.v",
                   2),
         &g_held);
    const int32_t before = VMStackPoolUsedCount();
    RValue r = Run(TryCatch(std::string(kMapHeld) + "  popz.v\n"));
    ASSERT_EQ(KindOf(r), VALUE_REAL);
    EXPECT_EQ(r.val, 4);  // the third element
    EXPECT_EQ(g_records.size(), 3u);  // no element after it was called
    EXPECT_FALSE(g_fThrownExceptionUnwinding);
    EXPECT_FALSE(g_fDoExceptionUnwind);
    EXPECT_EQ(VMStackPoolUsedCount(), before);
    EXPECT_EQ(g_pCurrentExec, nullptr);

    // A runtime error inside the callback, caught as a struct, names the callback's code.
    Hold(AddScript("cb_boom", "call.i boom #0\nret.v", 2), &g_held);
    RValue e = Run(TryCatch(std::string(kMapHeld) + "  popz.v\n"));
    ASSERT_EQ(KindOf(e), VALUE_OBJECT);
    EXPECT_EQ(Member(e, "message"), "boom failed");
    EXPECT_EQ(Member(e, "script"), "cb_boom");
    EXPECT_EQ(VMStackPoolUsedCount(), before);
}

TEST_F(CallbacksFromRunningCode, AWalkThatAnExceptionEndsLeavesNoRecordKeptOverItsStack) {
    // A walk that ends as it should keeps its callbacks' record for the next walk.
    Hold(AddScript("plain", "push.d 0\nconv.d.v\ncall.i arg #1\nret.v", 2), &g_held);
    RValue r = Run(std::string(kMapHeld) + "  ret.v\n");
    EXPECT_EQ(Numbers(r), (std::vector<double>{3, 1, 4, 1, 5}));
    FREE_RValue(&r);
    EXPECT_NE(VM::KeptCallbackOuter(), nullptr);

    // One that an error ends, uncaught: the running record goes, and nothing is
    // kept over its stack. Caught by the caller's try: the same.
    Hold(AddScript("cb_fails", "push.d 0\nconv.d.v\ncall.i arg #1\npopz.v\ncall.i boom #0\nret.v", 2), &g_held);
    EXPECT_THROW(Run(std::string(kMapHeld) + "  ret.v\n"), ZZVQLException);
    EXPECT_EQ(VM::KeptCallbackOuter(), nullptr);
    Hold(AddScript("plain2", "push.d 0\nconv.d.v\ncall.i arg #1\nret.v", 2), &g_held);
    r = Run(std::string(kMapHeld) + "  ret.v\n");
    FREE_RValue(&r);
    ASSERT_NE(VM::KeptCallbackOuter(), nullptr);
    Hold(AddScript("cb_throws", "push.d 0\nconv.d.v\ncall.i arg #1\ncall.i throw #1\npopz.v\nret.v", 2), &g_held);
    RValue caught = Run(TryCatch(std::string(kMapHeld) + "  popz.v\n"));
    ASSERT_EQ(KindOf(caught), VALUE_REAL);
    EXPECT_EQ(caught.val, 3);
    EXPECT_EQ(VM::KeptCallbackOuter(), nullptr);

    // A walk inside a callback that its own callback's exception ends, caught
    // by that callback: the outer walk goes on in its record to the end and
    // keeps it. inner(v) throws v at 4; outer(v) = try { map(nums(), inner) }
    // catch (e) { e }.
    Hold(AddScript("throw_at_4",
                   "push.d 0\nconv.d.v\ncall.i arg #1\npush.d 4\nconv.d.v\ncmp.v.v eq\nbf keep\n"
                   "push.d 0\nconv.d.v\ncall.i arg #1\ncall.i throw #1\npopz.v\n"
                   "keep:\npush.d 0\nconv.d.v\ncall.i arg #1\nret.v",
                   2),
         &g_inner);
    Hold(AddScript("catch_inner", TryCatch("  call.i inner #0\n  call.i nums #0\n  call.i array_map #2\n  popz.v\n"), 2),
         &g_held);
    const int32_t before = VMStackPoolUsedCount();
    r = Run(std::string(kMapHeld) + "  ret.v\n");
    ASSERT_EQ(KindOf(r), VALUE_ARRAY);
    EXPECT_EQ(Numbers(r), (std::vector<double>{4, 4, 4, 4, 4}));
    FREE_RValue(&r);
    EXPECT_NE(VM::KeptCallbackOuter(), nullptr);
    EXPECT_FALSE(g_fDoExceptionUnwind);
    EXPECT_EQ(VMStackPoolUsedCount(), before);
    EXPECT_EQ(g_pCurrentExec, nullptr);
}

TEST_F(CallbacksFromRunningCode, AnErrorInACallbackNamesTheCallbacksCode) {
    Hold(AddScript("cb_fails", "call.i boom #0\nret.v", 2), &g_held);
    bool thrown = false;
    try {
        RValue r = Run(std::string(kMapHeld) + "  ret.v\n");
        FREE_RValue(&r);
    } catch (const ZZVQLException& e) {
        thrown = true;
        EXPECT_EQ(e.Message(), "boom failed");
        EXPECT_EQ(e.Script(), "cb_fails");
        // The trace shows the callback's code, then the code that called array_map.
        const std::vector<std::string>& trace = e.StackTrace();
        ASSERT_GE(trace.size(), 2u);
        EXPECT_NE(trace[0].find("cb_fails"), std::string::npos) << trace[0];
        EXPECT_NE(trace.back().find("test_code"), std::string::npos) << trace.back();
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(g_pCurrentExec, nullptr);
}

TEST_F(CallbacksFromRunningCode, CallbacksNestThroughBuiltInsThatCallBackAgain) {
    // outer(v) = (t = v, sum(array_map(nums(), inner)) + t), inner(v) = (u = v * 10, u):
    // each keeps a local, the outer one across the nested walk.
    Hold(AddScript("times10",
                   "push.d 0\nconv.d.v\ncall.i arg #1\npush.d 10\nconv.d.v\nmul.v.v\npop.v.v local.100001\n"
                   "pushloc.v local.100001\nret.v",
                   2, 1),
         &g_inner);
    Hold(AddScript("outer",
                   "push.d 0\nconv.d.v\ncall.i arg #1\npop.v.v local.100001\n"
                   "pushloc.v local.100001\npopz.v\n"
                   "call.i inner #0\ncall.i nums #0\ncall.i array_map #2\ncall.i sum #1\n"
                   "pushloc.v local.100001\nadd.v.v\nret.v",
                   2, 1),
         &g_held);
    const int32_t before = VMStackPoolUsedCount();
    RValue r = Run(std::string(kMapHeld) + "  ret.v\n");
    ASSERT_EQ(KindOf(r), VALUE_ARRAY);
    EXPECT_EQ(Numbers(r), (std::vector<double>{143, 141, 144, 141, 145}));
    FREE_RValue(&r);

    // down(v) = v <= 0 ? 0 : 1 + sum(array_map(one(v - 1), down)), nested deeper
    // than the running code's stack has room for: the outer records' callbacks
    // run on its block, the innermost ones take stacks of their own.
    Hold(AddScript("down",
                   "call.i poolused #0\npopz.v\n"
                   "push.d 0\nconv.d.v\ncall.i arg #1\npush.d 0\nconv.d.v\ncmp.v.v gt\nbt more\n"
                   "push.d 0\nconv.d.v\nret.v\n"
                   "more:\ncall.i held #0\npush.d 0\nconv.d.v\ncall.i arg #1\npush.d 1\nconv.d.v\nsub.v.v\n"
                   "call.i one #1\ncall.i array_map #2\ncall.i sum #1\npush.d 1\nconv.d.v\nadd.v.v\nret.v",
                   2),
         &g_held);
    g_poolUsed.clear();
    RValue deep = Run("  call.i poolused #0\n  popz.v\n"
                      "  push.d 7\n  conv.d.v\n  call.i held #0\n  push.d 80\n  conv.d.v\n  call.i one #1\n"
                      "  call.i array_map #2\n  call.i sum #1\n  add.v.v\n  ret.v\n");
    ASSERT_EQ(KindOf(deep), VALUE_REAL);
    EXPECT_EQ(deep.val, 87);
    ASSERT_EQ(g_poolUsed.size(), 82u);
    EXPECT_EQ(g_poolUsed[1], g_poolUsed[0]);
    EXPECT_GT(g_poolUsed.back(), g_poolUsed[0]);
    EXPECT_EQ(VMStackPoolUsedCount(), before);
    EXPECT_EQ(g_pCurrentExec, nullptr);
}

TEST_F(CallbacksFromRunningCode, ACallbackWhoseStackMustGrowLeavesTheCallersStackAlone) {
    // deep(n) = n <= 0 ? 0 : deep(n - 1) + 1, 600 frames down: far more than the
    // room below the running code's stack pointer.
    AddScript("deep",
              "push.d 0\nconv.d.v\ncall.i arg #1\npush.d 0\nconv.d.v\ncmp.v.v gt\nbt more\n"
              "push.d 0\nconv.d.v\nret.v\n"
              "more:\npush.d 0\nconv.d.v\ncall.i arg #1\npush.d 1\nconv.d.v\nsub.v.v\ncall.i deep #1\n"
              "push.d 1\nconv.d.v\nadd.v.v\nret.v",
              1);
    Hold(AddScript("grows", "push.d 600\nconv.d.v\ncall.i deep #1\npush.d 0\nconv.d.v\ncall.i arg #1\nadd.v.v\nret.v", 2),
         &g_held);
    const int32_t used = VMStackPoolUsedCount();
    const int32_t free = VMStackPoolFreeCount();
    // A value pushed before the call is read after it.
    RValue n = Run(std::string("  push.d 1000\n  conv.d.v\n") + kMapHeld + "  call.i sum #1\n  add.v.v\n  ret.v\n");
    ASSERT_EQ(KindOf(n), VALUE_REAL);
    EXPECT_EQ(n.val, 1000 + 5 * 600 + 14);
    EXPECT_EQ(VMStackPoolUsedCount(), used);
    EXPECT_EQ(VMStackPoolFreeCount(), free);
}

TEST_F(CallbacksFromRunningCode, ProfilingSwitchedInACallbackClosesOnlyTheSpansOpened) {
    using profile_spans::g_closedUnopened;
    using profile_spans::g_open;
    const profile_spans::Counted spans;
    // Each callback switches profiling over and answers its element: the walk
    // has callbacks that start with it off and end with it on, and the reverse.
    // Each one that starts with it on opens its span, however the walk's
    // callbacks before it ran: the second and fourth of five starting off, the
    // first, third and fifth starting on.
    Hold(AddScript("flip", "call.i profflip #0\npopz.v\npush.d 0\nconv.d.v\ncall.i arg #1\nret.v", 2), &g_held);
    for (const bool startOn : {false, true}) {
        g_bProfile = startOn;
        profile_spans::Counted::Reset();
        RValue r = Run(std::string(kMapHeld) + "  ret.v\n");
        EXPECT_NE(g_bProfile, startOn);
        g_bProfile = false;
        ASSERT_EQ(KindOf(r), VALUE_ARRAY);
        EXPECT_EQ(Numbers(r), (std::vector<double>{3, 1, 4, 1, 5}));
        FREE_RValue(&r);
        EXPECT_FALSE(g_closedUnopened) << "starting " << (startOn ? "on" : "off");
        EXPECT_EQ(g_open, 0) << "starting " << (startOn ? "on" : "off");
        EXPECT_EQ(profile_spans::g_codeOpened, startOn ? 3 : 2) << "starting " << (startOn ? "on" : "off");
    }
    // An error out of a built-in closes its span and the spans of the walk
    // and the callback it left.
    Hold(AddScript("cb_boom", "call.i boom #0\nret.v", 2), &g_held);
    g_bProfile = true;
    g_open = 0;
    g_closedUnopened = false;
    RValue e = Run(TryCatch(std::string(kMapHeld) + "  popz.v\n"));
    g_bProfile = false;
    EXPECT_EQ(KindOf(e), VALUE_OBJECT);
    FREE_RValue(&e);
    EXPECT_FALSE(g_closedUnopened);
    EXPECT_EQ(g_open, 0);
}

TEST_F(CallbacksFromRunningCode, ATraceSwitchedOnInAWalkReportsEachCallbackAfterIt) {
    // traceon(i), then v: the third callback switches the trace on, so the
    // fourth and fifth are each reported as they start, however the walk's
    // earlier callbacks ran. In both loops, and again after a walk whose
    // records were kept.
    struct Capture {
        void (*saved)(const char*) = g_pOutputFunc;
        Capture() {
            g_consoleLines.clear();
            g_pOutputFunc = [](const char* text) { g_consoleLines.emplace_back(text); };
        }
        ~Capture() {
            g_pOutputFunc = saved;
            g_fVMTrace = false;
        }
    } capture;
    Hold(AddScript("traced", "push.d 1\nconv.d.v\ncall.i arg #1\ncall.i traceon #1\npopz.v\n"
                             "push.d 0\nconv.d.v\ncall.i arg #1\nret.v",
                   2),
         &g_held);
    for (const bool release : {false, true, true}) {
        SCOPED_TRACE(release);
        loopfix::UseReleaseLoop(release);
        g_consoleLines.clear();
        RValue r = Run(std::string(kMapHeld) + "  ret.v\n");
        g_fVMTrace = false;
        g_pServer = nullptr;
        ASSERT_EQ(KindOf(r), VALUE_ARRAY);
        EXPECT_EQ(Numbers(r), (std::vector<double>{3, 1, 4, 1, 5}));
        FREE_RValue(&r);
        EXPECT_EQ(g_consoleLines, (std::vector<std::string>{"script = traced\n", "script = traced\n"}));
    }
}

TEST_F(CallbacksFromRunningCode, ADebuggerConnectedInAWalkStopsTheNextCallback) {
    // debugon(i), then v, in the release loop: the third callback connects the
    // debugger and asks for a step, so the fourth callback runs in the debug
    // loop and stops at its first instruction, however the walk's earlier
    // callbacks ran. Again after a walk whose records were kept.
    static std::vector<double> stops;
    struct Hook {
        int (*saved)() = g_VMDebugHooks.messageLoop;
        Hook() {
            g_VMDebugHooks.messageLoop = [] {
                stops.push_back(g_ArgumentCount >= 2 && KindOf(Argument[1]) == VALUE_REAL ? Argument[1].val : -1);
                return 0;
            };
        }
        ~Hook() {
            g_VMDebugHooks.messageLoop = saved;
            g_DoSingleStep = false;
            g_pServer = nullptr;
        }
    } hook;
    Hold(AddScript("stepped", "push.d 1\nconv.d.v\ncall.i arg #1\ncall.i debugon #1\npopz.v\n"
                              "push.d 0\nconv.d.v\ncall.i arg #1\nret.v",
                   2),
         &g_held);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        loopfix::UseReleaseLoop(true);
        stops.clear();
        RValue r = Run(std::string(kMapHeld) + "  ret.v\n");
        g_DoSingleStep = false;
        g_pServer = nullptr;
        ASSERT_EQ(KindOf(r), VALUE_ARRAY);
        EXPECT_EQ(Numbers(r), (std::vector<double>{3, 1, 4, 1, 5}));
        FREE_RValue(&r);
        EXPECT_EQ(stops, (std::vector<double>{3}));
    }
}

}  // namespace
