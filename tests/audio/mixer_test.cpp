// Buses, the effect table, the flat entry points and how buses sum.
#include "audio_fixture.h"

#include "audio/effects_filter.h"

#include <cmath>
#include <functional>
#include <map>

using namespace audio_test;

namespace {

// Tests the bus and effect layer through the flat ZZAL_ entry points and, where these show too
// little, through the mixer object behind g_pAudioMixer. A typical case creates a bus or an effect
// by handle, changes it through an entry point, then reads the state back or mixes a short block
// with Pass, whose first output sample tells which gains were applied. Emitter routing lives in a
// map owned by the tests; two cases install it through the global hooks and take the hooks out
// again at their end.
class Mixer : public EngineFixture {
protected:
    // Loads the pointer afresh on every call. EntryPointFailures swaps it to null for a while, and
    // neither this nor Pass may be dereferenced then.
    AudioMixer* mixer() { return g_pAudioMixer.load(); }

    // The array holds the bypass value at index 0 and the gain at index 1, the same indices
    // ZZAL_EffectSetParam takes. A failed creation is recorded but does not stop the test.
    int32_t Gain(double gain) {
        const double params[2] = {0, gain};
        int32_t h = -1;
        EXPECT_EQ(ZZAL_EffectCreate(ZZAL_EFFECT_GAIN, params, &h), 0);
        return h;
    }

