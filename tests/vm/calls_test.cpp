// Calls of built-ins, scripts and function values, returns, and with-blocks, run
// as assembled programs.
#include "calls_fixture.h"
#include "debug/debug_server.h"

#include "core/method_builtins.h"
#include "core/object.h"
#include "vm/object_model.h"

namespace {

using namespace callfix;

class Calls : public CallTest {};

TEST_F(Calls, BuiltinByIdGetsItsArgumentsTopFirstAndLeavesItsResult) {
    RValue r = Run("push.d 3\nconv.d.v\npush.d 4\nconv.d.v\ncall.i rec #2\nret.v");
    EXPECT_EQ(r.val, 2);
    ASSERT_EQ(g_records.size(), 1u);
    ASSERT_EQ(g_records[0].argc, 2);
    EXPECT_EQ(g_records[0].args[0].val, 4);
    EXPECT_EQ(g_records[0].args[1].val, 3);
}

TEST_F(Calls, ScriptCallsPadMissingArgumentsAndReturnToTheCaller) {
    // The callee declares three arguments and hands them to "rec".
    AddScript("callee",
              "push.d 2\nconv.d.v\ncall.i arg #1\n"
              "push.d 1\nconv.d.v\ncall.i arg #1\n"
              "push.d 0\nconv.d.v\ncall.i arg #1\n"
              "call.i rec #3\nret.v",
              3);
    // One argument is given where three are declared: args[0] is 7 and the other two are padded
    // with undefined. The callee pushes argument 2 first and 0 last, so "rec" sees them in their
    // declared order.
    RValue r = Run("push.d 7\nconv.d.v\ncall.i callee #1\npush.d 10\nconv.d.v\nadd.v.v\nret.v");
    EXPECT_EQ(r.val, 13);  // 3 arguments seen, plus 10 after the return
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(g_records[0].frameArgCount, 3);
    EXPECT_EQ(g_records[0].args[0].val, 7);
    EXPECT_EQ(KindOf(g_records[0].args[1]), VALUE_UNDEFINED);
    EXPECT_EQ(KindOf(g_records[0].args[2]), VALUE_UNDEFINED);
}

TEST_F(Calls, ReturnsWithAndWithoutAValue) {
    struct Case {
        const char* callee;
        uint32_t kind;
        double value;
    } cases[] = {
        {"push.d 6\nconv.d.v\nret.v", VALUE_REAL, 6},
        {"ret.h", VALUE_UNDEFINED, 0},   // type byte 0x0F returns undefined
        {"exit.i", VALUE_UNDEFINED, 0},  // exit returns undefined
        {"pushim.h #1\npopz.i", VALUE_REAL, 0},  // running off the end returns 0
    };
    for (const Case& c : cases) {
        const std::string name = std::string("s") + std::to_string(Script_Main_number);
        AddScript(name.c_str(), c.callee);
        RValue r = Run("call.i " + name + " #0\nret.v");
        EXPECT_EQ(KindOf(r), c.kind) << c.callee;
        if (c.kind == VALUE_REAL) {
            EXPECT_EQ(r.val, c.value) << c.callee;
        }
    }
}

// A return of an entry smaller than a value gives an undefined value whatever
// lies where it lands: a plain argument the return leaves as it is, a string
// argument it releases, or the frame's own bytes when there are no arguments.
TEST_F(Calls, AReturnOfASmallerEntryGivesUndefinedWhateverTheArguments) {
    AddScript("reti", "push.i 7\nret.i");
    AddScript("retd", "push.d 2.5\nret.d");
    const struct {
        const char* pushes;
        int count;
    } calls[] = {
        {"", 0},
        {"push.d 5\nconv.d.v\n", 1},
        {"call.i str #0\npush.d 5\nconv.d.v\n", 2},
    };
    // Six runs, two callees by three argument lists. In the last list the string is pushed before
    // the 5, so it is argument 1 and lies deeper in the stack than argument 0.
    for (const char* callee : {"reti", "retd"}) {
        for (const auto& c : calls) {
            RValue r = Run(std::string(c.pushes) + "call.i " + callee + " #" + std::to_string(c.count) + "\nret.v");
            EXPECT_EQ(KindOf(r), VALUE_UNDEFINED) << callee << " with " << c.count << " arguments";
            FREE_RValue(&r);
        }
    }
}

TEST_F(Calls, ScriptsCallScriptsWithoutNativeRecursion) {
    // countdown(n): n <= 0 ? 0 : countdown(n - 1) + 1, 3000 deep.
    AddScript("countdown",
              "push.d 0\nconv.d.v\ncall.i arg #1\npush.d 0\nconv.d.v\ncmp.v.v le\nbf more\n"
              "push.d 0\nconv.d.v\nret.v\n"
              "more:\npush.d 0\nconv.d.v\ncall.i arg #1\npush.d 1\nconv.d.v\nsub.v.v\n"
              "call.i countdown #1\npush.d 1\nconv.d.v\nadd.v.v\nret.v",
              1);
    // Level n returns n: the bottom level gives 0 and each return adds 1, so 3000 shows that no
    // level was lost or run twice on the way back. The text can call countdown because AddScript
    // makes the symbol before it assembles.
    RValue r = Run("push.d 3000\nconv.d.v\ncall.i countdown #1\nret.v");
    EXPECT_EQ(r.val, 3000);
}

TEST_F(Calls, AScriptStartingWhereItsCodeExpectsValuesIsNotEntered) {
    // The entry starts at the pop, which the path from the code's start reaches
    // with a value on the stack: entered there, it would pop the frame.
    AddScript("inner", "push.d 1\nconv.d.v\nstart:\npopz.v\ncall.i rec #0\nret.v");
    // m_labels still describes inner, the last text assembled. ErrorOf assembles another program
    // and replaces it, so the start must be set first.
    Script_Main_items.back()->m_code->SetStart(static_cast<int32_t>(m_labels.at("start")));
    const std::string error = ErrorOf("call.i inner #0\npopz.v\npush.d 5\nconv.d.v\nret.v");
    EXPECT_NE(error.find("Code inner starts where its code expects values on the stack"), std::string::npos) << error;
    EXPECT_TRUE(g_records.empty());
}

TEST_F(Calls, ScriptIdFromTheFirstArgumentAndMissingScripts) {
    // The only script, so its id is 100000. That id is pushed last and is therefore the first of
    // the two arguments; it is taken off and 42 moves up to argument 0, which the script returns.
    // Id 100005 lies past the end of the one-entry list.
    AddScript("second", "push.d 0\nconv.d.v\ncall.i arg #1\nret.v", 1);
    // 499999 takes the script id from its first argument.
    RValue r = Run("push.d 42\nconv.d.v\npush.d 100000\nconv.d.v\ncall.i 499999 #2\nret.v");
    EXPECT_EQ(r.val, 42);
    EXPECT_NE(ErrorOf("call.i 100005 #0\nret.v").find("call to non-existent script"), std::string::npos);
}

TEST_F(Calls, AScriptWhoseCodeHasNoBufferGivesUndefinedAtEveryCall) {
    // Its quick entry, worked out at the first call, must not pass for the
    // missing buffer at the second.
    AddScript("bare", "exit.i");
    CCode* const code = Script_Main_items.back()->m_code;
    delete code->m_pVM;
    code->SetBuffer(nullptr);
    RValue r = Run("call.i bare #0\npopz.v\ncall.i bare #0\nret.v");
    EXPECT_EQ(KindOf(r), VALUE_UNDEFINED);
    EXPECT_EQ(KindOf(Run("push.d 3\nconv.d.v\ncall.i bare #1\nret.v")), VALUE_UNDEFINED);
}

TEST_F(Calls, ConstructorsCalledDirectlyAreReported) {
    AddScript("ctor", "exit.i");
    Script_Main_items.back()->m_code->m_flags |= CODE_FLAG_CONSTRUCTOR;
    EXPECT_EQ(ErrorOf("call.i ctor #0\nret.v"),
              "calling a constructor directly - constructors should only be called using new");
}

TEST_F(Calls, CallOfANumberBindsTheBuiltinToSelf) {
    ZZObjectBase* self = NewObject();
    // call.v takes the function from the top of the stack, the self value below it and the
    // arguments below that, so they are pushed in the opposite order: 8, then 0, then the id of
    // "rec". The self value 0 resolves here to the caller's self.
    const std::string text = "push.d 8\nconv.d.v\npush.d 0\nconv.d.v\npush.d " + std::to_string(m_symbols["rec"]) +
                             "\nconv.d.v\ncall.v #1\nret.v";
    RValue r = Run(text, self);
    EXPECT_EQ(r.val, 1);
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(g_records[0].self, self);
    EXPECT_EQ(g_records[0].args[0].val, 8);
    EXPECT_EQ(ErrorOf("push.d 0\nconv.d.v\npush.d -1\nconv.d.v\ncall.v #0\nret.v", self),
              "attempting to call invalid function with script index -1");
}

TEST_F(Calls, MethodsRunWithTheirBoundSelfAndTheRightOther) {
    ZZObjectBase* self = NewObject();
    ZZObjectBase* other = NewObject();
    ZZObjectBase* bound = NewObject();
    RValue methodArgs[2] = {Obj(bound), Num(m_symbols["rec"])};
    F_Method(g_held, nullptr, nullptr, 2, methodArgs);
    const std::string text = "push.d 0\nconv.d.v\ncall.i held #0\ncall.v #0\nret.v";
    // In this first run g_strictMethodOther is false, so the method sees the caller's own other.
    // In the second the self value 0 names the caller's self, and that becomes other. The bound
    // object is self in both.
    Run(text, self, other);
    g_strictMethodOther = true;  // other becomes the object the self value names
    Run(text, self, other);
    ASSERT_EQ(g_records.size(), 2u);
    EXPECT_EQ(g_records[0].self, bound);
    EXPECT_EQ(g_records[0].other, other);
    EXPECT_EQ(g_records[1].self, bound);
    EXPECT_EQ(g_records[1].other, self);
}

TEST_F(Calls, ScriptMethodTakesSelfFromTheValueAndTheCallerGetsItsSelfBack) {
    ZZObjectBase* self = NewObject();
    g_given = NewObject();
    const int32_t id = AddScript("method", "call.i rec #0\nret.v");
    // An undefined first argument binds no object, so self is chosen at the call from the value
    // pushed under the function.
    RValue methodArgs[2] = {Undef(), Num(id)};
    F_Method(g_held, nullptr, nullptr, 2, methodArgs);
    // The "rec" inside the method sees the given object and the "rec" after the call sees the
    // caller's self, so a self left unrestored would show as the given object twice.
    Run("call.i given #0\ncall.i held #0\ncall.v #0\npopz.v\ncall.i rec #0\nret.v", self);
    EXPECT_EQ(Selves(), (std::vector<ZZObjectBase*>{g_given, self}));
}

TEST_F(Calls, NativeCodeRunsScriptFunctionsWithPaddedArguments) {
    const int32_t id = AddScript("three",
                                 "push.d 2\nconv.d.v\ncall.i arg #1\npush.d 1\nconv.d.v\ncall.i arg #1\n"
                                 "push.d 0\nconv.d.v\ncall.i arg #1\ncall.i rec #3\nret.v");
    ZZObjectBase* self = NewObject();
    RValue methodArgs[2] = {Undef(), Num(id)};
    F_Method(g_held, nullptr, nullptr, 2, methodArgs);
    // AddScript was given no argument count, so the code declares 0. The padding to 3 comes from
    // this "length" variable of the function object.
    RValue length = Num(3);
    g_held.pObj->Add("length", length, 0u);
    RValue one = Num(5);
    RValue result = Undef();
    EXPECT_EQ(Call_RValue(self, &result, &g_held, 1, &one), 0);
    EXPECT_EQ(result.val, 3);
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(g_records[0].self, self);
    EXPECT_EQ(g_records[0].args[0].val, 5);
    EXPECT_EQ(KindOf(g_records[0].args[2]), VALUE_UNDEFINED);
}

// Function objects called one after the other from native code, each holding
// "length" at another place of its variables (or not at all): every call pads to
// its own function's declared count, never to the one before.
TEST_F(Calls, NativeCallsPadEachFunctionToItsOwnLength) {
    const int32_t id = AddScript("count", "call.i rec #0\nret.v");
    struct Case {
        int fillers;  // variables added before "length"
        double length;  // < 0: no "length"
        int expected;  // the frame's argument count for one argument given
    };
    // The cases move "length" about: {0, 3} and {0, 4} have it at the same place with another
    // value, {5, 2} has it after five fillers, and {11, -1} has none, so the frame keeps the one
    // argument given.
    const Case cases[] = {{0, 3, 3}, {5, 2, 2}, {0, 4, 4}, {11, -1, 1}, {2, 6, 6}, {5, 2, 2}};
    std::vector<RValue> methods;
    for (const Case& c : cases) {
        Method_ResetCache();  // a function object of its own
        RValue methodArgs[2] = {Undef(), Num(id)};
        RValue method = Undef();
        F_Method(method, nullptr, nullptr, 2, methodArgs);
        for (int k = 0; k < c.fillers; ++k) {
            RValue filler = Num(k);
            method.pObj->Add(("pad" + std::to_string(k)).c_str(), filler, 0u);
        }
        if (c.length >= 0) {
            RValue length = Num(c.length);
            method.pObj->Add("length", length, 0u);
        }
        methods.push_back(method);
    }
    // The second round calls the same objects once more, with the last case coming right before
    // the first, so a place or count remembered from another object would give a wrong frame
    // count.
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < methods.size(); ++i) {
            ClearRecords();
            RValue one = Num(5);
            RValue result = Undef();
            EXPECT_EQ(Call_RValue(NewObject(), &result, &methods[i], 1, &one), 0);
            FREE_RValue(&result);
            ASSERT_EQ(g_records.size(), 1u);
            EXPECT_EQ(g_records[0].frameArgCount, cases[i].expected) << "case " << i << ", round " << round;
        }
    }
    for (RValue& m : methods) FREE_RValue(&m);
}

