// Script calls, returns and exits that the release loop makes itself: each
// program runs in the release loop and in the loop that dispatches by opcode
// (the debug loop), and both must give the same result or the same error.
// The programs keep values in locals across calls, so that a caller that found
// the wrong cells again after a return (the callee's, or those of another frame
// at the same depth) reads a wrong number.
#include "calls_fixture.h"
#include "profile_spans.h"
#include "core/builtin_variables.h"
#include "core/variable_names.h"
#include "debug/debug_server.h"

#include "vm/debug_hooks.h"
#include "vm/function_objects.h"
#include "vm/interpreter.h"
#include "vm/ops_fast.h"
#include "vm/reflection_builtins.h"
#include "vm/variable_copy.h"
#include "vm/vm_buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's allocator: 1 for a block it handed out and has not taken back.
extern "C" int __sanitizer_get_ownership(const volatile void* p);
#endif

namespace {

using namespace callfix;

// Zeroed and of the server's size: a stop reads its (absent) connection.
alignas(DbgServer) unsigned char g_fakeServerStorage[sizeof(DbgServer)] = {};

class LoopCalls : public CallTest {
protected:
    void SetUp() override {
        CallTest::SetUp();
        // "inner" has locals of the same numbers as its callers and writes them.
        AddScript("inner",
                  "push.d 100\nconv.d.v\npop.v.v local.100000\npush.d 200\nconv.d.v\npop.v.v local.100001\n"
                  "push.d 0\nconv.d.v\ncall.i arg #1\npushloc.v local.100000\nadd.v.v\nret.v",
                  1, 2);
        // "quiet" returns nothing: an exit gives undefined.
        AddScript("quiet", "push.d 1\nconv.d.v\npop.v.v local.100001\nexit.i", 0, 2);
        // "thrower" raises a script exception with the value 6.
        AddScript("thrower", "push.d 6\nconv.d.v\ncall.i throw #1\npopz.v\nexit.i", 0, 2);
        // "outer": a = 3; b = 4; r = inner(a); quiet(); a * 1000 + b * 100 + r, with
        // the locals read again after each call.
        AddScript("outer",
                  "push.d 3\nconv.d.v\npop.v.v local.100000\npush.d 4\nconv.d.v\npop.v.v local.100001\n"
                  "pushloc.v local.100000\ncall.i inner #1\npop.v.v local.100002\n"
                  "call.i quiet #0\npopz.v\n"
                  "pushloc.v local.100000\npush.d 1000\nmul.d.v\npushloc.v local.100001\npush.d 100\nmul.d.v\n"
                  "add.v.v\npushloc.v local.100002\nadd.v.v\nret.v",
                  0, 3);
        // "deep"(n): a local set before the call to deep(n - 1) and read after it,
        // 20 frames deep (more depths than the caller cells are kept for).
        AddScript("deep",
                  "push.d 0\nconv.d.v\ncall.i arg #1\npop.v.v local.100000\n"
                  "pushloc.v local.100000\npush.d 0\nconv.d.v\ncmp.v.v le\nbf more\n"
                  "push.d 0\nconv.d.v\nret.v\n"
                  "more:\npushloc.v local.100000\npush.d 1\nconv.d.v\nsub.v.v\ncall.i deep #1\n"
                  "pushloc.v local.100000\npushloc.v local.100000\nmul.v.v\nadd.v.v\nret.v",
                  1, 1);
        // "lopsided"(n) = n < 2 ? n : lopsided(n - 1) * 3 - lopsided(n - 2): two call
        // sites whose results are not interchangeable, so a return that went on
        // after the other site gives a wrong number.
        AddScript("lopsided",
                  "push.d 0\nconv.d.v\ncall.i arg #1\npop.v.v local.100000\n"
                  "pushloc.v local.100000\npush.d 2\ncmp.d.v lt\nbf more\npushloc.v local.100000\nret.v\n"
                  "more:\npushloc.v local.100000\npush.d 1\nsub.d.v\ncall.i lopsided #1\npush.d 3\nmul.d.v\n"
                  "pushloc.v local.100000\npush.d 2\nsub.d.v\ncall.i lopsided #1\nsub.v.v\nret.v",
                  1, 1);
        // "middle": sets its locals, calls the thrower (the exception leaves it),
        // then "outer" runs again from the catch and must see its own locals.
        AddScript("middle",
                  "push.d 9\nconv.d.v\npop.v.v local.100000\npush.d 8\nconv.d.v\npop.v.v local.100001\n"
                  "call.i thrower #0\npopz.v\npushloc.v local.100000\nret.v",
                  0, 2);
    }

