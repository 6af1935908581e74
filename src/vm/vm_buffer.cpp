// Code buffers and their conversion into handler arrays.
#include "vm/vm_buffer.h"

#include "core/builtin_variables.h"
#include "core/hash_map.h"
#include "core/memory_manager.h"
#include "core/game_data.h"
#include "vm/code_verifier.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

const int32_t g_paramSize[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
const int32_t g_stackEntrySize[16] = {8, 4, 4, 8, 4, 16, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};

int ParamSize(int type) {
    return type >= 0 && type < 7 ? g_paramSize[type] : 0;
}

namespace {

using ConvertedMap = CHashMap<const uint8_t*, VMBuffer*>;

// Process-wide: code words to the buffer that converted them first.
ConvertedMap& Converted() {
    static ConvertedMap* map = new ConvertedMap(8);
    return *map;
}

constexpr int32_t kCallScriptFromStack = 499999;
constexpr int32_t kFirstScriptId = 100000;
constexpr int32_t kFirstExtensionId = 500000;  // ids from here on are extension functions

// Operand bytes the word's handler reads whether or not the operand flag is set: a pushed constant's (a
// variable's reference only with it), the slot of a local's, global's or built-in's push (1 to 3), a call's id (25).
int32_t OperandBytesRead(uint32_t word) {
    if ((word >> 24) == 0xFFu) return (word & 0xFFFFu) == 0xFFF5u ? 4 : 0;  // push reference
    const uint32_t op = VMOpcode(word);
    const uint32_t type = VMType1(word);
    if (op == 0) return type == VMT_VARIABLE ? 0 : g_paramSize[type];
    if (op >= 1 && op <= 3) return 4;
    return op == 25 && type == VMT_INT32 ? 4 : 0;
}

template <class T>
T* NewArray(size_t count, bool clear) {
    return static_cast<T*>(MemoryManager::Alloc(sizeof(T) * count, __FILE__, __LINE__, clear));
}

// The arrays a conversion makes and the buffers over the same words share.
auto Arrays(VMBuffer& b) {
    return std::tie(b.m_pConvertedBuffer, b.m_pJumpBuffer, b.m_pInstructionOffsets, b.m_pFastOps, b.m_pRefusal,
                    b.m_pEntryStarts);
}

// ---- the release loop's decoding ----

// A dup's kind: its copy form (n entries of the type on top of themselves, entry by entry in the size they were
// written) or its swap form (the top n entries go below the next `under`; a copy has none, -1).
VMFastKind DupKind(uint32_t type, int32_t low) {
    // A swap serves int32 and variable entries; a copy, any type up to a variable.
    const bool swap = low < 0;
    const bool served = type == VMT_INT32 || type == VMT_VARIABLE || (!swap && type < VMT_VARIABLE);
    const int32_t size = served ? VMStackSize(type) : 0;
    const int32_t n = swap ? low & 0x7FF : (low & 0x7FFF) + 1;
    const int32_t under = swap ? (low >> 11) & 0xF : -1;
#define VM_SWAP_KIND(_, name, bytes, count, u) \
    if (size == (bytes) && n == (count) && under == (u)) return VMF_##name;
#define VM_DUP_KIND(_, name, bytes, count) VM_SWAP_KIND(_, name, bytes, count, -1)
    VM_FAST_DUPS(VM_DUP_KIND, _) VM_FAST_SWAPS(VM_SWAP_KIND, _)
#undef VM_DUP_KIND
#undef VM_SWAP_KIND
    return VMF_Handler;
}

constexpr uint32_t kRefSlotMask = 0x7FFFFFF;
constexpr uint32_t kRefPrepare = 1u << 28;
constexpr uint32_t kRefCodeInWord = 1u << 29;
constexpr uint32_t kRefInstanceId = 1u << 30;
constexpr uint32_t kRefNoIndex = 1u << 31;
// Instance codes of the argument, local and global paths (vmfast: self and a holder on the stack).
constexpr int32_t kCodeArgument = -15;
constexpr int32_t kCodeLocal = -7;
constexpr int32_t kCodeGlobal = -5;

// The kind of a local, argument, global or member push or pop with a path of its own, or VMF_Handler; f gets the
// slot (a local pop also the instance code's bytes, an argument push its kept number; locals are numbered later).
VMFastKind VariableKind(VMFastOp& f, uint32_t word, const uint8_t* operand, PFUNC_VMInstruction handler) {
    // DoCheckedStack: an instance code on the stack, whose check the member kinds below repeat.
    const bool checked = handler == DoCheckedStack;
    const PFUNC_VMInstruction chosen = checked ? VMChooseHandler(word, operand) : handler;
    const bool local = handler == DoPopLocalVariable;
    const bool byOperand = handler == DoPushLocal || handler == DoPushGlobal;
    if (!local && !byOperand && chosen != DoPush && chosen != DoPop) return VMF_Handler;
    // Conversion chose a local's pop only with its operand there; the others read it only in the variable form.
    if (!local && (!VMHasOperand(word) || VMType1(word) != VMT_VARIABLE)) return VMF_Handler;
    const uint32_t ref = VMRead<uint32_t>(operand);
    f.local.slot = static_cast<int32_t>(ref & kRefSlotMask);
    if (local) {
        f.local.skip = (ref & kRefCodeInWord) != 0 ? 0 : 4;
        return (ref & kRefNoIndex) == 0 ? VMF_PopLocElem : VMF_PopLocV;
    }
    if (byOperand) return handler == DoPushLocal ? VMF_PushLocV : VMF_PushGlbV;
    const bool push = chosen == DoPush;
    // A pop's value (a variable) lies below the reference.
    const bool valued = push || VMType2(word) == VMT_VARIABLE;
    const uint32_t form = ref & (kRefPrepare | kRefCodeInWord | kRefInstanceId | kRefNoIndex);
    // The instance code on the stack: the loop reads it (self or a holder).
    if (form == kRefNoIndex) return !valued ? VMF_Handler : push ? VMF_PushMemV : VMF_PopMemV;
    // The push of a local's element, the index on the stack.
    if (form == kRefCodeInWord && push && !checked && VMImmediate(word) == kCodeLocal) return VMF_PushLocElem;
    // A variable's push or pop, the instance code in the word, no index nor array preparation: arguments, members.
    if (form != (kRefCodeInWord | kRefNoIndex) || checked) return VMF_Handler;
    const int32_t code = VMImmediate(word);
    if (push && code == kCodeArgument) {
        // The argument's number, as its push reads it.
        const uint32_t n = static_cast<uint32_t>(f.local.slot - g_nStartGlobalVariables - 2);
        f.local.reg = n < kFastArgRegs ? static_cast<uint16_t>(kFastLocalRegs + n) : kFastNoArgReg;
        return VMF_PushArgV;
    }
    if (!valued) return VMF_Handler;
    if (code == vmfast::kCodeStackHolder) return push ? VMF_PushObjV : VMF_PopObjV;
    if (code == vmfast::kCodeSelf) return push ? VMF_PushSelfV : VMF_PopSelfV;
    if (code == kCodeGlobal) return push ? VMF_PushGlbV : VMF_PopGlbV;
    return VMF_Handler;
}

// One instruction's kind, and in f what the kind needs; VMF_Handler runs the handler.
VMFastKind DecodeFastOp(VMFastOp& f, uint32_t word, int32_t index, int32_t pc, const uint8_t* operand,
                        PFUNC_VMInstruction handler, int32_t size, int32_t count, const int32_t* map) {
    const uint32_t type = VMType1(word);
    const uint32_t typeByte = (word >> 16) & 0xFF;
    // The number types (real, float, int32, int64, bool) are 4 or 8 bytes on the stack.
    const int32_t number = type <= VMT_BOOL ? VMStackSize(type) : 0;
    if (handler == DoPushImmediate || (handler == DoPush && type == VMT_SHORT)) {
        f.i = VMImmediate(word);
        return VMF_Push4;
    }
    if (handler == DoPush && number != 0) {
        // Conversion chose DoPush only when the operand it reads is there.
        std::memcpy(&f.l, operand, static_cast<size_t>(number));
        return number == 8 ? VMF_Push8 : VMF_Push4;
    }
    if (handler == DoPopNull) {
        if ((word >> 24) == 0xFFu) {
            // An array access's extended operations -1 to -4: the index check, the element read, write and cell.
            static constexpr VMFastKind kElementOps[4] = {VMF_ChkIndex, VMF_ElemRead, VMF_ElemWrite, VMF_ElemCell};
            const uint32_t n = static_cast<uint32_t>(-1 - VMImmediate(word));
            return n < 4 ? kElementOps[n] : VMF_Handler;
        }
        if (type == VMT_VARIABLE) return VMF_PopV;
        if (type == VMT_STRING) return VMF_Handler;
        f.l = number;  // any other type occupies no space
        return VMF_Pop;
    }
    if (handler == DoDup) return DupKind(typeByte, VMImmediate(word));
    if (handler == DoConv) {
#define VM_CONV_KIND(_, name, conv) \
    if (typeByte == (conv)) return VMF_##name;
        VM_FAST_CONVS(VM_CONV_KIND, _)
#undef VM_CONV_KIND
        return VMF_Handler;
    }
    if (handler == DoConvIntToVariable) return VMF_ConvIV;
    for (const VMPairOp& op : kVMPairOps) {
        if (handler != op.handler) continue;
        if (handler == DoSet) {
            const uint32_t kind = vmfast::CompareKind(word);
            if (!vmfast::IsCompareKind(kind)) return VMF_Handler;
            f.cmpKind = kind;
        }
        for (uint8_t p = 0; p < op.pairs; ++p)
            if (kVMPairOrder[p] == typeByte) return static_cast<VMFastKind>(op.first + p);
        return VMF_Handler;
    }
    if (handler == DoCallVQL || handler == DoCallLibrary) {
        // Chosen only for a script's (a built-in's) id with its operand there; a script's keeps its index.
        f.local.slot = VMRead<int32_t>(operand) - (handler == DoCallVQL ? kFirstScriptId : 0);
        f.local.skip = static_cast<uint16_t>(word & 0xFFFF);
        f.site = static_cast<uint32_t>(index);
        return handler == DoCallVQL ? VMF_CallScr : VMF_CallB;
    }
    if (handler == DoCall && type == VMT_VARIABLE) {
        f.local.skip = static_cast<uint16_t>(word & 0xFFFF);
        f.local.slot = index;
        return VMF_CallV;
    }
    if (handler == DoRet && typeByte == 0x05) return VMF_RetV;
    if (handler == DoExit) {
        f.site = static_cast<uint32_t>(index);
        return VMF_Exit;
    }
    if (handler == DoBranch || handler == DoBranchTrue || handler == DoBranchFalse) {
        // Conversion made any branch whose target is not an instruction or the end DoMalformed.
        const int32_t target = VMJumpTarget(word, pc, size, count, map);
        f.targetBytes = (target - index) * static_cast<int32_t>(sizeof(VMFastOp));  // from the branch's entry
        return handler == DoBranch ? VMF_Branch : handler == DoBranchTrue ? VMF_BranchTrue : VMF_BranchFalse;
    }
    return VariableKind(f, word, operand, handler);
}

}  // namespace

bool VMIsJump(uint32_t word) {
    const uint32_t op = VMOpcode(word);
    if (op == 27) return ((word >> 16) & 0xFFu) != 0xF0u;  // leaving a with-block early does not jump
    return (op >= 22 && op <= 24) || op == 26;
}

int32_t VMJumpTarget(uint32_t word, int64_t pc, int64_t size, int32_t count, const int32_t* map) {
    const int64_t target = pc + static_cast<int64_t>(VMBranchOffset(word)) * 4;
    if (target < 0 || target > size) return -1;
    return target == size ? count : map[target / 4];
}

PFUNC_VMInstruction VMChooseHandler(uint32_t word, const uint8_t* operand) {
    const uint32_t op = VMOpcode(word);
    if (op == 5 && (word & 0x40FFFFFFu) == 0x4055FFF9u) return DoPopLocalVariable;
    if (op == 7 && (word & 0x00FF0F00u) == 0x00520000u) return DoConvIntToVariable;
    if (op == 25 && VMType1(word) == VMT_INT32) {
        const int32_t id = VMRead<int32_t>(operand);
        if (id < kFirstScriptId) return DoCallLibrary;
        return id == kCallScriptFromStack || id >= kFirstExtensionId ? DoCall : DoCallVQL;
    }
    return g_instructions[op];
}

namespace {

// Fills the count + 1 entries of a converted buffer's decoded form, `out` cleared, its locals numbered in order of
// first use; then the second step (VMRefineFastOps).
void DecodeFastOps(VMFastOp* out, const uint8_t* code, int32_t size, int32_t count,
                   const PFUNC_VMInstruction* handlers, const int32_t* offsets, const int32_t* map) {
    const void* const* where = VMFastOpCode();
    std::vector<VMFastKind> kinds(static_cast<size_t>(count), VMF_Handler);
    std::unordered_map<int32_t, size_t> regOf;  // a local's slot to its number
    for (int32_t i = 0; i < count; ++i) {
        VMFastOp& f = out[i];
        // DoMalformed (an operand past the end) decodes as a handler's before the operand is read.
        const uint32_t word = VMRead<uint32_t>(code + offsets[i]);
        const uint8_t* const operand = code + offsets[i] + 4;
        VMFastKind kind = DecodeFastOp(f, word, i, offsets[i], operand, handlers[i], size, count, map);
        if (kind == VMF_PushLocV || kind == VMF_PopLocV || kind == VMF_PushLocElem || kind == VMF_PopLocElem) {
            const size_t reg = regOf.try_emplace(f.local.slot, regOf.size()).first->second;
            f.local.reg = static_cast<uint16_t>(reg);
            if (reg >= kFastLocalRegs) kind = VMF_Handler;  // past the cells kept at hand
        }
        if (kind == VMF_Handler) f = VMFastOp{};  // a handler's entry holds nothing
        kinds[static_cast<size_t>(i)] = kind;
        if (kind == VMF_CallScr || kind == VMF_CallV) f.callEnd = offsets[i + 1];
        f.code = where[kind];
    }
    out[count].code = where[VMF_End];
    out[count].local.reg = static_cast<uint16_t>(std::min<size_t>(regOf.size(), kFastLocalRegs));
    VMRefineFastOps(out, count, kinds);
}

}  // namespace

VMBuffer* VMBuffer_FindConverted(const uint8_t* words) {
    VMBuffer** found = Converted().Find(words);
    return found != nullptr ? *found : nullptr;
}

VMBuffer::~VMBuffer() {
    freeBuffer();
    if (m_pBuffer != nullptr && !MemoryInWad(m_pBuffer)) MemoryManager::Free(m_pBuffer);
}

uint64_t g_vmFormsStamp = 1;

void VMBuffer::convertBuffer() {
    if (m_pConvertedBuffer != nullptr) return;
    ++g_vmFormsStamp;
    // Only whole words are code; a negative length is none.
    m_size = std::max(m_size, 0) & ~3;

    ConvertedMap& map = Converted();
    VMBuffer** const found = map.Find(m_pBuffer);
    if (found != nullptr && *found != this && (*found)->m_pConvertedBuffer != nullptr) {
        VMBuffer* const owner = *found;
        Arrays(*this) = Arrays(*owner);
        m_fastCodeSize = owner->m_fastCodeSize;
        m_instructionCount = owner->m_instructionCount;
        // The shared arrays describe the length of code they were made for.
        if (m_size > owner->m_fastCodeSize) m_size = owner->m_fastCodeSize;
        // The arrays live while any buffer over the words does (freeBuffer).
        m_pShareOwner = owner;
        m_pNextSharer = owner->m_pNextSharer;
        owner->m_pNextSharer = this;
        return;
    }
    map.Insert(m_pBuffer, this);

    const int64_t size = m_size;
    const uint8_t* code = m_pBuffer;
    const int32_t words = static_cast<int32_t>(size / 4);
    m_pJumpBuffer = NewArray<int32_t>(static_cast<size_t>(words) + 1, false);
    std::fill_n(m_pJumpBuffer, words + 1, -1);
    int32_t count = 0;
    for (int64_t o = 0; o < size; o += VMInstructionLength(VMRead<uint32_t>(code + o))) m_pJumpBuffer[o / 4] = count++;

    m_pConvertedBuffer = NewArray<PFUNC_VMInstruction>(static_cast<size_t>(count) + 1, true);
    m_pInstructionOffsets = NewArray<int32_t>(static_cast<size_t>(count) + 1, false);
    m_pInstructionOffsets[0] = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int64_t o = m_pInstructionOffsets[i];
        const uint32_t word = VMRead<uint32_t>(code + o);
        const int32_t length = VMInstructionLength(word);
        // An operand its handler reads must be there, inside the code; a jump must land on an instruction or the end.
        const bool fits = o + length <= size && OperandBytesRead(word) <= length - 4 &&
                          !(VMIsJump(word) && VMJumpTarget(word, o, size, count, m_pJumpBuffer) < 0);
        m_pConvertedBuffer[i] = fits ? VMChooseHandler(word, code + o + 4) : DoMalformed;
        m_pInstructionOffsets[i + 1] = static_cast<int32_t>(o + length);
    }
    m_pConvertedBuffer[count] = DoMalformed;

    // The stack check: refused code runs none of its instructions; those it leaves uncertain are checked as they run.
    std::vector<VMStackCheck> checks;
    std::vector<bool> starts;
    std::string problem;
    if (!VMVerifyStack(code, m_size, count, m_pInstructionOffsets, m_pJumpBuffer, m_pConvertedBuffer, checks, problem,
                       &starts)) {
        m_pRefusal = NewArray<char>(problem.size() + 1, false);
        std::memcpy(m_pRefusal, problem.c_str(), problem.size() + 1);
        for (int32_t k = 0; k < count; ++k) m_pConvertedBuffer[k] = DoRefusedCode;
    } else {
        m_pEntryStarts = NewArray<uint8_t>(static_cast<size_t>(count) + 1, true);
        std::ranges::copy(starts, m_pEntryStarts);  // one per instruction
        for (size_t k = 0; k < static_cast<size_t>(count); ++k)
            if (m_pConvertedBuffer[k] != DoMalformed && checks[k] != VMStackCheck::Safe)
                m_pConvertedBuffer[k] = checks[k] == VMStackCheck::AtRun ? DoCheckedStack : DoStackStop;
    }

    m_pFastOps = NewArray<VMFastOp>(static_cast<size_t>(count) + 1, true);
    DecodeFastOps(m_pFastOps, code, m_size, count, m_pConvertedBuffer, m_pInstructionOffsets, m_pJumpBuffer);
    m_fastCodeSize = m_size;
    m_instructionCount = count;
}

void VMBuffer::freeBuffer() {
    ++g_vmFormsStamp;
    if (m_pShareOwner != nullptr) {
        // Arrays shared from another buffer are that buffer's: this one leaves its list.
        VMBuffer** link = &m_pShareOwner->m_pNextSharer;
        while (*link != this) link = &(*link)->m_pNextSharer;
        *link = m_pNextSharer;
    } else {
        VMBuffer** const entry = Converted().Find(m_pBuffer);
        if (entry != nullptr && *entry == this) {
            if (VMBuffer* const heir = m_pNextSharer) {
                // Buffers that share the arrays still run them: the first takes them over.
                heir->m_pShareOwner = nullptr;
                for (VMBuffer* s = heir->m_pNextSharer; s != nullptr; s = s->m_pNextSharer) s->m_pShareOwner = heir;
                *entry = heir;
            } else {
                std::apply([](auto... array) { (MemoryManager::Free(array), ...); }, Arrays(*this));
                Converted().Delete(m_pBuffer);
            }
        }
    }
    m_pShareOwner = nullptr;
    m_pNextSharer = nullptr;
    std::apply([](auto&... array) { ((array = nullptr), ...); }, Arrays(*this));
}
