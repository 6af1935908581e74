/*
 * Defines the managed-object guard's variables, starting with the guard down.
 */
#include "vm/managed_objects.h"

bool g_enableManagedObjects = false;
int32_t g_nManagedObjectGuard = 0;
const char* g_managedObjectGuardError = "No error";
