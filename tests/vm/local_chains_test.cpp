// The release loop's statements over locals that run from cell to cell
// (`a = b + c`, `a = b + 1`, `if a <= 10`): for locals holding reals (with real
// and int32 constants), and kinds the short path leaves to the instruction-by-
// instruction chain (int64s, bools, NaN, unset locals), the release loop gives
// what the handlers alone give in the debug loop, and the value the rules give.
// (Variables holding int32s meet the same arithmetic as the handlers' own fast
// paths, which the handlers' tests cover.)
#include "vm/interpreter.h"

#include "loop_fixture.h"
#include "vm/function_registry.h"
#include "vm/ops_compare.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using loopfix::Outcome;

Outcome RunProgram(const std::string& text, bool release, const vqasm::SymbolTable& symbols = {}) {
    return loopfix::RunProgram(text, release, 3, symbols);
}

class LocalChainsTest : public loopfix::LoopTest {};

// Sets local a (100000) and b (100001) from their push-and-convert texts, runs
// `body` twice (the first time, the release loop has not looked the cells up
// yet; an '@' in the body's labels becomes the copy's number), and returns local
// c (100002) as it was left.
std::string WithLocals(const std::string& a, const std::string& b, const std::string& body) {
    std::string text = a + "pop.v.v local.100000\n" + b + "pop.v.v local.100001\n" +
                       "push.d 0\nconv.d.v\npop.v.v local.100002\n";
    for (char copy : {'0', '1'}) {
        std::string once = body;
        for (char& ch : once)
            if (ch == '@') ch = copy;
        text += once;
    }
    return text + "pushloc.v local.100002\nret.v\n";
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

// Runs each case in both loops: they agree, and give the case's value.
void ExpectCases(const std::vector<Case>& cases, const vqasm::SymbolTable& symbols = {}) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome fast = RunProgram(c.text, true, symbols);
        const Outcome slow = RunProgram(c.text, false, symbols);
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

TEST_F(LocalChainsTest, StatementsOverLocalsGiveWhatTheHandlersGive) {
    const double kAny = std::numeric_limits<double>::quiet_NaN();
    const std::string addAB = "pushloc.v local.100000\npushloc.v local.100001\nadd.v.v\npop.v.v local.100002\n";
    const std::string subAB = "pushloc.v local.100000\npushloc.v local.100001\nsub.v.v\npop.v.v local.100002\n";
    const std::string mulAB = "pushloc.v local.100000\npushloc.v local.100001\nmul.v.v\npop.v.v local.100002\n";
    const std::string incA = "pushloc.v local.100000\npushim.h #1\nadd.i.v\npop.v.v local.100002\n";
    const std::string decA = "pushloc.v local.100000\npush.d 0.5\nsub.d.v\npop.v.v local.100002\n";
    // c = 1 when the test on a branches, else 2.
    auto branch = [](const std::string& test) {
        return "pushloc.v local.100000\n" + test + "push.d 2\nconv.d.v\npop.v.v local.100002\nb done@\n"
               "yes@:\npush.d 1\nconv.d.v\npop.v.v local.100002\ndone@:\n";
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
         18},
        // Comparisons with a constant, both senses, every kind of local.
        {"le_int_bt", WithLocals(kSeven, kSeven, branch("push.i 7\ncmp.i.v le\nbt yes@\n")), 1},
        {"gt_int_bf", WithLocals(kSeven, kSeven, branch("push.i 7\ncmp.i.v gt\nbf yes@\n")), 1},
        {"lt_int_bt", WithLocals(kReal, kSeven, branch("push.i 2\ncmp.i.v lt\nbt yes@\n")), 2},
        {"le_real_bt", WithLocals(kSeven, kSeven, branch("push.d 7.5\ncmp.d.v le\nbt yes@\n")), 1},
        {"eq_real_bf", WithLocals(kReal, kSeven, branch("push.d 2.5\ncmp.d.v eq\nbf yes@\n")), 2},
        {"nan_le_bt", WithLocals(kNaN, kSeven, branch("push.d 1\ncmp.d.v le\nbt yes@\n")), 2},
        {"nan_ne_bt", WithLocals(kNaN, kSeven, branch("push.d 1\ncmp.d.v ne\nbt yes@\n")), 1},
        {"int64_gt_int_bt", WithLocals(kInt64, kSeven, branch("push.i 4\ncmp.i.v gt\nbt yes@\n")), 1},
        {"bool_eq_int_bf", WithLocals(kBool, kSeven, branch("push.i 4\ncmp.i.v eq\nbf yes@\n")), kAny},
        // Comparisons of two locals: reals, within the tolerance, NaN, infinities.
        {"lt_locals_bt", WithLocals(kReal, kSeven, branch("pushloc.v local.100001\ncmp.v.v lt\nbt yes@\n")), 1},
        {"ge_locals_bf", WithLocals(kReal, kSeven, branch("pushloc.v local.100001\ncmp.v.v ge\nbf yes@\n")), 1},
        {"eq_locals_within_tolerance",
         WithLocals(kSeven, "push.d 7.0000001\nconv.d.v\n", branch("pushloc.v local.100001\ncmp.v.v eq\nbt yes@\n")), 1},
        {"nan_locals_ne_bt", WithLocals(kNaN, kNaN, branch("pushloc.v local.100001\ncmp.v.v ne\nbt yes@\n")), kAny},
        {"nan_local_gt_bf", WithLocals(kNaN, kSeven, branch("pushloc.v local.100001\ncmp.v.v gt\nbf yes@\n")), kAny},
        {"infinite_locals_eq_bt",
         WithLocals("push.d inf\nconv.d.v\n", "push.d inf\nconv.d.v\n",
                    branch("pushloc.v local.100001\ncmp.v.v eq\nbt yes@\n")),
         1},
        {"int64_local_lt_bt", WithLocals(kSeven, kInt64, branch("pushloc.v local.100001\ncmp.v.v lt\nbt yes@\n")), 2},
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
    ExpectCases(cases);
}

// `a op b` and `a op constant` whose result stays on the stack, alone and after
// another local's push (c + a * b).
TEST_F(LocalChainsTest, ResultsPushedFromLocalsGiveWhatTheHandlersGive) {
    const double kAny = std::numeric_limits<double>::quiet_NaN();
    // The expression runs twice, its first result dropped: the first time, the
    // release loop has not looked the cells up yet.
    auto ret = [](const std::string& a, const std::string& b, const std::string& expr) {
        return a + "pop.v.v local.100000\n" + b + "pop.v.v local.100001\n" + expr + "popz.v\n" + expr + "ret.v\n";
    };
    const std::string ab = "pushloc.v local.100000\npushloc.v local.100001\n";
    const std::string a = "pushloc.v local.100000\n";
    const std::vector<Case> cases = {
        {"real_times_real", ret(kReal, kReal, ab + "mul.v.v\n"), 6.25},
        {"seven_minus_real", ret(kSeven, kReal, ab + "sub.v.v\n"), 4.5},
        {"seven_div_real", ret(kSeven, kReal, ab + "div.v.v\n"), 2.8},
        {"seven_mod_real", ret(kSeven, kReal, ab + "mod.v.v\n"), 2},
        {"int64_times_seven", ret(kInt64, kSeven, ab + "mul.v.v\n"), 35},
        {"bool_plus_bool", ret(kBool, kBool, ab + "add.v.v\n"), kAny},
        {"nan_times_seven", ret(kNaN, kSeven, ab + "mul.v.v\n"), kAny},
        {"real_times_half", ret(kReal, kReal, a + "push.d 0.5\nmul.d.v\n"), 1.25},
        {"seven_mod_int", ret(kSeven, kReal, a + "push.i 4\nmod.i.v\n"), 3},
        {"seven_div_int", ret(kSeven, kReal, a + "push.i 2\ndiv.i.v\n"), 3.5},
        {"seven_plus_int", ret(kSeven, kReal, a + "push.i 2\nadd.i.v\n"), 9},
        // A zero divisor is the handler's to report, in both loops.
        {"seven_div_int_zero", ret(kSeven, kReal, a + "push.i 0\ndiv.i.v\n"), kAny},
        {"seven_mod_real_zero", ret(kSeven, kReal, a + "push.d 0\nmod.d.v\n"), kAny},
        // The result goes on through the stack: (a * b) % 4, then c + that.
        {"product_then_mod", ret(kSeven, kReal, ab + "mul.v.v\npush.i 4\nmod.i.v\n"), 1.5},
        {"local_plus_product",
         ret(kSeven, kReal, "push.d 1\nconv.d.v\npop.v.v local.100002\npushloc.v local.100002\n" + ab +
                                "mul.v.v\nadd.v.v\n"),
         18.5},
    };
    ExpectCases(cases);
}

// Whole statements over locals a (100000), b (100001), d (100003) and constants,
// written to c (100002): each shape with reals, and with kinds and operands
// that the statement leaves to the instructions one by one. The statements run
// twice: the first time, the release loop has not looked the cells up yet.
TEST_F(LocalChainsTest, WholeStatementsGiveWhatTheHandlersGive) {
    const double kAny = std::numeric_limits<double>::quiet_NaN();
    auto with = [](const std::string& a, const std::string& b, const std::string& d, const std::string& body,
                   int times = 2) {
        std::string text = a + "pop.v.v local.100000\n" + b + "pop.v.v local.100001\n" + d +
                           "pop.v.v local.100003\npush.d 0\nconv.d.v\npop.v.v local.100002\n";
        for (int i = 0; i < times; ++i) text += body;
        return text + "pushloc.v local.100002\nret.v\n";
    };
    const std::string A = "pushloc.v local.100000\n", B = "pushloc.v local.100001\n", D = "pushloc.v local.100003\n";
    const std::string toC = "pop.v.v local.100002\n";
    const char* const kFour = "push.d 4\nconv.d.v\n";
    const char* const kZero = "push.d 0\nconv.d.v\n";
    const std::vector<Case> cases = {
        // c = (a op k) op b
        {"a_times_half_plus_b", with(kReal, kSeven, kFour, A + "push.d 0.5\nmul.d.v\n" + B + "add.v.v\n" + toC), 8.25},
        {"a_minus_int_times_b", with(kReal, kSeven, kFour, A + "push.i 2\nsub.i.v\n" + B + "mul.v.v\n" + toC), 3.5},
        {"a_mod_int_div_b", with(kSeven, kFour, kFour, A + "push.i 4\nmod.i.v\n" + B + "div.v.v\n" + toC), 0.75},
        // c = (a op b) op d
        {"a_plus_b_times_d", with(kReal, kSeven, kFour, A + B + "add.v.v\n" + D + "mul.v.v\n" + toC), 38},
        {"a_div_b_minus_d", with(kSeven, kFour, kFour, A + B + "div.v.v\n" + D + "sub.v.v\n" + toC), -2.25},
        // c = a op (b op d)
        {"a_plus_b_times_d_inner", with(kReal, kSeven, kFour, A + B + D + "mul.v.v\nadd.v.v\n" + toC), 30.5},
        {"a_minus_b_mod_d", with(kReal, kSeven, kFour, A + B + D + "mod.v.v\nsub.v.v\n" + toC), -0.5},
        // c = a op ((b op d) op k)
        {"a_plus_b_times_d_mod_int",
         with(kReal, kSeven, kFour, A + B + D + "mul.v.v\npush.i 5\nmod.i.v\nadd.v.v\n" + toC), 5.5},
        {"a_times_b_plus_d_minus_real",
         with(kReal, kSeven, kFour, A + B + D + "add.v.v\npush.d 1.5\nsub.d.v\nmul.v.v\n" + toC), 23.75},
        // Left to the instructions: an int64 or a bool operand, NaN, a divisor the
        // rule leaves to its handler (zero for a remainder), a written local that
        // holds no plain real, the local itself read and written.
        {"int64_operand", with(kInt64, kSeven, kFour, A + B + "add.v.v\n" + D + "mul.v.v\n" + toC), 48},
        {"bool_operand", with(kBool, kSeven, kFour, A + "push.d 0.5\nmul.d.v\n" + B + "add.v.v\n" + toC), kAny},
        {"nan_operand", with(kNaN, kSeven, kFour, A + B + D + "mul.v.v\nadd.v.v\n" + toC), kAny},
        {"mod_by_zero", with(kReal, kSeven, kZero, A + B + D + "mod.v.v\nsub.v.v\n" + toC), kAny},
        {"div_by_zero", with(kReal, kSeven, kZero, A + B + "add.v.v\n" + D + "div.v.v\n" + toC), kAny},
        {"written_local_int64",
         with(kReal, kSeven, kFour, std::string(kInt64) + toC + A + B + "add.v.v\n" + D + "mul.v.v\n" + toC), 38},
        {"reads_what_it_writes",
         with(kReal, kSeven, kFour, A + "push.d 2\nmul.d.v\n" + A + "add.v.v\npop.v.v local.100000\n" + A + toC), 22.5},
        // A jump into the middle of a statement: the instructions after the landing run.
        {"jump_into_statement",
         with(kReal, kSeven, kFour,
              A + B + "add.v.v\n" + D + "mul.v.v\n" + toC + "push.d 100\nconv.d.v\nb mid\n" + A + B +
                  "add.v.v\nmid:\n" + D + "mul.v.v\n" + toC,
              1),
         400},
    };
    ExpectCases(cases);
}

// Counted loops: c accumulates the counter a, which steps by a constant and is
// tested against another. `start` sets a, `step` and `test` are the step and the
// test (with its branch back to the top).
std::string CountedLoop(const std::string& start, const std::string& step, const std::string& test) {
    return start + "pop.v.v local.100000\npush.d 0\nconv.d.v\npop.v.v local.100002\ntop:\n"
                   "pushloc.v local.100002\npushloc.v local.100000\nadd.v.v\npop.v.v local.100002\n"
                   "pushloc.v local.100000\n" + step + "pop.v.v local.100000\n"
                   "pushloc.v local.100000\n" + test + "pushloc.v local.100002\nret.v\n";
}

TEST_F(LocalChainsTest, LoopBackEdgesGiveWhatTheHandlersGive) {
    const double kAny = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {"int_step_int_limit", CountedLoop(kSeven, "pushim.h #1\nadd.i.v\n", "push.i 100\ncmp.i.v le\nbt top\n"),
         5029},  // 7 + ... + 100
        {"int_step_real_limit", CountedLoop(kSeven, "pushim.h #2\nadd.i.v\n", "push.d 12.5\ncmp.d.v lt\nbt top\n"),
         7 + 9 + 11},
        {"real_step_real_limit", CountedLoop(kReal, "push.d 0.5\nadd.d.v\n", "push.d 4\ncmp.d.v le\nbt top\n"),
         2.5 + 3 + 3.5 + 4},
        {"real_step_int_limit_bf", CountedLoop(kReal, "push.d 1.5\nsub.d.v\n", "push.i 0\ncmp.i.v le\nbf top\n"),
         2.5 + 1},
        {"int_step_down_bf", CountedLoop(kSeven, "pushim.h #3\nsub.i.v\n", "push.i 0\ncmp.i.v lt\nbf top\n"),
         7 + 4 + 1},
        {"int_step_down_gt", CountedLoop(kSeven, "pushim.h #3\nsub.i.v\n", "push.i 0\ncmp.i.v gt\nbt top\n"),
         7 + 4 + 1},
        {"real_step_down_ge", CountedLoop(kSeven, "push.d 2.5\nsub.d.v\n", "push.d 2\ncmp.d.v ge\nbt top\n"),
         7 + 4.5 + 2},
        {"eq_test_bf", CountedLoop(kSeven, "pushim.h #1\nadd.i.v\n", "push.i 10\ncmp.i.v eq\nbf top\n"),
         7 + 8 + 9},
        // A NaN counter: only "not equal" holds against a real, nothing against an int32.
        {"nan_counter_ne", CountedLoop(kNaN, "push.d 1\nadd.d.v\n", "push.d 3\ncmp.d.v ne\nbf top\n"), kAny},
        {"nan_counter_le", CountedLoop(kNaN, "pushim.h #1\nadd.i.v\n", "push.i 3\ncmp.i.v le\nbt top\n"), kAny},
        // Within the tolerance, 1 + 10 * 0.1 still counts as at most 2.
        {"tolerance_at_the_limit",
         CountedLoop("push.d 1\nconv.d.v\n", "push.d 0.1\nadd.d.v\n", "push.d 2\ncmp.d.v le\nbt top\n"), kAny},
        // An int64 counter steps in 64 bits (the chain); a bool one goes to the handlers.
        {"int64_counter", CountedLoop(kInt64, "pushim.h #1\nadd.i.v\n", "push.i 8\ncmp.i.v le\nbt top\n"), 5 + 6 + 7 + 8},
        {"bool_counter", CountedLoop(kBool, "pushim.h #1\nadd.i.v\n", "push.i 3\ncmp.i.v le\nbt top\n"), kAny},
        // The bound held in a local (b): a real, an int64 (the test's own
        // operation), NaN, unset (an error), and the counter itself.
        {"local_bound_real",
         "push.d 12.5\nconv.d.v\npop.v.v local.100001\n" +
             CountedLoop(kSeven, "pushim.h #2\nadd.i.v\n", "pushloc.v local.100001\ncmp.v.v lt\nbt top\n"),
         7 + 9 + 11},
        {"local_bound_int64",
         "push.l 10\nconv.l.v\npop.v.v local.100001\n" +
             CountedLoop(kSeven, "pushim.h #1\nadd.i.v\n", "pushloc.v local.100001\ncmp.v.v le\nbt top\n"),
         7 + 8 + 9 + 10},
        {"local_bound_nan",
         std::string(kNaN) + "pop.v.v local.100001\n" +
             CountedLoop(kSeven, "pushim.h #1\nadd.i.v\n", "pushloc.v local.100001\ncmp.v.v le\nbt top\n"),
         7},
        {"local_bound_unset",
         CountedLoop(kSeven, "pushim.h #1\nadd.i.v\n", "pushloc.v local.100001\ncmp.v.v le\nbt top\n"), kAny},
        {"counter_as_bound",
         CountedLoop(kSeven, "push.d 1\nadd.d.v\n", "pushloc.v local.100000\ncmp.v.v lt\nbt top\n"), 7},
        // Stepping down by a real past an int32 bound, branching back on false.
        {"real_step_down_local_bound_bf",
         "pushim.h #-2\nconv.i.v\npop.v.v local.100001\n" +
             CountedLoop(kSeven, "push.d 2.5\nsub.d.v\n", "pushloc.v local.100001\ncmp.v.v le\nbf top\n"),
         7 + 4.5 + 2 - 0.5},
        // Equal infinities are equal, though their difference is NaN.
        {"infinite_counter_and_bound",
         "push.d inf\nconv.d.v\npop.v.v local.100001\n" +
             CountedLoop("push.d inf\nconv.d.v\n", "pushim.h #1\nadd.i.v\n",
                         "pushloc.v local.100001\ncmp.v.v eq\nbf top\n"),
         std::numeric_limits<double>::infinity()},
        // A loop entered at its test, as while loops are: a jump lands on the test alone.
        {"entered_at_the_test",
         "pushim.h #1\nconv.i.v\npop.v.v local.100000\npush.d 0\nconv.d.v\npop.v.v local.100002\nb test\n"
         "body:\npushloc.v local.100002\npushloc.v local.100000\nadd.v.v\npop.v.v local.100002\n"
         "pushloc.v local.100000\npushim.h #1\nadd.i.v\npop.v.v local.100000\n"
         "test:\npushloc.v local.100000\npush.i 10\ncmp.i.v le\nbt body\npushloc.v local.100002\nret.v\n",
         55},
        // The step's local is not the tested one: two pieces of work, not one.
        {"other_local_tested",
         "push.d 0\nconv.d.v\npop.v.v local.100000\npush.d 5\nconv.d.v\npop.v.v local.100001\ntop:\n"
         "pushloc.v local.100000\npushim.h #1\nadd.i.v\npop.v.v local.100000\n"
         "pushloc.v local.100001\npush.i 5\ncmp.i.v lt\nbt top\npushloc.v local.100000\nret.v\n",
         1},
    };
    ExpectCases(cases);
}

