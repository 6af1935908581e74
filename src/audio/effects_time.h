// The time, dynamics and modulation effects: bitcrusher, feedback delay, comb
// and all-pass reverb, tremolo over a wavetable oscillator, peak compressor.
// The gain stage is in audio_effect.h.
#pragma once

#include "audio/audio_effect.h"

// Lowers the sample rate by holding frames and the bit depth by rounding. The hold counts frames
// and has room for eight channels, so a device change needs no work.
class BitcrusherEffect : public AudioEffect {
public:
    explicit BitcrusherEffect(const double* params);
    void DeviceUpdated(const ZZAL_DeviceProps&) override {}
    void Process(float* buffer, int32_t channels, int32_t frames) override;
    void UpdateParam(int32_t index, double value) override;

private:
    VQ_AUDIO_FMA_CLONES void Run(float* buffer, int32_t channels, int32_t frames);
    SmoothedValue m_gain;
    std::atomic<int32_t> m_factor{1};
    std::atomic<int32_t> m_resolution{16};
    RampedValue m_mix;
    // Last value taken per channel, after the gain. It outlives a Process call, so a hold can span
    // two blocks.
    double m_held[8] = {};
    // Position within the current hold, shared by all channels; 0 means that new input is taken.
    int32_t m_counter = 0;
};

// Feeds each channel's delayed signal back into its own track of one shared line. The delay time
// can fall between two frames and is then interpolated.
class DelayEffect : public AudioEffect {
public:
    DelayEffect(const double* params, const ZZAL_DeviceProps& props);
    void DeviceUpdated(const ZZAL_DeviceProps& props) override;
    void Process(float* buffer, int32_t channels, int32_t frames) override;
    void UpdateParam(int32_t index, double value) override;
    const DelayLine& Line() const { return m_line; }

private:
    RampedValue m_time, m_feedback, m_mix;
    DelayLine m_line;
    // Turns the delay time into frames. DeviceUpdated sets it together with the size requested for
    // the line, and the two have to match.
    int32_t m_sampleRate = 0;
};

// Sums eight parallel combs per channel and sends the result through four all-passes in series. It
// owns the raw sample buffers of these filters, which come from zzal::malloc and go back through
// zzal::free.
class Reverb1Effect : public AudioEffect {
public:
    Reverb1Effect(const double* params, const ZZAL_DeviceProps& props);
    ~Reverb1Effect() override;
    void DeviceUpdated(const ZZAL_DeviceProps& props) override;
    void Process(float* buffer, int32_t channels, int32_t frames) override;
    void UpdateParam(int32_t index, double value) override;

    // A ring of samples with a low-pass in its feedback path. A length of 0 means there is no
    // buffer; otherwise index stays below length.
    struct Comb {
        float* buffer = nullptr;
        int32_t length = 0, index = 0;
        // store is the low-pass memory, and damp and dampComplement add up to 1, so damping does
        // not change the level of a steady signal.
        float damp = 0, dampComplement = 0, feedback = 0, store = 0;
    };
    struct AllPass {
        float* buffer = nullptr;
        int32_t length = 0, index = 0;
        float feedback = 0;
    };
    const Comb& CombOf(int channel, int k) const { return m_combs[channel][k]; }
    const AllPass& AllPassOf(int channel, int k) const { return m_allPasses[channel][k]; }
    float Room() const { return m_room.load(std::memory_order_relaxed); }
    float Damp() const { return m_damp.load(std::memory_order_relaxed); }
    int32_t AllocatedChannels() const { return m_channels; }

private:
    VQ_AUDIO_FMA_CLONES void Run(float* buffer, int32_t channels, int32_t frames);
    void AllocateChannel(int32_t channel, int32_t rate);
    void FreeChannel(int32_t channel);
    void TuneChannel(int32_t channel, float room, float damp);

