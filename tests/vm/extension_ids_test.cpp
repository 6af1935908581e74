// Call ids from 500000 up are extension functions: the first of them, extension
// 0, is called as an extension, never looked up as a script.
#include "calls_fixture.h"

#include "vm/method_values.h"

namespace {

using namespace callfix;

struct ExtensionCallSeen {
    int id = -1;
    int argc = -1;
    double firstArg = 0;
};
ExtensionCallSeen g_seenExtension;

bool RecordExtensionCall(CInstance*, CInstance*, int id, int argc, RValue* args, RValue* result) {
    g_seenExtension.id = id;
    g_seenExtension.argc = argc;
    g_seenExtension.firstArg = argc > 0 ? args[0].val : 0;
    FREE_RValue(result);
    result->val = 100 + id;
    result->flags = 0;
    result->kind = VALUE_REAL;
    return true;
}

class ExtensionIds : public CallTest {
protected:
    void SetUp() override {
        CallTest::SetUp();
        m_savedCall = g_pfnExtensionCall;
        g_pfnExtensionCall = &RecordExtensionCall;
        g_seenExtension = {};
    }
    void TearDown() override {
        g_pfnExtensionCall = m_savedCall;
        CallTest::TearDown();
    }
    bool (*m_savedCall)(CInstance*, CInstance*, int, int, RValue*, RValue*) = nullptr;
};

TEST_F(ExtensionIds, DirectCallsOfTheFirstExtensionsReachTheExtensionTable) {
    // A script exists at the lowest script id so that a script lookup would find something.
    AddScript("only", "push.d 9\nconv.d.v\nret.v");
    for (int ext : {0, 1}) {
        g_seenExtension = {};
        RValue r = Run("push.d 5\nconv.d.v\ncall.i " + std::to_string(FUNCTION_ID_EXTENSION_BASE + ext) +
                       " #1\nret.v");
        EXPECT_EQ(g_seenExtension.id, ext);
        EXPECT_EQ(g_seenExtension.argc, 1);
        EXPECT_EQ(g_seenExtension.firstArg, 5);
        EXPECT_EQ(r.val, 100 + ext);
    }
}

TEST_F(ExtensionIds, MethodOfTheFirstExtensionIdIsACallableExtensionFunction) {
    RValue args[2] = {Undef(), Num(FUNCTION_ID_EXTENSION_BASE)};
    RValue fn = Undef();
    F_Method(fn, nullptr, nullptr, 2, args);
    ASSERT_EQ(KindOf(fn), VALUE_OBJECT);
    ASSERT_NE(fn.pObj, nullptr);
    ASSERT_EQ(fn.pObj->m_kind, OBJECT_KIND_SCRIPTREF);
    EXPECT_EQ(static_cast<CScriptRef*>(fn.pObj)->m_extensionFunctionId, 0);
    FREE_RValue(&fn);
}

}  // namespace