// The remainder of a real by an int32 constant, written into a local and
// pushed: whole operands within the int32 range divide in 32 bits, anything
// else (a fraction, a left operand past the range, NaN, an infinity) as before;
// a zero remainder keeps the sign of the left operand.
TEST_F(LocalChainsTest, RemaindersByAnInt32ConstantGiveWhatTheHandlersGive) {
    const double kAny = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        const char* left;
        const char* divisor;
        double value;
    };
    const Row rows[] = {
        {"17", "5", 2},          {"-17", "5", -2},        {"17", "-5", 2},         {"-15", "5", -0.0},
        {"15", "-1", 0},         {"-15", "-1", -0.0},     {"-2147483648", "-1", -0.0},
        {"2147483647", "2", 1},  {"-2147483648", "7", -2}, {"17.5", "5", 2.5},
        {"3e9", "7", 4},         {"-3e9", "7", -4},       {"1e300", "7", kAny},    {"nan", "3", kAny},
        {"inf", "3", kAny},      {"0.25", "3", 0.25},
        // A zero divisor is the handler's to report.
        {"17", "0", kAny},       {"-2.5", "0", kAny},
    };
    std::vector<Case> cases;
    std::vector<std::string> names;
    names.reserve(2 * std::size(rows));
    for (const Row& r : rows) {
        const std::string set = std::string("push.d ") + r.left + "\nconv.d.v\npop.v.v local.100000\n";
        const std::string mod = std::string("push.i ") + r.divisor + "\nmod.i.v\n";
        names.push_back(std::string(r.left) + " % " + r.divisor + " into a local");
        cases.push_back({names.back().c_str(),
                         set + "pushloc.v local.100000\n" + mod + "pop.v.v local.100002\npushloc.v local.100002\nret.v\n",
                         r.value});
        names.push_back(std::string(r.left) + " % " + r.divisor + " pushed");
        cases.push_back({names.back().c_str(), set + "pushloc.v local.100000\npush.d 0\nadd.d.v\n" + mod + "ret.v\n",
                         r.value});
    }
    ExpectCases(cases);
}

