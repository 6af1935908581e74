#include "audio/audio_finalise.h"

#include "audio/audio.h"
#include "audio/audio_facade.h"
#include "audio/engine_lifecycle.h"
#include "audio/sound_assets.h"
#include "audio/sound_engine.h"

void FINALIZE_Audio() {
    // A run that never started audio has nothing to stop (and no warning to give).
    if (g_AudioInitState == 1) Audio_Quit();
    ZZAL_Quit();
    SoundEngine_Stop();
    SoundAssets_Clear();
    Audio_FacadeReset();
}
