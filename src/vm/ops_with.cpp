// With-blocks: the body runs once for each instance of a target with self
// switched to it, and self and other come back when the block ends.
//
// The with frame on the value stack (8-byte entries, top first):
//   one or two runs:    [pending instance or 0] [saved other] [saved self]
//   three or more runs: [-1] [end position in the list] [list start] [saved other] [saved self]
// The list holds null followed by all instances but the one that runs first; the
// runs take it from the end backwards until they reach the null.
#include "core/memory_manager.h"
#include "core/object.h"
#include "core/value_convert.h"
#include "vm/error.h"
#include "vm/instance_model.h"
#include "vm/interpreter.h"

#include <cstdint>
#include <vector>

namespace {

constexpr int32_t kTargetSelf = -1;
constexpr int32_t kTargetOther = -2;
constexpr int32_t kTargetAll = -3;
constexpr int32_t kTargetGlobal = -5;
constexpr int32_t kTargetBuiltin = -6;
constexpr int32_t kTargetLocal = -7;
constexpr int32_t kTargetStackValue = -9;
constexpr int32_t kLastObjectIndex = 99999;
constexpr int32_t kFirstInstanceId = 100000;
constexpr uint32_t kStructForm = 0x00800000u;
constexpr uint32_t kLeaveEarly = 0xF0u;
constexpr int64_t kListMarker = -1;

template <typename T>
void Put(uint8_t* at, T v) {
    VMWrite<T>(at, v);
}

// Pushes a simple frame at base (the position the frame ends at) and returns its top.
uint8_t* PushSimple(uint8_t* base, ZZObjectBase* pending, ZZObjectBase* savedOther, ZZObjectBase* savedSelf) {
    uint8_t* sp = base - 24;
    Put<ZZObjectBase*>(sp, pending);
    Put<ZZObjectBase*>(sp + 8, savedOther);
    Put<ZZObjectBase*>(sp + 16, savedSelf);
    return sp;
}

// The struct form: the body runs once with the object as self and the old self as other.
uint8_t* EnterObject(uint8_t* base, ZZObjectBase* obj, VMExec* exec) {
    uint8_t* sp = PushSimple(base, nullptr, exec->pOther, exec->pSelf);
    exec->pOther = exec->pSelf;
    exec->pSelf = obj;
    return sp;
}

uint8_t* SkipBlock(uint8_t* base, int32_t offset, VMExec* exec) {
    uint8_t* sp = PushSimple(base, nullptr, exec->pOther, exec->pSelf);
    VMJumpTo(exec, exec->prevPC + offset * 4);
    return sp;
}

// Restores self and other from the two entries at sp and drops them.
uint8_t* RestoreAndDrop(uint8_t* sp, VMExec* exec) {
    exec->pOther = VMRead<ZZObjectBase*>(sp);
    exec->pSelf = VMRead<ZZObjectBase*>(sp + 8);
    return sp + 16;
}

}  // namespace