// Loops of one statement and their back edge, which the release loop runs with
// the values in registers: the statement's local may be the counter or an
// operand, the operand a constant, and any local not a plain real leaves the
// loop to the instructions.
TEST_F(LocalChainsTest, CountedLoopsOfOneStatementGiveWhatTheHandlersGive) {
    const double kAny = std::numeric_limits<double>::quiet_NaN();
    // `statement` then a += step and the test, from the top; a starts at 1, c at 0.
    auto loop = [](const std::string& cStart, const std::string& statement, const std::string& step,
                   const std::string& test) {
        return "pushim.h #1\nconv.i.v\npop.v.v local.100000\n" + cStart + "pop.v.v local.100002\n"
               "push.d 3\nconv.d.v\npop.v.v local.100001\ntop:\n" + statement +
               "pushloc.v local.100000\n" + step + "pop.v.v local.100000\npushloc.v local.100000\n" + test +
               "pushloc.v local.100002\npushloc.v local.100000\nmul.v.v\nret.v\n";  // c * a
    };
    const std::string zero = "push.d 0\nconv.d.v\n";
    const std::string inc = "pushim.h #1\nadd.i.v\n";
    const std::string le10 = "push.i 10\ncmp.i.v le\nbt top\n";
    const std::string plusA = "pushloc.v local.100002\npushloc.v local.100000\nadd.v.v\npop.v.v local.100002\n";  // c = c + a
    const std::vector<Case> cases = {
        // c = c + a: c ends at 55, a at 11.
        {"sum", loop(zero, "pushloc.v local.100002\npushloc.v local.100000\nadd.v.v\npop.v.v local.100002\n", inc, le10),
         55 * 11},
        // c = a - c, c = c * b (b = 3), c = c + 0.5, c = c - 2
        {"minus_counter",
         loop(zero, "pushloc.v local.100000\npushloc.v local.100002\nsub.v.v\npop.v.v local.100002\n", inc, le10),
         5 * 11},
        {"times_local", loop("push.d 1\nconv.d.v\n", "pushloc.v local.100002\npushloc.v local.100001\nmul.v.v\npop.v.v local.100002\n",
                             inc, le10),
         59049.0 * 11},
        {"plus_real", loop(zero, "pushloc.v local.100002\npush.d 0.5\nadd.d.v\npop.v.v local.100002\n", inc, le10),
         5 * 11},
        {"minus_int", loop(zero, "pushloc.v local.100002\npushim.h #2\nsub.i.v\npop.v.v local.100002\n", inc, le10),
         -20 * 11},
        // The statement writes the counter: a = a * 3 before a += 1, while a < 100.
        {"writes_counter",
         loop("push.d 1\nconv.d.v\n", "pushloc.v local.100000\npushloc.v local.100001\nmul.v.v\npop.v.v local.100000\n", inc,
              "push.i 100\ncmp.i.v lt\nbt top\n"),
         121},
        // The counter as both operands: c = a * a; a steps down by 0.5 while a > -1.
        {"square_of_counter",
         loop(zero, "pushloc.v local.100000\npushloc.v local.100000\nmul.v.v\npop.v.v local.100002\n",
              "push.d 0.5\nsub.d.v\n", "push.d -1\ncmp.d.v gt\nbt top\n"),
         0.25 * -1},
        // Branch-false back edge: on while not (a >= 7).
        {"bf_ge", loop(zero, "pushloc.v local.100002\npushloc.v local.100000\nadd.v.v\npop.v.v local.100002\n", inc,
                       "push.i 7\ncmp.i.v ge\nbf top\n"),
         21 * 7},
        // On while a equals 2, by a true answer and by a false one (the back
        // edge of a false answer takes the opposite comparison): two rounds.
        {"bt_eq", loop(zero, plusA, inc, "push.i 2\ncmp.i.v eq\nbt top\n"), 3 * 3},
        {"bf_ne", loop(zero, plusA, inc, "push.d 2\ncmp.d.v ne\nbf top\n"), 3 * 3},
        // On while not (a > 4), and while not (a <= -0.5) stepping down from 1:
        // greater and less or equal become each other.
        {"bf_gt", loop(zero, plusA, inc, "push.i 4\ncmp.i.v gt\nbf top\n"), 10 * 5},
        {"bf_le_down", loop(zero, plusA, "push.d 0.5\nsub.d.v\n", "push.d -0.5\ncmp.d.v le\nbf top\n"), 1.5 * -0.5},
        // A NaN counter runs the body once against an int32 limit.
        {"nan_counter",
         "push.d nan\nconv.d.v\npop.v.v local.100000\npush.d 0\nconv.d.v\npop.v.v local.100002\ntop:\n"
         "pushloc.v local.100002\npushim.h #1\nadd.i.v\npop.v.v local.100002\n"
         "pushloc.v local.100000\npushim.h #1\nadd.i.v\npop.v.v local.100000\n"
         "pushloc.v local.100000\npush.i 10\ncmp.i.v le\nbt top\npushloc.v local.100002\nret.v\n",
         1},
        // c holds an int64: the loop runs instruction by instruction, in 64 bits.
        {"int64_total", loop("push.l 0\nconv.l.v\n", "pushloc.v local.100002\npushloc.v local.100000\nadd.v.v\npop.v.v local.100002\n",
                             inc, le10),
         kAny},
    };
    ExpectCases(cases);
}

