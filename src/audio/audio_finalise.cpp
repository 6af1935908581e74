#include "audio/audio_finalise.h"

#include "audio/audio.h"
#include "audio/audio_bus_builtins.h"

void FINALIZE_Audio() {
    Audio_Quit();
    AudioBusStructManager::Reset();
}
