#include "vm/breakpoints.h"

#include "vm/debug_hooks.h"

#include "vm/break_condition.h"
#include "io/buffer.h"
#include "vm/code.h"
#include "vm/code_verifier.h"
#include "vm/error.h"
#include "vm/exception.h"
#include "vm/interpreter.h"
#include "vm/vm_buffer.h"
#include "vm/vm_exec.h"

#include <cstring>

namespace VM {
VMBreakpoint m_breakpoints[VM_BREAKPOINT_SLOTS];
}  // namespace VM

namespace {

constexpr int32_t kUsableSlots = VM_BREAKPOINT_SLOTS - 1;

uint32_t ReadWord(const uint8_t* at) {
    uint32_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

void WriteWord(uint8_t* at, uint32_t word) { std::memcpy(at, &word, sizeof word); }

bool IsLoadedEntry(const CCode* code) {
    for (const CCode* c = g_pFirstCode; c != nullptr; c = c->m_pNext)
        if (c == code) return true;
    return false;
}

// The code word that starts the instruction at the offset of the entry's
// buffer, or null when that is not such a word of a loaded entry.
uint8_t* InstructionAt(CCode* code, int32_t offset) {
    if (code == nullptr || !IsLoadedEntry(code)) return nullptr;
    VMBuffer* buffer = code->m_pVM;
    if (buffer == nullptr || buffer->m_pBuffer == nullptr || buffer->m_size < 4) return nullptr;
    if (offset < 0 || (offset & 3) != 0 || offset > buffer->m_size - 4) return nullptr;
    buffer->convertBuffer();
    if (buffer->m_pJumpBuffer == nullptr || buffer->m_pJumpBuffer[offset >> 2] < 0) return nullptr;
    return buffer->m_pBuffer + offset;
}

void FreeSlot(VMBreakpoint& slot) {
    delete[] slot.condition;
    slot = VMBreakpoint{};
}

bool IsStopWord(uint32_t word) { return (word >> 24) == 0xFFu && (word & 0xFFFFu) == 0; }

// Puts the break words back when the replaced instruction is done, however it
// ends, unless the debugger is restarting the game.
class RewriteBreakWords {
public:
    RewriteBreakWords() = default;
    RewriteBreakWords(const RewriteBreakWords&) = delete;
    RewriteBreakWords& operator=(const RewriteBreakWords&) = delete;
    ~RewriteBreakWords() {
        if (!g_DebuggerRestartingGame) VM::WriteBreakpointsToMemory();
    }
};

}  // namespace

namespace VM {

bool SetBreakpoint(CCode* code, int32_t offset, uint32_t conditionSize, const uint8_t* condition) {
    uint8_t* address = InstructionAt(code, offset);
    if (address == nullptr) return false;
    for (int32_t i = 0; i < kUsableSlots; ++i)
        if (m_breakpoints[i].address == address) return true;
    for (int32_t i = 0; i < kUsableSlots; ++i) {
        VMBreakpoint& slot = m_breakpoints[i];
        if (slot.address != nullptr) continue;
        slot.address = address;
        slot.savedWord = ReadWord(address);
        if (condition != nullptr && conditionSize > 0) {
            slot.condition = new uint8_t[conditionSize];
            std::memcpy(slot.condition, condition, conditionSize);
            slot.conditionSize = conditionSize;
        }
        return true;
    }
    return false;
}

bool ClearBreakpoint(CCode* code, int32_t offset) {
    const uint8_t* address = InstructionAt(code, offset);
    if (address == nullptr) return false;
    for (int32_t i = 0; i < kUsableSlots; ++i) {
        if (m_breakpoints[i].address == address) {
            FreeSlot(m_breakpoints[i]);
            return true;
        }
    }
    return false;
}

void ResetBreakpoints() {
    for (VMBreakpoint& slot : m_breakpoints) FreeSlot(slot);
}

void WriteBreakpointsToMemory() {
    if (g_DebuggerRestartingGame) return;
    for (const VMBreakpoint& slot : m_breakpoints)
        if (slot.address != nullptr) WriteWord(slot.address, VM_BREAK_WORD);
}

void ClearBreakpointsFromMemory() {
    for (const VMBreakpoint& slot : m_breakpoints)
        if (slot.address != nullptr) WriteWord(slot.address, slot.savedWord);
}

bool HoldsStopWord(const uint8_t* code, int32_t size) {
    for (int32_t pc = 0; size - pc >= 4;) {
        const uint32_t word = ReadWord(code + pc);
        if (IsStopWord(word)) return true;
        pc += VMInstructionLength(word);
    }
    return false;
}

bool JumpsBack(const uint8_t* code, int32_t size) {
    for (int32_t pc = 0; size - pc >= 4;) {
        const uint32_t word = ReadWord(code + pc);
        const uint32_t op = VMOpcode(word);
        if ((word >> 24) != 0xFFu && op >= 22 && op <= 24 && VMBranchOffset(word) <= 0) return true;
        pc += VMInstructionLength(word);
    }
    return false;
}

uint8_t* HitBreakpoint(uint8_t* sp, VMExec* exec) {
    // The word that led here starts at prevPC: a break word or the single-step
    // word is one word long, but a stop word that the code itself holds may
    // carry an operand, and the word before pc would then be that operand.
    const int32_t pc = exec->prevPC;
    const uint8_t* at = exec->pCodeWords + pc;
    const VMBreakpoint* hit = nullptr;
    for (const VMBreakpoint& slot : m_breakpoints) {
        if (slot.address == at) {
            hit = &slot;
            break;
        }
    }
    if (hit == nullptr && IsStopWord(ReadWord(at))) {
        // Not a breakpoint the debugger set, nor a single step (which leaves the
        // real word in the code): nothing stands behind this word to run.
        VMError(exec, "Break word at offset %d of %s, where no breakpoint is set", pc,
                exec->pName != nullptr ? exec->pName : "<unknown>");
        return sp;
    }
    bool stop = true;
    if (hit != nullptr && hit->condition != nullptr) {
        IBuffer condition(hit->condition, static_cast<int>(hit->conditionSize), eBuffer_Format_Fixed, 1, false);
        double value = 0.0;
        bool thrown = false;
        try {
            value = Debug_ExecuteBreakCondition(&condition);
        } catch (const ZZVQLException&) {
            thrown = true;  // an error in the condition stops, as a reported one does
        }
        const bool failed = thrown || Code_Error_Occured;
        Code_Error_Occured = false;
        if (!failed && !(value > 0.5)) stop = false;
    }
    if (stop && g_VMDebugHooks.profilePause != nullptr) g_VMDebugHooks.profilePause(true);

    exec->pc = pc;
    ClearBreakpointsFromMemory();
    RewriteBreakWords rewrite;
    if (stop && g_pServer != nullptr) VM_DebuggerMessageLoop();

    const uint8_t* ip = at;
    const uint32_t word = ReadWord(ip);
    exec->pc = pc + VMInstructionLength(word);
    // A breakpoint set over a stop word has nothing behind it to run.
    if (IsStopWord(word)) return sp;
    g_pCurrentExec = exec;
    // The word under the breakpoint keeps the guard pre-decoding gave it.
    PFUNC_VMInstruction handler = g_instructions[VMOpcode(word)];
    const int32_t index = exec->pInstructionMap != nullptr ? exec->pInstructionMap[pc >> 2] : -1;
    if (index >= 0 && exec->pHandlers != nullptr && VMIsGuardHandler(exec->pHandlers[index]))
        handler = exec->pHandlers[index];
    sp = handler(word, sp, ip + 4, exec);
    g_pCurrentExec = exec;
    return sp;
}

}  // namespace VM