TEST_F(Calls, ScriptAccessorsGetAndSet) {
    const int32_t getter = AddScript("getter", "push.d 11\nconv.d.v\nret.v");
    // The setter hands its argument 0 to "rec", which is how the test sees the 4 that was set.
    const int32_t setter = AddScript("setter", "push.d 0\nconv.d.v\ncall.i arg #1\ncall.i rec #1\nret.v");
    RValue g = Undef(), s = Undef();
    RValue ga[2] = {Undef(), Num(getter)}, sa[2] = {Undef(), Num(setter)};
    F_Method(g, nullptr, nullptr, 2, ga);
    F_Method(s, nullptr, nullptr, 2, sa);
    RValue pair = Obj(JS_NewAccessorPair(&g, &s));
    ZZObjectBase* self = NewObject();
    RValue out = Undef();
    Call_Accessor_Get(self, &out, &pair);
    EXPECT_EQ(out.val, 11);
    RValue v = Num(4);
    Call_Accessor_Set(self, &v, &pair);
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(g_records[0].self, self);
    EXPECT_EQ(g_records[0].args[0].val, 4);
}

// ---- with-blocks ----

// Runs the body "rec" for the target, then "rec" once more after the block.
const char* const kWith =
    "  push.i TARGET\n"
    "  pushenv end\n"
    "body:\n"
    "  call.i rec #0\n"
    "  popz.v\n"
    "end:\n"
    "  popenv body\n"
    "  call.i rec #0\n"
    "  popz.v\n"
    "  exit.i\n";

