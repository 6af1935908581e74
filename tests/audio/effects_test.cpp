// The twelve effect kinds run on buffers by hand.
#include "audio_fixture.h"

#include "audio/effects_filter.h"
#include "audio/effects_time.h"

#include <cmath>

using namespace audio_test;

namespace {

// Runs effect objects directly on hand-made float buffers, with no mixer or output device in
// between. Each test builds an effect through the factory, filters a buffer in place with Process,
// and compares the samples with values worked out from the parameters. Where the samples alone do
// not tell enough, the effect is cast to its concrete class and its limits or filter history are
// read. Slot 0 of the parameters is the bypass switch, and Process keeps state between calls, so
// the order and size of the blocks matter.
class Effects : public ::testing::Test {
protected:
    void SetUp() override { InstallDefaultHooks(); }

    // Pads the list with zeros to eight slots, so a test names just the leading parameters it
    // cares about: {0, 1000, 1, 4.0} reaches Create as those four followed by four zeros. The
    // device defaults to 48 kHz stereo; tests that depend on rate or channel count pass their own.
    static std::shared_ptr<AudioEffect> Make(ZZAL_EffectType type, std::vector<double> params,
                                             ZZAL_DeviceProps props = {48000, 2}) {
        params.resize(8, 0.0);
        return AudioEffect::Create(type, params.data(), props);
    }
    // The result is null when the effect is of another class, and it does not own the object: it
    // is good only while the shared pointer it came from keeps the effect alive.
    template <typename T>
    static T* As(const std::shared_ptr<AudioEffect>& e) {
        return dynamic_cast<T*>(e.get());
    }
};

// Samples are interleaved and every channel gets the same value. The rate is fixed at 48000, so
// 1000 Hz has a period of 48 frames and its crest falls exactly on frame 12.
std::vector<float> Sine(double freq, int frames, int channels = 1, double amplitude = 0.5) {
    std::vector<float> v(static_cast<size_t>(frames * channels));
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            v[static_cast<size_t>(f * channels + c)] = static_cast<float>(amplitude * std::sin(2 * M_PI * freq * f / 48000));
    return v;
}

// The start index counts samples, not frames. Callers use it to leave out the part where a filter
// is still settling.
float Peak(const std::vector<float>& v, size_t from) {
    float p = 0;
    for (size_t i = from; i < v.size(); ++i) p = std::max(p, std::fabs(v[i]));
    return p;
}

TEST_F(Effects, BiquadParametersAreClamped) {
    struct Case {
        ZZAL_EffectType type;
        double freq, q, gain;
        // The upper frequency limit is 0.45 of the sample rate, 0.45 * 48000 = 21600, and the
        // lower one is 10. A NaN ends at the lower limit, for frequency and Q alike. The low-pass
        // and high-pass rows report a gain of 1 whatever was passed, while the kinds that use gain
        // raise zero, negative and NaN values to 0.000001.
        double wantFreq, wantQ, wantGain;
    } cases[] = {
        {ZZAL_EFFECT_LPF2, 30000, 0, 0, 21600, 1, 1},
        {ZZAL_EFFECT_HPF2, 5, 500, 0, 10, 100, 1},
        {ZZAL_EFFECT_HPF2, NAN, NAN, 0, 10, 1, 1},
        {ZZAL_EFFECT_PEAKEQ, 1000, 2, 0, 1000, 2, 0.000001},
        {ZZAL_EFFECT_LOSHELF, 1000, 2, -3, 1000, 2, 0.000001},
        {ZZAL_EFFECT_HISHELF, 1000, 2, NAN, 1000, 2, 0.000001},
    };
    for (const Case& c : cases) {
        // Slots 1, 2 and 3 hold frequency, Q and gain.
        auto e = Make(c.type, {0, c.freq, c.q, c.gain});
        auto* b = As<BiquadEffect>(e);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->GetFrequency(), c.wantFreq) << c.type;
        EXPECT_EQ(b->GetQ(), c.wantQ) << c.type;
        EXPECT_EQ(b->GetGainParam(), c.wantGain) << c.type;
        // Parameter changes go through the same limits.
        e->UpdateParam(1, c.freq);
        e->UpdateParam(2, c.q);
        EXPECT_EQ(b->GetFrequency(), c.wantFreq) << c.type;
        EXPECT_EQ(b->GetQ(), c.wantQ) << c.type;
    }
}

