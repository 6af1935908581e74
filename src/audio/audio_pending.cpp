#include "audio/audio_pending.h"

void Audio_SubTick() {}
void Audio_SoundStopAll() {}
