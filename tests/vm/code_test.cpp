// Code entries: the entry table, entries read from code records of the game data,
// the execution entry and the statics and toString helpers.
#include "vm/code.h"

#include "code_fixture.h"
#include "core/arguments.h"
#include "core/builtin_variables.h"
#include "core/gc_containers.h"
#include "core/object.h"
#include "core/ref_string.h"
#include "error_capture.h"
#include "core/game_data.h"
#include "vm/debug_hooks.h"
#include "vm/interpreter.h"
#include "vm/struct_prototypes.h"
#include "vm/vm_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Saves and restores the game-data globals and the entry table around a test.
class CodeTest : public ::testing::Test {
protected:
    // Only the pointers and counts are saved, not what they point at, so a test may aim these
    // globals at its own local vectors. The entry table starts out null and empty, which makes the
    // first Code_CreateEntry allocate it. The debug globals keep the values they had, and only the
    // debug-file test sets them.
    void SetUp() override {
        m_base = g_pWADBaseAddress;
        m_length = g_nWADFileLength;
        m_compiled = g_fCompiledToVM;
        m_option = g_subFunctionsOption;
        m_table = g_ppZZCode;
        m_count = g_nZZCode;
        m_debugBase = g_pDEBUGBaseAddress;
        m_debugLength = g_nDEBUGFileLength;
        m_debugInfo = g_ppDebugInfo;
        m_debugInfoIndex = g_pDebugInfoIndex;
        m_debugInfoIndexCount = g_nDebugInfoIndex;
        m_debugInfoCount = g_nDebugInfo;
        m_debugScript = g_ppDebugScript;
        m_debugScriptCount = g_nDebugScript;
        m_entries = g_ppCodeEntries;
        m_capacity = g_nCodeEntries;
        m_used = g_nCodeCurrEntry;
        g_ppCodeEntries = nullptr;
        g_nCodeEntries = 0;
        g_nCodeCurrEntry = 0;
        g_fCompiledToVM = true;
        ResetShownErrors();
    }
    void TearDown() override {
        // The entries and the table have to go before the saved pointers are put back, or the
        // test's own table would be lost. Slots made from index -1 hold null, which delete
        // accepts.
        for (int i = 0; i < g_nCodeCurrEntry; ++i) delete g_ppCodeEntries[i];
        MemoryManager::Free(g_ppCodeEntries);
        g_ppCodeEntries = m_entries;
        g_nCodeEntries = m_capacity;
        g_nCodeCurrEntry = m_used;
        g_pWADBaseAddress = m_base;
        g_nWADFileLength = m_length;
        g_fCompiledToVM = m_compiled;
        g_subFunctionsOption = m_option;
        g_ppZZCode = m_table;
        g_nZZCode = m_count;
        g_pDEBUGBaseAddress = m_debugBase;
        g_nDEBUGFileLength = m_debugLength;
        g_ppDebugInfo = m_debugInfo;
        g_pDebugInfoIndex = m_debugInfoIndex;
        g_nDebugInfoIndex = m_debugInfoIndexCount;
        g_nDebugInfo = m_debugInfoCount;
        g_ppDebugScript = m_debugScript;
        g_nDebugScript = m_debugScriptCount;
    }

    // The globals point straight into the vector, so it must outlive every use of the image and
    // must not be resized. A later Put writes in place and is seen through the same pointer.
    void UseImage(std::vector<uint8_t>& image) {
        g_pWADBaseAddress = image.data();
        g_nWADFileLength = image.size();
    }
    // Copying bytes lets a field sit at any offset without alignment. Nothing checks the range, so
    // at plus the size of T must stay within the image.
    template <typename T>
    static void Put(std::vector<uint8_t>& image, size_t at, T value) {
        std::memcpy(image.data() + at, &value, sizeof value);
    }

    // The saved globals, in the order SetUp reads them.
    uint8_t* m_base;
    size_t m_length;
    bool m_compiled;
    uint32_t m_option;
    uint32_t* m_table;
    int32_t m_count;
    uint8_t* m_debugBase;
    size_t m_debugLength;
    uint32_t* m_debugInfo;
    int32_t* m_debugInfoIndex;
    int32_t m_debugInfoIndexCount;
    int32_t m_debugInfoCount;
    uint32_t* m_debugScript;
    int32_t m_debugScriptCount;
    CCode** m_entries;
    int32_t m_capacity;
    int32_t m_used;
};

