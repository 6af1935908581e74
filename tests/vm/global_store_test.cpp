// The global store: globals by slot with their property flags, the method value
// of a built-in function's name, and the globals section of a saved game written
// and read back, including sections that lie about their counts.
#include "variable_fixture.h"

#include "io/buffer.h"
#include "core/device_log.h"
#include "runner/vari_load.h"
#include "vm/function_registry.h"

#include <cstring>
#include <vector>

namespace {

using varfix::Num;
using varfix::VariableTest;

// Installed by Load in place of the device log hook, so the messages a refused section produces
// are dropped.
void DiscardLog(const char*) {}
// The method test compares only this function's address with the one stored in the script
// reference, so the result set here is not checked.
void GlobalFunction(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result.val = 99;
    result.kind = VALUE_REAL;
}

class GlobalStoreTest : public VariableTest {
protected:
    void SetUp() override {
        VariableTest::SetUp();
        m_savedGlobals = g_nGlobalVariables;
        // The hand-built sections below start with the same 3, which gets them past the first
        // count and on to the field under test.
        g_nGlobalVariables = 3;
    }
    void TearDown() override {
        g_nGlobalVariables = m_savedGlobals;
        VariableTest::TearDown();
    }

    // Takes over the caller's reference: v is released once the global has been written, so a
    // string or array passed in must not be freed again by the test.
    void Set(const char* name, RValue v) {
        Variable_Global_SetVar(Slot(name), ARRAY_INDEX_NO_INDEX, &v);
        FREE_RValue(&v);
    }
    // Gives the global object's own cell, not a copy, so tests can change its flags in place; it
    // is null while the global does not exist.
    RValue* Cell(const char* name) { return g_pGlobal->InternalReadZZVar(Slot(name)); }

    std::vector<uint8_t> Save() {
        IBuffer buffer;
        Variable_Global_Serialise(&buffer);
        // Copies up to the write position only, so unused buffer space never enters the byte
        // comparisons.
        return std::vector<uint8_t>(buffer.m_pData, buffer.m_pData + buffer.m_Position);
    }
    // Reads a section back with errors shown (not thrown), so that a refusal
    // can be seen as a false result and a shown message.
    bool Load(std::vector<uint8_t> bytes, bool restoreObjects, std::string* shown) {
        IBuffer buffer(bytes.data(), static_cast<int>(bytes.size()), eBuffer_Format_Fixed, 1, false);
        g_fGameCodeLoaded = false;
        DeviceLogHook saved = SetDeviceLogHook(DiscardLog);
        const bool ok = Variable_Global_DeSerialise(&buffer, restoreObjects);
        SetDeviceLogHook(saved);
        // Set to true rather than to a remembered value, so Load counts on the flag being true
        // when it is called.
        g_fGameCodeLoaded = true;
        *shown = Display_Error_Occurred ? LastErrorMessage() : "";
        // Must come after the message is copied out; without it, an error from one load would
        // still be reported by the next one in the same test.
        ResetShownErrors();
        New_Room = ROOM_NONE;
        return ok;
    }

    static void PutS32(std::vector<uint8_t>& bytes, int32_t n) {
        uint8_t b[4];
        std::memcpy(b, &n, 4);
        bytes.insert(bytes.end(), b, b + 4);
    }

