// Built-in calls that the release loop makes itself (without the instruction's
// handler): each gives what the debug loop gives, the handlers' way: the
// arguments in order, copied out of a misaligned stack (a few and many), the
// result, the tolerance a built-in sets, and an error raised in the built-in,
// with the instruction the built-in sees and the report.
#include "calls_fixture.h"
#include "core/gc.h"
#include "core/math_builtins.h"
#include "debug/debug_server.h"
#include "vm/exceptions.h"
#include "vm/ops_compare.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using callfix::CallTest;
using callfix::g_records;
using callfix::Undef;

alignas(DbgServer) unsigned char g_checkedServer[sizeof(DbgServer)] = {};

// "whereboom": records the offsets of the running instruction and the next, as
// the built-in sees them, then raises a script error.
std::vector<std::pair<int32_t, int32_t>> g_seenAt;
void F_WhereBoom(RValue&, CInstance*, CInstance*, int, RValue*) {
    g_seenAt.emplace_back(g_pCurrentExec->prevPC, g_pCurrentExec->pc);
    ZZError("whereboom failed");
}

// "scopeseen" / "scopeboom": record what the built-in finds set for it while it
// runs (itself as the running entry, its arguments where g_pBuiltinArgsOnStack
// says, an empty context entry on top of the collector's context stack); the
// second then raises a script error.
struct ScopeSeen {
    bool running;
    bool argsOnStack;
    int32_t contextDepth;
    bool contextEmpty;
};
std::vector<ScopeSeen> g_scopes;
void SeeScope(PFUNC_BUILTIN self, int argc, const RValue* args) {
    g_scopes.push_back({g_pFunction != nullptr && g_pFunction->routine == self,
                        g_pBuiltinArgsOnStack != nullptr &&
                            std::memcmp(g_pBuiltinArgsOnStack, args, 16 * static_cast<size_t>(argc)) == 0,
                        g_ContextStackTop, GetContextStackTop() == nullptr});
}
void F_ScopeSeen(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SeeScope(F_ScopeSeen, argc, args);
    result = callfix::Num(argc);
}
void F_ScopeBoom(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    SeeScope(F_ScopeBoom, argc, args);
    ZZError("scopeboom failed");
}

struct Outcome {
    uint32_t kind = VALUE_UNSET;
    uint64_t bits = 0;
    std::string thrown;
    std::string report;
    std::vector<std::vector<double>> recorded;  // each "rec" call's arguments (kinds as -kind)
    std::vector<std::pair<int32_t, int32_t>> seenAt;
    bool operator==(const Outcome&) const = default;
};

class ReleaseBuiltinCalls : public CallTest {
protected:
    void SetUp() override {
        CallTest::SetUp();
        const std::pair<const char*, PFUNC_BUILTIN> added[] = {
            {"whereboom", F_WhereBoom}, {"abs", F_Abs}, {"math_set_epsilon", F_MathSetEpsilon},
            {"scopeseen", F_ScopeSeen}, {"scopeboom", F_ScopeBoom}};
        for (const auto& [name, routine] : added) {
            Function_Add(name, routine, -1, true);
            m_symbols[name] = Code_Function_Find_BuiltIn(name);
        }
        m_savedEpsilon = g_VQLMathEpsilon;
    }
    void TearDown() override {
        g_VQLMathEpsilon = m_savedEpsilon;
        CallTest::TearDown();
    }
    Outcome RunIn(const std::string& text, bool checked) {
        ResetShownErrors();
        callfix::ClearRecords();
        g_seenAt.clear();
        g_VQLMathEpsilon = m_savedEpsilon;
        g_pServer = checked ? reinterpret_cast<DbgServer*>(&g_checkedServer) : nullptr;
        Outcome o;
        RValue result = Undef();
        try {
            result = Run(text);
        } catch (const ZZVQLException& e) {
            o.thrown = e.Message();
        }
        g_pServer = nullptr;
        o.kind = KindOf(result);
        std::memcpy(&o.bits, &result.v64, 8);
        FREE_RValue(&result);
        o.report = LastErrorReport();
        for (const auto& r : g_records) {
            std::vector<double> args;
            for (const RValue& v : r.args) args.push_back(KindOf(v) == VALUE_REAL ? v.val : -static_cast<double>(KindOf(v)));
            o.recorded.push_back(args);
        }
        o.seenAt = g_seenAt;
        return o;
    }
    double m_savedEpsilon = 0;
};

// An int32 entry left below the arguments makes them misaligned; two arguments,
// a number and a string.
const char* const kMisaligned = "push.i 9\n";
const char* const kTwoArguments = "push.d 1\nconv.d.v\ncall.i str #0\n";

