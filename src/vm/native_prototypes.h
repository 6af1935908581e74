// Constructors and prototypes of the native classes that scripts see as structs:
// weak references and the classes that share one prototype object.
#pragma once

#include "core/gc_containers.h"
#include "core/value.h"

// One property of a native class's shared prototype; a null setter makes it read-only.
struct PropListEntry {
    const char* name;
    PFUNC_VQLScript getter;
    PFUNC_VQLScript setter;
};

void JS_WeakRefObjectConstructor(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
RValue& WeakRef_prop_GetRef(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);
void JS_SharedPrototypeObjectConstructor(ZZObjectBase* obj, ZZObjectBase** pSharedPrototype, const char* className,
                                         const char* prototypeClassName, const PropListEntry* props, int count);

// An instance's depth, otherwise the current drawing depth.
float GetInstanceDepth(ZZObjectBase* obj);
