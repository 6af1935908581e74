// The release loop's joined instructions and its local pushes and pops: each
// program gives in the release loop what the handlers alone give in the debug
// loop, including where a jump lands between the halves of a joined pair, where
// a joined comparison meets NaN or a kind it leaves to its handler, and where a
// local is unset or changes kind.
#include "vm/interpreter.h"
#include "vm/ops_fast.h"
#include "vm/vm_buffer.h"

#include "loop_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using loopfix::Outcome;

Outcome RunProgram(const std::string& text, bool release, int locals) {
    return loopfix::RunProgram(text, release, locals);
}

class FusedOpsTest : public loopfix::LoopTest {};

struct Case {
    const char* name;
    std::string text;
    double expected;  // the real the program returns; NaN: no result checked
    bool error;
};

// A counting loop: `test` is the loop test over the counter on top of the stack
// (it must leave the stack as it found it and branch to "loop" to go on).
std::string CountingLoop(const std::string& push, const std::string& step, const std::string& test) {
    return push + "loop:\n" + step + test + "conv.i.v\nret.v\n";
}

TEST_F(FusedOpsTest, JoinedInstructionsGiveWhatTheirHandlersGive) {
    const double kAny = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        // push + compare + branch of each kind of pair, both branch senses.
        {"int_loop_bt", CountingLoop("pushim.h #0\n", "pushim.h #1\nadd.i.i\n", "dup.i #0\npush.i 10\ncmp.i.i lt\nbt loop\n"),
         10, false},
        {"int_loop_bf", CountingLoop("pushim.h #0\n", "pushim.h #1\nadd.i.i\n", "dup.i #0\npush.i 10\ncmp.i.i ge\nbf loop\n"),
         10, false},
        {"real_var_loop", "push.d 0\nconv.d.v\nloop:\npush.d 1\nadd.d.v\ndup.v #0\npush.d 7.5\ncmp.d.v le\nbt loop\nret.v\n",
         8, false},
        {"var_int_loop", "push.d 0\nconv.d.v\nloop:\npushim.h #2\nadd.i.v\ndup.v #0\npush.i 9\ncmp.i.v lt\nbt loop\nret.v\n",
         10, false},
        {"double_pair", "push.d 1.5\npush.d 2.5\ncmp.d.d gt\nbf yes\npush.d 0\nconv.d.v\nret.v\nyes:\npush.d 1\nconv.d.v\nret.v\n",
         1, false},
        {"var_var_pair", "push.d 3\nconv.d.v\npush.d 3\nconv.d.v\ncmp.v.v eq\nbt yes\npush.d 0\nconv.d.v\nret.v\n"
                         "yes:\npush.d 1\nconv.d.v\nret.v\n",
         1, false},
        // NaN answers only "not equal".
        {"nan_le", "push.d nan\nconv.d.v\npush.d 1\ncmp.d.v le\nbt yes\npush.d 0\nconv.d.v\nret.v\nyes:\npush.d 1\nconv.d.v\nret.v\n",
         0, false},
        {"nan_ne", "push.d nan\nconv.d.v\npush.d 1\ncmp.d.v ne\nbf no\npush.d 1\nconv.d.v\nret.v\nno:\npush.d 0\nconv.d.v\nret.v\n",
         1, false},
        // An int64 variable: the joined comparison hands it to its handler.
        {"int64_compare", "push.l 5\nconv.l.v\npush.d 4\ncmp.d.v gt\nbt yes\npush.d 0\nconv.d.v\nret.v\n"
                          "yes:\npush.d 1\nconv.d.v\nret.v\n",
         1, false},
        // A jump into the second half of a pair: the branch lands on the add.
        {"jump_to_second_half", "pushim.h #5\npush.i 1\nb mid\npush.i 100\nmid:\nadd.i.i\nconv.i.v\nret.v\n", 6, false},
        // c counts 1 for each i in 1..30 that 3 divides, 2 for each other i above 15:
        // a remainder tested by a joined branch, counts kept below i by swaps, and
        // an increment joined to the jump that leaves the branch.
        {"remainder_tests",
         "pushim.h #0\npushim.h #1\nloop:\ndup.i #0\npush.i 3\nmod.i.i\npushim.h #0\ncmp.i.i eq\nbf other\n"
         "dup.i #0x8801\npushim.h #1\nadd.i.i\ndup.i #0x8801\nb next\nother:\ndup.i #0\npush.i 15\ncmp.i.i gt\n"
         "bf next\ndup.i #0x8801\npushim.h #2\nadd.i.i\ndup.i #0x8801\nnext:\npushim.h #1\nadd.i.i\ndup.i #0\n"
         "push.i 30\ncmp.i.i le\nbt loop\npopz.i\nconv.i.v\nret.v\n",
         30, false},
        // Constants pushed as variables (a push joined to its conversion), and a
        // jump that lands on such a conversion with another constant to convert.
        {"constant_variables", "push.d -0.25\nconv.d.v\npush.i -3\nconv.i.v\nadd.v.v\nret.v\n", -3.25, false},
        {"jump_to_double_conversion", "push.d 1.5\nb mid\npush.d 99\nmid:\nconv.d.v\nret.v\n", 1.5, false},
        {"jump_to_int_conversion", "push.i 7\nb mid\npush.i 99\nmid:\nconv.i.v\nret.v\n", 7, false},
        // The right operand of a joined modulo is zero: the handler reports it.
        {"joined_mod_zero", "pushim.h #5\npush.i 0\nmod.i.i\nconv.i.v\nret.v\n", kAny, true},
        // Locals: the pushes and pops of whole statements, and a loop over them.
        {"local_sum",
         "push.d 0\nconv.d.v\npop.v.v local.100000\npush.d 1\nconv.d.v\npop.v.v local.100001\n"
         "loop:\npushloc.v local.100000\npushloc.v local.100001\nadd.v.v\npop.v.v local.100000\n"
         "pushloc.v local.100001\npush.d 1\nadd.d.v\npop.v.v local.100001\n"
         "pushloc.v local.100001\npush.d 100\ncmp.d.v le\nbt loop\npushloc.v local.100000\nret.v\n",
         5050, false},
        {"local_unset", "pushloc.v local.100001\nret.v\n", kAny, true},
        // A local that changes kind: int64 then a real; both loops agree on each.
        {"local_kinds", "push.l 3\nconv.l.v\npop.v.v local.100000\npushloc.v local.100000\npush.d 1\nadd.d.v\n"
                        "pop.v.v local.100000\npushloc.v local.100000\nret.v\n",
         kAny, false},
        {"local_undefined_then_real",
         "push.d 2\nconv.d.v\npop.v.v local.100000\npushloc.v local.100000\npushloc.v local.100000\nmul.v.v\n"
         "pop.v.v local.100000\npushloc.v local.100000\nret.v\n",
         4, false},
        // A translated operation written into a local that holds no plain real:
        // unset (its first write) or a bool; each takes the whole result.
        {"translated_into_unset",
         "push.d 7\nconv.d.v\npop.v.v local.100000\npushloc.v local.100000\npush.d 2\nmul.d.v\n"
         "pop.v.v local.100001\npushloc.v local.100001\nret.v\n",
         14, false},
        {"translated_into_bool",
         "push.d 9\nconv.d.v\npop.v.v local.100000\npush.b 1\nconv.b.v\npop.v.v local.100001\n"
         "pushloc.v local.100000\npushloc.v local.100000\nsub.v.v\npop.v.v local.100001\n"
         "pushloc.v local.100001\nret.v\n",
         0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome fast = RunProgram(c.text, true, 2);
        const Outcome slow = RunProgram(c.text, false, 2);
        EXPECT_EQ(fast.kind, slow.kind);
        EXPECT_EQ(fast.bits, slow.bits);
        EXPECT_EQ(fast.error, slow.error);
        EXPECT_EQ(fast.error, c.error) << fast.report;
        if (c.expected == c.expected && !c.error) {
            double got = 0;
            std::memcpy(&got, &fast.bits, 8);
            if (fast.kind == VALUE_INT32) got = static_cast<int32_t>(fast.bits);
            EXPECT_EQ(got, c.expected);
        }
    }
}

