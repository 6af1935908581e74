/*
 * Script builtins that look inside method values and call them, plus a native helper that turns an
 * argument into a callable value. The call builtin selects a run of array elements as pointers,
 * and a shared helper copies those elements, binds a bare function id to self if needed, and makes
 * the call. The native helper also builds methods through F_Method, but keeps the new one in a
 * nursery cell because it returns a pointer to it.
 */
#include "core/method_builtins.h"

#include "core/arguments.h"
#include "core/gc.h"
#include "core/gc_containers.h"
#include "core/hash_map.h"
#include "core/ref_names.h"
#include "core/value_convert.h"
#include "instance/instance.h"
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

void F_MethodGetIndex(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FREE_RValue(&result);
    if (argc < 1 || !JS_IsCallable(&args[0])) return;
    result.v64 = MakeRef(REFID_SCRIPT, MethodGetIndex(&args[0]));
    result.flags = 0;
    result.kind = VALUE_REF;
}

// Reads the bound object straight from the script ref. A value that isn't callable, or has no
// bound object, leaves the result as FREE_RValue left it.
void F_MethodGetObject(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FREE_RValue(&result);
    if (argc < 1 || !JS_IsCallable(&args[0])) return;
    const auto* ref = static_cast<const CScriptRef*>(args[0].pObj);
    if (KindOf(ref->m_boundThis) != VALUE_OBJECT || ref->m_boundThis.pObj == nullptr) return;
    ZZObjectBase* bound = ref->m_boundThis.pObj;
    // An instance is handed out as a reference built from its id, not as an object pointer; other
    // bound objects go out as the pointer itself.
    if (bound->m_kind == OBJECT_KIND_INSTANCE) {
        result.v64 = MakeRef(REFID_INSTANCE, static_cast<CInstance*>(bound)->m_ID);
        result.flags = 0;
        result.kind = VALUE_REF;
        return;
    }
    result.pObj = bound;
    result.flags = 1;
    result.kind = VALUE_OBJECT;
}

namespace {

// Calls a method value from native code with counted copies of the arguments,
// so the callee never sees storage that it might change. A function id that can
// be called becomes a method bound to self first.
void CallMethodValue(CInstance* self, CInstance* other, RValue& result, const RValue& method, int argc,
                     RValue** args) {
    RValue callee = method;
    RValue made;
    // F_Method receives this as its result, and builtins of this shape may release their result
    // first, as F_MethodGetIndex does, so it must already hold a valid value.
    made.v64 = 0;
    made.flags = 0;
    made.kind = VALUE_UNDEFINED;
    if (KindOf(method) != VALUE_OBJECT) {
        if (KindOf(method) == VALUE_REAL || KindOf(method) == VALUE_INT32 || KindOf(method) == VALUE_INT64 ||
            KindOf(method) == VALUE_BOOL || KindOf(method) == VALUE_REF) {
            if (!RValue_IsCallable(&method)) {
                ZZError("attempting to call invalid function with script index %d", INT32_RValue(&method));
                return;
            }
            RValue factoryArgs[2];
            factoryArgs[0].pObj = reinterpret_cast<ZZObjectBase*>(self);
            factoryArgs[0].flags = 0;
            factoryArgs[0].kind = self != nullptr ? VALUE_OBJECT : VALUE_UNDEFINED;
            factoryArgs[1] = method;
            F_Method(made, self, other, 2, factoryArgs);
            callee = made;
        } else {
            ZZError("argument is not a method, unable to call");
            return;
        }
    }
    // Checks both a value passed in as an object and one just made by F_Method. The result is
    // released only after this, so the error returns leave it untouched.
    if (KindOf(callee) != VALUE_OBJECT || callee.pObj == nullptr || callee.pObj->m_kind != OBJECT_KIND_SCRIPTREF) {
        ZZError("argument is not a method, unable to call");
        return;
    }
    FREE_RValue(&result);
    std::vector<RValue> copies(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        copies[static_cast<size_t>(i)].kind = VALUE_UNDEFINED;
        COPY_RValue(&copies[static_cast<size_t>(i)], args[i]);
    }
    // The destructor frees the copies whether CALL_RValue returns or throws. It is declared after
    // the vector, so it runs while the vector still exists.
    struct Release {
        std::vector<RValue>& values;
        ~Release() {
            for (RValue& v : values) FREE_RValue(&v);
        }
    } release{copies};
    CALL_RValue(reinterpret_cast<ZZObjectBase*>(self), reinterpret_cast<ZZObjectBase*>(other), &result, &callee, argc,
                copies.empty() ? nullptr : copies.data());
}

}  // namespace

