// Entries made while no code runs (an event's code run from the game loop): the
// same code entered again, for another self, runs from the record kept from its
// last entry. Each entry sees what a first entry sees, however the last one
// ended: its self, its result, errors and their reports, exit, and an entry made
// from inside it.
#include "core/builtin_variables.h"
#include "calls_fixture.h"
#include "debug/debug_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using callfix::CallTest;
using callfix::g_records;
using callfix::Num;
using callfix::Undef;

alignas(DbgServer) unsigned char g_checkedServer[sizeof(DbgServer)] = {};

// "where": the byte offset of the running instruction and of the next, as the
// built-in sees them.
std::vector<std::pair<int32_t, int32_t>> g_where;
void F_Where(RValue& result, CInstance*, CInstance*, int, RValue*) {
    g_where.emplace_back(g_pCurrentExec->prevPC, g_pCurrentExec->pc);
    result = Num(0);
}

// "nest": runs g_nested for self once, from inside the running code.
CCode* g_nested = nullptr;
int g_nestDepth = 0;
RValue g_nestedResult = {{0}, 0, VALUE_UNDEFINED};
void F_Nest(RValue& result, CInstance* self, CInstance* other, int, RValue*) {
    result = Num(-1);
    if (g_nestDepth > 0 || g_nested == nullptr) return;
    ++g_nestDepth;
    FREE_RValue(&g_nestedResult);
    g_nestedResult = Undef();
    VM::Exec(g_nested, reinterpret_cast<ZZObjectBase*>(self), reinterpret_cast<ZZObjectBase*>(other), &g_nestedResult,
             nullptr, 0, nullptr, 0);
    --g_nestDepth;
}

class TopLevelEntries : public CallTest {
protected:
    void SetUp() override {
        CallTest::SetUp();
        Function_Add("where", F_Where, -1, true);
        Function_Add("nest", F_Nest, -1, true);
        m_symbols["where"] = Code_Function_Find_BuiltIn("where");
        m_symbols["nest"] = Code_Function_Find_BuiltIn("nest");
        g_where.clear();
    }
    void TearDown() override {
        g_nested = nullptr;
        FREE_RValue(&g_nestedResult);
        g_nestedResult = Undef();
        CallTest::TearDown();
    }
    std::unique_ptr<CCode> Code(const std::string& text) { return codefix::MakeCode(Assemble(text)); }

    struct Outcome {
        double value = -1;
        uint32_t kind = VALUE_UNSET;
        std::string thrown;
        std::string report;
    };
    // One entry of the code for self, in the release loop or (checked) the debug loop.
    Outcome Enter(CCode* code, ZZObjectBase* self, bool checked = false) {
        ResetShownErrors();
        g_pServer = checked ? reinterpret_cast<DbgServer*>(&g_checkedServer) : nullptr;
        Outcome o;
        RValue result = Undef();
        try {
            VM::Exec(code, self, self, &result, nullptr, 0, nullptr, 0);
        } catch (const ZZVQLException& e) {
            o.thrown = e.Message();
        }
        g_pServer = nullptr;
        o.kind = KindOf(result);
        if (o.kind == VALUE_REAL) o.value = result.val;
        o.report = LastErrorReport();
        FREE_RValue(&result);
        EXPECT_EQ(g_pCurrentExec, nullptr);
        return o;
    }
};

TEST_F(TopLevelEntries, EachEntrySeesItsOwnSelfResultAndArguments) {
    auto code = Code("call.i rec #0\npopz.v\npush.d 7\nconv.d.v\nret.v");
    CInstance* a = AddInstance(100001, 0);
    CInstance* b = AddInstance(100002, 0);
    const int32_t used = VMStackPoolUsedCount();
    int32_t free = -1;  // once the pool has its blocks
    for (CInstance* self : {a, b, a}) {
        const Outcome o = Enter(code.get(), self);
        EXPECT_EQ(o.kind, VALUE_REAL);
        EXPECT_EQ(o.value, 7);
        if (free < 0) free = VMStackPoolFreeCount();
    }
    ASSERT_EQ(g_records.size(), 3u);
    EXPECT_EQ(g_records[0].self, a);
    EXPECT_EQ(g_records[1].self, b);
    EXPECT_EQ(g_records[2].self, a);
    for (const auto& r : g_records) EXPECT_EQ(r.frameArgCount, 0);
    // Between entries no block counts as used.
    EXPECT_EQ(VMStackPoolUsedCount(), used);
    EXPECT_EQ(VMStackPoolFreeCount(), free);
}

