// Script bus and effect structs: clamping of every kind's parameters, the
// effects chain of a bus with its engine instances, and the EQ's bands.
#include "audio/audio.h"
#include "audio/audio_bus_builtins.h"
#include "audio/audio_facade.h"
#include "audio/audio_mixer.h"
#include "audio/engine_lifecycle.h"
#include "audio/output_unit.h"

#include "core_error_capture.h"
#include "core/value.h"
#include "vm/struct_prototypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Exercises the script structs for buses and effects without running a script. The property
// functions declared here are called with hand-built argument arrays: a setter gets the value and
// then the index, a getter only the index. A struct holds its own limited parameters, and putting
// it into a bus slot also gives it an instance in the engine. The fixture starts audio on the
// offline output for every test, because some limits depend on the device rate.
RValue& AudioBus_prop_SetGain(CInstance*, CInstance*, RValue&, int, RValue**);
RValue& AudioBus_prop_GetGain(CInstance*, CInstance*, RValue&, int, RValue**);
RValue& AudioBus_prop_GetEffects(CInstance*, CInstance*, RValue&, int, RValue**);
RValue& AudioBus_prop_SetEffects(CInstance*, CInstance*, RValue&, int, RValue**);
RValue& Delay_prop_SetTime(CInstance*, CInstance*, RValue&, int, RValue**);
RValue& Delay_prop_GetTime(CInstance*, CInstance*, RValue&, int, RValue**);
RValue& AudioEffect_prop_GetType(CInstance*, CInstance*, RValue&, int, RValue**);