void F_MethodCall(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (argc < 1) {
        ZZError("method_call : wrong number of arguments");
        return;
    }
    if (argc == 1) {
        CallMethodValue(self, other, result, args[0], 0, nullptr);
        return;
    }
    if (KindOf(args[1]) != VALUE_ARRAY) {
        ZZError("method_call : argument 1 must be an array");
        return;
    }
    RefDynamicArrayOfRValue* array = args[1].pRefArray;
    const int64_t length = array != nullptr ? array->m_length : 0;
    int64_t offset = argc > 2 ? ZZGetInt32(args, 2) : 0;
    const int64_t count = argc > 3 ? ZZGetInt32(args, 3) : length;
    // A negative offset counts from the end: with length 5, -2 becomes 3 and -9 stops at 0.
    if (offset < 0) offset = std::max<int64_t>(offset + length, 0);
    offset = std::min(offset, length);

    std::vector<RValue*> pointers;
    if (count >= 0) {
        // With length 5, offset 3 and count 4, n is 2 and elements 3 and 4 are passed. An offset
        // clamped to the length gives none.
        const int64_t n = std::min(count, length - offset);
        for (int64_t k = 0; k < n; ++k) pointers.push_back(&array->m_Array[offset + k]);
    } else {
        // A negative count walks backwards from the offset: length 5, offset 3, count -2 passes
        // elements 3 then 2. An empty or null array gives start -1 and n 0, so the array is never
        // read.
        const int64_t start = std::min(offset, length - 1);
        const int64_t n = std::min(-count, start + 1);
        for (int64_t k = 0; k < n; ++k) pointers.push_back(&array->m_Array[start - k]);
    }
    CallMethodValue(self, other, result, args[0], static_cast<int>(pointers.size()), pointers.data());
}

RValue* ZZGetMethod(RValue* args, int index, CInstance* self, CInstance* other) {
    RValue* v = &args[index];
    if (!RValue_IsCallable(v)) {
        ZZError("%s :: argument %d is neither a method or a function", GetFunctionName(g_pFunction), index);
        return nullptr;
    }
    const uint32_t kind = KindOf(*v);
    const bool byNumber = kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL ||
                          (kind == VALUE_REF && RefTypeOf(v->v64) == REFID_SCRIPT);
    // Callable values other than function ids are returned as the caller's own argument slot, not
    // a copy.
    if (!byNumber) return v;

    RValue methodArgs[2];
    methodArgs[0].v64 = 0;
    methodArgs[0].flags = 0;
    methodArgs[0].kind = VALUE_UNDEFINED;
    // Script references are reduced to a plain number here, so F_Method sees the same form for
    // each kind of id. The first argument stays undefined, unlike in CallMethodValue, which passes
    // self.
    methodArgs[1].val = static_cast<double>(INT32_RValue(v));
    methodArgs[1].flags = 0;
    methodArgs[1].kind = VALUE_REAL;
    auto* cell = static_cast<RValue*>(NurseryAlloc(sizeof(RValue)));
    if (cell == nullptr) return nullptr;
    cell->v64 = 0;
    cell->flags = 0;
    cell->kind = VALUE_UNDEFINED;
    F_Method(*cell, self, other, 2, methodArgs);
    return cell;
}
