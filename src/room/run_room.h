// The running room and the objects that room scripts run on.
#pragma once

#include "room/layers.h"

class CRoom;
class ZZObjectBase;

// The running room; null before the first room starts.
extern CRoom* Run_Room;

class CCameraManager {
public:
    // The instance that camera scripts run on as self; null until the first room starts.
    ZZObjectBase* m_pScriptInstance = nullptr;
    // Forgets every camera of the previous run.
    void Clean();
    // Registers the camera and view built-ins through Function_Add.
    static void SetupVQLFunctions();
};

extern CCameraManager g_CM;

// Makes the default camera that views without a camera of their own use.
void CreateDefaultCamera();
