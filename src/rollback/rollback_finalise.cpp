/*
 * Switches managed objects off first, then resets the multiplayer record and the input state, and
 * last drops the random-state pointer without freeing it.
 */
#include "rollback/rollback_finalise.h"

#include "rollback/multiplayer_vars.h"
#include "rollback/rollback_input.h"
#include "rollback/rollback_platform.h"
#include "rollback/rollback_step.h"
#include "vm/managed_objects.h"

void FINALIZE_Rollback() {
    g_enableManagedObjects = false;
    g_nManagedObjectGuard = 0;
    g_managedObjectGuardError = "No error";
    Rollback::FinaliseMultiplayerVars();
    Rollback::FinaliseInput();
    g_main_rnd_state = nullptr;
}
