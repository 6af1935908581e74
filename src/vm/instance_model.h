// What the virtual machine asks of instances.
//
// The VM holds instances only as objects of kind OBJECT_KIND_INSTANCE and never
// reads their fields: selecting the instances of a target (self, other, every
// instance, an object's instances, one instance by id), their ids and the rules
// of managed objects belong to the instance layer, which installs these routines
// (a static initialiser in the file that implements them). Until it does, no
// instance exists: every target selects nothing.
#pragma once

#include "core/value.h"

#include <cstdint>
#include <vector>

class ZZObjectBase;

struct VMInstanceModel {
    // Variable access through a target: the routines behind Variable_GetValue,
    // Variable_SetValue, ZZVQL_FindInstance and Variable_GetObjectName
    // (vm/instance_targets.h says what each does).
    bool (*getValue)(int target, int slot, int arrayIndex, RValue* result, bool flagA, bool flagB) = nullptr;
    bool (*setValue)(int target, int slot, int arrayIndex, RValue* value) = nullptr;
    ZZObjectBase* (*findInstance)(int target) = nullptr;
    const char* (*objectName)(ZZObjectBase* self, ZZObjectBase* other, int target, int slot) = nullptr;

    // The first object the target designates, in the order of the with iteration
    // (self, other, the global object, every instance, an object's instances, an
    // instance by id); with `skipDead`, instances being destroyed are passed over.
    // Null when there is none.
    ZZObjectBase* (*firstOf)(int32_t target, ZZObjectBase* self, ZZObjectBase* other, bool skipDead) = nullptr;
    // Appends the instances a with-statement over every instance (-3) or over an
    // object index runs for, in the order they run.
    void (*gatherWith)(int32_t target, std::vector<ZZObjectBase*>& out) = nullptr;
    // The instance of the id when a with-statement over it runs for it (created
    // and active), else null.
    ZZObjectBase* (*withById)(int32_t id) = nullptr;
    // The id of an instance.
    int32_t (*idOf)(const ZZObjectBase* instance) = nullptr;
    // Called before a write to a variable of an instance while managed objects
    // are enabled; true when the write must not happen (an error was raised).
    bool (*managedWriteRefused)(ZZObjectBase* instance, int slot, const RValue* value) = nullptr;
};
extern VMInstanceModel g_VMInstances;

// The id of an object that is an instance (-1 before the model is installed).
inline int32_t VMInstanceId(const ZZObjectBase* instance) {
    return g_VMInstances.idOf != nullptr ? g_VMInstances.idOf(instance) : -1;
}
// The first object a target designates (see firstOf), or null.
inline ZZObjectBase* VMFirstOf(int32_t target, ZZObjectBase* self, ZZObjectBase* other, bool skipDead) {
    return g_VMInstances.firstOf != nullptr ? g_VMInstances.firstOf(target, self, other, skipDead) : nullptr;
}