    // The result in both loops; the number it holds (NaN when none).
    double BothLoops(const std::string& text) {
        g_pServer = nullptr;
        RValue fast = Run(text);
        g_pServer = reinterpret_cast<DbgServer*>(&g_fakeServerStorage);
        RValue checked = Run(text);
        g_pServer = nullptr;
        EXPECT_EQ(KindOf(fast), KindOf(checked)) << text;
        EXPECT_EQ(fast.v64, checked.v64) << text;
        const double n = KindOf(fast) == VALUE_REAL ? fast.val : std::nan("");
        FREE_RValue(&fast);
        FREE_RValue(&checked);
        return n;
    }
};

TEST_F(LoopCalls, CallersSeeTheirOwnLocalsAfterCallsReturnAndExit) {
    // inner(3) = 3 + 100
    EXPECT_EQ(BothLoops("call.i outer #0\nret.v"), 3 * 1000 + 4 * 100 + 103);
    // sum of n * n for n = 1..20
    EXPECT_EQ(BothLoops("push.d 20\nconv.d.v\ncall.i deep #1\nret.v"), 2870);
    // Every second Fibonacci number: lopsided(20) = F(40), 20 frames deep through
    // two call sites, then a caller of other code at the same depths.
    EXPECT_EQ(BothLoops("push.d 20\nconv.d.v\ncall.i lopsided #1\ncall.i outer #0\nadd.v.v\nret.v"),
              102334155 + 3 * 1000 + 4 * 100 + 103);
    // A frame entered by a handler (a call by the id on the stack) at a depth
    // where the loop entered another call before: its return goes on after its
    // own call, not after the other one.
    AddScript("seven", "push.d 7\nconv.d.v\nret.v", 0, 0);
    EXPECT_EQ(BothLoops("call.i seven #0\npush.d 10\nmul.d.v\npush.i seven\nconv.i.v\ncall.i 499999 #1\n"
                        "add.v.v\nret.v"),
              77);
    // The same from a frame with a locals object, at the depth where another
    // frame's call was entered by the loop just before: the return goes on in
    // its own code.
    AddScript("first", "call.i seven #0\npush.d 1\nconv.d.v\nadd.v.v\nret.v", 0, 0);
    AddScript("second",
              "push.d 5\nconv.d.v\npop.v.v local.100000\npush.i seven\nconv.i.v\ncall.i 499999 #1\n"
              "pushloc.v local.100000\nmul.v.v\nret.v",
              0, 1);
    EXPECT_EQ(BothLoops("call.i first #0\ncall.i second #0\nadd.v.v\nret.v"), 8 + 35);
    // A value call of a native function (a call the loop may have begun to make
    // before it found it is none of its own) leaves no mark of a call at its
    // site: the frame a handler enters next from there goes on after its own call.
    FREE_RValue(&g_held);
    g_held = Obj(JS_SetupFunction([](RValue& result, CInstance*, CInstance*, int, RValue*) { result = Num(11); }, 0,
                                  false));
    EXPECT_EQ(BothLoops("push.d 0\nconv.d.v\ncall.i held #0\ncall.v #0\n"
                        "push.i seven\nconv.i.v\ncall.i 499999 #1\nadd.v.v\nret.v"),
              11 + 7);
    // The exit of a called script leaves undefined.
    g_pServer = nullptr;
    RValue r = Run("call.i quiet #0\nret.v");
    EXPECT_EQ(KindOf(r), VALUE_UNDEFINED);
}

// How a built-in run by a callee frees cells of its caller's locals object
// (100000 = 5 and 100001 = 6 as the call left it) and leaves 100001 = 60 and
// 100002 = 70: the caller's map and its count are as they were (but for the
// map's replacement), and the cell it had found for 100001 is gone (freed cells
// are handed out again last first, so that it is now 100002's).
enum class CellDrop { Removed, CopiedOver, MapReplaced };
CellDrop g_cellDrop = CellDrop::Removed;

void F_SwapCallerLocals(RValue& result, CInstance* self, CInstance* other, int, RValue*) {
    ZZObjectBase* const caller = VMLoadFrame(g_pCurrentExec->pFrame).callerLocals;
    if (g_cellDrop == CellDrop::Removed) {
        // Through the removal built-in, 100001 first.
        for (const int slot : {100001, 100000}) {
            RValue args[2] = {Obj(caller), Num(slot)};
            RValue none{};
            F_VariableInstanceRemoveFromHash(none, self, other, 2, args);
        }
        *caller->InternalGetZZVar(100001) = Num(60);
        *caller->InternalGetZZVar(100002) = Num(70);
    } else {
        ZZObjectBase source(0, VALUE_UNSET);
        *source.InternalGetZZVar(100001) = Num(60);
        *source.InternalGetZZVar(100002) = Num(70);
        if (g_cellDrop == CellDrop::CopiedOver)
            InstanceCopyAllVariables(caller, &source, 1, GetRValue);
        else
            caller->AssignVars(&source, false);
    }
    result = Num(0);
}

TEST_F(LoopCalls, ACallersLocalsWhoseCellsItsCalleeFreedAreFoundAgain) {
    Function_Add("swapcallerlocals", F_SwapCallerLocals, 0, true);
    for (int i = 0; i < the_numb; ++i)
        if (std::string(the_functions[i].name) == "swapcallerlocals") m_symbols["swapcallerlocals"] = i;
    AddScript("swapper", "call.i swapcallerlocals #0\npopz.v\nexit.i", 0, 0);
    const std::string before = "push.d 5\nconv.d.v\npop.v.v local.100000\npush.d 6\nconv.d.v\npop.v.v local.100001\n"
                               "pushloc.v local.100000\npushloc.v local.100001\nadd.v.v\npopz.v\n"
                               "call.i swapper #0\npopz.v\n";
    // Each way with callers of their own, whose locals objects no other row used.
    for (const CellDrop drop : {CellDrop::Removed, CellDrop::CopiedOver, CellDrop::MapReplaced}) {
        const std::string row = std::to_string(static_cast<int>(drop));
        SCOPED_TRACE(row);
        g_cellDrop = drop;
        VMLocalsPoolDrain();
        AddScript(("keeper" + row).c_str(), before + "pushloc.v local.100001\nret.v", 0, 3);
        AddScript(("loser" + row).c_str(), before + "pushloc.v local.100000\nret.v", 0, 3);
        EXPECT_EQ(BothLoops("call.i keeper" + row + " #0\nret.v"), 60);
        if (drop == CellDrop::CopiedOver) {
            EXPECT_EQ(BothLoops("call.i loser" + row + " #0\nret.v"), 5);
            continue;
        }
        // A removed local reads as one never set, in both loops.
        g_pServer = nullptr;
        const std::string fast = ErrorOf("call.i loser" + row + " #0\nret.v");
        g_pServer = reinterpret_cast<DbgServer*>(&g_fakeServerStorage);
        const std::string checked = ErrorOf("call.i loser" + row + " #0\nret.v");
        g_pServer = nullptr;
        EXPECT_NE(fast.find("not set before reading it"), std::string::npos) << fast;
        EXPECT_EQ(fast, checked);
    }
    g_cellDrop = CellDrop::Removed;
}

TEST_F(LoopCalls, AFrameWhoseFirstWriteEndsAnOperationTakesItsLocalsThere) {
    const auto A = [](int k) { return "arg." + std::to_string(g_nStartGlobalVariables + 2 + k); };
    // blend(a, b, t): d = b - a; r = a + d * t; return r. The first statement is
    // one operation whose write makes the frame's locals object.
    AddScript("blend",
              "push.v " + A(1) + "\npush.v " + A(0) + "\nsub.v.v\npop.v.v local.100000\n"
              "push.v " + A(0) + "\npushloc.v local.100000\npush.v " + A(2) + "\nmul.v.v\nadd.v.v\n"
              "pop.v.v local.100001\npushloc.v local.100001\nret.v",
              3, 2);
    std::string calls = "push.d 0\nconv.d.v\n";
    for (int i = 1; i <= 3; ++i)
        calls += "pop.v.v local.100000\npush.d 0.5\nconv.d.v\npush.d " + std::to_string(i) +
                 "\nconv.d.v\npushloc.v local.100000\ncall.i blend #3\n";
    AddScript("blends", calls + "ret.v", 0, 1);
    EXPECT_EQ(BothLoops("call.i blends #0\nret.v"), 2.125);
    // Operands the operation does not serve: the instructions it covers run,
    // and fail as the handlers do.
    const std::string strings =
        "push.d 0.5\nconv.d.v\ncall.i @@NewObject@@ #0\npush.d 1\nconv.d.v\ncall.i blend #3\nret.v";
    g_pServer = nullptr;
    const std::string fast = ErrorOf(strings);
    g_pServer = reinterpret_cast<DbgServer*>(&g_fakeServerStorage);
    const std::string checked = ErrorOf(strings);
    g_pServer = nullptr;
    EXPECT_FALSE(fast.empty());
    EXPECT_EQ(fast, checked);
}

TEST_F(LoopCalls, AnExceptionLeavingCalledFramesResumesTheCatchingFrame) {
    const std::string program =
        "  push.i NONE\n  conv.i.v\n  push.i L_catch\n  conv.i.v\n  call.i try_hook #2\n  popz.v\n"
        "  call.i middle #0\n  popz.v\n  push.d 99\n  conv.d.v\n  ret.v\n"
        "catch:\n  call.i try_unhook #0\n  popz.v\n  call.i finish_catch #0\n  popz.v\n"
        "  call.i outer #0\n  add.v.v\n  ret.v\n";
    // The caught value 6 plus what outer gives.
    EXPECT_EQ(BothLoops(program), 6 + 3 * 1000 + 4 * 100 + 103);
    // An error (not an exception) raised two calls down reaches the caller.
    AddScript("fails", "call.i boom #0\nret.v", 0, 1);
    AddScript("calls_fails", "push.d 1\nconv.d.v\npop.v.v local.100000\ncall.i fails #0\nret.v", 0, 1);
    EXPECT_NE(ErrorOf("call.i calls_fails #0\nret.v").find("boom failed"), std::string::npos);
}

TEST_F(LoopCalls, AnExitWhoseResultIsDroppedLeavesTheCallersStackAsItWas) {
    // The values under a call made as a statement (as a loop keeps its count
    // there) are read again after it, whether the caller drops the exit's
    // undefined at once or later.
    EXPECT_EQ(BothLoops("push.d 5\nconv.d.v\ncall.i quiet #0\npopz.v\npush.d 1\nadd.d.v\nret.v"), 6);
    EXPECT_EQ(BothLoops("push.d 5\nconv.d.v\ncall.i quiet #0\ncall.i quiet #0\npopz.v\npopz.v\n"
                        "call.i quiet #0\npopz.v\npush.d 2\nmul.d.v\nret.v"),
              10);
}

TEST_F(LoopCalls, ScriptCallsReturnsAndExitsAreServedByTheLoop) {
    auto code = codefix::MakeCode(Assemble("call.i quiet #0\npopz.v\ncall.i inner #0\nret.v"));
    VMBuffer* buffer = code->m_pVM;
    buffer->convertBuffer();
    const void* const* where = VMFastOpCode();
    EXPECT_EQ(buffer->m_pFastOps[0].code, where[VMF_CallScr]);
    EXPECT_EQ(buffer->m_pFastOps[2].code, where[VMF_CallScr]);
    EXPECT_EQ(buffer->m_pFastOps[3].code, where[VMF_RetV]);
    VMBuffer* quiet = Script_Data(1)->m_code->m_pVM;
    quiet->convertBuffer();
    EXPECT_EQ(quiet->m_pFastOps[quiet->m_instructionCount - 1].code, where[VMF_Exit]);
}

TEST_F(LoopCalls, AMethodCallSiteFollowsEachValueItCalls) {
    // One call site, run again and again with other method values: its cache of
    // where the callee keeps "length" must never hand one method's count to
    // another, nor an old count of the same method, whichever loop runs it and
    // wherever the slot lies.
    // A script of its own for each method (methods of one script are shared).
    static const char* const kNames[] = {"probe0", "probe1", "probe2", "probe3"};
    int made = 0;
    auto makeMethod = [&](int fillers, int length) {
        const int32_t id = AddScript(kNames[made++], "call.i rec #0\nret.v");
        RValue method = Undef();
        RValue methodArgs[2] = {Undef(), Num(id)};
        F_Method(method, nullptr, nullptr, 2, methodArgs);
        // Variables added first move "length" elsewhere in the map.
        for (int i = 0; i < fillers; ++i) method.pObj->Add(("filler" + std::to_string(i)).c_str(), i, 0u);
        if (length >= 0) method.pObj->Add("length", length, 0u);
        return method;
    };
    RValue methods[] = {makeMethod(0, 3), makeMethod(0, -1), makeMethod(5, 4), makeMethod(1, 2)};
    auto code =
        codefix::MakeCode(Assemble("push.d 7\nconv.d.v\npush.d 0\nconv.d.v\ncall.i held #0\ncall.v #1\nret.v"));
    VMBuffer* buffer = code->m_pVM;
    buffer->convertBuffer();
    EXPECT_EQ(buffer->m_pFastOps[5].code, VMFastOpCode()[VMF_CallV]);
    auto frameCounts = [&](bool checked) {
        g_pServer = checked ? reinterpret_cast<DbgServer*>(&g_fakeServerStorage) : nullptr;
        ClearRecords();
        for (const RValue& m : methods) {
            FREE_RValue(&g_held);
            g_held = Undef();
            COPY_RValue(&g_held, &m);
            RValue result = Undef();
            VM::Exec(code.get(), nullptr, nullptr, &result, nullptr, 0, nullptr, 0);
            EXPECT_EQ(result.val, 0);  // rec itself was given no arguments
        }
        g_pServer = nullptr;
        std::vector<int> counts;
        for (const Record& r : g_records) counts.push_back(r.frameArgCount);
        return counts;
    };
    for (bool checked : {false, true}) EXPECT_EQ(frameCounts(checked), (std::vector<int>{3, 1, 4, 2})) << checked;
    // The first method's map grows (its slots move) and its "length" changes.
    for (int i = 0; i < 40; ++i) methods[0].pObj->Add(("more" + std::to_string(i)).c_str(), i, 0u);
    methods[0].pObj->Add("length", 6, 0u);
    for (bool checked : {false, true}) EXPECT_EQ(frameCounts(checked), (std::vector<int>{6, 1, 4, 2})) << checked;
}

TEST_F(LoopCalls, ACallSiteRunsTheCodeItsScriptHoldsNow) {
    // The same call site, run again after the script's code was replaced by
    // code of another size, with other locals and arguments: the call enters
    // the new code and the caller's locals survive it.
    const int32_t id = AddScript("swapped", "push.d 1\nconv.d.v\nret.v");
    const std::string caller =
        "push.d 5\nconv.d.v\npop.v.v local.100000\n"
        "push.d 2\nconv.d.v\ncall.i swapped #1\npushloc.v local.100000\nadd.v.v\nret.v";
    auto code = codefix::MakeCode(Assemble(caller), 0, 1);
    auto runBoth = [&](double want) {
        for (bool checked : {false, true}) {
            g_pServer = checked ? reinterpret_cast<DbgServer*>(&g_fakeServerStorage) : nullptr;
            RValue result = Undef();
            VM::Exec(code.get(), nullptr, nullptr, &result, nullptr, 0, nullptr, 0);
            EXPECT_EQ(KindOf(result), VALUE_REAL) << checked;
            EXPECT_EQ(result.val, want) << checked;
            FREE_RValue(&result);
        }
        g_pServer = nullptr;
    };
    runBoth(1 + 5);
    CScript* script = Script_Data(id - FUNCTION_ID_SCRIPT_BASE);
    std::unique_ptr<CCode> old(script->m_code);
    // Now: argument0 * 10, kept in a local of the same number as the caller's;
    // three declared arguments, so the one given is padded.
    script->m_code = codefix::MakeCode(Assemble("push.d 0\nconv.d.v\ncall.i arg #1\npush.d 10\nmul.d.v\n"
                                                "pop.v.v local.100000\npushloc.v local.100000\nret.v"),
                                       3, 1)
                         .release();
    script->m_code->m_pName = "swapped";
    runBoth(20 + 5);
}

TEST_F(LoopCalls, ArgumentsAreReadFromTheFrameThatHoldsThemNow) {
    // The slot of argument k, as the compiler writes it.
    const auto A = [](int k) { return "arg." + std::to_string(g_nStartGlobalVariables + 2 + k); };
    // scaled(a, b) = a * 10 + b; mixer(a) = scaled(a + 1, a) * 100 + a, which
    // reads its own argument again after the call: a caller that kept the
    // callee's argument cells reads 4 for 3.
    AddScript("scaled", "push.v " + A(0) + "\npush.d 10\nmul.d.v\npush.v " + A(1) + "\nadd.v.v\nret.v", 2);
    AddScript("mixer",
              "push.v " + A(0) + "\npush.v " + A(0) + "\npush.d 1\nadd.d.v\ncall.i scaled #2\n"
              "push.d 100\nmul.d.v\npush.v " + A(0) + "\nadd.v.v\nret.v",
              1);
    EXPECT_EQ(BothLoops("push.d 3\nconv.d.v\ncall.i mixer #1\nret.v"), 43 * 100 + 3);
    // An int32 below them leaves the arguments off the 8-byte grid, where the
    // release loop reads them through their pushes (the checked loop's handlers
    // read them as whole values in place, which the sanitizer refuses there).
    g_pServer = nullptr;
    RValue offGrid = Run("push.i 1\npush.d 3\nconv.d.v\ncall.i mixer #1\nret.v");
    EXPECT_EQ(KindOf(offGrid), VALUE_REAL);
    EXPECT_EQ(offGrid.val, 43 * 100 + 3);
    // An argument written by its handler is read as it now is.
    AddScript("rewrites", "push.d 6\nconv.d.v\npop.v.v " + A(0) + "\npush.v " + A(0) + "\npush.d 1\nadd.d.v\nret.v", 1);
    EXPECT_EQ(BothLoops("push.d 3\nconv.d.v\ncall.i rewrites #1\nret.v"), 7);
    // The stack grows inside the frame, between its entry and the reads of its
    // argument, out of a block that the caller's growth made (so it is freed).
    std::string grown;
    for (int i = 0; i < 1100; ++i) grown += "push.d 1\nconv.d.v\n";
    // The pushes that grow it are decoded, or native calls whose handlers grow it first.
    auto growing = [&](const char* name, const char* push) {
        std::string text = std::string("push.v ") + A(0) + "\npush.d 1\nadd.d.v\n";
        for (int i = 0; i < 1100; ++i) text += push;
        for (int i = 0; i < 1100; ++i) text += "popz.v\n";
        AddScript(name, text + "push.v " + A(0) + "\npush.d 2\nmul.d.v\nadd.v.v\nret.v", 1);
        return BothLoops(grown + "push.d 5\nconv.d.v\ncall.i " + name + " #1\nret.v");
    };
    EXPECT_EQ(growing("grows", "push.d 1\nconv.d.v\n"), 6 + 10);
    EXPECT_EQ(growing("growsInCalls", "call.i rec #0\n"), 6 + 10);
    // The stack grows in a callee, moving the caller's arguments with it: the
    // caller reads its own where they are after the return, also at depths past
    // those whose cells the loop keeps apart.
    std::string calleeGrows;
    for (int i = 0; i < 1100; ++i) calleeGrows += "push.d 1\nconv.d.v\n";
    for (int i = 0; i < 1100; ++i) calleeGrows += "popz.v\n";
    AddScript("grower", calleeGrows + "push.d 1\nconv.d.v\nret.v", 0);
    AddScript("reader", "call.i grower #0\npush.v " + A(0) + "\npush.d 2\nmul.d.v\nadd.v.v\nret.v", 1);
    // sinks(n) = n == 0 ? reader(1) : sinks(n - 1) + n, reading its argument after the call.
    AddScript("sinks",
              "push.v " + A(0) + "\npush.d 0\ncmp.d.v eq\nbf more\npush.d 1\nconv.d.v\ncall.i reader #1\nret.v\n"
              "more:\npush.v " + A(0) + "\npush.d 1\nsub.d.v\ncall.i sinks #1\npush.v " + A(0) + "\nadd.v.v\nret.v",
              1);
    // The stack has grown once before (so the block it leaves is freed).
    EXPECT_EQ(BothLoops(grown + "push.d 5\nconv.d.v\ncall.i reader #1\nret.v"), 1 + 10);
    EXPECT_EQ(BothLoops(grown + "push.d 6\nconv.d.v\ncall.i sinks #1\nret.v"), 3 + 21);
    // The tenth of ten arguments, past those kept at hand, and an argument the
    // caller did not give.
    AddScript("tenth", "push.v " + A(9) + "\npush.d 2\nmul.d.v\npush.v " + A(0) + "\nadd.v.v\nret.v", 10);
    std::string ten;
    for (int i = 10; i >= 1; --i) ten += "push.d " + std::to_string(i) + "\nconv.d.v\n";
    EXPECT_EQ(BothLoops(ten + "call.i tenth #10\nret.v"), 10 * 2 + 1);
    AddScript("second", "push.v " + A(1) + "\npush.d 2\nadd.d.v\nret.v");
    g_pServer = nullptr;
    const std::string missing = ErrorOf("push.d 1\nconv.d.v\ncall.i second #1\nret.v");
    EXPECT_FALSE(missing.empty());
    g_pServer = reinterpret_cast<DbgServer*>(&g_fakeServerStorage);
    EXPECT_EQ(ErrorOf("push.d 1\nconv.d.v\ncall.i second #1\nret.v"), missing);
    // The same after a call that gave two where these arguments lie now (the
    // first call's result sits above the one argument): the second argument is
    // still missing, not that result.
    const std::string after = "push.d 5\nconv.d.v\npush.d 1\nconv.d.v\ncall.i second #2\n"
                              "push.d 1\nconv.d.v\ncall.i second #1\nadd.v.v\nret.v";
    const std::string checkedError = ErrorOf(after);
    EXPECT_FALSE(checkedError.empty());
    g_pServer = nullptr;
    EXPECT_EQ(ErrorOf(after), checkedError);
}

TEST_F(LoopCalls, CallsMadeAtEveryDepthAboutTheStacksLowWaterGiveTheSameInBothLoops) {
    // A call with less room above the low water than its frame takes is the
    // handler's, which grows the stack first; one with room is entered by the
    // loop. Values pushed one at a time walk the call across that edge.
    const auto A = [](int k) { return "arg." + std::to_string(g_nStartGlobalVariables + 2 + k); };
    // A call that gives fewer arguments than declared takes the padding's room too.
    const int32_t plus1 = AddScript("plus1", "push.v " + A(0) + "\npush.d 1\nadd.d.v\nret.v", 1);
    AddScript("plus1of4", "push.v " + A(0) + "\npush.d 1\nadd.d.v\nret.v", 4);
    // A value call of plus1's method, its self value and the method pushed above the argument.
    Method_ResetCache();
    FREE_RValue(&g_held);
    g_held = Undef();
    RValue methodArgs[2] = {Undef(), Num(plus1)};
    F_Method(g_held, nullptr, nullptr, 2, methodArgs);
    g_given = NewObject();
    // "outer" takes the call (its value in place of the last 1) and, deeper, calls with locals of its own on both
    // sides, which it reads again after each return.
    const struct {
        const char* call;
        double gives;
    } calls[] = {{"call.i plus1 #1\n", 2},
                 {"call.i plus1of4 #1\n", 2},
                 {"call.i given #0\ncall.i held #0\ncall.v #1\n", 2},
                 {"popz.v\ncall.i outer #0\n", 3 * 1000 + 4 * 100 + 103}};
    for (const auto& [call, gives] : calls)
        for (int n = 944; n <= 960; ++n) {
            std::string text;
            for (int i = 0; i < n; ++i) text += "push.d 1\nconv.d.v\n";
            text += call;
            for (int i = 1; i < n; ++i) text += "add.v.v\n";
            EXPECT_EQ(BothLoops(text + "ret.v"), n - 1 + gives) << call << n;
        }
}

// Only the first few arguments' cells are kept at hand: the ones after them go
// through their pushes' handlers, whatever count the call gives and wherever
// its arguments lie, in a window whose last frame had as many or fewer.
TEST_F(LoopCalls, ArgumentsPastTheKeptCellsReadTheirOwnValuesAtAnyPlaceAndCount) {
    const auto A = [](int k) { return "arg." + std::to_string(g_nStartGlobalVariables + 2 + k); };
    // weigh(a0, ..): a0 + 2 a1 + .. + 6 a5 over the arguments given.
    std::string weigh = "push.v " + A(0) + "\n";
    for (int k = 1; k < 6; ++k)
        weigh += "push.v " + A(k) + "\npush.d " + std::to_string(k + 1) + "\nmul.d.v\nadd.v.v\n";
    AddScript("weigh", weigh + "ret.v", 6);
    const auto call = [](int first, int count) {
        std::string text;
        for (int k = count - 1; k >= 0; --k) text += "push.d " + std::to_string(first + k) + "\nconv.d.v\n";
        return text + "call.i weigh #" + std::to_string(count) + "\n";
    };
    const auto weighed = [](int first) {
        double sum = 0;
        for (int k = 0; k < 6; ++k) sum += (k + 1) * (first + k);
        return sum;
    };
    // The same count at another place (a value left on the stack between the
    // calls), then more arguments than the last call at the same place.
    const std::string padded = "push.d 0\nconv.d.v\n" + call(20, 6) + "add.v.v\nadd.v.v\n";
    EXPECT_EQ(BothLoops(call(10, 6) + padded + "ret.v"), weighed(10) + weighed(20));
    EXPECT_EQ(BothLoops(call(10, 6) + "popz.v\n" + call(30, 7) + "ret.v"), weighed(30));
    EXPECT_EQ(BothLoops(call(10, 7) + padded + "ret.v"), weighed(10) + weighed(20));
}

TEST_F(LoopCalls, ACallGivingFewerArgumentsThanDeclaredFindsTheRestUndefined) {
    const auto A = [](int k) { return "arg." + std::to_string(g_nStartGlobalVariables + 2 + k); };
    // given3(a, b, c) = a * 100 + b * 10 and third(a, b, c) = c: the arguments
    // given stay in their places, the missing ones read undefined.
    AddScript("given3",
              "push.v " + A(0) + "\npush.d 100\nmul.d.v\npush.v " + A(1) + "\npush.d 10\nmul.d.v\nadd.v.v\nret.v",
              3);
    AddScript("third", "push.v " + A(2) + "\nret.v", 3);
    for (const char* text : {"call.i third #0\nret.v", "push.d 1\nconv.d.v\ncall.i third #1\nret.v",
                             "push.d 2\nconv.d.v\npush.d 1\nconv.d.v\ncall.i third #2\nret.v"}) {
        BothLoops(text);
        g_pServer = nullptr;
        RValue r = Run(text);
        EXPECT_EQ(KindOf(r), VALUE_UNDEFINED) << text;
        FREE_RValue(&r);
    }
    // The missing second argument makes the sum an error in both loops.
    const std::string missingB = "push.d 4\nconv.d.v\ncall.i given3 #1\nret.v";
    g_pServer = nullptr;
    const std::string fastError = ErrorOf(missingB);
    EXPECT_FALSE(fastError.empty());
    g_pServer = reinterpret_cast<DbgServer*>(&g_fakeServerStorage);
    EXPECT_EQ(ErrorOf(missingB), fastError);
    g_pServer = nullptr;
    // Two of three given, under a value of the caller's that the result is
    // added to, in a loop (each call's frame where the last one's was) and in a
    // recursion whose frames each read their own argument after the call:
    // down(n) = n == 0 ? given3(2, 5) : down(n - 1) + n, declared with two.
    EXPECT_EQ(BothLoops("push.d 1000\nconv.d.v\npush.d 5\nconv.d.v\npush.d 2\nconv.d.v\ncall.i given3 #2\n"
                        "add.v.v\nret.v"),
              1000 + 250);
    AddScript("down",
              "push.v " + A(0) + "\npush.d 0\ncmp.d.v eq\nbf more\npush.d 5\nconv.d.v\npush.d 2\nconv.d.v\n"
              "call.i given3 #2\nret.v\n"
              "more:\npush.v " + A(0) + "\npush.d 1\nsub.d.v\ncall.i down #1\npush.v " + A(0) + "\nadd.v.v\nret.v",
              2);
    EXPECT_EQ(BothLoops("push.d 12\nconv.d.v\ncall.i down #1\nret.v"), 250 + 78);
    AddScript("looper",
              "push.d 0\nconv.d.v\npop.v.v local.100000\npush.d 0\nconv.d.v\npop.v.v local.100001\n"
              "loop:\npush.d 1\nconv.d.v\npushloc.v local.100001\ncall.i given3 #2\n"
              "pushloc.v local.100000\nadd.v.v\npop.v.v local.100000\n"
              "pushloc.v local.100001\npush.d 1\nadd.d.v\npop.v.v local.100001\n"
              "pushloc.v local.100001\npush.d 10\ncmp.d.v lt\nbt loop\npushloc.v local.100000\nret.v",
              0, 2);
    EXPECT_EQ(BothLoops("call.i looper #0\nret.v"), 10 * 10 + 100 * 45);
}

TEST_F(LoopCalls, CodeThatDoesNotStartAtAnInstructionIsCalledAsTheHandlerCallsIt) {
    // "push.d 1; conv.d.v; ret.v": offset 4 is the push's operand, 2 lies inside
    // a word, and an offset past the end starts at the end (nothing runs, so the
    // call gives 0). Such calls take the general path in both loops, also after
    // the same code was called from its right start.
    const int32_t id = AddScript("misplaced", "push.d 1\nconv.d.v\nret.v");
    CCode* code = Script_Data(id - FUNCTION_ID_SCRIPT_BASE)->m_code;
    const std::string caller = "push.d 5\nconv.d.v\ncall.i misplaced #1\nret.v";
    code->m_pVM->convertBuffer();
    EXPECT_EQ(BothLoops(caller), 1);
    for (const int32_t offset : {4, 2}) {
        code->SetStart(offset);
        for (bool checked : {false, true}) {
            g_pServer = checked ? reinterpret_cast<DbgServer*>(&g_fakeServerStorage) : nullptr;
            EXPECT_NE(ErrorOf(caller).find("starts inside an instruction"), std::string::npos)
                << offset << " " << checked;
        }
        g_pServer = nullptr;
    }
    code->SetStart(1000);
    EXPECT_EQ(BothLoops(caller), 0);
    code->SetStart(0);
    EXPECT_EQ(BothLoops(caller), 1);
}

// What a native call between two calls of one site changes in the callee.
std::function<void()> g_change;
void F_Change(RValue& result, CInstance*, CInstance*, int, RValue*) {
    if (g_change) g_change();
    result = Num(0);
}

TEST_F(LoopCalls, ACallSiteFollowsItsCalleesStartBufferAndFormChangedBetweenItsCalls) {
    // "changing" gives 1, or 2 from "second"; a loop calls it twice from one site,
    // r = r * 10 + changing(), with a change made after the first call.
    const std::string one = "push.d 1\nconv.d.v\nret.v\nsecond:\npush.d 2\nconv.d.v\nret.v";
    const int32_t id = AddScript("changing", one);
    const int32_t second = static_cast<int32_t>(m_labels.at("second"));
    CCode* code = Script_Data(id - FUNCTION_ID_SCRIPT_BASE)->m_code;
    VMBuffer* const original = code->m_pVM;
    VMBuffer* const three = codefix::MakeBuffer(Assemble("push.d 3\nconv.d.v\nret.v"));
    const std::vector<uint32_t> wordsOne = Assemble(one);
    const std::vector<uint32_t> wordsFour = Assemble("push.d 4\nconv.d.v\nret.v\nsecond:\npush.d 2\nconv.d.v\nret.v");
    // The original buffer's words made anew and converted again (a new decoded form).
    const auto reform = [original](const std::vector<uint32_t>& words) {
        uint8_t* const old = original->m_pBuffer;
        original->freeBuffer();
        original->m_pBuffer = codefix::CopyWords(words);
        original->convertBuffer();
        MemoryManager::Free(old);
    };
    Function_Add("change", F_Change, 0, true);
    m_symbols["change"] = Code_Function_Find_BuiltIn("change");
    AddScript("twice",
              "push.d 0\nconv.d.v\npop.v.v local.100000\npush.d 0\nconv.d.v\npop.v.v local.100001\n"
              "loop:\npushloc.v local.100000\npush.d 10\nmul.d.v\ncall.i changing #0\nadd.v.v\n"
              "pop.v.v local.100000\ncall.i change #0\npopz.v\n"
              "pushloc.v local.100001\npush.d 1\nadd.d.v\npop.v.v local.100001\n"
              "pushloc.v local.100001\npush.d 2\ncmp.d.v lt\nbt loop\npushloc.v local.100000\nret.v",
              0, 2);
    struct Case {
        const char* what;
        std::function<void()> change;
        std::function<void()> undo;
        double result;
    };
    const Case cases[] = {
        {"start", [&] { code->SetStart(second); }, [&] { code->SetStart(0); }, 12},
        {"buffer", [&] { code->SetBuffer(three); }, [&] { code->SetBuffer(original); }, 13},
        {"form", [&] { reform(wordsFour); }, [&] { reform(wordsOne); }, 14},
    };
    for (const Case& c : cases) {
        for (const bool checked : {false, true}) {
            g_change = nullptr;
            EXPECT_EQ(Run("call.i twice #0\nret.v").val, 11) << c.what << " " << checked;
            g_pServer = checked ? reinterpret_cast<DbgServer*>(&g_fakeServerStorage) : nullptr;
            g_change = c.change;
            RValue r = Run("call.i twice #0\nret.v");
            g_pServer = nullptr;
            EXPECT_EQ(KindOf(r), VALUE_REAL) << c.what << " " << checked;
            EXPECT_EQ(r.val, c.result) << c.what << " " << checked;
            g_change = nullptr;
            c.undo();
        }
    }
    delete three;
}

// What the profiler hears while calls by id, value calls, returns and exits run:
// each script call opens one span with its code's index and each return or exit
// closes one, in the same order in both loops.
std::string g_spans;
std::vector<bool> g_spanIsScript;  // the open spans, innermost last: a script's or another's
TEST_F(LoopCalls, TheProfilerHearsOfEachCallAndReturnOnceAsTheCheckedLoopTellsIt) {
    for (int i = 0; i < Script_Main_number; ++i) Script_Data(i)->m_code->m_CodeIndex = 100 + i;
    const int32_t lopsided = m_symbols["lopsided"];
    // lopsided(4), a method value of lopsided given 3, then outer (inner and quiet).
    const std::string program =
        "push.d 4\nconv.d.v\ncall.i lopsided #1\npopz.v\n"
        "push.d 3\nconv.d.v\ncall.i given #0\ncall.i held #0\ncall.v #1\npopz.v\n"
        "call.i outer #0\nret.v";
    auto code = codefix::MakeCode(Assemble(program));
    g_given = NewObject();
    RValue methodArgs[2] = {Undef(), Num(lopsided)};
    F_Method(g_held, nullptr, nullptr, 2, methodArgs);
    const VMDebugHooks saved = g_VMDebugHooks;
    g_VMDebugHooks.profilePush = [](int kind, int index) {
        g_spanIsScript.push_back(kind == PROFILE_KIND_CODE && index >= 100);
        if (g_spanIsScript.back()) g_spans += "+" + std::to_string(index - 100);
    };
    g_VMDebugHooks.profilePop = [] {
        if (g_spanIsScript.empty()) {
            g_spans += "!";  // closed while none was open
            return;
        }
        if (g_spanIsScript.back()) g_spans += "-";
        g_spanIsScript.pop_back();
    };
    std::vector<std::string> heard;
    for (bool checked : {false, true}) {
        g_pServer = checked ? reinterpret_cast<DbgServer*>(&g_fakeServerStorage) : nullptr;
        g_spans.clear();
        g_spanIsScript.clear();
        VM_Set_Profiling(true);
        RValue result = Undef();
        VM::Exec(code.get(), nullptr, nullptr, &result, nullptr, 0, nullptr, 0);
        VM_Set_Profiling(false);
        g_pServer = nullptr;
        EXPECT_EQ(KindOf(result), VALUE_REAL) << checked;
        FREE_RValue(&result);
        heard.push_back(g_spans);
        EXPECT_TRUE(g_spanIsScript.empty()) << checked;
    }
    g_VMDebugHooks = saved;
    EXPECT_EQ(heard[0], heard[1]);
    // lopsided(4) makes 9 calls and lopsided(3) 5; outer, inner and quiet follow.
    const std::string l = std::to_string(lopsided - FUNCTION_ID_SCRIPT_BASE);
    const std::string two = "+" + l + "+" + l + "-+" + l + "--";
    const std::string three = "+" + l + two + "+" + l + "--";
    const std::string four = "+" + l + three + two + "-";
    const std::string outer = "+" + std::to_string(m_symbols["outer"] - FUNCTION_ID_SCRIPT_BASE) + "+" +
                              std::to_string(m_symbols["inner"] - FUNCTION_ID_SCRIPT_BASE) + "-+" +
                              std::to_string(m_symbols["quiet"] - FUNCTION_ID_SCRIPT_BASE) + "--";
    EXPECT_EQ(heard[0], four + three + outer);
}

// "notetry": notes the head of the running frame's try records.
const VMTryRecord* g_notedTry = nullptr;
void F_NoteTry(RValue& result, CInstance*, CInstance*, int, RValue*) {
    g_notedTry = VMFrameTryRecords(VMLoadFrame(g_pCurrentExec->pFrame));
    result = Num(0);
}

TEST_F(LoopCalls, AFrameThatEndsInsideATryFreesItsRecordsWhicheverLoopEndsIt) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a freed record is told by the address sanitizer's allocator";
#else
    Function_Add("notetry", F_NoteTry, 0, true);
    m_symbols["notetry"] = the_numb - 1;
    // A try is opened and the frame ends inside it, leaving its record to the end.
    const std::string opens = "  push.i NONE\n  conv.i.v\n  push.i L_catch\n  conv.i.v\n  call.i try_hook #2\n"
                              "  popz.v\n  call.i notetry #0\n  popz.v\n";
    AddScript("try_ret", opens + "  push.d 1\n  conv.d.v\n  ret.v\ncatch:\n  push.d 2\n  conv.d.v\n  ret.v\n", 0, 0);
    AddScript("try_exit", opens + "  exit.i\ncatch:\n  exit.i\n", 0, 0);
    // Called twice from one site: the second call's frame lies where the first's did.
    for (const char* callee : {"try_ret", "try_exit"}) {
        for (const bool checked : {false, true}) {
            const std::string where = std::string(callee) + (checked ? ", checked loop" : ", release loop");
            g_pServer = checked ? reinterpret_cast<DbgServer*>(&g_fakeServerStorage) : nullptr;
            std::vector<const VMTryRecord*> noted;
            const std::string call = std::string("call.i ") + callee + " #0\npopz.v\n";
            for (int i = 0; i < 2; ++i) {
                g_notedTry = nullptr;
                RValue r = Run(call + "push.d 5\nconv.d.v\nret.v");
                EXPECT_EQ(KindOf(r), VALUE_REAL) << where;
                EXPECT_EQ(r.val, 5) << where;
                FREE_RValue(&r);
                noted.push_back(g_notedTry);
            }
            g_pServer = nullptr;
            for (const VMTryRecord* rec : noted) {
                ASSERT_NE(rec, nullptr) << where;
                EXPECT_EQ(__sanitizer_get_ownership(rec), 0) << where << ": the record outlived its frame";
            }
        }
    }
#endif
}

