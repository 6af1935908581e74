// The output device changes again and again while its mixer runs on another
// thread: the engine's tick reopens it under a playing sound with an effect on
// the main bus, and the debug view reads the mix meanwhile. Run under
// ThreadSanitizer by `make tsan`.
#include "audio/audio_fixture.h"
#include "audio/buffer_sounds.h"
#include "audio/engine_lifecycle.h"
#include "audio/sound_assets.h"
#include "audio/voices.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace audio_test;

namespace {

// Shared setup for both tests: each picks its backend before calling StartPlaying, since ZZAL_Init
// runs in there, and then calls Frame after every device change so that a tick can take it up.
class DeviceChange : public ::testing::Test {
public:
    void SetUp() override {
        InstallDefaultHooks();
        OfflineOutput_Configure(2, 48000);
        OfflineOutput_FailAt(0);
    }
    void TearDown() override {
        // The engine stops before the backend selection goes back to SDL, so the switch never
        // happens under a running engine.
        ZZAL_Quit();
        OfflineOutput_Configure(2, 48000);
        OutputUnit_SelectBackend(OutputBackend::SDL);
    }

    void StartPlaying() {
        int32_t group = -1, sound = -1, voice = -1, delay = -1;
        ASSERT_EQ(ZZAL_GroupCreate("audiogroup_default", "", &group), 0);
        ASSERT_EQ(ZZAL_Init(), 0);
        // The length is in bytes: 9600 samples of two bytes make 19200.
        ASSERT_EQ(ZZAL_BufferSoundCreate(reinterpret_cast<const uint8_t*>(m_pcm.data()), 0, 2, 48000, 0,
                                         static_cast<int32_t>(m_pcm.size() * 2), 0, &sound),
                  0);
        ZZAL_PlaybackProperties p;
        p.sound = sound;
        // Looping keeps the voice sounding through every change, however slowly the instrumented
        // run goes.
        p.loop = true;
        ASSERT_EQ(ZZAL_AudioPlay(&p, &voice), 0);
        const double delayParams[4] = {0, 0.01, 0.3, 0.5};
        ASSERT_EQ(ZZAL_EffectCreate(ZZAL_EFFECT_DELAY, delayParams, &delay), 0);
        ASSERT_EQ(ZZAL_BusSetEffect(g_pAudioMixer.load()->GetMainBus()->GetHandle(), 0, delay), 0);
        ZZAL_EngineSetDebugMode(true);
    }

    // One frame of the game thread: the tick (which takes a pending change) and
    // the debug view's reads.
    void Frame() {
        ZZAL_Tick();
        ZZAL_DebugSignal signal;
        if (ZZAL_EngineAcquireDebugSignal(&signal) == 0) {
            // The sum is never used, so volatile keeps the compiler from dropping the sample
            // reads, which are what has to run alongside the mixer.
            volatile float sum = 0;
            for (int32_t i = 0; i < signal.numFrames * signal.numChannels; ++i) sum = sum + signal.samples[i];
            // Released only after an acquire that returned 0, and only once the samples have been
            // read.
            ZZAL_EngineReleaseDebugSignal();
        }
        int32_t n = 0;
        ZZAL_EngineGetNumSources(&n);
        std::vector<ZZAL_SourceDebugInfo> records(static_cast<size_t>(n));
        ZZAL_EngineGetDebugInfo(records.data(), n);
    }

    std::vector<int16_t> m_pcm = std::vector<int16_t>(9600, 4000);
};

TEST_F(DeviceChange, TheOfflineDeviceChangesWhileATestThreadRendersThroughIt) {
    OutputUnit_SelectBackend(OutputBackend::Offline);
    StartPlaying();
    std::atomic<bool> stop{false};
    std::atomic<int> rendered{0};
    std::thread mixer([&] {
        std::vector<float> out(256 * 8);
        while (!stop.load()) {
            if (OfflineOutput_Render(out.data(), 256)) rendered.fetch_add(1);
            else std::this_thread::yield();
        }
    });
    for (int change = 0; change < 30; ++change) {
        // Channels alternate 1, 2 and every third change asks for 44100. The last, change 29, is
        // odd and leaves remainder 2 when divided by 3, so it gives 2 channels at 48000, the
        // values expected at the end.
        OfflineOutput_DeviceChanged(change % 2 == 0 ? 1 : 2, change % 3 == 0 ? 44100 : 48000);
        for (int frame = 0; frame < 3; ++frame) {
            Frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The count is taken after the last change has had its three ticks, so any rise from here
    // comes from the final device. The wait ends early on success and gives up after 2000 sleeps
    // of 1 ms.
    const int before = rendered.load();
    for (int i = 0; i < 2000 && rendered.load() == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop.store(true);
    // Joined before the checks, so the count is final and the thread cannot outlive the locals it
    // captures by reference.
    mixer.join();
    EXPECT_GT(rendered.load(), before) << "the last device renders";
    ZZAL_DeviceProps props;
    ZZAL_DeviceGetProps(&props);
    EXPECT_EQ(props.numChannels, 2);
    EXPECT_EQ(props.sampleRate, 48000);
}

TEST_F(DeviceChange, TheSilentDeviceIsReplacedWhileItsThreadMixes) {
    OutputUnit_SelectBackend(OutputBackend::None);
    StartPlaying();
    for (int change = 0; change < 20; ++change) {
        // No format is passed here, and the rate is still expected to be 48000 afterwards.
        DeviceListener::DeviceChanged();
        for (int frame = 0; frame < 3; ++frame) {
            Frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    int32_t rate = 0;
    EXPECT_EQ(ZZAL_DeviceGetSampleRate(&rate), 0);
    EXPECT_EQ(rate, 48000);
}

}  // namespace
