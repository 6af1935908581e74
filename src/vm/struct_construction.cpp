/*
 * Carries out the new operator and maintains the statics structs that constructed objects use as
 * prototypes. F_JSNewVQLObject resolves its first argument to a constructor, links the fresh
 * struct to that constructor's statics and then runs the constructor on it, while F_JSNew hands
 * the whole job to the function object's own hook. Statics live on the script or code record, and
 * a table by script index saves searching for them again. Statics_CopyFromBase and
 * Statics_SetPrototype act on whatever code entry g_pCurrentExec is running, so they do nothing
 * outside a running function.
 */
#include "vm/struct_construction.h"

#include "core/arguments.h"
#include "core/gc.h"
#include "core/hash_map.h"
#include "vm/method_values.h"
#include "core/object.h"
#include "vm/instance_model.h"
#include "vm/code.h"
#include "vm/error.h"
#include "vm/function_registry.h"
#include "vm/interpreter.h"
#include "vm/method_calls.h"
#include "vm/native_errors.h"
#include "vm/object_model.h"
#include "vm/script.h"
#include "vm/struct_prototypes.h"
#include "core/variable_names.h"
#include "vm/vm_exec.h"

#include <cstddef>
#include <cstring>
#include <vector>

int32_t g_staticSlotIndex = -1;

namespace {

constexpr char kScriptPrefix[] = "vql_Script_";
// sizeof counts the terminating zero, so one is taken off: 11 characters are compared and skipped.
constexpr size_t kScriptPrefixLength = sizeof kScriptPrefix - 1;

// Script index to statics struct (null cached for indices that name no code).
CHashMap<int32_t, ZZObjectBase*>* g_pHashStaticObjs = nullptr;

RValue Undefined() {
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_UNDEFINED;
    return v;
}

// Arguments copied for a call, released when the scope ends.
struct ArgumentCopies {
    std::vector<RValue> values;
    // A count of zero or less gives no slots and source is not read. The slots start as undefined
    // so that COPY_RValue never meets indeterminate contents.
    ArgumentCopies(int n, const RValue* source) : values(static_cast<size_t>(n > 0 ? n : 0), Undefined()) {
        for (size_t i = 0; i < values.size(); ++i) COPY_RValue(&values[i], &source[i]);
    }
    ~ArgumentCopies() {
        for (RValue& v : values) FREE_RValue(&v);
    }
    RValue* data() { return values.empty() ? nullptr : values.data(); }
};

struct ConstructorFlagScope {
    // Saved before the constructor body sets the flag, so constructions nest: an inner one saves 1
    // and puts 1 back, and only the outermost restores the value from before.
    int32_t saved = g_ZZCConstructorCalledFromNew;
    ConstructorFlagScope() { g_ZZCConstructorCalledFromNew = 1; }
    ~ConstructorFlagScope() { g_ZZCConstructorCalledFromNew = saved; }
};

// The code entry that is running now, or null.
CCode* RunningCode() { return g_pCurrentExec != nullptr ? g_pCurrentExec->pCode : nullptr; }

// The script resource whose code entry this is, or null.
CScript* ScriptOfCode(CCode* code) {
    for (CScript* script : Script_Main_items)
        if (script != nullptr && script->m_code == code) return script;
    return nullptr;
}

// The global method value for a script id, made and stored when the global has
// no cell yet. False when the id names no script.
bool ConstructorFromScriptId(int32_t id, RValue* out) {
    CScript* script = Script_Data(id - FUNCTION_ID_SCRIPT_BASE);
    if (script == nullptr) return false;
    const char* name = script->m_pName != nullptr ? script->m_pName : "";
    // Globals are looked up by the bare name: a script called vql_Script_Foo is found, or stored,
    // as Foo.
    if (std::strncmp(name, kScriptPrefix, kScriptPrefixLength) == 0) name += kScriptPrefixLength;

    if (g_pGlobal != nullptr) {
        const int32_t slot = Code_Variable_Find_Slot_From_Name(g_pGlobal, name);
        const RValue* cell = slot >= 0 ? g_pGlobal->InternalReadZZVar(slot) : nullptr;
        // A cell that exists but is unset counts as missing, and the method is then made afresh.
        if (cell != nullptr && KindOf(*cell) != VALUE_UNSET) {
            *out = *cell;
            return true;
        }
    }
    RValue methodArgs[2];
    methodArgs[0] = Undefined();
    methodArgs[1].val = static_cast<double>(id);
    methodArgs[1].flags = 0;
    methodArgs[1].kind = VALUE_REAL;
    RValue method = Undefined();
    F_Method(method, nullptr, nullptr, 2, methodArgs);
    // Only an object is stored in the global. The function returns true whatever F_Method
    // produced, so the caller must still check the kind of the value.
    if (g_pGlobal != nullptr && KindOf(method) == VALUE_OBJECT && method.pObj != nullptr)
        g_pGlobal->Add(name, method.pObj, VARFLAG_DEFAULT);
    *out = method;
    return true;
}

}  // namespace

