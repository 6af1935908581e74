// The engine as a whole on the offline device: its debug view of the mix and of
// the sources, a change of output device while sounds play, and recording
// through the core's capture functions.
#include "audio/buffer_sounds.h"
#include "audio/capture.h"
#include "audio/decoding.h"
#include "audio/engine_lifecycle.h"
#include "audio/sound_assets.h"
#include "audio/voices.h"

#include "audio_fixture.h"

#include <SDL2/SDL.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace audio_test {
namespace {

// A running engine (ZZAL_Init) on the offline unit, decoding driven by hand.
class RunningEngine : public ::testing::Test {
public:
    // The order matters: backend, channel count, rate and decoding mode are global settings that
    // ZZAL_Init works with, so they are put in place before it. The log is emptied under its lock
    // so that lines from earlier tests do not count.
    void SetUp() override {
        InstallDefaultHooks();
        {
            std::lock_guard<std::mutex> guard(g_logLock);
            g_log.clear();
        }
        OutputUnit_SelectBackend(OutputBackend::Offline);
        OfflineOutput_Configure(2, 48000);
        OfflineOutput_FailAt(0);
        g_AudioDecodingThreadMode = 0;
        // The default group, as a game's data makes it: buffer sounds belong to it.
        int32_t group = -1;
        ASSERT_EQ(ZZAL_GroupCreate("audiogroup_default", "", &group), ZZAL_OK);
        ASSERT_EQ(ZZAL_Init(), ZZAL_OK);
    }
    // Recording ends before the fake input is emptied and the engine shuts down. The globals
    // changed in SetUp outlive the test, so they are put back for whichever test runs next.
    void TearDown() override {
        Capture_CloseAll();
        FakeInput_Configure(0, {});
        ZZAL_Quit();
        g_AudioDecodingThreadMode = ::Engine::THREAD_MODE;
        OfflineOutput_Configure(2, 48000);
        OutputUnit_SelectBackend(OutputBackend::SDL);
    }

    // A looping mono 16-bit sound at 48 kHz of one value; answers the voice.
    int32_t Play(int16_t value, size_t frames) {
        // The samples are kept in a member so the pointer handed over below stays valid after this
        // function returns. A second call in the same test would overwrite them.
        m_pcm.assign(frames, value);
        int32_t sound = -1, voice = -1;
        // The length is given in bytes, two for each 16-bit mono frame: 4800 frames make 9600.
        EXPECT_EQ(ZZAL_BufferSoundCreate(reinterpret_cast<const uint8_t*>(m_pcm.data()), 0, 2, 48000, 0,
                                         static_cast<int32_t>(frames * 2), 0, &sound),
                  ZZAL_OK);
        ZZAL_PlaybackProperties p;
        p.sound = sound;
        p.loop = true;
        EXPECT_EQ(ZZAL_AudioPlay(&p, &voice), ZZAL_OK);
        return voice;
    }

    // The channel count has to match the device, as it sets the size of the buffer the device
    // fills. After a change to a mono device the caller must pass 1. A refused block, such as on a
    // paused device, counts as a failure here.
    std::vector<float> Render(uint32_t frames, uint32_t channels = 2) {
        std::vector<float> out(static_cast<size_t>(frames) * channels, 0.0f);
        EXPECT_TRUE(OfflineOutput_Render(out.data(), frames));
        return out;
    }

    // The record of the first source that is playing, if any.
    bool PlayingRecord(ZZAL_SourceDebugInfo* out) {
        // Asks for the number of sources first, so the array has room for a record of each. State
        // 2 marks a playing source; if there is none, the caller's record is left untouched.
        int32_t n = 0;
        ZZAL_EngineGetNumSources(&n);
        std::vector<ZZAL_SourceDebugInfo> records(static_cast<size_t>(n));
        EXPECT_EQ(ZZAL_EngineGetDebugInfo(records.data(), n), ZZAL_OK);
        for (const ZZAL_SourceDebugInfo& r : records)
            if (r.state == 2) {
                *out = r;
                return true;
            }
        return false;
    }