TEST_F(Effects, PeakingBandOfGainOnePassesAndOfGainFourBoostsTheCentre) {
    auto flat = Make(ZZAL_EFFECT_PEAKEQ, {0, 1000, 1, 1.0});
    double k[5];
    // With a gain of one the numerator and denominator of the filter have to be the same: k[1]
    // equals k[3], k[2] equals k[4], and k[0] is exactly 1. The filter then cancels to a
    // pass-through, apart from float rounding.
    As<BiquadEffect>(flat)->GetCoefficients(k);
    EXPECT_EQ(k[0], 1.0);
    EXPECT_EQ(k[1], k[3]);
    EXPECT_EQ(k[2], k[4]);
    std::vector<float> in = Sine(440, 2000), out = in;
    flat->Process(out.data(), 1, 2000);
    for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out[i], in[i], 1e-6) << i;

    auto boost = Make(ZZAL_EFFECT_PEAKEQ, {0, 1000, 1, 4.0});
    out = Sine(1000, 9600, 1, 0.1);
    boost->Process(out.data(), 1, 9600);
    // The gain is a linear factor, not decibels: 0.1 * 4 = 0.4 at the centre frequency. Only the
    // second half of the buffer is measured, after the band has settled.
    EXPECT_NEAR(Peak(out, 4800), 0.4f, 0.004f);
}

TEST_F(Effects, LowPassKeepsAndHighPassRemovesASteadyLevel) {
    for (ZZAL_EffectType type : {ZZAL_EFFECT_LPF2, ZZAL_EFFECT_HPF2}) {
        auto e = Make(type, {0, 500, 1});
        // A constant level is a 0 Hz signal, which a low-pass hands on at full level and a
        // high-pass takes out. The 4800 frames are a tenth of a second, long enough for a 500 Hz
        // filter to settle within 1e-4, so only the last sample is checked.
        std::vector<float> dc(4800, 1.0f);
        e->Process(dc.data(), 1, 4800);
        EXPECT_NEAR(dc.back(), type == ZZAL_EFFECT_LPF2 ? 1.0f : 0.0f, 1e-4) << type;
    }
}

TEST_F(Effects, ABypassedBiquadPassesBitForBitAndKeepsItsHistory) {
    auto bypassed = Make(ZZAL_EFFECT_LPF2, {1, 2000, 2});
    // The twin differs only in not being bypassed. It sees the same input, so it shows what
    // history the bypassed filter should have built up.
    auto twin = Make(ZZAL_EFFECT_LPF2, {0, 2000, 2});
    std::vector<float> in = Sine(3000, 256, 2), a = in, b = in;
    bypassed->Process(a.data(), 2, 256);
    twin->Process(b.data(), 2, 256);
    EXPECT_EQ(a, in);
    // From here on both filters are active. Their outputs agree bit for bit only if the bypassed
    // one went on updating its history during the first block.
    bypassed->UpdateParam(0, 0);
    a = b = Sine(700, 64, 2);
    bypassed->Process(a.data(), 2, 64);
    twin->Process(b.data(), 2, 64);
    EXPECT_EQ(a, b);

    // Four channels, then stereo: slots 2 and 3 keep what the four-channel pass left.
    std::vector<float> four = Sine(500, 16, 4);
    twin->Process(four.data(), 4, 16);
    // Copied out before the stereo pass, so it can be compared afterwards. The last frame of the
    // four-channel sine is not zero, which is why this slot cannot be zero by chance.
    const float slot2 = As<BiquadEffect>(twin)->StateX1(2);
    EXPECT_NE(slot2, 0.0f);
    std::vector<float> two = Sine(900, 16, 2);
    twin->Process(two.data(), 2, 16);
    EXPECT_EQ(As<BiquadEffect>(twin)->StateX1(2), slot2);
}

