// Voices: the pool's limit and stealing by priority, pause, resume and stop by
// voice and by asset, end records once per playback, and the properties that
// change while a voice plays.
#include "sound_fixture.h"

#include <gtest/gtest.h>

namespace audio_test {
namespace {

// Each test loads its sounds, opens the engine with a chosen number of voices and drives it step
// by step. Play takes an asset index and a priority and gives back a voice handle, or -1 when no
// voice can be had. Left renders the given number of frames and returns what was heard, while
// SoundEngine_Tick moves gains on and makes ended playbacks visible to Events. Most control calls
// take either a voice handle or an asset index, so a bare 0 or 1 in their first argument means an
// asset.
class Voices : public SoundFixture {};

TEST_F(Voices, PlaybacksPastTheLimitStealInPriorityOrder) {
    LoadWavSounds({Tone(1, 48000)});
    StartSounds(128);
    std::vector<int32_t> handles;
    for (int i = 0; i < 128; ++i) handles.push_back(Play(0, 0, true));
    for (int i = 1; i < 128; ++i) ASSERT_EQ(handles[i], handles[i - 1] + 1);
    EXPECT_EQ(playingsounds.size(), 128u);

    // The 129th: equal priority takes nothing; a higher one takes the first voice of the lowest priority.
    EXPECT_EQ(Play(0, 0, true), -1);
    // Read after the refused playback, so the check below holds whether or not a refusal uses up a
    // number.
    const int32_t next = g_NoiseHandleIndex;
    const int32_t high = Play(0, 1, true);
    EXPECT_EQ(high, next);
    // The old handle must stop resolving at once, although the new playback sits in the same slot
    // 0; a handle names a playback, not a slot.
    EXPECT_EQ(Voice(handles[0]), nullptr);
    EXPECT_EQ(Voice(high)->slot, 0);
    // A voice fading after a stop goes first, even to a playback of lower priority.
    ZZAL_AudioStop(handles[5]);
    const int32_t low = Play(0, -5, true);
    ASSERT_GT(low, 0);
    EXPECT_EQ(Voice(low)->slot, 5);
    // The only voice at -5 is the one just started, and equal priority takes nothing. The other
    // 127 are at 0 or 1, and none is fading any more.
    EXPECT_EQ(Play(0, -5, true), -1);

    SoundEngine_Tick();
    const auto events = Events();
    // Two records for two lost voices: being stolen counts as stopped, and handles[5], which was
    // first stopped and then stolen, is still reported only once.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].voiceHandle, handles[0]);
    EXPECT_EQ(events[0].wasStopped, 1);
    EXPECT_EQ(events[1].voiceHandle, handles[5]);
    EXPECT_EQ(events[1].wasStopped, 1);
}

TEST_F(Voices, InMemoryPlaybacksCannotTakeDecodedVoices) {
    const std::vector<int16_t> tone = Tone(1, 20000);
    vqgame::GameWriter w;
    vqgame::AddSounds(w, {vqgame::SoundSpec{"snd_mem", 101, "", 1.0f, 0, 0, 0.4f},
                          vqgame::SoundSpec{"snd_ogg", 102, "", 1.0f, 0, 1, 0.4f}});
    vqgame::AddAudioGroups(w, {vqgame::GroupSpec{"audiogroup_default", ""}});
    WavSpec ws;
    ws.rate = 48000;
    ws.data = Bytes16(tone);
    // The entries follow the order of the sounds: asset 0 is the plain WAV, asset 1 the Ogg that
    // has to be decoded.
    vqgame::AddAudioData(w, {MakeWav(ws), EncodeOgg(1, 48000, tone)});
    LoadChunks(w.Build());
    StartSounds(2);
    const int32_t a = Play(1, 0, true), b = Play(1, 0, true);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    // Asset 1 holds both voices, so even priority 10 against 0 gets the in-memory asset nothing.
    EXPECT_EQ(Play(0, 10), -1);
    // The same priority from the decoded asset does succeed, which shows that the refusal above
    // came from the kind of sound. Both voices have priority 0, so the first, slot 0, is taken.
    const int32_t c = Play(1, 10, true);
    EXPECT_GT(c, 0);
    EXPECT_EQ(Voice(c)->slot, 0);
    // A pitch above the decoded limit is clipped to 4 with the note.
    ZZAL_AudioSetPitch(c, 300);
    EXPECT_TRUE(Logged(3, "Warning: Source pitch was clipped to 4.000000\n"));
    EXPECT_TRUE(Logged(4, "Note: Compressed sounds have a lower pitch limit than uncompressed sounds\n"));
}

TEST_F(Voices, PauseResumeAndStopByVoiceAndByAsset) {
    LoadWavSounds({Tone(1, 48000), Tone(1, 48000)});
    StartSounds(8);
    const int32_t a1 = Play(0, 0, true), a2 = Play(0, 0, true), b = Play(1, 0, true);
    Left(256);
    bool flag = false;

    // Index 0 is the asset, so a1 and a2 are paused together and b, which plays asset 1, runs on.
    ASSERT_EQ(ZZAL_AudioPause(0), ZZAL_OK);
    ZZAL_AudioIsPaused(a1, &flag);
    EXPECT_TRUE(flag);
    ZZAL_AudioIsPlaying(a2, &flag);
    EXPECT_TRUE(flag);  // paused counts as playing
    ZZAL_AudioIsPaused(b, &flag);
    EXPECT_FALSE(flag);
    std::vector<float> out = Left(64);
    // Resuming by handle touches one voice. Asking about the asset afterwards still answers
    // paused, because one paused voice is enough.
    ASSERT_EQ(ZZAL_AudioResume(a1), ZZAL_OK);
    ZZAL_AudioIsPaused(a1, &flag);
    EXPECT_FALSE(flag);
    ZZAL_AudioIsPaused(0, &flag);
    EXPECT_TRUE(flag);  // a2 still paused
    ZZAL_AudioResumeAll();
    ZZAL_AudioIsPaused(0, &flag);
    EXPECT_FALSE(flag);

    ZZAL_AudioStop(0);  // both voices of the asset fade out
    // No frames have been rendered since the stop, so the fade is still to come, yet the voice
    // already answers that it is not playing.
    ZZAL_AudioIsPlaying(a1, &flag);
    EXPECT_FALSE(flag);
    ZZAL_AudioIsPlaying(0, &flag);
    EXPECT_FALSE(flag);
    ZZAL_AudioIsPlaying(b, &flag);
    EXPECT_TRUE(flag);
    // A voice that is fading out can no longer be paused, while stopping it a second time is
    // accepted.
    EXPECT_EQ(ZZAL_AudioPause(a1), ZZAL_NO_SUCH_VOICE);
    EXPECT_EQ(ZZAL_AudioStop(a1), ZZAL_OK);
    ZZAL_AudioStopAll(true);
    ZZAL_AudioIsPlaying(b, &flag);
    EXPECT_FALSE(flag);
    const char* name = "x";
    // The start value proves that the call writes the pointer: the result is OK but the name is
    // null, so callers must test the name as well.
    EXPECT_EQ(ZZAL_AudioGetName(100000, &name), ZZAL_OK);
    EXPECT_EQ(name, nullptr);
}

// One end record per playback, in the order the playbacks ended.
TEST_F(Voices, EndRecordsOncePerPlayback) {
    LoadWavSounds({Tone(1, 960), Tone(1, 48000)});
    struct Step {
        enum Kind { PlayShort, PlayLong, StopLast, RenderAll, Tick, ResetManager } kind;
    };
    // Records name playbacks by their position in handles, since the handle numbers are not known
    // before the steps have run.
    struct Case {
        const char* name;
        std::vector<Step::Kind> steps;
        // Expected records: {index of the playback, was stopped}.
        std::vector<std::pair<int, int>> records;
    };
    const Case cases[] = {
        {"ends by itself", {Step::PlayShort, Step::RenderAll, Step::Tick}, {{0, 0}}},
        {"stopped, then its fade ends", {Step::PlayLong, Step::StopLast, Step::RenderAll, Step::Tick, Step::RenderAll, Step::Tick},
         {{0, 1}}},
        // The second takes the first's voice (a higher priority) after the first ended.
        {"two on one source between ticks",
         {Step::PlayShort, Step::RenderAll, Step::PlayShort, Step::RenderAll, Step::Tick},
         {{0, 0}, {1, 0}}},
        {"reset while playing", {Step::PlayLong, Step::PlayLong, Step::ResetManager}, {{0, 1}, {1, 1}}},
    };
    for (const Case& c : cases) {
        // One voice per case forces a second playback to take the voice of the first. In the reset
        // case that steal gives the record {0, 1}, and the reset itself gives {1, 1}.
        StartSounds(1);
        std::vector<int32_t> handles;
        for (Step::Kind k : c.steps) {
            switch (k) {
            // The count of earlier playbacks serves as the priority, so the first runs at 0, the
            // second at 1, and each can take the voice of the one before it.
            case Step::PlayShort: handles.push_back(Play(0, handles.size())); break;
            case Step::PlayLong: handles.push_back(Play(1, handles.size())); break;
            case Step::StopLast: ZZAL_AudioStop(handles.back()); break;
            case Step::RenderAll:
                // 4 x 480 = 1920 frames, more than the 960 samples of the short sound and far
                // fewer than the 48000 of the long one.
                for (int i = 0; i < 4; ++i) Left(480);
                break;
            case Step::Tick: SoundEngine_Tick(); break;
            case Step::ResetManager: g_EndOfPlaybackManager.Reset(); break;
            }
        }
        const auto events = Events();
        ASSERT_EQ(events.size(), c.records.size()) << c.name;
        for (size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].voiceHandle, handles[c.records[i].first]) << c.name;
            EXPECT_EQ(events[i].wasStopped, c.records[i].second) << c.name;
        }
        SoundEngine_Stop();
    }
    ZZAL_EndOfPlaybackEvent untouched{7, 7, 7};
    // Popping from an empty queue must leave the caller's record as it was.
    EXPECT_EQ(ZZAL_PopEndOfPlaybackEvent(&untouched), ZZAL_NOTHING);
    EXPECT_EQ(untouched.voiceHandle, 7);
}

