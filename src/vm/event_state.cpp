/*
 * Holds the current event level, room and action index for error reports, and looks up names
 * through routines that other layers install in one shared table.
 */
#include "vm/event_state.h"

RunningEventRecord g_RunningEvents[kRunningEventLevels];
// Starts at level 0, so RunningEvent() works and EventNestingDepth() is 0 before any dispatch.
RunningEventRecord* g_pRunningEvent = g_RunningEvents;
int32_t Current_Action_Index = 0;
int32_t Current_Room = 0;

EventStateNames g_EventStateNames;

namespace {
constexpr const char kUndefined[] = "<undefined>";
}

const char* ReportEventName(int type, int subtype) {
    return g_EventStateNames.eventName != nullptr ? g_EventStateNames.eventName(type, subtype) : kUndefined;
}
const char* ReportObjectName(int index) {
    return g_EventStateNames.objectName != nullptr ? g_EventStateNames.objectName(index) : kUndefined;
}
const char* ReportTimeLineName(int index) {
    return g_EventStateNames.timelineName != nullptr ? g_EventStateNames.timelineName(index) : kUndefined;
}
const char* ReportRoomName(int index) {
    return g_EventStateNames.roomName != nullptr ? g_EventStateNames.roomName(index) : kUndefined;
}
