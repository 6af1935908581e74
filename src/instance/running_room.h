// The running room as instances see it: the lists of its active and deactivated
// instances, whether it is persistent, and the adding of a new instance to a
// room. The room subsystem owns rooms and installs the routines; until it does,
// no room runs.
#pragma once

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
    // Where the running room is kept (the room itself null when none runs), so
    // that dispatch tests it with one read instead of a call. Until room installs
    // its own, a place that always holds null.
    CRoom* const* runningRoom = &kNoRoom;

    static constexpr CRoom* kNoRoom = nullptr;
};
extern RunningRoomHooks g_RunningRoom;

inline bool RunRoomRunning() { return *g_RunningRoom.runningRoom != nullptr; }
inline CInstanceList* RunRoomActive() { return g_RunningRoom.active != nullptr ? g_RunningRoom.active() : nullptr; }
inline CInstanceList* RunRoomDeactive() {
    return g_RunningRoom.deactive != nullptr ? g_RunningRoom.deactive() : nullptr;
}
inline bool RunRoomPersistent() { return g_RunningRoom.persistent != nullptr && g_RunningRoom.persistent(); }
