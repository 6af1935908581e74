// The variable instructions: pushes of variables of every instance code, the
// short pushes of a local, a global and a built-in, the pop into a variable (and
// its swap form) and the pop into a local.
//
// A variable access names its variable by slot and its holder by an instance
// code: -1 self, -2 other, -3 all, -4 noone, -5 global, -6 built-in, -7 local,
// -8 instance or local, -9 a holder value on the stack, -10 a container and key
// on the stack, -13 an argument of an enclosing function, -14 never readable,
// -15 an argument of the running frame, -16 the running function's statics;
// 0 .. 99,999 an object index and 100,000 and above an instance id.
//
// Values taken off the stack are released when the handler leaves, also when an
// error unwinds through it: the exception path does not release stack entries.
#include "core/array.h"
#include "core/gc.h"
#include "core/gc_containers.h"
#include "core/object.h"
#include "core/ref_string.h"
#include "core/value_convert.h"
#include "vm/managed_objects.h"
#include "vm/builtin_variables.h"
#include "vm/code.h"
#include "vm/error.h"
#include "vm/native_errors.h"
#include "vm/global_store.h"
#include "vm/event_state.h"
#include "vm/frame_entry.h"
#include "vm/instance_model.h"
#include "vm/instance_targets.h"
#include "vm/interpreter.h"
#include "vm/js_conversions.h"
#include "vm/object_model.h"
#include "vm/struct_construction.h"
#include "vm/method_calls.h"
#include "vm/variable_access.h"
#include "core/variable_names.h"
#include "vm/vm_flags.h"

#include <cstring>

namespace {

// ---- the variable reference word ----

constexpr uint32_t kRefSlotMask = 0x7FFFFFF;
constexpr uint32_t kRefPrepare = 1u << 28;      // flag A: prepare the variable as an array
constexpr uint32_t kRefCodeInWord = 1u << 29;   // the instance code is the word's low 16 bits
constexpr uint32_t kRefInstanceId = 1u << 30;   // 100,000 is added to the instance code
constexpr uint32_t kRefNoIndex = 1u << 31;      // no array index on the stack

enum : int32_t {
    kSelf = -1,
    kOther = -2,
    kAll = -3,
    kNoone = -4,
    kGlobal = -5,
    kBuiltIn = -6,
    kLocal = -7,
    kInstanceOrLocal = -8,
    kStackHolder = -9,
    kStackContainer = -10,
    kOuterArgument = -13,
    kNever = -14,
    kArgument = -15,
    kStatic = -16,
};

constexpr int32_t kLastBuiltInSlot = 9999;
constexpr int32_t kFirstUserSlot = 100000;
// A decoded variable access.
struct Access {
    int32_t slot;
    int32_t code;
    int32_t index;
    bool flagA;
    bool flagB;
};

// The access of a variable of self named in the word, without an index.
Access SelfAccess(int32_t slot) {
    Access a{};
    a.slot = slot;
    a.code = kSelf;
    a.index = ARRAY_INDEX_NO_INDEX;
    return a;
}

// The reference word of the instruction. A word without an operand names slot -1,
// without an index, its instance code on the stack.
uint32_t ReferenceWord(uint32_t word, const uint8_t* operand) {
    return VMHasOperand(word) ? VMRead<uint32_t>(operand) : (kRefNoIndex | kRefSlotMask);
}

int32_t SlotOf(uint32_t word, uint32_t ref) {
    return VMHasOperand(word) ? static_cast<int32_t>(ref & kRefSlotMask) : -1;
}

// Pops the instance code as the reference word says.
int32_t TakeInstanceCode(uint32_t word, uint32_t ref, uint8_t*& sp) {
    int32_t code;
    if ((ref & kRefCodeInWord) != 0) {
        code = VMImmediate(word);
    } else {
        code = VMRead<int32_t>(sp);
        sp += 4;
    }
    if ((ref & kRefInstanceId) != 0) code += kFirstUserSlot;
    return code;
}

// A value owned by the handler: released when the handler leaves unless it was
// handed on with Take.
class OwnedValue {
public:
    OwnedValue() { v.v64 = 0, v.flags = 0, v.kind = VALUE_UNDEFINED; }
    explicit OwnedValue(const RValue& value) : v(value) {}
    ~OwnedValue() { FREE_RValue(&v); }
    OwnedValue(const OwnedValue&) = delete;
    OwnedValue& operator=(const OwnedValue&) = delete;

    RValue Take() {
        RValue out = v;
        v.v64 = 0, v.flags = 0, v.kind = VALUE_UNDEFINED;
        return out;
    }
    void MakeUnset() {
        FREE_RValue(&v);
        v.kind = VALUE_UNSET;
    }
    void MakeUndefined() { FREE_RValue(&v); }

