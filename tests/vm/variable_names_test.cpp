/*
 * Checks how variable names become ids: a built-in name keeps its own index in the built-in table,
 * and another name gets 100000 plus its position in the name list. The fixture swaps the
 * process-wide list and map for empty ones, so the ids a test expects depend only on the names it
 * adds itself. The built-in table is not swapped, so the tests that touch it allow for entries
 * already there or restore its count.
 */
#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "platform/dialogs.h"
#include "vm/builtin_variables.h"
#include "core/variable_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each test starts from an empty name list with room for 8 names and no name map,
// as at program start, and the process's tables are put back afterwards.
class VariableNamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs before the tables are saved, because adding a name can change the list and the map;
        // a copy taken earlier would be out of date when TearDown puts it back.
        Code_Variable_FindAlloc_Slot_From_Name(nullptr, "variable_names_test_warm_up");
        m_savedList = g_VarNamesInstance;
        m_savedLookup = g_instanceVarLookup;
        // Must match the number of pointers allocated for m_pNames just below.
        g_VarNamesInstance.m_capacity = 8;
        g_VarNamesInstance.m_count = 0;
        g_VarNamesInstance.m_pNames =
            static_cast<char**>(MemoryManager::Alloc(8 * sizeof(char*), __FILE__, __LINE__, true));
        g_instanceVarLookup = nullptr;
    }
    void TearDown() override {
        // Only the first m_count entries hold names. The test's own tables have to go before the
        // saved ones are assigned over the pointers to them.
        for (int32_t i = 0; i < g_VarNamesInstance.m_count; ++i) ZZStrFree(g_VarNamesInstance.m_pNames[i]);
        MemoryManager::Free(g_VarNamesInstance.m_pNames);
        delete g_instanceVarLookup;
        g_VarNamesInstance = m_savedList;
        g_instanceVarLookup = m_savedLookup;
    }

    CVariableNameList m_savedList;
    CHashMap<const char*, int32_t>* m_savedLookup = nullptr;
};

std::vector<std::string> g_dialogs;
// A plain function cannot capture anything, so the text goes to a file-level vector that the test
// clears first.
void CaptureDialog(const char* text) { g_dialogs.emplace_back(text); }

bool ReadNothing(CInstance*, int, RValue*) { return false; }

}  // namespace

TEST_F(VariableNamesTest, NewNamesTakeUserSlotsInOrder) {
    EXPECT_EQ(Code_Variable_Find_Slot_From_Name(nullptr, "hp"), -1);
    EXPECT_EQ(g_instanceVarLookup, nullptr);  // looking up creates nothing
    EXPECT_EQ(Code_Variable_FindAlloc_Slot_From_Name(nullptr, "hp"), 100000);
    EXPECT_EQ(Code_Variable_FindAlloc_Slot_From_Name(nullptr, "mp"), 100001);
    EXPECT_EQ(Code_Variable_FindAlloc_Slot_From_Name(nullptr, "hp"), 100000);
    EXPECT_EQ(g_VarNamesInstance.m_count, 2);
    EXPECT_STREQ(g_VarNamesInstance.m_pNames[1], "mp");
    EXPECT_EQ(Code_Variable_Find_Slot_From_Name(nullptr, "mp"), 100001);
    EXPECT_EQ(Code_Variable_Find_Slot_From_Local_Name("mp"), 100001);
    EXPECT_EQ(Code_Variable_Find_Slot_From_Local_Name("unknown_name"), -1);
}

TEST_F(VariableNamesTest, NameListGrowsByHalf) {
    // Entry i is the capacity after i + 1 names. Each growth gives one and a half times the old
    // capacity, rounded down, plus one: 8 to 13 at the 9th name, 13 to 20 at the 14th, 20 to 31 at
    // the 21st.
    const int32_t expected[] = {8, 8, 8, 8, 8, 8, 8, 8, 13, 13, 13, 13, 13, 20, 20, 20, 20, 20, 20, 20, 31};
    for (int i = 0; i < 21; ++i) {
        std::string name = "grow_" + std::to_string(i);
        EXPECT_EQ(Code_Variable_FindAlloc_Slot_From_Name(nullptr, name.c_str()), 100000 + i);
        EXPECT_EQ(g_VarNamesInstance.m_capacity, expected[i]) << "after " << i + 1 << " names";
    }
    // The strings of the first loop are gone by now, so these lookups succeed only if the tables
    // keep their own text through each growth.
    for (int i = 0; i < 21; ++i) {
        std::string name = "grow_" + std::to_string(i);
        EXPECT_EQ(Code_Variable_Find_Slot_From_Name(nullptr, name.c_str()), 100000 + i);
    }
}

TEST_F(VariableNamesTest, BuiltInNamesKeepTheirIds) {
    static const char* const kName = "variable_names_test_builtin";
    // The entry outlives this test, so a repeated run in one process must not add it twice.
    if (Variable_BuiltIn_Find(kName) < 0) Variable_BuiltIn_Add(kName, ReadNothing, nullptr, true);
    int32_t id = Variable_BuiltIn_Find(kName);
    ASSERT_GE(id, 0);
    EXPECT_STREQ(Variable_BuiltIn_Find_Name(id), kName);
    EXPECT_FALSE(builtin_variables[id].f_canset);
    EXPECT_EQ(builtin_variables[id].f_getroutine, ReadNothing);

    EXPECT_EQ(Code_Variable_FindAlloc_Slot_From_Name(nullptr, kName), id);
    EXPECT_EQ(Code_Variable_Find_Slot_From_Name(nullptr, kName), id);
    EXPECT_EQ(Code_Variable_Find_Slot_From_Local_Name(kName), -1);
    EXPECT_EQ(g_VarNamesInstance.m_count, 0);  // no user slot was made
    EXPECT_EQ(Variable_BuiltIn_Find("no_such_builtin_variable"), -1);
    EXPECT_STREQ(Variable_BuiltIn_Find_Name(-1), "<unknown built-in variable>");
    // builtin_numb is one past the last index in use, the first that is too high.
    EXPECT_STREQ(Variable_BuiltIn_Find_Name(builtin_numb), "<unknown built-in variable>");
}

TEST_F(VariableNamesTest, TheFiveHundredAndFirstBuiltInIsRefused) {
    int32_t saved = builtin_numb;
    // Pretends that the table is full instead of filling it.
    builtin_numb = MAX_BUILTIN_VARIABLES;
    g_dialogs.clear();
    MessageDialogBackend previous = SetMessageDialogBackend(CaptureDialog);
    Variable_BuiltIn_Add("one_too_many", ReadNothing, nullptr, false);
    SetMessageDialogBackend(previous);
    EXPECT_EQ(builtin_numb, MAX_BUILTIN_VARIABLES);
    EXPECT_EQ(Variable_BuiltIn_Find("one_too_many"), -1);
    ASSERT_EQ(g_dialogs.size(), 1u);
    EXPECT_EQ(g_dialogs[0], "INTERNAL ERROR: Adding too many variables");
    builtin_numb = saved;
}
