// The release of a stopped record's stack: entry kinds followed through the code.
#include "vm/stopped_stack.h"

#include "core/ref_string.h"
#include "core/value.h"
#include "vm/code.h"
#include "vm/interpreter.h"
#include "vm/vm_buffer.h"

#include <cstring>
#include <deque>
#include <optional>

namespace {

using Kinds = std::vector<VMEntryKind>;

// A path's stack is not followed past this many entries.
constexpr size_t kMostEntries = 4096;

constexpr uint32_t kRefNoIndex = 0x80000000u;
constexpr uint32_t kRefInstanceId = 0x40000000u;
constexpr uint32_t kRefCodeInWord = 0x20000000u;
constexpr uint32_t kRefPrepare = 0x10000000u;
constexpr uint32_t kRefNone = kRefNoIndex | 0x07FFFFFFu;

int32_t BytesOf(VMEntryKind k) {
    switch (k) {
    case VMEntryKind::Plain4: return 4;
    case VMEntryKind::Plain8:
    case VMEntryKind::String: return 8;
    case VMEntryKind::Value: return 16;
    }
    return 0;
}

// The kind a value of a type nibble has on the stack; none for the others.
std::optional<VMEntryKind> KindOfType(uint32_t t) {
    switch (t) {
    case VMT_REAL:
    case VMT_INT64: return VMEntryKind::Plain8;
    case VMT_FLOAT:
    case VMT_INT32:
    case VMT_BOOL:
    case VMT_SHORT: return VMEntryKind::Plain4;
    case VMT_STRING:
    case VMT_DEBUGSTRING: return VMEntryKind::String;
    case VMT_VARIABLE: return VMEntryKind::Value;
    default: return std::nullopt;
    }
}

// Takes whole entries making exactly `bytes` off the top.
bool Take(Kinds& s, int64_t bytes) {
    while (bytes > 0) {
        if (s.empty()) return false;
        bytes -= BytesOf(s.back());
        s.pop_back();
    }
    return bytes == 0;
}

// The bytes of the reference part of a variable access, when the word itself
// names the instance (an instance taken from the stack, a holder or a
// container make the kinds undecided).
std::optional<int64_t> ReferenceBytes(uint32_t word, const uint8_t* operand, bool isPush) {
    uint32_t ref = kRefNone;
    if (VMHasOperand(word)) std::memcpy(&ref, operand, 4);
    const bool index = isPush ? ((ref & kRefNoIndex) == 0 || (ref & (kRefNoIndex | kRefPrepare)) == (kRefNoIndex | kRefPrepare))
                              : (ref & kRefNoIndex) == 0;
    if ((ref & kRefCodeInWord) == 0) return std::nullopt;
    int32_t code = VMImmediate(word);
    if ((ref & kRefInstanceId) != 0) code += 100000;
    if (code == -9 || code == -10) return std::nullopt;
    return index ? 4 : 0;
}

enum class Flow { Next, Jump, CondJump, End };

// One instruction's change to the kinds: takes its operands and, unless
// operandsOnly, leaves its results. False when the code does not decide it.
bool Step(uint32_t word, const uint8_t* operand, Kinds& s, bool operandsOnly, Flow& flow) {
    flow = Flow::Next;
    const uint32_t op = VMOpcode(word);
    const uint32_t t1 = VMType1(word);
    const uint32_t t2 = VMType2(word);
    const uint32_t typeByte = (word >> 16) & 0xFF;
    const int32_t imm = VMImmediate(word);
    std::optional<VMEntryKind> result;
    if ((word >> 24) == 0xFFu) {
        // Extended operations: those whose entries are plain or whole values.
        switch (imm) {
        case 0: case -1: case -7: case -8: case -9: return true;
        case -2: result = VMEntryKind::Value; if (!Take(s, 20)) return false; break;  // element read
        case -3: return Take(s, 36);
        case -5: return Take(s, 4);
        case -6: case -10: result = VMEntryKind::Plain4; break;
        default: return false;  // element cells and references
        }
        if (!operandsOnly) s.push_back(*result);
        return s.size() <= kMostEntries;
    }
    switch (op) {
    case 0:
        if (t1 == VMT_VARIABLE) {
            const std::optional<int64_t> ref = ReferenceBytes(word, operand, true);
            if (!ref || !Take(s, *ref)) return false;
            result = VMEntryKind::Value;
        } else {
            result = KindOfType(t1);
            if (!result) return false;
        }
        break;
    case 1: case 2: case 3: result = VMEntryKind::Value; break;
    case 4: result = VMEntryKind::Plain4; break;
    case 5: {
        if (t1 != VMT_INT32 && t1 != VMT_VARIABLE) return false;  // swaps and the rest
        const std::optional<VMEntryKind> value = KindOfType(t2);
        if (!value || t2 == VMT_FLOAT || t2 == VMT_DEBUGSTRING || t2 == VMT_SHORT) return false;
        const std::optional<int64_t> ref = ReferenceBytes(word, operand, false);
        if (!ref || !Take(s, *ref + BytesOf(*value))) return false;
        break;
    }
    case 6: {
        if (imm < 0) return false;  // the swap form
        if (typeByte > VMT_STRING) break;
        const int64_t bytes = static_cast<int64_t>((imm & 0x7FFF) + 1) * VMStackSize(typeByte);
        Kinds top;
        int64_t left = bytes;
        for (size_t i = s.size(); left > 0 && i > 0; --i) {
            left -= BytesOf(s[i - 1]);
            top.insert(top.begin(), s[i - 1]);
        }
        if (left != 0) return false;
        if (!operandsOnly) s.insert(s.end(), top.begin(), top.end());
        return s.size() <= kMostEntries;
    }
    case 7: {
        const std::optional<VMEntryKind> from = KindOfType(t1), to = KindOfType(t2);
        if (!from || !to || t1 == VMT_SHORT || t1 == VMT_DEBUGSTRING || !Take(s, BytesOf(*from))) return false;
        result = to;
        break;
    }
    case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15: case 16: case 19: case 20: {
        const std::optional<VMEntryKind> a = KindOfType(t1), b = KindOfType(t2);
        if (!a || !b || t1 == VMT_SHORT || t2 == VMT_SHORT || !Take(s, BytesOf(*a) + BytesOf(*b))) return false;
        if (t1 == VMT_VARIABLE || t2 == VMT_VARIABLE) {
            result = VMEntryKind::Value;
            break;
        }
        // Two plain numbers added, taken or multiplied meet in the wider of
        // their types (real over int64 over int32); other plain pairs give
        // what their values decide.
        auto number = [](uint32_t t) { return t == VMT_REAL || t == VMT_INT32 || t == VMT_INT64; };
        if ((op == 8 || op == 12 || op == 13) && number(t1) && number(t2)) {
            result = t1 == VMT_INT32 && t2 == VMT_INT32 ? VMEntryKind::Plain4 : VMEntryKind::Plain8;
            break;
        }
        return operandsOnly;
        break;
    }
    case 17: case 18: {
        const std::optional<VMEntryKind> a = KindOfType(t1);
        if (!a || !Take(s, BytesOf(*a))) return false;
        result = t1 == VMT_STRING ? VMEntryKind::Value : *a;
        break;
    }
    case 21: {
        const std::optional<VMEntryKind> a = KindOfType(t1), b = KindOfType(t2);
        if (!a || !b || !Take(s, BytesOf(*a) + BytesOf(*b))) return false;
        result = VMEntryKind::Plain4;
        break;
    }
    case 22: flow = Flow::Jump; return true;
    case 23: case 24:
        flow = Flow::CondJump;
        return Take(s, 4);
    case 25: {
        const int64_t argc = static_cast<int64_t>(static_cast<uint32_t>(word) & 0xFFFFu);
        if (t1 == VMT_INT32) {
            if (!Take(s, argc * 16)) return false;
        } else if (t1 == VMT_VARIABLE) {
            if (!Take(s, 32 + argc * 16)) return false;
        } else {
            return operandsOnly;  // an error before anything is taken
        }
        result = VMEntryKind::Value;
        break;
    }
    case 28: case 29: flow = Flow::End; return true;
    case 30: case 31: {
        const std::optional<VMEntryKind> a = KindOfType(t1);
        if (a && t1 != VMT_SHORT && t1 != VMT_DEBUGSTRING && !Take(s, BytesOf(*a))) return false;
        break;
    }
    default: return false;  // with-blocks
    }
    if (result && !operandsOnly) s.push_back(*result);
    return s.size() <= kMostEntries;
}

uint32_t WordAt(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

void ReleaseEntries(uint8_t* frame, const Kinds& kinds) {
    uint8_t* at = frame;
    for (VMEntryKind k : kinds) {
        at -= BytesOf(k);
        if (k == VMEntryKind::String) {
            RefString* rec = VMRead<RefString*>(at);
            if (rec != nullptr) rec->Dec();
            VMWrite<RefString*>(at, nullptr);
        } else if (k == VMEntryKind::Value) {
            RValue v = VMLoadValue(at);
            FREE_RValue(&v);
            VMStoreValue(at, v);
        }
    }
}

int64_t BytesOf(const Kinds& kinds) {
    int64_t n = 0;
    for (VMEntryKind k : kinds) n += BytesOf(k);
    return n;
}

// The instruction that ends at a byte offset (the call a frame returns to).
int32_t InstructionBefore(const VMBuffer* b, int32_t pc) {
    if (pc <= 0 || pc > b->m_size) return -1;
    const int32_t next = pc < b->m_size ? b->m_pJumpBuffer[pc >> 2] : b->m_instructionCount;
    if (next <= 0 || b->m_pInstructionOffsets[next] != pc) return -1;
    return b->m_pInstructionOffsets[next - 1];
}

}  // namespace

namespace {

// The kinds before each instruction of the code entry starting at `entry`,
// and, at index m_instructionCount, the kinds with which the entry ends (runs
// off its code, or leaves by ret or exit at the first frame). Where the code
// does not decide them (an instruction it cannot follow, or paths that bring
// different kinds) the instruction is marked undecided, and so is all that it
// leads to. False when the entry is not an instruction.
bool FollowKinds(const VMBuffer* buffer, int32_t entry, std::vector<std::optional<Kinds>>& before,
                 std::vector<bool>& undecided) {
    if (buffer == nullptr || buffer->m_pJumpBuffer == nullptr || buffer->m_pInstructionOffsets == nullptr) return false;
    const int32_t size = buffer->m_size;
    const int32_t count = buffer->m_instructionCount;
    auto indexAt = [&](int64_t pc) -> int32_t {
        if (pc < 0 || pc >= size || (pc & 3) != 0) return -1;
        return buffer->m_pJumpBuffer[pc >> 2];
    };
    const int32_t first = indexAt(entry);
    if (first < 0) return false;
    before.assign(static_cast<size_t>(count) + 1, std::nullopt);
    undecided.assign(static_cast<size_t>(count) + 1, false);
    std::deque<int32_t> work;
    before[first] = Kinds{};
    work.push_back(first);
    auto reach = [&](int32_t i, const Kinds* s) {
        if (i < 0 || i > count || undecided[i]) return;
        if (s != nullptr && !before[i]) {
            before[i] = *s;
        } else if (s == nullptr || *before[i] != *s) {
            undecided[i] = true;
        } else {
            return;
        }
        if (i < count) work.push_back(i);
    };
    while (!work.empty()) {
        const int32_t i = work.front();
        work.pop_front();
        const int32_t pc = buffer->m_pInstructionOffsets[i];
        const uint32_t word = WordAt(buffer->m_pBuffer + pc);
        if (buffer->m_pConvertedBuffer != nullptr && buffer->m_pConvertedBuffer[i] == DoMalformed) continue;
        const int64_t target = pc + static_cast<int64_t>(VMBranchOffset(word)) * 4;
        Kinds s = undecided[i] ? Kinds{} : *before[i];
        Flow flow = Flow::Next;
        const bool decided = !undecided[i] && Step(word, buffer->m_pBuffer + pc + 4, s, false, flow);
        if (!decided) {
            // Everything this instruction may lead to, by its opcode alone.
            const uint32_t op = VMOpcode(word);
            if ((word >> 24) == 0xFFu || (op != 22 && op != 28 && op != 29)) reach(i + 1, nullptr);
            if ((word >> 24) != 0xFFu && (op == 22 || op == 23 || op == 24 || op == 26 || op == 27))
                reach(indexAt(target), nullptr);
            if ((word >> 24) != 0xFFu && (op == 28 || op == 29)) reach(count, nullptr);
            continue;
        }
        switch (flow) {
        case Flow::Next: reach(i + 1, &s); break;
        case Flow::Jump: reach(indexAt(target), &s); break;
        case Flow::CondJump:
            reach(i + 1, &s);
            reach(indexAt(target), &s);
            break;
        // ret and exit leave the first frame's stack as it is.
        case Flow::End: reach(count, &s); break;
        }
    }
    return true;
}

}  // namespace

bool VMEntryKindsBelow(const VMBuffer* buffer, int32_t entry, int32_t stopAt, std::vector<VMEntryKind>& kinds) {
    std::vector<std::optional<Kinds>> before;
    std::vector<bool> undecided;
    if (!FollowKinds(buffer, entry, before, undecided)) return false;
    if (stopAt < 0 || stopAt >= buffer->m_size || (stopAt & 3) != 0) return false;
    const int32_t last = buffer->m_pJumpBuffer[stopAt >> 2];
    if (last < 0 || undecided[last] || !before[last]) return false;
    kinds = *before[last];
    Flow flow;
    const int32_t pc = buffer->m_pInstructionOffsets[last];
    return Step(WordAt(buffer->m_pBuffer + pc), buffer->m_pBuffer + pc + 4, kinds, true, flow);
}

bool VMEntryKindsAtEnd(const VMBuffer* buffer, int32_t entry, std::vector<VMEntryKind>& kinds) {
    std::vector<std::optional<Kinds>> before;
    std::vector<bool> undecided;
    if (!FollowKinds(buffer, entry, before, undecided)) return false;
    const size_t end = static_cast<size_t>(buffer->m_instructionCount);
    if (undecided[end] || !before[end]) return false;
    kinds = *before[end];
    return true;
}

void VMReleaseStoppedStack(VMExec& ex, uint8_t* sp) {
    int32_t stopAt = ex.prevPC;
    uint8_t* low = sp;  // the lowest byte the frame's own entries may reach
    while (ex.pFrame != nullptr) {
        const VMFrame f = VMLoadFrame(ex.pFrame);
        if (!VMIsFrameMarker(f.marker)) break;
        Kinds kinds;
        if (ex.pCode != nullptr && stopAt >= 0 &&
            VMEntryKindsBelow(ex.pBuffer, ex.pCode->m_offset, stopAt, kinds) && BytesOf(kinds) <= ex.pFrame - low)
            ReleaseEntries(ex.pFrame, kinds);
        if (f.callerFrame < 0) break;
        // A frame above the first: returned from as a return would.
        low = PerformReturn(ex.pFrame, &ex);
        stopAt = ex.pBuffer != nullptr ? InstructionBefore(ex.pBuffer, f.callerPC) : -1;
    }
    // Still stopped at the end of its code.
    ex.callDepth = 0;
    ex.pc = ex.codeSize;
}