TEST_F(TopLevelEntries, ErrorsAndExitLeaveEveryEntryAsTheFirst) {
    // An error at the second call: every entry of the code, the first and those
    // after an error, reports it as the debug loop does, at that call; code that
    // leaves by exit gives no result each time; a code after them runs as ever.
    auto failing = Code("call.i where #0\npopz.v\ncall.i where #0\npopz.v\ncall.i boom #0\npopz.v\n"
                        "push.d 1\nconv.d.v\nret.v");
    auto leaving = Code("call.i rec #0\npopz.v\nexit.i");
    auto plain = Code("push.d 3\nconv.d.v\nret.v");
    CInstance* a = AddInstance(100001, 0);
    const Outcome checked = Enter(failing.get(), a, true);
    ASSERT_FALSE(checked.thrown.empty());
    ASSERT_EQ(g_where.size(), 2u);
    const auto where = g_where;
    for (int i = 0; i < 3; ++i) {
        g_where.clear();
        const Outcome o = Enter(failing.get(), a);
        EXPECT_EQ(o.thrown, checked.thrown) << i;
        EXPECT_EQ(o.report, checked.report) << i;
        EXPECT_EQ(o.kind, VALUE_UNDEFINED) << i;
        EXPECT_EQ(g_where, where) << i;
        const Outcome left = Enter(leaving.get(), a);
        EXPECT_EQ(left.kind, VALUE_UNDEFINED) << i;
        EXPECT_TRUE(left.thrown.empty()) << i;
    }
    EXPECT_EQ(g_records.size(), 3u);
    EXPECT_EQ(Enter(plain.get(), a).value, 3);
}

TEST_F(TopLevelEntries, CodeThatStartsAtItsEndRunsNothingAtEveryEntry) {
    // Its start past its last instruction: every entry, the first and those
    // from the kept record, runs none of its instructions and gives no result.
    auto code = Code("call.i rec #0\npopz.v\npush.d 3\nconv.d.v\nret.v");
    code->SetStart(code->m_pVM->m_size);
    CInstance* a = AddInstance(100001, 0);
    for (int i = 0; i < 3; ++i) {
        const Outcome o = Enter(code.get(), a);
        EXPECT_EQ(o.kind, VALUE_UNDEFINED) << i;
        EXPECT_TRUE(o.thrown.empty()) << i;
    }
    EXPECT_TRUE(g_records.empty());
}

TEST_F(TopLevelEntries, AnEntryFromInsideAnEntryOfTheSameCodeRunsOnItsOwn) {
    // The code enters itself once from a built-in: the inner entry has its own
    // record and result, and the outer one goes on with its own stack.
    auto code = Code("push.d 5\nconv.d.v\ncall.i rec #0\npopz.v\ncall.i nest #0\npopz.v\n"
                     "push.d 2\nconv.d.v\nadd.v.v\nret.v");
    g_nested = code.get();
    CInstance* a = AddInstance(100001, 0);
    CInstance* b = AddInstance(100002, 0);
    for (CInstance* self : {a, b, a}) {
        const Outcome o = Enter(code.get(), self);
        EXPECT_EQ(o.value, 7);
        EXPECT_EQ(KindOf(g_nestedResult), VALUE_REAL);
        EXPECT_EQ(g_nestedResult.val, 7);
    }
    ASSERT_EQ(g_records.size(), 6u);
    const CInstance* selves[] = {a, a, b, b, a, a};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(g_records[i].self, selves[i]) << i;
}

