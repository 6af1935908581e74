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
class ContextPush {
public:
    explicit ContextPush(ZZObjectBase* obj) { PushContextStack(obj); }
    ~ContextPush() { PopContextStack(1); }
    ContextPush(const ContextPush&) = delete;
    ContextPush& operator=(const ContextPush&) = delete;
};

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
