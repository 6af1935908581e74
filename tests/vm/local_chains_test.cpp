// The release loop's statements over locals that run from cell to cell
// (`a = b + c`, `a = b + 1`, `if a <= 10`): for locals holding reals (with real
// and int32 constants), and kinds the short path leaves to the instruction-by-
// instruction chain (int64s, bools, NaN, unset locals), the release loop gives
// what the handlers alone give in the debug loop, and the value the rules give.
// (Variables holding int32s meet the same arithmetic as the handlers' own fast
// paths, which the handlers' tests cover.)
#include "vm/interpreter.h"

#include "assembler.h"
#include "code_fixture.h"
#include "debug/debugger.h"
#include "error_capture.h"
#include "runner/options.h"
#include "runner/shutdown.h"
#include "vm/code.h"
#include "vm/error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using codefix::MakeCode;
using codefix::RunCode;

void IgnoreExit(int) {}

int g_fakeServerStorage;

struct Outcome {
    uint32_t kind;
    uint64_t bits;
    bool error;
};

Outcome RunProgram(const std::string& text, bool release) {
    ResetShownErrors();
    g_pServer = release ? nullptr : reinterpret_cast<DbgServer*>(&g_fakeServerStorage);
    auto code = MakeCode(text, 0, 3);
    RValue result = RunCode(code.get());
    g_pServer = nullptr;
    Outcome o{KindOf(result), 0, Code_Error_Occured};
    std::memcpy(&o.bits, &result.v64, 8);
    return o;
}

class LocalChainsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetShownErrors();
        m_savedExit = g_pfnProcessExit;
        g_pfnProcessExit = IgnoreExit;
        m_savedNoWindow = g_fNoErrorWindow;
        g_fNoErrorWindow = true;
        option_displayerrors = false;
        option_aborterrors = false;
        g_fSuppressErrors = true;
        VM::Init();
        g_pServer = nullptr;
        g_DebugStepType = -1;
    }
    void TearDown() override {
        g_pServer = nullptr;
        g_fSuppressErrors = false;
        g_pfnProcessExit = m_savedExit;
        g_fNoErrorWindow = m_savedNoWindow;
        ResetShownErrors();
    }
    void (*m_savedExit)(int) = nullptr;
    bool m_savedNoWindow = false;
};

// Sets local a (100000) and b (100001) from their push-and-convert texts, runs
// `body`, and returns local c (100002) as it was left.
std::string WithLocals(const std::string& a, const std::string& b, const std::string& body) {
    return a + "pop.v.v local.100000\n" + b + "pop.v.v local.100001\n" +
           "push.d 0\nconv.d.v\npop.v.v local.100002\n" + body + "pushloc.v local.100002\nret.v\n";
}

const char* const kReal = "push.d 2.5\nconv.d.v\n";
const char* const kSeven = "push.i 7\nconv.i.v\n";  // a real 7
const char* const kInt64 = "push.l 5\nconv.l.v\n";
const char* const kBool = "push.b 1\nconv.b.v\n";
const char* const kNaN = "push.d nan\nconv.d.v\n";

struct Case {
    const char* name;
    std::string text;
    double value;  // the result as a double; NaN: not checked, the loops must still agree
};

