// Scripts: the script table and its lookups, running by id, the script built-ins
// and the global scripts.
#include "runtime_fixture.h"

#include "core/array.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "vm/code.h"
#include "vm/exception.h"
#include "vm/function_objects.h"
#include "vm/function_registry.h"
#include "vm/interpreter.h"
#include "vm/script.h"

#include <string>
#include <vector>

namespace {

// Starts a small built game and checks how scripts are found, named and run from native code.
// Scripts are addressed by 100000 plus their slot, while smaller numbers handed to the execute
// calls pick an entry in the built-in function table. Most tests begin with StartScriptGame, which
// fills the slots and registers F_Record; that built-in copies what it receives into g_seen, where
// the test reads it back. The runtime's globals are shared with the tests, so a test that plants a
// value in one clears it before ending.
RValue Real(double d) {
    RValue v;
    v.val = d;
    v.flags = 0;
    v.kind = VALUE_REAL;
    return v;
}

RValue Undefined() {
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_UNDEFINED;
    return v;
}

// Copies the characters into a std::string, so the text can still be compared after the value is
// freed. A value without text gives a marker instead of a null pointer, which std::string can't be
// built from.
std::string Text(const RValue& v) {
    const char* t = RValue_StringText(v);
    return t != nullptr ? t : "<not a string>";
}

// What the recording built-in saw.
struct Seen {
    // Starts at -1 so that a built-in that never ran can be told from one called with 0 arguments.
    int argc = -1;
    std::vector<double> args;
    RFunction* running = nullptr;
    int32_t constructorFlag = -1;
};
// Global because F_Record is registered as a plain function and has no other way to reach the
// running test. StartScriptGame resets it.
Seen g_seen;

void F_Record(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    g_seen.argc = argc;
    g_seen.args.clear();
    // Reads the double of each argument without checking its kind, so the tests pass it real
    // numbers only.
    for (int i = 0; i < argc; ++i) g_seen.args.push_back(args[i].val);
    // Sampled during the call, because g_pFunction is back to null once Script_Perform returns.
    g_seen.running = g_pFunction;
    g_seen.constructorFlag = g_ZZCConstructorCalledFromNew;
    // A fixed value that the callers look for, to show that the built-in's result reaches them.
    result = Real(99.0);
}

class ScriptTest : public RuntimeTest {
protected:
    // A game with scripts in slots 0, 1 and 3 (slot 2 empty); names as the build
    // tools write them.
    void StartScriptGame() {
        // Code entries and script slots are numbered separately. The broken code is the third
        // entry, index 2, but its script sits in slot 3 because the missing script takes slot 2.
        vqgame::GameWriter w;
        const int answer = w.AddCode("vql_Script_answer", "push.i 42\nconv.i.v\nret.v\n");
        const int empty = w.AddCode("vql_Script_empty", "");
        // Divides 1 by 0, so running slot 3 fails.
        const int broken = w.AddCode("vql_Script_broken", "push.i 1\npush.i 0\ndiv.i.i\nconv.i.v\nret.v\n");
        w.AddScript("vql_Script_answer", answer);
        w.AddScript("empty", empty);
        w.AddMissingScript();
        w.AddScript("answer", broken);
        ASSERT_TRUE(StartGame(w)) << ConsoleCapture::All();
        // Taken before Function_Add: the count of functions so far is the index the new entry
        // gets. Reading it afterwards would point one past the entry.
        m_record = the_numb;
        Function_Add("script_test_record", F_Record, -1, true);
        g_seen = Seen{};
    }
    int m_record = -1;
};

}  // namespace

