// Event handlers, the running event and the texts that name events and keys in
// messages.
#pragma once

#include "vm/event_state.h"

#include <cstdint>

class CCode;
class CInstance;

// The event types (EVENT_CREATE ...) are in vm/event_state.h.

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
    // Runs the code for self and other with the relative flag cleared.
    void Execute(CInstance* self, CInstance* other);
    bool HasCode() const { return m_pCode != nullptr || m_pNative != nullptr; }
    // Give the event another code entry or native handler (null: none). Dispatch
    // notes what running an event does, so both are written only through these,
    // which tell it (Events_TablesChanged).
    void SetCode(CCode* code);
    void SetNative(EventHandler handler);

    CCode* m_pCode = nullptr;
    int32_t m_OwnerObjectIndex = 0;  // the object that defines it (0 for timelines)
    EventHandler m_pNative = nullptr;
};

// A new event owned by the event store.
CEvent* Event_New();
// Frees every event of the store and their code entries (end of a run).
void Event_FreeAll();

// The event whose code is running (RunningEvent(): object, type, number and the
// relative flag of the action being executed) is declared with the VM's report
// state in vm/event_state.h.

// Texts naming keys, mouse events, other events and whole events. KeyToStr and
// Get_Event_Name return static buffers that the next call overwrites.
const char* KeyToStr(int key);
const char* MouseToStr(int number);
const char* OtherToStr(int number);
const char* Get_Event_Name(int type, int subtype);
