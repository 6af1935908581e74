// Sounds made at run time (buffer sounds, play queues, streams), sync groups,
// recording through the fake input, and the engine's start, tick, voice count
// and stop.
#include "audio/buffer_sounds.h"
#include "audio/capture.h"
#include "audio/engine_lifecycle.h"
#include "audio/sync_groups.h"

#include "sound_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace audio_test {
namespace {

// Buffer sounds point into memory the caller owns, so teardown clears them before the base fixture
// closes the engine. Clearing also starts the numbering afresh, which the tests rely on when they
// expect the first buffer sound to be 100000 and the first queue 200000. Assets 0 and 1 are two
// mono tones that the sync group tests use as members.
class RuntimeSounds : public SoundFixture {
public:
    void SetUp() override {
        SoundFixture::SetUp();
        LoadWavSounds({Tone(1, 4800), Tone(1, 4800)});
        StartSounds(8);
    }
    void TearDown() override {
        BufferSounds_Clear();
        SoundFixture::TearDown();
    }
    // A member rather than a local, so the bytes outlive the sounds made from them until TearDown
    // has cleared those sounds.
    std::vector<uint8_t> m_pcm = std::vector<uint8_t>(4096, 0x40);
};

TEST_F(RuntimeSounds, BufferSoundsTakeFreedSlotsAndKnowTheirLength) {
    int32_t a = -1, b = -1, c = -1, buffer = -1;
    ASSERT_EQ(ZZAL_BufferSoundCreate(m_pcm.data(), 7, 2, 11025, 0, 400, 1, &a), ZZAL_OK);
    ASSERT_EQ(ZZAL_BufferSoundCreate(m_pcm.data(), 8, 2, 11025, 0, 400, 0, &b), ZZAL_OK);
    EXPECT_EQ(a, 100000);
    EXPECT_EQ(b, 100001);
    ASSERT_EQ(ZZAL_BufferSoundFree(a, &buffer), ZZAL_OK);
    EXPECT_EQ(buffer, 7) << "freeing answers the script buffer the sound was made from";
    // The third sound gets 100000 again instead of 100002, because the free above opened that slot
    // and b still holds 100001.
    ASSERT_EQ(ZZAL_BufferSoundCreate(m_pcm.data(), 9, 1, 8000, 0, 100, 2, &c), ZZAL_OK);
    EXPECT_EQ(c, 100000);

    std::vector<uint8_t> second(44100, 0);
    int32_t d = -1;
    // The 1 before the output pointer selects stereo, so a frame is 2 channels of 2 bytes: 44100 /
    // (11025 * 4) = 1 second. Read as mono, the same bytes would last 2 seconds.
    ASSERT_EQ(ZZAL_BufferSoundCreate(second.data(), 1, 2, 11025, 0, 44100, 1, &d), ZZAL_OK);
    float seconds = 0;
    ASSERT_EQ(ZZAL_AudioGetDuration(d, &seconds), ZZAL_OK);
    EXPECT_FLOAT_EQ(seconds, 1.0f);
}

TEST_F(RuntimeSounds, BadBufferSoundsLeaveNoObjectBehind) {
    int32_t id = -1;
    // 16-bit mono with an odd byte count is not a whole number of frames.
    EXPECT_EQ(ZZAL_BufferSoundCreate(m_pcm.data(), 1, 2, 22050, 0, 401, 0, &id), ZZAL_FAILED);
    EXPECT_STREQ(ZZAL_GetErrorMsg(), "Failed to buffer the given data\n");
    // A failed create must leave the caller's id as it was and must not use up a slot. The
    // successful create further down proves the second part by still getting 100000, after both
    // the odd length and the null output pointer were refused.
    EXPECT_EQ(id, -1);
    EXPECT_EQ(Audio_GetSound(100000), nullptr);
    EXPECT_EQ(ZZAL_BufferSoundCreate(m_pcm.data(), 1, 2, 22050, 0, 400, 0, nullptr), ZZAL_NULL_ARGUMENT);
    ASSERT_EQ(ZZAL_BufferSoundCreate(m_pcm.data(), 1, 2, 22050, 0, 400, 0, &id), ZZAL_OK);
    EXPECT_EQ(id, 100000);
    int32_t buffer = -1;
    EXPECT_EQ(ZZAL_BufferSoundFree(100005, &buffer), ZZAL_NO_SUCH_ASSET);
    // Index 0 is a loaded asset and 100000 is a live buffer sound. The stream call has to refuse
    // both, since neither belongs to a stream, and must not free them by mistake.
    EXPECT_EQ(ZZAL_StreamFree(0), ZZAL_NO_SUCH_ASSET);
    EXPECT_EQ(ZZAL_StreamFree(100000), ZZAL_NO_SUCH_ASSET);
    EXPECT_STREQ(ZZAL_GetErrorMsg(), "Index did not map to an existing audio stream\n");
}

TEST_F(RuntimeSounds, BufferSoundsPlayFromTheCallersMemory) {
    // 480 mono frames of 8192, which is 8192 / 32768 = 0.25 of full scale. The limit of 0.1 used
    // below leaves room for the panning gain.
    std::vector<int16_t> pcm(480, 8192);
    int32_t id = -1;
    ASSERT_EQ(ZZAL_BufferSoundCreate(reinterpret_cast<uint8_t*>(pcm.data()), 3, 2, 48000, 0, 960, 0, &id), ZZAL_OK);
    const int32_t handle = Play(id);
    ASSERT_GT(handle, 0);
    // Rendering 480 frames plays the whole sound, so the first voice adds nothing more when the
    // memory is zeroed and the sound is played again.
    const std::vector<float> left = Left(480);
    EXPECT_GT(left[100], 0.1f);
    // Changing the memory changes what plays: nothing was copied.
    for (int16_t& s : pcm) s = 0;
    int32_t again = Play(id);
    ASSERT_GT(again, 0);
    EXPECT_NEAR(Left(240)[100], 0.0f, 1e-6f);
}

TEST_F(RuntimeSounds, QueuesPlayChunksInOrderAndReportThem) {
    // 960 samples are 1920 bytes, cut below into two chunks of 960 bytes. Each chunk holds 480
    // mono frames.
    std::vector<int16_t> pcm(960, 4096);
    const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
    int32_t q = -1, h1 = -1, h2 = -1;
    ASSERT_EQ(ZZAL_QueueCreate(2, 48000, 0, true, &q), ZZAL_OK);
    EXPECT_EQ(q, 200000);
    ASSERT_EQ(ZZAL_QueueBuffer(q, bytes, 11, 0, 960, &h1), ZZAL_OK);
    ASSERT_EQ(ZZAL_QueueBuffer(q, bytes, 12, 960, 960, &h2), ZZAL_OK);
    EXPECT_EQ(h1, h2) << "a queue keeps one voice";
    ASSERT_GT(Play(q), 0);
    // Both chunks have to be played out before the tick: 2 * 480 = 960 frames. The tick then runs
    // before the events are counted.
    Left(960);
    BufferSounds_TickQueues();
    int32_t n = 0;
    // The count has to be read first, because ZZAL_QueueGetEvents takes no array length and the
    // caller must provide enough room for what is waiting.
    ASSERT_EQ(ZZAL_QueueGetNumEvents(&n), ZZAL_OK);
    ASSERT_EQ(n, 2);
    ZZAL_QueueEvent events[2];
    ZZAL_QueueGetEvents(events);
    EXPECT_EQ(events[0].bufferId, 11);
    EXPECT_EQ(events[1].bufferId, 12);
    EXPECT_EQ(events[0].queueId, q);
    // A chunk that was played to its end is reported with shutdown 0. The next test shows the
    // other value, for chunks released by freeing their queue.
    EXPECT_EQ(events[1].shutdown, 0);
    ZZAL_QueueGetNumEvents(&n);
    EXPECT_EQ(n, 0) << "reading the events empties the list";
}

TEST_F(RuntimeSounds, FreeingAQueueReleasesEveryChunkWithTheShutdownFlag) {
    // 300 samples are 600 bytes, enough for three chunks of 200 at offsets 0, 200 and 400. In
    // 16-bit stereo a frame is 4 bytes, so each chunk is 50 frames, while the 202 bytes tried
    // later leave 2 over.
    std::vector<int16_t> pcm(300, 1);
    const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
    int32_t q = -1, h = -1, chunk = -1;
    ASSERT_EQ(ZZAL_QueueCreate(2, 22050, 1, true, &q), ZZAL_OK);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(ZZAL_QueueBuffer(q, bytes, 20 + i, i * 200, 200, &h), ZZAL_OK);
    // A chunk that is not a whole number of stereo frames queues nothing.
    EXPECT_EQ(ZZAL_QueueBuffer(q, bytes, 30, 0, 202, &h), ZZAL_FAILED);
    EXPECT_STREQ(ZZAL_GetErrorMsg(), "Failed to create a buffer sound from a given buffer\n");
    // One stereo frame made outside the queue. It serves twice: its id must be refused as a queue,
    // and it must survive when the queue and its chunks are freed.
    ASSERT_EQ(ZZAL_BufferSoundCreate(bytes, 1, 2, 22050, 0, 4, 1, &chunk), ZZAL_OK);
    EXPECT_EQ(ZZAL_QueueBuffer(chunk, bytes, 1, 0, 4, &h), ZZAL_NO_SUCH_ASSET);
    EXPECT_STREQ(ZZAL_GetErrorMsg(), "Index did not map to an existing audio queue\n");

    // The queue was never played, yet freeing it must still hand back each script buffer, in the
    // order queued, so the script knows it may reuse them. No tick is needed for these events to
    // appear.
    ASSERT_EQ(ZZAL_QueueFree(q), ZZAL_OK);
    int32_t n = 0;
    ZZAL_QueueGetNumEvents(&n);
    ASSERT_EQ(n, 3);
    ZZAL_QueueEvent events[3];
    ZZAL_QueueGetEvents(events);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i].bufferId, 20 + i);
        EXPECT_EQ(events[i].shutdown, 1);
    }
    // Only the separately made buffer sound is left.
    size_t left = 0;
    // Freed slots stay in the list as null pointers, so the live sounds are counted rather than
    // taking the list's size.
    for (cAudio_Sound* s : g_AudioBufferSounds) left += s != nullptr ? 1 : 0;
    EXPECT_EQ(left, 1u);
    EXPECT_EQ(ZZAL_QueueFree(q), ZZAL_NO_SUCH_ASSET);
}

