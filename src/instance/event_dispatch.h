// Raising events on instances: the dispatch functions through which every
// subsystem runs an object's event, with the gates that hold events back while a
// room change is pending, the nesting limit, and the bookkeeping of the running
// event (Current_Object, Current_Event_Type, Current_Event_Number).
#pragma once

#include "instance/events.h"

#include <cstdint>

class CInstance;

// Most dispatches that may nest; the next one raises an error and runs nothing.
constexpr int32_t EVENT_MAX_NESTING = 32;
// Dispatches in progress.
extern int32_t g_EventNestingDepth;

// The core: runs the object's event (own or inherited) for self and other, with
// no gates. A missing object or event runs nothing.
void Perform_Event_Object_ASync(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type,
                                int32_t subtype);
// Runs the event of self's object through the gates; true when it was let
// through (whether or not the object has the event). A script exception that
// leaves the event code is reported here and gives false.
bool Perform_Event(CInstance* self, CInstance* other, int32_t type, int32_t subtype);
// The same for a chosen object; force also passes the room-change gate. Script
// exceptions travel on to the caller.
bool Perform_Event_Object(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type, int32_t subtype,
                          bool force);
// Runs the event on every live instance of the running room, in list order.
void Perform_Event_All(int32_t type, int32_t subtype);

// Debugging aid: an event-trace observer, called once for every object event
// that runs (own or inherited, native or loaded code), just before its code,
// with self and the event's type and number. Null (the default): no trace.
using EventTraceObserver = void (*)(CInstance* self, int32_t type, int32_t number);
void Event_SetTraceObserver(EventTraceObserver observer);

// No event running: the nesting depth and the running object, event and action go
// back to their values before the first run.
void Events_ResetRunning();

// How a timeline moment is found: its entry (a CEvent*, or a script index
// shifted left by one with the lowest bit set) and its step; false when the
// timeline or the moment does not exist. The timelines install it.
using TimeLineMomentLookup = bool (*)(int32_t timeline, int32_t moment, uintptr_t* entry, int32_t* step);
void Event_SetTimeLineLookup(TimeLineMomentLookup lookup);
// Runs a timeline moment for self and other as event type 100000.
void Perform_Event_TimeLine(CInstance* self, CInstance* other, int32_t timeline, int32_t moment);

// Native code for an object's event, for engine-made objects and tests: the
// object gets its own event with the handler (replacing the one it had) and its
// descendants inherit it as loaded events are inherited; a null handler takes
// the object's native event out again.
void Event_SetHandler(int32_t objectIndex, int32_t type, int32_t subtype, EventHandler handler);
// Takes every native event out of the objects' tables.
void Event_ClearHandlers();