// The first entry allocates room for g_nZZCode slots, here 4. A full table then grows by half its
// size: the fifth entry makes it 4 + 2 = 6, and the seventh 6 + 3 = 9.
TEST_F(CodeTest, TableGrowsFromTheCodeCountByHalves) {
    g_nZZCode = 4;
    std::vector<int32_t> capacities;
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(Code_CreateEntry(0xFFFFFFFFu, false), i);  // index -1: a slot holding null
        capacities.push_back(g_nCodeEntries);
    }
    EXPECT_EQ(capacities, (std::vector<int32_t>{4, 4, 4, 4, 6, 6, 9}));
    // Slot 0 exists but holds null. Index 7 lies within the capacity of 9 yet past the seven used
    // slots, so the lookup has to be bounded by the used count.
    EXPECT_EQ(Code_GetEntry(0), nullptr);
    EXPECT_EQ(Code_GetEntry(-1), nullptr);
    EXPECT_EQ(Code_GetEntry(7), nullptr);
}

// Half of zero is still zero, so growth by halves alone would never make room here. The second
// entry shows that the table can go on growing from its first size.
TEST_F(CodeTest, EmptyCodeCountStillGivesTheTableRoom) {
    g_nZZCode = 0;
    EXPECT_EQ(Code_CreateEntry(0xFFFFFFFFu, false), 0);
    EXPECT_EQ(Code_CreateEntry(0xFFFFFFFFu, false), 1);
    EXPECT_GE(g_nCodeEntries, 2);
}

TEST_F(CodeTest, EntriesAreMadeOnlyForBytecode) {
    g_nZZCode = 1;
    g_fCompiledToVM = false;
    // Without bytecode the call still uses up an index, and its slot stays null. The next entry is
    // therefore number 1.
    EXPECT_EQ(Code_CreateEntry(0, false), 0);
    EXPECT_EQ(Code_GetEntry(0), nullptr);
    g_fCompiledToVM = true;
    const int32_t before = g_TotalCodeBlocks;
    EXPECT_EQ(Code_CreateEntry(0, true), 1);
    ASSERT_NE(Code_GetEntry(1), nullptr);
    EXPECT_EQ(Code_GetEntry(1)->m_kind, CODE_KIND_BYTECODE_FLAGGED);
    EXPECT_EQ(g_TotalCodeBlocks, before + 1);
    // A new entry goes to the head of the code list.
    EXPECT_EQ(g_pFirstCode, Code_GetEntry(1));
}

// Creation code made through the table has no other owner: the end of a run
// must take it off the code list, or the next run's walks over the list (the
// debugger's breakpoints) reach code whose bytes went with the last game.
TEST_F(CodeTest, EntriesMadeThroughTheTableGoAtTheEndOfARun) {
    g_nZZCode = 1;
    const int32_t before = g_TotalCodeBlocks;
    // The list may already hold code from elsewhere, so the test compares with the head and count
    // it found instead of expecting an empty list.
    CCode* const head = g_pFirstCode;
    EXPECT_EQ(Code_CreateEntry(0, false), 0);
    EXPECT_EQ(Code_CreateEntry(0xFFFFFFFFu, false), 1);
    EXPECT_EQ(Code_CreateEntry(0, false), 2);
    // Three slots were used but only two code blocks made, because index -1 creates no object.
    EXPECT_EQ(g_TotalCodeBlocks, before + 2);
    // This leaves the table null and its count zero, so TearDown finds nothing of it to delete a
    // second time.
    FINALIZE_Code_Main();
    EXPECT_EQ(g_pFirstCode, head);
    EXPECT_EQ(g_TotalCodeBlocks, before);
    EXPECT_EQ(g_ppCodeEntries, nullptr);
    EXPECT_EQ(g_nCodeCurrEntry, 0);
}