int32_t Statics_InitialisedSlot() {
    g_staticSlotIndex = Code_Variable_FindAlloc_Slot_From_Name(nullptr, "@@static_init@@");
    return g_staticSlotIndex;
}

// ---- the new operator ----

void F_JSNewVQLObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    // The result is filled before any check, so every early return below leaves the caller with a
    // plain struct.
    ZZObjectBase* obj = JS_NewPlainStruct(&result);
    if (argc < 1) return;

    RValue ctorValue = args[0];
    switch (KindOf(args[0])) {
    case VALUE_OBJECT:
        break;
    case VALUE_UNSET:
        // The thrown error is on its way to a handler (or was reported): nothing
        // to construct.
        JSThrowReferenceError("Trying to find a constructor which does not exist");
        return;
    default: {
        const int32_t id = ZZGetInt32(args, 0);
        // The return value can be ignored: on failure, or for an id below the base, ctorValue
        // stays the original non-object and the next check reports it.
        if (id >= FUNCTION_ID_SCRIPT_BASE) ConstructorFromScriptId(id, &ctorValue);
        break;
    }
    }

    // This check must come before the cast to CScriptRef, which relies on the object being
    // callable.
    if (KindOf(ctorValue) != VALUE_OBJECT || !JS_IsCallable_Object(ctorValue.pObj)) {
        ZZError("Trying to construct something that isn't a function");
        return;
    }
    auto* ctor = static_cast<CScriptRef*>(ctorValue.pObj);
    if ((ctor->m_flags & OBJFLAG_CONSTRUCTOR) == 0) {
        ZZError("target function for 'new' must be a constructor");
        return;
    }

    // A constructor without statics keeps the struct on the standard prototype.
    if (ctor->m_pStatic != nullptr) {
        obj->m_prototype = ctor->m_pStatic;
        DeterminePotentialRoot(obj, ctor->m_pStatic);
    }
    JSContextScope context(obj);

    // Inside the constructor, other is the caller's self, unless the method is bound to an object,
    // which then takes its place. The incoming other is not used.
    ZZObjectBase* callOther = reinterpret_cast<ZZObjectBase*>(self);
    if (KindOf(ctor->m_boundThis) == VALUE_OBJECT && ctor->m_boundThis.pObj != nullptr)
        callOther = ctor->m_boundThis.pObj;
    DeterminePotentialRoot(obj, ctor);

    if (ctor->m_callScript != nullptr && ctor->m_callScript->m_pName != nullptr) {
        obj->m_class = ctor->m_callScript->m_pName;
        // The standard prototype is shared by other structs, so it must not take this
        // constructor's name.
        if (obj->m_prototype != nullptr && obj->m_prototype != g_ZZJSStandardBuiltInObjectPrototype)
            obj->m_prototype->m_class = ctor->m_callScript->m_pName;
    }

    ConstructorFlagScope flag;
    // Receives whatever the constructor returns. It is released at scope end, also on an
    // exception, and never reaches result, which stays the new struct.
    RValue scratch = Undefined();
    struct Release {
        RValue* v;
        ~Release() { FREE_RValue(v); }
    } release{&scratch};
    // argc is at least 1 here, so n cannot be negative; with argc 3, the constructor gets args[1]
    // and args[2].
    const int n = argc - 1;
    // Compiled constructors take an array of pointers to the caller's own values; script
    // constructors take a contiguous array, filled with copies that are freed after the call.
    if (ctor->m_callCompiled != nullptr) {
        std::vector<RValue*> pointers(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) pointers[static_cast<size_t>(i)] = &args[i + 1];
        ctor->m_callCompiled(reinterpret_cast<CInstance*>(obj), reinterpret_cast<CInstance*>(callOther), scratch, n,
                             pointers.empty() ? nullptr : pointers.data());
    } else {
        ArgumentCopies copies(n, args + 1);
        Call_ScriptRef_Direct(obj, callOther, &scratch, ctor, n, copies.data());
    }
}

