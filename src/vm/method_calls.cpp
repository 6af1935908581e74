/*
 * Runs callable objects for native code by choosing among the handlers a function object may
 * carry: script code first, then a native routine, then a compiled one. Calls on a value pass from
 * Call_RValue to CALL_RValue, which tests callability and applies the bound self, and on to
 * Call_ScriptRef_Direct, which makes the call. The accessor functions make their own calls: they
 * do not apply a bound self, and they can also run a routine kept in a property. CallToString is
 * installed through a global function pointer.
 */
#include "vm/method_calls.h"


#include "core/gc.h"
#include "core/object.h"
#include "core/ref_names.h"
#include "core/value_convert.h"
#include "vm/error.h"
#include "vm/function_registry.h"
#include "vm/object_model.h"
#include "vm/script.h"
#include "vm/variable_access.h"
#include "core/memory_manager.h"
#include "vm/code.h"
#include "vm/interpreter.h"
#include "vm/known_slots.h"

#include <algorithm>
#include <cstring>
#include <vector>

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

// The arguments of a script call, filled up with undefined to the declared count
// in a block of their own when the caller gave fewer.
class PaddedArguments {
public:
    // Pads only when the declared length exceeds argc. With argc 1 and length 3, args[0] is copied
    // and entries 1 and 2 become undefined, so Count() is 3; with argc 3 and length 2 the caller's
    // own array goes through with all three.
    PaddedArguments(int argc, RValue* args, int length) : m_count(argc), m_args(args) {
        if (length <= argc) return;
        m_block = static_cast<RValue*>(
            MemoryManager::Alloc(sizeof(RValue) * static_cast<size_t>(length), __FILE__, __LINE__, false));
        // If the block cannot be had, the call still goes ahead with the caller's count and array,
        // unpadded.
        if (m_block == nullptr) return;
        if (argc > 0) std::memcpy(static_cast<void*>(m_block), args, sizeof(RValue) * static_cast<size_t>(argc));
        for (int i = argc; i < length; ++i) {
            m_block[i].v64 = 0;
            m_block[i].flags = 0;
            m_block[i].kind = VALUE_UNDEFINED;
        }
        m_count = length;
        m_args = m_block;
    }
    ~PaddedArguments() {
        // Just the block goes back; FREE_RValue is not run on its entries, because the copied ones
        // share what the caller's values hold.
        if (m_block != nullptr) MemoryManager::Free(m_block);
    }
    PaddedArguments(const PaddedArguments&) = delete;
    PaddedArguments& operator=(const PaddedArguments&) = delete;
    int Count() const { return m_count; }
    RValue* Args() const { return m_args; }

private:
    int m_count;
    RValue* m_args;
    RValue* m_block = nullptr;
};

}  // namespace

int Call_ScriptRef_Direct(ZZObjectBase* self, ZZObjectBase* other, RValue* result, ZZObjectBase* callable, int argc,
                          RValue* args) {
    auto* ref = static_cast<CScriptRef*>(callable);
    // The first handler set decides: a callable with m_callScript but no code runs nothing and
    // does not fall through to the other two.
    if (ref->m_callScript != nullptr) {
        CCode* code = ref->m_callScript->m_code;
        if (code != nullptr) {
            // A built-in calling back per element asks the same function each
            // time: where it keeps "length" is kept, and checked on every use.
            thread_local uint32_t lengthSite = 0;
            const int length = VMDeclaredLength(ref, &lengthSite);
            PaddedArguments padded(argc, args, length);
            VM::ExecFunction(code, self, other, result, ref, padded.Count(), padded.Args(), (code->m_flags & 0x3) == 0);
        }
    } else if (ref->m_callCpp != nullptr) {
        ContextPush push(self);
        ref->m_callCpp(*result, reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(other), argc, args);
    } else if (ref->m_callCompiled != nullptr) {
        ContextPush push(self);
        // The compiled form takes an array of pointers to the arguments. A negative argc is raised
        // to 0 here, since converting it to size_t would ask for a huge vector.
        std::vector<RValue*> pointers(static_cast<size_t>(std::max(argc, 0)));
        for (int i = 0; i < argc; ++i) pointers[static_cast<size_t>(i)] = &args[i];
        ref->m_callCompiled(reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(other), *result, argc,
                            pointers.data());
    }
    // An extension function (id 0 or more) runs through the extension layer,
    // which this build does not load: such a call does nothing.
    return g_fDoExceptionUnwind ? 2 : 0;
}

