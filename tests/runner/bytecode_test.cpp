// The bytecode chunks: variable and function ids written through the reference
// chains in both record forms, and the translation of the older opcode numbering.
#include "runtime_fixture.h"

#include "assembler.h"
#include "runner/code_chunks.h"
#include "core/game_data.h"
#include "runner/vari_load.h"
#include "vm/builtin_variables.h"
#include "vm/code.h"
#include "vm/function_registry.h"
#include "vm/script.h"
#include "core/variable_names.h"
#include "vm/vm_buffer.h"

#include <cstring>
#include <vector>

namespace {

// The code uses xpos four times and the other names once, so both chains with several links and
// chains with a single one are followed. It calls a script as well as a built-in function.
const char* const kMover =
    "push.v global.pace\n"
    "push.v self.xpos\n"
    "add.v.v\n"
    "pop.v.v self.xpos\n"
    "push.v self.xpos\n"
    "push.i 10\n"
    "cmp.i.v gt\n"
    "bf done\n"
    "push.v self.xpos\n"
    "call.i helper #1\n"
    "pop.v.v self.last\n"
    "done:\n"
    "call.i script_get_name #0\n"
    "ret.v\n";

// Copies the words out of the loaded image, not out of the built one, so it sees what the loader
// wrote. It works only while the game is started; count is in words of 4 bytes.
std::vector<uint32_t> ImageWords(const vqgame::Image& image, const std::string& entry, size_t count) {
    std::vector<uint32_t> words(count);
    std::memcpy(words.data(), g_pWADBaseAddress + image.At("block:" + entry), 4 * count);
    return words;
}

// The slot of a name in whichever table the loaded form uses.
int32_t Slot(const char* name) {
    // Bit 0 of g_subFunctionsOption tells which form was loaded. When it is set, names are looked
    // up in the slot table; otherwise the id is 100000 plus the position in VarNames, and -1 if
    // the name is absent.
    if ((g_subFunctionsOption & 1u) != 0) return Code_Variable_Find_Slot_From_Name(nullptr, name);
    for (int32_t i = 0; i < VarNumb; ++i)
        if (std::strcmp(VarNames[i], name) == 0) return 100000 + i;
    return -1;
}

}  // namespace

// The same code written in both forms loads to the same words: current
// opcodes, with the slots and ids in the operands.
TEST_F(RuntimeTest, BothFormsLoadToTheSameCode) {
    for (int version : {14, 15}) {
        vqgame::GameWriter w(version);
        // The helper is added first and so becomes script 0, which is why the symbol table below
        // gives it the id 100000.
        w.AddScript("helper", w.AddCode("vql_Script_helper", "exit"));
        w.AddScript("mover", w.AddCode("vql_Script_mover", kMover));
        const vqgame::Image image = w.Build();
        ASSERT_TRUE(Start(WriteGame(image))) << version << "\n" << ConsoleCapture::All();

        int scriptGetName = -1;
        // The id of a built-in function depends on the registry, so it is asked for instead of
        // being written down as a number.
        ASSERT_TRUE(Code_Function_Find("script_get_name", &scriptGetName));
        const int32_t speed = Slot("pace");
        const int32_t x = Slot("xpos");
        EXPECT_GE(speed, 100000);
        EXPECT_GE(x, 100000);
        vqasm::SymbolTable symbols = {{"pace", speed},
                                      {"xpos", x},
                                      {"last", Slot("last")},
                                      {"helper", 100000},
                                      {"script_get_name", scriptGetName}};
        // The same source is assembled with the final slots and ids as operands, which is what the
        // loader must have put in place of the reference chains.
        const std::vector<uint32_t> expected = vqasm::Assemble(kMover, symbols).words;
        const std::vector<uint32_t> loaded = ImageWords(image, "vql_Script_mover", expected.size());
        // The disassembly is compared first because its failure message is readable; the
        // comparison of the words after it is the exact one.
        EXPECT_EQ(vqasm::Disassemble(loaded), vqasm::Disassemble(expected)) << "version " << version;
        EXPECT_EQ(loaded, expected) << "version " << version;
        // Each version needs its own start, so the game is stopped before the loop builds the next
        // one.
        Stop();
    }
}

