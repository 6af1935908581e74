// The stack check made when code is pre-decoded: code that would take from the
// stack more than it put there (reading the frame as values) is refused or
// stopped before the instruction runs, in both loops; well-formed code runs.
#include "vm/code_verifier.h"

#include "assembler.h"
#include "code_fixture.h"
#include "error_capture.h"
#include "loop_fixture.h"
#include "vm/vm_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using loopfix::Outcome;
using loopfix::RunProgram;

class CodeVerifier : public loopfix::LoopTest {
protected:
    CodeVerifier() : LoopTest(false) {}
};

TEST_F(CodeVerifier, CodeThatCertainlyTakesTooMuchIsRefusedByName) {
    const char* programs[] = {
        "cmp.v.v eq\npopz.i\nexit\n",                   // a compare with nothing on the stack
        "push.i 1\npopz.v\nexit\n",                     // 16 bytes taken where 4 were put
        "push.d 1\nconv.d.v\nadd.v.v\npopz.v\nexit\n",  // the second operand is missing
        "dup.v #0\nexit\n",
        "call.i 3 #2\npopz.v\nexit\n",                  // arguments that were never pushed
        "body:\npopenv body\nexit\n",                   // a with-block end with no start
        "push.i 1\npush.i 2\nadd.i.i\npopz.d\nexit\n",    // two int32s add to 4 bytes, not 8
        "push.d 1\npush.d 2\nmul.d.d\npopz.v\nexit\n",    // two reals leave 8 bytes, not 16
    };
    for (bool release : {true, false}) {
        for (const char* text : programs) {
            SCOPED_TRACE(text);
            const Outcome o = RunProgram(text, release, 0);
            EXPECT_EQ(o.kind, VALUE_UNSET);  // nothing ran
            EXPECT_NE(o.report.find("Code test_code refused:"), std::string::npos) << o.report;
        }
    }
}

TEST_F(CodeVerifier, UncertainStackUseIsCheckedAsTheCodeRuns) {
    // Two bools meet in a bool (4 bytes, where other typed pairs leave 8); a pop
    // of a real would take 8. -10 taken from the stack names a container and
    // key that are not there.
    const char* stopped[] = {
        "push.b 1\npush.b 0\nand.b.b\npopz.d\nexit\n",
        "push.i -10\npush.v stack.1\npopz.v\nexit\n",
    };
    for (bool release : {true, false}) {
        for (const char* text : stopped) {
            SCOPED_TRACE(text);
            const Outcome o = RunProgram(text, release, 0);
            EXPECT_EQ(o.kind, VALUE_UNSET);
            EXPECT_NE(o.report.find("Stack underflow in test_code"), std::string::npos) << o.report;
        }
        // The same shapes with what they need run to the end.
        const Outcome real = RunProgram("push.i 1\npush.d 2\nadd.d.i\nconv.d.v\nret.v\n", release, 0);
        EXPECT_FALSE(real.error) << real.report;
        EXPECT_EQ(real.kind, VALUE_REAL);
    }
}