int CALL_RValue(ZZObjectBase* self, ZZObjectBase* other, RValue* result, RValue* value, int argc, RValue* args) {
    if (KindOf(*value) != VALUE_OBJECT || !JS_IsCallable_Object(value->pObj)) return 1;
    auto* ref = static_cast<CScriptRef*>(value->pObj);
    // Changes the local self and other by reference, so it must come before the call. With self A,
    // other B and a bound self C, the function runs with self C and other A, and B drops out.
    VMApplyBoundSelf(*ref, self, other);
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
        // Script ids name an existing script and built-in ids lie below the
        // registry's count; extension ids become valid once extensions are
        // loaded by id.
        const int32_t id = INT32_RValue(value);
        // An id of FUNCTION_ID_SCRIPT_BASE + 5 asks for script 5. Ids outside the script range are
        // held against the_numb, and negative ones fail.
        if (id >= FUNCTION_ID_SCRIPT_BASE && id < FUNCTION_ID_EXTENSION_BASE)
            return Script_Data(id - FUNCTION_ID_SCRIPT_BASE) != nullptr;
        return id >= 0 && id < the_numb;
    }
    default:
        return false;
    }
}

void Call_Accessor_Get(ZZObjectBase* self, RValue* out, RValue* accessor) {
    if (!JS_IsAccessorPair(accessor)) return;
    // Slot 0 of the pair holds the getter and slot 1 the setter.
    RValue* cell = accessor->pObj->InternalReadZZVar(0);
    if (cell == nullptr || KindOf(*cell) == VALUE_UNSET) {
        FREE_RValue(out);
        return;
    }
    if ((KindOf(*cell) != VALUE_ACCESSOR && KindOf(*cell) != VALUE_OBJECT) || cell->pObj == nullptr) return;
    auto* fn = static_cast<CScriptRef*>(cell->pObj);
    // The handler fields belong to CScriptRef, so the kind must be tested before one of them is
    // read.
    if (fn->m_kind != OBJECT_KIND_SCRIPTREF) return;
    // Having a script settles the choice even when it has no code: out then stays as it was and
    // the later handlers are not tried.
    if (fn->m_callScript != nullptr) {
        if (CCode* code = fn->m_callScript->m_code)
            VM::ExecFunction(code, self, self, out, fn, 0, nullptr, (code->m_flags & CODE_FLAG_KEEP_LOCALS) == 0);
        return;
    }
    if (fn->m_callCpp != nullptr) {
        ContextPush push(self);
        fn->m_callCpp(*out, reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(self), 0, nullptr);
        return;
    }
    // Reached when neither m_callScript nor m_callCpp is set. The routine gets out itself as its
    // value, so a getter answers by writing there.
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
    if (fn->m_kind != OBJECT_KIND_SCRIPTREF) return;
    if (fn->m_callScript != nullptr) {
        if (CCode* code = fn->m_callScript->m_code) {
            RValue scratch;
            scratch.v64 = 0;
            scratch.flags = 0;
            scratch.kind = VALUE_UNDEFINED;
            // The script is handed a copy of the value in a slot of its own, released after the
            // call along with the discarded result.
            RValue argument = scratch;
            COPY_RValue(&argument, value);
            VM::ExecFunction(code, self, self, &scratch, fn, 1, &argument,
                             (code->m_flags & CODE_FLAG_KEEP_LOCALS) == 0);
            FREE_RValue(&argument);
            FREE_RValue(&scratch);
        }
        return;
    }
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

namespace {

// The text form of a struct asks the struct's own toString method.
bool CallToString(ZZObjectBase* obj, RValue* result) {
    RValue method;
    method.v64 = 0;
    method.flags = 0;
    method.kind = VALUE_UNDEFINED;
    // GetMethodPrototype sets g_hashToString; while it is negative the lookup is skipped, method
    // stays undefined and the function returns false.
    if (g_hashToString >= 0)
        Variable_GetValue_Direct(obj, g_hashToString, ARRAY_INDEX_NO_INDEX, &method, false, false);
    const bool callable = JS_IsCallable(&method);
    if (callable) Call_RValue(obj, result, &method, 0, nullptr);
    FREE_RValue(&method);
    return callable;
}

// The comma expression does the assignment while statics are initialised; the constant itself just
// gives it a place to run.
const bool kToStringInstalled = (g_pfnCallToString = &CallToString, true);

}  // namespace
