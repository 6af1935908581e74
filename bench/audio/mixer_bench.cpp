// The mixer: nanoseconds per output frame and the share of one core it needs in
// real time, for 1, 16, 64 and 128 voices of mono 16-bit 44.1 kHz sound mixed to
// 48 kHz stereo with panning and gain ramps on every block, with and without a
// main bus of eight effects; and each effect's cost per sample beside a plain
// direct-form biquad loop in the same run.
//
// Blocks are rendered through the offline output unit, so the figures are the
// engine's own work and no device's.
#include "audio/al_core.h"
#include "audio/al_device.h"
#include "audio/audio_mixer.h"
#include "audio/effects_filter.h"
#include "audio/effects_time.h"
#include "audio/output_unit.h"
#include "audio/zzal_common.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr uint32_t kBlock = 1024;

void DiscardLog(int, const char*) {}

void InstallHooks() {
    ZZAL_SetAllocatorFunctions(nullptr);
    ZZAL_SetFilesystemFunctions(nullptr);
    ZZAL_SetMutexFunctions(nullptr);
    ZZAL_SetThreadFunctions(nullptr);
    static const ZZAL_LogFunctions kQuiet = {DiscardLog};
    ZZAL_SetLogFunctions(&kQuiet);
}

// Two seconds of a mono 16-bit tone with some noise, shared by every voice.
const std::vector<int16_t>& Pcm() {
    static std::vector<int16_t> pcm = [] {
        std::vector<int16_t> v(88200);
        uint32_t seed = 1;
        for (size_t i = 0; i < v.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            const double noise = static_cast<double>(seed >> 16) / 65536.0 - 0.5;
            v[i] = static_cast<int16_t>(6000.0 * std::sin(i * 0.0626) + 2000.0 * noise);
        }
        return v;
    }();
    return pcm;
}

struct Engine {
    ALCdevice_struct* device = nullptr;
    ALCcontext_struct* context = nullptr;
    std::vector<uint32_t> sources;

    Engine(int voices, bool effects) {
        InstallHooks();
        OutputUnit_SelectBackend(OutputBackend::Offline);
        OfflineOutput_Configure(2, 48000.0);
        device = zzalcOpenDevice();
        context = zzalcCreateContext(device);
        zzalcMakeContextCurrent(context);
        g_pAudioMixer.store(new AudioMixer());
        const std::vector<int16_t>& pcm = Pcm();
        uint32_t buffer = 0;
        zzalGenBuffers(1, &buffer);
        zzalBufferData(buffer, 0x1101, pcm.data(), static_cast<int32_t>(pcm.size() * 2), 44100);
        sources.resize(static_cast<size_t>(voices));
        zzalGenSources(voices, sources.data());
        for (int i = 0; i < voices; ++i) {
            const uint32_t s = sources[static_cast<size_t>(i)];
            zzalSourcei(s, 0x1009, static_cast<int32_t>(buffer));
            zzalSourcei(s, 0x1007, 1);
            const float angle = static_cast<float>(i) * 0.7f;
            zzalSource3f(s, 0x1004, 3.0f * std::cos(angle), 0.0f, 3.0f * std::sin(angle));
            zzalSourcef(s, 0x1003, 0.9f + 0.002f * static_cast<float>(i));
            zzalSourcePlay(s);
        }
        if (effects) AddEffects();
    }

    static void AddEffects() {
        struct Fx {
            ZZAL_EffectType type;
            std::vector<double> params;
        } chain[8] = {
            {ZZAL_EFFECT_HPF2, {0, 40, 1}},
            {ZZAL_EFFECT_LOSHELF, {0, 200, 1, 1.5}},
            {ZZAL_EFFECT_PEAKEQ, {0, 1000, 2, 0.8}},
            {ZZAL_EFFECT_HISHELF, {0, 6000, 1, 1.2}},
            {ZZAL_EFFECT_LPF2, {0, 15000, 1}},
            {ZZAL_EFFECT_COMPRESSOR, {0, 1, 0.5, 4, 0.01, 0.1, 1}},
            {ZZAL_EFFECT_DELAY, {0, 0.25, 0.3, 0.2}},
            {ZZAL_EFFECT_REVERB1, {0, 0.6, 0.4, 0.25}},
        };
        const int32_t main = g_pAudioMixer.load()->GetMainBus()->GetHandle();
        for (int slot = 0; slot < 8; ++slot) {
            int32_t h = -1;
            ZZAL_EffectCreate(chain[slot].type, chain[slot].params.data(), &h);
            ZZAL_BusSetEffect(main, slot, h);
        }
    }

    ~Engine() {
        zzalcCloseDevice(device);
        delete g_pAudioMixer.exchange(nullptr);
        zzalcMakeContextCurrent(nullptr);
        zzalcDestroyContext(context);
    }
};

