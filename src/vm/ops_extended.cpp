// The extended operations: a word whose top byte is 0xFF reaches DoBreak through
// DoPopNull, and its signed low 16 bits choose the operation: the stop before an
// instruction (0), the element operations of nested array writes (-1 to -4), the
// owner of newly referenced arrays (-5), the one-time initialisation of a
// function's statics (-6, -7), saving and restoring the array-write container
// (-8, -9), the null test (-10) and the push of a resource reference (-11).
#include "core/array.h"
#include "core/gc.h"
#include "core/gc_containers.h"
#include "core/object.h"
#include "vm/debug_hooks.h"
#include "vm/breakpoints.h"
#include "vm/code.h"
#include "vm/error.h"
#include "vm/interpreter.h"
#include "vm/ops_extended.h"
#include "vm/script.h"
#include "vm/struct_construction.h"

#include <optional>

ZZObjectBase* g_pSavedArraySetContainer = nullptr;

namespace {

enum : int32_t {
    kStop = 0,
    kCheckIndex = -1,
    kElementRead = -2,
    kElementWrite = -3,
    kElementCell = -4,
    kSetOwner = -5,
    kStaticsReady = -6,
    kStaticsDone = -7,
    kSaveContainer = -8,
    kRestoreContainer = -9,
    kNullTest = -10,
    kPushReference = -11,
};

constexpr int32_t kMaxArrayIndex = kVMMaxArrayIndex;

// The cell that an element-cell pointer points at, or null for any other value.
// Only a pointer carrying the reference stamp was made by an element access; any
// other pointer value (a built-in's handle, a null pointer) is not followed.
RValue* PointedCell(const RValue& v) {
    if (KindOf(v) != VALUE_PTR || v.flags != g_flagBitPattern) return nullptr;
    return static_cast<RValue*>(v.ptr);
}

// A stack entry owned by the handler until it is given back to the stack.
struct Entry {
    explicit Entry(const RValue& value) : v(value) {}
    ~Entry() {
        if (owned) FREE_RValue(&v);
    }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    RValue v;
    bool owned = true;
};

void ReportIndexError() {
    if (g_fIndexOutOfRange) ZZError("Variable Index [%d] out of range [%d]", g_nIndexOutOfRange1, g_nMaxIndexRange1);
}

// -2: [index][array value or element-cell pointer] -> [element].
uint8_t* ElementRead(uint8_t* sp) {
    const int32_t index = VMRead<int32_t>(sp);
    uint8_t* slot = sp + 4;
    Entry held(VMLoadValue(slot));
    const RValue* pointed = PointedCell(held.v);
    RValue array = pointed != nullptr ? *pointed : held.v;  // a bitwise copy: no reference of its own
    RValue result;
    result.v64 = 0;
    result.flags = 0;
    result.kind = VALUE_UNSET;
    g_fIndexOutOfRange = false;
    const bool ok = GET_RValue(&result, &array, nullptr, index, false, false);
    // The element takes the slot; what the slot held is released.
    FREE_RValue(&held.v);
    held.owned = false;
    VMStoreValue(slot, result);
    if (!ok) ReportIndexError();
    return slot;
}

// -3: [index][element-cell pointer][value] -> nothing.
uint8_t* ElementWrite(uint8_t* sp) {
    const int32_t index = VMRead<int32_t>(sp);
    Entry pointer(VMLoadValue(sp + 4));
    Entry value(VMLoadValue(sp + 20));
    uint8_t* const after = sp + 36;
    RValue* cell = PointedCell(pointer.v);
    if (cell == nullptr) {
        ZZError("Array setup incorrect");
        return after;
    }
    g_fIndexOutOfRange = false;
    {
        // The array's container, when it has one, is the write's context.
        std::optional<ContextStackScope> context;
        if (g_pArraySetContainer != nullptr) context.emplace(g_pArraySetContainer);
        SET_RValue(cell, &value.v, nullptr, index);
    }
    g_pArraySetContainer = nullptr;
    ReportIndexError();
    return after;
}

// -4: [index][array value or element-cell pointer] -> [element-cell pointer to
// the element, made an array when it is not one].
uint8_t* ElementCell(uint8_t* sp) {
    const int32_t index = VMRead<int32_t>(sp);
    uint8_t* slot = sp + 4;
    Entry held(VMLoadValue(slot));
    held.owned = false;  // the slot keeps the value unless it is replaced below
    RValue* pointed = PointedCell(held.v);
    RValue* arrayValue = pointed != nullptr ? pointed : &held.v;
    if (KindOf(*arrayValue) != VALUE_ARRAY || arrayValue->pRefArray == nullptr) {
        ZZError("variable is not an array");
        return slot;
    }
    RefDynamicArrayOfRValue* arr = arrayValue->pRefArray;
    if (arr->m_Owner == 0) arr->m_Owner = g_CurrentArrayOwner;
    if (index < 0 || !Array_GrowToIndex(arr, index, false) || arr->m_Array == nullptr) {
        ZZError("Variable Index [%d] out of range [%d]", index, arr->m_length);
        return slot;
    }
    auto* holder = static_cast<ZZObjectBase*>(arr->m_pHolder);
    RValue* element = &arr->m_Array[index];
    if (KindOf(*element) != VALUE_ARRAY || element->pRefArray == nullptr) {
        FREE_RValue(element);
        RefDynamicArrayOfRValue* inner = ARRAY_RefAlloc();
        element->pRefArray = inner;
        element->flags = 0;
        element->kind = VALUE_ARRAY;
        DeterminePotentialRoot(holder, static_cast<ZZObjectBase*>(inner->m_pHolder));
    }
    // The array value the slot held gives way to the pointer.
    if (pointed == nullptr) FREE_RValue(&held.v);
    RValue pointer;
    pointer.ptr = element;
    pointer.flags = g_flagBitPattern;
    pointer.kind = VALUE_PTR;
    VMStoreValue(slot, pointer);
    g_pArraySetContainer = holder;
    return slot;
}

// The statics struct of the running code entry, made on first need.
ZZObjectBase* RunningStatics(VMExec* exec) {
    CCode* code = exec->pCode;
    if (code == nullptr) return nullptr;
    if (code->m_pStatic == nullptr) {
        ZZObjectBase* statics = Code_CreateStatic();
        statics->m_class = code->m_pName;
        code->m_pStatic = statics;
        if (CScript* script = Script_Data(code->m_CodeIndex)) script->m_pStatic = statics;
    }
    return code->m_pStatic;
}

uint8_t* PushInt32(uint8_t* sp, int32_t n) {
    sp -= 4;
    VMWrite<int32_t>(sp, n);
    return sp;
}

// -11: a reference of the operand's type (top byte) and index (low 24 bits).
uint8_t* PushReference(uint8_t* sp, uint32_t operandWord) {
    const uint32_t t = operandWord >> 24;
    const int64_t index = operandWord & 0xFFFFFF;
    uint32_t type;
    switch (t) {
    case 14: type = 0x4000001; break;
    case 15: type = 0x4000004; break;
    default: type = 0x1000000 + t; break;
    }
    RValue ref;
    ref.v64 = static_cast<int64_t>((static_cast<uint64_t>(type) << 32) | static_cast<uint64_t>(index));
    ref.flags = 0;
    ref.kind = VALUE_REF;
    return VMPushValue(sp, ref);
}

// 0: a breakpoint or the single-step word: the breakpoint table's handling.
uint8_t* Stop(uint8_t* sp, VMExec* exec) { return VM::HitBreakpoint(sp, exec); }

}  // namespace

