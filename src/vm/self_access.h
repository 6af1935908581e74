// The reads and writes of an instance's built-in variables from its own code,
// made inline where the release loop meets them: DoPushSelfVariable's and
// DoPopSelfVariable's work once self is known to be an instance and the slot an
// instance built-in with a getter (or a setter that may be used), so that the
// getter or setter is called straight from the loop. Anything else (no self,
// another kind of object, a slot without a getter or setter, a write the
// managed-object guard may refuse) is the handlers'.
#pragma once

#include "core/builtin_variables.h"
#include "core/gc.h"
#include "core/value.h"
#include "vm/interpreter.h"
#include "vm/managed_objects.h"

#include <cstdint>

class CInstance;

// The reports of the handlers for a read or write of self's variable that failed
// (or read an unset value), out of line.
void VMReportSelfRead(VMExec* exec, int32_t slot, const RValue& value, bool ok);
void VMReportSelfWrite(VMExec* exec, int32_t slot, bool ok);

namespace vmself {

// True for the ids of the instance built-ins (Variable_IsInstanceBuiltIn).
[[gnu::always_inline]] inline bool InstanceBuiltIn(int32_t slot) {
    constexpr int32_t kLastSlot = 9999;
    return static_cast<uint32_t>(slot) <= static_cast<uint32_t>(kLastSlot) && slot < g_nStartGlobalVariables &&
           slot < builtin_numb;
}

// The getter that serves a read of the slot of an instance, or null when the
// handler must make the read.
[[gnu::always_inline]] inline PFUNC_VARGET Getter(const ZZObjectBase* self, int32_t slot) {
    if (self == nullptr || self->m_kind != OBJECT_KIND_INSTANCE || !InstanceBuiltIn(slot)) return nullptr;
    return builtin_variables[slot].f_getroutine;
}

// The setter that serves a write of the slot of an instance, or null when the
// handler must make the write (a read-only variable's refusal included).
[[gnu::always_inline]] inline PFUNC_VARSET Setter(const ZZObjectBase* self, int32_t slot) {
    if (g_enableManagedObjects || self == nullptr || self->m_kind != OBJECT_KIND_INSTANCE || !InstanceBuiltIn(slot))
        return nullptr;
    const RVariableRoutine& entry = builtin_variables[slot];
    return entry.f_canset ? entry.f_setroutine : nullptr;
}

// A value the access owns: released however the access ends.
struct HeldValue {
    RValue v;
    explicit HeldValue(const RValue& value) : v(value) {}
    ~HeldValue() { FREE_RValue(&v); }
    HeldValue(const HeldValue&) = delete;
    HeldValue& operator=(const HeldValue&) = delete;
};

// The push of self's built-in variable through its getter; the value is left at
// sp - 16. What a getter that throws wrote into the result is released.
[[gnu::always_inline]] inline uint8_t* Push(PFUNC_VARGET getter, int32_t slot, uint8_t* sp, VMExec* exec) {
    ContextStackScope context(nullptr);
    g_fIndexOutOfRange = false;
    RValue value;
    value.v64 = 0;
    value.flags = 0;
    value.kind = VALUE_UNSET;
    bool ok;
    try {
        ok = getter(reinterpret_cast<CInstance*>(exec->pSelf), ARRAY_INDEX_NO_INDEX, &value);
    } catch (...) {
        FREE_RValue(&value);
        throw;
    }
    VMStoreValue(sp - 16, value);
    if (KindOf(value) == VALUE_UNSET || !ok) [[unlikely]]
        VMReportSelfRead(exec, slot, value, ok);
    return sp - 16;
}

// The pop of the value at sp into self's built-in variable through its setter.
[[gnu::always_inline]] inline uint8_t* Pop(PFUNC_VARSET setter, int32_t slot, uint8_t* sp, VMExec* exec) {
    HeldValue value(VMLoadValue(sp));
    g_fIndexOutOfRange = false;
    const bool ok = setter(reinterpret_cast<CInstance*>(exec->pSelf), ARRAY_INDEX_NO_INDEX, &value.v);
    if (g_fIndexOutOfRange || !ok) [[unlikely]]
        VMReportSelfWrite(exec, slot, ok);
    return sp + 16;
}

}  // namespace vmself
