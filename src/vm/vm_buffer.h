// Code buffers: the instruction words of one code record and their pre-decoded
// form, one handler per instruction and a map from word position to instruction
// number.
#pragma once

#include "vm/interpreter.h"
#include "vm/ops_fast.h"

#include <cstdint>

// Counts the makings and freeings of converted forms (convertBuffer, freeBuffer)
// and the changes of a code's buffer or start (CCode::SetBuffer, SetStart): what
// was read of a buffer's form, or of where a code starts in it, still holds while
// it has not moved.
extern uint64_t g_vmFormsStamp;

class VMBuffer {
public:
    VMBuffer() = default;
    // freeBuffer, then frees the code words unless they lie inside the game data.
    virtual ~VMBuffer();
    VMBuffer(const VMBuffer&) = delete;
    VMBuffer& operator=(const VMBuffer&) = delete;

    // Makes the handler array and the instruction map unless the buffer has them;
    // a buffer over words that another buffer converted shares that one's arrays.
    void convertBuffer();
    // Frees the arrays when no other buffer shares them, and forgets the words.
    void freeBuffer();

    int32_t m_size = 0;          // bytes of code
    int32_t m_numLocals = 0;     // the record's 16-bit local count
    int32_t m_argumentWord = 0;  // the record's raw 16-bit argument word
    uint8_t* m_pBuffer = nullptr;                        // the instruction words
    PFUNC_VMInstruction* m_pConvertedBuffer = nullptr;   // one handler per instruction, plus a spare slot
    int32_t* m_pJumpBuffer = nullptr;                    // per code word: instruction number, -1 on operands
    // Per instruction number: its byte offset, and one more entry for the end of
    // the last instruction. Made and shared with the handler array; the release
    // loop takes the next position from it instead of decoding the word's length.
    int32_t* m_pInstructionOffsets = nullptr;
    // Per instruction number, and one more entry for the end of the code: what the
    // release loop runs for it (vm/ops_fast.h). Made and shared with the handler
    // array; m_fastCodeSize is the length of code it describes (the converting
    // buffer's), m_instructionCount its number of instructions.
    VMFastOp* m_pFastOps = nullptr;
    int32_t m_fastCodeSize = 0;
    int32_t m_instructionCount = 0;
    // Why the stack check refused the code (vm/code_verifier.h), or null; made
    // and shared with the handler array.
    char* m_pRefusal = nullptr;
    // Per instruction number: 1 where a code entry may start (the stack check
    // holds there for an empty stack), else 0; null when the code was refused.
    // Made and shared with the handler array.
    uint8_t* m_pEntryStarts = nullptr;

    // Whether a code entry may start at the instruction (refused code raises
    // its own error wherever it starts).
    bool entryMayStart(int32_t instruction) const {
        return m_pEntryStarts == nullptr || m_pEntryStarts[instruction] != 0;
    }

    // Buffers over the same words share the arrays of the one that converted
    // them (their owner): a sharer names it, and the owner heads the list of its
    // sharers (linked through m_pNextSharer). An owner freed while others share
    // hands the arrays to the first of them.
    VMBuffer* m_pShareOwner = nullptr;
    VMBuffer* m_pNextSharer = nullptr;
};

// The loader's operand size of a type: 8, 4, 4, 8, 4, 4, 4 for types 0..6, else 0.
int ParamSize(int type);

// Whether the instruction may go on at its branch target (a branch, or a
// with-block's start or end that loops or skips).
bool VMIsJump(uint32_t word);
// The instruction a jump at pc lands on (count for the end of the code), or -1
// for a target that is neither; `map` the word-to-instruction map.
int32_t VMJumpTarget(uint32_t word, int64_t pc, int64_t size, int32_t count, const int32_t* map);

// The handler pre-decoding chooses for an instruction (its operand bytes present).
PFUNC_VMInstruction VMChooseHandler(uint32_t word, const uint8_t* operand);

// The buffer that converted these words, or null.
VMBuffer* VMBuffer_FindConverted(const uint8_t* words);
