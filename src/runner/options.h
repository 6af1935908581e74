// The game's project options: the options chunk, the settings it switches, and
// the settings from the command line that shape error handling.
#pragma once

#include "core/game_options.h"

#include <cstdint>

// Resets every option to its default (before the chunk loop).
void Option_Init();
// Applies the options chunk; false when its version is not 2 (nothing applied).
// The chunk has been checked to hold its fixed part; the constant list is
// checked here.
bool Option_Load(uint8_t* payload, uint32_t size, uint8_t* base);
