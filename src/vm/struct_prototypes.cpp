#include "vm/struct_prototypes.h"

#include "core/object.h"

ZZObjectBase* g_ZZJSStandardBuiltInObjectPrototype = nullptr;

ZZObjectBase* Create_StandardBuiltInObjectPrototype() {
    ZZObjectBase* proto = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_SHAREDPROTOTYPE);
    proto->m_prototype = nullptr;
    proto->m_flags |= OBJFLAG_EXTENSIBLE;
    proto->m_class = "struct";
    return proto;
}
