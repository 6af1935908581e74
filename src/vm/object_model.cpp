#include "vm/object_model.h"

#include "core/object.h"

bool JS_IsCallable_Object(const ZZObjectBase* obj) {
    return obj != nullptr && obj->m_kind == OBJECT_KIND_SCRIPTREF;
}