// A code with more locals than the release loop keeps at hand: the further ones
// go through their handlers, and every local keeps its own value.
TEST_F(LocalChainsTest, CodeWithManyLocalsKeepsEachOne) {
    constexpr int kLocals = 80;
    std::string text;
    for (int i = 0; i < kLocals; ++i)
        text += "push.i " + std::to_string(i + 1) + "\nconv.i.v\npop.v.v local." + std::to_string(100000 + i) + "\n";
    text += "pushim.h #0\nconv.i.v\n";
    for (int i = 0; i < kLocals; ++i) text += "pushloc.v local." + std::to_string(100000 + i) + "\nadd.v.v\n";
    text += "ret.v\n";
    ExpectCases({{"sum_of_locals", text, kLocals * (kLocals + 1) / 2}});
}

// Locals past the 65536th that a code names (here in code jumped over) go
// through their handlers too, and no further local shares a kept cell.
TEST_F(LocalChainsTest, CodeNamingMoreThan65536LocalsKeepsEachOne) {
    std::string text = "push.i 1\nconv.i.v\npop.v.v local.100000\nb past\n";
    for (int i = 1; i <= 65536; ++i) text += "pushloc.v local." + std::to_string(100000 + i) + "\npopz.v\n";
    // The first local past the 65536th, then the first local again.
    text += "past:\npush.i 2\nconv.i.v\npop.v.v local.165536\npushloc.v local.100000\npushloc.v local.165536\n"
            "push.i 10\nconv.i.v\nmul.v.v\nadd.v.v\nret.v\n";
    ExpectCases({{"first_and_last", text, 21}});
}