TEST_F(Voices, GainsGlideOnTheSoundClockAndValuesAreClipped) {
    LoadWavSounds({Tone(1, 4 * 48000)});
    StartSounds(4);
    const int32_t h = Play(0, 0, true);
    ASSERT_EQ(ZZAL_AudioSetGain(h, 0.25, 1000), ZZAL_OK);
    float g = 0;
    ZZAL_AudioGetGain(h, &g);
    EXPECT_EQ(g, 1.0f);  // nothing moves until a tick
    // The clock counts nanoseconds: half of the 1000 ms glide gives 1 + (0.25 - 1) x 0.5 = 0.625.
    g_soundNow += 500000000;
    SoundEngine_Tick();
    ZZAL_AudioGetGain(h, &g);
    EXPECT_NEAR(g, 0.625f, 1e-6);
    float sourceGain = 0;
    sourceGain = Src(Voice(h)->Source())->targetGain;
    EXPECT_NEAR(sourceGain, 0.625f, 1e-6);
    g_soundNow += 500000000;
    SoundEngine_Tick();
    ZZAL_AudioGetGain(h, &g);
    EXPECT_EQ(g, 0.25f);
    // A negative gain is 0; a negative time sets it at once but reaches the source at the next tick.
    ZZAL_AudioSetGain(h, -3, -1);
    ZZAL_AudioGetGain(h, &g);
    EXPECT_EQ(g, 0.0f);
    sourceGain = Src(Voice(h)->Source())->targetGain;
    EXPECT_EQ(sourceGain, 0.25f);
    SoundEngine_Tick();
    sourceGain = Src(Voice(h)->Source())->targetGain;
    EXPECT_EQ(sourceGain, 0.0f);

    // Pitch 0 is stored as the smallest normal float and plays at 1/256.
    ZZAL_AudioSetPitch(h, 0);
    float p = 0;
    ZZAL_AudioGetPitch(h, &p);
    EXPECT_EQ(p, std::numeric_limits<float>::min());
    zzalGetSourcef(Voice(h)->Source(), 0x1003, &p);
    EXPECT_EQ(p, 1.0f / 256);

    // Asset positions and loop points.
    EXPECT_EQ(ZZAL_AudioSetPlaybackPosition(0, 4.0), ZZAL_OUT_OF_RANGE);
    EXPECT_EQ(ZZAL_AudioSetPlaybackPosition(h, 99.0), ZZAL_OK);
    EXPECT_EQ(ZZAL_LoopSetStart(0, 5.0), ZZAL_OK);
    double v = 0;
    ZZAL_LoopGetStart(0, &v);
    EXPECT_EQ(v, 4.0);
    EXPECT_TRUE(Logged(3, "Warning: Loop start (5.000000) was clipped to 4.000000 as it cannot be greater than the loop "
                          "end (4.000000)\n"));
    ZZAL_LoopSetStart(0, -1);
    ZZAL_LoopGetStart(0, &v);
    EXPECT_EQ(v, 0.0);
    ZZAL_LoopSetStart(0, 2);
    // An end below the start is raised to the start, here from 1 to 2. An end of 0 is the
    // exception below: it is kept as 0 although the start is 2.
    ZZAL_LoopSetEnd(0, 1);
    ZZAL_LoopGetEnd(0, &v);
    EXPECT_EQ(v, 2.0);
    ZZAL_LoopSetEnd(0, 0);
    ZZAL_LoopGetEnd(0, &v);
    EXPECT_EQ(v, 0.0);
    bool state = false;
    EXPECT_EQ(ZZAL_LoopGetState(0, &state), ZZAL_NO_SUCH_VOICE);
}