TEST_F(ScriptTest, MissingSlotsAndNames) {
    StartScriptGame();
    // The empty slot is counted, so three real scripts give 4.
    EXPECT_EQ(Script_Number(), 4);
    EXPECT_EQ(Script_Data(2), nullptr);
    EXPECT_EQ(Script_Main_names[2], "Missing Func");
    // A bare slot number isn't a script id. Slot 3 exists only as 100003, 100002 names the empty
    // slot, and 4 is past the last slot.
    EXPECT_FALSE(Script_Exists(2));
    EXPECT_FALSE(Script_Exists(100002));
    EXPECT_TRUE(Script_Exists(100003));
    EXPECT_FALSE(Script_Exists(4));
    EXPECT_STREQ(Script_Id_Name(2), "<undefined>");
    EXPECT_STREQ(Script_Id_Name(100000), "answer");  // the prefix is dropped
    EXPECT_STREQ(Script_Id_Name(1), "empty");
    // Script_Find compares the stored name, prefix included, and returns the bare slot;
    // Script_Find_Id returns 100000 plus the slot.
    EXPECT_EQ(Script_Find("vql_Script_answer"), 0);
    // The placeholder name of an empty slot can't be looked up, although it is stored in the name
    // table.
    EXPECT_EQ(Script_Find("Missing Func"), -1);
    // Both "vql_Script_answer" and "answer" match; the higher index wins.
    EXPECT_EQ(Script_Find_Id("answer"), 100003);
    EXPECT_EQ(Script_Find_Id("empty"), 100001);
    EXPECT_EQ(Script_Find_Id("nothing"), -1);
    std::vector<int32_t> list;
    Script_List(list);
    // The list also gives the id of the empty slot, so a caller must still ask Script_Exists about
    // each entry.
    EXPECT_EQ(list, (std::vector<int32_t>{100000, 100001, 100002, 100003}));
    // Maps a code index back to its script: code 2 belongs to the script in slot 3. An index no
    // script uses gives null.
    EXPECT_EQ(Script_FindCompileIndex(2), Script_Data(3));
    EXPECT_EQ(Script_FindCompileIndex(7), nullptr);
    EXPECT_EQ(Script_FindCompileIndex(2), Script_Data(3));  // answered from the cache
}

TEST_F(ScriptTest, PerformRunsScriptsAndBuiltIns) {
    StartScriptGame();
    RValue result = Undefined();
    RValue args[2] = {Real(1.0), Real(2.0)};
    // Recognisable values for the argument globals, so the checks after the runs can tell that
    // each call restored them.
    Argument = nullptr;
    g_ArgumentCount = 7;
    EXPECT_TRUE(Script_Perform(100000, nullptr, nullptr, 0, &result, args));
    // The number may come back as a real or as a 32-bit integer, since the script pushes an
    // integer 42, so the check reads the field that matches the kind.
    EXPECT_EQ(KindOf(result) == VALUE_REAL ? result.val : static_cast<double>(result.v32), 42.0);
    FREE_RValue(&result);

    // A script whose code holds nothing runs nothing and succeeds.
    const int32_t execs = g_execCount;
    EXPECT_TRUE(Script_Perform(100001, nullptr, nullptr, 2, &result, args));
    EXPECT_EQ(g_execCount, execs);
    // The argument block is put back.
    EXPECT_EQ(Argument, nullptr);
    EXPECT_EQ(g_ArgumentCount, 7);

    // A built-in by its index, with g_pFunction pointing at it while it runs.
    EXPECT_TRUE(Script_Perform(m_record, nullptr, nullptr, 2, &result, args));
    EXPECT_EQ(g_seen.argc, 2);
    EXPECT_EQ(g_seen.running, &the_functions[m_record]);
    EXPECT_EQ(g_pFunction, nullptr);
    EXPECT_EQ(result.val, 99.0);

    EXPECT_FALSE(Script_Perform(100002, nullptr, nullptr, 0, &result, args));  // empty slot
    // An index past the end of the function table is refused with false, just like an empty slot.
    EXPECT_FALSE(Script_Perform(the_numb + 5, nullptr, nullptr, 0, &result, args));
    g_ArgumentCount = 0;
}

TEST_F(ScriptTest, AFailedScriptLeavesItsReportPrefixed) {
    StartScriptGame();
    // Silences error display while the division by zero runs. It is switched back before the
    // assertions, so that a failing check can't leave it on for later tests.
    g_fSuppressErrors = true;
    RValue result = Undefined();
    const bool ran = Script_Perform(100003, nullptr, nullptr, 0, &result, static_cast<RValue*>(nullptr));
    g_fSuppressErrors = false;
    EXPECT_FALSE(ran);
    ASSERT_NE(Code_Error_String, nullptr);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // report begins with the prefix.
    EXPECT_EQ(std::string(Code_Error_String->Get()).rfind("In script answer:\n", 0), 0u) << Code_Error_String->Get();
    FREE_RValue(&result);
}