TEST_F(RuntimeSounds, SyncGroupsMoveThroughTheirStates) {
    int32_t g = -1, index = -1;
    ASSERT_EQ(ZZAL_SyncGroupCreate(true, &g), ZZAL_OK);
    ASSERT_EQ(ZZAL_SyncGroupAddSound(g, 0, &index), ZZAL_OK);
    ASSERT_EQ(ZZAL_SyncGroupAddSound(g, 1, &index), ZZAL_OK);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(ZZAL_SyncGroupAddSound(g, 77, &index), ZZAL_NO_SUCH_ASSET);
    // Both flags start as true, so the first check fails if the query does not write its answer.
    bool playing = true, paused = true;
    ZZAL_SyncGroupIsPlaying(g, &playing);
    EXPECT_FALSE(playing);
    ASSERT_EQ(ZZAL_SyncGroupPlay(g), ZZAL_OK);
    ZZAL_SyncGroupIsPlaying(g, &playing);
    EXPECT_TRUE(playing);
    // Added while playing: refused with a line, still answered with the last index.
    ASSERT_EQ(ZZAL_SyncGroupAddSound(g, 0, &index), ZZAL_OK);
    EXPECT_EQ(index, 1);
    EXPECT_TRUE(Logged(2, "Error: Cannot add assets to a sync group that isn't stopped\n"));
    // 480 frames at 48000 Hz are 0.01 seconds, which is the position expected next.
    Left(480);
    float position = 0;
    ZZAL_SyncGroupGetPlaybackPosition(g, &position);
    EXPECT_NEAR(position, 0.01f, 1e-4f);
    ZZAL_SyncGroupPause(g);
    ZZAL_SyncGroupIsPaused(g, &paused);
    EXPECT_TRUE(paused);
    // Pausing does not end playback: a paused group answers true to both questions, so code that
    // wants to know whether it is heard must ask both.
    ZZAL_SyncGroupIsPlaying(g, &playing);
    EXPECT_TRUE(playing);
    ZZAL_SyncGroupResume(g);
    ZZAL_SyncGroupIsPaused(g, &paused);
    EXPECT_FALSE(paused);
    // Stopping only begins a fade. The loop has to mix audio so the fade advances, and run both
    // ticks so its end is noticed and the group changes state.
    ZZAL_SyncGroupStop(g);
    for (int i = 0; i < 20; ++i) {
        Left(480);
        SoundEngine_Tick();
        Engine::TickSyncGroups();
    }
    ZZAL_SyncGroupIsPlaying(g, &playing);
    EXPECT_FALSE(playing) << "the fade ended and the tick stopped the group";
    EXPECT_EQ(ZZAL_SyncGroupFree(g), ZZAL_OK);
    EXPECT_EQ(ZZAL_SyncGroupFree(g), ZZAL_NO_SUCH_ASSET);
}