TEST_F(Voices, PositionAndLoopsOfADecodedVoiceGoToItsTask) {
    const std::vector<int16_t> tone = Tone(1, 48000);
    WavSpec ws;
    ws.rate = 48000;
    ws.data = Bytes16(tone);
    const std::string path = WriteFile("voice_stream.wav", MakeWav(ws));
    vqgame::GameWriter w;
    vqgame::AddSounds(w, {vqgame::SoundSpec{"snd_stream", 100, "voice_stream.wav", 1.0f, 0, -1, 1.0f}});
    vqgame::AddAudioGroups(w, {vqgame::GroupSpec{"audiogroup_default", ""}});
    LoadChunks(w.Build());
    // The game data holds only the bare file name, so the asset is pointed at the file this test
    // wrote.
    g_AudioAssets[0]->filePath = path;
    StartSounds(4);
    ZZAL_PlaybackProperties p;
    p.sound = 0;
    p.offset = 0.5;
    int32_t h = -1;
    ZZAL_AudioPlay(&p, &h);
    float at = 0;
    ZZAL_AudioGetPlaybackPosition(h, &at);
    EXPECT_EQ(at, 0.5f);  // waiting for its first block
    const std::vector<float> heard = Left(480);
    // k is the overall gain from file to output, measured on one sample so that the later checks
    // do not depend on its value. The offset of 0.5 s is sample 24000, so output frame 10 is
    // tone[24010].
    double k = heard[10] / (tone[24010] / 32768.0);
    EXPECT_NEAR(heard[100], k * tone[24100] / 32768.0, 1e-5);
    ZZAL_AudioSetPlaybackPosition(h, 0.25);
    const std::vector<float> after = Left(480);
    // The new position 0.25 s is sample 12000, and it is already in force at the start of the next
    // render.
    EXPECT_NEAR(after[100], k * tone[12100] / 32768.0, 1e-5);
    EXPECT_EQ(ZZAL_LoopSetState(h, true), ZZAL_OK);
    bool looping = false;
    ZZAL_LoopGetState(h, &looping);
    EXPECT_TRUE(looping);
}

}  // namespace
}  // namespace audio_test