    int32_t m_savedGlobals = 0;
};

TEST_F(GlobalStoreTest, AFirstWriteGivesFlagsSevenAndLaterWritesKeepTheCellsFlags) {
    Set("hp", Num(1));
    ASSERT_NE(Cell("hp"), nullptr);
    EXPECT_EQ(Cell("hp")->flags, 7u);
    // Any value other than 7 would do: a later write that set the default flags again would then
    // show.
    Cell("hp")->flags = 5;
    Set("hp", Num(2));
    EXPECT_EQ(Cell("hp")->val, 2);
    EXPECT_EQ(Cell("hp")->flags, 5u);
}

TEST_F(GlobalStoreTest, AnUnreadGlobalIsCreatedUnsetAndABuiltInFunctionsNameReadsAsItsMethod) {
    RValue result{};
    result.kind = VALUE_UNSET;
    Variable_Global_GetVar(Slot("score"), ARRAY_INDEX_NO_INDEX, &result, false, false);
    EXPECT_EQ(KindOf(result), VALUE_UNSET);
    ASSERT_NE(Cell("score"), nullptr);  // it exists now, unset
    EXPECT_EQ(KindOf(*Cell("score")), VALUE_UNSET);

    FINALIZE_Code_Function();
    Function_Add("global_store_test_function", GlobalFunction, 0, false);
    const int32_t slot = Code_Variable_FindAlloc_Slot_From_Name(nullptr, "global_store_test_function");
    RValue method{};
    method.kind = VALUE_UNSET;
    EXPECT_TRUE(Variable_Global_GetVar(slot, ARRAY_INDEX_NO_INDEX, &method, false, false));
    // Stops the test before pObj is read from a value that may not hold an object.
    ASSERT_EQ(KindOf(method), VALUE_OBJECT);
    ASSERT_EQ(method.pObj->m_kind, OBJECT_KIND_SCRIPTREF);
    EXPECT_EQ(static_cast<CScriptRef*>(method.pObj)->m_callCpp, &GlobalFunction);
    FINALIZE_Code_Function();
}

TEST_F(GlobalStoreTest, ASectionIsWrittenAndReadBackByteForByte) {
    Set("hp", Num(3.5));
    RValue text{};
    text.kind = VALUE_UNDEFINED;
    ZZCreateString(&text, "hello");
    Set("member", text);
    Set("arr", Array({1, 2, 3}));
    RValue big{};
    big.kind = VALUE_INT64;
    // Needs more than 32 bits, so a value cut to an int32 on the way would come back as 0.
    big.v64 = 1ll << 40;
    Set("score", big);
    // Flag n belongs to slot 100000 + n, so this one is asked for below as slot 100003.
    globdecl.m_pFlags[3] = 1;

    const std::vector<uint8_t> saved = Save();
    // The fixed part: two counts, 10,000 flags, the record count.
    ASSERT_GT(saved.size(), 40012u);
    int32_t count = 0;
    // Two 4-byte counts and 10,000 4-byte flags put the record count at 8 + 40000 = 40008; the
    // four records are hp, member, arr and score.
    std::memcpy(&count, saved.data() + 40008, 4);
    EXPECT_EQ(count, 4);

    // Change everything, then load the section over it.
    Set("hp", Num(-1));
    Set("arr", Num(0));
    Set("score", Num(0));
    globdecl.m_pFlags[3] = 0;
    std::string shown;
    ASSERT_TRUE(Load(saved, true, &shown)) << shown;
    EXPECT_EQ(shown, "");
    EXPECT_EQ(Cell("hp")->val, 3.5);
    EXPECT_STREQ(RValue_StringText(*Cell("member")), "hello");
    ASSERT_EQ(KindOf(*Cell("arr")), VALUE_ARRAY);
    EXPECT_EQ(Cell("arr")->pRefArray->m_length, 3);
    EXPECT_TRUE(Variable_Global_Declared(100003));
    // Saving again also covers what the checks above leave out, such as the array's elements and
    // the int64.
    EXPECT_EQ(Save(), saved);
}

TEST_F(GlobalStoreTest, StructsAreKeptUnlessObjectsAreRestored) {
    RValue obj{};
    obj.kind = VALUE_OBJECT;
    obj.pObj = NewStruct();
    Variable_Global_SetVar(Slot("member"), ARRAY_INDEX_NO_INDEX, &obj);
    const std::vector<uint8_t> saved = Save();
    std::string shown;
    ASSERT_TRUE(Load(saved, false, &shown));
    EXPECT_EQ(Cell("member")->pObj, obj.pObj);
    ASSERT_TRUE(Load(saved, true, &shown));
    // A section carries no struct: restored objects come back without one.
    EXPECT_EQ(KindOf(*Cell("member")), VALUE_OBJECT);
    EXPECT_EQ(Cell("member")->pObj, nullptr);
}

TEST_F(GlobalStoreTest, SectionsThatDoNotFitAreRefusedWithoutTouchingAnything) {
    Set("hp", Num(3));
    const std::vector<uint8_t> good = Save();

    std::vector<uint8_t> otherGame = good;
    int32_t otherCount = 4;
    std::memcpy(otherGame.data(), &otherCount, 4);

    std::vector<uint8_t> hugeFlags;
    PutS32(hugeFlags, 3);
    // As a byte size this is 0x7FFFFFF0 * 4 = 0x1FFFFFFC0, which a 32-bit product would cut to
    // -64, a size that seems to fit any buffer.
    PutS32(hugeFlags, 0x7FFFFFF0);
    PutS32(hugeFlags, 0);

    std::vector<uint8_t> hugeRecords;
    PutS32(hugeRecords, 3);
    PutS32(hugeRecords, 0);
    // Claims a billion records with only four bytes following, so the count has to be held against
    // the bytes left.
    PutS32(hugeRecords, 1000000000);
    PutS32(hugeRecords, Slot("hp"));

    // The header and flags are intact here, so the fault only appears at the record; values
    // applied while reading would already have changed the store.
    std::vector<uint8_t> cutRecord(good.begin(), good.end() - 4);  // the last value loses its bytes

    std::vector<uint8_t> negative;
    PutS32(negative, 3);
    PutS32(negative, -1);

    for (const auto* bytes : {&otherGame, &hugeFlags, &hugeRecords, &cutRecord, &negative}) {
        // Both hp and flag 5 differ from what the good section holds (3 and unset), so even a
        // partly applied load would be noticed.
        Set("hp", Num(8));
        globdecl.m_pFlags[5] = 1;
        std::string shown;
        EXPECT_FALSE(Load(*bytes, true, &shown));
        EXPECT_EQ(shown, "Save game format has changed");
        EXPECT_EQ(Cell("hp")->val, 8);
        // The flag array must not have been resized to the section's own count either.
        EXPECT_EQ(globdecl.m_length, 10000);
        EXPECT_TRUE(Variable_Global_Declared(100005));
    }
}

TEST_F(GlobalStoreTest, AnotherVariableCountIsReportedAndRestoredAnyway) {
    Set("hp", Num(3));
    const std::vector<uint8_t> saved = Save();
    // The message is the same as for a refused section, so only the true result and the restored
    // hp tell the two apart.
    Set("score", Num(1));  // one more global than the save knows
    Set("hp", Num(0));
    std::string shown;
    EXPECT_TRUE(Load(saved, true, &shown));
    EXPECT_EQ(shown, "Save game format has changed");
    EXPECT_EQ(Cell("hp")->val, 3);
}

TEST_F(GlobalStoreTest, DeclaredFlagsAnswerOnlyForUserSlotsInRange) {
    globdecl.m_pFlags[0] = 1;
    EXPECT_TRUE(Variable_Global_Declared(100000));
    EXPECT_FALSE(Variable_Global_Declared(99999));
    // Less 100000, the slots 99999 and 110000 give indexes -1 and 10000, just outside the flags 0
    // to 9999.
    EXPECT_FALSE(Variable_Global_Declared(-1));
    EXPECT_FALSE(Variable_Global_Declared(110000));
}

}  // namespace