TEST_F(CodeVerifier, PathsAndWithBlocksAreFollowed) {
    std::vector<VMStackCheck> checks;
    std::string problem;
    auto verify = [&](const std::string& text) {
        auto* buffer = codefix::MakeBuffer(vqasm::Assemble(text).words);
        buffer->convertBuffer();
        const bool refused = buffer->m_pRefusal != nullptr;
        problem = refused ? buffer->m_pRefusal : "";
        std::vector<bool> guarded;
        for (int32_t i = 0; i < buffer->m_instructionCount; ++i)
            guarded.push_back(buffer->m_pConvertedBuffer[i] == DoCheckedStack);
        delete buffer;
        return std::make_pair(refused, guarded);
    };
    // A loop that pops what each pass pushed, and a with-block whose body pops
    // what it pushed: only the with-block start, whose target may take the
    // value below it, is checked as it runs.
    auto loop = verify("top:\npush.i 1\npopz.i\npush.i 0\nbt top\n"
                       "push.i -1\npushenv end\nbody:\npush.d 1\npopz.d\nend:\npopenv body\nexit\n");
    EXPECT_FALSE(loop.first) << problem;
    ASSERT_EQ(loop.second.size(), 10u);
    for (size_t i = 0; i < loop.second.size(); ++i) EXPECT_EQ(loop.second[i], i == 5) << i;
    // A return that finds nothing of its own is not refused: in the outermost
    // frame it just ends the code, so it is checked as it runs.
    auto bare = verify("push.i 1\nbt skip\nskip:\nret.v\n");
    EXPECT_FALSE(bare.first) << problem;
    ASSERT_EQ(bare.second.size(), 3u);
    EXPECT_TRUE(bare.second[2]);
    // A body that pops into the with-block's frame.
    auto into = verify("push.i -1\npushenv end\nbody:\npopz.v\nend:\npopenv body\nexit\n");
    EXPECT_TRUE(into.first);
    // Paths that meet with different with-blocks open.
    auto meet = verify("push.i 1\nbt join\npush.i -1\npushenv join\njoin:\nexit\n");
    EXPECT_TRUE(meet.first);
    EXPECT_NE(problem.find("different with-blocks"), std::string::npos) << problem;
    // Code after a return inside a with-block is reached by no path: it is not
    // refused for the with-block it cannot see, and a with-block end of its own
    // stops the code if it ever runs.
    auto dead = verify("push.i -1\npushenv end\nbody:\nexit\npush.d 1\nconv.d.v\npopz.v\nend:\npopenv body\nexit\n");
    EXPECT_FALSE(dead.first) << problem;
    {
        auto* buffer = codefix::MakeBuffer(vqasm::Assemble("exit\nloose:\npopenv loose\nexit\n").words);
        buffer->convertBuffer();
        EXPECT_EQ(buffer->m_pRefusal, nullptr);
        EXPECT_EQ(buffer->m_pConvertedBuffer[1], DoStackStop);
        delete buffer;
    }
    // An exception handler starts where no path leads, with the thrown value:
    // its pop is checked as it runs instead of refused.
    auto handler = verify("exit\ncatch:\npopz.v\nexit\n");
    EXPECT_FALSE(handler.first) << problem;
    ASSERT_EQ(handler.second.size(), 3u);
    EXPECT_TRUE(handler.second[1]);
}

TEST_F(CodeVerifier, EntriesInsideTheCodeStartOnlyWhereNothingIsExpectedOnTheStack) {
    // A code entry may start inside another's code. The check judged what
    // follows its start on what the paths bring there, so a start that a path
    // reaches with values (or inside a with-block) would take the frame for them.
    struct Case {
        const char* text;
        bool runs;
    } cases[] = {
        {"push.d 1\nconv.d.v\nstart:\npopz.v\npush.d 4\nconv.d.v\nret.v\n", false},
        {"push.i -1\npushenv end\nbody:\npush.d 1\npopz.d\nend:\nstart:\npopenv body\npush.d 4\nconv.d.v\nret.v\n",
         false},
        // Jumped over, as a function declared inside a script is.
        {"b skip\nstart:\npush.d 4\nconv.d.v\nret.v\nskip:\nexit\n", true},
        // Reached, but with nothing on the stack.
        {"push.d 1\npopz.d\nstart:\npush.d 4\nconv.d.v\nret.v\n", true},
    };
    for (bool release : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            ResetShownErrors();
            loopfix::UseReleaseLoop(release);
            const vqasm::Program program = vqasm::Assemble(c.text);
            auto code = codefix::MakeCode(program.words);
            code->SetStart(static_cast<int32_t>(program.labels.at("start")));
            RValue result = codefix::RunCode(code.get());
            const std::string report = LastErrorReport();
            if (c.runs) {
                EXPECT_EQ(report, "");
                EXPECT_EQ(KindOf(result), VALUE_REAL);
                EXPECT_EQ(result.val, 4);
            } else {
                EXPECT_EQ(KindOf(result), VALUE_UNSET);  // nothing ran
                EXPECT_NE(report.find("Code test_code starts where its code expects values on the stack"),
                          std::string::npos)
                    << report;
            }
            FREE_RValue(&result);
            // The code itself, from its first instruction, is sound.
            code->SetStart(0);
            ResetShownErrors();
            RValue whole = codefix::RunCode(code.get());
            EXPECT_EQ(LastErrorReport(), "");
            FREE_RValue(&whole);
        }
    }
}

