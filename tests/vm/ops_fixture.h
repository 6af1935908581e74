// Shared by the value-instruction tests: operands of every stack type pushed on a
// hand-made stack, results read back (and released), and a fixture under which
// script errors are shown (the handler goes on) with the process exit of an
// interpreter error captured.
#pragma once

#include "error_capture.h"

#include "core/hash_map.h"
#include "core/ref_string.h"
#include "core/value.h"
#include "core/device_log.h"
#include "runner/game_state.h"
#include "runner/options.h"
#include "core/run_state.h"
#include "vm/error.h"
#include "vm/interpreter.h"
#include "core/number_parse.h"
#include "vm/ops_compare.h"
#include "core/variable_names.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace opsfix {

// Opcodes of the value instructions.
enum : uint32_t {
    OP_CONV = 7, OP_MUL = 8, OP_DIV = 9, OP_REM = 10, OP_MOD = 11, OP_ADD = 12, OP_SUB = 13, OP_AND = 14,
    OP_OR = 15, OP_XOR = 16, OP_NEG = 17, OP_NOT = 18, OP_SHL = 19, OP_SHR = 20, OP_SET = 21,
};
// A type code that takes part in no rule (the debugger's string).
constexpr uint32_t kOtherType = 7;
// "No result to check" in a table row.
constexpr uint32_t kNoResult = 0xFF;

inline uint32_t Word(uint32_t opcode, uint32_t type1, uint32_t type2, uint32_t low = 0) {
    return (opcode << 24) | (type2 << 20) | (type1 << 16) | low;
}

// One stack operand or expected result: a word type, and for variables a kind.
struct Arg {
    uint32_t type = VMT_REAL;
    uint32_t kind = VALUE_REAL;
    double d = 0.0;
    int64_t l = 0;
    const char* s = nullptr;  // string text; null: a missing string record
};

inline Arg D(double d) { Arg a; a.type = VMT_REAL; a.d = d; return a; }
inline Arg F(float f) { Arg a; a.type = VMT_FLOAT; a.d = f; return a; }
inline Arg I(int32_t i) { Arg a; a.type = VMT_INT32; a.l = i; return a; }
inline Arg L(int64_t l) { Arg a; a.type = VMT_INT64; a.l = l; return a; }
inline Arg B(int32_t b) { Arg a; a.type = VMT_BOOL; a.l = b; return a; }
inline Arg S(const char* s) { Arg a; a.type = VMT_STRING; a.s = s; return a; }
inline Arg Other() { Arg a; a.type = kOtherType; return a; }
inline Arg None() { Arg a; a.type = kNoResult; return a; }
inline Arg VK(uint32_t kind, int64_t payload = 0) { Arg a; a.type = VMT_VARIABLE; a.kind = kind; a.l = payload; return a; }
inline Arg VR(double d) { Arg a = VK(VALUE_REAL); a.d = d; return a; }
inline Arg VB(double d) { Arg a = VK(VALUE_BOOL); a.d = d; return a; }
inline Arg VI(int32_t i) { return VK(VALUE_INT32, i); }
inline Arg VL(int64_t l) { return VK(VALUE_INT64, l); }
inline Arg VS(const char* s) { Arg a = VK(VALUE_STRING); a.s = s; return a; }

inline int32_t StackBytes(uint32_t type) {
    static constexpr int32_t kSizes[16] = {8, 4, 4, 8, 4, 16, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    return type < 16 ? kSizes[type] : 0;
}

inline RefString* NewString(const char* text) {
    if (text == nullptr) return nullptr;
    RValue v{};
    ZZSetString(&v, text);
    return v.pRefString;
}

// g++ 12 reports a false overlap in the inlined copy of "text" + std::string (GCC bug 105329).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
inline std::string Describe(const Arg& a) {
    static const char* const kTypes[] = {"d", "f", "i", "l", "b", "v", "s"};
    std::string t = a.type < 7 ? kTypes[a.type] : "other";
    if (a.type == VMT_VARIABLE) t += "(kind " + std::to_string(a.kind) + ")";
    if (a.s != nullptr) t += "\"" + std::string(a.s) + "\"";
    else if (a.type == VMT_REAL || a.type == VMT_FLOAT || a.kind == VALUE_REAL || a.kind == VALUE_BOOL)
        t += ":" + std::to_string(a.d);
    else
        t += ":" + std::to_string(a.l);
    return t;
}
#pragma GCC diagnostic pop

// A value stack: 4 KB, growing down from its end.
struct Stack {
    alignas(16) uint8_t bytes[4096];
    uint8_t* sp = bytes + sizeof bytes;

    Stack() { std::memset(bytes, 0xCD, sizeof bytes); }
    uint8_t* End() { return bytes + sizeof bytes; }

    void Push(const Arg& a) {
        switch (a.type) {
            case VMT_REAL: sp -= 8; VMWrite<double>(sp, a.d); break;
            case VMT_FLOAT: sp -= 4; VMWrite<float>(sp, static_cast<float>(a.d)); break;
            case VMT_INT32:
            case VMT_BOOL: sp -= 4; VMWrite<int32_t>(sp, static_cast<int32_t>(a.l)); break;
            case VMT_INT64: sp -= 8; VMWrite<int64_t>(sp, a.l); break;
            case VMT_STRING: sp -= 8; VMWrite<RefString*>(sp, NewString(a.s)); break;
            case VMT_VARIABLE: {
                RValue v{};
                v.kind = a.kind;
                if (a.kind == VALUE_REAL || a.kind == VALUE_BOOL) v.val = a.d;
                else if (a.kind == VALUE_STRING) v.pRefString = NewString(a.s);
                else v.v64 = a.l;
                sp = VMPushValue(sp, v);
                break;
            }
            default: break;
        }
    }
};

inline void ExpectSameDouble(double actual, double expected) {
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << actual;
        return;
    }
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(std::signbit(actual), std::signbit(expected)) << actual;
}