void F_JSNew(RValue& result, CInstance* /*self*/, CInstance* other, int argc, RValue* args) {
    if (argc < 1) return;
    switch (KindOf(args[0])) {
    case VALUE_OBJECT: {
        ZZObjectBase* fn = args[0].pObj;
        if (!JS_IsCallable_Object(fn)) {
            ZZError("Trying to construct something that isn't a function");
            return;
        }
        PFUNC_BUILTIN construct = static_cast<CScriptRef*>(fn)->m_construct;
        if (construct == nullptr) {
            ZZError("Trying to construct something that does not have a constructor");
            return;
        }
        JSContextScope context(fn);
        // The function object itself is passed as self, and the arguments move up by one so that
        // the hook does not see the constructor value.
        construct(result, reinterpret_cast<CInstance*>(fn), other, argc - 1, args + 1);
        return;
    }
    case VALUE_UNSET:
        JSThrowReferenceError("Trying to find a constructor which does not exist");
        return;
    default:
        ZZError("Trying to construct something which isn't an object");
        return;
    }
}

// ---- statics ----

ZZObjectBase* ZZVQL_GetStaticObject(int32_t id) {
    if (id < FUNCTION_ID_SCRIPT_BASE) return nullptr;
    const int32_t index = id - FUNCTION_ID_SCRIPT_BASE;
    if (g_pHashStaticObjs == nullptr) g_pHashStaticObjs = new CHashMap<int32_t, ZZObjectBase*>(8);
    // Find returns the address of the stored pointer, so a cached null is a hit and ends here,
    // while a miss goes on to the search.
    if (ZZObjectBase** cached = g_pHashStaticObjs->Find(index)) return *cached;

    ZZObjectBase** slot = nullptr;
    if (CScript* script = Script_Data(index)) {
        // slot points into the owning record, so a struct created below is stored there as well as
        // in the table.
        slot = &script->m_pStatic;
    } else {
        for (CCode* code = g_pFirstCode; code != nullptr; code = code->m_pNext) {
            if (code->m_CodeIndex == index) {
                slot = &code->m_pStatic;
                break;
            }
        }
    }
    if (slot == nullptr) {
        g_pHashStaticObjs->Insert(index, nullptr);
        return nullptr;
    }
    if (*slot == nullptr) *slot = Code_CreateStatic();
    g_pHashStaticObjs->Insert(index, *slot);
    return *slot;
}

void Statics_CopyFromBase(int32_t baseId) {
    CCode* code = RunningCode();
    if (code == nullptr) return;
    ZZObjectBase* statics = code->m_pStatic;
    if (statics == nullptr) {
        statics = Code_CreateStatic();
        statics->m_class = code->m_pName;
        code->m_pStatic = statics;
        // ZZVQL_GetStaticObject reads the script's field before any code entry's, so both must
        // name the same struct.
        if (CScript* script = ScriptOfCode(code)) script->m_pStatic = statics;
    }
    // Accepts a function id or a bare script index: with the base at 100000, both 100007 and 7
    // give index 7.
    const int32_t baseIndex = baseId >= FUNCTION_ID_SCRIPT_BASE ? baseId - FUNCTION_ID_SCRIPT_BASE : baseId;
    CScript* base = Script_Data(baseIndex);
    CCode* baseCode = base != nullptr ? base->GetCode() : nullptr;
    // A base without code or without statics leaves the present prototype in place, so the base's
    // statics must exist before this call.
    if (baseCode == nullptr || baseCode->m_pStatic == nullptr) return;
    // A base whose chain already holds these statics would close a loop.
    for (ZZObjectBase* p = baseCode->m_pStatic; p != nullptr; p = p->m_prototype)
        if (p == statics) return;
    statics->m_prototype = baseCode->m_pStatic;
    DeterminePotentialRoot(statics, baseCode->m_pStatic);
}

void Statics_SetPrototype(ZZObjectBase* obj) {
    CCode* code = RunningCode();
    // Statics structs are global roots: no write barrier is needed.
    if (obj != nullptr && code != nullptr && code->m_pStatic != nullptr) obj->m_prototype = code->m_pStatic;
}

namespace {
// Once the collector has freed every object, the table of statics is stale.
const bool kForgetOnFreeAll = (GC_AddFreeAllHook(&Statics_Reset), true);
}  // namespace

void Statics_Reset() {
    // Only the table goes, not the structs it points to; the next ZZVQL_GetStaticObject call with
    // a script id makes a new one.
    delete g_pHashStaticObjs;
    g_pHashStaticObjs = nullptr;
}

ZZObjectBase* ZZVQL_GetObject(ZZObjectBase* self, ZZObjectBase* other, int32_t id) {
    return VMFirstOf(id, self, other, false);
}