// "profflip": switches profiling over.
void F_ProfFlip(RValue& result, CInstance*, CInstance*, int, RValue*) {
    g_bProfile = !g_bProfile;
    result = Num(0);
}

TEST_F(LoopCalls, AFrameClosesTheProfilerSpanItsCallOpenedWhateverSwitchesProfilingMeanwhile) {
    Function_Add("profflip", F_ProfFlip, 0, true);
    m_symbols["profflip"] = the_numb - 1;
    const std::string flip = "call.i profflip #0\npopz.v\n";
    AddScript("flip_ret", flip + "push.d 1\nconv.d.v\nret.v", 0, 1);
    AddScript("flip_exit", flip + "exit.i", 0, 0);
    AddScript("flip_end", flip, 0, 0);
    AddScript("flip_throw", flip + "push.d 6\nconv.d.v\ncall.i throw #1\npopz.v\nexit.i", 0, 0);
    AddScript("flip_boom", flip + "call.i boom #0\nret.v", 0, 0);
    // A frame between the one that switches and the outermost code.
    AddScript("via", "push.d 2\nconv.d.v\npop.v.v local.100000\ncall.i flip_ret #0\npopz.v\n"
                     "pushloc.v local.100000\nret.v", 0, 1);
    g_given = NewObject();
    RValue methodArgs[2] = {Undef(), Num(m_symbols["flip_ret"])};
    F_Method(g_held, nullptr, nullptr, 2, methodArgs);
    const std::string caught =
        "  push.i NONE\n  conv.i.v\n  push.i L_catch\n  conv.i.v\n  call.i try_hook #2\n  popz.v\n"
        "  call.i flip_throw #0\n  popz.v\n  push.d 99\n  conv.d.v\n  ret.v\n"
        "catch:\n  call.i try_unhook #0\n  popz.v\n  call.i finish_catch #0\n  popz.v\n  ret.v\n";
    const struct {
        const char* what;
        std::string program;
    } cases[] = {
        {"return", "call.i flip_ret #0\nret.v"},
        {"return of a value call", "call.i given #0\ncall.i held #0\ncall.v #0\nret.v"},
        {"exit", "call.i flip_exit #0\npopz.v\npush.d 1\nconv.d.v\nret.v"},
        {"end of the code", "call.i flip_end #0\npopz.v\npush.d 1\nconv.d.v\nret.v"},
        {"caller's return", "call.i via #0\nret.v"},
        {"throw caught by the caller", caught},
        {"error leaving the record", "call.i flip_boom #0\nret.v"},
        {"two switches", "call.i flip_ret #0\ncall.i via #0\nadd.v.v\nret.v"},
    };
    const profile_spans::Counted spans;
    for (const auto& c : cases) {
        const bool twice = std::string(c.what) == "two switches";
        for (const bool checked : {false, true}) {
            for (const bool startOn : {false, true}) {
                profile_spans::Counted::Reset();
                g_pServer = checked ? reinterpret_cast<DbgServer*>(&g_fakeServerStorage) : nullptr;
                g_bProfile = startOn;
                try {
                    RValue r = Run(c.program);
                    FREE_RValue(&r);
                } catch (const ZZVQLException&) {
                }
                const bool endedOn = g_bProfile;
                g_bProfile = false;
                g_pServer = nullptr;
                const std::string where = std::string(c.what) + (checked ? ", checked loop" : ", release loop") +
                                          (startOn ? ", starting on" : ", starting off");
                EXPECT_EQ(endedOn, twice ? startOn : !startOn) << where;
                EXPECT_TRUE(profile_spans::Counted::Balanced()) << where;
            }
        }
    }
}

}  // namespace