TEST_F(Effects, EqualiserRunsItsBandsInSeriesAndBypassRestoresTheInput) {
    auto eq = Make(ZZAL_EFFECT_EQ, {0});
    auto* bands = As<EQEffect>(eq);
    std::vector<float> in = Sine(440, 128, 2), out = in;
    eq->Process(out.data(), 2, 128);
    EXPECT_EQ(out, in);  // no bands
    auto half = Make(ZZAL_EFFECT_GAIN, {0, 0.5});
    auto lpf = Make(ZZAL_EFFECT_LPF2, {0, 200, 1});
    bands->RegisterBand(0, half);
    // Slots 0 and 7 leave a gap between the bands; the empty slots in between must not stop the
    // later band from running.
    bands->RegisterBand(7, lpf);
    out = in;
    eq->Process(out.data(), 2, 128);
    EXPECT_NE(out, in);
    eq->UpdateParam(0, 1);
    // Taken while the equaliser is bypassed and before the next block, so that a changed value can
    // only come from the bands processing that block.
    const float before = As<BiquadEffect>(lpf)->StateX1(0);
    out = Sine(1000, 128, 2);
    const std::vector<float> dry = out;
    eq->Process(out.data(), 2, 128);
    EXPECT_EQ(out, dry);
    EXPECT_NE(As<BiquadEffect>(lpf)->StateX1(0), before);  // the bands ran
    // Drops the last strong reference the test holds. Registering a band does not keep it alive,
    // so the owner of a band has to hold on to it. The low-pass still runs below, hence the output
    // that differs from the dry signal.
    half.reset();  // an expired band is skipped
    eq->UpdateParam(0, 0);
    out = dry;
    eq->Process(out.data(), 2, 128);
    EXPECT_NE(out, dry);
}

// Positive and negative samples use different scales, as in signed integers: 2^(bits-1) - 1 above
// zero and 2^(bits-1) below. With 2 bits that is 1 and 2, so 0.6 rounds to 1, while -0.3 * 2 =
// -0.6 rounds to -1 and comes back as -0.5.
TEST_F(Effects, BitcrusherSteps) {
    struct Case {
        double resolution;
        float in, want;
    } cases[] = {
        {16, 0.5f, static_cast<float>(std::round(0.5 * 32767) / 32767)},
        {16, -0.5f, -0.5f},
        {2, 0.3f, 0.0f},
        {2, 0.6f, 1.0f},
        {2, -0.3f, -0.5f},
        {2, -0.9f, -1.0f},
        {2, -0.1f, 0.0f},
        {2, 3.0f, 1.0f},  // clipped to 1 first
    };
    for (const Case& c : cases) {
        auto e = Make(ZZAL_EFFECT_BITCRUSHER, {0, 1, 1, c.resolution, 1});
        float x = c.in;
        e->Process(&x, 1, 1);
        EXPECT_EQ(x, c.want) << c.resolution << " " << c.in;
    }
    // Factor 4 holds each crushed sample for four frames, across calls.
    auto e = Make(ZZAL_EFFECT_BITCRUSHER, {0, 1, 4, 16, 1});
    std::vector<float> v = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f};
    // The blocks of 3 and 6 frames split the first group of four, so the held sample and its
    // counter must outlive a call. If they were reset, the fourth frame would show 0.4 crushed
    // instead of 0.1.
    e->Process(v.data(), 1, 3);
    e->Process(v.data() + 3, 1, 6);
    // Multiplying by a double keeps the product from being rounded to float before std::round: 0.1
    // gives 3276.7, which becomes 3277.
    const float q1 = static_cast<float>(std::round(0.1f * 32767.0) / 32767);
    const float q5 = static_cast<float>(std::round(0.5f * 32767.0) / 32767);
    const float q9 = static_cast<float>(std::round(0.9f * 32767.0) / 32767);
    EXPECT_EQ(v, (std::vector<float>{q1, q1, q1, q1, q5, q5, q5, q5, q9}));
}

