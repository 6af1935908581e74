/*
 * Turns an object value into an extensible struct of class "Object" and links it to one shared
 * prototype, which the first call creates.
 */
#include "sequence/struct_constructor.h"

#include "core/gc.h"
#include "core/gc_containers.h"

ZZObjectBase* g_pVQLPrototype = nullptr;

void JS_GenericObjectConstructor(RValue& result, CInstance*, CInstance*, int, RValue*) {
    if (KindOf(result) != VALUE_OBJECT || result.pObj == nullptr) return;
    ZZObjectBase* obj = result.pObj;
    obj->m_flags |= OBJFLAG_EXTENSIBLE;
    obj->m_class = "Object";

    if (g_pVQLPrototype == nullptr) {
        ZZObjectBase* proto = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_SHAREDPROTOTYPE);
        proto->m_prototype = nullptr;
        proto->m_class = "___struct___";
        proto->m_flags |= OBJFLAG_EXTENSIBLE;
        // Registered as a global object because the static pointer outlives the structs that use
        // it.
        AddGlobalObject(proto);
        g_pVQLPrototype = proto;
    }
    obj->m_prototype = g_pVQLPrototype;
    DeterminePotentialRoot(obj, g_pVQLPrototype);
}
