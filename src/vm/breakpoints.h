// The breakpoint table: code positions where the debug loop stops for the
// remote debugger. While the debugger is attached a break word stands in the
// code over each breakpointed instruction; hitting it evaluates the
// breakpoint's condition, hands control to the debugger and then runs the
// instruction the break word replaced.
//
// Positions are given as a code entry and a byte offset into its code buffer,
// never as a raw address: the debugger's messages come from outside, so a
// position is accepted only on an instruction start of a loaded entry.
#pragma once

#include <cstdint>

class CCode;
struct VMExec;

constexpr int32_t VM_BREAKPOINT_SLOTS = 256;    // the last slot is never used
constexpr uint32_t VM_BREAK_WORD = 0xFFFF0000u;  // extended operation 0

struct VMBreakpoint {
    uint32_t savedWord = 0;        // the instruction word the break word replaces
    uint8_t* address = nullptr;    // the word in the code; null: a free slot
    uint32_t conditionSize = 0;    // bytes of the condition
    uint8_t* condition = nullptr;  // a copy of the condition bytes, or null (owned)
};

namespace VM {
extern VMBreakpoint m_breakpoints[VM_BREAKPOINT_SLOTS];

// Sets a breakpoint at the instruction that starts at the byte offset of the
// entry's code buffer, with a copy of the condition bytes (none for size 0).
// False when the entry is not loaded, the offset is not an instruction start,
// or all 255 usable slots are taken; true when set or already set there.
bool SetBreakpoint(CCode* code, int32_t offset, uint32_t conditionSize, const uint8_t* condition);
// Frees the breakpoint at that position; the code word is left alone. False
// when the position is invalid or holds no breakpoint.
bool ClearBreakpoint(CCode* code, int32_t offset);
// Frees every slot.
void ResetBreakpoints();
// Writes the break word at every breakpoint (not while the debugger restarts the game).
void WriteBreakpointsToMemory();
// Puts every breakpoint's saved word back.
void ClearBreakpointsFromMemory();
// True when a stop word (extended operation 0, of any type) starts one of the
// instructions of the code: code from outside that holds one is refused, as
// only the debugger's own breakpoints and single steps may stop the game.
bool HoldsStopWord(const uint8_t* code, int32_t size);
// True when a jump of the code does not go forward: code that jumps back may
// loop for ever, which code run while the game waits (an expression) never needs.
bool JumpsBack(const uint8_t* code, int32_t size);
// Extended operation 0 (a break word or the debug loop's single-step word),
// with prevPC on the word and pc just past it: stops for the debugger unless
// the breakpoint's condition says not to, then runs the real instruction there.
// Returns the stack pointer that instruction leaves. A stop word that the code holds where
// no breakpoint is set raises an error and runs nothing.
uint8_t* HitBreakpoint(uint8_t* sp, VMExec* exec);
}  // namespace VM
