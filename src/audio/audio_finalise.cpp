#include "audio/audio_finalise.h"

#include "audio/audio.h"
#include "audio/sound_assets.h"
#include "audio/sound_engine.h"

void FINALIZE_Audio() {
    Audio_Quit();
    SoundEngine_Stop();
    SoundAssets_Clear();
}