TEST_F(ScriptTest, ScriptExecuteCallsBuiltInsAndScripts) {
    StartScriptGame();
    RValue result = Undefined();
    // The first argument picks what to call and the rest are passed on, so three arguments here
    // become two, 5 and 6, for the built-in.
    RValue args[3] = {Real(m_record), Real(5.0), Real(6.0)};
    F_ScriptExecute(result, nullptr, nullptr, 3, args);
    EXPECT_EQ(g_seen.argc, 2);
    EXPECT_EQ(g_seen.args, (std::vector<double>{5.0, 6.0}));
    // The flag reads 1 inside the called function and 0 again once the call has returned.
    EXPECT_EQ(g_seen.constructorFlag, 1);
    EXPECT_EQ(g_ZZCConstructorCalledFromNew, 0);
    EXPECT_EQ(result.val, 99.0);

    RValue script[1] = {Real(100000)};
    // Turns the number into a script reference. Kind and payload have to change together, because
    // v64 now holds the packed reference and no longer a double.
    script[0].kind = VALUE_REF;
    script[0].v64 = MakeRef(REFID_SCRIPT, 100000);
    F_ScriptExecute(result, nullptr, nullptr, 1, script);
    EXPECT_EQ(KindOf(result) == VALUE_REAL ? result.val : static_cast<double>(result.v32), 42.0);
    FREE_RValue(&result);
}

namespace {

// The message of the error a built-in raised, thrown or shown.
template <typename F>
std::string ErrorOf(F call) {
    // Both flags are cleared first, so that an earlier error isn't taken for one raised by this
    // call.
    aborterror = false;
    Display_Error_Occurred = false;
    try {
        call();
    } catch (const ZZVQLException& e) {
        return e.Message();
    }
    return Display_Error_Occurred ? LastErrorReport() : std::string();
}

}  // namespace

TEST_F(ScriptTest, ScriptExecuteOfAMissingScriptIsAnError) {
    StartScriptGame();
    RValue result = Undefined();
    RValue args[1] = {Real(100002)};
    // A value other than 0 or 1, so the check below shows that the error path leaves the caller's
    // flag as it was and doesn't just zero it.
    g_ZZCConstructorCalledFromNew = 5;
    EXPECT_NE(ErrorOf([&] { F_ScriptExecute(result, nullptr, nullptr, 1, args); })
                  .find("Trying to execute non-existing script."),
              std::string::npos);
    EXPECT_EQ(g_ZZCConstructorCalledFromNew, 5);
    g_ZZCConstructorCalledFromNew = 0;
}

TEST_F(ScriptTest, ScriptExecuteExtTakesArgumentsFromAnArray) {
    StartScriptGame();
    RValue array = Undefined();
    array.kind = VALUE_ARRAY;
    array.pRefArray = ARRAY_RefAlloc();
    // Fills the array with 10, 11, 12, 13 and 14, so each value tells which index it came from.
    for (int i = 0; i < 5; ++i) {
        RValue v = Real(10.0 + i);
        SET_RValue_Array(&array, &v, nullptr, i);
    }
    RValue result = Undefined();
    // Offset 2 and count 10 ask for more than the five elements hold. The count is cut to the
    // three that remain, giving 12, 13 and 14.
    RValue args[4] = {Real(m_record), array, Real(2.0), Real(10.0)};
    F_ScriptExecuteExt(result, nullptr, nullptr, 4, args);
    EXPECT_EQ(g_seen.args, (std::vector<double>{12.0, 13.0, 14.0}));
    // Without offset and count the whole array is passed. With no array either, the function is
    // called with no arguments.
    F_ScriptExecuteExt(result, nullptr, nullptr, 2, args);
    EXPECT_EQ(g_seen.argc, 5);
    F_ScriptExecuteExt(result, nullptr, nullptr, 1, args);
    EXPECT_EQ(g_seen.argc, 0);

    // An offset past the end is an error, unlike a count that is too large. The report gives the
    // array length, 5, as the upper bound.
    args[2] = Real(6.0);
    EXPECT_NE(ErrorOf([&] { F_ScriptExecuteExt(result, nullptr, nullptr, 3, args); })
                  .find("array base offset 6 is out of range 0..5"),
              std::string::npos);
    args[2] = Real(-1.0);
    EXPECT_NE(ErrorOf([&] { F_ScriptExecuteExt(result, nullptr, nullptr, 3, args); })
                  .find("array base offset -1 is out of range 0..5"),
              std::string::npos);
    RValue notArray[2] = {Real(m_record), Real(3.0)};
    EXPECT_NE(ErrorOf([&] { F_ScriptExecuteExt(result, nullptr, nullptr, 2, notArray); })
                  .find("script_execute_ext : argument 2 is not an array"),
              std::string::npos);
    FREE_RValue(&array);
    FREE_RValue(&result);
}

