// Audio-effect parameter tracks and the effect buses of audio tracks: effects
// made once and placed on the parent audio track's bus, the bus layout that
// follows the sub-tracks, parameter values over time (defaults before the first
// key, bypass held, integer parameters rounded down) and emitters routed
// through the bus.
#include "audio/audio.h"
#include "audio/audio_bus_builtins.h"
#include "audio/audio_facade.h"
#include "audio/engine_lifecycle.h"
#include "audio/output_unit.h"
#include "core/error.h"
#include "sequence/audio_effect_tracks.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_tracks.h"
#include "sequence/track_eval.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string>& Errors() {
    static std::vector<std::string> errors;
    return errors;
}
// Installed as the error reporter during each test, so errors raised by the tracks land in a list
// that can be compared by count and text.
void KeepError(const char* message) { Errors().emplace_back(message); }
void Quiet(const char*) {}

struct ChannelKey {
    int channel;
    float value;
};
struct KeyAt {
    float time, length;
    std::vector<ChannelKey> channels;
};

// Builds a parameter track from a short table: one keyframe per KeyAt, holding one key per
// channel. The name is set before AssignBuiltinTrackName, which takes no argument and has only the
// track to go by. Interpolation is on unless 0 is passed.
CSequenceBaseTrack* EffectTrack(const char* name, const std::vector<KeyAt>& keys, int interpolation = 1) {
    CSequenceBaseTrack* t = SequenceTrack_Create(eSTT_AudioEffect);
    t->SetName(name);
    t->AssignBuiltinTrackName();
    t->m_interpolation = interpolation;
    for (const KeyAt& k : keys) {
        SeqChannelMap map;
        for (const ChannelKey& c : k.channels) {
            auto* key = static_cast<CRealTrackKey*>(SequenceKey_CreateAny(eSeqKey_AudioEffect));
            key->m_channel = c.channel;
            key->m_value = c.value;
            // The map holds one key per channel, so a channel listed twice in one KeyAt would keep
            // only its last key.
            map[c.channel] = key;
        }
        EXPECT_TRUE(t->m_store->AddKeyframe(k.time, k.length, false, false, map));
    }
    return t;
}

// The casts are unchecked and the result is null until the effect or bus has been made, so tests
// assert on it before use.
AudioEffectStruct* EffectOf(CSequenceBaseTrack* t) { return static_cast<AudioEffectStruct*>(t->m_effect); }
AudioBusStruct* BusOf(CSequenceBaseTrack* t) { return static_cast<AudioBusStruct*>(t->m_bus); }

class AudioEffectTracks : public ::testing::Test {
public:
    void SetUp() override {
        m_previousWarning = g_pfnAudioWarning;
        g_pfnAudioWarning = Quiet;
        // The offline backend, its format and the decoding mode are all chosen before Audio_Init,
        // so the engine starts with them and needs no sound device.
        OutputUnit_SelectBackend(OutputBackend::Offline);
        OfflineOutput_Configure(2, 48000);
        g_AudioDecodingThreadMode = 0;
        Audio_Init();
        Errors().clear();
        m_previousReporter = SetErrorReporter(KeepError);
    }
    void TearDown() override {
        SetErrorReporter(m_previousReporter);
        Audio_Quit();
        Audio_FacadeReset();
        // The decoding mode and the backend go back to fixed values, while the warning hook and
        // error reporter go back to whatever SetUp found.
        g_AudioDecodingThreadMode = 1;
        g_pfnAudioWarning = m_previousWarning;
        OutputUnit_SelectBackend(OutputBackend::SDL);
    }
    // Evaluates the audio track's parameter sub-tracks at the head.
    static void Evaluate(CSequenceBaseTrack* audio, float head) {
        TrackEvalNode* node = new TrackEvalNode();
        EvaluateTrack(audio, head, 30, node->m_eval, 0xFFFFFFFFu);
    }

    void (*m_previousWarning)(const char*) = nullptr;
    ErrorReporter m_previousReporter = nullptr;
};

}  // namespace