TEST_F(ReleaseBuiltinCalls, GiveWhatTheHandlersGive) {
    const std::string misaligned = kMisaligned;
    const std::string five = "push.d 1\nconv.d.v\npush.d 2\nconv.d.v\npush.d 3\nconv.d.v\n"
                             "push.d 4\nconv.d.v\npush.d 5\nconv.d.v\n";
    const std::string two = kTwoArguments;
    struct Case {
        const char* name;
        std::string text;
        size_t records;
    } cases[] = {
        {"no arguments", "call.i rec #0\nret.v", 1},
        {"in order", two + "call.i rec #2\nret.v", 1},
        {"misaligned, a few", misaligned + two + "call.i rec #2\npopz.v\npopz.i\npush.d 6\nconv.d.v\nret.v", 1},
        {"misaligned, many", misaligned + five + "call.i rec #5\npopz.v\npopz.i\npush.d 6\nconv.d.v\nret.v", 1},
        {"result used", "push.d -4\nconv.d.v\ncall.i abs #1\npush.d 1\nconv.d.v\nadd.v.v\nret.v", 0},
        // The tolerance set by a built-in holds for the comparison after it.
        {"tolerance", "push.d 0.5\nconv.d.v\ncall.i math_set_epsilon #1\npopz.v\n"
                      "push.d 1\nconv.d.v\npush.d 1.25\nconv.d.v\ncmp.v.v eq\nconv.b.v\nret.v", 0},
        {"error", "call.i rec #0\npopz.v\ncall.i whereboom #0\npopz.v\npush.d 1\nconv.d.v\nret.v", 1},
        {"error, misaligned", misaligned + two + "call.i whereboom #2\npopz.v\npopz.i\nret.v", 0},
    };
    for (const Case& c : cases) {
        const Outcome release = RunIn(c.text, false);
        const Outcome checked = RunIn(c.text, true);
        EXPECT_EQ(release, checked) << c.name << "\nrelease: " << release.thrown << release.report
                                    << "\nchecked: " << checked.thrown << checked.report;
        EXPECT_EQ(release.recorded.size(), c.records) << c.name;
        EXPECT_EQ(release.thrown.empty(), release.seenAt.empty()) << c.name;
    }
    // What the cases themselves must show: the order, the copies and the tolerance.
    EXPECT_EQ(RunIn(misaligned + five + "call.i rec #5\npopz.v\npopz.i\npush.d 6\nconv.d.v\nret.v", false).recorded,
              (std::vector<std::vector<double>>{{5, 4, 3, 2, 1}}))
        << "the first argument pushed last";
    const Outcome tolerant = RunIn(cases[5].text, false);
    EXPECT_EQ(tolerant.kind, VALUE_BOOL);
    double truth = 0;
    std::memcpy(&truth, &tolerant.bits, 8);
    EXPECT_EQ(truth, 1.0) << "1 and 1.25 are equal within 0.5";
    const Outcome failed = RunIn(cases[6].text, false);
    ASSERT_EQ(failed.seenAt.size(), 1u);
    EXPECT_EQ(failed.seenAt[0], std::make_pair(12, 20)) << "the whereboom call, after rec's call and its pop";
    EXPECT_NE(failed.thrown.find("whereboom failed"), std::string::npos) << failed.thrown;
}

// A built-in finds itself running, its arguments in place and (in the release
// loop, while the collector runs) an empty context entry pushed over the
// collector's context, as often in both loops; after it, whether it returns or
// raises an error, the caller's entry, arguments and context depth are back.
TEST_F(ReleaseBuiltinCalls, SetTheBuiltinsScopeAndRestoreTheCallersAfterIt) {
    const std::string misaligned = kMisaligned;
    const std::string two = kTwoArguments;
    const struct {
        const char* name;
        std::string text;
        bool raises;
    } cases[] = {
        {"no arguments", "call.i scopeseen #0\nret.v", false},
        {"a string and a number", two + "call.i scopeseen #2\nret.v", false},
        {"misaligned", misaligned + two + "call.i scopeseen #2\npopz.v\npopz.i\npush.d 6\nconv.d.v\nret.v", false},
        {"twice", "call.i scopeseen #0\ncall.i scopeseen #1\nret.v", false},
        {"error", two + "call.i scopeboom #2\nret.v", true},
        {"error, misaligned", misaligned + two + "call.i scopeboom #2\npopz.v\npopz.i\nret.v", true},
    };
    const bool savedCollecting = g_fGarbageCollection;
    RFunction* const savedFunction = g_pFunction;
    uint8_t* const savedArgs = g_pBuiltinArgsOnStack;
    RFunction caller{"caller", F_ScopeSeen, 0};
    uint8_t callerArgs[16] = {};
    for (const auto& c : cases) {
        for (const bool collecting : {true, false}) {
            size_t seen[2] = {};
            for (const bool checked : {false, true}) {
                g_fGarbageCollection = collecting;
                g_pFunction = &caller;
                g_pBuiltinArgsOnStack = callerArgs;
                const int32_t depth = g_ContextStackTop;
                g_scopes.clear();
                const Outcome o = RunIn(c.text, checked);
                const std::string where =
                    std::string(c.name) + (checked ? ", checked" : ", release") + (collecting ? "" : ", no collector");
                EXPECT_EQ(!o.thrown.empty(), c.raises) << where << o.thrown;
                EXPECT_EQ(g_pFunction, &caller) << where;
                EXPECT_EQ(g_pBuiltinArgsOnStack, callerArgs) << where;
                EXPECT_EQ(g_ContextStackTop, depth) << where;
                ASSERT_FALSE(g_scopes.empty()) << where;
                for (const ScopeSeen& s : g_scopes) {
                    EXPECT_TRUE(s.running && s.argsOnStack) << where;
                    // The debugger's loop dispatches by opcode, which pushes no entry.
                    const bool pushes = collecting && !checked;
                    EXPECT_EQ(s.contextDepth, depth + (pushes ? 1 : 0)) << where;
                    EXPECT_TRUE(s.contextEmpty || !pushes) << where;
                }
                seen[checked] = g_scopes.size();
            }
            EXPECT_EQ(seen[0], seen[1]) << c.name;
        }
    }
    g_fGarbageCollection = savedCollecting;
    g_pFunction = savedFunction;
    g_pBuiltinArgsOnStack = savedArgs;
}

}  // namespace
