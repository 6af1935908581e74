// The running room and the objects that room scripts run on.
#pragma once

#include "room/layers.h"

class CRoom;
class ZZObjectBase;

// The running room; null before the first room starts.
extern CRoom* Run_Room;

// The camera manager g_CM is in room/cameras.h.
#include "room/cameras.h"

// Makes the default camera that views without a camera of their own use.
void CreateDefaultCamera();
