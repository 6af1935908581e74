// The stack check of a code buffer, made once when the buffer is pre-decoded.
//
// Game code is outside input: a handler that pops or swaps more than the code
// pushed would read the script frame (or what lies beyond it) as values. The
// check follows every path through the code with the bytes each instruction
// takes from the value stack and leaves on it, per with-block level:
//  - an instruction that takes more than any path has put there, a with-block
//    end that no with-block opened, or paths that meet inside different
//    with-blocks refuse the whole buffer (it then raises an error naming the
//    code entry as soon as it runs);
//  - an instruction whose need the paths leave uncertain (results whose size
//    depends on their operands, an instance code taken from the stack, the
//    start of an exception handler) is checked as it runs against the frame;
//  - code that only the starts where no path leads reach (code after a return,
//    say) is not refused for what cannot run there: that instruction stops the
//    code if it is ever reached.
// Paths start at the first instruction and at every instruction no other path
// reaches, since code entries inside a buffer and exception handlers start there.
#pragma once

#include "vm/interpreter.h"

#include <cstdint>
#include <string>
#include <vector>

// What the check decided for each instruction.
enum class VMStackCheck : uint8_t {
    Safe,     // every path leaves enough on the stack
    AtRun,    // checked against the frame as it runs
    Stop,     // reached only where no path leads and unable to run there: stops the code
};

// Checks the buffer's code. code/size: the words; count: instructions; offsets:
// byte offset of each instruction (count + 1 entries); map: instruction number
// per code word (-1 on operands); handlers: as pre-decoding chose them
// (DoMalformed for words that cannot run). On success fills checks (count
// entries) and answers true; otherwise answers false with the reason.
// entryStarts, when given, is filled on success with whether a code entry may
// start at each instruction: the checks hold for a record that starts there
// with an empty stack only where the paths reaching it may bring nothing. An
// entry that some path reaches with values on the stack must not start there.
bool VMVerifyStack(const uint8_t* code, int32_t size, int32_t count, const int32_t* offsets, const int32_t* map,
                   const PFUNC_VMInstruction* handlers, std::vector<VMStackCheck>& checks, std::string& problem,
                   std::vector<bool>* entryStarts = nullptr);

// The instruction whose byte offset the instruction pushes as a number (as an
// exception handler's is pushed for the hook that registers it), or -1 when it
// pushes no such number. size and map as for VMVerifyStack.
int32_t VMInstructionPushed(uint32_t word, const uint8_t* operand, int32_t size, const int32_t* map);

// The bytes the instruction needs on the stack as it is about to run, reading
// an instance code or with-block target from the stack where the instruction
// takes one; `room` is the bytes there are above the frame (nothing past them
// is read).
int64_t VMStackNeedAt(uint32_t word, const uint8_t* operand, const uint8_t* sp, int64_t room);

// Chosen by pre-decoding for an instruction checked as it runs: compares its
// need with the bytes above the current frame, then runs the instruction's own
// handler, or raises an interpreter error and stops the record.
uint8_t* DoCheckedStack(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
// Chosen for every instruction of a refused buffer: raises an interpreter error
// naming the code entry and the reason, and stops the record.
uint8_t* DoRefusedCode(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
// Chosen for an instruction the check stopped: raises an interpreter error and
// stops the record.
uint8_t* DoStackStop(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec);
// Handlers that stand in for an instruction's own (the loops that dispatch by
// opcode keep them).
inline bool VMIsGuardHandler(PFUNC_VMInstruction h) {
    return h == DoMalformed || h == DoCheckedStack || h == DoRefusedCode || h == DoStackStop;
}