    std::vector<int16_t> m_pcm;
};

// ---- debug view ----

TEST(AudioDebugSignal, AHeldBufferKeepsItsSamplesUntilReleased) {
    InstallDefaultHooks();
    auto block = [](float v) {
        auto b = std::make_unique<AudioBuffer>();
        // Two channels of four frames, eight samples in all, each with the same value, so one
        // sample is enough to tell which block a buffer holds.
        b->ExpandToFit(2, 4);
        for (int i = 0; i < 8; ++i) b->GetData()[i] = v;
        return b;
    };
    DebugSignal signal;
    signal.Store(*block(1.0f));
    const AudioBuffer& held = signal.Acquire();
    ASSERT_EQ(held.GetNumFrames(), 4);
    EXPECT_EQ(held.GetNumChannels(), 2);
    EXPECT_EQ(held.GetData()[7], 1.0f);
    // Two stores follow on purpose: with just two buffers, the second one would land on the held
    // block if every store switched sides.
    signal.Store(*block(2.0f));
    signal.Store(*block(3.0f));
    EXPECT_EQ(held.GetData()[0], 1.0f) << "the mixer writes the other buffer while one is held";
    signal.Release();
    signal.Store(*block(4.0f));
    EXPECT_EQ(signal.Acquire().GetData()[0], 4.0f) << "after the release the next block switches buffers";
    signal.Release();
}

TEST_F(RunningEngine, TheDebugSignalIsACopyOfTheMixAndNeedsDebugMode) {
    ZZAL_DebugSignal signal;
    // The null check comes before the debug mode check, so the answer is the same in both modes.
    EXPECT_EQ(ZZAL_EngineAcquireDebugSignal(nullptr), ZZAL_NULL_ARGUMENT) << "even with debug mode off";
    EXPECT_EQ(ZZAL_EngineAcquireDebugSignal(&signal), ZZAL_NOT_ALLOWED);
    EXPECT_STREQ(ZZAL_GetErrorMsg(), "Debug mode is not enabled\n");
    EXPECT_EQ(ZZAL_EngineReleaseDebugSignal(), ZZAL_NOT_ALLOWED);

    // Has to be on before the block is rendered, because the copy is taken while mixing.
    ZZAL_EngineSetDebugMode(true);
    Play(8192, 4800);
    ZZAL_Tick();
    const std::vector<float> mixed = Render(512);
    ASSERT_EQ(ZZAL_EngineAcquireDebugSignal(&signal), ZZAL_OK);
    ASSERT_EQ(signal.numFrames, 512);
    ASSERT_EQ(signal.numChannels, 2);
    ASSERT_NE(signal.samples, nullptr);
    // Guards the comparison below, which two silent buffers would also pass.
    EXPECT_NE(mixed[100], 0.0f);
    // The samples belong to the engine and are only held until the release, so they are compared
    // first. The match is bit for bit, as the signal is a copy and not a second mix.
    EXPECT_EQ(std::memcmp(signal.samples, mixed.data(), mixed.size() * sizeof(float)), 0);
    EXPECT_EQ(ZZAL_EngineReleaseDebugSignal(), ZZAL_OK);
}

TEST_F(RunningEngine, DebugRecordsDescribeEverySource) {
    int32_t n = 0;
    ASSERT_EQ(ZZAL_EngineGetNumSources(&n), ZZAL_OK);
    ASSERT_EQ(n, 128);
    std::vector<ZZAL_SourceDebugInfo> records(static_cast<size_t>(n));
    EXPECT_EQ(ZZAL_EngineGetDebugInfo(nullptr, n), ZZAL_NULL_ARGUMENT);
    ASSERT_EQ(ZZAL_EngineGetDebugInfo(records.data(), n), ZZAL_OK);
    // Nothing has been played yet, so every source has to show the idle values: no buffer, no
    // name, no progress and no sync group.
    for (const ZZAL_SourceDebugInfo& r : records) {
        EXPECT_EQ(r.buffer, -1);
        EXPECT_STREQ(r.bufferName, "none");
        EXPECT_EQ(r.progress, 0.0f);
        EXPECT_EQ(r.syncedTo, -1);
        EXPECT_EQ(r.state, 0);
    }

    Play(8192, 4800);
    ZZAL_Tick();
    Render(1200);
    ZZAL_SourceDebugInfo r;
    ASSERT_TRUE(PlayingRecord(&r));
    EXPECT_GE(r.buffer, 1);
    // The position counts frames of the sound. Device and sound both run at 48 kHz, so 1200
    // rendered frames are 1200 of 4800, a progress of 0.25.
    EXPECT_EQ(r.position, 1200u);
    EXPECT_FLOAT_EQ(r.progress, 0.25f);
    // Gain is packed into 16 bits, where 65535 stands for 1.0.
    EXPECT_EQ(r.gain, 65535) << "full gain";
}

// ---- device change ----

TEST_F(RunningEngine, ADeviceChangeReopensTheDeviceAndSoundsPlayOn) {
    const int32_t voice = Play(8192, 48000);
    ZZAL_Tick();
    Render(1024);
    EXPECT_FALSE(DeviceListener::DeviceWasUpdated()) << "no change yet";

    // Opens a real gap between two mixed blocks, which the new device then has to make up for.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    OfflineOutput_DeviceChanged(1, 44100);
    // The tick notices the change and reopens the device; the new rate and channel count can be
    // read only afterwards.
    ZZAL_Tick();
    int32_t rate = 0;
    ASSERT_EQ(ZZAL_DeviceGetSampleRate(&rate), ZZAL_OK);
    EXPECT_EQ(rate, 44100);
    ZZAL_DeviceProps props;
    ZZAL_DeviceGetProps(&props);
    EXPECT_EQ(props.numChannels, 1);
    EXPECT_FALSE(DeviceListener::DeviceWasUpdated()) << "the tick took the change";

    bool playing = false;
    ZZAL_AudioIsPlaying(voice, &playing);
    EXPECT_TRUE(playing) << "voices survive the new device";
    // The device is mono now, so the buffer holds one sample per frame.
    const std::vector<float> out = Render(1024, 1);
    EXPECT_NE(out[500], 0.0f) << "the sound goes on through the new device";
    // The new device skipped the sound over the 50 ms no block was mixed
    // (2205 frames at 44.1 kHz, of which the block itself is 1024).
    ZZAL_SourceDebugInfo r;
    ASSERT_TRUE(PlayingRecord(&r));
    // In frames of the 48 kHz sound: 1024 before the change, 1024 * 48000 / 44100 = 1114 for the
    // new block and 1181 * 48000 / 44100 = 1285 for the rest of the gap, less 4 for rounding,
    // which makes 3419. It is a lower bound because a sleep may last longer than asked.
    EXPECT_GE(r.position, 1024u + 1024u * 48000 / 44100 + (2205u - 1024u) * 48000 / 44100 - 4);
}

TEST_F(RunningEngine, APausedDeviceStaysPausedWhenItIsReopened) {
    std::vector<float> out(1024 * 2);
    ZZAL_DevicePause();
    EXPECT_FALSE(OfflineOutput_Render(out.data(), 512));
    OfflineOutput_DeviceChanged(2, 48000);
    // Reopening happens in this tick. The new device would start unpaused if the pause were not
    // carried over to it.
    ZZAL_Tick();
    EXPECT_FALSE(OfflineOutput_Render(out.data(), 512)) << "a full-screen ad still holds the sound";
    ZZAL_DeviceResume();
    EXPECT_TRUE(OfflineOutput_Render(out.data(), 512));
}

TEST_F(RunningEngine, ReInitWithoutAContextDoesNothing) {
    ZZAL_Quit();
    ZZAL_ReInit();
    int32_t rate = 0;
    // Still not initialised: the call neither crashed on the missing context nor quietly built a
    // new one.
    EXPECT_EQ(ZZAL_DeviceGetSampleRate(&rate), ZZAL_NOT_INITIALISED);
    // Starts the engine again so that TearDown has one to shut down.
    ASSERT_EQ(ZZAL_Init(), ZZAL_OK);
}

TEST(AudioDeviceListener, SdlOutputDevicesAddedOrLostAreChanges) {
    InstallDefaultHooks();
    // SDL reads the driver name when its audio side starts, so this must come before the device is
    // opened. The dummy driver lets the test run without sound hardware.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    OutputUnit_SelectBackend(OutputBackend::SDL);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0);
    DeviceListener::Reset();
    auto* device = dynamic_cast<ALCdevice_coreaudio*>(zzalcOpenDevice());
    ASSERT_NE(device, nullptr) << "SDL's dummy driver did not open";
    // Posts one device event and answers at once whether it counted as a change. Asking also
    // clears the mark, so each call below judges only its own event.
    auto post = [](uint32_t type, uint32_t which, uint8_t capture) {
        SDL_Event e{};
        e.adevice.type = type;
        e.adevice.which = which;
        e.adevice.iscapture = capture;
        SDL_PushEvent(&e);
        return DeviceListener::DeviceWasUpdated();
    };
    EXPECT_FALSE(DeviceListener::DeviceWasUpdated());
    EXPECT_TRUE(post(SDL_AUDIODEVICEADDED, 3, 0)) << "a new output device";
    EXPECT_FALSE(post(SDL_AUDIODEVICEADDED, 3, 1)) << "a new microphone is no output change";
    EXPECT_FALSE(post(SDL_AUDIODEVICEREMOVED, 9999, 0)) << "another program's device went";
    EXPECT_FALSE(DeviceListener::DeviceIsInitial()) << "a device made after a change catches up";
    zzalcCloseDevice(device);
    EXPECT_FALSE(post(SDL_AUDIODEVICEADDED, 3, 0)) << "no unit open: nothing watches";
    // Watching an event does not take it off the queue, so the posted ones are removed before
    // later tests can meet them.
    SDL_FlushEvents(SDL_AUDIODEVICEADDED, SDL_AUDIODEVICEREMOVED);
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
    DeviceListener::Reset();
}

TEST(AudioDeviceListener, SyncStepCountsTheFramesElapsedBeyondTheBlock) {
    DeviceListener::Reset();
    EXPECT_EQ(DeviceListener::GetContextSyncStep(480, 48000), 0) << "nothing mixed yet: nothing to skip";
    // Pretends a block ended 100 ms ago. That is 4800 frames at 48 kHz, less the 480 of the block
    // about to be mixed, so at least 4320 must be skipped. The upper bound is wide because a busy
    // machine may add time.
    DeviceListener::FinishedMix(zzal_SteadyNowNs() - 100000000, 480, 48000);
    const int32_t n = DeviceListener::GetContextSyncStep(480, 48000);
    EXPECT_GE(n, 4800 - 480);
    EXPECT_LT(n, 48000 * 60);
    // A gap longer than 32 bits of frames skips as far as they reach.
    DeviceListener::FinishedMix(1, 480, 48000);
    EXPECT_GT(DeviceListener::GetContextSyncStep(480, 48000), 0);
    DeviceListener::Reset();
}

// ---- recording through the core ----

TEST_F(RunningEngine, CaptureGoesThroughTheCoresCaptureFunctions) {
    const char* names = zzalcGetString(nullptr, 0x310);
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names, "default");
    // Names follow one another, each with its own terminator, so a reader stops at an empty one. A
    // single name therefore needs two zero bytes at its end.
    EXPECT_EQ(names[std::strlen(names) + 1], '\0') << "the list ends with an empty name";