TEST_F(CodeTest, EntryReadsItsRecordInTheCurrentLayout) {
    std::vector<uint8_t> image(256, 0);
    // Record at 16: name at 200, 12 bytes of code at 100, 2 locals, argument word
    // 3 arguments with flag bits 101, first instruction at 4.
    Put<uint32_t>(image, 16, 200);
    Put<uint32_t>(image, 20, 12);
    Put<uint16_t>(image, 24, 2);
    // The count sits in the low bits and the flags in the top three: 5 << 13 is 0xA000, and with 3
    // arguments the word is 0xA003.
    Put<uint16_t>(image, 26, static_cast<uint16_t>(3 | (5 << 13)));
    // The code offset counts from the field that holds it, not from the start of the image: the
    // field is at 16 + 12 = 28, and 28 + 72 = 100.
    Put<int32_t>(image, 28, 100 - (16 + 12));
    Put<uint32_t>(image, 32, 4);
    // 15 characters and the terminator.
    std::memcpy(image.data() + 200, "vql_Script_move", 16);
    uint32_t table[1] = {16};
    UseImage(image);
    g_ppZZCode = table;
    g_nZZCode = 1;
    g_subFunctionsOption = 1;

    // The top bit of the index is a flag, not part of the number. It is cut off to give
    // m_CodeIndex 0 and kept in m_flags, where it joins the three argument flag bits: 0x80000000 |
    // 5.
    CCode code(static_cast<int>(0x80000000u), false);
    EXPECT_EQ(code.m_CodeIndex, 0);
    EXPECT_STREQ(code.m_pName, "vql_Script_move");
    ASSERT_NE(code.m_pVM, nullptr);
    EXPECT_EQ(code.m_pVM->m_pBuffer, image.data() + 100);
    EXPECT_EQ(code.m_pVM->m_size, 12);
    EXPECT_EQ(code.m_pVM->m_numLocals, 2);
    EXPECT_EQ(code.m_pVM->m_argumentWord, 3 | (5 << 13));
    EXPECT_EQ(code.m_offset, 4);
    EXPECT_EQ(code.m_locals, 2);
    EXPECT_EQ(code.m_args, 3);
    EXPECT_EQ(code.m_flags, static_cast<int32_t>(0x80000005u));
    EXPECT_EQ(code.m_kind, CODE_KIND_BYTECODE);
    EXPECT_EQ(code.m_pSource, nullptr);
    // The words belong to the image: destroying the entry leaves them alone.
}

// With the option at 0 a record is only two words, name and size, so the code starts at 8 + 8 =
// 16. The nonzero word put there is where the current layout keeps locals and arguments; zeros for
// both show that it was not read as such.
TEST_F(CodeTest, OlderLayoutStartsAtZeroWithNoLocalsOrArguments) {
    std::vector<uint8_t> image(64, 0);
    Put<uint32_t>(image, 8, 0);   // no name
    Put<uint32_t>(image, 12, 8);  // 8 bytes of code right after the record
    Put<uint32_t>(image, 16, 0x040F0001u);
    uint32_t table[1] = {8};
    UseImage(image);
    g_ppZZCode = table;
    g_nZZCode = 1;
    g_subFunctionsOption = 0;

    CCode code(0, false);
    EXPECT_EQ(code.m_pName, nullptr);
    EXPECT_EQ(code.m_pVM->m_pBuffer, image.data() + 16);
    EXPECT_EQ(code.m_pVM->m_size, 8);
    EXPECT_EQ(code.m_offset, 0);
    EXPECT_EQ(code.m_locals, 0);
    EXPECT_EQ(code.m_args, 0);
}

// The first record is whole, but its code would run from 28 to 1028 in a 64-byte image. The second
// starts at 60 and its 20 bytes would end at 80. Both entries still get a buffer object, with no
// bytes in it.
TEST_F(CodeTest, RecordsOutsideTheImageGiveNoCode) {
    std::vector<uint8_t> image(64, 0);
    Put<uint32_t>(image, 16, 0);
    Put<uint32_t>(image, 20, 1000);  // more code than the image holds
    Put<int32_t>(image, 28, 0);
    uint32_t table[2] = {16, 60};    // the second record runs past the end
    UseImage(image);
    g_ppZZCode = table;
    g_nZZCode = 2;
    g_subFunctionsOption = 1;
    for (int index : {0, 1}) {
        CCode code(index, false);
        ASSERT_NE(code.m_pVM, nullptr);
        EXPECT_EQ(code.m_pVM->m_size, 0) << index;
        EXPECT_EQ(code.m_pVM->m_pBuffer, nullptr) << index;
    }
}

