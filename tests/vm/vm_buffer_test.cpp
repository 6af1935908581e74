// Code buffers: the handlers chosen when a buffer is converted, the instruction
// map, sharing between buffers over the same words, ownership and the words that
// cannot run.
#include "vm/vm_buffer.h"

#include "assembler.h"
#include "code_fixture.h"
#include "core/game_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using codefix::MakeBuffer;

struct HandlerCase {
    const char* text;
    PFUNC_VMInstruction expected;
    const char* expectedName;
};

void PrintTo(const HandlerCase& c, std::ostream* os) { *os << c.text; }

class ChosenHandler : public ::testing::TestWithParam<HandlerCase> {};

// The instruction alone takes from a stack its code never filled, so the stack
// check would guard it: the choice is asked of the chooser that conversion uses.
TEST_P(ChosenHandler, ConversionPicksTheHandler) {
    const HandlerCase& c = GetParam();
    std::vector<uint32_t> words = vqasm::Assemble(c.text).words;
    words.push_back(0);
    EXPECT_EQ(VMChooseHandler(words[0], reinterpret_cast<const uint8_t*>(&words[1])), c.expected)
        << c.text << " should take " << c.expectedName;
}

TEST(VMBuffer, ConversionKeepsTheChosenHandlerWhereTheStackHoldsItsOperands) {
    std::unique_ptr<VMBuffer> buffer(
        MakeBuffer(vqasm::Assemble("push.d 1\nconv.d.v\npop.v.v local.7\npush.i 2\nconv.i.v\nret.v").words));
    buffer->convertBuffer();
    EXPECT_EQ(buffer->m_pConvertedBuffer[2], DoPopLocalVariable);
    EXPECT_EQ(buffer->m_pConvertedBuffer[4], DoConvIntToVariable);
}

#define HANDLER(h) h, #h
INSTANTIATE_TEST_SUITE_P(
    Table, ChosenHandler,
    ::testing::Values(
        // pop of a local with an operand: the local-pop handler
        HandlerCase{"pop.v.v local.7", HANDLER(DoPopLocalVariable)},
        HandlerCase{"pop.v.v local.7[]", HANDLER(DoPopLocalVariable)},
        // another instance code, or the value's type not a variable: the general pop
        HandlerCase{"pop.v.v self.7", HANDLER(DoPop)},
        HandlerCase{"pop.v.i local.7", HANDLER(DoPop)},
        HandlerCase{"pop.v.v stack.7", HANDLER(DoPop)},
        // int32 to variable with bits 8-11 clear: the dedicated conversion
        HandlerCase{"conv.i.v", HANDLER(DoConvIntToVariable)},
        HandlerCase{"conv.i.v #0x100", HANDLER(DoConv)},
        HandlerCase{"conv.i.d", HANDLER(DoConv)},
        HandlerCase{"conv.d.v", HANDLER(DoConv)},
        // calls by id: built-ins below 100000, scripts below 500000 except 499999,
        // extension functions from 500000 on
        HandlerCase{"call.i 0 #1", HANDLER(DoCallLibrary)},
        HandlerCase{"call.i 99999 #0", HANDLER(DoCallLibrary)},
        HandlerCase{"call.i -5 #0", HANDLER(DoCallLibrary)},
        HandlerCase{"call.i 100000 #0", HANDLER(DoCallVQL)},
        HandlerCase{"call.i 500000 #0", HANDLER(DoCall)},
        HandlerCase{"call.i 499998 #0", HANDLER(DoCallVQL)},
        HandlerCase{"call.i 499999 #2", HANDLER(DoCall)},
        HandlerCase{"call.i 500001 #0", HANDLER(DoCall)},
        // a call of the value on the stack
        HandlerCase{"call.v #2", HANDLER(DoCall)},
        // everything else by its opcode
        HandlerCase{"push.i 3", HANDLER(DoPush)},
        HandlerCase{"pushim.h #4", HANDLER(DoPushImmediate)},
        HandlerCase{"add.i.i", HANDLER(DoAdd)},
        HandlerCase{"cmp.i.i eq", HANDLER(DoSet)},
        HandlerCase{"ret.v", HANDLER(DoRet)},
        HandlerCase{"popz.v", HANDLER(DoPopNull)},
        HandlerCase{"break.h #-10", HANDLER(DoPopNull)}));
