#include "vm/method_calls.h"

#include "core/gc.h"
#include "core/object.h"
#include "core/ref_names.h"
#include "core/value_convert.h"
#include "vm/error.h"
#include "vm/function_registry.h"
#include "vm/object_model.h"

namespace {

// Pushes an object on the write-barrier context stack for the life of the guard.
using ContextPush = JSContextScope;

// Routine of a native accessor: object, index 0, value.
using PFUNC_NativeAccessor = void (*)(ZZObjectBase* obj, int index, RValue* value);

// The native routine kept under "[[Call_Cpp_Builtin]]" (a pointer value), or null.
PFUNC_NativeAccessor NativeAccessorOf(ZZObjectBase* fn) {
    RValue* cell = fn->FindValue("[[Call_Cpp_Builtin]]");
    if (cell == nullptr || KindOf(*cell) != VALUE_PTR) return nullptr;
    return reinterpret_cast<PFUNC_NativeAccessor>(cell->ptr);
}

}  // namespace

int Call_ScriptRef_Direct(ZZObjectBase* self, ZZObjectBase* other, RValue* result, ZZObjectBase* callable, int argc,
                          RValue* args) {
    auto* ref = static_cast<CScriptRef*>(callable);
    // Script functions run in the interpreter and extension functions through
    // the extension layer; this build calls wrapped built-ins.
    if (ref->m_callScript == nullptr && ref->m_callCpp != nullptr) {
        ContextPush push(self);
        ref->m_callCpp(*result, reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(other), argc, args);
    }
    return 0;
}

int CALL_RValue(ZZObjectBase* self, ZZObjectBase* other, RValue* result, RValue* value, int argc, RValue* args) {
    if (KindOf(*value) != VALUE_OBJECT || !JS_IsCallable_Object(value->pObj)) return 1;
    auto* ref = static_cast<CScriptRef*>(value->pObj);
    if (KindOf(ref->m_boundThis) == VALUE_OBJECT && ref->m_boundThis.pObj != nullptr)
        return Call_ScriptRef_Direct(ref->m_boundThis.pObj, self, result, ref, argc, args);
    return Call_ScriptRef_Direct(self, other, result, ref, argc, args);
}

int Call_RValue(ZZObjectBase* self, RValue* result, RValue* value, int argc, RValue* args) {
    return CALL_RValue(self, self, result, value, argc, args);
}

bool JS_IsCallable(const RValue* value) {
    switch (KindOf(*value)) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_UNDEFINED:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_NULL:
    case VALUE_BOOL:
    case VALUE_REF:
    case VALUE_UNSET:
        return false;
    case VALUE_OBJECT:
        return JS_IsCallable_Object(value->pObj);
    default:
        ZZError("unhandled type for JS_IsCallable %d", static_cast<int>(KindOf(*value)));
        return false;
    }
}

bool RValue_IsCallable(const RValue* value) {
    switch (KindOf(*value)) {
    case VALUE_OBJECT:
        return JS_IsCallable_Object(value->pObj);
    case VALUE_REF:
        if (RefTypeOf(value->v64) != REFID_SCRIPT) return false;
        [[fallthrough]];
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL: {
        // Script and extension ids become valid once scripts and extensions are
        // loaded by id; built-in ids are valid below the registry's count.
        const int32_t id = INT32_RValue(value);
        return id >= 0 && id < the_numb;
    }
    default:
        return false;
    }
}

// Script getters and setters run in the interpreter once script calls exist; this
// build runs built-in and native accessors.
void Call_Accessor_Get(ZZObjectBase* self, RValue* out, RValue* accessor) {
    if (!JS_IsAccessorPair(accessor)) return;
    RValue* cell = accessor->pObj->InternalReadZZVar(0);
    if (cell == nullptr || KindOf(*cell) == VALUE_UNSET) {
        FREE_RValue(out);
        return;
    }
    if ((KindOf(*cell) != VALUE_ACCESSOR && KindOf(*cell) != VALUE_OBJECT) || cell->pObj == nullptr) return;
    auto* fn = static_cast<CScriptRef*>(cell->pObj);
    if (fn->m_kind != OBJECT_KIND_SCRIPTREF || fn->m_callScript != nullptr) return;
    if (fn->m_callCpp != nullptr) {
        ContextPush push(self);
        fn->m_callCpp(*out, reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(self), 0, nullptr);
        return;
    }
    if (PFUNC_NativeAccessor routine = NativeAccessorOf(fn)) {
        ContextPush push(self);
        routine(self, 0, out);
    }
}

void Call_Accessor_Set(ZZObjectBase* self, RValue* value, RValue* accessor) {
    if (!JS_IsAccessorPair(accessor)) return;
    RValue* cell = accessor->pObj->InternalReadZZVar(1);
    if (cell == nullptr || KindOf(*cell) == VALUE_UNSET) {
        FREE_RValue(accessor);
        return;
    }
    if ((KindOf(*cell) != VALUE_ACCESSOR && KindOf(*cell) != VALUE_OBJECT) || cell->pObj == nullptr) return;
    auto* fn = static_cast<CScriptRef*>(cell->pObj);
    if (fn->m_kind != OBJECT_KIND_SCRIPTREF || fn->m_callScript != nullptr) return;
    if (fn->m_callCpp != nullptr) {
        RValue scratch;
        scratch.v64 = 0;
        scratch.flags = 0;
        scratch.kind = VALUE_UNDEFINED;
        {
            ContextPush push(self);
            fn->m_callCpp(scratch, reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(self), 1, value);
        }
        FREE_RValue(&scratch);
        return;
    }
    if (PFUNC_NativeAccessor routine = NativeAccessorOf(fn)) {
        ContextPush push(self);
        routine(self, 0, value);
    }
}
