/*
 * Builds method values, which pair a function with an optional bound context, and maps a method
 * back to its function id. F_Method resolves the context first and then the function, handing
 * script functions to BindScript and new native or extension ones straight to BindOrCache. Methods
 * made from an id without a context are cached under that id and reused until Method_ResetCache,
 * while bound ones are made anew for each request. Script methods share one prototype, built on
 * first need.
 */
#include "vm/method_values.h"

#include "core/arguments.h"
#include "core/gc.h"
#include "core/gc_containers.h"
#include "core/hash_map.h"
#include "core/ref_names.h"
#include "core/value_convert.h"
#include "vm/code.h"
#include "core/error.h"
#include "vm/function_objects.h"
#include "vm/function_registry.h"
#include "vm/method_calls.h"
#include "vm/object_model.h"
#include "vm/script.h"
#include "vm/struct_construction.h"
#include "vm/variable_access.h"
#include "core/variable_names.h"

#include <algorithm>
#include <vector>

namespace {

// Function ids spread by the golden-ratio multiplier.
struct MethodCacheHash {
    // The key is sign-extended and multiplied modulo 2^64, and the upper half plus one is the
    // hash: key 0 gives 1, and key 1 gives 0x9E3779B9 + 1 = 0x9E3779BA.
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
    // A bound method is not cached, because the same id may be bound to another context next time.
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

// Binds a new method value to script S (function index F): the method runs the
// script's code entry, shares its statics struct and takes the method prototype.
void BindScript(RValue& result, CScript* script, int32_t f, ZZObjectBase* context, bool functionWasObject) {
    CCode* code = script->GetCode();
    RValue made;
    made.v64 = 0;
    made.flags = 0;
    made.kind = VALUE_UNDEFINED;
    ZZSetScriptRef(&made);
    auto* method = static_cast<CScriptRef*>(made.pObj);
    method->m_class = "method";

    // Script and code entry must end up with the same statics struct: the script's own is taken
    // first, then the code's, and a new one is made only if neither has one. The result is written
    // back to both, so later methods share it.
    if (script->m_pStatic == nullptr) {
        if (code != nullptr && code->m_pStatic != nullptr) {
            script->m_pStatic = code->m_pStatic;
        } else {
            ZZObjectBase* statics = Code_CreateStatic();
            statics->m_class = script->m_pName;
            script->m_pStatic = statics;
        }
        if (code != nullptr) code->m_pStatic = script->m_pStatic;
    }

    ZZObjectBase* proto = GetMethodPrototype();
    method->m_prototype = proto;
    DeterminePotentialRoot(method, proto);
    method->m_tag = script->m_pName;
    method->m_pStatic = script->m_pStatic;
    if (method->m_pStatic != nullptr) DeterminePotentialRoot(method, method->m_pStatic);
    // The top bit of the compiled index marks a constructor, so 0x80000003 sets the flag and 3
    // does not.
    if ((static_cast<uint32_t>(script->m_compiledIndex) & 0x80000000u) != 0) method->m_flags |= OBJFLAG_CONSTRUCTOR;
    // Scripts of bytecode games always have a code entry; one without has no
    // compiled function to run either.
    if (code != nullptr) method->m_callScript = script;
    SetObject(result, method);
    if (context != nullptr) {
        BindOrCache(method, context, f);
        return;
    }
    // A method made from a function object arrives with f = -1; caching it would file unrelated
    // scripts under one key.
    if (!functionWasObject) BindOrCache(method, nullptr, f);
}

}  // namespace

ZZObjectBase* g_pZZVQLMethodPrototype = nullptr;

ZZObjectBase* GetMethodPrototype() {
    if (g_pZZVQLMethodPrototype != nullptr) return g_pZZVQLMethodPrototype;
    ZZObjectBase* proto = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_SHAREDPROTOTYPE);
    proto->m_prototype = nullptr;
    proto->m_class = "[[Method]]";
    proto->m_flags |= OBJFLAG_EXTENSIBLE;
    proto->m_getOwnProperty = JS_DefaultGetOwnProperty;
    // Building the prototype also sets the slot that CallToString looks up.
    g_hashToString = Code_Variable_FindAlloc_Slot_From_Name(nullptr, "toString");
    ZZObjectBase* toString = JS_SetupFunction(F_VQL_Method_toString, 0, false);
    proto->Add(g_hashToString, toString, VARFLAG_CONFIGURABLE | VARFLAG_WRITABLE);
    AddGlobalObject(proto);
    g_pZZVQLMethodPrototype = proto;
    return proto;
}