TEST_F(RuntimeTest, CallsWithTheSpecialArgumentWordGetTheMarkedId) {
    vqgame::GameWriter w;
    w.AddScript("target", w.AddCode("vql_Script_target", "exit"));
    w.AddScript("caller", w.AddCode("vql_Script_caller", "call.i target #-11\npopz.v\ncall.i target #2\npopz.v\nexit"));
    const vqgame::Image image = w.Build();
    ASSERT_TRUE(Start(WriteGame(image)));
    // A call takes two words, the instruction and the id, and popz takes one. The ids of the two
    // calls are therefore words 1 and 4, and only the call with #-11 has the mark 0x05000000 in
    // its id.
    const std::vector<uint32_t> words = ImageWords(image, "vql_Script_caller", 6);
    EXPECT_EQ(words[1], 100000u | 0x05000000u);
    EXPECT_EQ(words[4], 100000u);
}

TEST_F(RuntimeTest, VariablesWithoutReferencesStillGetTheirSlots) {
    vqgame::GameWriter w;
    w.AddScript("s", w.AddCode("vql_Script_s", "push.v self.used\npopz.v\nexit"));
    // This name has a record but no use in the code. It must still take the next slot after
    // "used", so numbering cannot depend on a chain being present.
    w.AddUnusedVariable("declared_only");
    ASSERT_TRUE(StartGame(w));
    EXPECT_EQ(Slot("used"), 100000);
    EXPECT_EQ(Slot("declared_only"), 100001);
}

TEST_F(RuntimeTest, TheOlderVariableTableNumbersNamesInItsOwnList) {
    vqgame::GameWriter w(13);
    w.AddScript("s", w.AddCode("vql_Script_s", "push.v self.alpha\npop.v.v self.beta\npush.v self.alpha\npopz.v\nexit"));
    ASSERT_TRUE(StartGame(w));
    // The code uses alpha twice and beta once, but a name has one entry however often it is
    // referenced.
    ASSERT_EQ(VarNumb, 2);
    EXPECT_STREQ(VarNames[0], "alpha");
    EXPECT_STREQ(Code_Variable_Find_Name(0, 100001), "beta");
    // With two names the valid ids are 100000 and 100001. The first id past the end gives a
    // placeholder text instead of a read beyond the list.
    EXPECT_STREQ(Code_Variable_Find_Name(0, 100002), "<unknown variable>");
    // The counts of the current form stay 0.
    EXPECT_EQ(g_nGlobalVariables, 0);
}

TEST_F(RuntimeTest, ShortVariableChunksLeaveTheTablesEmpty) {
    vqgame::GameWriter w;
    w.Omit("VARI");
    // The writer's own chunk is left out and 24 zero bytes take its place ahead of FUNC, so the
    // loader finds a chunk of that name with nothing usable in it.
    w.AddRawChunk("VARI", std::vector<uint8_t>(24, 0), "FUNC");
    w.AddScript("s", w.AddCode("vql_Script_s", "exit"));
    ASSERT_TRUE(StartGame(w)) << ConsoleCapture::All();
    EXPECT_NE(g_instanceVarLookup, nullptr);  // made by the reset of the tables
    EXPECT_EQ(g_nInstanceVariables, 0);
    EXPECT_EQ(g_nGlobalVariables, 0);
}

TEST_F(RuntimeTest, AVariableListEndingInAPartialRecordStopsThere) {
    // Header {globals, instances, locals}, one record of a known name with no
    // references, then 16 bytes that would name something outside the image.
    vqgame::GameWriter w;
    w.AddScript("s", w.AddCode("vql_Script_s", "exit"));
    w.Omit("VARI");
    // The chunk goes in as 48 zero bytes, because the address of the name string is known only
    // after the image is built. The real words are written over them below.
    w.AddRawChunk("VARI", std::vector<uint8_t>(48, 0));
    vqgame::Image image = w.Build();
    const uint32_t at = image.At("VARI");
    // The header takes 3 words and the record 5, which leaves 4 of the 12. That is one word short
    // of another record, so the loader must stop before it follows 0x7FFFFFF0 as an address.
    const uint32_t words[] = {0u, 1u, 0u, image.At("str:vql_Script_s"), 0xFFFFFFFFu, 0u, 0u, 0u,
                              0x7FFFFFF0u, 0x7FFFFFF0u, 9u, 9u};
    for (uint32_t i = 0; i < 12; ++i) image.PutU32(at + 4 * i, words[i]);
    ASSERT_TRUE(Start(WriteGame(image))) << ConsoleCapture::All();
    EXPECT_EQ(Slot("vql_Script_s"), 100000);
    // Only the complete record counts, and its name has the first slot.
    EXPECT_EQ(g_nInstanceVariables, 1);
}