TEST_F(RuntimeSounds, ASyncGroupThatCannotGetEveryVoiceGivesBackThePreparedOnes) {
    // The restart leaves a single voice, as the size of playingsounds confirms below. A group of
    // two members therefore prepares the first and finds nothing for the second.
    SoundEngine_Restart(1, 0);
    int32_t g = -1, index = -1;
    ASSERT_EQ(ZZAL_SyncGroupCreate(false, &g), ZZAL_OK);
    ZZAL_SyncGroupAddSound(g, 0, &index);
    ZZAL_SyncGroupAddSound(g, 1, &index);
    ZZAL_SyncGroupPlay(g);
    EXPECT_TRUE(Logged(2, "Error: Failed to play sync group - could not acquire voice for channel\n"));
    bool playing = true;
    ZZAL_SyncGroupIsPlaying(g, &playing);
    EXPECT_FALSE(playing);
    // Without giving the prepared voice back, the engine would have no voice left although nothing
    // is playing. The ordinary Play that follows succeeds only if it was really released.
    ASSERT_EQ(playingsounds.size(), 1u);
    EXPECT_EQ(playingsounds[0]->active, 0) << "the first member's voice is free again";
    EXPECT_GT(Play(0), 0) << "an ordinary sound can take that voice";
    ZZAL_SyncGroupFree(g);
}

