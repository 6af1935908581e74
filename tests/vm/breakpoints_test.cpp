// Breakpoints in assembled programs run by the debug loop: positions are checked,
// a hit stops (or not, by its condition), runs the replaced instruction once and
// leaves the break word in place; and code positions map to source lines through
// the debug line pairs, with "#line" directives.
#include "vm/breakpoints.h"
#include "debug/debug_server.h"

#include "code_fixture.h"
#include "core/ref_string.h"
#include "vm/break_condition.h"
#include "debug/debugger.h"
#include "debug/profiler.h"
#include "error_capture.h"
#include "io/buffer.h"
#include "vm/debug_lines.h"
#include "vm/error.h"
#include "vm/vm_exec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using codefix::MakeCode;
using codefix::RunCode;

// Zeroed and of the server's size: a stop reads its (absent) connection.
alignas(DbgServer) unsigned char g_fakeServerStorage[sizeof(DbgServer)] = {};
DbgServer* FakeServer() { return reinterpret_cast<DbgServer*>(&g_fakeServerStorage); }

// The add instruction counts its runs and notes the source line it runs on.
PFUNC_VMInstruction g_realAdd = nullptr;
int g_addRuns = 0;
int g_addLine = 0;
uint8_t* CountingAdd(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec) {
    ++g_addRuns;
    g_addLine = VM::DebugLineNumber(VM::DebugInfo(exec->pDebugLines, exec->prevPC), exec->pSource, nullptr);
    return g_realAdd(word, sp, operand, exec);
}

// 10 + 3; the add is at byte 16.
const char* const kProgram =
    "push.i 10\n"   // 0, operand at 4
    "push.i 3\n"    // 8
    "add.i.i\n"     // 16
    "conv.i.v\n"    // 20
    "ret.v\n";      // 24
constexpr int32_t kAddOffset = 16;

// Condition bytes: one real, which the test evaluator returns; NaN raises an error.
double EvaluateCondition(IBuffer* condition) {
    RValue value{};
    condition->Read(eBuffer_F64, &value);
    if (value.val != value.val) {
        Code_Error_Occured = true;
        return 0.0;
    }
    return value.val;
}

int UsedSlots() {
    int used = 0;
    for (const VMBreakpoint& slot : VM::m_breakpoints)
        if (slot.address != nullptr) ++used;
    return used;
}

uint32_t WordAt(CCode* code, int32_t offset) {
    uint32_t word;
    std::memcpy(&word, code->m_pVM->m_pBuffer + offset, 4);
    return word;
}

class BreakpointTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetShownErrors();
        VM::Init();
        std::memcpy(m_savedTable, g_instructions, sizeof m_savedTable);
        m_code = MakeCode(kProgram);
        m_addWord = WordAt(m_code.get(), kAddOffset);
        g_realAdd = g_instructions[VMOpcode(m_addWord)];
        g_instructions[VMOpcode(m_addWord)] = CountingAdd;
        g_addRuns = 0;
        g_addLine = 0;
        g_pServer = FakeServer();
        // The fake server has no sockets: the debugger's loop is not run.
        m_savedLoop = g_VMDebugHooks.messageLoop;
        g_VMDebugHooks.messageLoop = [] { return 0; };
        g_DebugStepType = -1;
        g_Profiler.m_paused = false;
    }
    void TearDown() override {
        VM::ClearBreakpointsFromMemory();
        VM::ResetBreakpoints();
        std::memcpy(g_instructions, m_savedTable, sizeof m_savedTable);
        g_pServer = nullptr;
        g_VMDebugHooks.messageLoop = m_savedLoop;
        g_DoSingleStep = false;
        g_DebuggerRestartingGame = false;
        g_pfnBreakConditionEvaluator = nullptr;
        g_Profiler.m_paused = false;
        Code_Error_Occured = false;
        ResetShownErrors();
    }

    double Run() {
        RValue result = RunCode(m_code.get());
        return KindOf(result) == VALUE_REAL ? result.val : -1.0;
    }

    PFUNC_VMInstruction m_savedTable[32];
    std::unique_ptr<CCode> m_code;
    uint32_t m_addWord = 0;
    int (*m_savedLoop)() = nullptr;
};

