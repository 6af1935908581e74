// The running room as instances see it: the lists of its active and deactivated
// instances, whether it is persistent, and the adding of a new instance to a
// room. The room subsystem owns rooms and installs the routines; until it does,
// no room runs.
#pragma once

#include "core/game_globals.h"

#include <cstdint>

class CInstance;
class CRoom;

// An intrusive doubly linked list of instances through their next and previous
// links; an instance is on at most one such list at a time.
struct CInstanceList {
    CInstance* m_pFirst = nullptr;
    CInstance* m_pLast = nullptr;
    int32_t m_Count = 0;
    // 0 unlink only, 1 destroy, 2 free without destroying, 3 destroy and free.
    int32_t m_DeleteMode = 0;

    // Appends at the tail.
    void Append(CInstance* instance);
    // Unlinks the instance, which must be on this list.
    void Remove(CInstance* instance);
    // Whether the instance is on this list (a walk of the list).
    bool Contains(const CInstance* instance) const;
};

struct RunningRoomHooks {
    // The running room's lists; null when no room runs.
    CInstanceList* (*active)() = nullptr;
    CInstanceList* (*deactive)() = nullptr;
    // Whether the running room is persistent (false when none runs).
    bool (*persistent)() = nullptr;
    // Puts a new instance of the object at (x, y) into the room; null when it cannot.
    CInstance* (*addInstance)(CRoom* room, float x, float y, int32_t objectIndex) = nullptr;
};
extern RunningRoomHooks g_RunningRoom;

// Whether a room runs: the room layer keeps the no-room bit of g_EventGate as it
// changes the running room (until it does, no room runs).
inline bool RunRoomRunning() { return (g_EventGate & EVENT_GATE_NO_ROOM) == 0; }
inline CInstanceList* RunRoomActive() { return g_RunningRoom.active != nullptr ? g_RunningRoom.active() : nullptr; }
inline CInstanceList* RunRoomDeactive() {
    return g_RunningRoom.deactive != nullptr ? g_RunningRoom.deactive() : nullptr;
}
inline bool RunRoomPersistent() { return g_RunningRoom.persistent != nullptr && g_RunningRoom.persistent(); }
