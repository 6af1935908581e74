// Where the game step and the room transitions call into audio: the facade's
// sub-frame tick and stop-all.
#pragma once

#include "audio/audio_facade.h"
