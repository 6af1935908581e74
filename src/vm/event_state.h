// What is running, for the error report: the event whose code runs and the
// running room, and the names the report shows for them.
//
// The instance and room layers own events, objects, timelines and rooms; they set
// these values as events run and install the name routines (a static initialiser
// in the file that implements each). Until a routine is installed the report
// shows "<undefined>" in its place.
#pragma once

#include <cstdint>

// Event types.
enum : int32_t {
    EVENT_CREATE = 0,
    EVENT_DESTROY = 1,
    EVENT_ALARM = 2,
    EVENT_STEP = 3,
    EVENT_COLLISION = 4,
    EVENT_KEYBOARD = 5,
    EVENT_MOUSE = 6,
    EVENT_OTHER = 7,
    EVENT_DRAW = 8,
    EVENT_KEYPRESS = 9,
    EVENT_KEYRELEASE = 10,
    EVENT_CLEANUP = 12,
    EVENT_GESTURE = 13,
    EVENT_PRE_CREATE = 14,
    // Pseudo types while code other than an object event runs.
    EVENT_TIMELINE = 100000,
    EVENT_SHADER_ERROR = -1,
    EVENT_ROOM_CREATION = -2,
};

// The event whose code is running: the defining object (the timeline for a
// timeline moment), the event type and subtype (the moment's step for a
// timeline), and the relative flag of the action being executed. The type and
// number come first and the object next to the flag, so that a dispatch fills
// the record with two 8-byte writes: the event's pair, and the object with the
// flag cleared.
struct RunningEventRecord {
    int32_t type = 0;
    int32_t number = 0;
    int32_t object = 0;
    uint8_t relative = 0;
};

// One record for each level of event dispatch: level 0 is the running event
// outside any dispatch, level n the one of the n-th dispatch in progress. A
// dispatch fills its own level and steps the current level in and out again,
// so the levels below it are never written and stand again as they were once
// it returns, however its code ends. Code that runs something under another event
// name without a dispatch of its own (timeline moments, layer and camera scripts,
// room transitions) changes the record of the current level and restores it.
constexpr int32_t kRunningEventLevels = 40;
extern RunningEventRecord g_RunningEvents[kRunningEventLevels];
// The record of the current level, g_RunningEvents[n] while n dispatches are in
// progress. Only dispatch changes it, and it never passes the last level
// (dispatch refuses to nest deeper first).
extern RunningEventRecord* g_pRunningEvent;

// The record of the current level.
inline RunningEventRecord& RunningEvent() { return *g_pRunningEvent; }
// Dispatches in progress: the current level's number.
inline int32_t EventNestingDepth() { return static_cast<int32_t>(g_pRunningEvent - g_RunningEvents); }

// The index of the running action.
extern int32_t Current_Action_Index;
// Index of the running room.
extern int32_t Current_Room;

struct EventStateNames {
    const char* (*eventName)(int type, int subtype) = nullptr;
    const char* (*objectName)(int index) = nullptr;
    const char* (*timelineName)(int index) = nullptr;
    const char* (*roomName)(int index) = nullptr;
};
extern EventStateNames g_EventStateNames;

// The names through the installed routines, "<undefined>" without one.
const char* ReportEventName(int type, int subtype);
const char* ReportObjectName(int index);
const char* ReportTimeLineName(int index);
const char* ReportRoomName(int index);