TEST_F(FusedOpsTest, AConstantPushJoinsItsConversionWhichKeepsItsOwnKind) {
    // Both halves keep a kind that runs them: the push's runs both, the
    // conversion's (for a jump to it) runs it alone; any other conversion
    // leaves the push as it is.
    auto code = codefix::MakeCode("push.d 1.5\nconv.d.v\npush.i 2\nconv.i.v\npush.d 3\nconv.d.i\nconv.i.v\n"
                                  "add.v.v\nadd.v.v\nret.v\n");
    VMBuffer* buffer = code->m_pVM;
    buffer->convertBuffer();
    const void* const* where = VMFastOpCode();
    const VMFastKind kinds[] = {VMF_PushDV, VMF_ConvDV, VMF_PushIV, VMF_ConvIV, VMF_Push8, VMF_ConvDI, VMF_ConvIV};
    for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(buffer->m_pFastOps[i].code, where[kinds[i]]) << "entry " << i;
}

TEST_F(FusedOpsTest, AnUnsetLocalIsReportedByName) {
    g_fSuppressErrors = false;
    const Outcome fast = RunProgram("push.d 1\nconv.d.v\npop.v.v local.100000\npushloc.v local.100000\n"
                             "pushloc.v local.100001\nadd.v.v\nret.v\n",
                             true, 2);
    EXPECT_TRUE(fast.error);
    EXPECT_NE(fast.report.find("not set before reading it"), std::string::npos) << fast.report;
}

}  // namespace