class WithBlocks : public CallTest {
protected:
    std::vector<ZZObjectBase*> RunWith(int32_t target, ZZObjectBase* self, ZZObjectBase* other = nullptr) {
        ClearRecords();
        // Run assembles kWith anew each time, so a changed TARGET takes effect at the next run.
        // The list returned ends with the self of the "rec" after the block, which shows that self
        // was put back.
        m_symbols["TARGET"] = target;
        Run(kWith, self, other);
        return Selves();
    }
};

TEST_F(WithBlocks, InstancesRunInTheOrderTheGatheringGives) {
    ZZObjectBase* self = NewObject();
    CInstance* i1 = AddInstance(100001, 0);
    CInstance* i2 = AddInstance(100002, 0);
    // Two instances run in the order they were added, but a third turns the order round to newest
    // first. Both orders are expected and must not be tidied into one.
    EXPECT_EQ(RunWith(-3, self), (std::vector<ZZObjectBase*>{i1, i2, self}));
    CInstance* i3 = AddInstance(100003, 0);
    EXPECT_EQ(RunWith(-3, self), (std::vector<ZZObjectBase*>{i3, i2, i1, self}));
    EXPECT_EQ(RunWith(0, self), (std::vector<ZZObjectBase*>{i3, i2, i1, self}));
    // Inside the block other is the outer self. The last record is left out because it was made
    // after the block, where other is the null that Run was given.
    for (size_t i = 0; i + 1 < g_records.size(); ++i) EXPECT_EQ(g_records[i].other, self);
    EXPECT_EQ(RunWith(100002, self), (std::vector<ZZObjectBase*>{i2, self}));
}

