// Event handlers, the running event and the texts that name events and keys in
// messages.
#pragma once

#include <cstdint>

class CCode;
class CInstance;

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

// Native code entered for an event in place of compiled code (engine-made
// objects and tests).
using EventHandler = void (*)(CInstance* self, CInstance* other);

// One event handler: made while objects and timelines load, shared by every
// object that inherits it, kept (with its code entry) until the events are freed.
class CEvent {
public:
    CEvent() = default;
    ~CEvent() = default;
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    // Reads the event record at the offset from the image start: a code entry is
    // made for the first action's code index when there is one and the game's
    // code is bytecode. False when the record or its action lies outside the image.
    bool LoadFromChunk(uint32_t recordOffset, uint8_t* base);
    bool Compile() { return true; }
    // Runs the code for self and other with Argument_Relative cleared.
    void Execute(CInstance* self, CInstance* other);
    bool HasCode() const { return m_pCode != nullptr || m_pNative != nullptr; }

    CCode* m_pCode = nullptr;
    int32_t m_OwnerObjectIndex = 0;  // the object that defines it (0 for timelines)
    EventHandler m_pNative = nullptr;
};

// A new event owned by the event store.
CEvent* Event_New();
// Frees every event of the store and their code entries (end of a run).
void Event_FreeAll();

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