// ---- recording ----

TEST(AudioRing, HoldsOneByteLessThanItsCapacityAndWraps) {
    InstallDefaultHooks();
    ZZRingBuffer ring(8);
    const uint8_t in[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    uint8_t out[10] = {};
    // Bytes 1 to 7 go in and 8 to 10 are turned away, so a caller must look at the returned count.
    EXPECT_EQ(ring.Write(in, 10), 7u);
    EXPECT_EQ(ring.Write(in, 1), 0u) << "a full ring takes nothing";
    EXPECT_EQ(ring.Read(out, 5), 5u);
    // After the read of 5, only 6 and 7 are held. The three new bytes fill the last place and then
    // the first two, giving 6 to 10 in order.
    EXPECT_EQ(ring.Write(in + 7, 3), 3u) << "the write wraps past the end";
    EXPECT_EQ(ring.Read(out, 10), 5u) << "a read answers what is held";
    const uint8_t expected[5] = {6, 7, 8, 9, 10};
    EXPECT_EQ(std::memcmp(out, expected, 5), 0);
    EXPECT_EQ(ring.LengthUsed(), 0u);
}

TEST(AudioCapture, ConvertsToSixteenKilohertzByHalving) {
    std::vector<int16_t> in(1024);
    // Steps of 8 stay exact through several halvings, and the largest value, 1023 * 8 = 8184, fits
    // in 16 bits.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(i * 8);
    std::vector<int16_t> out(1024);
    struct Case {
        double rate;
        uint32_t frames;
        uint32_t made;
    };
    // The number of outputs is rounded up: 1024 / 3 = 341.3 gives 342, and 1024 / 2.75625 = 371.5
    // gives 372.
    for (const Case c : {Case{48000, 1024, 342}, Case{44100, 1024, 372}, Case{16000, 100, 100}}) {
        EXPECT_EQ(Capture_Convert(in.data(), c.frames, c.rate / 16000.0, out.data(), 1024), c.made) << c.rate;
    }
    // 16000 Hz: input 0, input 0 again, then inputs 1 to n - 2.
    Capture_Convert(in.data(), 100, 1.0, out.data(), 1024);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], in[1]);
    EXPECT_EQ(out[99], in[98]);
    // 48000 Hz: inputs 0, 8, 16 averaged by halving: (((0 + 0) / 2 + 8) / 2 + 16) / 2 = 10.
    Capture_Convert(in.data(), 1024, 3.0, out.data(), 1024);
    EXPECT_EQ(out[1], 10);
    // 20000 + 20000 = 40000 is above the 16-bit limit of 32767, so the sum must be formed in a
    // wider type before it is halved.
    const int16_t big[3] = {20000, 20000, 20000};
    Capture_Convert(big, 3, 2.0, out.data(), 4);
    EXPECT_EQ(out[1], 20000) << "no 16-bit overflow when averaging";
}

