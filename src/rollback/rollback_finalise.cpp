#include "rollback/rollback_finalise.h"

#include "vm/managed_objects.h"

void FINALIZE_Rollback() {
    g_enableManagedObjects = false;
    g_nManagedObjectGuard = 0;
    g_managedObjectGuardError = "No error";
}