// Code 0 is looked up in the index table, which gives slot 0 of the info table, which gives offset
// 8 in the debug file. The source text is found through its own offset table, at 32.
TEST_F(CodeTest, DebugFileGivesSourceAndLinePairs) {
    std::vector<uint8_t> image(64, 0);
    Put<uint32_t>(image, 16, 0);
    Put<uint32_t>(image, 20, 4);
    Put<int32_t>(image, 28, 4);
    uint32_t table[1] = {16};
    UseImage(image);
    g_ppZZCode = table;
    g_nZZCode = 1;
    g_subFunctionsOption = 1;

    std::vector<uint8_t> debug(64, 0);
    // The count is in 32-bit words, not pairs: 2 words are the 8 bytes expected below, starting
    // right after the count at 12.
    Put<uint32_t>(debug, 8, 2);  // one pair
    Put<uint32_t>(debug, 12, 0);
    Put<uint32_t>(debug, 16, 0);
    std::memcpy(debug.data() + 32, "x = 1;", 7);
    int32_t infoIndex[1] = {0};
    uint32_t infos[1] = {8};
    uint32_t scripts[1] = {32};
    g_pDEBUGBaseAddress = debug.data();
    g_nDEBUGFileLength = debug.size();
    g_pDebugInfoIndex = infoIndex;
    g_nDebugInfoIndex = 1;
    g_ppDebugInfo = infos;
    g_nDebugInfo = 1;
    g_ppDebugScript = scripts;
    g_nDebugScript = 1;

    CCode code(0, false);
    EXPECT_STREQ(code.m_pSource, "x = 1;");
    EXPECT_EQ(code.m_pSourceCopy, code.m_pSource);
    ASSERT_NE(code.m_pVMDebugInfo, nullptr);
    EXPECT_EQ(code.m_pVMDebugInfo->m_pBuffer, debug.data() + 12);
    EXPECT_EQ(code.m_pVMDebugInfo->m_size, 8);

    // A count that runs past the debug file gives no pairs.
    Put<uint32_t>(debug, 8, 1000);
    // The pairs are read when an entry is made, so the changed count needs a new entry. 1000 words
    // would be 4000 bytes in a file of 64.
    CCode cut(0, false);
    EXPECT_EQ(cut.m_pVMDebugInfo, nullptr);
}

TEST_F(CodeTest, IndexPastTheCodeCountHasNoBufferAndAnEmptySource) {
    g_nZZCode = 0;
    CCode code(5, false);
    EXPECT_EQ(code.m_pVM, nullptr);
    EXPECT_STREQ(code.m_pSource, "");
    // The result starts as 8 so that a run which wrote anything would show. Code_Execute reports
    // true even though there is nothing to run.
    RValue result = codefix::Real(8);
    EXPECT_TRUE(Code_Execute(nullptr, nullptr, &code, &result, 0));
    EXPECT_EQ(result.val, 8);  // nothing ran
}

TEST_F(CodeTest, ExecuteRunsBytecodeAndClearsTheErrorFlag) {
    auto code = codefix::MakeCode("push.d 3\nconv.d.v\nret.v");
    // Set beforehand, so that the false below can only come from the call.
    Code_Error_Occured = true;
    RValue result = codefix::Unset();
    EXPECT_TRUE(Code_Execute(nullptr, nullptr, code.get(), &result, 0));
    EXPECT_FALSE(Code_Error_Occured);
    ASSERT_EQ(KindOf(result), VALUE_REAL);
    EXPECT_EQ(result.val, 3);
}