    RValue v;
};

// Keeps an entry on the collector's context stack for the life of the guard.
using ContextPush = JSContextScope;

// Kinds whose values hold no reference and are no pointer.
bool IsPlainKind(uint32_t kindWord) {
    switch (kindWord & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_UNDEFINED:
    case VALUE_UNSET:
        return true;
    default:
        return false;
    }
}

// A copy of the cell that holds its own reference (unset for no cell). Plain
// values are copied whole, which keeps the copy a single 16-byte move.
RValue CountedCopy(const RValue* cell) {
    RValue value;
    if (cell == nullptr) {
        value.v64 = 0;
        value.flags = 0;
        value.kind = VALUE_UNSET;
        return value;
    }
    if (!KindHoldsRef(cell->kind)) {
        value = *cell;
        return value;
    }
    value.v64 = 0;
    value.flags = 0;
    value.kind = VALUE_UNSET;
    COPY_RValue(&value, cell);
    return value;
}

// ---- holders on the stack ----

bool IsNumberLike(uint32_t kind) {
    return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL ||
           kind == VALUE_REF;
}

// A number-like value as an int32 target (a ref gives its index).
int32_t TargetOf(const RValue& v) {
    switch (KindOf(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return TruncToInt32Saturated(v.val);
    case VALUE_INT64:
        return static_cast<int32_t>(v.v64);
    default:
        return v.v32;
    }
}

// A key read as an element index: its number truncated toward zero.
int32_t ElementIndexOf(const RValue& key) {
    switch (KindOf(key)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return TruncToInt32Saturated(key.val);
    case VALUE_INT32:
    case VALUE_REF:
        return key.v32;
    case VALUE_INT64:
        return static_cast<int32_t>(key.v64);
    default: {
        RValue n{};
        n.kind = VALUE_REAL;
        F_JS_ToNumber(&n, &key, false);
        return KindOf(n) == VALUE_REAL ? TruncToInt32Saturated(n.val) : static_cast<int32_t>(n.v64);
    }
    }
}

// The object that a pointer value points at, when it is a live script object.
// A pointer value carries any address a built-in gave it; only one that the
// object table holds is taken as an object.
ZZObjectBase* ObjectFromPointer(const RValue& v) {
    const auto* p = static_cast<const ZZObjectBase*>(v.ptr);
    if (p == nullptr || g_slotObjects.m_pObjects == nullptr) return nullptr;
    for (int32_t i = 0; i < g_slotObjects.m_capacity; ++i)
        if (g_slotObjects.m_pObjects[i] == p) return g_slotObjects.m_pObjects[i];
    return nullptr;
}

// The object a pointer or object value holds, or null.
ZZObjectBase* ObjectOf(const RValue& v) {
    if (KindOf(v) == VALUE_OBJECT) return v.pObj;
    if (KindOf(v) == VALUE_PTR) return ObjectFromPointer(v);
    return nullptr;
}

// The first object of a number-like target that a holder may be.
ZZObjectBase* FirstHolderInstance(int32_t target, VMExec* exec) {
    return VMFirstOf(target, exec->pSelf, exec->pOther, true);
}

const char* HolderName(VMExec* exec, const Access& a) {
    return Variable_GetObjectName(exec->pSelf, exec->pOther, a.code, a.slot);
}
const char* VariableName(const Access& a) { return Code_Variable_Find_Name(a.code, a.slot); }

// A holder or container that is undefined (a type error) or unset (a reference error).
void CannotResolve(VMExec* exec, const Access& a, uint32_t kind) {
    if (kind == VALUE_UNSET)
        JSThrowReferenceError("Variable %s.%s(%d, %d) cannot be resolved.", HolderName(exec, a), VariableName(a), a.code,
                              a.slot);
    else
        JSThrowTypeError("Variable %s.%s(%d, %d) cannot be resolved.", HolderName(exec, a), VariableName(a), a.code,
                         a.slot);
}

// The text of a key for property access; false (after the type error) when the
// key has none.
bool KeyText(const RValue& key, OwnedValue& text) {
    text.MakeUnset();
    if (F_JS_ToString(&text.v, &key) != JS_CONVERT_OK || KindOf(text.v) != VALUE_STRING) {
        JSThrowTypeError("could not convert array-style access key to a string");
        return false;
    }
    return true;
}

const char* TextOf(const OwnedValue& text) {
    const char* t = RValue_StringText(text.v);
    return t != nullptr ? t : "";
}

// The locals object when it has variables.
ZZObjectBase* LocalsOf(const VMExec* exec) {
    return exec->pLocals != nullptr && exec->pLocals->m_nvars >= 1 ? exec->pLocals : nullptr;
}

// The same for a write: a frame with locals makes its object at its first write.
ZZObjectBase* LocalsForWrite(VMExec* exec) {
    VMLocalsForWrite(exec);
    return LocalsOf(exec);
}

// The statics struct of the running code entry, made on first need.
ZZObjectBase* StaticsOf(VMExec* exec) {
    CCode* code = exec->pCode;
    if (code == nullptr) return nullptr;
    if (code->m_pStatic == nullptr) code->m_pStatic = Code_CreateStatic();
    return code->m_pStatic;
}

// The enclosing function's argument cell of a -13 access, or null when a link
// is missing: slot bits 8-15 count the outer scopes, bits 0-7 the argument.
RValue* OuterArgument(VMExec* exec, int32_t slot, bool forWrite) {
    const int32_t depth = (slot >> 8) & 0xFF;
    const int32_t n = slot & 0xFF;
    if (depth == 0) return n < g_ArgumentCount && Argument != nullptr ? &Argument[n] : nullptr;
    ZZObjectBase* scope = exec->pLocals;
    for (int32_t d = 0; d < depth && scope != nullptr; ++d) scope = scope->m_pPrevObject;
    if (scope == nullptr) return nullptr;
    const RValue* frame = scope->InternalReadZZVar(0);
    if (frame == nullptr || KindOf(*frame) != VALUE_OBJECT || frame->pObj == nullptr) return nullptr;
    const RValue* args = frame->pObj->InternalReadZZVar(1);
    if (args == nullptr || KindOf(*args) != VALUE_OBJECT || args->pObj == nullptr) return nullptr;
    return forWrite ? args->pObj->InternalGetZZVar(n) : args->pObj->InternalReadZZVar(n);
}

// The argument number and element index of a -15 access; false for a slot that
// names no argument.
bool ArgumentOf(const Access& a, int32_t* number, int32_t* index) {
    const int32_t argumentSlot = g_nStartGlobalVariables + 1;
    if (a.slot <= g_nStartGlobalVariables) return false;
    if (a.slot == argumentSlot) {
        *number = a.index;
        *index = ARRAY_INDEX_NO_INDEX;
    } else {
        *number = a.slot - g_nStartGlobalVariables - 2;
        *index = a.index;
    }
    return true;
}

bool IsGlobalBuiltIn(int32_t slot) {
    return !Variable_Global_Declared(slot) && slot >= g_nStartGlobalVariables && slot <= kLastBuiltInSlot;
}

// ---- reading ----

// Reads a local of the locals object (created when missing); with flag A a local
// that is not an array first becomes an empty array.
bool ReadLocal(ZZObjectBase* locals, const Access& a, RValue* result) {
    RValue* cell = locals->InternalGetZZVar(a.slot);
    if (a.flagA && KindOf(*cell) != VALUE_ARRAY) {
        const uint32_t flags = cell->flags;
        FREE_RValue(cell);
        RefDynamicArrayOfRValue* arr = ARRAY_RefAlloc();
        cell->pRefArray = arr;
        cell->flags = flags;
        cell->kind = VALUE_ARRAY;
        DeterminePotentialRoot(locals, static_cast<ZZObjectBase*>(arr->m_pHolder));
    }
    ZZObjectBase* const saved = g_pGetRValueContainer;
    g_pGetRValueContainer = locals;
    struct Restore {
        ZZObjectBase* saved;
        ~Restore() { g_pGetRValueContainer = saved; }
    } restore{saved};
    return GET_RValue(result, cell, locals, a.index, a.flagA, a.flagB);
}

// Reads a property of an object by the key's text; an unset answer becomes undefined.
void ReadProperty(ZZObjectBase* obj, const RValue& key, RValue* result) {
    OwnedValue text;
    if (!KeyText(key, text)) {
        FREE_RValue(result);
        return;
    }
    F_JS_Object_Get(obj, result, TextOf(text));
    if (KindOf(*result) == VALUE_UNSET) FREE_RValue(result);
}

// The holder of a -9 read is the value below the reference. False when the read
// failed; the result is then unset or undefined.
bool ReadThroughHolder(VMExec* exec, const Access& a, const RValue& holder, RValue* result) {
    const uint32_t kind = KindOf(holder);
    if (IsNumberLike(kind)) {
        const int32_t target = TargetOf(holder);
        ZZObjectBase* inst = FirstHolderInstance(target, exec);
        if (inst == nullptr) {
            ZZError("Unable to find instance for object index %d", target);
            FREE_RValue(result);
            return true;
        }
        return Variable_GetValue_Direct(inst, a.slot, a.index, result, a.flagA, a.flagB);
    }
    switch (kind) {
    case VALUE_STRING:
        ZZError("Unable to use string \"%s\" as struct", RValue_StringText(holder) != nullptr ? RValue_StringText(holder) : "");
        FREE_RValue(result);
        return true;
    case VALUE_PTR:
    case VALUE_OBJECT:
        if (ZZObjectBase* obj = ObjectOf(holder))
            return Variable_GetValue_Direct(obj, a.slot, a.index, result, a.flagA, a.flagB);
        break;
    case VALUE_UNDEFINED:
    case VALUE_UNSET:
        if (!g_fJSIgnoreBadRefs) CannotResolve(exec, a, kind);
        FREE_RValue(result);
        return true;
    default:
        break;
    }
    ZZObjectBase* obj = ZZVQL_GetObject(exec->pSelf, exec->pOther, holder.v32);
    if (obj == nullptr) {
        ZZError("Unable to get object for index %d\n", holder.v32);
        FREE_RValue(result);
        return true;
    }
    return Variable_GetValue_Direct(obj, a.slot, a.index, result, a.flagA, a.flagB);
}

// The container of a -10 read is the top value, the key the value below it.
bool ReadThroughContainer(VMExec* exec, const Access& a, RValue& container, const RValue& key, RValue* result) {
    const uint32_t kind = KindOf(container);
    if (kind == VALUE_ARRAY) return GET_RValue(result, &container, nullptr, ElementIndexOf(key), a.flagA, a.flagB);
    if (kind == VALUE_PTR || kind == VALUE_OBJECT) {
        if (ZZObjectBase* obj = ObjectOf(container)) {
            ReadProperty(obj, key, result);
            return true;
        }
    }
    if (kind == VALUE_UNDEFINED || kind == VALUE_UNSET) {
        if (kind == VALUE_UNSET || !g_fJSIgnoreBadRefs) CannotResolve(exec, a, kind);
        FREE_RValue(result);
        return true;
    }
    ZZObjectBase* obj = ZZVQL_GetObject(exec->pSelf, exec->pOther, TargetOf(container));
    if (obj == nullptr) {
        ZZError("Unable to get object for index %d\n", TargetOf(container));
        FREE_RValue(result);
        return true;
    }
    ReadProperty(obj, key, result);
    return true;
}

// Reads the variable of the access into the result (unset on entry). False when
// the read failed.
bool ReadVariable(VMExec* exec, const Access& a, RValue* result, bool* reported) {
    ZZObjectBase* self = exec->pSelf;
    switch (a.code) {
    case kSelf:
        return Variable_GetValue_Direct(self, a.slot, a.index, result, a.flagA, a.flagB);
    case kOther:
        return Variable_GetValue_Direct(exec->pOther, a.slot, a.index, result, a.flagA, a.flagB);
    case kNoone:
        g_fInstanceNotFound = true;
        return false;
    case kGlobal:
        return Variable_Global_GetVar(a.slot, a.index, result, a.flagA, a.flagB);
    case kBuiltIn:
        if (IsGlobalBuiltIn(a.slot)) {
            if (a.slot >= builtin_numb || builtin_variables[a.slot].f_getroutine == nullptr) {
                VMError(exec, "DoPush :: built-in variable index is out of range %d max is %d", a.slot, builtin_numb);
                *reported = true;
                return false;
            }
            return builtin_variables[a.slot].f_getroutine(reinterpret_cast<CInstance*>(self), a.index, result);
        }
        if (!Variable_Global_Declared(a.slot))
            return Variable_GetValue_Direct(self, a.slot, a.index, result, a.flagA, a.flagB);
        return Variable_Global_GetVar(a.slot, a.index, result, a.flagA, a.flagB);
    case kLocal: {
        ZZObjectBase* locals = LocalsOf(exec);
        return locals != nullptr && ReadLocal(locals, a, result);
    }
    case kInstanceOrLocal:
        if (a.slot >= kFirstUserSlot && exec->pLocals != nullptr) {
            if (ReadLocal(exec->pLocals, a, result) && KindOf(*result) != VALUE_UNSET) return true;
            FREE_RValue(result);
            result->kind = VALUE_UNSET;
        }
        return Variable_GetValue_Direct(self, a.slot, a.index, result, a.flagA, a.flagB);
    case kOuterArgument: {
        const RValue* cell = OuterArgument(exec, a.slot, false);
        if (cell == nullptr) return false;
        COPY_RValue(result, cell);
        return true;
    }
    case kNever:
        return false;
    case kArgument: {
        int32_t number = 0;
        int32_t index = 0;
        if (!ArgumentOf(a, &number, &index)) return false;
        if (number < 0 || number >= g_ArgumentCount || Argument == nullptr) {
            FREE_RValue(result);
            return true;
        }
        return GET_RValue(result, &Argument[number], nullptr, index, a.flagA, a.flagB);
    }
    case kStatic: {
        ZZObjectBase* statics = StaticsOf(exec);
        return statics != nullptr && Variable_GetValue_Direct(statics, a.slot, a.index, result, a.flagA, a.flagB);
    }
    default: {
        // Object indices, instance ids, all, and every other code.
        const bool ok = Variable_GetValue(a.code, a.slot, a.index, result, a.flagA, a.flagB);
        if (!ok && !g_fIndexOutOfRange && g_fInstanceNotFound) {
            VMError(exec, "Unable to find any instance for object index '%d' name '%s'", a.code, ReportObjectName(a.code));
            *reported = true;
        }
        return ok;
    }
    }
}

// The errors of a finished read.
void ReportRead(VMExec* exec, const Access& a, const RValue& result, bool ok) {
    if (KindOf(result) == VALUE_UNSET) {
        VMError(exec, "Variable %s.%s(%d, %d) not set before reading it.", HolderName(exec, a), VariableName(a), a.code,
                a.slot);
        return;
    }
    if (ok) return;
    if (g_fIndexOutOfRange) {
        VMError(exec, "Push :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                g_nIndexOutOfRange1, g_nMaxIndexRange1, a.code, VariableName(a), a.slot, a.index);
    } else if (g_fInstanceNotFound) {
        VMError(exec, "Unable to find any instance for object index '%d' name '%s'", a.code, ReportObjectName(a.code));
    } else {
        int32_t holder = a.code;
        if (a.code == kSelf && exec->pSelf != nullptr && exec->pSelf->m_kind == OBJECT_KIND_INSTANCE)
            holder = VMInstanceId(exec->pSelf);
        VMError(exec, "Push :: Execution Error - Variable Get %d.%s(%d, %d)", holder, VariableName(a), a.slot, a.index);
    }
}

// ---- writing ----

// The value of a pop, taken off the stack by its type code. `onTop` is the form
// whose value sits above the reference (an int64 is then stored as a real).
// False for a type that cannot be stored; *isDelete for the delete form.
bool TakeValue(uint32_t type, bool onTop, uint8_t*& sp, OwnedValue& value, bool* isDelete) {
    RValue& v = value.v;
    v.flags = 0;
    v.v64 = 0;
    switch (type) {
    case VMT_REAL:
        v.val = VMRead<double>(sp);
        v.kind = VALUE_REAL;
        sp += 8;
        return true;
    case VMT_INT32:
        v.val = VMRead<int32_t>(sp);
        v.kind = VALUE_REAL;
        sp += 4;
        return true;
    case VMT_INT64:
        if (onTop) {
            v.val = static_cast<double>(VMRead<int64_t>(sp));
            v.kind = VALUE_REAL;
        } else {
            v.v64 = VMRead<int64_t>(sp);
            v.kind = VALUE_INT64;
        }
        sp += 8;
        return true;
    case VMT_BOOL:
        v.val = VMRead<int32_t>(sp) != 0 ? 1.0 : 0.0;
        v.kind = VALUE_BOOL;
        sp += 4;
        return true;
    case VMT_VARIABLE:
        v = VMLoadValue(sp);
        sp += 16;
        return true;
    case VMT_STRING:
        v.pRefString = VMRead<RefString*>(sp);
        v.kind = VALUE_STRING;
        sp += 8;
        return true;
    case 8:
        if (onTop) return false;
        *isDelete = true;
        return true;
    case 9:
        if (onTop) return false;
        v.kind = VALUE_UNSET;
        return true;
    default:
        return false;
    }
}

uint8_t* PushBool(uint8_t* sp, bool b) {
    RValue v;
    v.val = b ? 1.0 : 0.0;
    v.flags = 0;
    v.kind = VALUE_BOOL;
    return VMPushValue(sp, v);
}

// The delete-property operation of an object: the first hook along the chain,
// else the default one.
void DeleteProperty(ZZObjectBase* obj, RValue* out, const char* name) {
    for (ZZObjectBase* o = obj; o != nullptr; o = o->m_prototype) {
        if (o->m_deleteProperty != nullptr) {
            o->m_deleteProperty(obj, out, name, false);
            return;
        }
    }
    JS_DeleteProperty(obj, out, name, false);
}

// Writes into a -9 holder.
bool WriteThroughHolder(VMExec* exec, const Access& a, const RValue& holder, RValue* value) {
    const uint32_t kind = KindOf(holder);
    if (IsNumberLike(kind)) return Variable_SetValue(TargetOf(holder), a.slot, a.index, value);
    if (ZZObjectBase* obj = ObjectOf(holder)) return Variable_SetValue_Direct(obj, a.slot, a.index, value);
    if (!g_fJSIgnoreBadRefs) CannotResolve(exec, a, VALUE_UNDEFINED);
    return true;
}

// Writes into (or deletes from) a -10 container; a delete pushes its answer.
bool WriteThroughContainer(VMExec* exec, const Access& a, RValue& container, const RValue& key, RValue* value,
                           uint8_t*& sp) {
    if (ZZObjectBase* obj = ObjectOf(container)) {
        OwnedValue text;
        if (!KeyText(key, text)) {
            if (value == nullptr) sp = PushBool(sp, false);
            return true;
        }
        const char* name = TextOf(text);
        if (value == nullptr) {
            OwnedValue answer;
            DeleteProperty(obj, &answer.v, name);
            sp = VMPushValue(sp, answer.Take());
            return true;
        }
        const int32_t slot = Code_Variable_Find_Slot_From_Name(obj, name);
        const RValue* cell = slot >= 0 ? obj->InternalReadZZVar(slot) : nullptr;
        if (JS_IsAccessorPair(cell)) {
            RValue pair = *cell;
            Call_Accessor_Set(obj, value, &pair);
        } else {
            JS_Object_Put(obj, value, name, false);
        }
        return true;
    }
    if (KindOf(container) == VALUE_ARRAY) {
        if (value == nullptr) {
            sp = PushBool(sp, false);
            return true;
        }
        SET_RValue(&container, value, nullptr, ElementIndexOf(key));
        return true;
    }
    if (value == nullptr) sp = PushBool(sp, false);
    if (!g_fJSIgnoreBadRefs) {
        OwnedValue text;
        text.MakeUnset();
        F_JS_ToString(&text.v, &key);
        JSThrowTypeError("Variable %s[%s](%d, %d) cannot be resolved.", HolderName(exec, a),
                         KindOf(text.v) == VALUE_STRING ? TextOf(text) : "", a.code, a.slot);
    }
    return true;
}

// An unset value standing for the missing value of a delete where a cell must be written.
RValue* OrUnset(RValue* value, RValue& unset) {
    if (value != nullptr) return value;
    unset.v64 = 0;
    unset.flags = 0;
    unset.kind = VALUE_UNSET;
    return &unset;
}

// Writes the value (null for a delete) into the variable of the access. False
// when the write failed (read-only variable, no instance); errors of their own
// have been raised by then where the rules give one.
bool WriteVariable(VMExec* exec, const Access& a, RValue* value, const RValue* holder, RValue* container,
                   const RValue* key, uint8_t*& sp) {
    ZZObjectBase* self = exec->pSelf;
    RValue unset;
    switch (a.code) {
    case kSelf:
        return Variable_SetValue_Direct(self, a.slot, a.index, value);
    case kOther:
        return Variable_SetValue_Direct(exec->pOther, a.slot, a.index, value);
    case kGlobal:
        return Variable_Global_SetVar(a.slot, a.index, value);
    case kBuiltIn:
        if (IsGlobalBuiltIn(a.slot)) {
            if (a.slot >= builtin_numb) {
                VMError(exec, "DoPop :: built-in variable index is out of range %d max is %d", a.slot, builtin_numb);
                return true;
            }
            const RVariableRoutine& entry = builtin_variables[a.slot];
            if (!entry.f_canset || entry.f_setroutine == nullptr || value == nullptr) {
                ZZError("unable to set built in variable %s\n", Variable_BuiltIn_Find_Name(a.slot));
                return false;
            }
            return entry.f_setroutine(reinterpret_cast<CInstance*>(self), a.index, value);
        }
        if (!Variable_Global_Declared(a.slot)) return Variable_SetValue_Direct(self, a.slot, a.index, value);
        return Variable_Global_SetVar(a.slot, a.index, value);
    case kLocal: {
        ZZObjectBase* locals = value != nullptr ? LocalsForWrite(exec) : LocalsOf(exec);
        if (value == nullptr) {
            // A delete of a local answers whether it is undefined.
            const RValue* cell = locals != nullptr ? locals->InternalReadZZVar(a.slot) : nullptr;
            sp = PushBool(sp, cell != nullptr && KindOf(*cell) == VALUE_UNDEFINED);
            return true;
        }
        if (locals == nullptr) return false;
        ContextPush context(locals);
        SET_RValue(locals->InternalGetZZVar(a.slot), value, locals, a.index);
        return true;
    }
    case kInstanceOrLocal:
        if (Variable_Global_Declared(a.slot)) return Variable_Global_SetVar(a.slot, a.index, value);
        return Variable_SetValue_Direct(self, a.slot, a.index, value);
    case kStackHolder:
        if (value == nullptr && KindOf(*holder) == VALUE_UNSET) {
            JSThrowReferenceError("Cannot find variable to delete");
            return true;
        }
        return WriteThroughHolder(exec, a, *holder, value);
    case kStackContainer:
        if (value == nullptr && KindOf(*container) == VALUE_UNSET) {
            JSThrowReferenceError("Cannot find variable to delete");
            sp = PushBool(sp, false);
            return true;
        }
        return WriteThroughContainer(exec, a, *container, *key, value, sp);
    case kOuterArgument: {
        RValue* cell = OuterArgument(exec, a.slot, true);
        if (cell == nullptr) {
            VMError(exec, "Unable to find any instance for argument scope '%d / %d'", (a.slot >> 8) & 0xFF,
                    a.slot & 0xFF);
            return true;
        }
        COPY_RValue(cell, OrUnset(value, unset));
        return true;
    }
    case kArgument: {
        int32_t number = 0;
        int32_t index = 0;
        // Arguments the frame does not have are dropped without a message.
        if (value != nullptr && ArgumentOf(a, &number, &index) && number >= 0 && number < g_ArgumentCount &&
            Argument != nullptr)
            SET_RValue(&Argument[number], value, nullptr, index);
        return true;
    }
    case kStatic: {
        ZZObjectBase* statics = StaticsOf(exec);
        if (statics == nullptr) return true;
        if (RValue* cell = statics->InternalReadZZVar(a.slot)) {
            ContextPush context(statics);
            SET_RValue(cell, OrUnset(value, unset), statics, a.index);
            return true;
        }
        return Variable_SetValue_Direct(statics, a.slot, a.index, value);
    }
    default:
        if (a.code >= 0) return Variable_SetValue(a.code, a.slot, a.index, value);
        // All, noone, never and every other code name nothing to write.
        VMError(exec, "Pop :: Execution Error - Variable references invalid object (%d).%s", a.code, VariableName(a));
        return true;
    }
}

void ReportWrite(VMExec* exec, const Access& a, bool ok) {
    if (g_fIndexOutOfRange) {
        VMError(exec, "Pop :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                g_nIndexOutOfRange1, g_nMaxIndexRange1, a.code, VariableName(a), a.slot, a.index);
    } else if (!ok) {
        if (g_nManagedObjectGuard >= 1)
            VMError(exec, "Pop :: Execution Error - Variable set failed %s. %s", VariableName(a),
                    g_managedObjectGuardError != nullptr ? g_managedObjectGuardError : "");
        else
            VMError(exec, "Pop :: Execution Error - Variable set failed %s - read only variable?", VariableName(a));
    }
}

// The pop swap form: the top s bytes move to stack pointer + d, the s bytes
// there move down by s, and the stack pointer moves by a.
uint8_t* PopSwap(uint32_t word, uint8_t* sp) {
    const int32_t s = g_stackEntrySize[VMType2(word)];
    const int32_t d = static_cast<int8_t>(word & 0xFF) * 4;
    const int32_t advance = static_cast<int8_t>((word >> 8) & 0xFF) * 4;
    if (s > 0) {
        uint8_t saved[16];
        std::memcpy(saved, sp, static_cast<size_t>(s));
        std::memmove(sp + d - s, sp + d, static_cast<size_t>(s));
        std::memcpy(sp + d, saved, static_cast<size_t>(s));
    }
    return sp + advance;
}

}  // namespace

uint8_t* DoPushVariable(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec) {
    ContextPush context(nullptr);
    const uint32_t ref = ReferenceWord(word, operand);
    Access a{};
    a.slot = SlotOf(word, ref);
    a.flagA = (ref & kRefPrepare) != 0;
    a.flagB = (ref & kRefNoIndex) != 0 && a.flagA;
    a.index = ARRAY_INDEX_NO_INDEX;
    if ((ref & kRefNoIndex) == 0 || a.flagB) {
        a.index = VMRead<int32_t>(sp);
        sp += 4;
    }
    a.code = TakeInstanceCode(word, ref, sp);

    g_fIndexOutOfRange = false;
    OwnedValue result;
    result.MakeUnset();
    bool reported = false;
    bool ok;
    uint8_t* resultAt;
    if (a.code == kStackHolder) {
        OwnedValue holder(VMLoadValue(sp));
        resultAt = sp;
        ok = ReadThroughHolder(exec, a, holder.v, &result.v);
    } else if (a.code == kStackContainer) {
        OwnedValue container(VMLoadValue(sp));
        OwnedValue key(VMLoadValue(sp + 16));
        resultAt = sp + 16;
        ok = ReadThroughContainer(exec, a, container.v, key.v, &result.v);
    } else {
        resultAt = sp - 16;
        ok = ReadVariable(exec, a, &result.v, &reported);
    }
    const RValue value = result.Take();
    VMStoreValue(resultAt, value);
    if (!reported) ReportRead(exec, a, value, ok);
    return resultAt;
}

namespace {

// Whether self is an instance and the slot one of its built-ins.
bool InstanceBuiltInSlot(const ZZObjectBase* self, int32_t slot) {
    return self != nullptr && self->m_kind == OBJECT_KIND_INSTANCE && Variable_IsInstanceBuiltIn(slot);
}
// The getter or setter through which the direct access reaches such a variable
// (for a write, a settable one while the managed-object guard is down, as
// Variable_SetValue_Direct writes it then); null: Variable_GetValue_Direct's or
// Variable_SetValue_Direct's own way.
PFUNC_VARGET InstanceGetter(const ZZObjectBase* self, int32_t slot) {
    return InstanceBuiltInSlot(self, slot) ? builtin_variables[slot].f_getroutine : nullptr;
}
PFUNC_VARSET InstanceSetter(const ZZObjectBase* self, int32_t slot) {
    if (g_enableManagedObjects || !InstanceBuiltInSlot(self, slot)) return nullptr;
    const RVariableRoutine& entry = builtin_variables[slot];
    return entry.f_canset ? entry.f_setroutine : nullptr;
}

}  // namespace

uint8_t* DoPushSelfVariable(int32_t slot, uint8_t* sp, VMExec* exec) {
    // DoPushVariable's read of self with the code in the word and no index; an
    // instance's built-in variable is read by its getter called from here.
    ContextPush context(nullptr);
    g_fIndexOutOfRange = false;
    OwnedValue result;
    result.MakeUnset();
    ZZObjectBase* const self = exec->pSelf;
    const PFUNC_VARGET getter = InstanceGetter(self, slot);
    const bool ok = getter != nullptr
                        ? getter(reinterpret_cast<CInstance*>(self), ARRAY_INDEX_NO_INDEX, &result.v)
                        : Variable_GetValue_Direct(self, slot, ARRAY_INDEX_NO_INDEX, &result.v, false, false);
    const RValue value = result.Take();
    VMStoreValue(sp - 16, value);
    if (KindOf(value) == VALUE_UNSET || !ok) [[unlikely]]
        ReportRead(exec, SelfAccess(slot), value, ok);
    return sp - 16;
}

uint8_t* DoPushLocal(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec) {
    const int32_t slot = VMHasOperand(word) ? static_cast<int32_t>(VMRead<uint32_t>(operand) & kRefSlotMask) : -1;
    const RValue* cell = exec->pLocals != nullptr ? exec->pLocals->InternalReadZZVar(slot) : nullptr;
    const RValue value = CountedCopy(cell);
    sp = VMPushValue(sp, value);
    if (KindOf(value) == VALUE_UNSET)
        VMError(exec, "local variable %s(%d) not set before reading it.", Code_Variable_Find_Name(kLocal, slot), slot);
    return sp;
}

uint8_t* DoPushGlobal(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec) {
    const int32_t slot = VMHasOperand(word) ? static_cast<int32_t>(VMRead<uint32_t>(operand) & kRefSlotMask) : -1;
    const RValue* cell = g_pGlobal != nullptr ? g_pGlobal->InternalReadZZVar(slot) : nullptr;
    const RValue value = CountedCopy(cell);
    sp = VMPushValue(sp, value);
    if (KindOf(value) == VALUE_UNSET)
        VMError(exec, "global variable name '%s' index (%d) not set before reading it.",
                Code_Variable_Find_Name(kGlobal, slot), slot);
    return sp;
}

uint8_t* DoPushBuiltin(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec) {
    const int32_t slot = VMHasOperand(word) ? static_cast<int32_t>(VMRead<uint32_t>(operand) & kRefSlotMask) : -1;
    OwnedValue value;
    value.v.val = 0.0;
    value.v.kind = VALUE_REAL;
    if (slot >= 0 && slot < builtin_numb && builtin_variables[slot].f_getroutine != nullptr) {
        ZZObjectBase* self = exec->pSelf;
        CInstance* inst = self != nullptr && self->m_kind == OBJECT_KIND_INSTANCE ? reinterpret_cast<CInstance*>(self) : nullptr;
        builtin_variables[slot].f_getroutine(inst, ARRAY_INDEX_NO_INDEX, &value.v);
        return VMPushValue(sp, value.Take());
    }
    sp = VMPushValue(sp, value.Take());
    VMError(exec, "DoPushBuiltin :: variable index is out of range %d max is %d", slot, builtin_numb);
    return sp;
}

uint8_t* DoPop(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec) {
    const uint32_t type1 = VMType1(word);
    if (type1 == VMT_SHORT) return PopSwap(word, sp);
    if (type1 != VMT_INT32 && type1 != VMT_VARIABLE) {
        VMError(exec, "Pop :: Execution Error - Instruction malformed");
        return sp;
    }
    const bool valueOnTop = type1 == VMT_INT32;
    const uint32_t ref = ReferenceWord(word, operand);
    OwnedValue value;
    bool isDelete = false;
    if (valueOnTop && !TakeValue(VMType2(word), true, sp, value, &isDelete)) {
        VMError(exec, "Pop :: Execution Engine");
        return sp;
    }
    Access a{};
    a.slot = SlotOf(word, ref);
    a.index = ARRAY_INDEX_NO_INDEX;
    if ((ref & kRefNoIndex) == 0) {
        a.index = VMRead<int32_t>(sp);
        sp += 4;
    }
    a.code = TakeInstanceCode(word, ref, sp);
    OwnedValue container;
    OwnedValue key;
    OwnedValue holder;
    if (a.code == kStackContainer) {
        container.v = VMLoadValue(sp);
        key.v = VMLoadValue(sp + 16);
        sp += 32;
    } else if (a.code == kStackHolder) {
        holder.v = VMLoadValue(sp);
        sp += 16;
    }
    if (!valueOnTop && !TakeValue(VMType2(word), false, sp, value, &isDelete)) {
        VMError(exec, "Pop :: Execution Engine");
        return sp;
    }
    if ((ref & kRefPrepare) != 0) value.v.flags &= ~2u;

    g_fIndexOutOfRange = false;
    RValue* const written = isDelete ? nullptr : &value.v;
    const bool ok = WriteVariable(exec, a, written, &holder.v, &container.v, &key.v, sp);
    ReportWrite(exec, a, ok);
    return sp;
}

uint8_t* DoPopSelfVariable(int32_t slot, uint8_t* sp, VMExec* exec) {
    // DoPop's write of a variable value to self with the code in the word and no
    // index; an instance's built-in variable is written by its setter called from here.
    OwnedValue value(VMLoadValue(sp));
    g_fIndexOutOfRange = false;
    ZZObjectBase* const self = exec->pSelf;
    const PFUNC_VARSET setter = InstanceSetter(self, slot);
    const bool ok = setter != nullptr ? setter(reinterpret_cast<CInstance*>(self), ARRAY_INDEX_NO_INDEX, &value.v)
                                      : Variable_SetValue_Direct(self, slot, ARRAY_INDEX_NO_INDEX, &value.v);
    if (g_fIndexOutOfRange || !ok) [[unlikely]]
        ReportWrite(exec, SelfAccess(slot), ok);
    return sp + 16;
}

uint8_t* DoPopLocalVariable(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExec* exec) {
    const uint32_t ref = VMRead<uint32_t>(operand);
    int32_t index = ARRAY_INDEX_NO_INDEX;
    if ((ref & kRefNoIndex) == 0) {
        index = VMRead<int32_t>(sp);
        sp += 4;
    }
    if ((ref & kRefCodeInWord) == 0) sp += 4;
    OwnedValue value(VMLoadValue(sp));
    sp += 16;
    if (ZZObjectBase* locals = LocalsForWrite(exec)) {
        RValue* cell = locals->InternalGetZZVar(static_cast<int32_t>(ref & kRefSlotMask));
        // A plain value over a plain value needs neither the write barrier nor
        // any release: the cell takes the value's bits as the full write would.
        if (index == ARRAY_INDEX_NO_INDEX && IsPlainKind(cell->kind) && IsPlainKind(value.v.kind)) {
            *cell = value.v;
            return sp;
        }
        ContextPush context(locals);
        g_fIndexOutOfRange = false;
        SET_RValue(cell, &value.v, locals, index);
        if (index != ARRAY_INDEX_NO_INDEX) {
            // An element out of range is reported as the general pop reports it.
            Access a{};
            a.code = kLocal;
            a.slot = static_cast<int32_t>(ref & kRefSlotMask);
            a.index = index;
            ReportWrite(exec, a, true);
        }
    }
    return sp;
}