TEST_F(RuntimeTest, AnUnknownFunctionNameEndsTheProcess) {
    vqgame::GameWriter w;
    w.AddScript("s", w.AddCode("vql_Script_s", "call.i no_such_function #0\npopz.v\nexit"));
    // An unresolved call is fatal while loading: the start fails with exit status 1, and the
    // report names the function that was not found.
    EXPECT_FALSE(StartGame(w));
    EXPECT_EQ(m_exitStatus, 1);
    EXPECT_NE(LastErrorReport().find("Error on load\nUnable to find function no_such_function\n"), std::string::npos)
        << LastErrorReport();
}

TEST_F(RuntimeTest, EntriesCanShareOneBlockOfCode) {
    vqgame::GameWriter w;
    const int outer = w.AddCode("vql_Script_outer", "push.i 1\npopz.i\nb skip\nexit\nskip:\nexit");
    // The inner entry begins at byte 12 of the outer code: push.i with its operand takes 8 bytes
    // and popz.i takes 4, so it starts at the branch. The last two arguments are its 2 locals and
    // 1 argument.
    const int inner = w.AddCodeInside("vql_Script_inner", outer, 12, 2, 1);
    w.AddScript("outer", outer);
    w.AddScript("inner", inner);
    ASSERT_TRUE(StartGame(w));
    // Scripts are numbered in the order they were added, so index 1 is the inner one.
    CScript* script = Script_Data(1);
    ASSERT_NE(script, nullptr);
    ASSERT_NE(script->GetCode(), nullptr);
    EXPECT_EQ(script->GetCode()->m_offset, 12);
    EXPECT_EQ(script->GetCode()->m_locals, 2);
    EXPECT_EQ(script->GetCode()->m_args, 1);
    // Both entries point at the same buffer and differ in m_offset, so a change made to the code
    // through one is seen by the other.
    EXPECT_EQ(script->GetCode()->m_pVM->m_pBuffer, Script_Data(0)->GetCode()->m_pVM->m_pBuffer);
}

// ---- the older opcode numbering ----

TEST(OldOpcodeTest, EveryOldOpcodeTranslates) {
    // The index is the old opcode. The entries from 0x11 to 0x16 are all 0x15, since the six
    // comparisons have become one opcode.
    const uint8_t expected[32] = {0x00, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,
                                  0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x15, 0x15, 0x15, 0x15,
                                  0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1F};
    for (uint32_t old = 0; old < 32; ++old) {
        const uint32_t word = (old << 24) | 0x00520007u;  // types and low bits that must survive
        const uint32_t translated = Code_TranslateOldWord(word);
        EXPECT_EQ((translated >> 24) & 0x1F, expected[old]) << old;
        // The mask leaves out bits 24 to 28, which hold the opcode. Comparisons are skipped here
        // because their bits 8 to 15 change as well.
        if (old < 0x11 || old > 0x16) {
            EXPECT_EQ(translated & 0xE0FFFFFFu, word & 0xE0FFFFFFu) << old;
        }
    }
    // Comparisons carry their kind in bits 8-15.
    EXPECT_EQ(Code_TranslateOldWord(0x12000000u), 0x15000200u);
    // The kind is the old opcode less 0x10, so 0x11 becomes kind 1 and 0x12 kind 2.
    EXPECT_EQ(Code_TranslateOldWord(0x11000000u), 0x15000100u);
    // Old opcode 0x16 gives kind 6. It replaces the 0xAB that stood in bits 8 to 15, while the
    // type byte 0x55 stays.
    EXPECT_EQ(Code_TranslateOldWord(0x16550000u | 0x0000AB00u), 0x15550600u);
    // Bits 29 to 31 are kept.
    EXPECT_EQ(Code_TranslateOldWord(0x41000000u) >> 29, 2u);
}