TEST_F(TopLevelEntries, EntriesWhoseCodeKeepsLocalsFindThemUnsetEachTime) {
    // Code with locals of its own that calls, in a loop, a script with a local
    // of its own: every entry, however many came before it, gives what the
    // first gives and what the debug loop gives.
    const std::string arg0 = "arg." + std::to_string(g_nStartGlobalVariables + 2);
    AddScript("twice", "push.v " + arg0 + "\npush.d 2\nmul.d.v\npop.v.v local.100003\npushloc.v local.100003\nret.v", 1, 1);
    std::unique_ptr<CCode> code = codefix::MakeCode(Assemble(
        "push.d 0\nconv.d.v\npop.v.v local.100001\npush.d 1\nconv.d.v\npop.v.v local.100002\n"
        "loop:\npushloc.v local.100002\ncall.i twice #1\npushloc.v local.100001\nadd.v.v\npop.v.v local.100001\n"
        "pushloc.v local.100002\npush.d 1\nadd.d.v\npop.v.v local.100002\n"
        "pushloc.v local.100002\npush.d 10\ncmp.d.v le\nbt loop\npushloc.v local.100001\nret.v"),
        0, 2);
    CInstance* a = AddInstance(100001, 0);
    CInstance* b = AddInstance(100002, 0);
    const Outcome checked = Enter(code.get(), a, true);
    ASSERT_TRUE(checked.thrown.empty()) << checked.thrown;
    EXPECT_EQ(checked.value, 110);
    for (CInstance* self : {a, a, b, a}) {
        const Outcome o = Enter(code.get(), self);
        EXPECT_TRUE(o.thrown.empty()) << o.thrown;
        EXPECT_EQ(o.kind, VALUE_REAL);
        EXPECT_EQ(o.value, 110);
    }
}

TEST_F(TopLevelEntries, EachEntryReadsItsOwnArgumentsAfterDeepCalls) {
    // The entry reads its first argument, hands it to a script that calls itself
    // that many times (deeper than the windows of cells go round), then adds its
    // second argument: every entry, with new values, with as many or fewer
    // arguments, and after calls that ran in the first window again, reads its own.
    const std::string arg0 = "arg." + std::to_string(g_nStartGlobalVariables + 2);
    const std::string arg1 = "arg." + std::to_string(g_nStartGlobalVariables + 3);
    AddScript("down",
              "push.v " + arg0 + "\npush.d 0\ncmp.d.v le\nbf more\npush.d 0\nconv.d.v\nret.v\nmore:\n"
              "push.v " + arg0 + "\npush.d -1\nadd.d.v\ncall.i down #1\npush.d 1\nadd.d.v\nret.v",
              1);
    auto code = Code("push.v " + arg0 + "\ncall.i down #1\npush.v " + arg1 + "\nadd.v.v\nret.v");
    CInstance* a = AddInstance(100001, 0);
    struct Case {
        std::vector<double> args;
        double value;
    };
    const Case cases[] = {{{2, 100}, 102}, {{12, 1000}, 1012}, {{3, 7}, 10}, {{0, 5}, 5}, {{20, 30}, 50}, {{1, 2}, 3}};
    for (const Case& c : cases) {
        std::vector<RValue> args;
        for (double d : c.args) args.push_back(Num(d));
        RValue result = Undef();
        VM::Exec(code.get(), a, a, &result, nullptr, static_cast<int>(args.size()), args.data(), 0);
        ASSERT_EQ(KindOf(result), VALUE_REAL) << c.value;
        EXPECT_EQ(result.val, c.value);
        FREE_RValue(&result);
    }
    // One argument: the second reads as undefined, and adding it fails.
    ResetShownErrors();
    RValue one[] = {Num(4)};
    RValue result = Undef();
    try {
        VM::Exec(code.get(), a, a, &result, nullptr, 1, one, 0);
    } catch (const ZZVQLException&) {
    }
    EXPECT_NE(KindOf(result), VALUE_REAL);
    FREE_RValue(&result);
    RValue two[] = {Num(4), Num(6)};
    result = Undef();
    VM::Exec(code.get(), a, a, &result, nullptr, 2, two, 0);
    ASSERT_EQ(KindOf(result), VALUE_REAL);
    EXPECT_EQ(result.val, 10);
}

}  // namespace