class Recording : public EngineFixture {
public:
    void TearDown() override {
        // Slots are closed before the fake input's samples are replaced, so no recording is left
        // running on them.
        Capture_CloseAll();
        FakeInput_Configure(0, {});
        EngineFixture::TearDown();
    }
};

TEST_F(Recording, RecordsFromTheFakeInputAtEachSessionRate) {
    for (double rate : {48000.0, 44100.0, 16000.0}) {
        // A tenth of a second at each rate: 4800, 4410 or 1600 samples. A constant 1000 is
        // unchanged by averaging, so one check of the value fits all three rates.
        std::vector<int16_t> pcm(static_cast<size_t>(rate / 10), 1000);
        FakeInput_Configure(rate, pcm);
        int32_t count = 0, slot = -1, bytes = 0;
        ASSERT_EQ(ZZAL_InputEnumerateDevices(&count), ZZAL_OK);
        ASSERT_EQ(count, 1);
        ASSERT_EQ(ZZAL_InputStart(0, &slot), ZZAL_OK) << rate;
        // At 48000 Hz this is four blocks of 1024 and one of 704. Rounding up per block gives 4 *
        // 342 + 235 = 1603 samples, or 3206 bytes, which is why the size is compared with a
        // tolerance.
        FakeInput_Deliver(static_cast<uint32_t>(pcm.size()), 1024);
        ASSERT_EQ(ZZAL_InputGetDataSize(slot, &bytes), ZZAL_OK);
        EXPECT_NEAR(bytes, 3200, 40) << "a tenth of a second at 16000 Hz, 16-bit: " << rate;
        EXPECT_EQ(bytes % 2, 0);
        std::vector<int16_t> got(static_cast<size_t>(bytes / 2));
        ASSERT_EQ(ZZAL_InputGetData(slot, got.data(), bytes), ZZAL_OK);
        EXPECT_EQ(got[5], 1000);
        // Each round must stop its recording, because starting a device that is still active is
        // refused.
        ASSERT_EQ(ZZAL_InputStop(slot), ZZAL_OK);
    }
}

TEST_F(Recording, SlotsAreReusedOldestFirstAndChecksComeInOrder) {
    FakeInput_Configure(16000, std::vector<int16_t>(16000, 1));
    int32_t slot = -1;
    ASSERT_EQ(ZZAL_InputStart(0, &slot), ZZAL_OK);
    EXPECT_EQ(ZZAL_InputStart(0, &slot), ZZAL_NOT_ALLOWED);
    EXPECT_STREQ(ZZAL_GetErrorMsg(), "Audio input device is already active\n");
    ZZAL_InputPause();
    ASSERT_EQ(ZZAL_InputStart(0, &slot), ZZAL_OK) << "a paused slot starts again";
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(ZZAL_InputStart(1, &slot), ZZAL_NO_SUCH_ASSET);
    int16_t dest[4];
    // Each call mends the first fault of the one before and keeps the rest, which fixes the order
    // of checks: null destination, negative length, length that is not whole 16-bit samples, then
    // the slot.
    EXPECT_EQ(ZZAL_InputGetData(5, nullptr, -1), ZZAL_NULL_ARGUMENT);
    EXPECT_EQ(ZZAL_InputGetData(5, dest, -1), ZZAL_OUT_OF_RANGE);
    EXPECT_EQ(ZZAL_InputGetData(5, dest, 3), ZZAL_OUT_OF_RANGE);
    EXPECT_EQ(ZZAL_InputGetData(5, dest, 4), ZZAL_NO_SUCH_ASSET);
    // Stopping an unknown slot answers ZZAL_FAILED, unlike the data calls, and so does stopping a
    // slot a second time.
    EXPECT_EQ(ZZAL_InputStop(5), ZZAL_FAILED);
    EXPECT_EQ(ZZAL_InputStop(0), ZZAL_OK);
    EXPECT_EQ(ZZAL_InputStop(0), ZZAL_FAILED);
}

