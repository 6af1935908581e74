// The built-in function registry: registration, name resolution across scripts
// and built-ins, replacement, shutdown, and the named-constant lookup.
#include "vm/function_registry.h"

#include "console_capture.h"

#include "core/ref_names.h"
#include "core/ref_string.h"
#include "core/device_log.h"
#include "runner/resources.h"
#include "vm/error.h"
#include "vm/script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {


// Stub built-in that ignores its arguments, so it can be run with null instances and no argument
// array. The value it writes, 1.0 against 2.0 from F_Two, tells a test which routine an entry
// really holds.
void F_One(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result.val = 1.0;
    result.kind = VALUE_REAL;
}
void F_Two(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result.val = 2.0;
    result.kind = VALUE_REAL;
}

// Indexes the table directly without going through name lookup, so id must be a built-in index
// below the_numb. A script id such as 100003 would read far past the table.
double Call(int id) {
    RValue result{};
    result.kind = VALUE_UNDEFINED;
    the_functions[id].routine(result, nullptr, nullptr, 0, nullptr);
    return result.val;
}

// The registry, the script name map and the error flags are globals shared by the whole test
// process, so they are reset both before and after each test.
class FunctionRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Drops whatever an earlier test registered, so that the first Function_Add of a test gets
        // index 0.
        FINALIZE_Code_Function();
        Script_Main_names_lookup.clear();
        aborterror = false;
        Display_Error_Occurred = false;
        ConsoleCapture::Clear();
        // Keeps the hook that was installed before, which TearDown puts back.
        m_previousLog = SetDeviceLogHook(ConsoleCapture::Hook);
    }
    void TearDown() override {
        SetDeviceLogHook(m_previousLog);
        FINALIZE_Code_Function();
        Script_Main_names_lookup.clear();
        aborterror = false;
        Display_Error_Occurred = false;
    }

    // Counts captured log lines that hold the duplicate-name message, so unrelated log output does
    // not disturb the tests.
    int ErrorCount() const {
        int count = 0;
        for (const std::string& line : ConsoleCapture::Lines())
            if (line.find("Function_Add being called twice") != std::string::npos) ++count;
        return count;
    }

    DeviceLogHook m_previousLog = nullptr;
};

TEST_F(FunctionRegistryTest, RegisteredFunctionsAreFoundByIndex) {
    Function_Add("alpha", F_One, 2, false);
    Function_Add("beta", F_Two, -1, true);
    ASSERT_EQ(the_numb, 2);
    // the_functions_max is the capacity, not the number of entries: two registrations already
    // reserve 500 slots.
    EXPECT_EQ(the_functions_max, 500);

    int id = -7;
    ASSERT_TRUE(Code_Function_Find("beta", &id));
    EXPECT_EQ(id, 1);
    const char* name = nullptr;
    PFUNC_BUILTIN routine = nullptr;
    int argCount = 0;
    Code_Function_GET_the_function(id, &name, &routine, &argCount);
    EXPECT_STREQ(name, "beta");
    EXPECT_EQ(routine, &F_Two);
    EXPECT_EQ(argCount, -1);
    EXPECT_TRUE(Code_Function_Find("alpha", &id));
    EXPECT_EQ(id, 0);
    EXPECT_EQ(ErrorCount(), 0);
}

TEST_F(FunctionRegistryTest, UnknownNullAndEmptyNamesAreNotFound) {
    Function_Add("alpha", F_One, 0, false);
    // The cast gives the list one element type; a bare nullptr beside string literals would not
    // deduce. "alph" and "alpha2" would be found by a prefix comparison.
    for (const char* name : {static_cast<const char*>(nullptr), "", "alph", "alpha2"}) {
        int id = 42;
        EXPECT_FALSE(Code_Function_Find(name, &id)) << (name ? name : "(null)");
        // A failed lookup overwrites the 42 with -1.
        EXPECT_EQ(id, -1);
    }
}

TEST_F(FunctionRegistryTest, OutOfRangeIdsLeaveTheOutputs) {
    Function_Add("alpha", F_One, 3, false);
    // With one entry, 1 is the first index past the end though still inside the 500 reserved
    // slots, so the bound has to be the_numb. 100000 is where script ids start.
    for (int id : {-1, 1, 100000}) {
        const char* name = "untouched";
        PFUNC_BUILTIN routine = &F_Two;
        int argCount = 99;
        Code_Function_GET_the_function(id, &name, &routine, &argCount);
        EXPECT_STREQ(name, "untouched");
        EXPECT_EQ(routine, &F_Two);
        EXPECT_EQ(argCount, 99);
    }
}

TEST_F(FunctionRegistryTest, SecondRegistrationIsReportedAndWins) {
    Function_Add("dup", F_One, 1, false);
    Function_Add("other", F_One, 1, false);
    // The repeated name takes a new slot, index 2, and lookup by name moves to it.
    Function_Add("dup", F_Two, 2, false);
    EXPECT_EQ(the_numb, 3);
    EXPECT_EQ(ErrorCount(), 1);
    ASSERT_NE(Display_Error_Message, nullptr);
    EXPECT_NE(std::string(Display_Error_Message->Get()).find(
                  "Function_Add being called twice for the same function name dup"),
              std::string::npos);

    int id = -1;
    ASSERT_TRUE(Code_Function_Find("dup", &id));
    EXPECT_EQ(id, 2);
    EXPECT_EQ(the_functions[0].routine, &F_One);  // the first entry stays in the table
    EXPECT_EQ(Call(id), 2.0);
}