TEST_F(LocalChainsTest, StatementsOverLocalsGiveWhatTheHandlersGive) {
    const double kAny = std::numeric_limits<double>::quiet_NaN();
    const std::string addAB = "pushloc.v local.100000\npushloc.v local.100001\nadd.v.v\npop.v.v local.100002\n";
    const std::string subAB = "pushloc.v local.100000\npushloc.v local.100001\nsub.v.v\npop.v.v local.100002\n";
    const std::string mulAB = "pushloc.v local.100000\npushloc.v local.100001\nmul.v.v\npop.v.v local.100002\n";
    const std::string incA = "pushloc.v local.100000\npushim.h #1\nadd.i.v\npop.v.v local.100002\n";
    const std::string decA = "pushloc.v local.100000\npush.d 0.5\nsub.d.v\npop.v.v local.100002\n";
    // c = 1 when the test on a branches, else 2.
    auto branch = [](const std::string& test) {
        return "pushloc.v local.100000\n" + test + "push.d 2\nconv.d.v\npop.v.v local.100002\nb done\n"
               "yes:\npush.d 1\nconv.d.v\npop.v.v local.100002\ndone:\n";
    };
    const std::vector<Case> cases = {
        {"real_plus_real", WithLocals(kReal, kReal, addAB), 5.0},
        {"seven_plus_seven", WithLocals(kSeven, kSeven, addAB), 14},
        {"seven_plus_real", WithLocals(kSeven, kReal, addAB), 9.5},
        {"real_minus_seven", WithLocals(kReal, kSeven, subAB), -4.5},
        {"seven_times_seven", WithLocals(kSeven, kSeven, mulAB), 49},
        {"seven_plus_int_one", WithLocals(kSeven, kReal, incA), 8},
        {"real_plus_int_one", WithLocals(kReal, kReal, incA), 3.5},
        {"seven_minus_half", WithLocals(kSeven, kReal, decA), 6.5},
        // Kinds left to the chain: int64 arithmetic, bools.
        {"int64_plus_int", WithLocals(kInt64, kSeven, addAB), 12},
        {"int64_plus_one", WithLocals(kInt64, kSeven, incA), 6},
        {"bool_plus_bool", WithLocals(kBool, kBool, addAB), kAny},
        {"bool_plus_int", WithLocals(kBool, kSeven, addAB), kAny},
        {"bool_plus_one", WithLocals(kBool, kSeven, incA), kAny},
        // The written local itself is an operand: i = i + 1 and i = i + i.
        {"self_increment",
         WithLocals(kSeven, kSeven, "pushloc.v local.100000\npushim.h #1\nadd.i.v\npop.v.v local.100000\n"
                                "pushloc.v local.100000\npushloc.v local.100000\nadd.v.v\npop.v.v local.100002\n"),
         16},
        // Comparisons with a constant, both senses, every kind of local.
        {"le_int_bt", WithLocals(kSeven, kSeven, branch("push.i 7\ncmp.i.v le\nbt yes\n")), 1},
        {"gt_int_bf", WithLocals(kSeven, kSeven, branch("push.i 7\ncmp.i.v gt\nbf yes\n")), 1},
        {"lt_int_bt", WithLocals(kReal, kSeven, branch("push.i 2\ncmp.i.v lt\nbt yes\n")), 2},
        {"le_real_bt", WithLocals(kSeven, kSeven, branch("push.d 7.5\ncmp.d.v le\nbt yes\n")), 1},
        {"eq_real_bf", WithLocals(kReal, kSeven, branch("push.d 2.5\ncmp.d.v eq\nbf yes\n")), 2},
        {"nan_le_bt", WithLocals(kNaN, kSeven, branch("push.d 1\ncmp.d.v le\nbt yes\n")), 2},
        {"nan_ne_bt", WithLocals(kNaN, kSeven, branch("push.d 1\ncmp.d.v ne\nbt yes\n")), 1},
        {"int64_gt_int_bt", WithLocals(kInt64, kSeven, branch("push.i 4\ncmp.i.v gt\nbt yes\n")), 1},
        {"bool_eq_int_bf", WithLocals(kBool, kSeven, branch("push.i 4\ncmp.i.v eq\nbf yes\n")), kAny},
        // An unset operand: the chain hands it to the handler, which reports it.
        {"unset_operand",
         "push.d 0\nconv.d.v\npop.v.v local.100002\npushloc.v local.100000\npush.d 1\nadd.d.v\n"
         "pop.v.v local.100002\npushloc.v local.100002\nret.v\n",
         kAny},
        // A loop of them.
        {"loop",
         "push.d 0\nconv.d.v\npop.v.v local.100002\npushim.h #1\nconv.i.v\npop.v.v local.100000\nloop:\n"
         "pushloc.v local.100002\npushloc.v local.100000\nadd.v.v\npop.v.v local.100002\n"
         "pushloc.v local.100000\npushim.h #1\nadd.i.v\npop.v.v local.100000\n"
         "pushloc.v local.100000\npush.i 100\ncmp.i.v le\nbt loop\npushloc.v local.100002\nret.v\n",
         5050},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome fast = RunProgram(c.text, true);
        const Outcome slow = RunProgram(c.text, false);
        EXPECT_EQ(fast.kind, slow.kind);
        EXPECT_EQ(fast.error, slow.error);
        EXPECT_EQ(fast.bits, slow.bits);
        if (c.value != c.value) continue;
        EXPECT_FALSE(fast.error);
        double got = 0;
        if (fast.kind == VALUE_INT32) got = static_cast<int32_t>(fast.bits);
        else if (fast.kind == VALUE_INT64) got = static_cast<double>(static_cast<int64_t>(fast.bits));
        else std::memcpy(&got, &fast.bits, 8);
        EXPECT_EQ(got, c.value);
    }
}

}  // namespace