namespace {

void Quiet(const char*) {}

class BusStructs : public ::testing::Test {
public:
    void SetUp() override {
        m_previous = g_pfnAudioWarning;
        g_pfnAudioWarning = Quiet;
        OutputUnit_SelectBackend(OutputBackend::Offline);
        // Has to come before Audio_Init. The rate decides the upper frequency limit the tests
        // expect: 48000 x 0.45 = 21600.
        OfflineOutput_Configure(2, 48000);
        g_AudioDecodingThreadMode = 0;
        Audio_Init();
    }
    void TearDown() override {
        Audio_Quit();
        Audio_FacadeReset();
        g_AudioDecodingThreadMode = 1;
        g_pfnAudioWarning = m_previous;
        OutputUnit_SelectBackend(OutputBackend::SDL);
    }
    // The property functions take the object as a CInstance pointer; the cast changes only the
    // pointer's type.
    static CInstance* Self(ZZObjectBase* o) { return reinterpret_cast<CInstance*>(o); }
    static RValue Num(double d) {
        RValue v{};
        RValue_SetReal(v, d);
        return v;
    }
    // Sets the value and its kind by hand, so that the index arrives as a 64-bit integer and not
    // as a real.
    static RValue Index(int64_t i) {
        RValue v{};
        v.v64 = i;
        v.kind = VALUE_INT64;
        return v;
    }
    void (*m_previous)(const char*) = nullptr;
};

TEST_F(BusStructs, EveryKindClampsAsItsTableSays) {
    struct Case {
        int type;
        int index;
        double written;
        double stored;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Besides plain limits the rows cover three special cases. Whole-number parameters drop the
    // fraction, 3.7 to 3 and 2.9 to 2. NaN must end up as an ordinary number, 0 or 10 here, and
    // infinity as DBL_MAX. Index 0 takes only 0 or 1, so 3 becomes 1 and -1 becomes 0.
    const Case cases[] = {
        {0, 2, 3.7, 3},      {0, 3, 40, 16},       {0, 3, 1, 2},         {0, 4, nan, 0},
        {1, 1, 9, 5},        {1, 2, -1, 0},        {2, 1, inf, DBL_MAX}, {3, 1, 30000, 21600},
        {3, 1, 1, 10},       {3, 2, 0, 1},         {4, 2, 500, 100},     {5, 1, 2, 1},
        {5, 2, -3, 0},       {6, 4, 2.9, 2},       {6, 1, 25, 20},       {7, 3, 0, 0.000001},
        {8, 2, 0.5, 1},      {9, 1, nan, 10},      {11, 2, 0, 0.001},    {11, 3, 0.5, 1},
        {11, 4, 1, 0.1},     {11, 5, 0, 0.01},     {10, 0, 3, 1},        {0, 0, -1, 0},
    };
    for (const Case& c : cases) {
        AudioEffectStruct* e = Audio_EffectStructCreate(c.type, nullptr);
        ASSERT_NE(e, nullptr) << c.type;
        e->SetParam(c.index, c.written);
        EXPECT_EQ(e->GetParams()[c.index], c.stored) << "type " << c.type << " index " << c.index;
    }
    // The kinds run from 0 to 11, and the first number past them gives null.
    EXPECT_EQ(Audio_EffectStructCreate(12, nullptr), nullptr);
}

TEST_F(BusStructs, DefaultsAreNarrowedAndInitialisersFillWhatTheyHold) {
    AudioEffectStruct* delay = Audio_EffectStructCreate(1, nullptr);
    // The default has passed through a float, so it equals 0.2f widened and not the double 0.2.
    EXPECT_EQ(delay->GetParams()[1], static_cast<double>(0.2f));
    RValue arg = Num(0.1), out{};
    RValue* args[2] = {&arg, nullptr};
    RValue idx = Index(ARRAY_INDEX_NO_INDEX);
    args[1] = &idx;
    Delay_prop_SetTime(Self(delay), nullptr, out, 1, args);
    RValue* gargs[1] = {&idx};
    Delay_prop_GetTime(Self(delay), nullptr, out, 1, gargs);
    // 0.1 narrowed to float and widened again; a setter that kept the full double would fail here.
    EXPECT_EQ(out.val, 0.10000000149011612);

    RValue v{};
    v.kind = VALUE_UNDEFINED;
    ZZObjectBase* init = JS_NewPlainStruct(&v);
    init->Add("mix", 0.5, VARFLAG_DEFAULT);
    init->Add("bypass", true, VARFLAG_DEFAULT);
    // The initialiser names only mix and bypass, which land at index 3 and 0. Index 1 is not given
    // and keeps its default of 0.7f.
    AudioEffectStruct* reverb = Audio_EffectStructCreate(5, init);
    EXPECT_EQ(reverb->GetParams()[0], 1.0);
    EXPECT_EQ(reverb->GetParams()[1], static_cast<double>(0.7f));
    EXPECT_EQ(reverb->GetParams()[3], 0.5);
    RValue type{};
    AudioEffect_prop_GetType(Self(Audio_EffectStructCreate(11, nullptr)), nullptr, type, 1, gargs);
    EXPECT_EQ(type.v32, 11);
}

TEST_F(BusStructs, TheFilterFrequencyFollowsTheDeviceRate) {
    AudioEffectStruct* hpf = Audio_EffectStructCreate(3, nullptr);
    hpf->SetParam(1, 30000);
    EXPECT_EQ(hpf->GetParams()[1], 21600);
    // Audio has to be down while the output is set to another rate, and the struct is made anew
    // after the restart.
    Audio_Quit();
    Audio_FacadeReset();
    OfflineOutput_Configure(2, 44100);
    Audio_Init();
    AudioEffectStruct* again = Audio_EffectStructCreate(3, nullptr);
    again->SetParam(1, 30000);
    // 44100 x 0.45 = 19845. The comparison allows for rounding, since 0.45 has no exact double.
    EXPECT_DOUBLE_EQ(again->GetParams()[1], 19845);
}

TEST_F(BusStructs, TheEQMakesItsBandsWithOrWithoutAnInitialiser) {
    auto* plain = static_cast<EQEffectStruct*>(Audio_EffectStructCreate(10, nullptr));
    // Gains are stored as linear factors, so they are turned back into decibels here: 12 dB is a
    // factor of about 3.98.
    EXPECT_NEAR(Audio_LinToDb(plain->Band(1)->GetParams()[3]), 12, 1e-9);
    EXPECT_NEAR(Audio_LinToDb(plain->Band(2)->GetParams()[3]), -24, 1e-9);
    EXPECT_NEAR(Audio_LinToDb(plain->Band(3)->GetParams()[3]), 0, 1e-9);
    EXPECT_NEAR(Audio_LinToDb(plain->Band(6)->GetParams()[3]), 18, 1e-9);
    EXPECT_EQ(plain->Band(7)->GetParams()[1], 21600);

    RValue v{};
    v.kind = VALUE_UNDEFINED;
    ZZObjectBase* init = JS_NewPlainStruct(&v);
    ZZObjectBase* eq2 = JS_NewPlainStruct(&v);
    eq2->Add("freq", 800.0, VARFLAG_DEFAULT);
    init->Add("eq2", eq2, VARFLAG_DEFAULT);
    // Any initialiser, even one that names only eq2, replaces the preset gains: band 1 now has 0
    // dB and not 12. The inner struct eq2 fills band 3, whose unnamed parameters take the effect's
    // own defaults, 1 and 0.01f.
    auto* given = static_cast<EQEffectStruct*>(Audio_EffectStructCreate(10, init));
    EXPECT_NEAR(Audio_LinToDb(given->Band(1)->GetParams()[3]), 0, 1e-9);
    EXPECT_EQ(given->Band(3)->GetParams()[1], 800);
    EXPECT_EQ(given->Band(3)->GetParams()[2], 1);
    EXPECT_EQ(given->Band(3)->GetParams()[3], static_cast<double>(0.01f));
}

TEST_F(BusStructs, EffectsInBusSlotsOwnOneEngineInstanceEach) {
    AudioBusStruct* bus = Audio_BusCreate();
    ASSERT_NE(bus, nullptr);
    AudioEffectStruct* crush = Audio_EffectStructCreate(0, nullptr);
    RValue effect{};
    effect.pObj = crush;
    effect.kind = VALUE_OBJECT;
    RValue slot0 = Index(0), slot1 = Index(1), out{};
    RValue* set0[2] = {&effect, &slot0};
    RValue* set1[2] = {&effect, &slot1};
    AudioBus_prop_SetEffects(Self(bus), nullptr, out, 1, set0);
    AudioBus_prop_SetEffects(Self(bus), nullptr, out, 1, set1);
    // The same struct sits in two slots, so it has two engine instances, and a later parameter
    // change has to reach both.
    ASSERT_EQ(crush->Instances().size(), 2u);
    int32_t engineHandle = -1;
    ZZAL_BusGetEffect(bus->GetHandle(), 1, &engineHandle);
    // The instances are in the order in which the slots were filled, so entry 1 belongs to slot 1.
    EXPECT_EQ(engineHandle, crush->Instances()[1]);
    RValue undefined{};
    undefined.kind = VALUE_UNDEFINED;
    RValue* clear0[2] = {&undefined, &slot0};
    AudioBus_prop_SetEffects(Self(bus), nullptr, out, 1, clear0);
    // Writing undefined to slot 0 gives up only that slot's instance; slot 1 still returns the
    // same struct.
    EXPECT_EQ(crush->Instances().size(), 1u);
    RValue* get1[1] = {&slot1};
    AudioBus_prop_GetEffects(Self(bus), nullptr, out, 1, get1);
    EXPECT_EQ(out.pObj, crush);

    // The gain is a single value and not an array, so the property is addressed with the special
    // index for no index.
    RValue whole = Index(ARRAY_INDEX_NO_INDEX);
    RValue gain = Num(-3);
    RValue* setGain[2] = {&gain, &whole};
    AudioBus_prop_SetGain(Self(bus), nullptr, out, 1, setGain);
    EXPECT_EQ(bus->GetParams()[1], 0);
    RValue* getGain[1] = {&whole};
    AudioBus_prop_GetGain(Self(bus), nullptr, out, 1, getGain);
    EXPECT_EQ(out.val, 0) << "the gain is read back from the engine";
    EXPECT_EQ(AudioBusStructManager::GetStruct(bus->GetHandle()), bus);
    EXPECT_NE(AudioBusStructManager::GetMainBusStruct(), nullptr);
    // The main bus belongs to the mixer and was not made by a script, yet its handle must lead to
    // its struct in the same way.
    EXPECT_EQ(AudioBusStructManager::GetStruct(g_pAudioMixer.load()->GetMainBus()->GetHandle()),
              AudioBusStructManager::GetMainBusStruct());
    // Refused writes (a shown error also stops audio, so they come last).
    CoreErrors().Clear();
    // A bus has 8 slots, 0 to 7, so 8 is the first index that is refused.
    RValue slot8 = Index(8);
    RValue* set8[2] = {&effect, &slot8};
    AudioBus_prop_SetEffects(Self(bus), nullptr, out, 1, set8);
    EXPECT_EQ(CoreErrors().first, "Invalid index 8 for array of size 8.");
    // Cleared after each refused write, so that the next message checked is the one from the next
    // write.
    CoreErrors().Clear();
    RValue number = Num(3);
    RValue* setNumber[2] = {&number, &slot0};
    AudioBus_prop_SetEffects(Self(bus), nullptr, out, 1, setNumber);
    EXPECT_EQ(CoreErrors().first, "Elements in AudioBus.effects must be either of type Struct.AudioEffect or undefined.");
    CoreErrors().Clear();
    RValue* setWhole[2] = {&effect, &whole};
    AudioBus_prop_SetEffects(Self(bus), nullptr, out, 1, setWhole);
    EXPECT_EQ(CoreErrors().first, "Cannot overwrite Struct.AudioBus.effects - access elements by index.");
    CoreErrors().Clear();

}

}  // namespace
