// Running code in either interpreter loop: the release loop, or the debug loop
// that a (stand-in) debugger connection selects, with error windows off and the
// process exit hook captured; and a program's outcome, to compare the loops.
#pragma once

#include "assembler.h"
#include "code_fixture.h"
#include "debug/debug_server.h"
#include "debug/debugger.h"
#include "error_capture.h"
#include "runner/options.h"
#include "core/run_state.h"
#include "vm/code.h"
#include "vm/error.h"
#include "vm/interpreter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace loopfix {

// The exit statuses code asked for since the test began.
inline std::vector<int>& Exits() {
    static std::vector<int> exits;
    return exits;
}
inline void CaptureExit(int status) { Exits().push_back(status); }

// A connection the interpreter only tests for presence: with it, code runs in the debug loop.
inline DbgServer* FakeServer() {
    // Zeroed and of the server's size: a stop reads its (absent) connection.
    alignas(DbgServer) static unsigned char storage[sizeof(DbgServer)] = {};
    return reinterpret_cast<DbgServer*>(storage);
}
inline void UseReleaseLoop(bool release) { g_pServer = release ? nullptr : FakeServer(); }

// A program's result as bits, whether an error stopped it, and the error's report.
struct Outcome {
    uint32_t kind;
    uint64_t bits;
    bool error;
    std::string report;
};

inline Outcome RunProgram(const std::string& text, bool release, int locals,
                          const vqasm::SymbolTable& symbols = {}) {
    ResetShownErrors();
    UseReleaseLoop(release);
    auto code = codefix::MakeCode(vqasm::Assemble(text, symbols).words, 0, locals);
    RValue result = codefix::RunCode(code.get());
    g_pServer = nullptr;
    Outcome o{KindOf(result), 0, Code_Error_Occured, LastErrorReport()};
    std::memcpy(&o.bits, &result.v64, 8);
    return o;
}

// Quiet errors and a captured exit for each test; `suppressErrors` says whether
// an error stops the code silently (the default) or takes the error display.
class LoopTest : public ::testing::Test {
protected:
    explicit LoopTest(bool suppressErrors = true) : m_suppressErrors(suppressErrors) {}
    void SetUp() override {
        ResetShownErrors();
        Exits().clear();
        m_savedExit = g_pfnProcessExit;
        g_pfnProcessExit = CaptureExit;
        m_savedNoWindow = g_fNoErrorWindow;
        g_fNoErrorWindow = true;
        option_displayerrors = false;
        option_aborterrors = false;
        g_fSuppressErrors = m_suppressErrors;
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

private:
    bool m_suppressErrors;
    void (*m_savedExit)(int) = nullptr;
    bool m_savedNoWindow = false;
};

}  // namespace loopfix