// What "here" saw of the running record: its code's name, and whether the
// fields that follow from its code and buffer (name, source, line table, words,
// size, handler array, instruction map) were those of its code and buffer.
std::vector<std::string> g_seen;
void F_Here(RValue& result, CInstance*, CInstance*, int, RValue*) {
    const VMExec* ex = g_pCurrentExec;
    const CCode* code = ex->pCode;
    const VMBuffer* buffer = ex->pBuffer;
    const bool current = code != nullptr && buffer != nullptr && ex->pName == code->m_pName &&
                         ex->pSource == code->m_pSourceCopy && ex->pDebugLines == code->m_pVMDebugInfo &&
                         ex->pCodeWords == buffer->m_pBuffer && ex->codeSize == buffer->m_size &&
                         ex->pHandlers == buffer->m_pConvertedBuffer && ex->pInstructionMap == buffer->m_pJumpBuffer;
    g_seen.push_back(std::string(ex->pName != nullptr ? ex->pName : "?") + (current ? "" : " (stale)"));
    result = Num(0);
}

TEST_F(LoopCalls, WhatRunsAfterACallOrReturnSeesTheRecordOfItsOwnCode) {
    Function_Add("here", F_Here, 0, true);
    m_symbols["here"] = the_numb - 1;
    // Entered by a call by id, left by a return and by an exit; a method,
    // entered by a call of a value and left by an exit; nested two deep.
    AddScript("entered", "call.i here #0\npopz.v\npush.d 1\nconv.d.v\nret.v", 0, 0);
    AddScript("exits", "push.d 1\nconv.d.v\npop.v.v local.100000\nexit.i", 0, 1);
    AddScript("nests", "call.i entered #0\npopz.v\ncall.i here #0\npopz.v\ncall.i exits #0\nret.v", 0, 0);
    const int32_t methodId = AddScript("a_method", "call.i here #0\npopz.v\nexit.i", 0, 0);
    RValue methodArgs[2] = {Undef(), Num(methodId)};
    F_Method(g_held, nullptr, nullptr, 2, methodArgs);
    const std::string program =
        "call.i entered #0\npopz.v\ncall.i here #0\npopz.v\n"
        "call.i exits #0\npopz.v\ncall.i here #0\npopz.v\n"
        "push.d 0\nconv.d.v\ncall.i held #0\ncall.v #0\npopz.v\ncall.i here #0\npopz.v\n"
        "call.i nests #0\npopz.v\ncall.i here #0\npopz.v\n"
        "push.d 5\nconv.d.v\nret.v";
    const std::vector<std::string> expected = {"entered",   "test_code", "test_code", "a_method", "test_code",
                                               "entered",   "nests",     "test_code"};
    for (bool checked : {false, true}) {
        g_pServer = checked ? reinterpret_cast<DbgServer*>(&g_fakeServerStorage) : nullptr;
        g_seen.clear();
        RValue r = Run(program);
        g_pServer = nullptr;
        EXPECT_EQ(r.val, 5);
        EXPECT_EQ(g_seen, expected) << (checked ? "checked" : "release");
    }
}

