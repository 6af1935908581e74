/*
 * Sets up native objects so that scripts can use them as structs. A weak reference gets its class
 * and a read-only "ref" property on itself, whose getter returns the target or undefined. Other
 * native classes go through JS_SharedPrototypeObjectConstructor, which builds one prototype with
 * the class's properties on first use and links later objects to it through the caller's pointer.
 */
#include "vm/native_prototypes.h"

#include "core/error.h"
#include "core/gc.h"
#include "graphics/graphics_state.h"
#include "vm/struct_constructor.h"
#include "vm/struct_prototypes.h"

// A weak reference is a struct of class "WeakRef" from the start.
CWeakRef::CWeakRef() : ZZObjectBase(0, VALUE_UNSET) {
    // WeakRef_prop_GetRef tests this kind before it casts; without it the getter would answer
    // undefined.
    m_kind = OBJECT_KIND_WEAKREF;
    RegisterNew(this);
    RValue self{};
    self.pObj = this;
    self.kind = VALUE_OBJECT;
    JS_WeakRefObjectConstructor(self, nullptr, nullptr, 0, nullptr);
}

void JS_WeakRefObjectConstructor(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    // The object must already be in result: it is fitted out in place, and a result of another
    // kind is left as it is.
    if (KindOf(result) != VALUE_OBJECT || result.pObj == nullptr) return;
    JS_GenericObjectConstructor(result, self, other, argc, args);
    ZZObjectBase* obj = result.pObj;
    obj->m_class = "WeakRef";
    obj->SetProperty("ref", false, WeakRef_prop_GetRef, nullptr, VARFLAG_CONFIGURABLE | VARFLAG_WRITABLE);
}

RValue& WeakRef_prop_GetRef(CInstance* self, CInstance*, RValue& result, int argc, RValue** args) {
    // The payload is taken as a raw integer without conversion; a missing argument means a plain
    // read without an index.
    int64_t index = (argc >= 1 && args != nullptr && args[0] != nullptr) ? args[0]->v64 : ARRAY_INDEX_NO_INDEX;
    if (index != ARRAY_INDEX_NO_INDEX) {
        ZZError("trying to index a property which is not an array");
        return result;
    }
    auto* ref = reinterpret_cast<ZZObjectBase*>(self);
    ZZObjectBase* target = nullptr;
    if (ref != nullptr && ref->m_kind == OBJECT_KIND_WEAKREF) target = static_cast<CWeakRef*>(ref)->m_pWeakRef;
    if (target != nullptr) {
        result.pObj = target;
        result.flags = 0;
        result.kind = VALUE_OBJECT;
    } else {
        result.v64 = 0;
        result.flags = 0;
        result.kind = VALUE_UNDEFINED;
    }
    return result;
}

// ---- shared prototypes of native classes ----

void JS_SharedPrototypeObjectConstructor(ZZObjectBase* obj, ZZObjectBase** pSharedPrototype, const char* className,
                                         const char* prototypeClassName, const PropListEntry* props, int count) {
    if (obj == nullptr) return;
    obj->m_flags |= OBJFLAG_EXTENSIBLE;
    obj->m_class = className;
    if (pSharedPrototype == nullptr) return;

    // Only the first call for a given pointer uses prototypeClassName, props and count; later
    // calls link to what it made.
    if (*pSharedPrototype == nullptr) {
        if (g_ZZJSStandardBuiltInObjectPrototype == nullptr)
            g_ZZJSStandardBuiltInObjectPrototype = Create_StandardBuiltInObjectPrototype();
        ZZObjectBase* proto =
            ZZObjectBase::Alloc(count > 0 ? static_cast<uint32_t>(count) : 0, VALUE_UNSET, OBJECT_KIND_SHAREDPROTOTYPE);
        proto->m_prototype = g_ZZJSStandardBuiltInObjectPrototype;
        DeterminePotentialRoot(proto, g_ZZJSStandardBuiltInObjectPrototype);
        proto->m_class = prototypeClassName;
        proto->m_flags |= OBJFLAG_EXTENSIBLE;
        // These properties are detached, with no owner, because one prototype serves many objects.
        // A null props adds none, even with a count above 0.
        for (int i = 0; props != nullptr && i < count; ++i)
            proto->SetProperty(props[i].name, true, props[i].getter, props[i].setter,
                               VARFLAG_CONFIGURABLE | VARFLAG_WRITABLE);
        // Registered as a global object, since later calls reuse the pointer without checking that
        // the prototype still exists.
        AddGlobalObject(proto);
        *pSharedPrototype = proto;
    }
    obj->m_prototype = *pSharedPrototype;
    DeterminePotentialRoot(obj, *pSharedPrototype);
}

float GetInstanceDepth(ZZObjectBase* obj) {
    (void)obj;
    return GR_Depth;
}