    // Fills every bus with value and mixes one 4-frame stereo pass.
    std::vector<float> Pass(AudioBus* bus, float value, float mainValue = 0.0f) {
        // Has to come before the fills, because it clears the buffers. Two channels of four frames
        // are the 8 floats written below.
        mixer()->ResizeAndClearBuffers(1, 2, 4);
        float* b = bus->GetMixBuffer().GetData();
        for (int i = 0; i < 8; ++i) b[i] = value;
        // When the bus under test is the main bus itself, mainValue is ignored; writing it would
        // overwrite value.
        if (bus != mixer()->GetMainBus()) {
            float* m = mixer()->GetMainBus()->GetMixBuffer().GetData();
            for (int i = 0; i < 8; ++i) m[i] = mainValue;
        }
        std::vector<float> out(8, 0.0f);
        mixer()->Process(out.data(), 2, 4);
        return out;
    }
};

// Emitter routing kept by the test.
std::map<CEmitter*, AudioBus*> g_routes;
// Asks count first, since operator[] alone would add a null entry for an unknown emitter.
AudioBus* RouteOf(CEmitter* e) { return g_routes.count(e) ? g_routes[e] : nullptr; }
void Route(CEmitter* e, AudioBus* b) { g_routes[e] = b; }

TEST_F(Mixer, HandlesCountFromTheMainBusAndEveryGainStage) {
    // Both counters are read before anything is created, so the checks hold wherever the counters
    // happen to stand.
    const int32_t main = mixer()->GetMainBus()->GetHandle();
    const int32_t nextEffect = AudioEffect::handleSrc.load();
    int32_t bus = -1;
    ASSERT_EQ(ZZAL_BusCreate(&bus), 0);
    EXPECT_EQ(bus, main + 1);
    // The new bus's gain stage took an effect handle.
    EXPECT_EQ(Gain(1.0), nextEffect + 1);
    // Starts at 0 so that the first -1 must have been written by the call. Reading a slot outside
    // 0 to 7 succeeds and reports no effect, unlike clearing slot 8, which fails with 7.
    int32_t slot = 0;
    EXPECT_EQ(ZZAL_BusGetEffect(bus, 8, &slot), 0);
    EXPECT_EQ(slot, -1);
    EXPECT_EQ(ZZAL_BusGetEffect(bus, -1, &slot), 0);
    EXPECT_EQ(slot, -1);
}

TEST_F(Mixer, EntryPointFailures) {
    int32_t bus = -1, out = 0;
    ZZAL_BusCreate(&bus);
    const int32_t fx = Gain(1.0);
    double value = 0;
    struct Case {
        const char* name;
        std::function<zzal_result_t()> call;
        zzal_result_t code;
        const char* text;
    };
    // Code 3 goes with a null out pointer and 5 with a handle that maps to nothing. The two bad
    // slots differ: 8 gives 7, while -1 gives 4 with the same text as an empty slot.
    const Case cases[] = {
        {"create null", [] { return ZZAL_BusCreate(nullptr); }, 3, "A given parameter was nullptr\n"},
        {"free main", [] { return ZZAL_BusFree(0); }, 4, "Cannot free main audio bus\n"},
        {"free unknown", [] { return ZZAL_BusFree(9999); }, 5, "Handle did not map to an existing audio bus\n"},
        {"get unknown param", [&] { return ZZAL_BusGetParameter(bus, static_cast<ZZAL_BusParameter>(2), &value); }, 4,
         "Attempted to get unknown bus parameter\n"},
        {"set unknown param", [&] { return ZZAL_BusSetParameter(bus, static_cast<ZZAL_BusParameter>(2), 1); }, 4,
         "Attempted to set unknown bus parameter\n"},
        {"set effect unknown", [&] { return ZZAL_BusSetEffect(bus, 0, 9999); }, 5,
         "Handle did not map to an existing audio effect\n"},
        {"clear slot 8", [&] { return ZZAL_BusClearEffect(bus, 8); }, 7, "Attempted to clear a non-existent effect slot\n"},
        {"clear slot -1", [&] { return ZZAL_BusClearEffect(bus, -1); }, 4, "Attempted to clear an empty bus slot\n"},
        {"clear empty", [&] { return ZZAL_BusClearEffect(bus, 3); }, 4, "Attempted to clear an empty bus slot\n"},
        {"clear unknown bus", [] { return ZZAL_BusClearEffect(9999, 0); }, 5,
         "Handle did not map to an existing audio bus\n"},
        {"param unknown fx", [] { return ZZAL_EffectSetParam(9999, 1, 1); }, 5,
         "Handle did not map to an existing audio effect\n"},
        {"band unknown eq", [&] { return ZZAL_EQRegisterBand(9999, 0, fx); }, 5,
         "Handle did not map to an existing audio effect\n"},
        {"get effect null", [&] { return ZZAL_BusGetEffect(bus, 0, nullptr); }, 3, "A given parameter was nullptr\n"},
    };
    for (const Case& c : cases) {
        // Resets the error before each call, because several neighbouring cases expect the same
        // text and a message left over from the case before would satisfy the check.
        zzal::error::Set(0, "%s", "");
        EXPECT_EQ(c.call(), c.code) << c.name;
        EXPECT_STREQ(ZZAL_GetErrorMsg(), c.text) << c.name;
    }
    EXPECT_EQ(ZZAL_BusSetEffect(bus, 8, fx), 0);  // out of range: ignored
    // Slot 0 must still be empty: the ignored index 8 was not wrapped round to it.
    EXPECT_EQ(ZZAL_BusGetEffect(bus, 0, &out), 0);
    EXPECT_EQ(out, -1);

    // Without a mixer.
    AudioMixer* saved = g_pAudioMixer.exchange(nullptr);
    // The main bus is refused even with no mixer present, so that check comes first. Freeing
    // another bus then succeeds and does nothing, while creating or setting fails with 2.
    EXPECT_EQ(ZZAL_BusFree(0), 4);
    EXPECT_EQ(ZZAL_BusFree(bus), 0);
    EXPECT_EQ(ZZAL_BusCreate(&out), 2);
    EXPECT_STREQ(ZZAL_GetErrorMsg(), "Audio mixer has not been initialised\n");
    EXPECT_EQ(ZZAL_BusSetParameter(bus, ZZAL_BUS_GAIN, 1), 2);
    EXPECT_EQ(ZZAL_EffectSetParam(fx, 0, 1), 2);
    EXPECT_EQ(ZZAL_EffectFree(fx), 0);
    // The checks since the exchange are EXPECTs, which do not return early, so this restore is
    // always reached. An ASSERT there could leave the global null.
    g_pAudioMixer.store(saved);
    EXPECT_EQ(ZZAL_EffectSetParam(fx, 1, 0.5), 0);  // still there
}

TEST_F(Mixer, BypassAndGainParameters) {
    int32_t bus = -1;
    ZZAL_BusCreate(&bus);
    const std::shared_ptr<AudioEffect> fx = mixer()->GetFxWithHandle(Gain(1.0));
    // The two flags read the number differently. The bus behaves like value != 0, so -1 and NaN
    // bypass it; the effect behaves like value > 0, which both fail. The 0.0 after 0.25 also shows
    // that the flag is cleared again.
    struct Case {
        double value;
        bool busBypassed, effectBypassed;
    } cases[] = {{-1.0, true, false}, {NAN, true, false}, {0.25, true, true}, {0.0, false, false}, {2.0, true, true}};
    for (const Case& c : cases) {
        ZZAL_BusSetParameter(bus, ZZAL_BUS_BYPASS, c.value);
        double got = -1;
        ZZAL_BusGetParameter(bus, ZZAL_BUS_BYPASS, &got);
        EXPECT_EQ(got, c.busBypassed ? 1.0 : 0.0) << c.value;
        ZZAL_EffectSetParam(fx->GetHandle(), 0, c.value);
        EXPECT_EQ(fx->IsBypassed(), c.effectBypassed) << c.value;
    }
    ZZAL_BusSetParameter(bus, ZZAL_BUS_GAIN, 0.1);
    double gain = 0;
    ZZAL_BusGetParameter(bus, ZZAL_BUS_GAIN, &gain);
    // The gain is kept as a float, so 0.1 comes back as the widened 0.1f and not as the double
    // 0.1.
    EXPECT_EQ(gain, static_cast<double>(0.1f));
    ZZAL_BusSetParameter(bus, ZZAL_BUS_GAIN, -3);
    ZZAL_BusGetParameter(bus, ZZAL_BUS_GAIN, &gain);
    // The negative gain of -3 is held at 0.
    EXPECT_EQ(gain, 0.0);
}

TEST_F(Mixer, ABusRunsItsChainOnlyWithLinkedEmittersAndAlwaysReachesTheMainBus) {
    g_EmitterBusHooks = {RouteOf, Route};
    // The map is shared by the tests in this file and may still hold entries from an earlier one.
    g_routes.clear();
    int32_t handle = -1;
    ZZAL_BusCreate(&handle);
    AudioBus* bus = mixer()->GetBusWithHandle(handle);
    ZZAL_BusSetEffect(handle, 0, Gain(0.5));
    EXPECT_EQ(Pass(bus, 1.0f)[0], 1.0f);  // no emitters: chain skipped
    // An invented address, used just as a key. Nothing on this path may read through it.
    auto* emitter = reinterpret_cast<CEmitter*>(0x1000);
    mixer()->LinkEmitterToBus(emitter, bus);
    EXPECT_EQ(g_routes[emitter], bus);
    EXPECT_EQ(Pass(bus, 1.0f)[0], 0.5f);
    ZZAL_BusSetParameter(handle, ZZAL_BUS_BYPASS, 1);
    EXPECT_EQ(Pass(bus, 1.0f)[0], 1.0f);  // bypassed: unprocessed
    ZZAL_BusSetParameter(handle, ZZAL_BUS_BYPASS, 0);
    // Main bus gain and bypass apply to the sum of every bus.
    ZZAL_BusSetParameter(0 + mixer()->GetMainBus()->GetHandle(), ZZAL_BUS_GAIN, 0.25);
    // The bus chain runs first, 1 × 0.5, then the main bus adds its own 2 and scales the sum: 2.5
    // × 0.25 = 0.625.
    EXPECT_EQ(Pass(bus, 1.0f, 2.0f)[0], (0.5f + 2.0f) * 0.25f);
    ZZAL_BusSetParameter(mixer()->GetMainBus()->GetHandle(), ZZAL_BUS_BYPASS, 1);
    EXPECT_EQ(Pass(bus, 1.0f, 2.0f)[0], 2.5f);
    // Routed elsewhere, the bus stops at once.
    mixer()->LinkEmitterToMainBus(emitter);
    EXPECT_TRUE(bus->GetLinkedEmitters().empty());
    // The main bus is still bypassed here, so its gain of 0.25 does not show in the result.
    EXPECT_EQ(Pass(bus, 1.0f)[0], 1.0f);
    g_EmitterBusHooks = {};
}

TEST_F(Mixer, FreeingABusMovesItsEmittersToTheMainBus) {
    g_EmitterBusHooks = {RouteOf, Route};
    g_routes.clear();
    int32_t handle = -1;
    ZZAL_BusCreate(&handle);
    AudioBus* bus = mixer()->GetBusWithHandle(handle);
    AudioBus* main = mixer()->GetMainBus();
    auto* a = reinterpret_cast<CEmitter*>(0x10);
    auto* b = reinterpret_cast<CEmitter*>(0x20);
    auto* c = reinterpret_cast<CEmitter*>(0x30);
    main->LinkEmitter(a);  // already on the main bus as well
    // Links on the bus directly, not through the mixer, so that emitter a stays on the main bus as
    // well.
    for (CEmitter* e : {a, b, c}) bus->LinkEmitter(e);
    EXPECT_EQ(ZZAL_BusFree(handle), 0);
    EXPECT_EQ(mixer()->GetBusWithHandle(handle), nullptr);
    // Emitter a appears once although it was on both buses, and b and c follow in their old order.
    // The bus pointer must not be used after the free.
    EXPECT_EQ(main->GetLinkedEmitters(), (std::vector<CEmitter*>{a, b, c}));
    // Freeing also reports the new route through the hook.
    for (CEmitter* e : {a, b, c}) EXPECT_EQ(g_routes[e], main);
    g_EmitterBusHooks = {};
}

TEST_F(Mixer, AnEffectInTwoSlotsRunsTwiceAndOutlivesItsHandle) {
    AudioBus* main = mixer()->GetMainBus();
    const int32_t fx = Gain(0.5);
    ZZAL_BusSetEffect(main->GetHandle(), 2, fx);
    ZZAL_BusSetEffect(main->GetHandle(), 5, fx);
    // One pass through each slot: 1 × 0.5 × 0.5.
    EXPECT_EQ(Pass(main, 1.0f)[0], 0.25f);
    EXPECT_EQ(ZZAL_EffectFree(fx), 0);
    // Freeing removes the table entry alone; the slots keep the effect alive, and slot 5 still
    // reports the old handle below.
    EXPECT_EQ(mixer()->GetFxWithHandle(fx), nullptr);
    EXPECT_EQ(Pass(main, 1.0f)[0], 0.25f);  // still sounding from the slots
    int32_t out = -1;
    ZZAL_BusGetEffect(main->GetHandle(), 5, &out);
    EXPECT_EQ(out, fx);
    ZZAL_BusClearEffect(main->GetHandle(), 2);
    ZZAL_BusClearEffect(main->GetHandle(), 5);
    EXPECT_EQ(Pass(main, 1.0f)[0], 1.0f);
}

TEST_F(Mixer, DeviceChangesReachTheEffectsInTheTable) {
    const double params[3] = {0, 30000, 1};
    int32_t h = -1;
    ZZAL_EffectCreate(ZZAL_EFFECT_LPF2, params, &h);
    // The temporary shared_ptr ends with this line; the raw pointer stays valid because the effect
    // table still owns the effect.
    auto* lpf = dynamic_cast<BiquadEffect*>(mixer()->GetFxWithHandle(h).get());
    ASSERT_NE(lpf, nullptr);
    // The requested 30000 Hz is limited to 0.45 × 48000 = 21600.
    EXPECT_EQ(lpf->GetFrequency(), 21600.0);
    double before[5], after[5];
    lpf->GetCoefficients(before);
    // A new rate recalculates the coefficients but keeps the stored frequency, even though 21600
    // is above the new limit of 19845. The limit is applied when the parameter is set, as the last
    // check shows.
    mixer()->DeviceUpdated(ZZAL_DeviceProps{44100, 2});
    lpf->GetCoefficients(after);
    EXPECT_EQ(lpf->GetFrequency(), 21600.0);  // not limited again
    EXPECT_NE(before[0], after[0]);
    ZZAL_EffectSetParam(h, 1, 30000);
    EXPECT_EQ(lpf->GetFrequency(), 0.45 * 44100);
}

TEST_F(Mixer, BuffersGrowOnlyWhenADimensionOutgrowsThem) {
    AudioBuffer b;
    b.ExpandToFit(2, 100);
    float* first = b.GetData();
    b.Write(1, 99, 3.0f);
    EXPECT_EQ(b.Read(1, 99), 3.0f);
    // Two channels of 100 frames: channel 2 and frame 100 are the first indices outside, and
    // reading there gives 0.
    EXPECT_EQ(b.Read(2, 0), 0.0f);
    EXPECT_EQ(b.Read(0, 100), 0.0f);
    b.ExpandToFit(1, 50);  // fits: same memory, cleared
    EXPECT_EQ(b.GetData(), first);
    EXPECT_EQ(b.GetNumChannels(), 1);
    EXPECT_EQ(b.Read(0, 49), 0.0f);
    // Zero sizes are raised to one channel and one frame.
    b.ExpandToFit(0, 0);
    EXPECT_EQ(b.GetNumChannels(), 1);
    EXPECT_EQ(b.GetNumFrames(), 1);
}

}  // namespace