TEST_F(FunctionRegistryTest, TableGrowsInStepsOfFiveHundred) {
    std::vector<std::string> names;
    // All names are built before the first registration because the table keeps the caller's
    // pointers. Growing the vector later could move the strings and leave those pointers dangling.
    for (int i = 0; i < 1001; ++i) names.push_back("fn_" + std::to_string(i));
    for (int i = 0; i < 1001; ++i) Function_Add(names[i].c_str(), (i % 2) ? F_Two : F_One, i % 5, false);
    EXPECT_EQ(the_numb, 1001);
    // Capacity goes 500, 1000, 1500; entry 1001 forces the third step.
    EXPECT_EQ(the_functions_max, 1500);
    // The indices on either side of each growth show that entries survive it and new ones land
    // correctly.
    for (int i : {0, 499, 500, 999, 1000}) {
        int id = -1;
        ASSERT_TRUE(Code_Function_Find(names[i].c_str(), &id));
        EXPECT_EQ(id, i);
        // Compares pointers, not text: the entry refers to the very string passed in.
        EXPECT_EQ(the_functions[i].name, names[i].c_str());
        EXPECT_EQ(the_functions[i].argCount, i % 5);
        EXPECT_EQ(Call(i), (i % 2) ? 2.0 : 1.0);
    }
    EXPECT_EQ(ErrorCount(), 0);
}

TEST_F(FunctionRegistryTest, ScriptsHideBuiltInsOfTheSameName) {
    Function_Add("move", F_One, 0, false);
    Script_Main_names_lookup["move"] = 3;
    // Script index 0 must still count as found; its id is the bare base, 100000 + 0.
    Script_Main_names_lookup["jump"] = 0;
    int id = -1;
    ASSERT_TRUE(Code_Function_Find("move", &id));
    EXPECT_EQ(id, 100003);
    ASSERT_TRUE(Code_Function_Find("jump", &id));
    EXPECT_EQ(id, 100000);
}

TEST_F(FunctionRegistryTest, ReplaceKeepsIndexNameAndCount) {
    Function_Add("alpha", F_One, 4, false);
    Function_Add("beta", F_One, 1, false);
    Function_Replace("alpha", F_Two);
    EXPECT_EQ(the_numb, 2);
    EXPECT_STREQ(the_functions[0].name, "alpha");
    EXPECT_EQ(the_functions[0].argCount, 4);
    EXPECT_EQ(Call(0), 2.0);
    EXPECT_EQ(Call(1), 1.0);

    // Unknown and null names are ignored: nothing is added, changed or reported.
    Function_Replace("gamma", F_Two);
    Function_Replace(nullptr, F_Two);
    EXPECT_EQ(the_numb, 2);
    EXPECT_EQ(the_functions[1].routine, &F_One);
    EXPECT_FALSE(Display_Error_Occurred);
}

TEST_F(FunctionRegistryTest, FinalizeEmptiesTheRegistryForTheNextStart) {
    Function_Add("alpha", F_One, 0, false);
    Function_Add("beta", F_One, 0, false);
    FINALIZE_Code_Function();
    EXPECT_EQ(the_numb, 0);
    EXPECT_EQ(the_functions_max, 0);
    EXPECT_EQ(the_functions, nullptr);
    int id = 0;
    EXPECT_FALSE(Code_Function_Find("alpha", &id));

    // Registered in the reverse order, so a leftover lookup entry would give alpha its old index 0
    // instead of 1.
    Function_Add("beta", F_Two, 0, false);
    Function_Add("alpha", F_One, 0, false);
    EXPECT_EQ(ErrorCount(), 0);
    ASSERT_TRUE(Code_Function_Find("alpha", &id));
    EXPECT_EQ(id, 1);
}

TEST_F(FunctionRegistryTest, ConstantsNameAssets) {
    Function_Add("@@throw@@", F_One, 1, false);
    Function_Add("sqrt", F_One, 1, false);
    Script_Main_names_lookup["scr_player"] = 7;

    RValue out{};
    out.kind = VALUE_UNDEFINED;
    // A failed constant lookup still writes its output: a real -1 replaces the undefined value.
    EXPECT_FALSE(Code_Constant_Find("spr_missing", &out));
    EXPECT_EQ(out.kind, static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(out.val, -1.0);

    // Internal routines are no assets.
    EXPECT_FALSE(Code_Constant_Find("@@throw@@", &out));
    EXPECT_EQ(out.val, -1.0);

    ASSERT_TRUE(Code_Constant_Find("sqrt", &out));
    EXPECT_EQ(out.kind, static_cast<uint32_t>(VALUE_REF));
    EXPECT_EQ(RefTypeOf(out.v64), 0x1000005u);
    // The internal routine took index 0, so sqrt is 1.
    EXPECT_EQ(RefIndexOf(out.v64), 1);

    // A script's constant carries its script id, so that calls through it reach the
    // script and not the built-in with the same number.
    ASSERT_TRUE(Code_Constant_Find("scr_player", &out));
    EXPECT_EQ(RefTypeOf(out.v64), 0x1000005u);
    // Scripts and built-ins share one reference type, so only the index tells them apart: 100000 +
    // 7 here.
    EXPECT_EQ(RefIndexOf(out.v64), 100007);

    int type = -5;
    // Unlike Code_Function_Find, a miss here is told by the return value alone and leaves the
    // output as it was.
    EXPECT_EQ(ResourceGetTypeIndex("nothing", &type), -1);
    EXPECT_EQ(type, -5);
}

}  // namespace
