// The test assembler must produce exactly the instruction words the interpreter reads.
#include "assembler.h"

#include <gtest/gtest.h>

#include <cstring>

using vqasm::Assemble;
using vqasm::Disassemble;

namespace {

struct WordCase {
    const char* text;
    std::vector<uint32_t> words;
};

void PrintTo(const WordCase& c, std::ostream* os) { *os << c.text; }

class AssemblerWords : public ::testing::TestWithParam<WordCase> {};

TEST_P(AssemblerWords, EncodesBitForBit) {
    const WordCase& c = GetParam();
    EXPECT_EQ(Assemble(c.text).words, c.words) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AssemblerWords,
    ::testing::Values(
        // push of an int32 constant: opcode 0, type 1 = 2, operand flag, 4-byte operand
        WordCase{"push.i 42", {0x40020000u, 42u}},
        // push of an int64: 8-byte operand, low word first
        WordCase{"push.l 0x100000002", {0x40030000u, 2u, 1u}},
        // push of a short: the value sits in the low 16 bits, no operand
        WordCase{"pushim.h -2", {0x040FFFFEu}},
        // pop of a local: the shape the pre-decoder turns into the local-pop handler
        WordCase{"pop.v.v local.7", {0x4555FFF9u, 0xA0000007u}},
        // the instance code popped from the stack, an index popped too, the array flag set
        WordCase{"push.v stack.3[]!", {0x40050000u, 0x10000003u}},
        // an instance id: bit 30 of the reference, the id minus 100000 in the word
        WordCase{"push.v id:100005.2", {0x40050005u, 0xE0000002u}},
        // int32 to variable conversion: the shape of the dedicated conversion handler
        WordCase{"conv.i.v", {0x07520000u}},
        // comparison kind in bits 8-11
        WordCase{"cmp.i.d ge", {0x15020500u}},
        // call by id with the argument count in the low 16 bits
        WordCase{"call.i 100003 #2", {0x59020002u, 100003u}},
        // break: top byte 0xFF, sub-operation in the low 16 bits, operand by type 1
        WordCase{"break.i #-11 0x01000007", {0xFF02FFF5u, 0x01000007u}},
        WordCase{"break.h #-10", {0xFF0FFFF6u}},
        // swap-form dup: bit 15 set
        WordCase{"dup.v #-32767", {0x06058001u}}));

TEST(Assembler, BranchOffsetsCountWordsFromTheBranch) {
    auto p = Assemble(
        "top: push.i 1\n"   // offset 0, 2 words
        "     bt done\n"    // offset 8
        "     b top\n"      // offset 12
        "done: exit.i\n");  // offset 16
    ASSERT_EQ(p.words.size(), 5u);
    EXPECT_EQ(p.words[2], 0x17000000u | 2u);                // +2 words
    EXPECT_EQ(p.words[3], 0x16000000u | (0x7FFFFFu & -3));  // -3 words, 23-bit field
    EXPECT_EQ(p.labels.at("done"), 16u);
}

TEST(Assembler, RealOperandHoldsTheDoubleBits) {
    auto p = Assemble("push.d 1.5");
    ASSERT_EQ(p.words.size(), 3u);
    double d;
    uint64_t bits = p.words[1] | (static_cast<uint64_t>(p.words[2]) << 32);
    memcpy(&d, &bits, 8);
    EXPECT_EQ(d, 1.5);
}

TEST(Assembler, SymbolsStandForNumbers) {
    auto p = Assemble("call.i show #1\npush.v self.score", {{"show", 17}, {"score", 100004}});
    EXPECT_EQ(p.words[1], 17u);
    EXPECT_EQ(p.words[3] & 0x7FFFFFFu, 100004u);
}

TEST(Assembler, RejectsMalformedText) {
    const char* bad[] = {"frob.i 1", "push.q 1", "b nowhere", "cmp.i.i about", "push.v self", "pushim.h", "add.i.i 3"};
    for (const char* text : bad) EXPECT_THROW(Assemble(text), vqasm::AssemblyError) << text;
}

TEST(Assembler, DisassemblyReassemblesToTheSameWords) {
    const char* program =
        "start:\n"
        "  push.d 2.25\n"
        "  push.v self.12\n"
        "  add.v.d\n"
        "  pop.v.v global.100001[]\n"
        "  pushim.h #7\n"
        "  cmp.i.i lt\n"
        "  bf start\n"
        "  call.i 100002 #3\n"
        "  break.i #-11 5\n"
        "  popz.v\n"
        "  ret.v\n";
    auto first = Assemble(program);
    std::string text = Disassemble(first.words);
    auto second = Assemble(text);
    EXPECT_EQ(first.words, second.words) << text;
}

}  // namespace
