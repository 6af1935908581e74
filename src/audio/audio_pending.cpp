// The game step's audio calls are the facade's (audio.cpp).
#include "audio/audio_pending.h"
