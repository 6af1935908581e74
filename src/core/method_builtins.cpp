#include "core/method_builtins.h"

#include "core/arguments.h"
#include "core/gc.h"
#include "core/gc_containers.h"
#include "core/hash_map.h"
#include "vm/error.h"
#include "vm/function_objects.h"
#include "vm/function_registry.h"

namespace {

// Function ids spread by the golden-ratio multiplier.
struct MethodCacheHash {
    static uint32_t Hash(int32_t key) {
        const uint64_t k = static_cast<uint64_t>(static_cast<int64_t>(key));
        return static_cast<uint32_t>((k * 0x9E3779B97F4A7C55ull) >> 32) + 1u;
    }
    static bool Equal(int32_t a, int32_t b) { return a == b; }
};

using MethodCache = CHashMap<int32_t, ZZObjectBase*, MethodCacheHash>;

// Unbound methods by function id; lives for the program.
MethodCache& Cache() {
    static MethodCache* s_cache = new MethodCache(8, true);
    return *s_cache;
}

void SetObject(RValue& result, ZZObjectBase* obj) {
    result.pObj = obj;
    result.flags = 1;
    result.kind = VALUE_OBJECT;
}

// Binds a new method to the context, or, without one, caches it under the id
// and keeps it alive for the program.
void BindOrCache(ZZObjectBase* method, ZZObjectBase* context, int32_t id) {
    auto* ref = static_cast<CScriptRef*>(method);
    if (context != nullptr) {
        ref->m_boundThis.pObj = context;
        ref->m_boundThis.flags = 0;
        ref->m_boundThis.kind = VALUE_OBJECT;
        DeterminePotentialRoot(method, context);
        return;
    }
    Cache().Insert(id, method);
    AddGlobalObject(method);
}

// The object a numeric context names: self, other or the global object. Other
// targets name instances, which the instance layer finds.
ZZObjectBase* ContextFromId(int32_t id, CInstance* self, CInstance* other) {
    switch (id) {
    case -1:
        return reinterpret_cast<ZZObjectBase*>(self);
    case -2:
        return reinterpret_cast<ZZObjectBase*>(other);
    case -5:
        return g_pGlobal;
    default:
        return nullptr;
    }
}

}  // namespace

void F_Method(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (argc < 2) return;

    ZZObjectBase* context = nullptr;
    const uint32_t contextKind = KindOf(args[0]);
    if (contextKind == VALUE_OBJECT) {
        context = args[0].pObj;
    } else if (contextKind != VALUE_UNDEFINED) {
        const int32_t id = ZZGetInt32(args, 0);
        context = ContextFromId(id, self, other);
        if (context == nullptr && id != -16) {
            ZZError("Unable to find instance for id %d", id);
            return;
        }
    }

    if (KindOf(args[1]) == VALUE_OBJECT) {
        ZZObjectBase* fn = args[1].pObj;
        if (fn == nullptr || fn->m_kind != OBJECT_KIND_SCRIPTREF) return;
        // A method made from a script is bound anew by the script layer; any
        // other callable comes back as the very same object.
        if (static_cast<CScriptRef*>(fn)->m_callScript == nullptr) SetObject(result, fn);
        return;
    }

    const int32_t f = ZZGetInt32(args, 1);
    if (context == nullptr) {
        if (ZZObjectBase** cached = Cache().Find(f)) {
            SetObject(result, *cached);
            return;
        }
    }
    const int32_t i = f & 0xFFFFFF;
    if (f != -1 && i < the_numb) {
        ZZObjectBase* fn = JS_SetupFunction(the_functions[i].routine, the_functions[i].argCount, false);
        SetObject(result, fn);
        BindOrCache(fn, context, f);
        return;
    }
    if ((f & 0x1000000) != 0) return;
    // No script has this id (scripts are bound by the script layer).
    if (i <= FUNCTION_ID_EXTENSION_BASE) {
        SetObject(result, nullptr);
        return;
    }
    RValue made;
    made.v64 = 0;
    made.flags = 0;
    made.kind = VALUE_UNDEFINED;
    ZZSetScriptRef(&made);
    static_cast<CScriptRef*>(made.pObj)->m_extensionFunctionId = i - FUNCTION_ID_EXTENSION_BASE;
    SetObject(result, made.pObj);
    BindOrCache(made.pObj, context, f);
}
