// The engine started, mixed and stopped a hundred times in one process with the
// mixer on the silent device's own thread, while the main thread plays sources
// and changes buses and effects. Run under ThreadSanitizer by `make tsan`.
#include "audio/audio_fixture.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace audio_test;

namespace {

std::atomic<int> g_blocks{0};

void CountBlock(int64_t, int32_t, uint32_t) { g_blocks.fetch_add(1); }

TEST(AudioThreads, AHundredStartMixStopCyclesWithTheMixerOnTheDeviceThread) {
    const std::vector<float> pcm(4800, 0.25f);
    g_DeviceListenerHooks.FinishedMix = CountBlock;
    for (int cycle = 0; cycle < 100; ++cycle) {
        struct Engine : EngineFixture {
            void TestBody() override {}
        } engine;
        engine.Start(2, 48000, OutputBackend::None);
        ASSERT_NE(dynamic_cast<ALCdevice_null*>(engine.m_device), nullptr);
        AudioMixer* mixer = g_pAudioMixer.load();
        int32_t bus = -1, delay = -1, eq = -1, band = -1;
        const double delayParams[4] = {0, 0.01, 0.3, 0.5};
        const double eqParams[1] = {0};
        const double bandParams[4] = {0, 1000, 1, 2};
        ASSERT_EQ(ZZAL_BusCreate(&bus), 0);
        ASSERT_EQ(ZZAL_EffectCreate(ZZAL_EFFECT_DELAY, delayParams, &delay), 0);
        ASSERT_EQ(ZZAL_EffectCreate(ZZAL_EFFECT_EQ, eqParams, &eq), 0);
        ASSERT_EQ(ZZAL_EffectCreate(ZZAL_EFFECT_PEAKEQ, bandParams, &band), 0);
        ASSERT_EQ(ZZAL_EQRegisterBand(eq, 2, band), 0);
        const int32_t main = mixer->GetMainBus()->GetHandle();
        ASSERT_EQ(ZZAL_BusSetEffect(main, 0, delay), 0);
        ASSERT_EQ(ZZAL_BusSetEffect(main, 1, eq), 0);
        const uint32_t s = engine.Source(engine.Buffer(0x10010, pcm.data(), 4800 * 4), false);
        zzalSourcei(s, 0x1007, 1);
        zzalSourcePlay(s);
        const int start = g_blocks.load();
        for (int i = 0; i < 2000 && g_blocks.load() < start + 1; ++i) {
            // Parameter changes race the render pass by design; they must be safe.
            ZZAL_EffectSetParam(delay, 2, (i % 10) / 10.0);
            ZZAL_EffectSetParam(band, 1, 500.0 + i);
            ZZAL_BusSetParameter(main, ZZAL_BUS_GAIN, 0.5 + (i % 2) * 0.25);
            zzalSourcef(s, 0x100A, (i % 3) / 2.0f);
            zzalSource3f(s, 0x1004, static_cast<float>(i % 5), 0.0f, -1.0f);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_GT(g_blocks.load(), start) << "cycle " << cycle << ": no block was mixed";
        ASSERT_EQ(ZZAL_BusClearEffect(main, 0), 0);
        ASSERT_EQ(ZZAL_BusFree(bus), 0);
        ZZAL_EffectFree(delay);
        zzalSourceStop(s);
        engine.Stop();
    }
    g_DeviceListenerHooks.FinishedMix = nullptr;
}

}  // namespace