TEST_F(BreakpointTest, OnlyInstructionStartsOfLoadedEntriesTakeBreakpoints) {
    int notAnEntry = 0;
    struct Row {
        const char* what;
        CCode* code;
        int32_t offset;
        bool accepted;
    };
    const Row rows[] = {
        {"first instruction", m_code.get(), 0, true},
        {"operand word", m_code.get(), 4, false},
        {"inside a word", m_code.get(), 17, false},
        {"last instruction", m_code.get(), 24, true},
        {"past the end", m_code.get(), 28, false},
        {"negative", m_code.get(), -4, false},
        {"no entry", nullptr, 0, false},
        {"not a loaded entry", reinterpret_cast<CCode*>(&notAnEntry), 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(VM::SetBreakpoint(r.code, r.offset, 0, nullptr), r.accepted);
    }
    EXPECT_EQ(UsedSlots(), 2);

    // The same position twice keeps one entry; clearing frees it, once.
    EXPECT_TRUE(VM::SetBreakpoint(m_code.get(), 0, 0, nullptr));
    EXPECT_EQ(UsedSlots(), 2);
    EXPECT_TRUE(VM::ClearBreakpoint(m_code.get(), 0));
    EXPECT_FALSE(VM::ClearBreakpoint(m_code.get(), 0));
    EXPECT_FALSE(VM::ClearBreakpoint(m_code.get(), 4));
    EXPECT_EQ(UsedSlots(), 1);
    VM::ResetBreakpoints();
    EXPECT_EQ(UsedSlots(), 0);
}

TEST_F(BreakpointTest, AHitStopsRunsTheInstructionOnceAndPutsTheBreakWordBack) {
    ASSERT_TRUE(VM::SetBreakpoint(m_code.get(), kAddOffset, 0, nullptr));
    VM::WriteBreakpointsToMemory();
    EXPECT_EQ(WordAt(m_code.get(), kAddOffset), VM_BREAK_WORD);

    EXPECT_EQ(Run(), 13.0);
    EXPECT_EQ(g_addRuns, 1);
    EXPECT_TRUE(g_Profiler.m_paused);
    EXPECT_EQ(WordAt(m_code.get(), kAddOffset), VM_BREAK_WORD);

    // Cleared from memory, the code runs without stopping.
    VM::ClearBreakpointsFromMemory();
    EXPECT_EQ(WordAt(m_code.get(), kAddOffset), m_addWord);
    g_Profiler.m_paused = false;
    EXPECT_EQ(Run(), 13.0);
    EXPECT_FALSE(g_Profiler.m_paused);
}

TEST_F(BreakpointTest, ConditionsDecideWhetherToStop) {
    struct Row {
        const char* what;
        bool evaluator;
        double condition;
        bool stops;
    };
    const Row rows[] = {
        {"0.5 does not stop", true, 0.5, false},
        {"0 does not stop", true, 0.0, false},
        {"0.51 stops", true, 0.51, true},
        {"an error stops", true, __builtin_nan(""), true},
        {"no evaluator stops", false, 0.0, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        VM::ClearBreakpointsFromMemory();
        VM::ResetBreakpoints();
        g_pfnBreakConditionEvaluator = r.evaluator ? EvaluateCondition : nullptr;
        uint8_t bytes[8];
        std::memcpy(bytes, &r.condition, 8);
        ASSERT_TRUE(VM::SetBreakpoint(m_code.get(), kAddOffset, sizeof bytes, bytes));
        std::memset(bytes, 0, sizeof bytes);  // the table keeps its own copy
        VM::WriteBreakpointsToMemory();
        g_Profiler.m_paused = false;
        g_addRuns = 0;
        Code_Error_Occured = false;

        EXPECT_EQ(Run(), 13.0);
        EXPECT_EQ(g_Profiler.m_paused, r.stops);
        EXPECT_EQ(g_addRuns, 1);
        EXPECT_FALSE(Code_Error_Occured);
        EXPECT_EQ(WordAt(m_code.get(), kAddOffset), VM_BREAK_WORD);
    }
}

TEST_F(BreakpointTest, WhileTheGameRestartsTheBreakWordsStayOut) {
    ASSERT_TRUE(VM::SetBreakpoint(m_code.get(), kAddOffset, 0, nullptr));
    VM::WriteBreakpointsToMemory();
    g_DebuggerRestartingGame = true;
    EXPECT_EQ(Run(), 13.0);
    EXPECT_EQ(g_addRuns, 1);
    EXPECT_EQ(WordAt(m_code.get(), kAddOffset), m_addWord);
    VM::WriteBreakpointsToMemory();
    EXPECT_EQ(WordAt(m_code.get(), kAddOffset), m_addWord);
}

TEST_F(BreakpointTest, TheSingleStepWordTakesTheSamePath) {
    g_DoSingleStep = true;
    EXPECT_EQ(Run(), 13.0);
    EXPECT_TRUE(g_Profiler.m_paused);
    EXPECT_FALSE(g_DoSingleStep);
    EXPECT_EQ(g_addRuns, 1);
}

TEST_F(BreakpointTest, AtMost255Slots) {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "pushim.h #1\n";
    auto big = MakeCode(text);
    for (int i = 0; i < 255; ++i) ASSERT_TRUE(VM::SetBreakpoint(big.get(), 4 * i, 0, nullptr)) << i;
    EXPECT_FALSE(VM::SetBreakpoint(big.get(), 4 * 255, 0, nullptr));
    EXPECT_TRUE(VM::SetBreakpoint(big.get(), 0, 0, nullptr));  // already set
    EXPECT_EQ(UsedSlots(), 255);
    EXPECT_EQ(VM::m_breakpoints[VM_BREAKPOINT_SLOTS - 1].address, nullptr);
    ASSERT_TRUE(VM::ClearBreakpoint(big.get(), 40));
    EXPECT_TRUE(VM::SetBreakpoint(big.get(), 4 * 255, 0, nullptr));
    VM::ResetBreakpoints();
}

// ---- debug line information ----

TEST_F(BreakpointTest, CodePositionsMapToLinesThroughTheDebugLinePairs) {
    // Pairs: code 0 -> "a" (line 1), code 16 -> "b" (line 2), code 20 -> "c".
    static int32_t pairs[] = {8, 0, 16, 2, 20, 4};
    m_code->m_pVMDebugInfo = new VMBuffer();
    m_code->m_pVMDebugInfo->m_pBuffer = reinterpret_cast<uint8_t*>(pairs);
    m_code->m_pVMDebugInfo->m_size = sizeof pairs;
    m_code->m_pSourceCopy = "a\nb\nc";
    ASSERT_TRUE(VM::SetBreakpoint(m_code.get(), kAddOffset, 0, nullptr));
    VM::WriteBreakpointsToMemory();
    EXPECT_EQ(Run(), 13.0);
    EXPECT_EQ(g_addLine, 2);

    struct Row {
        int pc;
        int line;
        const char* text;
    };
    const Row rows[] = {
        {0, -1, "<unknown source line>"},  // before the first pair
        {8, 1, "a"},
        {12, 1, "a"},
        {16, 2, "b"},
        {24, 3, "c"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pc);
        VMDebugInfo* pair = VM::DebugInfo(m_code->m_pVMDebugInfo, r.pc);
        EXPECT_EQ(VM::DebugLineNumber(pair, m_code->m_pSourceCopy, nullptr), r.line);
        EXPECT_STREQ(VM::DebugLine(pair, m_code->m_pSourceCopy), r.text);
    }
    // The entry frees the pair block's holder but not the pairs.
    m_code->m_pVMDebugInfo->m_pBuffer = nullptr;
    delete m_code->m_pVMDebugInfo;
    m_code->m_pVMDebugInfo = nullptr;
    EXPECT_EQ(VM::DebugInfo(nullptr, 8), nullptr);
}

struct LineCase {
    const char* source;
    int32_t position;
    int line;
    const char* file;  // null: none reported
    const char* text;
};

TEST(DebugLines, LineNumbersFilesAndTexts) {
    const LineCase cases[] = {
        // Three one-character lines: the newline belongs to the line after it.
        {"a\nb\nc", 0, 1, nullptr, "a"},
        {"a\nb\nc", 1, 2, nullptr, "a"},
        {"a\nb\nc", 2, 2, nullptr, "b"},
        {"a\nb\nc", 4, 3, nullptr, "c"},
        {"a\nb\nc", 5, -1, nullptr, "c"},  // past the text
        // A directive one character into a line renumbers it and names the file.
        {"a\nx#line foo.vq 10\nb\n", 2, 10, "foo.vq", "x#line foo.vq 10"},
        {"a\nx#line foo.vq 10\nb\n", 19, 11, "foo.vq", "b"},
        // At the first character it is an ordinary line.
        {"a\n#line foo.vq 10\nb", 2, 2, nullptr, "#line foo.vq 10"},
        {"a\n#line foo.vq 10\nb", 18, 3, nullptr, "b"},
        // A directive without a number is an ordinary line too.
        {"a\nx#line foo.vq\nb", 16, 3, nullptr, "b"},
        // Positions count code points.
        {"\xC3\xA9\xC3\xA9\nb", 3, 2, nullptr, "b"},
        {"\xC3\xA9\xC3\xA9\nb", 1, 1, nullptr, "\xC3\xA9\xC3\xA9"},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.source << "\" at " << c.position);
        VMDebugInfo pair{0, c.position};
        char* file = nullptr;
        EXPECT_EQ(VM::DebugLineNumber(&pair, c.source, &file), c.line);
        if (c.file == nullptr) {
            EXPECT_EQ(file, nullptr);
        } else {
            ASSERT_NE(file, nullptr);
            EXPECT_STREQ(file, c.file);
        }
        ZZStrFree(file);
        EXPECT_STREQ(VM::DebugLine(&pair, c.source), c.text);
    }
    EXPECT_EQ(VM::DebugLineNumber(nullptr, "a", nullptr), -1);
    EXPECT_STREQ(VM::DebugLine(nullptr, "a"), "<unknown source line>");
}

TEST(DebugLines, LongLinesAreCutOnWholeCodePoints) {
    std::string source = "x";
    for (int i = 0; i < 200; ++i) source += "\xC3\xA9";  // 401 bytes
    VMDebugInfo pair{0, 5};
    const std::string line = VM::DebugLine(&pair, source.c_str());
    EXPECT_EQ(line.size(), 255u);  // "x" and 127 two-byte code points
    EXPECT_EQ(line, source.substr(0, 255));
}

}  // namespace