TEST_F(Effects, RampedValuesReachTheirTargetOnThe721stFrame) {
    RampedValue mix;
    mix.Init(0.0f);
    mix.SetTarget(1.0f);
    float previous = 0.0f;
    for (int frame = 1; frame <= 720; ++frame) {
        const float v = mix.Advance();
        // Each step is 1/720 of the way, and 720 frames at 48 kHz are 15 ms. The tolerance allows
        // for rounding in the summed steps; the exact target is only demanded on the call after
        // the ramp.
        ASSERT_NEAR(v - previous, 1.0f / 720, 1e-6) << frame;
        previous = v;
    }
    EXPECT_EQ(mix.Advance(), 1.0f);
    EXPECT_EQ(mix.Advance(), 1.0f);

    SmoothedValue s;
    s.Init(0.0);
    s.SetTarget(1.0);
    // Starting from 0 with a target of 1, the first smoothed step is the target's weight itself,
    // so the value has to equal the constant exactly.
    EXPECT_EQ(s.Advance(), SmoothedValue::kB);
}

TEST_F(Effects, DelayIsOneSampleLateAtTimeZeroAndFiveSecondsPlusOneAtTheMost) {
    for (double seconds : {0.0, 5.0}) {
        auto e = Make(ZZAL_EFFECT_DELAY, {0, seconds, 0, 1}, {48000, 1});
        // The echo comes back one frame later than the time asked for: frame 1 for 0 s and frame
        // 240001 for 5 s.
        const size_t late = static_cast<size_t>(seconds * 48000) + 1;
        std::vector<float> v(late + 5, 0.0f);
        v[0] = 1.0f;
        for (size_t at = 0; at < v.size(); at += 4800) {
            // The buffer is fed in blocks of 4800. For 5 s it holds 240006 frames, which makes 50
            // full blocks and a last one of 6, and the echo lies in that last one.
            const int32_t n = static_cast<int32_t>(std::min<size_t>(4800, v.size() - at));
            e->Process(v.data() + at, 1, n);
        }
        for (size_t i = 0; i < v.size(); ++i) {
            if (v[i] != 0.0f) {
                // With no feedback and a fully wet mix, the single echo is the only sample allowed
                // to be non-zero.
                EXPECT_EQ(i, late) << seconds;
            }
        }
        EXPECT_EQ(v[late], 1.0f) << seconds;
        // The line is sized for the longest delay, 5 * 48000 + 1 frames, whatever time is set.
        EXPECT_EQ(As<DelayEffect>(e)->Line().GetNumFrames(), 240001);
    }
}

TEST_F(Effects, DelayWithMoreChannelsThanItsLineEchoesOnlyTheChannelsItHas) {
    auto e = Make(ZZAL_EFFECT_DELAY, {0, 0, 0, 1}, {48000, 1});
    std::vector<float> v = {1, 1, 0, 0, 0, 0};  // stereo into a mono line
    e->Process(v.data(), 2, 3);
    // The left impulse moves from frame 0 to frame 1, index 2. The right channel has no line to
    // echo from, and the fully wet mix removes its dry signal, so it is silent.
    EXPECT_EQ(v, (std::vector<float>{0, 0, 1, 0, 0, 0}));
    // After a device change the line is silent; the position stays.
    auto* d = As<DelayEffect>(e);
    const int32_t p = d->Line().Positions()[0];
    e->DeviceUpdated({44100, 1});
    EXPECT_EQ(d->Line().Positions()[0], p);
    // 5 * 44100 + 1: the length follows the new rate, while the channel count is unchanged.
    EXPECT_EQ(d->Line().GetNumFrames(), 220501);
    // Only the channel count changes this time, and that puts the positions back to the start.
    e->DeviceUpdated({44100, 2});
    EXPECT_EQ(d->Line().Positions()[0], 0);
}

