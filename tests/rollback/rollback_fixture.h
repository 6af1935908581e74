// A running game for the rollback tests: managed and unmanaged objects in one
// room, errors raised through the core channel caught as exceptions, and
// helpers to read and write instance variables from the test.
#pragma once

#include "game/game_trace.h"

#include "core/error.h"
#include "core/object.h"
#include "core/ref_string.h"
#include "instance/instance.h"
#include "rollback/multiplayer_vars.h"
#include "rollback/rollback_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rbtest {

struct RaisedError {
    std::string message;
};

inline std::vector<std::string>& Raised() {
    static std::vector<std::string> list;
    return list;
}

// Keeps the message and aborts the native routine, as a script error does.
inline void ThrowingReporter(const char* message) {
    Raised().push_back(message != nullptr ? message : "");
    throw RaisedError{message != nullptr ? message : ""};
}

// Keeps the message and lets the routine go on.
inline void CountingReporter(const char* message) { Raised().push_back(message != nullptr ? message : ""); }

class RollbackGameTest : public gametrace::GameTraceTest {
protected:
    void TearDown() override {
        if (m_savedReporter != nullptr || m_reporterSet) SetErrorReporter(m_savedReporter);
        m_reporterSet = false;
        gametrace::GameTraceTest::TearDown();
    }

    // Errors raised from here on are kept (and thrown when `abort` is set).
    void CatchErrors(bool abort = true) {
        Raised().clear();
        ErrorReporter previous = SetErrorReporter(abort ? ThrowingReporter : CountingReporter);
        if (!m_reporterSet) m_savedReporter = previous;
        m_reporterSet = true;
    }

    static CInstance* Inst(int32_t id) { return CInstance::ms_ID2Instance.Find(id); }

    static RValue* Var(ZZObjectBase* o, const char* name) { return o->FindValue(name); }
    static double Real(ZZObjectBase* o, const char* name) {
        RValue* v = Var(o, name);
        return v != nullptr && KindOf(*v) == VALUE_REAL ? v->val : -99999;
    }
    static std::string Text(ZZObjectBase* o, const char* name) {
        RValue* v = Var(o, name);
        if (v == nullptr || KindOf(*v) != VALUE_STRING || v->pRefString == nullptr) return "<none>";
        return v->pRefString->Get();
    }
    static ZZObjectBase* NewStruct() { return Rollback::AllocateGenericObject(); }

    ErrorReporter m_savedReporter = nullptr;
    bool m_reporterSet = false;
};

}  // namespace rbtest
