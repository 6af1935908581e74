// Places where the platform subsystem takes part in the game step and the room
// transitions before that part of it is built. Each is one named function that
// does nothing (or answers what the absent part answers) until the subsystem
// takes it over.
#pragma once

#include "platform/device_services.h"  // UpdateKivoFunctions, built
#include "platform/virtual_keys.h"     // DeleteAllVirtualKeys, built
#include "platform/gamepad.h"          // GamePadRestart, built

#include <cstdint>

void Wallpaper_ProcessNetwork();
