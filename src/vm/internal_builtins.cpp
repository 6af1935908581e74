// The internal built-ins of the script language: struct and array literals, the
// new operator, statics, self and other, typeof and instanceof, and the testing
// built-ins that print and fail.
#include "vm/internal_builtins.h"

#include "core/arguments.h"
#include "core/array.h"
#include "core/console.h"
#include "core/gc.h"
#include "core/object.h"
#include "core/ref_string.h"
#include "vm/error.h"
#include "vm/exceptions.h"
#include "vm/function_registry.h"
#include "vm/global_scope.h"
#include "vm/js_conversions.h"
#include "vm/object_model.h"
#include "vm/struct_construction.h"
#include "vm/struct_prototypes.h"
#include "core/variable_names.h"

namespace {

// Implements the routines that compiled script calls by name for literals, self, other, global
// scope, null and statics, and lists them in one table that InitJavaScriptFunctions hands to
// Function_Add. Each routine has the same signature: it reads up to argc values from args and
// answers by writing result. Those that answer with an object go through SetObject, which
// overwrites all fields of result without releasing what was there. It accepts a null pointer,
// which gives an object value that points at nothing.
void SetObject(RValue& result, ZZObjectBase* obj) {
    result.pObj = obj;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// argCount is only what gets registered. The routines go by the argc they receive, so
// @@NewVQLArray@@ is listed with 0 yet stores every argument given.
struct InternalFunction {
    const char* name;
    PFUNC_BUILTIN routine;
    int argCount;
};

// One row per built-in, in registration order.
const InternalFunction kInternalFunctions[] = {
    {"@@NewVQLObject@@", F_JSNewVQLObject, 0},
    {"@@NewVQLArray@@", F_NewVQLArray, 0},
    {"@@This@@", F_JSThis, 0},
    {"@@Global@@", F_JSGlobal, 0},
    {"@@try_hook@@", F_JSTryHook, 2},
    {"@@try_unhook@@", F_JSTryUnHook, 0},
    {"@@throw@@", F_JSThrow, 1},
    {"@@finish_catch@@", F_JSFinishCatch, 0},
    {"@@finish_finally@@", F_JSFinishFinally, 0},
    {"$PRINT", F_JSPrint, 1},
    {"$FAIL", F_JSError, 1},
    {"$ERROR", F_JSError, 1},
    {"ERROR", F_JSError, 1},
    {"testFailed", F_JSError, 1},
    {"@@typeof@@", F_JSTypeof, 1},
    {"@@new@@", F_JSNew, 1},
    {"@@delete@@", F_JSDelete, 1},
    {"exception_unhandled_handler", F_ExceptionUnhandledHandler, 1},
    {"@@instanceof@@", F_JSInstanceOf, 2},
    {"@@Null@@", F_JSNull, 0},
    {"@@NullObject@@", F_JSNullObject, 0},
    {"@@Other@@", F_JSOther, 0},
    {"@@GetInstance@@", F_JSGetInstance, 1},
    {"@@GlobalScope@@", F_JSGlobalScope, 0},
    {"@@NewObject@@", F_JSNewObject, 0},
    {"@@NewProperty@@", F_JSNewProperty, 0},
    {"@@CopyStatic@@", F_CopyStatic, 1},
    {"@@SetStatic@@", F_SetStatic, 1},
};

// The text of a value used as a member name: a string's own text, else its text form.
const char* NameText(RValue* args, int index) {
    const RValue& v = args[index];
    if (KindOf(v) == VALUE_STRING && v.pRefString != nullptr && v.pRefString->m_thing != nullptr)
        return v.pRefString->m_thing;
    return ZZGetString(args, index);
}

}  // namespace

void InitJavaScriptFunctions() {
    for (const InternalFunction& f : kInternalFunctions) Function_Add(f.name, f.routine, f.argCount, true);
}

void F_NewVQLArray(RValue& result, CInstance* self, CInstance* /*other*/, int argc, RValue* args) {
    // result becomes the array before any element is stored, because SET_RValue_Array writes
    // through it.
    RefDynamicArrayOfRValue* arr = ARRAY_RefAlloc();
    result.pRefArray = arr;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    JSContextScope context(reinterpret_cast<ZZObjectBase*>(self));
    const int64_t savedOwner = g_CurrentArrayOwner;
    // The array owner is cleared while the elements are stored. Restore puts the old owner back on
    // every way out, an exception included.
    g_CurrentArrayOwner = 0;
    struct Restore {
        int64_t owner;
        ~Restore() { g_CurrentArrayOwner = owner; }
    } restore{savedOwner};
    // Runs from the last index down: three arguments are stored at 2, 1, 0. With no arguments
    // nothing is stored.
    for (int i = argc - 1; i >= 0; --i) SET_RValue_Array(&result, &args[i], reinterpret_cast<ZZObjectBase*>(self), i);
}

void F_JSThis(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    SetObject(result, reinterpret_cast<ZZObjectBase*>(self));
}

void F_JSGlobal(RValue& result, CInstance*, CInstance*, int, RValue*) { SetObject(result, g_pGlobal); }

void F_JSPrint(RValue& /*result*/, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    // The text goes through "%s", so percent signs in it are printed as they are.
    dbg_csol->Output("%s", ZZGetString(args, 0));
}

void F_JSError(RValue& /*result*/, CInstance*, CInstance*, int argc, RValue* args) {
    ZZErrorC(argc >= 1 ? ZZGetString(args, 0) : "");
}

void F_JSDelete(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc >= 1) FREE_RValue(&args[0]);
    FREE_RValue(&result);
}

