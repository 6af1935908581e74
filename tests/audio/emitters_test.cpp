// Emitters and the listener: slot reuse with defaults, falloff models on the
// sources and in the mix, listener masks, bus routing, and the listener's
// values reaching the mixing context.
#include "sound_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace audio_test {
namespace {

// Drives emitters, buses and the listener through the public ZZAL functions and checks how far
// each value travels: into the getter, into the emitter's own record, and into the mixing source
// of a playing voice. Every test starts from one loaded mono tone and a started engine, and
// creates its own emitters. Gain, pitch, mask and bus are checked on the source straight after the
// call, whereas positions must wait for a tick. Several tests therefore depend on whether
// SoundEngine_Tick comes before or after a check.
class Emitters : public SoundFixture {
protected:
    void SetUp() override {
        SoundFixture::SetUp();
        LoadWavSounds({Tone(1, 48000)});
        StartSounds(8);
    }
    // The id starts at -1, so a failed creation cannot pass for slot 0.
    int32_t Create() {
        int32_t id = -1;
        EXPECT_EQ(ZZAL_EmitterCreate(&id), ZZAL_OK);
        return id;
    }
    // Goes from the voice handle to the voice, then to the mixing source it plays on. The handle
    // must belong to an existing voice, since the result of the lookup is dereferenced unchecked.
    ALsource* SourceOf(int32_t handle) { return Src(Voice(handle)->Source()); }
};

TEST_F(Emitters, FreedSlotsAreReusedWithTheirDefaults) {
    const int32_t a = Create(), b = Create();
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    // Every property is moved away from its default first; otherwise the checks on the reused slot
    // would pass without any reset.
    ZZAL_EmitterSetFalloff(a, 5, 6, 7);
    ZZAL_EmitterSetGain(a, 0.5, 0);
    ZZAL_EmitterSetPitch(a, 2);
    ZZAL_EmitterSetPosition(a, 1, 2, 3);
    int32_t bus = -1;
    ZZAL_BusCreate(&bus);
    ZZAL_EmitterSetBus(a, bus);
    const int32_t h = Play(0, 0, true, 2, a);
    ASSERT_GT(h, 0);
    // Set after both emitters exist and before the slot is reused. The new emitter therefore
    // starts with mask 6, while the one in slot 1 keeps 1.
    ZZAL_ListenerSetGlobalMask(6);
    ASSERT_EQ(ZZAL_EmitterFree(a), ZZAL_OK);
    // Its voice fades out; every getter refuses the id until the slot is reused.
    bool flag = true;
    ZZAL_AudioIsPlaying(h, &flag);
    EXPECT_FALSE(flag);
    float f = 0;
    EXPECT_EQ(ZZAL_EmitterGetGain(a, &f), ZZAL_NO_SUCH_ASSET);
    EXPECT_STREQ(ZZAL_GetErrorMsg(), "Index did not map to an existing audio emitter\n");
    int32_t count = -1;
    ZZAL_BusGetNumEmitters(g_pAudioMixer.load()->GetMainBus()->GetHandle(), &count);
    // The one counted is the emitter in slot 1. The freed emitter had been on another bus, and
    // freeing it brought it back here.
    EXPECT_EQ(count, 1);  // the freed one is on the main bus but not counted

    // The freed slot 0 is taken again instead of a third one being added, as the slot count of 2
    // below confirms.
    EXPECT_EQ(Create(), 0);
    const CEmitter* e = g_AudioEmitters[0];
    EXPECT_EQ(e->falloffReference, 100.0f);
    EXPECT_EQ(e->falloffMaximum, 100000.0f);
    EXPECT_EQ(e->falloffFactor, 1.0f);
    EXPECT_EQ(e->gain.Get(), 1.0f);
    EXPECT_EQ(e->pitch, 1.0f);
    EXPECT_EQ(e->position[2], 0.0f);
    EXPECT_EQ(e->listenerMask, 6u);
    int32_t onBus = -1;
    ZZAL_EmitterGetBus(0, &onBus);
    EXPECT_EQ(onBus, g_pAudioMixer.load()->GetMainBus()->GetHandle());
    uint32_t mask = 0;
    ZZAL_EmitterGetListenerMask(b, &mask);
    EXPECT_EQ(mask, 1u);  // existing emitters keep theirs

    for (int32_t bad : {-1, -7, 99}) {
        // Set to true before each call, so the false read back must have been written by the
        // function. Asking whether an unknown id exists is a valid question and answers OK;
        // changing one is refused.
        flag = true;
        EXPECT_EQ(ZZAL_EmitterExists(bad, &flag), ZZAL_OK);
        EXPECT_FALSE(flag);
        EXPECT_EQ(ZZAL_EmitterSetPosition(bad, 0, 0, 0), ZZAL_NO_SUCH_ASSET);
    }
    int32_t highest = 0, slots = 0, inUse = 0;
    ZZAL_EngineGetNumEmitters(&highest, &slots, &inUse);
    EXPECT_EQ(highest, 1);
    EXPECT_EQ(slots, 2);
    EXPECT_EQ(inUse, 2);
}

TEST_F(Emitters, ValuesReachTheVoicesAndAreClipped) {
    const int32_t e = Create();
    const int32_t h = Play(0, 0, true, 2, e);
    // Both arguments are out of range: the gain is raised to 0, and the negative time makes the
    // change immediate.
    ZZAL_EmitterSetGain(e, -1, -50);
    float f = 1;
    ZZAL_EmitterGetGain(e, &f);
    EXPECT_EQ(f, 0.0f);
    EXPECT_EQ(SourceOf(h)->targetGain, 0.0f);
    ZZAL_EmitterSetGain(e, 0.5, 1000);
    // The test clock is moved by hand and a tick applies it, which leaves the gain part of the way
    // from 0 to 0.5. Only the bounds are checked, so the shape of the fade is left open.
    g_soundNow += 400000000;
    SoundEngine_Tick();
    ZZAL_EmitterGetGain(e, &f);
    EXPECT_GT(f, 0.0f);
    EXPECT_LT(f, 0.5f);
    for (double pitch : {0.0, -2.0}) {
        ZZAL_EmitterSetPitch(e, pitch);
        ZZAL_EmitterGetPitch(e, &f);
        EXPECT_EQ(f, 0.0f);
    }
    ZZAL_EmitterSetPitch(e, 2);
    EXPECT_EQ(SourceOf(h)->pitch, 2.0f);
    // A negative distance is kept by the emitter; the source refuses it and the check logs it.
    ZZAL_EmitterSetFalloff(e, 10, -5, 1);
    EXPECT_EQ(g_AudioEmitters[0]->falloffMaximum, -5.0f);
    // Still the default, because the source did not accept the -5.
    EXPECT_EQ(SourceOf(h)->maxDistance, 100000.0f);
    ZZAL_EmitterSetListenerMask(e, 4);
    uint32_t mask = 0;
    ZZAL_AudioGetListenerMask(h, &mask);
    EXPECT_EQ(mask, 4u);
    EXPECT_EQ(SourceOf(h)->listenerMask, 4u);
    // A marker value: for voice 0 the getter answers OK but must leave the output as it was, while
    // the setter below reports the missing voice.
    mask = 77;
    EXPECT_EQ(ZZAL_AudioGetListenerMask(0, &mask), ZZAL_OK);
    EXPECT_EQ(mask, 77u);
    EXPECT_EQ(ZZAL_AudioSetListenerMask(0, 1), ZZAL_NO_SUCH_VOICE);
    // Positions reach the sources on the tick.
    ZZAL_EmitterSetPosition(e, 10, 20, 30);
    EXPECT_EQ(SourceOf(h)->position[0], 0.0f);
    SoundEngine_Tick();
    EXPECT_EQ(SourceOf(h)->position[1], 20.0f);
}

TEST_F(Emitters, FalloffModelsSetTheSourcesDistanceModelAndTheMix) {
    EXPECT_EQ(ZZAL_EngineSetFalloffModel(9), ZZAL_OUT_OF_RANGE);
    EXPECT_STREQ(ZZAL_GetErrorMsg(), "Value does not map to an audio falloff model\n");
    const int32_t near = Create(), far = Create();
    // The near emitter stays at the origin. The tick makes the new position current before any
    // voice is started on the far one.
    ZZAL_EmitterSetPosition(far, 0, 0, 400);
    SoundEngine_Tick();
    ASSERT_EQ(ZZAL_EngineSetFalloffModel(2), ZZAL_OK);
    const int32_t a = Play(0, 0, true, 2, near);
    // The model is read when a voice starts, so changing it between the two plays gives each voice
    // its own.
    ASSERT_EQ(ZZAL_EngineSetFalloffModel(3), ZZAL_OK);
    const int32_t b = Play(0, 0, true, 2, far);
    EXPECT_EQ(SourceOf(a)->distanceModel, 0xD002);  // playing voices keep theirs
    EXPECT_EQ(SourceOf(b)->distanceModel, 0xD003);
    // Linear falloff from 100 to 100000: the far emitter is quieter.
    ZZAL_AudioPause(a);
    double loudFar = 0;
    for (float s : Left(960)) loudFar = std::max(loudFar, double(std::abs(s)));
    ZZAL_AudioResume(a);
    ZZAL_AudioPause(b);
    double loudNear = 0;
    for (float s : Left(960)) loudNear = std::max(loudNear, double(std::abs(s)));
    EXPECT_GT(loudNear, 0.1);
    // The difference is small. At distance 400 the linear model gives 1 - (400 - 100) / (100000 -
    // 100), about 0.997, so the test asks only for quieter and not for a ratio.
    EXPECT_LT(loudFar, loudNear);
    EXPECT_GT(loudFar, 0.0);
    // A plain record of kind 1 takes exactly its falloff values.
    ZZAL_PlaybackProperties p;
    p.sound = 0;
    p.kind = 1;
    int32_t c = -1;
    ZZAL_AudioPlay(&p, &c);
    EXPECT_EQ(SourceOf(c)->referenceDistance, 0.0f);
    EXPECT_EQ(SourceOf(c)->maxDistance, 0.0f);
    EXPECT_EQ(SourceOf(c)->rolloffFactor, 1.0f);
}

TEST_F(Emitters, BusRoutingFollowsTheEmitter) {
    int32_t bus = -1;
    ASSERT_EQ(ZZAL_BusCreate(&bus), ZZAL_OK);
    const int32_t e = Create(), other = Create();
    const int32_t h = Play(0, 0, true, 2, e);
    AudioMixer* m = g_pAudioMixer.load();
    EXPECT_EQ(SourceOf(h)->outputBus, m->GetMainBus());
    ASSERT_EQ(ZZAL_EmitterSetBus(e, bus), ZZAL_OK);
    // The playing voice is moved along with its emitter. The one started next takes the emitter's
    // bus from the beginning.
    EXPECT_EQ(SourceOf(h)->outputBus, m->GetBusWithHandle(bus));
    const int32_t h2 = Play(0, 0, true, 2, e);
    EXPECT_EQ(SourceOf(h2)->outputBus, m->GetBusWithHandle(bus));
    // A muted bus silences the emitter's voices only.
    ZZAL_BusSetParameter(bus, ZZAL_BUS_GAIN, 0.0);
    // This block is thrown away because the bus gain may still be gliding to zero in it; the
    // following one has to be exactly silent.
    Left(480);
    double loud = 0;
    for (float s : Left(480)) loud = std::max(loud, double(std::abs(s)));
    EXPECT_EQ(loud, 0.0);
    // Filled with -1, so an id that was never written cannot be mistaken for emitter 0.
    int32_t n = 0, ids[4] = {-1, -1, -1, -1};
    ZZAL_BusGetNumEmitters(bus, &n);
    ZZAL_BusGetEmitterIds(bus, ids);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(ids[0], e);
    EXPECT_EQ(ZZAL_EmitterSetBus(e, 999), ZZAL_NO_SUCH_ASSET);
    EXPECT_STREQ(ZZAL_GetErrorMsg(), "Handle did not map to an existing audio bus\n");
    // The main bus is where cleared emitters are sent, so there is nowhere to move its own.
    EXPECT_EQ(ZZAL_BusClearEmitters(m->GetMainBus()->GetHandle()), ZZAL_NOT_ALLOWED);
    EXPECT_STREQ(ZZAL_GetErrorMsg(), "Cannot clear emitters on the main audio bus\n");
    ZZAL_EmitterFree(e);
    ZZAL_EmitterSetBus(other, bus);
    ASSERT_EQ(ZZAL_BusClearEmitters(bus), ZZAL_OK);  // free emitters move too
    EXPECT_EQ(g_AudioEmitters[0]->GetBus(), m->GetMainBus());
    EXPECT_EQ(g_AudioEmitters[1]->GetBus(), m->GetMainBus());
    // Destroying a bus sends its emitters back to the main bus.
    ZZAL_EmitterSetBus(other, bus);
    // The handle is no longer valid after this, so the emitter must already point to the main bus
    // and not to the destroyed one.
    ZZAL_BusFree(bus);
    EXPECT_EQ(g_AudioEmitters[1]->GetBus(), m->GetMainBus());
}

TEST_F(Emitters, TheListener) {
    // Index 0 is the listener used throughout; index 1 is refused.
    EXPECT_EQ(ZZAL_ListenerSetPosition(1, 0, 0, 0), ZZAL_NO_SUCH_ASSET);
    EXPECT_STREQ(ZZAL_GetErrorMsg(), "Index did not map to an existing audio listener\n");
    ZZAL_ListenerSetPosition(0, 5, 6, 7);
    EXPECT_EQ(m_context->listenerPosition[0], 0.0f);  // at the next tick
    SoundEngine_Tick();
    EXPECT_EQ(m_context->listenerPosition[0], 5.0f);
    EXPECT_EQ(m_context->listenerAt[2], 1.0f);
    // A negative gain is raised to 0, and unlike the position it reaches the mixing context
    // without a tick.
    ZZAL_ListenerSetGain(0, -3);
    float g = 1;
    ZZAL_ListenerGetGain(0, &g);
    EXPECT_EQ(g, 0.0f);
    EXPECT_EQ(m_context->listenerGain, 0.0f);  // at once
    ZZAL_ListenerSetGlobalMask(6);
    ZZAL_ListenerInfo info{};
    ZZAL_ListenerGetInfo(0, &info);
    EXPECT_STREQ(info.name, "default");
    // The global mask set above does not touch the listener's own mask, which stays 1.
    EXPECT_EQ(info.mask, 1u);
    ZZAL_ListenerData data{};
    ZZAL_ListenerGetData(0, &data);
    EXPECT_EQ(data.position[2], 7.0f);
    SoundEngine_Stop();
    // With the engine stopped, even the valid index 0 is refused, and with another error than an
    // unknown index gives.
    EXPECT_EQ(ZZAL_ListenerSetPosition(0, 0, 0, 0), ZZAL_NOT_INITIALISED);
}

}  // namespace
}  // namespace audio_test