#undef HANDLER

TEST(VMBuffer, PopOfALocalWithoutAnOperandIsAGeneralPop) {
    // opcode 5, both types variable, instance code -7, but no operand
    const uint32_t words[2] = {0x0555FFF9u, 0};
    EXPECT_EQ(VMChooseHandler(words[0], reinterpret_cast<const uint8_t*>(&words[1])), DoPop);
}

TEST(VMBuffer, InstructionMapNumbersInstructionsAndMarksOperandWords) {
    auto prog = vqasm::Assemble(
        "push.d 1.5\n"     // words 0-2
        "pushim.h #3\n"    // word 3
        "push.l 7\n"       // words 4-6
        "push.i 2\n"       // words 7-8
        "popz.i\n"         // word 9
        "ret.d\n");        // word 10
    std::unique_ptr<VMBuffer> buffer(MakeBuffer(prog.words));
    buffer->convertBuffer();
    const std::vector<int32_t> expected = {0, -1, -1, 1, 2, -1, -1, 3, -1, 4, 5, -1};
    std::vector<int32_t> map(buffer->m_pJumpBuffer, buffer->m_pJumpBuffer + prog.words.size() + 1);
    EXPECT_EQ(map, expected);
    EXPECT_EQ(buffer->m_pConvertedBuffer[5], DoRet);
    // The position of each instruction, and the end after the last.
    std::vector<int32_t> offsets(buffer->m_pInstructionOffsets, buffer->m_pInstructionOffsets + 7);
    EXPECT_EQ(offsets, (std::vector<int32_t>{0, 12, 16, 28, 36, 40, 44}));
}

TEST(VMBuffer, EmptyBufferHasOneSpareSlotAndOneMapEntry) {
    std::unique_ptr<VMBuffer> buffer(MakeBuffer({}));
    buffer->m_size = 0;
    buffer->convertBuffer();
    ASSERT_NE(buffer->m_pConvertedBuffer, nullptr);
    ASSERT_NE(buffer->m_pJumpBuffer, nullptr);
    EXPECT_EQ(buffer->m_pJumpBuffer[0], -1);
    EXPECT_EQ(buffer->m_pConvertedBuffer[0], DoMalformed);  // the spare slot
}

TEST(VMBuffer, ConvertingTwiceKeepsTheArrays) {
    std::unique_ptr<VMBuffer> buffer(MakeBuffer(vqasm::Assemble("push.i 1\npopz.i").words));
    buffer->convertBuffer();
    PFUNC_VMInstruction* handlers = buffer->m_pConvertedBuffer;
    int32_t* map = buffer->m_pJumpBuffer;
    buffer->convertBuffer();
    EXPECT_EQ(buffer->m_pConvertedBuffer, handlers);
    EXPECT_EQ(buffer->m_pJumpBuffer, map);
}

TEST(VMBuffer, SecondBufferOverTheSameWordsSharesTheFirstOnesArrays) {
    auto words = vqasm::Assemble("pushim.h #1\npopz.i\nexit.i").words;
    std::unique_ptr<VMBuffer> owner(MakeBuffer(words));
    owner->convertBuffer();

    auto* second = new VMBuffer();
    second->m_pBuffer = owner->m_pBuffer;
    second->m_size = owner->m_size;
    second->convertBuffer();
    EXPECT_EQ(second->m_pConvertedBuffer, owner->m_pConvertedBuffer);
    EXPECT_EQ(second->m_pJumpBuffer, owner->m_pJumpBuffer);
    EXPECT_EQ(second->m_pInstructionOffsets, owner->m_pInstructionOffsets);
    EXPECT_EQ(VMBuffer_FindConverted(owner->m_pBuffer), owner.get());

    // Freeing the second frees nothing of the owner's.
    second->freeBuffer();
    second->m_pBuffer = nullptr;  // the words are the owner's
    delete second;
    EXPECT_EQ(VMBuffer_FindConverted(owner->m_pBuffer), owner.get());
    EXPECT_EQ(owner->m_pConvertedBuffer[2], DoExit);

    // The owner's freeing forgets the words.
    const uint8_t* words8 = owner->m_pBuffer;
    owner->freeBuffer();
    EXPECT_EQ(owner->m_pConvertedBuffer, nullptr);
    EXPECT_EQ(VMBuffer_FindConverted(words8), nullptr);
}