uint8_t* DoBreak(uint32_t word, uint32_t secondWord, uint8_t* sp, const uint8_t* /*operand*/, VMExec* exec,
                 bool /*fromPopNull*/) {
    switch (VMImmediate(word)) {
    case kStop:
        return Stop(sp, exec);
    case kCheckIndex: {
        const int32_t index = VMRead<int32_t>(sp);
        if (index < 0)
            VMError(exec, "Array index must be positive");
        else if (index >= kMaxArrayIndex)
            VMError(exec, "Array index must be < %d", kMaxArrayIndex);
        return sp;
    }
    case kElementRead:
        return ElementRead(sp);
    case kElementWrite:
        return ElementWrite(sp);
    case kElementCell:
        return ElementCell(sp);
    case kSetOwner:
        g_CurrentArrayOwner = VMRead<int32_t>(sp);
        return sp + 4;
    case kStaticsReady: {
        ZZObjectBase* statics = RunningStatics(exec);
        const int32_t slot = Statics_InitialisedSlot();
        return PushInt32(sp, statics != nullptr && statics->InternalReadZZVar(slot) != nullptr ? 1 : 0);
    }
    case kStaticsDone:
        if (ZZObjectBase* statics = RunningStatics(exec)) {
            RValue* cell = statics->InternalGetZZVar(Statics_InitialisedSlot());
            FREE_RValue(cell);
            cell->val = 1.0;
            cell->kind = VALUE_REAL;
        }
        return sp;
    case kSaveContainer:
        g_pSavedArraySetContainer = g_pArraySetContainer;
        return sp;
    case kRestoreContainer:
        g_pArraySetContainer = g_pSavedArraySetContainer;
        g_pSavedArraySetContainer = nullptr;
        return sp;
    case kNullTest: {
        const RValue top = VMLoadValue(sp);
        const bool isNull = KindOf(top) == VALUE_UNDEFINED || (KindOf(top) == VALUE_PTR && top.ptr == nullptr);
        return PushInt32(sp, isNull ? 1 : 0);
    }
    case kPushReference:
        return PushReference(sp, secondWord);
    default:
        VMError(exec, "Unhandled break instruction %08x", word & 0xFFFF);
        return sp;
    }
}