TEST_F(WithBlocks, InactiveOrMissingTargetsRunNothing) {
    ZZObjectBase* self = NewObject();
    ZZObjectBase* other = NewObject();
    CInstance* i1 = AddInstance(100001, 1);
    i1->m_Instflags |= INSTANCE_FLAG_DEACTIVATED;
    // The single self comes from the "rec" after the block: pushenv found nothing to run and
    // jumped past the body.
    EXPECT_EQ(RunWith(1, self, other), (std::vector<ZZObjectBase*>{self}));
    EXPECT_EQ(g_records[0].other, other);
    EXPECT_EQ(RunWith(100001, self, other), (std::vector<ZZObjectBase*>{self}));
    EXPECT_EQ(RunWith(100077, self, other), (std::vector<ZZObjectBase*>{self}));  // no such instance
    EXPECT_EQ(RunWith(-4, self, other), (std::vector<ZZObjectBase*>{self}));
}

TEST_F(WithBlocks, SelfAndOther) {
    ZZObjectBase* self = NewObject();
    ZZObjectBase* other = NewObject();
    // For -1 the body runs once with the outer self as both self and other. For -2 the two change
    // places. In each case the second record shows the outer pair restored.
    EXPECT_EQ(RunWith(-1, self, other), (std::vector<ZZObjectBase*>{self, self}));
    EXPECT_EQ(g_records[0].other, self);
    EXPECT_EQ(g_records[1].other, other);
    EXPECT_EQ(RunWith(-2, self, other), (std::vector<ZZObjectBase*>{other, self}));
    EXPECT_EQ(g_records[0].other, self);
    EXPECT_EQ(g_records[1].other, other);
    std::string local = kWith;
    // The target is written into the text, replacing the 6 characters of TARGET, because ErrorOf
    // runs text directly and not by RunWith. The comparison with 0 asks for a message that starts
    // with these words.
    local.replace(local.find("TARGET"), 6, "-7");
    EXPECT_EQ(ErrorOf(local, self).find("Cannot use local in with statement"), 0u);
}