TEST_F(CodeVerifier, EntriesTakenAsAnotherKindAreRefused) {
    // The right number of bytes, but not what was put there: a whole value
    // released over numbers (or a string record over half a value) would free
    // memory that no value owns.
    const char* refused[] = {
        "push.d 1\npush.d 2\npopz.v\nexit\n",            // two reals taken as one value
        "push.i 1\npush.i 2\npush.d 3\npopz.v\nexit\n",  // int32s and a real
        "push.d 1\nconv.d.v\npopz.s\npopz.d\nexit\n",   // half a value as a string
        "push.l 1\npush.l 2\nconv.v.d\nexit\n",          // two int64s converted as a value
        "push.d 1\npush.d 2\nret.v\n",                    // two reals returned as a value
        "push.d 1\npush.d 2\npush.i 0\nbt skip\npopz.v\nskip:\nexit\n",  // on one path
        "push.s 0\nneg.s\npopz.s\nexit\n",  // a negated string is a whole value
    };
    for (bool release : {true, false}) {
        for (const char* text : refused) {
            SCOPED_TRACE(text);
            const Outcome o = RunProgram(text, release, 0);
            EXPECT_EQ(o.kind, VALUE_UNSET);  // nothing ran
            EXPECT_NE(o.report.find("Code test_code refused: an instruction takes a value of another kind"),
                      std::string::npos)
                << o.report;
        }
    }
    // A value instruction steps over an operand of a type with no value bytes
    // (here 9): the other operand is still taken, and must be what lies there,
    // whether or not the size of the result is certain.
    for (const char* text : {"push.d 1\npush.d 2\nadd.d.s\npopz.i\nexit\n", "push.d 1\npush.d 2\nadd.d.v\npopz.v\nexit\n"}) {
        SCOPED_TRACE(text);
        std::vector<uint32_t> words = vqasm::Assemble(text).words;
        words[6] = (words[6] & ~0x000F0000u) | (9u << 16);
        ResetShownErrors();
        auto code = codefix::MakeCode(words);
        RValue result = codefix::RunCode(code.get());
        EXPECT_EQ(KindOf(result), VALUE_UNSET);
        EXPECT_NE(LastErrorReport().find("Code test_code refused: an instruction takes a value of another kind"),
                  std::string::npos)
            << LastErrorReport();
    }
    // Paths that agree on the kinds, and paths that leave different kinds where
    // nothing takes them, run.
    const char* accepted[] = {
        "push.d 1\nconv.d.v\npush.i 0\nbt a\npush.d 2\nconv.d.v\nb join\na:\npush.i 3\nconv.i.v\n"
        "join:\nadd.v.v\nret.v\n",
        "push.i 1\nbt a\npush.d 2\npopz.d\nb join\na:\npush.s 0\npopz.s\njoin:\npush.d 5\nconv.d.v\nret.v\n",
    };
    for (bool release : {true, false}) {
        for (const char* text : accepted) {
            SCOPED_TRACE(text);
            const Outcome o = RunProgram(text, release, 0);
            EXPECT_EQ(o.report.find("refused"), std::string::npos) << o.report;
        }
    }
}

}  // namespace