    Comb m_combs[8][8];
    AllPass m_allPasses[8][4];
    RampedValue m_mix;
    // Already scaled: 0.7 is the comb feedback that a room parameter of 0 stands for.
    std::atomic<float> m_room{0.7f};
    std::atomic<float> m_damp{0.0f};
    // The room and damp last written into the combs (the render thread applies changes).
    float m_appliedRoom = 0.7f;
    float m_appliedDamp = 0.0f;
    int32_t m_rate = 0;
    // Channels 0 up to this count have filters. DeviceUpdated compares it and the rate with the
    // new device to decide what to build or free.
    int32_t m_channels = 0;
};

// Reads one of five shared 512-entry tables at a phase counted in cycles, from 0 up to but not
// including 1. Each Read moves the phase one sample on.
class WavetableLFO {
public:
    WavetableLFO();
    void SetFs(int32_t rate);
    void SetFreq(double frequency);
    void SetShape(int32_t shape);
    double GetPhase() const { return m_phase; }
    void SetPhase(double phase, bool addOffset);
    void SetPhaseOffset(double offset);
    double Read();

    // Shared by all oscillators and filled by the first constructor; a null entry means its
    // allocation failed.
    static double* wavetables[5];
    static bool initialisedWavetables;

private:
    int32_t m_rate = 48000;
    int32_t m_shape = 0;
    double m_freq = 1.0;
    double m_phase = 0.0;
    double m_increment = 0.0;
    // Already contained in m_phase. It is kept so that a new offset can be applied as a
    // difference.
    double m_offset = 0.0;
};

// Gives each of up to eight channels its own oscillator. They share rate and shape, and the odd
// channels are shifted by the phase offset.
class TremoloEffect : public AudioEffect {
public:
    TremoloEffect(const double* params, const ZZAL_DeviceProps& props);
    void DeviceUpdated(const ZZAL_DeviceProps& props) override;
    void Process(float* buffer, int32_t channels, int32_t frames) override;
    void UpdateParam(int32_t index, double value) override;

private:
    VQ_AUDIO_FMA_CLONES void Run(float* buffer, int32_t channels, int32_t frames);
    void ApplyPending();
    SmoothedValue m_intensity;
    WavetableLFO m_lfos[8];
    std::atomic<double> m_rate{1.0}, m_offset{0.0};
    std::atomic<int32_t> m_shape{0};
    // Values the oscillators currently use; ApplyPending compares them with the atomics above.
    double m_appliedRate = 1.0, m_appliedOffset = 0.0;
    int32_t m_appliedShape = 0;
};

// Holds coefficients only. The caller keeps the running value and passes it back in as previous.
class AttRelEnvelope {
public:
    AttRelEnvelope(int32_t rate, double attack, double release);
    void SetAtt(double seconds);
    void SetRel(double seconds);
    double Process(double input, double previous) const;

private:
    double m_attCoef;
    int32_t m_attRate;
    double m_relCoef;
    int32_t m_relRate;
    double m_attack;
    double m_release;
};

// Measures how far the loudest channel exceeds the threshold in decibels, smooths that with the
// envelope and lowers all channels by the same factor.
class CompressorEffect : public AudioEffect {
public:
    CompressorEffect(const double* params, const ZZAL_DeviceProps& props);
    void DeviceUpdated(const ZZAL_DeviceProps&) override {}
    void Process(float* buffer, int32_t channels, int32_t frames) override;
    void UpdateParam(int32_t index, double value) override;
    double Threshold() const { return m_threshold.load(); }
    double Ratio() const { return m_ratio.load(); }
    double Attack() const { return m_attack.load(); }
    double Release() const { return m_release.load(); }

private:
    VQ_AUDIO_FMA_CLONES void Run(float* buffer, int32_t channels, int32_t frames);
    SmoothedValue m_inGain;
    std::atomic<double> m_threshold{1.0}, m_ratio{1.0}, m_attack{0.05}, m_release{0.25};
    SmoothedValue m_outGain;
    // The smoothed overshoot in decibels from the last frame, 0 when the signal has stayed below
    // the threshold.
    double m_previous = 0.0;
    AttRelEnvelope m_envelope;
    // 20 × log10 of the threshold it was computed for.
    double m_thresholdFor = -1.0;
    double m_thresholdDb = 0.0;
};