uint8_t* DoPushEnv(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExec* exec) {
    const int32_t offset = VMBranchOffset(word);
    sp = VMReserveStack(exec, sp, 64);

    if ((word & kStructForm) != 0) {
        const RValue v = VMLoadValue(sp);
        if (KindOf(v) != VALUE_OBJECT) {
            VMError(exec, "FOo");
            return SkipBlock(sp + 16, offset, exec);
        }
        return EnterObject(sp + 16, v.pObj, exec);
    }

    int32_t target = VMRead<int32_t>(sp);
    uint8_t* base = sp + 4;
    if (target == kTargetStackValue) {
        RValue v = VMLoadValue(base);
        base += 16;
        switch (KindOf(v)) {
        case VALUE_REAL:
        case VALUE_STRING:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_BOOL:
        case VALUE_REF:
            target = INT32_RValue(&v);
            FREE_RValue(&v);
            break;
        case VALUE_UNDEFINED:
            return SkipBlock(base, offset, exec);
        case VALUE_OBJECT:
            return EnterObject(base, v.pObj, exec);
        default:
            FREE_RValue(&v);
            ZZError("invalid with reference");
            return SkipBlock(base, offset, exec);
        }
    }

    ZZObjectBase* const self = exec->pSelf;
    ZZObjectBase* const other = exec->pOther;
    std::vector<ZZObjectBase*> gathered;
    switch (target) {
    case kTargetSelf:
    case kTargetBuiltin: {
        uint8_t* top = PushSimple(base, nullptr, other, self);
        exec->pOther = self;
        return top;
    }
    case kTargetOther: {
        uint8_t* top = PushSimple(base, nullptr, other, self);
        exec->pSelf = other;
        exec->pOther = self;
        return top;
    }
    case kTargetAll:
        if (g_VMInstances.gatherWith != nullptr) g_VMInstances.gatherWith(target, gathered);
        break;
    case kTargetLocal:
        VMError(exec, "Cannot use local in with statement");
        return SkipBlock(base, offset, exec);
    case kTargetGlobal:
        VMError(exec, "Cannot use global in with statement");
        return SkipBlock(base, offset, exec);
    default:
        if (target >= 0 && target <= kLastObjectIndex) {
            if (g_VMInstances.gatherWith != nullptr) g_VMInstances.gatherWith(target, gathered);
        } else if (target >= kFirstInstanceId) {
            ZZObjectBase* inst = g_VMInstances.withById != nullptr ? g_VMInstances.withById(target) : nullptr;
            if (inst == nullptr) return SkipBlock(base, offset, exec);
            uint8_t* top = PushSimple(base, nullptr, other, self);
            exec->pSelf = inst;
            exec->pOther = self;
            return top;
        }
        break;
    }

    const size_t k = gathered.size();
    if (k == 0) return SkipBlock(base, offset, exec);
    if (k <= 2) {
        uint8_t* top = PushSimple(base, k == 2 ? gathered[1] : nullptr, other, self);
        exec->pOther = self;
        exec->pSelf = gathered[0];
        return top;
    }
    auto* list = static_cast<ZZObjectBase**>(MemoryManager::Alloc(sizeof(ZZObjectBase*) * k, __FILE__, __LINE__, true));
    if (list == nullptr) {
        VMError(exec, "Out of memory: no room for the instances of a with statement");
        return SkipBlock(base, offset, exec);
    }
    list[0] = nullptr;
    for (size_t i = 0; i + 1 < k; ++i) list[i + 1] = gathered[i];
    uint8_t* top = base - 40;
    Put<int64_t>(top, kListMarker);
    Put<ZZObjectBase**>(top + 8, list + k);
    Put<ZZObjectBase**>(top + 16, list);
    Put<ZZObjectBase*>(top + 24, other);
    Put<ZZObjectBase*>(top + 32, self);
    exec->pOther = self;
    exec->pSelf = gathered[k - 1];
    return top;
}

uint8_t* DoPopEnv(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExec* exec) {
    const bool listFrame = VMRead<int64_t>(sp) == kListMarker;
    if (((word >> 16) & 0xFFu) == kLeaveEarly) {
        if (listFrame) {
            MemoryManager::Free(VMRead<ZZObjectBase**>(sp + 16));
            return RestoreAndDrop(sp + 24, exec);
        }
        return RestoreAndDrop(sp + 8, exec);
    }
    const int32_t bodyStart = exec->prevPC + VMBranchOffset(word) * 4;
    if (listFrame) {
        ZZObjectBase** end = VMRead<ZZObjectBase**>(sp + 8) - 1;
        ZZObjectBase* next = *end;
        if (next != nullptr) {
            Put<ZZObjectBase**>(sp + 8, end);
            exec->pSelf = next;
            VMJumpTo(exec, bodyStart);
            return sp;
        }
        MemoryManager::Free(VMRead<ZZObjectBase**>(sp + 16));
        return RestoreAndDrop(sp + 24, exec);
    }
    ZZObjectBase* pending = VMRead<ZZObjectBase*>(sp);
    if (pending != nullptr) {
        // The second run: its entry becomes empty, so the next end restores.
        Put<ZZObjectBase*>(sp, nullptr);
        exec->pSelf = pending;
        VMJumpTo(exec, bodyStart);
        return sp;
    }
    return RestoreAndDrop(sp + 8, exec);
}
