// The engine started through the facade, ticked and stopped a hundred times in
// one process: the silent device mixes on its own thread and the decoding
// threads run, while the main thread plays a buffer sound and ticks.
#include "audio/audio.h"
#include "audio/audio_facade.h"
#include "audio/engine_lifecycle.h"
#include "audio/output_unit.h"
#include "audio/sound_assets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

void Quiet(const char*) {}

TEST(AudioLifecycleThreads, AHundredInitTickQuitCycles) {
    void (*previous)(const char*) = g_pfnAudioWarning;
    g_pfnAudioWarning = Quiet;
    OutputUnit_SelectBackend(OutputBackend::None);
    std::vector<int16_t> pcm(4800, 1000);
    for (int cycle = 0; cycle < 100; ++cycle) {
        // The default group, as a game's data makes it; the start loads it.
        int32_t group = -1;
        ASSERT_EQ(ZZAL_GroupCreate("audiogroup_default", "", &group), 0);
        Audio_Init();
        ASSERT_EQ(g_AudioInitState, 1) << cycle;
        int32_t sound = -1;
        ASSERT_EQ(ZZAL_BufferSoundCreate(reinterpret_cast<const uint8_t*>(pcm.data()), 0, 2, 48000, 0, 9600, 0,
                                         &sound),
                  0);
        ZZAL_PlaybackProperties p = Audio_PlaybackPropsCreate();
        p.sound = sound;
        p.loop = true;
        ASSERT_GT(Audio_SoundPlay(p), 0) << cycle;
        for (int tick = 0; tick < 3; ++tick) {
            Audio_Tick();
            Audio_SubTick();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        Audio_Quit();
        Audio_FacadeReset();
    }
    OutputUnit_SelectBackend(OutputBackend::SDL);
    g_pfnAudioWarning = previous;
}

}  // namespace
