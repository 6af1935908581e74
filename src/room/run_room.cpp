#include "room/run_room.h"

CRoom* Run_Room = nullptr;
CCameraManager g_CM;

// Cameras and their built-ins arrive with the room subsystem; until then
// there are no cameras to forget or make.
void CCameraManager::Clean() {}
void CreateDefaultCamera() {}
void CCameraManager::SetupVQLFunctions() {}
