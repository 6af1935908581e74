// The stack and control handlers that run without variables or calls: pushes of
// constants, discarding and duplicating entries, branches, returns and exits, and
// the handler of words that cannot run.
#include "core/ref_string.h"
#include "core/memory_manager.h"
#include "vm/debug_hooks.h"
#include "vm/patch_strings.h"
#include "core/game_data.h"
#include "vm/error.h"
#include "vm/native_errors.h"
#include "vm/interpreter.h"
#include "vm/ops_fast.h"

#include <cstring>

namespace {

// A new string record holding a copy of n bytes of text; null text stays null.
RefString* NewStringRecord(const char* text, size_t n) {
    auto* rec = new RefString;
    // The single reference belongs to the caller. The handlers here hand it to the stack entry,
    // and DoPopNull gives it up with Dec.
    rec->m_refCount = 1;
    rec->m_thing = nullptr;
    rec->m_size = 0;
    if (text == nullptr) return rec;
    auto* copy = static_cast<char*>(MemoryManager::Alloc(n + 1, __FILE__, __LINE__, false));
    // A failed allocation still yields a usable record: its text is null and its size 0, as for
    // null text.
    if (copy == nullptr) return rec;
    std::memcpy(copy, text, n);
    copy[n] = '\0';
    rec->m_thing = copy;
    // The mask keeps the ownership bit out of the size, so the record counts as owner of the copy
    // just made.
    rec->m_size = static_cast<uint32_t>(n) & ~REFSTRING_NOT_OWNED;
    return rec;
}

// The constant string of an id: a u32 length and the text, inside the game data.
RefString* ConstantString(int32_t id, VMExec* exec) {
    // Each failure here returns null after stopping the run. DoPush still pushes that null, so the
    // entry takes its 8 bytes either way.
    if (g_ppZZString == nullptr || id < 0 || id >= g_nZZStrings) {
        VMError(exec, "DoPush :: string constant %d does not exist", id);
        VMStopExec(exec);
        return nullptr;
    }
    const uint32_t offset = g_ppZZString[id];
    uint32_t length = 0;
    // The length may be read only once its own 4 bytes are known to lie inside the data. The next
    // test repeats that check, then covers the text. 4ull makes the sum 64 bits wide: an offset of
    // 0xFFFFFFFE gives 0x100000002 instead of wrapping round to 2.
    if (WadRangeValid(offset, 4)) std::memcpy(&length, g_pWADBaseAddress + offset, 4);
    if (!WadRangeValid(offset, 4) || !WadRangeValid(offset + 4ull, length)) {
        VMError(exec, "DoPush :: string constant %d lies outside the game data", id);
        VMStopExec(exec);
        return nullptr;
    }
    return NewStringRecord(reinterpret_cast<const char*>(g_pWADBaseAddress + offset + 4), length);
}

// A bad index is an error that stops the run, while a table entry without text quietly gives a
// null record.
RefString* PatchString(int32_t index, VMExec* exec) {
    if (g_ppDebugPatchStrings == nullptr || index < 0 || index >= g_nDebugPatchStrings) {
        VMError(exec, "DoPush :: debugger string %d does not exist", index);
        VMStopExec(exec);
        return nullptr;
    }
    const char* text = g_ppDebugPatchStrings[index];
    if (text == nullptr) return nullptr;
    return NewStringRecord(text, std::strlen(text));
}

// The stack grows downward, so a push lowers sp first and then writes. The pointer is stored as it
// is, without counting a reference: the entry takes over the one the caller holds.
uint8_t* PushPointer(uint8_t* sp, const void* p) {
    sp -= 8;
    VMWrite(sp, p);
    return sp;
}

RValue Undefined() {
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_UNDEFINED;
    return v;
}

using vmfast::SwapEntries;

}  // namespace

// Pushes one entry by the word's first type code and returns the lowered stack pointer. Numbers
// are copied bit for bit from the operand, string ids become new records, and variables go to
// DoPushVariable.
uint8_t* DoPush(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec) {
    switch (VMType1(word)) {
    case VMT_REAL:
    case VMT_INT64:
        sp -= 8;
        std::memcpy(sp, operand, 8);
        return sp;
    case VMT_FLOAT:
    case VMT_INT32:
    case VMT_BOOL:
        sp -= 4;
        std::memcpy(sp, operand, 4);
        return sp;
    case VMT_STRING:
        return PushPointer(sp, ConstantString(VMRead<int32_t>(operand), exec));
    case VMT_DEBUGSTRING:
        return PushPointer(sp, PatchString(VMRead<int32_t>(operand), exec));
    // The value sits in the instruction word itself, so the operand is not read. It becomes a
    // 4-byte int32 entry.
    case VMT_SHORT:
        sp -= 4;
        VMWrite<int32_t>(sp, VMImmediate(word));
        return sp;
    case VMT_VARIABLE:
        return DoPushVariable(word, sp, operand, exec);
    default:
        VMError(exec, "DoPush :: Execution Engine - unknown type %u", VMType1(word));
        VMStopExec(exec);
        return sp;
    }
}