// Freeing the buffer that converted the words first, while others over the same
// words live (code records of one script share its words), leaves them their
// arrays: the first of them owns them from then on, and the last one frees them.
TEST(VMBuffer, BuffersSharingTheArraysKeepThemWhenTheOwnerGoesFirst) {
    auto words = vqasm::Assemble("pushim.h #1\npopz.i\nexit.i").words;
    VMBuffer* owner = MakeBuffer(words);
    owner->convertBuffer();
    uint8_t* const code = owner->m_pBuffer;
    const int32_t size = owner->m_size;
    const PFUNC_VMInstruction* const handlers = owner->m_pConvertedBuffer;
    auto share = [&] {
        auto* b = new VMBuffer();
        b->m_pBuffer = code;
        b->m_size = size;
        b->convertBuffer();
        return b;
    };
    std::vector<VMBuffer*> live = {share(), share()};
    // The owner of the moment goes (its words stay, for the others): the rest run
    // the same arrays, one of them owns them, and a buffer converted now shares them.
    auto ownerGoes = [&](VMBuffer* gone) {
        gone->freeBuffer();
        gone->m_pBuffer = nullptr;
        delete gone;
        VMBuffer* const heir = VMBuffer_FindConverted(code);
        EXPECT_NE(std::find(live.begin(), live.end(), heir), live.end());
        for (VMBuffer* b : live) {
            EXPECT_EQ(b->m_pConvertedBuffer, handlers);
            EXPECT_EQ(b->m_pConvertedBuffer[2], DoExit);
        }
        return heir;
    };
    VMBuffer* heir = ownerGoes(owner);
    live.push_back(share());
    EXPECT_EQ(live.back()->m_pConvertedBuffer, handlers);
    for (int round = 0; round < 2; ++round) {
        live.erase(std::find(live.begin(), live.end(), heir));
        heir = ownerGoes(heir);
    }
    // The last buffer over the words frees the arrays and forgets the words.
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(heir, live[0]);
    delete live[0];
    EXPECT_EQ(VMBuffer_FindConverted(code), nullptr);
}

// Buffers over neighbouring words (records of one script start close together) are told apart: each makes
// and frees its own arrays, and words whose buffer went are converted afresh.
TEST(VMBuffer, BuffersOverNeighbouringWordsKeepTheirOwnArrays) {
    std::vector<uint32_t> code =
        vqasm::Assemble("pushim.h #1\npopz.i\npushim.h #2\npopz.i\npushim.h #3\npopz.i\nexit.i").words;
    auto over = [&](size_t at) {
        auto* b = new VMBuffer();
        b->m_pBuffer = reinterpret_cast<uint8_t*>(code.data() + at);
        b->m_size = static_cast<int32_t>((code.size() - at) * 4);
        b->convertBuffer();
        return b;
    };
    auto gone = [](VMBuffer* b) {
        b->freeBuffer();
        b->m_pBuffer = nullptr;  // the words are the test's
        delete b;
    };
    std::vector<VMBuffer*> live = {over(0), over(2), over(4)};
    auto ownArrays = [&] {
        for (size_t k = 0; k < live.size(); ++k) {
            VMBuffer* const b = live[k];
            EXPECT_EQ(VMBuffer_FindConverted(b->m_pBuffer), b);
            EXPECT_EQ(b->m_pShareOwner, nullptr);
            EXPECT_EQ(b->m_instructionCount, static_cast<int32_t>(code.size() - 2 * k));
            EXPECT_EQ(b->m_pConvertedBuffer[b->m_instructionCount - 1], DoExit);
        }
    };
    ownArrays();
    gone(live[1]);
    EXPECT_EQ(VMBuffer_FindConverted(reinterpret_cast<uint8_t*>(code.data() + 2)), nullptr);
    live[1] = over(2);
    ownArrays();
    for (VMBuffer* b : live) gone(b);
    for (size_t at : {0, 2, 4})
        EXPECT_EQ(VMBuffer_FindConverted(reinterpret_cast<uint8_t*>(code.data() + at)), nullptr);
}