    FakeInput_Configure(16000, std::vector<int16_t>(1600, 300));
    ALCdevice_struct* device = zzalcCaptureOpenDevice("default", 16000, AL_FORMAT_MONO16, 32000);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(zzalcCaptureStart(device), 1);
    // The fake input hands over samples only when told to, so the counts below are exact and need
    // no waiting.
    FakeInput_Deliver(1600);
    int32_t held = 0;
    zzalcGetIntegerv(device, 0x312, 1, &held);
    EXPECT_EQ(held, 1600);
    std::vector<int16_t> got(4, 0);
    // Reading takes the samples out of the device: 1600 - 4 = 1596 remain.
    zzalcCaptureSamples(device, got.data(), 4);
    EXPECT_EQ(got[3], 300);
    zzalcGetIntegerv(device, 0x312, 1, &held);
    EXPECT_EQ(held, 1596);
    EXPECT_EQ(zzalcCaptureCloseDevice(device), 1);
    EXPECT_FALSE(device->isRecording()) << "closing stops the device and leaves it to its owner";
    FakeInput_Configure(16000, std::vector<int16_t>(16, 1), /*refuseSession=*/true);
    EXPECT_EQ(zzalcCaptureStart(device), 0) << "a refused session does not record";
    // Closing did not free the object, so the test deletes it, after the last call that uses it.
    delete device;

    OutputUnit_SelectBackend(OutputBackend::None);
    int32_t count = -1;
    EXPECT_EQ(zzalcGetString(nullptr, 0x310), nullptr);
    // Having no input side is not an error: the call succeeds and writes 0 over the -1.
    ASSERT_EQ(ZZAL_InputEnumerateDevices(&count), ZZAL_OK);
    EXPECT_EQ(count, 0) << "no input side: no device names";
}

}  // namespace
}  // namespace audio_test
