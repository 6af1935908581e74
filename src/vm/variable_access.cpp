#include "vm/variable_access.h"

#include "core/array.h"
#include "core/gc.h"
#include "core/gc_containers.h"
#include "core/object.h"
#include "vm/instance_model.h"
#include "vm/managed_objects.h"
#include "vm/builtin_variables.h"
#include "vm/code.h"
#include "vm/error.h"
#include "vm/interpreter.h"
#include "vm/object_model.h"
#include "core/variable_names.h"
#include "vm/vm_exec.h"

int32_t g_hashToString = -1;

namespace {

// Reads the cell on behalf of the object asked about, with the cell's holder as
// the container of the read.
bool ReadCell(ZZObjectBase* asked, ZZObjectBase* holder, RValue* cell, int arrayIndex, RValue* result, bool flagA,
              bool flagB) {
    ZZObjectBase* saved = g_pGetRValueContainer;
    g_pGetRValueContainer = holder;
    struct Restore {
        ZZObjectBase* saved;
        ~Restore() { g_pGetRValueContainer = saved; }
    } restore{saved};
    return GET_RValue(result, cell, asked, arrayIndex, flagA, flagB);
}

// The statics struct of the function whose code is running now, or null.
ZZObjectBase* RunningStatics() {
    const VMExec* exec = g_pCurrentExec;
    return exec != nullptr && exec->pCode != nullptr ? exec->pCode->m_pStatic : nullptr;
}

// Keeps the object on the collector's context stack for the life of the guard
// (with the collector off, nothing is pushed and nothing popped).
using ContextPush = JSContextScope;

// The managed-object guard of rollback. True when the write must not happen (an
// error has been raised).
bool RefusedByManagedGuard(ZZObjectBase* obj, int slot, const RValue* value) {
    return g_enableManagedObjects && obj->m_kind == OBJECT_KIND_INSTANCE &&
           g_VMInstances.managedWriteRefused != nullptr && g_VMInstances.managedWriteRefused(obj, slot, value);
}

bool HoldsPropertyObject(const RValue* cell) {
    return cell != nullptr && KindOf(*cell) == VALUE_OBJECT && cell->pObj != nullptr &&
           cell->pObj->m_kind == OBJECT_KIND_PROPERTY;
}

}  // namespace

namespace {

// The reads and writes of anything but an instance's built-in variable, out of
// line: the built-in's path above them keeps no registers of its own and ends
// in the getter's or setter's call.
[[gnu::noinline]] bool GetValueOfVariable(ZZObjectBase* obj, int slot, int arrayIndex, RValue* result, bool flagA,
                                          bool flagB) {
    if (RValue* cell = obj->InternalReadZZVar(slot)) return ReadCell(obj, obj, cell, arrayIndex, result, flagA, flagB);
    // Up the prototype chain; an object without a prototype looks in the
    // statics of the running function and their chain.
    ZZObjectBase* start = obj->m_prototype != nullptr ? obj->m_prototype : RunningStatics();
    for (ZZObjectBase* p = start; p != nullptr; p = p->m_prototype) {
        if (RValue* cell = p->InternalReadZZVar(slot)) return ReadCell(obj, p, cell, arrayIndex, result, flagA, flagB);
    }
    if (flagA) {
        RValue* cell = obj->InternalGetZZVar(slot);
        FREE_RValue(cell);
        RefDynamicArrayOfRValue* arr = ARRAY_RefAlloc();
        cell->pRefArray = arr;
        cell->kind = VALUE_ARRAY;
        DeterminePotentialRoot(obj, static_cast<ZZObjectBase*>(arr->m_pHolder));
        return ReadCell(obj, obj, cell, arrayIndex, result, flagA, flagB);
    }
    result->kind = VALUE_UNSET;
    return false;
}

[[gnu::noinline]] bool RefusedBuiltInWrite(int slot) {
    ZZError("unable to set built in variable %s\n", Variable_BuiltIn_Find_Name(slot));
    return false;
}

[[gnu::noinline]] bool SetValueOfVariable(ZZObjectBase* obj, int slot, int arrayIndex, RValue* value) {
    ContextPush context(obj);
    RValue* cell = obj->InternalReadZZVar(slot);
    if (value == nullptr) {
        // A delete: the variable stays in the map as an unset cell.
        if (cell != nullptr) {
            FREE_RValue(cell);
            cell->kind = VALUE_UNSET;
        }
        return true;
    }
    if (cell == nullptr) {
        // A property object on the direct prototype takes the write through its setter.
        RValue* inherited = obj->m_prototype != nullptr ? obj->m_prototype->InternalReadZZVar(slot) : nullptr;
        cell = HoldsPropertyObject(inherited) ? inherited : obj->InternalGetZZVar(slot);
    }
    SET_RValue(cell, value, obj, arrayIndex);
    return true;
}

}  // namespace

bool Variable_GetValue_Direct(ZZObjectBase* obj, int slot, int arrayIndex, RValue* result, bool flagA, bool flagB) {
    if (obj == nullptr) {
        result->kind = VALUE_UNSET;
        return false;
    }
    if (obj->m_kind == OBJECT_KIND_INSTANCE && Variable_IsInstanceBuiltIn(slot)) {
        PFUNC_VARGET getter = builtin_variables[slot].f_getroutine;
        if (getter != nullptr) return getter(reinterpret_cast<CInstance*>(obj), arrayIndex, result);
        result->kind = VALUE_UNSET;
        return false;
    }
    return GetValueOfVariable(obj, slot, arrayIndex, result, flagA, flagB);
}

bool Variable_SetValue_Direct(ZZObjectBase* obj, int slot, int arrayIndex, RValue* value) {
    if (obj == nullptr) return false;
    if (RefusedByManagedGuard(obj, slot, value)) return true;

    if (obj->m_kind == OBJECT_KIND_INSTANCE && Variable_IsInstanceBuiltIn(slot)) {
        const RVariableRoutine& entry = builtin_variables[slot];
        if (!entry.f_canset || entry.f_setroutine == nullptr || value == nullptr) return RefusedBuiltInWrite(slot);
        return entry.f_setroutine(reinterpret_cast<CInstance*>(obj), arrayIndex, value);
    }
    return SetValueOfVariable(obj, slot, arrayIndex, value);
}
