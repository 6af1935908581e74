/*
 * Routes variable reads, writes, instance lookups and name queries to the function pointers in
 * g_VMInstances. Each function tests its own pointer, so a partly filled table works. With no
 * pointer, writes and lookups raise an error, while reads and name queries set
 * g_fInstanceNotFound.
 */
#include "vm/instance_targets.h"

#include "core/error.h"
#include "vm/instance_model.h"

bool g_fInstanceNotFound = false;
VMInstanceModel g_VMInstances;

bool Variable_GetValue(int target, int slot, int arrayIndex, RValue* result, bool flagA, bool flagB) {
    if (g_VMInstances.getValue == nullptr) {
        // No error is raised here and result stays unwritten, so a caller must check the return
        // value before using it.
        g_fInstanceNotFound = true;
        return false;
    }
    // The selection clears and sets g_fInstanceNotFound itself.
    return g_VMInstances.getValue(target, slot, arrayIndex, result, flagA, flagB);
}

bool Variable_SetValue(int target, int slot, int arrayIndex, RValue* value) {
    if (g_VMInstances.setValue != nullptr) return g_VMInstances.setValue(target, slot, arrayIndex, value);
    ZZError("Unable to find any instance for object index '%d'", target);
    return false;
}

ZZObjectBase* ZZVQL_FindInstance(int target) {
    if (g_VMInstances.findInstance != nullptr) return g_VMInstances.findInstance(target);
    ZZError("Unable to find any instance for object index '%d' name '%s'", target, "(null)");
    return nullptr;
}

const char* Variable_GetObjectName(ZZObjectBase* self, ZZObjectBase* other, int target, int slot) {
    if (g_VMInstances.objectName != nullptr) return g_VMInstances.objectName(self, other, target, slot);
    g_fInstanceNotFound = true;
    return "<unknown_object>";
}
