#include "instance/instance_finalise.h"

#include "instance/events.h"
#include "instance/event_dispatch.h"
#include "instance/motion_grids.h"
#include "instance/objects.h"
#include "instance/time_sources.h"
#include "instance/timelines.h"

void FINALIZE_Instance() {
    FINALIZE_Motion_Grid();
    FINALIZE_Instance_Class();
    FINALIZE_Object_Lists();
    FINALIZE_Object_Main();
    FINALIZE_Object_Class();
    FINALIZE_Timeline_Main();
    FINALIZE_Time_Main();
    Events_ResetRunning();
}