double g_toleranceToSet = 0;
void F_SetTolerance(RValue& result, CInstance*, CInstance*, int, RValue*) {
    g_VQLMathEpsilon = g_toleranceToSet;
    result.v64 = 0;
    result.flags = 0;
    result.kind = VALUE_UNDEFINED;
}

// A tolerance run: the tolerance before the program, the one that its calls of
// set_tolerance set, and the real that the program returns, in both loops.
struct ToleranceRun {
    std::string name, text;
    double before, set, value;
};
void ExpectToleranceRuns(const std::vector<ToleranceRun>& runs) {
    const double saved = g_VQLMathEpsilon;
    Function_Add("set_tolerance_for_test", F_SetTolerance, 0, false);
    int id = -1;
    ASSERT_TRUE(Code_Function_Find("set_tolerance_for_test", &id));
    for (const ToleranceRun& run : runs) {
        for (bool release : {true, false}) {
            SCOPED_TRACE(run.name + (release ? " release" : " debug"));
            g_VQLMathEpsilon = run.before;
            g_toleranceToSet = run.set;
            const Outcome o = RunProgram(run.text, release, {{"set_tolerance", id}});
            EXPECT_FALSE(o.error);
            ASSERT_EQ(o.kind, VALUE_REAL);
            double got = 0;
            std::memcpy(&got, &o.bits, 8);
            EXPECT_EQ(got, run.value);
        }
    }
    g_VQLMathEpsilon = saved;
}

