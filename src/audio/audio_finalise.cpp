#include "audio/audio_finalise.h"

#include "audio/audio.h"

void FINALIZE_Audio() {
    Audio_Quit();
}
