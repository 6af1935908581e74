// The running event and the texts that name events and keys in messages.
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
// timeline), and the index of the running action.
extern int32_t Current_Object;
extern int32_t Current_Event_Type;
extern int32_t Current_Event_Number;
extern int32_t Current_Action_Index;
// The relative flag of the action being executed, set by event execution.
extern uint8_t Argument_Relative;

// Texts naming keys, mouse events, other events and whole events. KeyToStr and
// Get_Event_Name return static buffers that the next call overwrites.
const char* KeyToStr(int key);
const char* MouseToStr(int number);
const char* OtherToStr(int number);
const char* Get_Event_Name(int type, int subtype);