// The way events run their code: the error flag cleared, bytecode run with the
// current arguments inside the profiler's span for the code, and the value the
// code returns released; an entry that is not bytecode with code words runs
// nothing and opens no span.
TEST_F(CodeTest, DroppedRunReleasesTheResultAndProfilesOnlyBytecodeThatRuns) {
    // The hooks are plain function pointers and their lambdas can capture nothing, so the counters
    // are static. They are reset by hand because they would keep their values if the test ran
    // again in the same process.
    static int pushes = 0, pops = 0, kind = -1, index = -1;
    pushes = pops = 0;
    const VMDebugHooks savedHooks = g_VMDebugHooks;
    g_VMDebugHooks.profilePush = [](int k, int i) { ++pushes, kind = k, index = i; };
    g_VMDebugHooks.profilePop = [] { ++pops; };
    RValue* const savedArgument = Argument;
    const int32_t savedCount = g_ArgumentCount;
    RValue arg = codefix::Unset();
    ZZCreateString(&arg, "returned");
    Argument = &arg;
    g_ArgumentCount = 1;
    VM_Set_Profiling(true);

    // The code returns its first argument, a counted string.
    const std::vector<uint32_t> returnsArgument =
        vqasm::Assemble("push.v arg.first\nret.v", {{"first", g_nStartGlobalVariables + 2}}).words;
    auto code = codefix::MakeCode(returnsArgument, 1);
    code->m_CodeIndex = 41;
    Code_Error_Occured = true;
    Code_ExecuteDropped(nullptr, nullptr, code.get());
    EXPECT_FALSE(Code_Error_Occured);
    // The return added a second reference to the string, and dropping the result took it away
    // again.
    EXPECT_EQ(arg.pRefString->m_refCount, 1);  // the returned copy was released
    EXPECT_EQ(pushes, 1);
    EXPECT_EQ(pops, 1);
    EXPECT_EQ(kind, PROFILE_KIND_CODE);
    EXPECT_EQ(index, 41);

    // Three ways to have nothing to run: words under a kind that is not bytecode, a buffer of size
    // zero, and no buffer set at all.
    auto constant = codefix::MakeCode(returnsArgument, 1);
    constant->m_kind = CODE_KIND_CONSTANT;
    ZZCreateString(&constant->m_value, "constant");
    auto wordless = codefix::MakeCode(std::vector<uint32_t>{});
    CCode bufferless(0x7FFFFFF1, false);
    for (CCode* idle : {constant.get(), wordless.get(), &bufferless}) {
        Code_Error_Occured = true;
        Code_ExecuteDropped(nullptr, nullptr, idle);
        EXPECT_FALSE(Code_Error_Occured);
    }
    EXPECT_EQ(constant->m_value.pRefString->m_refCount, 1);
    EXPECT_EQ(pushes, 1);
    EXPECT_EQ(pops, 1);

    // The fixture saves neither the hooks nor the current arguments, so the test puts them back
    // itself. Argument must stop pointing at arg before arg is freed.
    VM_Set_Profiling(false);
    Argument = savedArgument;
    g_ArgumentCount = savedCount;
    g_VMDebugHooks = savedHooks;
    FREE_RValue(&arg);
}

// The result holds another string first, so the copy must release that one as well as add a
// reference to the new one. With the extra Inc the old count goes from 2 to 1; the constant ends
// at 2, shared by the entry and the result.
TEST_F(CodeTest, ConstantEntryCopiesItsValueWithAReference) {
    auto code = codefix::MakeCode(std::vector<uint32_t>{});
    code->m_kind = CODE_KIND_CONSTANT;
    ZZCreateString(&code->m_value, "constant");
    RValue result = codefix::Unset();
    ZZCreateString(&result, "old");
    RefString* old = result.pRefString;
    old->Inc();  // keep the old text to see it released
    Code_Execute_Special(nullptr, nullptr, code.get(), &result, 0);
    EXPECT_EQ(result.pRefString, code->m_value.pRefString);
    EXPECT_EQ(result.pRefString->m_refCount, 2);
    EXPECT_EQ(old->m_refCount, 1);
    old->Dec();
    FREE_RValue(&result);
}

TEST_F(CodeTest, FunctionValuesPrintAsFunctionAndTheirName) {
    RValue fn = codefix::Unset();
    ZZSetScriptRef(&fn);
    RValue text = codefix::Unset();
    // The function object is passed as self, hence the cast. Without a tag only the word is
    // printed; with one, a space and the tag follow.
    F_VQL_Method_toString(text, reinterpret_cast<CInstance*>(fn.pObj), nullptr, 0, nullptr);
    EXPECT_STREQ(RValue_StringText(text), "function");
    static_cast<CScriptRef*>(fn.pObj)->m_tag = "move";
    F_VQL_Method_toString(text, reinterpret_cast<CInstance*>(fn.pObj), nullptr, 0, nullptr);
    EXPECT_STREQ(RValue_StringText(text), "function move");
    FREE_RValue(&text);
    ZZObjectBase::Free(fn.pObj, false);
}

TEST_F(CodeTest, StaticsStructIsAnExtensibleMethodClassStruct) {
    ZZObjectBase* statics = Code_CreateStatic();
    ASSERT_NE(statics, nullptr);
    EXPECT_STREQ(statics->m_class, "[[Method]]");
    EXPECT_NE(g_ZZJSStandardBuiltInObjectPrototype, nullptr);
    EXPECT_EQ(statics->m_prototype, g_ZZJSStandardBuiltInObjectPrototype);
    EXPECT_TRUE(statics->IsExtensible());
    // The struct is taken off the global objects before it is freed, so that they do not keep a
    // pointer to freed memory.
    RemoveGlobalObject(statics);
    ZZObjectBase::Free(statics, false);
}

}  // namespace
