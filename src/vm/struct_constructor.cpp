/*
 * Turns an object that the result already holds into a plain script struct and links it to one
 * prototype shared by such structs. The first call builds that prototype and registers it as a
 * global object; later calls only point at it. When the collector frees everything, the hook
 * clears the pointer, so the next constructor call builds a new prototype.
 */
#include "vm/struct_constructor.h"

#include "core/gc.h"
#include "core/gc_containers.h"
#include "vm/function_objects.h"
#include "vm/js_conversions.h"
#include "vm/object_model.h"
#include "vm/variable_access.h"
#include "core/variable_names.h"

ZZObjectBase* g_pVQLPrototype = nullptr;

namespace {
// Once the collector has freed every object, nothing of this is left to hold.
const bool kForgetOnFreeAll = (GC_AddFreeAllHook([] { g_pVQLPrototype = nullptr; }), true);
}  // namespace

void JS_GenericObjectConstructor(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // The caller allocates the object first, as Variable_Clone does; any other result is left as
    // it came.
    if (KindOf(result) != VALUE_OBJECT || result.pObj == nullptr) return;
    ZZObjectBase* obj = result.pObj;
    obj->m_flags |= OBJFLAG_EXTENSIBLE;
    obj->m_class = "Object";
    obj->m_getOwnProperty = JS_DefaultGetOwnProperty;
    obj->m_deleteProperty = JS_DeleteProperty;
    obj->m_defineOwnProperty = JS_DefineOwnProperty_Internal;

    if (g_pVQLPrototype == nullptr) {
        ZZObjectBase* proto = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_SHAREDPROTOTYPE);
        proto->m_prototype = nullptr;
        proto->m_class = "___struct___";
        proto->m_flags |= OBJFLAG_EXTENSIBLE;
        proto->m_getOwnProperty = JS_DefaultGetOwnProperty;
        g_hashToString = Code_Variable_FindAlloc_Slot_From_Name(nullptr, "toString");
        ZZObjectBase* toString = JS_SetupFunction(F_VQL_Object_prototype_toString, 0, false);
        proto->Add(g_hashToString, toString, VARFLAG_CONFIGURABLE | VARFLAG_WRITABLE);
        AddGlobalObject(proto);
        g_pVQLPrototype = proto;
    }
    obj->m_prototype = g_pVQLPrototype;
    DeterminePotentialRoot(obj, g_pVQLPrototype);
}
