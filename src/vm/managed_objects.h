// The managed-object guard that rollback multiplayer raises: while a rollback game runs,
// the state of managed instances may change only when the guard is down.
#pragma once

#include <cstdint>

// Set while a rollback game runs.
extern bool g_enableManagedObjects;
// Raised while managed state must not change; the guard is up at 1 or more.
extern int32_t g_nManagedObjectGuard;
// Why the guard is up, shown with the guard's message; "No error" initially.
extern const char* g_managedObjectGuardError;