TEST_F(AudioEffectTracks, EffectAndBusTracksDriveTheirParametersOverTime) {
    CSequenceBaseTrack* audio = SequenceTrack_Create(eSTT_Audio);
    // Channel 0 is the bypass switch and channel 1 the gain amount. Only the gain changes between
    // the two keys.
    CSequenceBaseTrack* gain =
        EffectTrack("audioEffect_gain", {{0, 1, {{0, 0}, {1, 0.2f}}}, {10, 1, {{0, 0}, {1, 1.0f}}}});
    CSequenceBaseTrack* bus = EffectTrack("audioEffect_bus", {{0, 1, {{1, 0.25f}}}});
    audio->AddSubTrack(gain);
    audio->AddSubTrack(bus);

    Evaluate(audio, 5.5f);
    ASSERT_NE(EffectOf(gain), nullptr);
    EXPECT_EQ(EffectOf(gain)->GetType(), 2);  // the gain effect
    ASSERT_NE(BusOf(audio), nullptr);
    // The first effect placed on a bus takes slot 7, the highest; later ones go downwards.
    EXPECT_EQ(BusOf(audio)->GetEffect(7), EffectOf(gain));
    // Head 5.5 is 0.55 of the way from 0 to 10, so the gain is 0.2 + 0.55 * 0.8 = 0.64.
    EXPECT_NEAR(EffectOf(gain)->GetParams()[1], 0.64, 1e-5);  // between the samples (0, 0.2) and (10, 1)
    // The bus track writes to the bus's own parameters, not to an effect in a slot. Its single key
    // covers 0 to 1, yet its value still holds at head 5.5.
    EXPECT_NEAR(BusOf(audio)->GetParams()[1], 0.25, 1e-6);
    AudioEffectStruct* made = EffectOf(gain);
    Evaluate(audio, 12);
    EXPECT_EQ(EffectOf(gain), made);  // made once
    // Head 12 lies past the last key, which starts at 10 with length 1, and the last value stays
    // in force.
    EXPECT_NEAR(EffectOf(gain)->GetParams()[1], 1.0, 1e-6);
    // The streamed message is evaluated only when the check fails, which means the list has an
    // entry, so front() is valid here.
    EXPECT_TRUE(Errors().empty()) << Errors().front();
}

TEST_F(AudioEffectTracks, LookUpsStartFromTheDefaultHoldBypassAndRoundIntegers) {
    // Gain (default 0.5) keyed 1.0 from 10: halfway to the key at head 5.
    CSequenceBaseTrack* gain = EffectTrack("audioEffect_gain", {{10, 5, {{1, 1.0f}}}});
    // This track has no parent audio track. The effect is still made, without an error, and its
    // default serves as the starting sample for the lookups.
    AudioEffectTrack_InstantiateEffect(gain);
    ASSERT_NE(EffectOf(gain), nullptr);
    float v = -1;
    ASSERT_TRUE(Track_GetValue(gain, 1, 5, 30, &v));
    // The default acts as a sample at 0: 0.5 + 0.5 * 5 / 10 = 0.75, and at head 2.5 the same line
    // gives 0.625.
    EXPECT_FLOAT_EQ(v, 0.75f);
    ASSERT_TRUE(Track_GetValue(gain, 1, 2.5f, 30, &v));
    EXPECT_FLOAT_EQ(v, 0.625f);

    // Bypass keyed 0 at 0 and 1 at 10 is not interpolated.
    CSequenceBaseTrack* bypass = EffectTrack("audioEffect_gain", {{0, 1, {{0, 0}}}, {10, 1, {{0, 1}}}});
    AudioEffectTrack_InstantiateEffect(bypass);
    // Interpolation is on for this track, so a blended bypass would read 0.5 at head 5 and 0.99 at
    // 9.9. It must stay 0 right up to the key at 10.
    for (float head : {0.0f, 5.0f, 9.9f}) {
        ASSERT_TRUE(Track_GetValue(bypass, 0, head, 30, &v));
        EXPECT_EQ(v, 0) << head;
    }
    ASSERT_TRUE(Track_GetValue(bypass, 0, 10.5f, 30, &v));
    EXPECT_EQ(v, 1);

    // The bitcrusher's factor is an integer parameter: 2 -> 9 over (0, 2) gives 7.25 at 1.5, rounded down.
    CSequenceBaseTrack* crush = EffectTrack("audioEffect_bitcrusher", {{0, 1, {{2, 2}}}, {2, 1, {{2, 9}}}});
    AudioEffectTrack_InstantiateEffect(crush);
    ASSERT_TRUE(Track_GetValue(crush, 2, 1.5f, 30, &v));
    EXPECT_EQ(v, 7);
    EXPECT_FALSE(Track_GetValue(crush, 1, 1.5f, 30, &v));  // no keys for the gain: no value
    // A failed lookup leaves the output alone, so v still holds the 7 from the lookup before.
    EXPECT_EQ(v, 7);

    // Without interpolation a head before the first key gives the default.
    CSequenceBaseTrack* held = EffectTrack("audioEffect_gain", {{10, 5, {{1, 1.0f}}}}, 0);
    AudioEffectTrack_InstantiateEffect(held);
    // The same key and head gave 0.75 on the interpolating track above.
    ASSERT_TRUE(Track_GetValue(held, 1, 5, 30, &v));
    EXPECT_FLOAT_EQ(v, 0.5f);
    EXPECT_TRUE(Errors().empty()) << Errors().front();
}

