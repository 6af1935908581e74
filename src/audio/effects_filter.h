// The equalisation effects: the second-order filters (high-pass, low-pass,
// peaking band, low and high shelves) and the eight-band equaliser that runs
// other effects as its bands in series.
#pragma once

#include "audio/audio_effect.h"
#include "audio/zzal_common.h"

// The shared part of the five second-order filters: coefficients (divided by a0)
// and per-channel history for up to 8 channels.
class BiquadEffect : public AudioEffect {
public:
    void Process(float* buffer, int32_t channels, int32_t frames) override;
    void DeviceUpdated(const ZZAL_DeviceProps& props) override;
    void UpdateParam(int32_t index, double value) override;

    double GetFrequency() const { return m_freq.load(std::memory_order_relaxed); }
    double GetQ() const { return m_q.load(std::memory_order_relaxed); }
    double GetGainParam() const { return m_gain.load(std::memory_order_relaxed); }
    // b0, b1, b2, a1, a2.
    void GetCoefficients(double out[5]) const;
    float StateX1(int channel) const { return m_x1[channel]; }

protected:
    BiquadEffect(ZZAL_EffectType kind, const double* params, const ZZAL_DeviceProps& props);
    void Recompute();

private:
    VQ_AUDIO_FMA_CLONES void Run(float* buffer, int32_t n, int32_t frames, bool bypassed);
    ZZAL_EffectType m_kind;
    std::atomic<int32_t> m_sampleRate{0};
    std::atomic<double> m_freq{10.0};
    std::atomic<double> m_q{1.0};
    std::atomic<double> m_gain{1.0};
    std::atomic<double> m_b0{1}, m_b1{0}, m_b2{0}, m_a1{0}, m_a2{0};
    float m_x1[8] = {}, m_x2[8] = {}, m_y1[8] = {}, m_y2[8] = {};
};

class HPF2Effect : public BiquadEffect {
public:
    HPF2Effect(const double* params, const ZZAL_DeviceProps& props) : BiquadEffect(ZZAL_EFFECT_HPF2, params, props) {}
};
class LPF2Effect : public BiquadEffect {
public:
    LPF2Effect(const double* params, const ZZAL_DeviceProps& props) : BiquadEffect(ZZAL_EFFECT_LPF2, params, props) {}
};
class PeakEQEffect : public BiquadEffect {
public:
    PeakEQEffect(const double* params, const ZZAL_DeviceProps& props)
        : BiquadEffect(ZZAL_EFFECT_PEAKEQ, params, props) {}
};
class LoShelfEffect : public BiquadEffect {
public:
    LoShelfEffect(const double* params, const ZZAL_DeviceProps& props)
        : BiquadEffect(ZZAL_EFFECT_LOSHELF, params, props) {}
};
class HiShelfEffect : public BiquadEffect {
public:
    HiShelfEffect(const double* params, const ZZAL_DeviceProps& props)
        : BiquadEffect(ZZAL_EFFECT_HISHELF, params, props) {}
};

class EQEffect : public AudioEffect {
public:
    explicit EQEffect(const double* params);
    void DeviceUpdated(const ZZAL_DeviceProps&) override {}
    void Process(float* buffer, int32_t channels, int32_t frames) override;
    void UpdateParam(int32_t index, double value) override;
    // Called with the mixer lock held (the render thread reads the bands).
    void RegisterBand(int32_t index, const std::shared_ptr<AudioEffect>& band);

private:
    std::weak_ptr<AudioEffect> m_bands[8];
    AudioBuffer m_dry;
};