void BM_Mixer(benchmark::State& state) {
    const int voices = static_cast<int>(state.range(0));
    const bool effects = state.range(1) != 0;
    Engine engine(voices, effects);
    std::vector<float> out(kBlock * 2);
    uint64_t block = 0;
    for (auto _ : state) {
        // A gain change on every voice every block keeps every ramp running (set
        // straight on the sources: the id lookups of the flat calls are not the mixer's cost).
        const float gain = (block++ & 1) != 0 ? 0.8f : 1.0f;
        {
            zzal::lock_guard guard(engine.context->lock);
            for (ALsource* s : engine.context->sources) s->targetGain = gain;
        }
        OfflineOutput_Render(out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    const double frames = static_cast<double>(state.iterations()) * kBlock;
    state.counters["ns_per_frame"] = benchmark::Counter(frames * 1e-9, benchmark::Counter::kIsRate |
                                                                           benchmark::Counter::kInvert);
    // Seconds of CPU per second of sound, as a percentage of one core.
    state.counters["core_pct"] =
        benchmark::Counter(frames / 48000.0 / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Mixer)
    ->ArgNames({"voices", "effects"})
    ->ArgsProduct({{1, 16, 64, 128}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// ---- each effect against a plain biquad loop ----

std::vector<float> StereoBlock() {
    std::vector<float> v(kBlock * 2);
    for (size_t i = 0; i < v.size(); ++i) v[i] = 0.3f * std::sin(static_cast<float>(i) * 0.01f);
    return v;
}

void SetPerSample(benchmark::State& state) {
    const double samples = static_cast<double>(state.iterations()) * kBlock * 2;
    state.counters["ns_per_sample"] =
        benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Effect(benchmark::State& state) {
    InstallHooks();
    const auto type = static_cast<ZZAL_EffectType>(state.range(0));
    static const double kParams[12][8] = {
        {0, 1, 4, 8, 0.7}, {0, 0.25, 0.4, 0.5}, {0, 0.8}, {0, 200, 2}, {0, 2000, 2}, {0, 0.7, 0.4, 0.5},
        {0, 4, 0.7, 0.2, 2}, {0, 1000, 2, 2}, {0, 5000, 1, 1.5}, {0, 150, 1, 1.5}, {0}, {0, 1, 0.2, 4, 0.01, 0.1, 1},
    };
    std::shared_ptr<AudioEffect> effect = AudioEffect::Create(type, kParams[type], ZZAL_DeviceProps{48000, 2});
    std::shared_ptr<AudioEffect> bands[8];
    if (type == ZZAL_EFFECT_EQ) {
        // The script equaliser's eight bands.
        const ZZAL_EffectType kinds[8] = {ZZAL_EFFECT_HPF2,   ZZAL_EFFECT_LOSHELF, ZZAL_EFFECT_PEAKEQ, ZZAL_EFFECT_PEAKEQ,
                                          ZZAL_EFFECT_PEAKEQ, ZZAL_EFFECT_PEAKEQ,  ZZAL_EFFECT_HISHELF, ZZAL_EFFECT_LPF2};
        for (int b = 0; b < 8; ++b) {
            bands[b] = AudioEffect::Create(kinds[b], kParams[kinds[b]], ZZAL_DeviceProps{48000, 2});
            static_cast<EQEffect*>(effect.get())->RegisterBand(b, bands[b]);
        }
    }
    std::vector<float> block = StereoBlock();
    for (auto _ : state) {
        effect->Process(block.data(), 2, static_cast<int32_t>(kBlock));
        benchmark::DoNotOptimize(block.data());
    }
    SetPerSample(state);
}
BENCHMARK(BM_Effect)
    ->ArgName("kind")
    ->DenseRange(0, 11)
    ->Unit(benchmark::kMicrosecond);

// The reference: one direct-form I biquad over the same stereo block, in double.
void BM_PlainBiquad(benchmark::State& state) {
    const double b0 = 0.2, b1 = 0.4, b2 = 0.2, a1 = -0.5, a2 = 0.3;
    double x1[2] = {}, x2[2] = {}, y1[2] = {}, y2[2] = {};
    std::vector<float> block = StereoBlock();
    for (auto _ : state) {
        for (uint32_t f = 0; f < kBlock; ++f) {
            for (int c = 0; c < 2; ++c) {
                const double x = block[f * 2 + c];
                const double y = b0 * x + b1 * x1[c] + b2 * x2[c] - a1 * y1[c] - a2 * y2[c];
                x2[c] = x1[c];
                x1[c] = x;
                y2[c] = y1[c];
                y1[c] = y;
                block[f * 2 + c] = static_cast<float>(y);
            }
        }
        benchmark::DoNotOptimize(block.data());
    }
    SetPerSample(state);
}
BENCHMARK(BM_PlainBiquad)->Unit(benchmark::kMicrosecond);

}  // namespace
