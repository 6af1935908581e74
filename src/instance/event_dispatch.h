// Running an object's event for an instance.
//
// This is the least form of dispatch: each event's code is a native handler
// entered per (object, event type, event number). An object without code for an
// event uses the code of its nearest ancestor that has it. While the code runs,
// Current_Object names the object that defined it, and Current_Event_Type and
// Current_Event_Number the event; they are restored afterwards. The objects
// chunk's compiled event code joins this table when the object loader keeps it.
#pragma once

#include <cstdint>

class CInstance;

using EventHandler = void (*)(CInstance* self, CInstance* other);

// Enters the code of an object's event; a null handler takes it out again.
void Event_SetHandler(int32_t objectIndex, int32_t type, int32_t number, EventHandler handler);
// Takes every entry out.
void Event_ClearHandlers();

// Runs the event of the object with that index (or of its nearest ancestor that
// has code for it) for self and other; true when there was code to run. An index
// that names no object runs nothing. The flag is carried for the full dispatch
// and changes nothing here.
bool Perform_Event_Object(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type, int32_t number,
                          bool flag);
// Runs the event of self's object; false when self is null or has no object.
bool Perform_Event(CInstance* self, CInstance* other, int32_t type, int32_t number);
