// Built-in calls that the release loop makes itself (without the instruction's
// handler): each gives what the debug loop gives, the handlers' way: the
// arguments in order, copied out of a misaligned stack (a few and many), the
// result, the tolerance a built-in sets, and an error raised in the built-in,
// with the instruction the built-in sees and the report.
#include "calls_fixture.h"
#include "core/math_builtins.h"
#include "debug/debug_server.h"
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
            {"whereboom", F_WhereBoom}, {"abs", F_Abs}, {"math_set_epsilon", F_MathSetEpsilon}};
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

TEST_F(ReleaseBuiltinCalls, GiveWhatTheHandlersGive) {
    // An int32 entry left below the arguments makes them misaligned.
    const std::string misaligned = "push.i 9\n";
    const std::string five = "push.d 1\nconv.d.v\npush.d 2\nconv.d.v\npush.d 3\nconv.d.v\n"
                             "push.d 4\nconv.d.v\npush.d 5\nconv.d.v\n";
    const std::string two = "push.d 1\nconv.d.v\ncall.i str #0\n";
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

}  // namespace
