#include "instance/timelines.h"

#include "vm/event_state.h"

// No timelines are loaded in this build of the runtime, so every index names nothing.
const char* TimeLine_Name(int /*index*/) { return "<undefined>"; }

// The timeline table is built with the timeline loader; until then there is
// nothing to reset, prepare or free.
void TimeLine_Init() {}
bool TimeLine_Prepare() { return true; }
void TimeLine_Quit() {}
void FINALIZE_Timeline_Main() {}

namespace {
// The error report names what runs through this.
const bool kTimeLineNameInstalled = (g_EventStateNames.timelineName = &TimeLine_Name, true);
}  // namespace
