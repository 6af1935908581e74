// debug_get_callstack and the call stack text, from a small nested call.
#include "runtime_fixture.h"

#include "core/array.h"
#include "core/ref_string.h"
#include "core/variable_names.h"
#include "vm/call_stack_text.h"
#include "vm/function_registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The texts and numbers of the array in a global.
std::vector<std::string> Entries(const char* global) {
    std::vector<std::string> out;
    RValue* v = g_pGlobal->InternalReadZZVar(Code_Variable_Find_Slot_From_Name(nullptr, global));
    if (v == nullptr || KindOf(*v) != VALUE_ARRAY) return {"<not an array>"};
    for (int i = 0; i < Array_GetLength(v->pRefArray); ++i) {
        const RValue* e = Array_GetEntry(v->pRefArray, i);
        if (KindOf(*e) == VALUE_STRING)
            out.push_back(RValue_StringText(*e));
        else
            out.push_back(KindOf(*e) == VALUE_REAL ? std::to_string(static_cast<int>(e->val)) : "?");
    }
    return out;
}

TEST_F(RuntimeTest, CallStackArraysFromANestedCall) {
    vqgame::GameWriter w;
    w.AddScript("vql_Script_inner",
                w.AddCode("vql_Script_inner",
                          "call.i debug_get_callstack #0\npop.v.v global.g_all\n"
                          "push.i 1\nconv.i.v\ncall.i debug_get_callstack #1\npop.v.v global.g_one\n"
                          "push.d 0\nconv.d.v\nret.v"));
    w.AddScript("vql_Script_outer", w.AddCode("vql_Script_outer", "call.i vql_Script_inner #0\npopz.v\nexit"));
    w.AddGlobalScript(w.AddCode("vql_init", "call.i vql_Script_outer #0\npopz.v\nexit"));
    ASSERT_TRUE(StartGame(w)) << ConsoleCapture::All();

    // The running code, its two callers, then the closing 0. Code without debug
    // lines sits on line 0.
    const std::vector<std::string> all = Entries("g_all");
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0], "vql_Script_inner:0");
    // The callers' names come from their frames' code.
    EXPECT_EQ(all[1], "vql_Script_outer:0");
    EXPECT_EQ(all[2], "vql_init:0");
    EXPECT_EQ(all[3], "0");
    EXPECT_EQ(Entries("g_one"), (std::vector<std::string>{all[0], "0"}));

    // Registered with these declared argument counts.
    const std::pair<const char*, int> registered[] = {{"debug_get_callstack", 0}};
    for (const auto& [name, count] : registered) {
        int id = -1;
        ASSERT_TRUE(Code_Function_Find(name, &id)) << name;
        EXPECT_EQ(the_functions[id].argCount, count) << name;
    }
}

TEST(CallStackText, OutsideTheVirtualMachine) {
    char* text = vmGetCallStack();
    EXPECT_STREQ(text, "allocated_outside_vm:-1");
    MemoryManager::Free(text);
}

}  // namespace