// The tolerance a called function sets holds for the comparisons after the call.
TEST_F(LocalChainsTest, ToleranceSetByACallHoldsForTheNextComparison) {
    // c = 1 when a (1.000001) equals 1 before the call, + 2 when it does after it.
    const std::string test = "pushloc.v local.100000\npush.d 1\ncmp.d.v eq\nbf ";
    const std::string text =
        "push.d 1.000001\nconv.d.v\npop.v.v local.100000\npushim.h #0\nconv.i.v\npop.v.v local.100002\n" + test +
        "first\npushloc.v local.100002\npushim.h #1\nadd.i.v\npop.v.v local.100002\nfirst:\n"
        "call.i set_tolerance #0\npopz.v\n" + test +
        "second\npushloc.v local.100002\npushim.h #2\nadd.i.v\npop.v.v local.100002\nsecond:\n"
        "pushloc.v local.100002\nret.v\n";
    // Tolerances outside [0, 1) (set directly: the built-in keeps them inside) are
    // the handlers' in both loops.
    ExpectToleranceRuns({{"before", text, 1e-5, 0, 1},
                         {"after", text, 0, 1e-5, 2},
                         {"above_one", text, 1.5, 1.5, 3},
                         {"negative", text, -1, -1, 0}});
}

// A tolerance that a call in a counted loop's body changes holds for that
// pass's back edge: the counter (1, 2, 3, ...) is summed while it stays within
// the bound, and 3 lies within 0.6 of 2.5 and of 3.5.
TEST_F(LocalChainsTest, ToleranceSetInALoopHoldsForItsBackEdge) {
    auto loop = [](const std::string& test) {
        return "push.d 1\nconv.d.v\npop.v.v local.100000\npush.d 0\nconv.d.v\npop.v.v local.100002\ntop:\n"
               "pushloc.v local.100002\npushloc.v local.100000\nadd.v.v\npop.v.v local.100002\n"
               "call.i set_tolerance #0\npopz.v\n"
               "pushloc.v local.100000\npush.d 1\nadd.d.v\npop.v.v local.100000\n"
               "pushloc.v local.100000\n" + test + "pushloc.v local.100002\nret.v\n";
    };
    const std::string le = loop("push.d 2.5\ncmp.d.v le\nbt top\n");
    const std::string lt = loop("push.d 3.5\ncmp.d.v lt\nbt top\n");
    ExpectToleranceRuns({{"le_widened", le, 0, 0.6, 6},
                         {"le_narrowed", le, 0.6, 0, 3},
                         {"lt_widened", lt, 0, 0.6, 3},
                         {"lt_narrowed", lt, 0.6, 0, 6}});
}

}  // namespace
