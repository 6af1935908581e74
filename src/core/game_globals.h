// The game's global state: the pending room change, whether the game runs,
// scores and captions. Every layer reads it; the runner resets it for each run.
#pragma once

#include <cstdint>

template <typename T> struct _RefThing;
using RefString = _RefThing<const char*>;

// Pending room change.
enum : int32_t {
    ROOM_NONE = -1,
    ROOM_ENDGAME = -100,
    ROOM_RESTARTGAME = -200,
    ROOM_LOADGAME = -300,
    ROOM_ABORTGAME = -400,
};

// What holds events back, one bit for each reason, 0 when events run freely:
// no room is running, or a room change is pending. The running room and the
// pending room value keep their bits up to date on every write, so that a
// dispatch tests both with one read.
enum : uint32_t {
    EVENT_GATE_NO_ROOM = 1u,
    EVENT_GATE_ROOM_CHANGE = 2u,
};
extern uint32_t g_EventGate;
// The rows of dispatch's direct event table (instance/event_dispatch.h) that a
// dispatch through the gates may read without asking them: 0 whenever a bit of
// g_EventGate is set, so that such a dispatch tests the gates and its object's
// row with one compare. Dispatch sets it again once the gates are open.
extern uint32_t g_OpenEventRows;
// The rows of that table that may be read at all; g_OpenEventRows never holds
// more. Emptied by every change to what the table answers from: the event
// tables, and what running an event does (its native handler, its code entry,
// that entry's code buffer). The next dispatch starts the table again.
extern uint32_t g_DirectEventRows;
inline void EventRows_Forget() {
    g_DirectEventRows = 0;
    g_OpenEventRows = 0;
}

// Sets or clears one bit of g_EventGate.
inline void EventGate_Set(uint32_t bit, bool held) {
    g_EventGate = held ? (g_EventGate | bit) : (g_EventGate & ~bit);
    if (held) g_OpenEventRows = 0;
}

// The pending room value: ROOM_NONE, a room index, or one of the values above.
// After ROOM_ABORTGAME (a fatal error) the runtime is torn down and started again.
// Read as an int32_t; every write also sets the room-change bit of g_EventGate.
class PendingRoomValue {
public:
    constexpr explicit PendingRoomValue(int32_t value) : m_value(value) {}
    PendingRoomValue(const PendingRoomValue&) = delete;
    PendingRoomValue& operator=(const PendingRoomValue&) = delete;

    operator int32_t() const { return m_value; }
    PendingRoomValue& operator=(int32_t value) {
        m_value = value;
        EventGate_Set(EVENT_GATE_ROOM_CHANGE, value != ROOM_NONE);
        return *this;
    }

private:
    int32_t m_value;
};
extern PendingRoomValue New_Room;

extern bool Run_Paused;
extern bool Run_Exit;
extern int32_t Transition_Kind;
extern int32_t Score;
extern int32_t Lives;
extern double Health;
extern int32_t Current_View;
extern int32_t Cursor_Sprite;
extern int32_t Cursor_Subimage;
extern int32_t Game_Id;
// The measured frame rate of the running room (fps_real). The frame loop is to
// keep it; until it does, it stays at its start value 0.
extern float g_curRoomFPS;
extern bool Score_ShowCaption;
extern bool Score_ShowCaptionSet;
extern bool Lives_ShowCaption;
extern bool Health_ShowCaption;
extern bool Draw_Automatic;
extern bool Secure_Mode;
extern RefString* Score_Caption;
extern RefString* Lives_Caption;
extern RefString* Health_Caption;
// Microseconds until the mouse cursor hides; -1 none.
extern int64_t g_MouseTimer;
// The saved game waiting to be loaded by name; null none.
extern char* g_pPendingLoadGameName;