TEST(VMBuffer, WordsInsideTheGameDataAreNotFreed) {
    // A game image whose code the buffer points into.
    std::vector<uint32_t> image(16, 0);
    auto words = vqasm::Assemble("pushim.h #1\npopz.i").words;
    std::copy(words.begin(), words.end(), image.begin() + 4);
    uint8_t* savedBase = g_pWADBaseAddress;
    const size_t savedLength = g_nWADFileLength;
    g_pWADBaseAddress = reinterpret_cast<uint8_t*>(image.data());
    g_nWADFileLength = image.size() * 4;

    auto* buffer = new VMBuffer();
    buffer->m_pBuffer = g_pWADBaseAddress + 16;
    buffer->m_size = static_cast<int32_t>(words.size() * 4);
    buffer->convertBuffer();
    delete buffer;  // frees the arrays only; the image stays whole
    EXPECT_EQ(VMBuffer_FindConverted(g_pWADBaseAddress + 16), nullptr);
    EXPECT_EQ(image[4], words[0]);

    g_pWADBaseAddress = savedBase;
    g_nWADFileLength = savedLength;
}

TEST(VMBuffer, OperandSizeTablesDisagreeOnlyOnTheDebuggerString) {
    for (int type = 0; type < 16; ++type) {
        if (type == 7) continue;
        EXPECT_EQ(ParamSize(type), g_paramSize[type]) << type;
    }
    EXPECT_EQ(g_paramSize[7], 4);
    EXPECT_EQ(ParamSize(7), 0);
    EXPECT_EQ(ParamSize(-1), 0);
}

struct MalformedCase {
    const char* what;
    std::vector<uint32_t> words;
    int instruction;  // the instruction that cannot run
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.what; }

class MalformedWords : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedWords, GetTheStoppingHandler) {
    const MalformedCase& c = GetParam();
    std::unique_ptr<VMBuffer> buffer(MakeBuffer(c.words));
    buffer->convertBuffer();
    EXPECT_EQ(buffer->m_pConvertedBuffer[c.instruction], DoMalformed) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MalformedWords,
    ::testing::Values(
        MalformedCase{"real operand cut by the end", {0x40000000u, 0u}, 0},
        MalformedCase{"int32 operand missing at the end", {0x040F0001u, 0x40020000u}, 1},
        MalformedCase{"push of a constant without its operand flag", {0x00020000u, 5u}, 0},
        MalformedCase{"call by id without its operand flag", {0x19020000u}, 0},
        MalformedCase{"branch into an operand word", {0x40020000u, 1u, 0x16000000u | (0x7FFFFFu & static_cast<uint32_t>(-1))}, 1},
        MalformedCase{"branch before the code", {0x16000000u | (0x7FFFFFu & static_cast<uint32_t>(-5))}, 0},
        MalformedCase{"branch past the end", {0x16000002u}, 0},
        MalformedCase{"with-block target past the end", {0x1A000009u}, 0}));

TEST(VMBuffer, BranchToTheEndOfTheCodeIsAllowed) {
    auto words = vqasm::Assemble("b done\npushim.h #1\ndone:").words;
    std::unique_ptr<VMBuffer> buffer(MakeBuffer(words));
    buffer->convertBuffer();
    EXPECT_EQ(buffer->m_pConvertedBuffer[0], DoBranch);
}

TEST(VMBuffer, TrailingPartWordIsNotCode) {
    std::unique_ptr<VMBuffer> buffer(MakeBuffer({0x040F0001u, 0x1E020000u}));
    buffer->m_size = 6;  // one whole word and half of the next
    buffer->convertBuffer();
    EXPECT_EQ(buffer->m_size, 4);
    EXPECT_EQ(buffer->m_pConvertedBuffer[0], DoPushImmediate);
    EXPECT_EQ(buffer->m_pJumpBuffer[1], -1);
}

}  // namespace