namespace {

// Runs Code_Patch over one older-form code entry made of the given words.
std::vector<uint32_t> PatchOld(const std::vector<uint32_t>& code) {
    // The 8 leading bytes put the chunk at offset 8, so an offset wrongly taken from the chunk
    // instead of the image start would miss the record.
    std::vector<uint8_t> image(8, 0);
    const uint32_t payload = static_cast<uint32_t>(image.size());
    vqgame::PutU32(image, 1);            // one entry
    // The chunk starts at 8, with the count at 8 and this offset at 12. The record is therefore at
    // 16, with its name at 16, its length at 20 and its code at 24.
    vqgame::PutU32(image, payload + 8);  // its record follows
    vqgame::PutU32(image, 0);            // no name
    vqgame::PutU32(image, static_cast<uint32_t>(code.size() * 4));
    for (uint32_t w : code) vqgame::PutU32(image, w);
    uint8_t* const savedBase = g_pWADBaseAddress;
    const size_t savedLength = g_nWADFileLength;
    const uint32_t savedForm = g_subFunctionsOption;
    // The globals are set only after the last PutU32, because a growing vector can move its
    // storage. They are restored before returning, as the image dies with this function.
    g_pWADBaseAddress = image.data();
    g_nWADFileLength = image.size();
    g_subFunctionsOption = 0;
    Code_Patch(image.data() + payload, static_cast<uint32_t>(image.size() - payload), image.data());
    g_pWADBaseAddress = savedBase;
    g_nWADFileLength = savedLength;
    g_subFunctionsOption = savedForm;
    std::vector<uint32_t> out(code.size());
    // The code begins 16 bytes into the chunk, after the count, the record offset, the name and
    // the length.
    std::memcpy(out.data(), image.data() + payload + 16, 4 * code.size());
    return out;
}

}  // namespace

TEST(OldOpcodeTest, OperandsAreSteppedOverByTheirType) {
    // A push with an 8-byte operand that looks like two comparisons: the operand
    // stays, the comparison after it is translated.
    std::vector<uint32_t> patched = PatchOld({0x40000000u, 0x12000000u, 0x12000000u, 0x12000000u});
    // Had the walk taken the two operand words for instructions, they would have come out as
    // 0x15000200 too.
    EXPECT_EQ(patched, (std::vector<uint32_t>{0x40000000u, 0x12000000u, 0x12000000u, 0x15000200u}));
    // A type without an operand size steps over the word alone.
    patched = PatchOld({0x40070000u, 0x12000000u});
    EXPECT_EQ(patched, (std::vector<uint32_t>{0x40070000u, 0x15000200u}));
    // An operand that would run past the end of the code stops the walk.
    patched = PatchOld({0x01000000u, 0x40000000u, 0x12000000u});
    // The second word needs two operand words but only one is left. The first word is already
    // translated to 0x05000000 by then, and the last one stays as it was.
    EXPECT_EQ(patched, (std::vector<uint32_t>{0x05000000u, 0x40000000u, 0x12000000u}));
}

// ---- resolving names ----

namespace {

// A getter to register the variable with; the test looks at ids and never reads a value.
bool ReadNothing(CInstance*, int, RValue*) { return false; }

}  // namespace

TEST(VariableResolutionTest, BuiltInNamesKeepTheirIdsAndNamesRepeatTheirSlots) {
    Code_Variable_Init(0, 4, 0);
    const uint32_t savedForm = g_subFunctionsOption;
    g_subFunctionsOption = 1;
    // Adding the built-in raises this count, and putting the old count back at the end drops the
    // entry again for the tests that follow.
    const int32_t saved = builtin_numb;
    Variable_BuiltIn_Add("bytecode_test_builtin", ReadNothing, nullptr, true);
    const int32_t builtin = Variable_BuiltIn_Find("bytecode_test_builtin");
    EXPECT_EQ(Code_Variable_Find_Set("bytecode_test_builtin", -1, 0), builtin);
    // The built-in before it used up no slot, so the first ordinary name starts at 100000.
    EXPECT_EQ(Code_Variable_Find_Set("first", -1, 0), 100000);
    EXPECT_EQ(Code_Variable_Find_Set("second", -5, 1), 100001);
    // The name alone decides the slot: the other arguments differ from the first call, yet the
    // same slot comes back and the count stays at 2.
    EXPECT_EQ(Code_Variable_Find_Set("first", -5, 7), 100000);
    EXPECT_EQ(g_VarNamesInstance.m_count, 2);
    // Names made at run time continue the numbering.
    EXPECT_EQ(Code_Variable_FindAlloc_Slot_From_Name(nullptr, "later"), 100002);
    EXPECT_STREQ(Code_Variable_Find_Name(0, 100001), "second");
    // The lookup table accepts a second name for a slot that is already taken.
    InsertToInstanceVarLookup("alias", 100001);
    EXPECT_EQ(Code_Variable_Find_Slot_From_Local_Name("alias"), 100001);
    builtin_numb = saved;
    g_subFunctionsOption = savedForm;
    FINALIZE_Code_Variable();
    EXPECT_EQ(g_instanceVarLookup, nullptr);
}