TEST_F(LoopCalls, MethodValuesCalledInALoopRunWithTheSelfOtherAndArgumentsTheValueCallGives) {
    const auto A = [](int k) { return "arg." + std::to_string(g_nStartGlobalVariables + 2 + k); };
    // m(a, b) = a * b, with a local (a * b + a) or without; "rec" sees the
    // method's self, other and argument count.
    const int32_t withLocals = AddScript("m_locals",
                                         "push.v " + A(0) + "\npush.v " + A(1) + "\nmul.v.v\npop.v.v local.100000\n"
                                         "call.i rec #0\npopz.v\npushloc.v local.100000\npush.v " + A(0) +
                                             "\nadd.v.v\nret.v",
                                         2, 1);
    const int32_t plain = AddScript("m_plain",
                                    "push.v " + A(0) + "\npush.v " + A(1) + "\nmul.v.v\ncall.i rec #0\npopz.v\nret.v",
                                    2, 0);
    ZZObjectBase* const self = NewObject();
    ZZObjectBase* const other = NewObject();
    ZZObjectBase* const bound = NewObject();
    g_given = NewObject();
    struct Case {
        bool locals;
        bool bound;
        bool strict;       // g_strictMethodOther
        bool numberSelf;   // the self value is a number (the caller's self)
        int length;        // the method's "length" (< 0: none)
    };
    const Case cases[] = {
        {false, false, false, false, -1}, {true, false, false, false, -1}, {true, true, false, false, -1},
        {false, true, true, false, -1},   {true, false, true, false, -1},  {true, false, false, true, -1},
        {true, false, false, false, 4},   {false, false, true, true, 3},
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.locals) + std::to_string(c.bound) + std::to_string(c.strict) +
                                 std::to_string(c.numberSelf) + std::to_string(c.length);
        Method_ResetCache();  // a function object of its own
        FREE_RValue(&g_held);
        g_held = Undef();
        RValue methodArgs[2] = {c.bound ? Obj(bound) : Undef(), Num(c.locals ? withLocals : plain)};
        F_Method(g_held, nullptr, nullptr, 2, methodArgs);
        if (c.length >= 0) g_held.pObj->Add("length", c.length, 0u);
        g_strictMethodOther = c.strict;
        // s = 0; for i = 1..3: s = m(i, 10) + s
        const std::string program =
            std::string("push.d 0\nconv.d.v\npop.v.v local.100000\npush.d 1\nconv.d.v\npop.v.v local.100001\n"
                        "loop:\npush.d 10\nconv.d.v\npushloc.v local.100001\n") +
            (c.numberSelf ? "push.d 0\nconv.d.v\n" : "call.i given #0\n") +
            "call.i held #0\ncall.v #2\npushloc.v local.100000\nadd.v.v\npop.v.v local.100000\n"
            "pushloc.v local.100001\npush.d 1\nadd.d.v\npop.v.v local.100001\n"
            "pushloc.v local.100001\npush.d 3\ncmp.d.v le\nbt loop\npushloc.v local.100000\nret.v";
        auto code = codefix::MakeCode(Assemble(program), 0, 2);
        std::vector<std::vector<const void*>> seen;
        std::vector<double> results;
        for (bool checked : {false, true}) {
            g_pServer = checked ? reinterpret_cast<DbgServer*>(&g_fakeServerStorage) : nullptr;
            ClearRecords();
            RValue result = Undef();
            VM::Exec(code.get(), self, other, &result, nullptr, 0, nullptr, 0);
            g_pServer = nullptr;
            EXPECT_EQ(KindOf(result), VALUE_REAL) << name << " " << checked;
            results.push_back(result.val);
            FREE_RValue(&result);
            std::vector<const void*> calls;
            for (const Record& r : g_records) {
                calls.push_back(r.self);
                calls.push_back(r.other);
                calls.push_back(reinterpret_cast<const void*>(static_cast<intptr_t>(r.frameArgCount)));
            }
            seen.push_back(calls);
        }
        EXPECT_EQ(results[0], results[1]) << name;
        EXPECT_EQ(results[0], c.locals ? 66 : 60) << name;
        EXPECT_EQ(seen[0], seen[1]) << name;
        ASSERT_EQ(seen[0].size(), 9u) << name;
        ZZObjectBase* const fromValue = c.numberSelf ? self : g_given;
        EXPECT_EQ(seen[0][0], c.bound ? bound : fromValue) << name;
        EXPECT_EQ(seen[0][1], !c.strict ? other : c.bound ? fromValue : self) << name;
        EXPECT_EQ(seen[0][2], reinterpret_cast<const void*>(static_cast<intptr_t>(std::max(2, c.length)))) << name;
    }
}