TEST_F(Effects, ReverbTuningsMixAndChannelCount) {
    auto e = Make(ZZAL_EFFECT_REVERB1, {0, 1, 1, 1}, {48000, 2});
    auto* r = As<Reverb1Effect>(e);
    // The lengths match Freeverb's tunings for 44100 Hz, scaled to the device rate and rounded:
    // 1116 * 48000 / 44100 = 1214.7 gives 1215. The second channel is 23 frames longer before
    // scaling, 1139 giving 1240, which keeps the two sides from sounding alike.
    EXPECT_EQ(r->CombOf(0, 0).length, 1215);
    EXPECT_EQ(r->CombOf(1, 0).length, 1240);
    EXPECT_EQ(r->AllPassOf(0, 3).length, 245);
    EXPECT_EQ(r->AllPassOf(1, 0).length, 630);
    EXPECT_NEAR(r->CombOf(0, 0).feedback, 0.98f, 1e-7);
    EXPECT_EQ(r->CombOf(1, 7).damp, 0.4f);
    EXPECT_EQ(r->AllPassOf(0, 0).feedback, 0.5f);
    EXPECT_EQ(r->AllocatedChannels(), 2);
    EXPECT_EQ(r->CombOf(2, 0).buffer, nullptr);

    std::vector<float> v(9600, 0.0f);
    v[0] = v[1] = 1.0f;
    e->Process(v.data(), 2, 4800);
    EXPECT_EQ(v[0], 0.0f);  // wet only: the network has not answered yet
    // The start index 2000 is frame 1000, ahead of the first comb's answer after 1215 frames.
    EXPECT_GT(Peak(v, 2000), 0.0f);

    auto dry = Make(ZZAL_EFFECT_REVERB1, {0, 0.5, 0.5, 0}, {48000, 2});
    std::vector<float> in = Sine(440, 4800, 2), out = in;
    dry->Process(out.data(), 2, 4800);
    EXPECT_EQ(out, in);

    // Eight channels allocated, a stereo buffer: never more than the buffer holds.
    auto wide = Make(ZZAL_EFFECT_REVERB1, {0, 0.5, 0.5, 1}, {48000, 8});
    // Exactly 64 stereo frames, so an effect that went by its eight allocated channels would run
    // past the end.
    std::vector<float> stereo(2 * 64, 0.5f);
    wide->Process(stereo.data(), 2, 64);
    // A device change to fewer channels frees the rest.
    wide->DeviceUpdated({48000, 2});
    EXPECT_EQ(As<Reverb1Effect>(wide)->AllocatedChannels(), 2);
    EXPECT_EQ(As<Reverb1Effect>(wide)->CombOf(5, 0).buffer, nullptr);
    wide->DeviceUpdated({96000, 2});
    EXPECT_EQ(As<Reverb1Effect>(wide)->CombOf(0, 0).length, 2429);
}

