#include "room/run_room.h"

#include "core/gc.h"
#include "room/layers.h"

CRoom* Run_Room = nullptr;
CCameraManager g_CM;

namespace {
// While a room runs, the script instances of its layer and camera managers are
// roots of the collector.
void RoomRoots(void (*add)(ZZObjectBase* root)) {
    if (Run_Room == nullptr) return;
    add(CLayerManager::m_pScriptInstance);
    add(g_CM.m_pScriptInstance);
}
const bool kRootsAdded = (GC_AddRootSource(&RoomRoots), true);
}  // namespace

// Cameras and their built-ins arrive with the room subsystem; until then
// there are no cameras to forget or make.
void CCameraManager::Clean() {}
void CreateDefaultCamera() {}
void CCameraManager::SetupVQLFunctions() {}