// Gives a value of kind null, unlike F_JSNullObject, whose value is of kind object with a null
// pointer.
void F_JSNull(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result.v64 = 0;
    result.flags = 0;
    result.kind = VALUE_NULL;
}

void F_JSNullObject(RValue& result, CInstance*, CInstance*, int, RValue*) { SetObject(result, nullptr); }

void F_JSOther(RValue& result, CInstance*, CInstance* other, int, RValue*) {
    SetObject(result, reinterpret_cast<ZZObjectBase*>(other));
}

void F_JSGetInstance(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    // With no argument result is left as the caller set it.
    if (argc < 1) return;
    const int32_t id = ZZGetInt32(args, 0);
    SetObject(result,
              ZZVQL_GetObject(reinterpret_cast<ZZObjectBase*>(self), reinterpret_cast<ZZObjectBase*>(other), id));
}

void F_JSGlobalScope(RValue& result, CInstance*, CInstance*, int, RValue*) { SetObject(result, g_pScopeHead); }

void F_JSNewObject(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ZZObjectBase* obj = JS_NewPlainStruct(&result);
    JSContextScope context(obj);
    // Arguments come as name, value pairs: four make two members, while with three the last name
    // has no value and is ignored.
    for (int k = 0; k + 1 < argc; k += 2) {
        const int32_t slot = Code_Variable_FindAlloc_Slot_From_Name(obj, NameText(args, k));
        // A name that gets no slot drops its pair only; the later ones are still stored.
        if (slot < 0) continue;
        RValue* cell = obj->InternalGetZZVar(slot);
        // The cell may already hold a value when a name occurs twice. It is released before the
        // copy, so the later pair wins.
        FREE_RValue(cell);
        COPY_RValue(cell, &args[k + 1]);
        // Set after the copy, so the member has default flags whatever flags the argument carried.
        cell->flags = VARFLAG_DEFAULT;
    }
}

void F_JSNewProperty(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The setter comes first in args and the getter second, the reverse of JS_NewAccessorPair's
    // order. One left out is passed as null.
    const RValue* setter = argc >= 1 ? &args[0] : nullptr;
    const RValue* getter = argc >= 2 ? &args[1] : nullptr;
    SetObject(result, JS_NewAccessorPair(getter, setter));
}

void F_CopyStatic(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    Statics_CopyFromBase(ZZGetInt32(args, 0));
}

// Works on self alone; the argument it is registered with is not read.
void F_SetStatic(RValue&, CInstance* self, CInstance*, int, RValue*) {
    Statics_SetPrototype(reinterpret_cast<ZZObjectBase*>(self));
}
