// The running room and the objects that room scripts run on.
#pragma once

#include "core/game_globals.h"
#include "room/layers.h"

class CRoom;
class ZZObjectBase;

// The running room; null before the first room starts. Read as a CRoom*; every
// write also sets the no-room bit of g_EventGate.
class RunningRoomPointer {
public:
    constexpr RunningRoomPointer() = default;
    RunningRoomPointer(const RunningRoomPointer&) = delete;
    RunningRoomPointer& operator=(const RunningRoomPointer&) = delete;

    operator CRoom*() const { return m_room; }
    CRoom* operator->() const { return m_room; }
    RunningRoomPointer& operator=(CRoom* room) {
        m_room = room;
        EventGate_Set(EVENT_GATE_NO_ROOM, room == nullptr);
        return *this;
    }

private:
    CRoom* m_room = nullptr;
};
extern RunningRoomPointer Run_Room;

// The camera manager g_CM is in room/cameras.h.
#include "room/cameras.h"

// Makes the default camera that views without a camera of their own use.
void CreateDefaultCamera();