// A method value whose code has a local, without an outer scope, called in a loop:
// its frame takes its locals object at its first write, however the last call
// ended (return, exit, the end of its code), so each call finds its local unset.
TEST_F(LoopCalls, MethodValuesWithLocalsFindTheirLocalsUnsetHoweverTheLastCallEnded) {
    const std::string a = "arg." + std::to_string(g_nStartGlobalVariables + 2);
    // m(a): a == 3 reads t before setting it; otherwise t = a * 2, then the ending.
    const std::string start = "push.v " + a + "\npush.d 3\nconv.d.v\ncmp.v.v eq\nbf set\npushloc.v local.100000\n"
                              "ret.v\nset:\npush.v " + a + "\npush.d 2\nconv.d.v\nmul.v.v\npop.v.v local.100000\n";
    const char* const endings[] = {"pushloc.v local.100000\nret.v", "exit.i", "push.d 1\nconv.d.v\npopz.v"};
    // for i = 1..n: s = m(i) (undefined after an exit, 0 after the end of its code); s
    const auto loop = [](int n) {
        return "push.d 1\nconv.d.v\npop.v.v local.100001\nloop:\npushloc.v local.100001\ncall.i given #0\n"
               "call.i held #0\ncall.v #1\npop.v.v local.100000\n"
               "pushloc.v local.100001\npush.d 1\nadd.d.v\npop.v.v local.100001\n"
               "pushloc.v local.100001\npush.d " + std::to_string(n) + "\ncmp.d.v le\nbt loop\npushloc.v local.100000\nret.v";
    };
    static const char* const kNames[] = {"m_ends_ret", "m_ends_exit", "m_ends_off"};
    g_given = NewObject();
    int n = 0;
    for (const char* ending : endings) {
        SCOPED_TRACE(ending);
        const int32_t id = AddScript(kNames[n++], start + ending, 1, 1);
        Method_ResetCache();
        FREE_RValue(&g_held);
        g_held = Undef();
        RValue methodArgs[2] = {Undef(), Num(id)};
        F_Method(g_held, nullptr, nullptr, 2, methodArgs);
        for (const int calls : {2, 3}) {
            std::string errors[2];
            uint32_t kinds[2] = {VALUE_UNSET, VALUE_UNSET};
            double values[2] = {0, 0};
            for (const bool checked : {false, true}) {
                g_pServer = checked ? reinterpret_cast<DbgServer*>(&g_fakeServerStorage) : nullptr;
                try {
                    auto code = codefix::MakeCode(Assemble(loop(calls)), 0, 2);
                    RValue r = Undef();
                    VM::Exec(code.get(), NewObject(), nullptr, &r, nullptr, 0, nullptr, 0);
                    kinds[checked] = KindOf(r);
                    values[checked] = kinds[checked] == VALUE_REAL ? r.val : 0;
                    FREE_RValue(&r);
                } catch (const ZZVQLException& e) {
                    errors[checked] = e.Message();
                }
                g_pServer = nullptr;
            }
            EXPECT_EQ(errors[0], errors[1]) << calls;
            EXPECT_EQ(kinds[0], kinds[1]) << calls;
            EXPECT_EQ(values[0], values[1]) << calls;
            // The third call reads its local before setting it.
            EXPECT_EQ(errors[0].find("not set before reading") != std::string::npos, calls == 3) << calls;
            if (calls == 2) {
                EXPECT_EQ(kinds[0], ending == endings[1] ? uint32_t{VALUE_UNDEFINED} : uint32_t{VALUE_REAL});
            }
        }
    }
}

