// A tone rendered through the offline unit into a WAV file, measured against
// its input; and the engine started, mixed and stopped many times in one process.
#include "audio_fixture.h"
#include "wav_file.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <unistd.h>

using namespace audio_test;

namespace {

// Measures one playback from source to WAV file, then runs the engine through many start and stop
// cycles. The first part reduces a signal to peak, RMS and length, so that the tone put in and the
// file read back can be compared without matching samples. The second part builds engine fixtures
// as local objects, because each cycle needs its own Start and Stop, and checks that blocks really
// are mixed in between.
struct Measure {
    double rms = 0, peak = 0;
    size_t frames = 0;  // from the first to the last frame that is not silent
};

Measure MeasureChannel(const std::vector<int16_t>& s, int channels, int channel) {
    Measure m;
    // SIZE_MAX stands for no sound found yet; it is also the value min needs to accept the first
    // hit.
    size_t first = SIZE_MAX, last = 0;
    double sum = 0;
    size_t count = 0;
    for (size_t f = 0; f * channels + channel < s.size(); ++f) {
        const double v = s[f * channels + channel] / 32768.0;
        if (v != 0) {
            first = std::min(first, f);
            last = f;
        }
        m.peak = std::max(m.peak, std::fabs(v));
        sum += v * v;
        ++count;
    }
    // A silent channel returns zeros here, before the length and the division below would be
    // worked out from unset bounds.
    if (first == SIZE_MAX) return m;
    m.frames = last - first + 1;
    // Divides by the span from first to last sound, so silence around the tone does not lower the
    // level. Zero crossings inside the span still count.
    m.rms = std::sqrt(sum / static_cast<double>(m.frames));
    return m;
}

class WavRender : public EngineFixture {};

TEST_F(WavRender, AToneThroughTheOfflineUnitIntoAWavFileKeepsItsLevelAndLength) {
    // One second of 440 Hz at half scale, mono 16-bit at 44.1 kHz.
    std::vector<int16_t> tone(44100);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(std::lrint(16384.0 * std::sin(2 * M_PI * 440.0 * i / 44100.0)));
    const Measure in = MeasureChannel(tone, 1, 0);

    const uint32_t s = Source(Buffer(0x1101, tone.data(), static_cast<int32_t>(tone.size() * 2), 44100));
    zzalSourcePlay(s);
    Wav out;
    out.rate = 48000;
    out.channels = 2;
    // One second at 48000 Hz takes about 47 blocks of 1024. The cap of 60 ends the loop if the
    // source never stops, and the ASSERT after it then fails.
    for (int block = 0; block < 60 && State(s) != AL_STOPPED; ++block) {
        const std::vector<float> mixed = EngineFixture::Render(1024);
        // Scaling by 32767 keeps 1.0 inside 16 bits. MeasureChannel divides by 32768, a difference
        // well within the tolerance.
        for (float v : mixed) out.samples.push_back(static_cast<int16_t>(std::lrint(v * 32767.0f)));
    }
    ASSERT_EQ(State(s), AL_STOPPED);
    // mkdtemp writes the chosen name into this array, so it cannot be a pointer to a literal.
    char dir[] = "/tmp/vq_audio_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/tone.wav";
    ASSERT_TRUE(WriteWav(path, out));
    Wav back;
    ASSERT_TRUE(ReadWav(path, &back));
    // The file goes first, because rmdir removes only an empty directory.
    std::remove(path.c_str());
    rmdir(dir);
    EXPECT_EQ(back.rate, 48000u);
    EXPECT_EQ(back.channels, 2);
    for (int channel = 0; channel < 2; ++channel) {
        const Measure m = MeasureChannel(back.samples, 2, channel);
        EXPECT_NEAR(m.peak, in.peak, 0.002) << channel;
        EXPECT_NEAR(m.rms, in.rms, 0.002) << channel;
        // The same second at the device rate (the 14-bit step runs a little slow).
        EXPECT_NEAR(static_cast<double>(m.frames), 48000.0, 8.0) << channel;
    }
}

class Restart : public ::testing::Test {};

TEST_F(Restart, AHundredStartMixStopCyclesOnTheOfflineUnit) {
    const std::vector<float> pcm(2048, 0.25f);
    for (int cycle = 0; cycle < 100; ++cycle) {
        // The empty TestBody makes the abstract fixture usable as a plain object. The test
        // framework does not drive it, so Start and Stop are called by hand.
        struct Engine : EngineFixture {
            void TestBody() override {}
        } engine;
        engine.Start(2, 48000);
        int32_t bus = -1, fx = -1;
        const double reverb[4] = {0, 0.5, 0.5, 0.3};
        ASSERT_EQ(ZZAL_BusCreate(&bus), 0);
        ASSERT_EQ(ZZAL_EffectCreate(ZZAL_EFFECT_REVERB1, reverb, &fx), 0);
        ASSERT_EQ(ZZAL_BusSetEffect(0 + g_pAudioMixer.load()->GetMainBus()->GetHandle(), 0, fx), 0);
        const uint32_t s = engine.Source(engine.Buffer(0x10010, pcm.data(), 2048 * 4));
        zzalSourcePlay(s);
        const std::vector<float> out = engine.Render(512);
        ASSERT_NE(out[0], 0.0f) << cycle;
        engine.Stop();
        // Stop must clear both globals, or the next cycle would start on top of old state.
        ASSERT_EQ(g_pAudioMixer.load(), nullptr);
        ASSERT_EQ(zzalcGetCurrentContext(), nullptr);
    }
}

TEST_F(Restart, StartMixStopOnSdlsDummyDriver) {
    // Has to be set before SDL opens its audio.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    for (int cycle = 0; cycle < 5; ++cycle) {
        struct Engine : EngineFixture {
            void TestBody() override {}
        } engine;
        int blocks = 0;
        // The hook's lambda captures nothing, so it reaches the counter through this static
        // pointer, which is set anew in each cycle. The counter is atomic because SDL mixes on its
        // own thread.
        static std::atomic<int>* s_blocks;
        std::atomic<int> counted{0};
        s_blocks = &counted;
        g_DeviceListenerHooks.FinishedMix = [](int64_t, int32_t, uint32_t) { s_blocks->fetch_add(1); };
        engine.Start(2, 48000, OutputBackend::SDL);
        ASSERT_NE(dynamic_cast<ALCdevice_coreaudio*>(engine.m_device), nullptr) << "SDL's dummy driver did not open";
        for (int i = 0; i < 400 && counted.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        blocks = counted.load();
        // Stops before the hook is removed and the counter goes out of scope, as the audio thread
        // may use both until then.
        engine.Stop();
        g_DeviceListenerHooks.FinishedMix = nullptr;
        EXPECT_GE(blocks, 2) << cycle;
    }
}

}  // namespace