TEST_F(ScriptTest, ScriptExistsAndGetName) {
    StartScriptGame();
    RValue result = Undefined();
    RValue ref = Undefined();
    ref.kind = VALUE_REF;
    ref.v64 = MakeRef(REFID_SCRIPT, 100003);
    F_ScriptExists(result, nullptr, nullptr, 1, &ref);
    EXPECT_EQ(result.val, 1.0);
    // A well-formed reference to the empty slot still answers 0.
    ref.v64 = MakeRef(REFID_SCRIPT, 100002);
    F_ScriptExists(result, nullptr, nullptr, 1, &ref);
    EXPECT_EQ(result.val, 0.0);

    ref.v64 = MakeRef(REFID_SCRIPT, 100000);
    F_ScriptGetName(result, nullptr, nullptr, 1, &ref);
    EXPECT_EQ(Text(result), "answer");
    FREE_RValue(&result);
    // A number below 100000 is looked up among the built-ins, so the registered name comes back.
    RValue builtin = Real(m_record);
    F_ScriptGetName(result, nullptr, nullptr, 1, &builtin);
    EXPECT_EQ(Text(result), "script_test_record");
    FREE_RValue(&result);
    RValue none = Real(-1.0);
    F_ScriptGetName(result, nullptr, nullptr, 1, &none);
    EXPECT_EQ(Text(result), "<undefined>");
    FREE_RValue(&result);
}

TEST_F(ScriptTest, LocalsObjects) {
    StartScriptGame();
    // A request for no locals gives null instead of an empty object, so callers must expect it.
    EXPECT_EQ(ZZAllocLocalStackNew(0), nullptr);
    ZZObjectBase* locals = ZZAllocLocalStackNew(3);
    ASSERT_NE(locals, nullptr);
    EXPECT_STREQ(locals->m_class, "Locals");
    EXPECT_EQ(locals->m_kind, OBJECT_KIND_STRUCT);
}

TEST_F(ScriptTest, GlobalScriptsStopWhenTheGameEnds) {
    vqgame::GameWriter w;
    const int one = w.AddCode("vql_GlobalScript_one", "exit");
    const int two = w.AddCode("vql_GlobalScript_two", "exit");
    w.AddGlobalScript(one);
    w.AddGlobalScript(two);
    ASSERT_TRUE(StartGame(w));
    ASSERT_NE(g_ppGlobalScripts[1], nullptr);
    // Preparing again with the game's end requested runs none of them.
    const int32_t execs = g_execCount;
    // The end of the game is requested before preparing. Script_Prepare still returns true, but
    // the entries filled at load become null and the execution count stays put.
    New_Room = ROOM_ENDGAME;
    EXPECT_TRUE(Script_Prepare());
    // Withdraws the request, so it doesn't outlive the check.
    New_Room = ROOM_NONE;
    EXPECT_EQ(g_execCount, execs);
    EXPECT_EQ(g_ppGlobalScripts[0], nullptr);
    EXPECT_EQ(g_ppGlobalScripts[1], nullptr);
    EXPECT_NE(JS_Standard_Builtin_Function_Prototype, nullptr);
}

TEST_F(ScriptTest, AGlobalScriptThatComparesOnAnEmptyStackIsRefusedByName) {
    // Its first instruction would read the frame below it as two values.
    vqgame::GameWriter w;
    // The comparison needs two values and is the first instruction, so nothing has been pushed
    // yet. That is why the report names offset 0.
    const int bad = w.AddCode("vql_GlobalScript_bad", "cmp.v.v eq\nbf out\nout:\nexit");
    const int good = w.AddCode("vql_GlobalScript_good", "push.i 7\nconv.i.v\npop.v.v global.seven\nexit");
    w.AddGlobalScript(bad);
    w.AddGlobalScript(good);
    StartGame(w);
    EXPECT_NE(LastErrorReport().find("Code vql_GlobalScript_bad refused: an instruction takes more from the stack "
                                     "than the code put there at code offset 0"),
              std::string::npos)
        << LastErrorReport();
}