TEST_F(WithBlocks, AStructValueRunsTheBodyOnceWithItAsSelf) {
    ZZObjectBase* self = NewObject();
    g_given = NewObject();
    std::vector<uint32_t> words = Assemble(
        "  call.i given #0\n"
        "  pushenv end\n"
        "body:\n"
        "  call.i rec #0\n"
        "  popz.v\n"
        "end:\n"
        "  popenv body\n"
        "  call.i rec #0\n"
        "  popz.v\n"
        "  exit.i\n");
    words[2] |= 0x00800000u;  // the pushenv after the call's two words: struct form
    auto code = codefix::MakeCode(words);
    VM::Exec(code.get(), self, nullptr, nullptr, nullptr, 0, nullptr, 0);
    EXPECT_EQ(Selves(), (std::vector<ZZObjectBase*>{g_given, self}));
    EXPECT_EQ(g_records[0].other, self);
}

TEST_F(WithBlocks, LeavingEarlyRestoresSelfAndFreesTheList) {
    ZZObjectBase* self = NewObject();
    std::vector<CInstance*> five;
    for (int i = 0; i < 5; ++i) five.push_back(AddInstance(100001 + i, 0));
    std::vector<uint32_t> words = Assemble(
        "  push.i -3\n"
        "  pushenv end\n"
        "body:\n"
        "  call.i rec #0\n"
        "  popz.v\n"
        "leave:\n"
        "  popenv body\n"
        "  b out\n"
        "end:\n"
        "  popenv body\n"
        "out:\n"
        "  call.i rec #0\n"
        "  popz.v\n"
        "  exit.i\n");
    // Labels are byte offsets and the code is an array of 4-byte words, so a label at byte 20 is
    // word 5. The assembled popenv is replaced by the form that ends the block at once instead of
    // going on to the next instance.
    words[m_labels["leave"] / 4] = 0x1BF00000u;  // popenv with type byte 0xF0
    auto code = codefix::MakeCode(words);
    VM::Exec(code.get(), self, nullptr, nullptr, nullptr, 0, nullptr, 0);
    // With five instances the newest, five[4], runs first. The block is left there, so the other
    // four don't run and the "rec" at out sees the outer self.
    EXPECT_EQ(Selves(), (std::vector<ZZObjectBase*>{five[4], self}));
}

}  // namespace

