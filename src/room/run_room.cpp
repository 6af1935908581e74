#include "room/run_room.h"

#include "core/gc.h"
#include "room/layers.h"
#include "room/room.h"

constinit RunningRoomPointer Run_Room;

namespace {
// The script instances of the layer and camera managers are roots of the
// collector for as long as the managers hold them, with or without a running
// room: a load that leaves no room running must not free what they still use.
void RoomRoots(void (*add)(ZZObjectBase* root)) {
    add(CLayerManager::m_pScriptInstance);
    add(g_CM.m_pScriptInstance);
}
const bool kRootsAdded = (GC_AddRootSource(&RoomRoots), true);

// Instances reach the running room through these.
CInstanceList* RunActive() { return Run_Room != nullptr ? &Run_Room->m_Active : nullptr; }
CInstanceList* RunDeactive() { return Run_Room != nullptr ? &Run_Room->m_Deactive : nullptr; }
bool RunPersistent() { return Run_Room != nullptr && Run_Room->m_persistent; }
CInstance* AddInstanceTo(CRoom* room, float x, float y, int32_t objectIndex) {
    return room->AddInstance(x, y, objectIndex);
}
const bool kRunningRoomInstalled =
    (g_RunningRoom = {&RunActive, &RunDeactive, &RunPersistent, &AddInstanceTo}, true);
}  // namespace