uint8_t* DoPushImmediate(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExec* /*exec*/) {
    sp -= 4;
    VMWrite<int32_t>(sp, VMImmediate(word));
    return sp;
}

uint8_t* DoPopNull(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec) {
    // A top byte of 0xFF marks a break instead of a discard. Its second word is read only when the
    // type has an operand of at least 4 bytes; otherwise 0 is passed.
    if ((word >> 24) == 0xFFu) {
        const uint32_t second = g_paramSize[VMType1(word)] >= 4 ? VMRead<uint32_t>(operand) : 0;
        return DoBreak(word, second, sp, operand, exec, true);
    }
    switch (VMType1(word)) {
    case VMT_REAL:
    case VMT_INT64:
        return sp + 8;
    case VMT_VARIABLE: {
        // A null answer means the quick way did not apply, and the entry then goes through the
        // full check and release below.
        if (uint8_t* top = vmfast::PopPlainVariable(sp)) return top;
        RValue v = VMLoadValue(sp);
        if (KindOf(v) == VALUE_UNSET) JSThrowReferenceError("DoPopNull : Could not find variable");
        FREE_RValue(&v);
        // The slot is overwritten with what the release left, so the abandoned stack bytes do not
        // keep the reference just given up.
        VMStoreValue(sp, v);
        return sp + 16;
    }
    case VMT_STRING: {
        auto* rec = VMRead<RefString*>(sp);
        if (rec != nullptr) rec->Dec();
        return sp + 8;
    }
    case VMT_FLOAT:
    case VMT_INT32:
    case VMT_BOOL:
        return sp + 4;
    default:
        return sp;
    }
}

// The sign of the word's immediate picks the form: zero or above copies the top entries, below
// zero swaps groups of entries in place.
uint8_t* DoDup(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExec* exec) {
    const uint32_t type = (word >> 16) & 0xFF;
    const int32_t low = VMImmediate(word);
    if (low >= 0) {
        // The count is stored less one: 0 copies one entry, 15 copies sixteen.
        const int32_t n = (low & 0x7FFF) + 1;
        // A copy of many entries may need more than the room every instruction
        // starts with.
        const int32_t entryBytes = type <= VMT_STRING ? VMStackSize(type) : 0;
        // Sixteen variables take 256 bytes and pass; seventeen take 272 and reserve room first.
        // The reservation returns the stack pointer to go on with, and it may stop the run, in
        // which case nothing is copied.
        if (static_cast<int64_t>(n) * entryBytes > 256) {
            sp = VMReserveStack(exec, sp, static_cast<size_t>(n) * static_cast<size_t>(entryBytes));
            if (exec != nullptr && exec->stopped) return sp;
        }
        switch (type) {
        case VMT_REAL:
        case VMT_INT64:
        case VMT_FLOAT:
        case VMT_INT32:
        case VMT_BOOL: {
            const size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(VMStackSize(type));
            switch (bytes) {  // the common sizes without a library call
            case 4: std::memcpy(sp - 4, sp, 4); break;
            case 8: std::memcpy(sp - 8, sp, 8); break;
            case 16: std::memcpy(sp - 16, sp, 16); break;
            default: std::memcpy(sp - bytes, sp, bytes); break;
            }
            return sp - bytes;
        }
        case VMT_VARIABLE: {
            // Copy the entries, then give each copy that refers to a string, array
            // or object its own reference.
            const size_t bytes = static_cast<size_t>(n) * 16;
            uint8_t* to = sp - bytes;
            for (int32_t i = 0; i < n; ++i) {
                VMStoreValue(to + 16 * i, VMLoadValue(sp + 16 * i));
                // The kind is the last 4 bytes of a 16-byte value. An entry without a reference is
                // finished after the raw copy above; for the others that copy is replaced by a
                // counted one.
                const uint32_t kind = VMRead<uint32_t>(sp + 16 * i + 12);
                if (!KindHoldsRef(kind)) continue;
                const RValue src = VMLoadValue(sp + 16 * i);
                RValue copy = Undefined();
                COPY_RValue(&copy, &src);
                VMStoreValue(to + 16 * i, copy);
            }
            return to;
        }
        case VMT_STRING: {
            const ptrdiff_t bytes = static_cast<ptrdiff_t>(n) * 8;
            uint8_t* to = sp - bytes;
            for (int32_t i = 0; i < n; ++i) {
                const auto* rec = VMRead<RefString*>(sp + 8 * i);
                const char* text = rec != nullptr ? rec->m_thing : nullptr;
                // Each copy gets a record and text of its own instead of a further reference to
                // the source's record. A null source becomes a record with null text, not a null
                // pointer.
                VMWrite(to + 8 * i, NewStringRecord(text, text != nullptr ? rec->Length() : 0));
            }
            return to;
        }
        default:
            return sp;
        }
    }
    // Swap form: the top entries move below the next ones.
    const size_t moved = static_cast<size_t>(low & 0x7FF);
    // Bits 0-10 count the entries moved and bits 11-14 those they move under; bit 15 is the sign
    // that chose this form. 0x8801 swaps one entry with the one below it.
    const size_t under = static_cast<size_t>((low >> 11) & 0xF);
    switch (type) {
    case VMT_INT32:
        SwapEntries<4>(sp, moved, under);
        return sp;
    case VMT_VARIABLE:
        SwapEntries<16>(sp, moved, under);
        return sp;
    case VMT_REAL:
    case VMT_FLOAT:
    case VMT_INT64:
    case VMT_BOOL:
    case VMT_STRING:
        ZZError("Argument type %d currently unhandled by DoDup swap mode", static_cast<int>(type));
        return sp;
    default:
        return sp;
    }
}