namespace {

using namespace callfix;

// Zeroed and of the server's size: a stop reads its (absent) connection.
alignas(DbgServer) unsigned char g_fakeServerStorage[sizeof(DbgServer)] = {};

class DebugLoop : public CallTest {};

// The loop that dispatches by opcode takes the same paths for calls, with-blocks
// and exceptions.
TEST_F(DebugLoop, CallsWithBlocksAndExceptionsBehaveAsInTheReleaseLoop) {
    // A non-null server is what selects the loop that dispatches by opcode. It must be set before
    // Run, and no DbgServer is ever constructed behind it.
    g_pServer = reinterpret_cast<DbgServer*>(&g_fakeServerStorage);
    // Two arguments are declared and one is given, so argument 1 is the padded one and "rec" gets
    // undefined, not the 7.
    AddScript("callee", "push.d 1\nconv.d.v\ncall.i arg #1\ncall.i rec #1\nret.v", 2);
    AddScript("thrower", "push.d 6\nconv.d.v\ncall.i throw #1\npopz.v\nexit.i");
    RValue r = Run("push.d 7\nconv.d.v\ncall.i callee #1\nret.v");
    EXPECT_EQ(r.val, 1);
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(KindOf(g_records[0].args[0]), VALUE_UNDEFINED);

    ClearRecords();
    ZZObjectBase* self = NewObject();
    CInstance* i1 = AddInstance(100001, 0);
    CInstance* i2 = AddInstance(100002, 0);
    CInstance* i3 = AddInstance(100003, 0);
    Run("push.i -3\npushenv end\nbody:\ncall.i rec #0\npopz.v\nend:\npopenv body\nexit.i", self);
    EXPECT_EQ(Selves(), (std::vector<ZZObjectBase*>{i3, i2, i1}));

    // NONE is pushed first and L_catch last, so try_hook gets the catch offset as its first
    // argument and -1, no finally, as its second. The throw in thrower leaves that script's frame
    // and lands at catch, skipping the 99.
    RValue caught = Run(
        "  push.i NONE\n  conv.i.v\n  push.i L_catch\n  conv.i.v\n  call.i try_hook #2\n  popz.v\n"
        "  call.i thrower #0\n  popz.v\n  push.d 99\n  conv.d.v\n  ret.v\n"
        "catch:\n  call.i try_unhook #0\n  popz.v\n  call.i finish_catch #0\n  popz.v\n  ret.v\n");
    // The thrown 6 lies on the stack when the catch code starts and is still there for its ret.v;
    // 99 would mean that the throw was lost.
    EXPECT_EQ(caught.val, 6);
    g_pServer = nullptr;
}

}  // namespace
