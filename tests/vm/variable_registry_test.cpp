// The built-in variable registry as start-up fills it (the argument variables
// where the interpreter looks for them), lookups that compare names and not only
// their hashes, the debugger's lookup, the argument built-ins' bounds, and the
// explicit state "the game's code is loaded" that decides whether errors are
// thrown to game code.
#include "variable_fixture.h"

#include "core/hash_map.h"

namespace {

using varfix::Loop;
using varfix::Num;
using varfix::VariableTest;

TEST_F(VariableTest, StartUpRegistersTheArgumentsFirstAmongTheGlobalBuiltIns) {
    INITIALIZE_Variable_BuiltIn();
    const int32_t start = g_nStartGlobalVariables;
    EXPECT_EQ(Variable_BuiltIn_Find("argument_relative"), start);
    EXPECT_EQ(Variable_BuiltIn_Find("argument"), start + 1);
    for (int n = 0; n < 16; ++n)
        EXPECT_EQ(Variable_BuiltIn_Find(("argument" + std::to_string(n)).c_str()), start + 2 + n) << n;
    EXPECT_EQ(Variable_BuiltIn_Find("argument_count"), start + 18);
    EXPECT_FALSE(builtin_variables[start + 18].f_canset);
    EXPECT_TRUE(builtin_variables[start + 1].f_canset);
}

// Two names whose 31-bit hashes are the same: a lookup that compared hashes only
// would give the user's name the built-in's id.
TEST_F(VariableTest, ANameWithTheHashOfABuiltInIsNotThatBuiltIn) {
    static const char* const kBuiltIn = "v26295";
    static const char* const kUser = "v101645";
    ASSERT_EQ(CHashMapHashText(kBuiltIn) & 0x7FFFFFFFu, CHashMapHashText(kUser) & 0x7FFFFFFFu);
    Variable_BuiltIn_Add(kBuiltIn, varfix::GetReadOnly, nullptr, true);
    const int32_t id = Variable_BuiltIn_Find(kBuiltIn);
    ASSERT_GE(id, 0);
    EXPECT_EQ(Variable_BuiltIn_Find(kUser), -1);
    EXPECT_GE(Code_Variable_FindAlloc_Slot_From_Name(nullptr, kUser), VARIABLE_SLOT_USER_BASE);
    EXPECT_EQ(Code_Variable_FindAlloc_Slot_From_Name(nullptr, kBuiltIn), id);
}

TEST_F(VariableTest, TheDebuggersLookupNeverCreates) {
    EXPECT_EQ(New_Code_Variable_Find("argument_count", eVT_Local), Slot("argument_count"));
    for (EVariableType kind : {eVT_Self, eVT_Other, eVT_Global, eVT_Instance})
        EXPECT_EQ(New_Code_Variable_Find("hp", kind), Slot("hp")) << kind;
    EXPECT_EQ(New_Code_Variable_Find("hp", eVT_Local), -1);
    EXPECT_EQ(New_Code_Variable_Find("variable_registry_test_never_named", eVT_Self), -1);
    EXPECT_EQ(Code_Variable_Find_Slot_From_Name(nullptr, "variable_registry_test_never_named"), -1);
}

TEST_F(VariableTest, TheArgumentBuiltInsStayInsideTheArguments) {
    // argument without an index names no argument.
    EXPECT_EQ(Run("push.v builtin.argument\nret.v", Loop::Release, {Num(1)}).error,
              "illegal access of argument, argument is not provided to script");
    // Writes to arguments the script was not given are dropped, through
    // `argument` (index 1 of one argument) and through argumentN.
    Outcome out = Run(
        "push.d 5\nconv.d.v\npush.i 1\npop.v.v builtin.argument[]\n"
        "push.d 6\nconv.d.v\npop.v.v builtin.argument2\n"
        "push.v builtin.argument2\nret.v",
        Loop::Release, {Num(1)});
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(KindOf(out.result), VALUE_UNDEFINED);  // still no argument 2
    Outcome count = Run("push.v builtin.argument_count\nret.v", Loop::Release, {Num(1)});
    EXPECT_EQ(count.result.val, 1);
    // Within the arguments they read and write.
    Outcome inside = Run("push.d 5\nconv.d.v\npush.i 0\npop.v.v builtin.argument[]\npush.v builtin.argument0\nret.v",
                         Loop::Release, {Num(1)});
    ASSERT_EQ(inside.error, "");
    EXPECT_EQ(inside.result.val, 5);
}

// Looking names up (which makes the name map) does not make errors travel to
// game code; loading the variable table does, until shutdown.
TEST(GameCodeLoadedTest, IsSetByLoadingTheVariableTableAndClearedAtShutdown) {
    const CVariableNameList savedGlobal = g_VarNamesGlobal;
    const CVariableNameList savedInstance = g_VarNamesInstance;
    CHashMap<const char*, int32_t>* const savedLookup = g_instanceVarLookup;
    const bool savedLoaded = g_fGameCodeLoaded;
    g_VarNamesGlobal = CVariableNameList{};
    g_VarNamesInstance = CVariableNameList{};
    g_instanceVarLookup = nullptr;
    g_fGameCodeLoaded = false;

    Code_Variable_FindAlloc_Slot_From_Name(nullptr, "game_code_loaded_test");
    EXPECT_NE(g_instanceVarLookup, nullptr);
    EXPECT_FALSE(g_fGameCodeLoaded);
    Code_Variable_Init(0, 4, 0);
    EXPECT_TRUE(g_fGameCodeLoaded);
    EXPECT_THROW(ZZError("thrown to game code"), ZZVQLException);
    FINALIZE_Code_Variable();
    EXPECT_FALSE(g_fGameCodeLoaded);

    // Leave the name lists started (as the rest of the process had them) before
    // putting the process's own tables back.
    Code_Variable_Init(0, 0, 0);
    delete g_instanceVarLookup;
    g_VarNamesGlobal = savedGlobal;
    g_VarNamesInstance = savedInstance;
    g_instanceVarLookup = savedLookup;
    g_fGameCodeLoaded = savedLoaded;
}

}  // namespace
