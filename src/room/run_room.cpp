#include "room/run_room.h"

CRoom* Run_Room = nullptr;
ZZObjectBase* CLayerManager::m_pScriptInstance = nullptr;
CCameraManager g_CM;

// Cameras, layers and their built-ins arrive with the room subsystem; until then
// there are no cameras to forget or make and no layer built-ins to register.
void CCameraManager::Clean() {}
void CreateDefaultCamera() {}
void CLayerManager::InitLayerFunctions() {}
void CCameraManager::SetupVQLFunctions() {}
