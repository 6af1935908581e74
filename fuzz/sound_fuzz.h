// What the sound targets share: quiet engine hooks and an engine on the offline
// output unit (device, context, mixer, sound layers) for the length of one input.
#pragma once

#include "audio/al_core.h"
#include "audio/al_device.h"
#include "audio/audio_mixer.h"
#include "audio/decoding.h"
#include "audio/output_unit.h"
#include "audio/sound_assets.h"
#include "audio/sound_engine.h"
#include "audio/voices.h"
#include "audio/zzal_common.h"
#include "core/game_data.h"

namespace sound_fuzz {

inline void Quiet(int, const char*) {}

// The engine's default hooks with a silent log.
inline void InstallHooks() {
    ZZAL_SetAllocatorFunctions(nullptr);
    ZZAL_SetFilesystemFunctions(nullptr);
    ZZAL_SetMutexFunctions(nullptr);
    ZZAL_SetThreadFunctions(nullptr);
    static const ZZAL_LogFunctions kQuiet = {Quiet};
    ZZAL_SetLogFunctions(&kQuiet);
}

class Engine {
public:
    Engine() {
        InstallHooks();
        OutputUnit_SelectBackend(OutputBackend::Offline);
        OfflineOutput_Configure(2, 48000.0);
        OfflineOutput_FailAt(0);
        m_device = zzalcOpenDevice();
        m_context = zzalcCreateContext(m_device);
        zzalcMakeContextCurrent(m_context);
        g_pAudioMixer.store(new AudioMixer());
    }
    ~Engine() {
        SoundEngine_Stop();
        SoundAssets_Clear();
        GameFile_ResetFailures();
        g_pWADBaseAddress = nullptr;
        g_nWADFileLength = 0;
        zzalcCloseDevice(m_device);
        delete g_pAudioMixer.exchange(nullptr);
        zzalcMakeContextCurrent(nullptr);
        zzalcDestroyContext(m_context);
        OutputUnit_SelectBackend(OutputBackend::SDL);
    }
    // Starts the sound engine with four voices and plays the first four assets.
    void PlayFirstFour() {
        SoundEngine_Start(4, 0);
        for (int32_t i = 0; i < 4; ++i) {
            ZZAL_PlaybackProperties p;
            p.sound = i;
            int32_t h = -1;
            ZZAL_AudioPlay(&p, &h);
        }
    }
    void Render(int blocks) {
        float out[2 * 512];
        for (int i = 0; i < blocks; ++i) {
            if (DecodingThreadPool* pool = ::Engine::GetDecodingThreadPool()) pool->TickAll();
            OfflineOutput_Render(out, 512);
            SoundEngine_Tick();
        }
    }

private:
    ALCdevice_struct* m_device = nullptr;
    ALCcontext_struct* m_context = nullptr;
};

}  // namespace sound_fuzz