TEST_F(Recording, AnInputThatCannotStartFailsAndStaysInactive) {
    FakeInput_Configure(48000, std::vector<int16_t>(4800, 1), /*refuseSession=*/true);
    int32_t slot = -1, n = -1, bytes = 0;
    EXPECT_EQ(ZZAL_InputStart(0, &slot), ZZAL_FAILED);
    EXPECT_STREQ(ZZAL_GetErrorMsg(), "Failed to start audio input device\n");
    // The failed start still leaves a slot in the list, so the slot count says nothing about
    // whether recording is running.
    ZZAL_InputGetSlotCount(&n);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(ZZAL_InputGetDataSize(0, &bytes), ZZAL_NO_SUCH_ASSET) << "the slot is not active";
    FakeInput_Configure(48000, std::vector<int16_t>(4800, 1));
    EXPECT_EQ(ZZAL_InputStart(0, &slot), ZZAL_OK) << "once the session allows it the same slot starts";
    EXPECT_EQ(slot, 0);
}

// ---- the engine as a whole ----

TEST(AudioEngineLifecycle, StartsTicksChangesVoicesAndStops) {
    InstallDefaultHooks();
    // The backend and its format are chosen before ZZAL_Init, which opens the output; the 48000
    // read back below comes from here.
    OutputUnit_SelectBackend(OutputBackend::Offline);
    OfflineOutput_Configure(2, 48000);
    g_AudioDecodingThreadMode = 0;
    ASSERT_EQ(ZZAL_Init(), ZZAL_OK);
    int32_t sources = 0, rate = 0;
    ASSERT_EQ(ZZAL_EngineGetNumSources(&sources), ZZAL_OK);
    EXPECT_EQ(sources, 128);
    ASSERT_EQ(ZZAL_DeviceGetSampleRate(&rate), ZZAL_OK);
    EXPECT_EQ(rate, 48000);
    ZZAL_EngineSetNumVoices(64);
    ZZAL_EngineGetNumSources(&sources);
    EXPECT_EQ(sources, 64);
    EXPECT_TRUE(Logged(4, "Setting audio channel count to 64\n"));
    // A negative count is held at zero: -5 becomes 0 voices.
    ZZAL_EngineSetNumVoices(-5);
    EXPECT_EQ(Engine::GetVoiceCount(), 0);
    ZZAL_Suspend();
    EXPECT_TRUE(Engine::IsSuspended());
    // Ticking while suspended must still answer ZZAL_OK, so the game loop need not check for
    // suspension first.
    EXPECT_EQ(ZZAL_Tick(), ZZAL_OK);
    ZZAL_Unsuspend();
    EXPECT_FALSE(Engine::IsSuspended());
    EXPECT_EQ(ZZAL_Tick(), ZZAL_OK);
    EXPECT_EQ(ZZAL_Quit(), ZZAL_OK);
    EXPECT_EQ(ZZAL_EngineGetNumSources(&sources), ZZAL_NOT_INITIALISED);
    // Both settings are global and outlive the engine, so they are put back for tests that run
    // later in the same process.
    g_AudioDecodingThreadMode = Engine::THREAD_MODE;
    OutputUnit_SelectBackend(OutputBackend::SDL);
}

}  // namespace
}  // namespace audio_test