// One call site calls the same method value while the loop gives it a "length"
// after each call (the value starting with no variables at all, or with others):
// every call pads its arguments to the length the value has then.
TEST_F(LoopCalls, MethodValueGivenALengthBetweenCallsOfOneSitePadsEachCallToIt) {
    const int32_t id = AddScript("m_count", "call.i rec #0\npopz.v\npush.d 0\nconv.d.v\nret.v", 1, 0);
    g_given = NewObject();
    m_symbols["length"] = Code_Variable_FindAlloc_Slot_From_Name(nullptr, "length");
    // i = 1; do { m(i); m.length = i + 1; i += 1 } while (i <= 4)
    const std::string program =
        "push.d 1\nconv.d.v\npop.v.v local.100001\n"
        "loop:\npushloc.v local.100001\ncall.i given #0\ncall.i held #0\ncall.v #1\npopz.v\n"
        "pushloc.v local.100001\npush.d 1\nadd.d.v\ncall.i held #0\npop.v.v stackobj.length\n"
        "pushloc.v local.100001\npush.d 1\nadd.d.v\npop.v.v local.100001\n"
        "pushloc.v local.100001\npush.d 4\ncmp.d.v le\nbt loop\npush.d 0\nconv.d.v\nret.v";
    auto code = codefix::MakeCode(Assemble(program), 0, 2);
    for (int fillers : {0, 3}) {
        std::vector<std::vector<int>> counts;
        for (bool checked : {false, true}) {
            Method_ResetCache();  // a function object of its own, without "length"
            FREE_RValue(&g_held);
            g_held = Undef();
            RValue methodArgs[2] = {Undef(), Num(id)};
            F_Method(g_held, nullptr, nullptr, 2, methodArgs);
            for (int k = 0; k < fillers; ++k) g_held.pObj->Add(("pad" + std::to_string(k)).c_str(), k, 0u);
            g_pServer = checked ? reinterpret_cast<DbgServer*>(&g_fakeServerStorage) : nullptr;
            ClearRecords();
            RValue result = Undef();
            VM::Exec(code.get(), NewObject(), NewObject(), &result, nullptr, 0, nullptr, 0);
            g_pServer = nullptr;
            FREE_RValue(&result);
            std::vector<int> seen;
            for (const Record& r : g_records) seen.push_back(r.frameArgCount);
            counts.push_back(seen);
        }
        EXPECT_EQ(counts[0], counts[1]) << fillers;
        EXPECT_EQ(counts[0], (std::vector<int>{1, 2, 3, 4})) << fillers;
    }
}

