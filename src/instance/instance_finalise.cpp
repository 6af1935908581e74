/*
 * Tears the subsystem down in dependency order, with instances going before the objects they point
 * to.
 */
#include "instance/instance_finalise.h"

#include "instance/activation_lists.h"
#include "instance/collision.h"
#include "instance/events.h"
#include "instance/event_dispatch.h"
#include "instance/instance.h"
#include "instance/instance_hooks.h"
#include "instance/motion_grids.h"
#include "instance/objects.h"
#include "instance/time_sources.h"
#include "instance/timelines.h"

void FINALIZE_Instance() {
    FINALIZE_Motion_Grid();
    FINALIZE_Instance_Class();
    // With every instance gone, the pending lists and counters start empty.
    g_InstanceChangeDepth.clear();
    Collision_Finalise();
    g_ActiveListDirty = false;
    g_DeactiveListDirty = false;
    ActivationLists_Reset();
    // Reset after the instance teardown, so nothing it leaves in these shared counters carries
    // over. DoDestroy only ever adds to the marked and provisionally dead counts, so stale values
    // would distort the next run.
    CInstance::ms_CurrentCreateCounter = 0;
    CInstance::ms_HighestCreateCounter = 0;
    CInstance::ms_markedCount = 0;
    CInstance::ms_provisionallyDeadCount = 0;
    FINALIZE_Object_Lists();
    FINALIZE_Object_Main();
    FINALIZE_Object_Class();
    FINALIZE_Timeline_Main();
    FINALIZE_Time_Main();
    Events_ResetRunning();
}