TEST_F(Effects, TremoloShapesAndPhaseOffset) {
    struct Case {
        double shape;
        double gainAtQuarter;  // the LFO's value a quarter of a second in
    } cases[] = {{0, 0.75}, {1, 0.25}, {3, 0.0}, {4, 0.5}, {7, 0.5}, {-1, 0.75}};
    for (const Case& c : cases) {
        auto e = Make(ZZAL_EFFECT_TREMOLO, {0, 1, 1, 0, c.shape}, {48000, 1});
        // At 1 Hz a cycle is 48000 frames, so index 12000 is a quarter of the way through and the
        // buffer needs 12001 frames. The input is all ones, which makes each output sample the
        // gain itself.
        std::vector<float> v(12001, 1.0f);
        e->Process(v.data(), 1, 12001);
        EXPECT_NEAR(v[12000], c.gainAtQuarter, 1e-6) << c.shape;
    }
    // The square mutes the first half of each second; odd channels with offset 0.5 are in antiphase.
    auto e = Make(ZZAL_EFFECT_TREMOLO, {0, 1, 1, 0.5, 3}, {48000, 2});
    std::vector<float> v(2 * 48000, 1.0f);
    e->Process(v.data(), 2, 48000);
    EXPECT_EQ(v[2 * 1000], 0.0f);
    EXPECT_EQ(v[2 * 1000 + 1], 1.0f);
    EXPECT_EQ(v[2 * 30000], 1.0f);
    EXPECT_EQ(v[2 * 30000 + 1], 0.0f);
    // Fifty frames before the half-second edge the square is already on its way up: it crosses
    // over a short slope instead of jumping, which would click.
    EXPECT_GT(v[2 * 23950], 0.0f);
    EXPECT_LT(v[2 * 23950], 1.0f);
}

TEST_F(Effects, CompressorSettlesAtThreeQuartersOfTheOvershootRemoved) {
    auto e = Make(ZZAL_EFFECT_COMPRESSOR, {0, 1, 0.5, 4, 0.05, 0.25, 1});
    std::vector<float> v(96000, 1.0f);
    e->Process(v.data(), 1, 96000);
    // Above the threshold the level is divided by the ratio in the logarithmic domain: 0.5 * (1 /
    // 0.5)^(1/4) = 0.5^0.75, about 0.595. Two seconds are many times the attack of 0.05 s, so the
    // last sample is settled.
    EXPECT_NEAR(v.back(), std::pow(0.5, 0.75), 1e-4);

    auto clamped = Make(ZZAL_EFFECT_COMPRESSOR, {0, 1, 0, 0.5, 5, 0, 1});
    auto* k = As<CompressorEffect>(clamped);
    EXPECT_EQ(k->Threshold(), 0.001);
    EXPECT_EQ(k->Ratio(), 1.0);
    EXPECT_EQ(k->Attack(), 0.1);
    EXPECT_EQ(k->Release(), 0.01);
    clamped->UpdateParam(2, NAN);
    // The NaN comes first to show that it leaves nothing behind: the next value is still taken and
    // limited to 1.
    clamped->UpdateParam(2, 7);
    EXPECT_EQ(k->Threshold(), 1.0);

    // Bypassed, the buffer is left as it was.
    auto quiet = Make(ZZAL_EFFECT_COMPRESSOR, {1, 2, 0.5, 4, 0.05, 0.25, 3});
    std::vector<float> in = Sine(300, 480), out = in;
    quiet->Process(out.data(), 1, 480);
    EXPECT_EQ(out, in);
}

TEST_F(Effects, GainStage) {
    auto e = Make(ZZAL_EFFECT_GAIN, {0, 2});
    std::vector<float> v = {0.25f, -0.5f, 1.0f};
    e->Process(v.data(), 3, 1);
    // The last sample reaches 2.0: the gain stage does not clip to the range -1 to 1.
    EXPECT_EQ(v, (std::vector<float>{0.5f, -1.0f, 2.0f}));
    e->UpdateParam(1, -4);
    EXPECT_EQ(As<GainEffect>(e)->GetGain(), 0.0);
    // The gain is 0 at this point, so the samples survive the next call only because of the
    // bypass.
    e->UpdateParam(0, 1);
    e->Process(v.data(), 3, 1);
    EXPECT_EQ(v, (std::vector<float>{0.5f, -1.0f, 2.0f}));
    // Twelve is one past the last kind, as they count from zero; the factory answers null for it.
    EXPECT_EQ(AudioEffect::Create(static_cast<ZZAL_EffectType>(12), std::vector<double>(8).data(), {48000, 2}),
              nullptr);
}

}  // namespace
