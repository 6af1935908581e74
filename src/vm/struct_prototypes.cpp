/*
 * Builds plain structs of class "struct" and, on first need, the prototype they share.
 * JS_NewPlainStruct does the work, and the constructor wraps it for callers that use the built-in
 * signature. Making the prototype also refreshes the slots of "toString" and "length". The
 * free-all hook clears the prototype pointer, so the next struct builds the prototype and looks up
 * both slots again.
 */
#include "vm/struct_prototypes.h"

#include "core/arguments.h"
#include "core/gc.h"
#include "core/object.h"
#include "vm/function_objects.h"
#include "vm/js_conversions.h"
#include "vm/object_model.h"
#include "vm/variable_access.h"
#include "core/variable_names.h"

ZZObjectBase* g_ZZJSStandardBuiltInObjectPrototype = nullptr;
int32_t g_hashLength = -1;

namespace {
// Once the collector has freed every object, nothing of this is left to hold.
const bool kForgetOnFreeAll = (GC_AddFreeAllHook([] { g_ZZJSStandardBuiltInObjectPrototype = nullptr; }), true);
}  // namespace

namespace {

void SetDefaultHooks(ZZObjectBase* obj) {
    obj->m_getOwnProperty = JS_DefaultGetOwnProperty;
    obj->m_deleteProperty = JS_DeleteProperty;
    obj->m_defineOwnProperty = JS_DefineOwnProperty_Internal;
}

}  // namespace

ZZObjectBase* Create_StandardBuiltInObjectPrototype() {
    ZZObjectBase* proto = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_SHAREDPROTOTYPE);
    proto->m_prototype = nullptr;
    DeterminePotentialRoot(g_pGlobal, proto);
    proto->m_flags |= OBJFLAG_EXTENSIBLE;
    proto->m_class = "struct";
    SetDefaultHooks(proto);

    // The slots are looked up each time: a new run may number names afresh.
    g_hashToString = Code_Variable_FindAlloc_Slot_From_Name(nullptr, "toString");
    g_hashLength = Code_Variable_FindAlloc_Slot_From_Name(nullptr, "length");

    ZZObjectBase* toString = JS_SetupFunction(F_VQL_Object_prototype_toString, 0, false);
    proto->Add(g_hashToString, toString, VARFLAG_CONFIGURABLE | VARFLAG_WRITABLE);
    return proto;
}

ZZObjectBase* JS_NewPlainStruct(RValue* value) {
    // Done before the value is touched, so building the prototype cannot run while the value holds
    // a struct that is only half set up.
    if (g_ZZJSStandardBuiltInObjectPrototype == nullptr)
        g_ZZJSStandardBuiltInObjectPrototype = Create_StandardBuiltInObjectPrototype();
    ZZSetInstance(value);
    ZZObjectBase* obj = value->pObj;
    obj->m_prototype = g_ZZJSStandardBuiltInObjectPrototype;
    DeterminePotentialRoot(obj, g_ZZJSStandardBuiltInObjectPrototype);
    obj->m_flags |= OBJFLAG_EXTENSIBLE;
    obj->m_class = "struct";
    SetDefaultHooks(obj);
    return obj;
}

void JS_StandardBuiltInObjectConstructor(RValue& result, CInstance* /*self*/, CInstance* /*other*/, int /*argc*/,
                                         RValue* /*args*/) {
    JS_NewPlainStruct(&result);
}