TEST_F(AudioEffectTracks, BusLayoutFollowsTheEffectSubTracks) {
    CSequenceBaseTrack* audio = SequenceTrack_Create(eSTT_Audio);
    // These tracks need no keys, because only the effects' places on the bus matter here.
    CSequenceBaseTrack* older = EffectTrack("audioEffect_delay", {});
    CSequenceBaseTrack* newer = EffectTrack("audioEffect_lpf2", {});
    audio->AddSubTrack(older);
    audio->AddSubTrack(newer);
    AudioEffectTrack_InstantiateEffect(older);  // pushed first: slot 7
    AudioEffectTrack_InstantiateEffect(newer);  // then slot 6
    AudioBusStruct* bus = BusOf(audio);
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(bus->GetEffect(7), EffectOf(older));
    EXPECT_EQ(bus->GetEffect(6), EffectOf(newer));

    // Instantiating fills slots in the order of the calls, while the layout update goes from the
    // newest sub-track back. The two effects therefore swap slots.
    AudioTrack_UpdateBusLayout(audio);  // the newest sub-track sits in slot 7
    EXPECT_EQ(bus->GetEffect(7), EffectOf(newer));
    EXPECT_EQ(bus->GetEffect(6), EffectOf(older));

    // Taking the newer one away moves the other up and empties slot 6.
    audio->m_newestSub = older;
    // The sub-track list is linked both ways, so the removal by hand changes the parent's newest
    // pointer and also clears the remaining track's link to the one taken out.
    older->m_newerSibling = nullptr;
    AudioTrack_UpdateBusLayout(audio);
    EXPECT_EQ(bus->GetEffect(7), EffectOf(older));
    EXPECT_EQ(bus->GetEffect(6), nullptr);
    EXPECT_TRUE(Errors().empty()) << Errors().front();
}

TEST_F(AudioEffectTracks, ANinthEffectIsRefusedAndUnknownKindsReportAnError) {
    CSequenceBaseTrack* audio = SequenceTrack_Create(eSTT_Audio);
    std::vector<CSequenceBaseTrack*> tracks;
    for (int i = 0; i < 9; ++i) {
        tracks.push_back(EffectTrack("audioEffect_tremolo", {}));
        audio->AddSubTrack(tracks.back());
        // Each effect is placed as soon as its track is added, so the first eight fill slots 7
        // down to 0 and the ninth finds none free.
        AudioEffectTrack_InstantiateEffect(tracks.back());
    }
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0],
              "Failed to push effect to bus. Audio tracks cannot hold more than 8 audio effect tracks\n");
    // Track s sits in slot 7 - s: the first in 7, the eighth in 0. The refused ninth has displaced
    // none of them.
    for (int s = 0; s < 8; ++s) EXPECT_EQ(BusOf(audio)->GetEffect(7 - s), EffectOf(tracks[static_cast<size_t>(s)]));

    Errors().clear();
    // All nine sub-tracks are still attached, so laying out the bus again overflows too. It
    // reports once, with its own message, which is why the list is cleared first.
    AudioTrack_UpdateBusLayout(audio);
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0],
              "Failed to assign effect to bus. Audio tracks cannot hold more than 8 audio effect tracks\n");

    Errors().clear();
    CSequenceBaseTrack* unknown = EffectTrack("gain", {});  // a real-track name: no effect kind
    AudioEffectTrack_InstantiateEffect(unknown);
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0], "Unsupported audio effect track type");
    // An unsupported name leaves the track without an effect as well as reporting the error.
    EXPECT_EQ(unknown->m_effect, nullptr);
}

TEST_F(AudioEffectTracks, AnAudioTrackWithABusRoutesItsEmitterThroughIt) {
    CSequence* sequence = new CSequence();
    sequence->m_length = 30;
    CSequenceBaseTrack* audio = SequenceTrack_Create(eSTT_Audio);
    SeqChannelMap map;
    auto* key = static_cast<CAudioTrackKey*>(SequenceKey_Create(eSeqKey_Audio));
    key->m_channel = 0;
    key->m_soundIndex = 0;
    map[0] = key;
    // The sound key covers the whole sequence, 0 to 30, so the head at 1 used below falls inside
    // it.
    ASSERT_TRUE(audio->m_store->AddKeyframe(0, 30, false, false, map));
    audio->AddSubTrack(EffectTrack("audioEffect_reverb1", {{0, 1, {{1, 0.3f}}}}));
    sequence->AddTrack(audio);

    CSequenceInstance* instance = new CSequenceInstance();
    // The emitter is set up before any evaluation has made the track's bus, so it starts on the
    // main bus.
    instance->SetupAudioEmitters(audio);
    ASSERT_EQ(instance->m_audioMap.size(), 1u);
    const int32_t emitter = instance->m_audioMap.begin()->second.emitter;
    EXPECT_EQ(Audio_EmitterGetBus(emitter), AudioBusStructManager::GetMainBusStruct());

    TrackEvalNode* node = new TrackEvalNode();
    // Evaluating makes the reverb effect and with it the track's bus. This has to come before the
    // audio handling, which moves the emitter to that bus.
    EvaluateTrack(audio, 1, 30, node->m_eval, 0xFFFFFFFFu);
    ASSERT_NE(BusOf(audio), nullptr);
    const zzMatrix m = zzMatrix::Identity();
    // The audio track is on the sequence stack only for the duration of the call; the matching Pop
    // leaves the shared stack as it was.
    g_SeqStack.Push(audio);
    SequenceTracks_HandleAudio(sequence, instance, node->m_eval, m, audio, 1, 0, 1);
    g_SeqStack.Pop();
    EXPECT_EQ(Audio_EmitterGetBus(emitter), BusOf(audio));
}