// Checks the value at p against the expectation and releases it.
inline void ExpectValueAt(uint8_t* p, const Arg& e) {
    switch (e.type) {
        case VMT_REAL: ExpectSameDouble(VMRead<double>(p), e.d); break;
        case VMT_FLOAT: ExpectSameDouble(VMRead<float>(p), e.d); break;
        case VMT_INT32:
        case VMT_BOOL: EXPECT_EQ(VMRead<int32_t>(p), static_cast<int32_t>(e.l)); break;
        case VMT_INT64: EXPECT_EQ(VMRead<int64_t>(p), e.l); break;
        case VMT_STRING: {
            RefString* s = VMRead<RefString*>(p);
            ASSERT_NE(s, nullptr);
            EXPECT_STREQ(s->Get() != nullptr ? s->Get() : "", e.s);
            EXPECT_EQ(s->Length(), std::strlen(e.s));
            s->Dec();
            break;
        }
        case VMT_VARIABLE: {
            RValue v = VMLoadValue(p);
            EXPECT_EQ(KindOf(v), e.kind);
            if (KindOf(v) == e.kind) {
                switch (e.kind) {
                    case VALUE_REAL:
                    case VALUE_BOOL: ExpectSameDouble(v.val, e.d); break;
                    case VALUE_INT32: EXPECT_EQ(v.v32, static_cast<int32_t>(e.l)); break;
                    case VALUE_STRING:
                        EXPECT_STREQ(RValue_StringText(v), e.s);
                        if (v.pRefString != nullptr) {
                            EXPECT_EQ(v.pRefString->Length(), std::strlen(e.s));
                        }
                        break;
                    default: EXPECT_EQ(v.v64, e.l); break;
                }
            }
            FREE_RValue(&v);
            break;
        }
        default: break;
    }
}

inline std::vector<int>& Exits() {
    static std::vector<int> exits;
    return exits;
}
inline void CaptureExit(int status) { Exits().push_back(status); }
inline void DiscardLog(const char*) {}

class OpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetShownErrors();
        Exits().clear();
        m_savedExit = g_pfnProcessExit;
        g_pfnProcessExit = CaptureExit;
        m_savedLog = SetDeviceLogHook(DiscardLog);
        m_savedNoWindow = g_fNoErrorWindow;
        g_fNoErrorWindow = true;
        option_displayerrors = false;
        option_aborterrors = false;
        g_fSuppressErrors = false;
        m_savedCodeLoaded = g_fGameCodeLoaded;
        g_fGameCodeLoaded = false;  // errors are shown, not thrown
        g_strictStringNumberConversion = true;
        g_VQLMathEpsilon = 1e-05;
        m_exec = VMExec{};
    }
    void TearDown() override {
        g_fGameCodeLoaded = m_savedCodeLoaded;
        g_pfnProcessExit = m_savedExit;
        SetDeviceLogHook(m_savedLog);
        g_fNoErrorWindow = m_savedNoWindow;
        g_strictStringNumberConversion = true;
        g_VQLMathEpsilon = 1e-05;
        ResetShownErrors();
        New_Room = ROOM_NONE;
    }

    // Game code counts as loaded: errors travel as engine exceptions.
    void LoadGameCode() {
        g_fGameCodeLoaded = true;
    }

    // Checks what the last call reported: nothing, or the message (and whether an
    // interpreter error followed it).
    void ExpectReported(const char* error, bool fatal) {
        if (error == nullptr) {
            EXPECT_FALSE(Display_Error_Occurred) << LastErrorMessage();
            EXPECT_TRUE(Exits().empty());
        } else {
            EXPECT_EQ(LastErrorMessage(), error);
            EXPECT_EQ(Exits().size(), fatal ? 1u : 0u);
        }
        ResetShownErrors();
        Exits().clear();
    }

    VMExec m_exec{};
    void (*m_savedExit)(int) = nullptr;
    DeviceLogHook m_savedLog = nullptr;
    bool m_savedNoWindow = false;
    bool m_savedCodeLoaded = false;
};

}  // namespace opsfix