// One call site whose callee is read from a member of the holder in a local: the
// holders are two structs of different shapes (the member lies elsewhere in each
// map), met in turn and twice in a row, and each call is followed by a swap of
// its holder's two methods, so that the member it was read from holds another
// function at the next call. Each call runs the method the member holds then,
// with its holder as self, in both loops; a member that holds no function fails
// as the checked loop fails.
TEST_F(LoopCalls, AMethodSiteReadingItsCalleeFromAHolderCallsWhatTheMemberHoldsNow) {
    const std::string a = "arg." + std::to_string(g_nStartGlobalVariables + 2);
    const auto methodTimes = [&](const char* name, int factor) {
        const int32_t id = AddScript(name,
                                     "push.v " + a + "\npush.d " + std::to_string(factor) +
                                         "\nmul.d.v\ncall.i rec #0\npopz.v\nret.v",
                                     1, 0);
        Method_ResetCache();
        RValue method = Undef();
        RValue methodArgs[2] = {Undef(), Num(id)};
        F_Method(method, nullptr, nullptr, 2, methodArgs);
        return method;
    };
    RValue tens = methodTimes("m_tens", 10);
    RValue hundreds = methodTimes("m_hundreds", 100);
    RValue thousands = methodTimes("m_thousands", 1000);
    for (const char* name : {"f", "g"}) m_symbols[name] = Code_Variable_FindAlloc_Slot_From_Name(nullptr, name);
    ZZObjectBase* const first = NewObject();
    ZZObjectBase* const second = NewObject();
    for (const char* filler : {"p", "q", "r"}) second->Add(filler, 1, 0u);
    g_given = first;
    FREE_RValue(&g_held);
    g_held = Obj(second);
    // s = 0; (h, o, p) = (first, second, first);
    // for i = 1..6: s = h.f(i) + s; (h.f, h.g) = (h.g, h.f); (h, o, p) = (o, p, h)
    const std::string program =
        "push.d 0\nconv.d.v\npop.v.v local.100000\npush.d 1\nconv.d.v\npop.v.v local.100001\n"
        "call.i given #0\npop.v.v local.100002\ncall.i held #0\npop.v.v local.100003\n"
        "call.i given #0\npop.v.v local.100004\n"
        "loop:\npushloc.v local.100001\npushloc.v local.100002\npushloc.v local.100002\npush.v stackobj.f\n"
        "call.v #1\npushloc.v local.100000\nadd.v.v\npop.v.v local.100000\n"
        "pushloc.v local.100002\npush.v stackobj.f\npushloc.v local.100002\npush.v stackobj.g\n"
        "pushloc.v local.100002\npop.v.v stackobj.f\npushloc.v local.100002\npop.v.v stackobj.g\n"
        "pushloc.v local.100003\npushloc.v local.100004\npushloc.v local.100002\n"
        "pop.v.v local.100004\npop.v.v local.100003\npop.v.v local.100002\n"
        "pushloc.v local.100001\npush.d 1\nadd.d.v\npop.v.v local.100001\n"
        "pushloc.v local.100001\npush.d 6\ncmp.d.v le\nbt loop\npushloc.v local.100000\nret.v";
    auto code = codefix::MakeCode(Assemble(program), 0, 5);
    for (const bool checked : {false, true}) {
        first->Add("f", tens, 0u);
        first->Add("g", thousands, 0u);
        second->Add("g", tens, 0u);
        second->Add("f", hundreds, 0u);
        g_pServer = checked ? reinterpret_cast<DbgServer*>(&g_fakeServerStorage) : nullptr;
        ClearRecords();
        RValue result = Undef();
        VM::Exec(code.get(), nullptr, nullptr, &result, nullptr, 0, nullptr, 0);
        g_pServer = nullptr;
        EXPECT_EQ(KindOf(result), VALUE_REAL) << checked;
        EXPECT_EQ(result.val, 10 + 200 + 3000 + 40 + 50 + 6000) << checked;
        FREE_RValue(&result);
        EXPECT_EQ(Selves(), (std::vector<ZZObjectBase*>{first, second, first, first, second, first})) << checked;
    }
    // The first holder's member given something that is no function.
    RValue notFunctions[] = {Undef(), Obj(NewObject())};
    ZZCreateString(&notFunctions[0], "text");
    for (RValue& value : notFunctions) {
        first->Add("f", value, 0u);
        std::string errors[2];
        for (const bool checked : {false, true}) {
            g_pServer = checked ? reinterpret_cast<DbgServer*>(&g_fakeServerStorage) : nullptr;
            try {
                RValue result = Undef();
                VM::Exec(code.get(), nullptr, nullptr, &result, nullptr, 0, nullptr, 0);
                FREE_RValue(&result);
            } catch (const ZZVQLException& e) {
                errors[checked] = e.Message();
            }
            g_pServer = nullptr;
        }
        EXPECT_NE(errors[0].find("callv target"), std::string::npos) << errors[0];
        EXPECT_EQ(errors[0], errors[1]);
        FREE_RValue(&value);
    }
    for (RValue* m : {&tens, &hundreds, &thousands}) FREE_RValue(m);
}