void F_Method(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (argc < 2) return;

    ZZObjectBase* context = nullptr;
    const uint32_t contextKind = KindOf(args[0]);
    if (contextKind == VALUE_OBJECT) {
        context = args[0].pObj;
    } else if (contextKind != VALUE_UNDEFINED) {
        const int32_t id = ZZGetInt32(args, 0);
        context = ZZVQL_GetObject(reinterpret_cast<ZZObjectBase*>(self), reinterpret_cast<ZZObjectBase*>(other), id);
        // An id of -16 that finds nothing carries on with a null context, as undefined does; any
        // other id that finds nothing raises the error and leaves result alone.
        if (context == nullptr && id != -16) {
            ZZError("Unable to find instance for id %d", id);
            return;
        }
    }

    if (KindOf(args[1]) == VALUE_OBJECT) {
        ZZObjectBase* fn = args[1].pObj;
        if (fn == nullptr || fn->m_kind != OBJECT_KIND_SCRIPTREF) return;
        auto* ref = static_cast<CScriptRef*>(fn);
        CScript* script = ref->m_callScript;
        if (script == nullptr && ref->m_callCompiled != nullptr) script = Script_FindCallZZC(ref->m_callCompiled);
        if (script == nullptr) {
            SetObject(result, fn);
            return;
        }
        BindScript(result, script, -1, context, true);
        return;
    }

    const int32_t f = ZZGetInt32(args, 1);
    if (context == nullptr) {
        if (ZZObjectBase** cached = Cache().Find(f)) {
            SetObject(result, *cached);
            return;
        }
    }
    // The low 24 bits select the function and bit 24 is tested apart. For f = -1, i is 16777215,
    // the built-in branch is refused, and the test of bit 24 then returns with result untouched.
    const int32_t i = f & 0xFFFFFF;
    if (f != -1 && i < the_numb) {
        ZZObjectBase* fn = JS_SetupFunction(the_functions[i].routine, the_functions[i].argCount, false);
        SetObject(result, fn);
        BindOrCache(fn, context, f);
        return;
    }
    if ((f & 0x1000000) != 0) return;
    // Below the script base, i is looked up as a compile index; from the base on it counts from
    // there, so base + 7 means script 7.
    CScript* script = i < FUNCTION_ID_SCRIPT_BASE ? Script_FindCompileIndex(i) : Script_Data(i - FUNCTION_ID_SCRIPT_BASE);
    if (script != nullptr) {
        BindScript(result, script, f, context, false);
        return;
    }
    if (i < FUNCTION_ID_EXTENSION_BASE) {
        // No script was found for the id: the answer is an object value with a null pointer, which
        // MethodGetIndex turns into -1.
        SetObject(result, nullptr);
        return;
    }
    // An extension function: a function object with no handler.
    auto* fn = static_cast<CScriptRef*>(JS_SetupFunction(nullptr, 0, false));
    fn->m_extensionFunctionId = i - FUNCTION_ID_EXTENSION_BASE;
    SetObject(result, fn);
    BindOrCache(fn, context, f);
}

namespace {
// Once the collector has freed every object, the cached methods are stale.
const bool kForgetOnFreeAll = (GC_AddFreeAllHook(&Method_ResetCache), true);
}  // namespace

// The cache entries and the prototype pointer would dangle after the objects are freed; with both
// emptied, the next request builds them afresh.
void Method_ResetCache() {
    Cache().Clear();
    g_pZZVQLMethodPrototype = nullptr;
}

int32_t MethodGetIndex(const RValue* method) {
    if (KindOf(*method) != VALUE_OBJECT || method->pObj == nullptr || method->pObj->m_kind != OBJECT_KIND_SCRIPTREF)
        return -1;
    const auto* ref = static_cast<const CScriptRef*>(method->pObj);
    if (ref->m_callScript != nullptr || ref->m_callCompiled != nullptr) {
        // Scripts without a code entry carry no compiled function in this runtime,
        // so only scripts with one can match.
        for (int n = Script_Main_number - 1; n >= 0; --n) {
            if (static_cast<size_t>(n) >= Script_Main_items.size()) continue;
            const CScript* script = Script_Main_items[static_cast<size_t>(n)];
            if (script == nullptr) continue;
            // A match at n = 3 answers FUNCTION_ID_SCRIPT_BASE + 3, the form of id from which
            // F_Method subtracts the base again.
            if (script->GetCode() != nullptr && script == ref->m_callScript) return FUNCTION_ID_SCRIPT_BASE + n;
        }
        return -1;
    }
    // A function object without a handler (an extension function) names no
    // table entry.
    if (ref->m_callCpp == nullptr) return -1;
    // The search runs downwards, so of several entries sharing a routine the highest index is
    // returned.
    for (int i = the_numb - 1; i >= 0; --i) {
        if (the_functions[i].routine == ref->m_callCpp) return i;
    }
    return -1;
}