// Offsets count 4-byte words from the branch instruction itself: 3 lands 12 bytes after its start,
// -2 lands 8 bytes before it.
uint8_t* DoBranch(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExec* exec) {
    VMJumpTo(exec, exec->prevPC + VMBranchOffset(word) * 4);
    return sp;
}

// The 4-byte condition is removed whether or not the jump is taken.
uint8_t* DoBranchTrue(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExec* exec) {
    if (VMRead<int32_t>(sp) != 0) VMJumpTo(exec, exec->prevPC + VMBranchOffset(word) * 4);
    return sp + 4;
}

uint8_t* DoBranchFalse(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExec* exec) {
    if (VMRead<int32_t>(sp) == 0) VMJumpTo(exec, exec->prevPC + VMBranchOffset(word) * 4);
    return sp + 4;
}

uint8_t* DoRet(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExec* exec) {
    ++g_retCount;
    // With no caller to return to, moving pc to the end of the code finishes the run, and the
    // result stays on the stack.
    if (exec->callDepth == 0) {
        exec->pc = exec->codeSize;
        return sp;
    }
    size_t size = 0;
    switch ((word >> 16) & 0xFF) {
    case 0x00:
    case 0x03:
    case 0x06:
        size = 8;
        break;
    case 0x01:
    case 0x02:
    case 0x04:
        size = 4;
        break;
    case 0x05:
        size = 16;
        break;
    case 0x0F:
        // A return of this type carries no value, so an undefined one is pushed to stand as the
        // result.
        sp = VMPushValue(sp, Undefined());
        size = 16;
        break;
    default:
        break;
    }
    uint8_t entry[16];
    if (size == sizeof entry) [[likely]] {
        // A whole value: copied with a fixed size, without a call.
        std::memcpy(entry, sp, sizeof entry);
        uint8_t* end = PerformReturn(sp, exec);
        sp = end - 16;
        std::memcpy(sp, entry, sizeof entry);
        return sp;
    }
    // A smaller entry lands in an undefined value (the slot it lands in may
    // hold a plain argument left as it was, or frame bytes when there was none).
    std::memcpy(entry, sp, size);
    // The result had to be saved first, because PerformReturn drops the frame it lay in. The
    // caller finds it in the 16 bytes just below the returned end.
    uint8_t* end = PerformReturn(sp, exec);
    sp = end - 16;
    VMStoreValue(sp, Undefined());
    // A 4-byte result replaces only the first 4 bytes; the kind at offset 12 stays undefined. A
    // size of 0 leaves the whole value undefined.
    std::memcpy(sp, entry, size);
    return sp;
}

uint8_t* DoExit(uint32_t /*word*/, uint8_t* sp, const uint8_t* /*operand*/, VMExec* exec) {
    if (exec->callDepth > 0) {
        // The caller expects one 16-byte result from every call, so leaving without a value pushes
        // undefined where DoRet would put its result.
        sp = PerformReturn(sp, exec);
        return VMPushValue(sp, Undefined());
    }
    exec->pc = exec->codeSize;
    return sp;
}

// Reports the word with its offset and code name, then stops the run; the stack is left as it was.
uint8_t* DoMalformed(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExec* exec) {
    VMError(exec, "Malformed instruction %08x at offset %d of %s", word, exec->prevPC,
            exec->pName != nullptr ? exec->pName : "<unknown>");
    VMStopExec(exec);
    return sp;
}
