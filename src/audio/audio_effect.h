// The effect base, the effect kinds, the interleaved float buffers effects work
// on, and the gain stage every bus ends with. Parameters are written by the game
// thread while the render thread processes, so every value a parameter change
// touches is an atomic word; ramps and smoothers pick up a new target on the
// render thread.
#pragma once

#include "audio/engine_links.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>

// The effects' fused multiply-adds are single instructions where the processor
// has them; elsewhere the library's fma gives the same, exactly rounded, results.
// ThreadSanitizer cannot run the clones' resolvers (they run before it starts).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define VQ_AUDIO_FMA_CLONES __attribute__((target_clones("fma", "default")))
#else
#define VQ_AUDIO_FMA_CLONES
#endif

enum ZZAL_EffectType : int32_t {
    ZZAL_EFFECT_BITCRUSHER = 0,
    ZZAL_EFFECT_DELAY = 1,
    ZZAL_EFFECT_GAIN = 2,
    ZZAL_EFFECT_HPF2 = 3,
    ZZAL_EFFECT_LPF2 = 4,
    ZZAL_EFFECT_REVERB1 = 5,
    ZZAL_EFFECT_TREMOLO = 6,
    ZZAL_EFFECT_PEAKEQ = 7,
    ZZAL_EFFECT_HISHELF = 8,
    ZZAL_EFFECT_LOSHELF = 9,
    ZZAL_EFFECT_EQ = 10,
    ZZAL_EFFECT_COMPRESSOR = 11,
};

// A growable channels-by-frames float buffer, interleaved.
class AudioBuffer {
public:
    AudioBuffer() = default;
    ~AudioBuffer();
    AudioBuffer(const AudioBuffer&) = delete;
    AudioBuffer& operator=(const AudioBuffer&) = delete;

    virtual void ExpandToFit(int32_t channels, int32_t frames);
    float* GetData() const { return m_data; }
    int32_t GetNumChannels() const { return m_channels; }
    int32_t GetNumFrames() const { return m_frames; }
    float Read(int32_t channel, int32_t frame) const;
    void Write(int32_t channel, int32_t frame, float value);

protected:
    float* m_data = nullptr;
    int32_t m_capacityChannels = 0;
    int32_t m_capacityFrames = 0;
    int32_t m_channels = 0;
    int32_t m_frames = 0;
};

// A buffer with a write position per channel.
class DelayLine : public AudioBuffer {
public:
    DelayLine() = default;
    ~DelayLine();
    void ExpandToFit(int32_t channels, int32_t frames) override;
    int32_t* Positions() const { return m_positions; }
    int32_t PositionCount() const { return m_positionCount; }

private:
    int32_t* m_positions = nullptr;
    int32_t m_positionCount = 0;
};

class DeviceDependent {
public:
    virtual void DeviceUpdated(const ZZAL_DeviceProps& props) = 0;
};

class AudioEffect : public DeviceDependent {
public:
    AudioEffect();
    virtual ~AudioEffect() = default;
    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    virtual void Process(float* buffer, int32_t channels, int32_t frames) = 0;
    virtual void UpdateParam(int32_t index, double value) = 0;

    int32_t GetHandle() const { return m_handle; }
    void SetBypassState(double value);
    bool IsBypassed() const { return m_bypass.load(std::memory_order_relaxed); }

    static std::shared_ptr<AudioEffect> Create(ZZAL_EffectType type, const double* params,
                                               const ZZAL_DeviceProps& props);
    static std::atomic<int32_t> handleSrc;

private:
    int32_t m_handle;
    std::atomic<bool> m_bypass{false};
};

// A value that moves linearly to a new target over 720 frames. The target is set
// by the game thread; the render thread starts the ramp when it sees it change.
class RampedValue {
public:
    static constexpr int32_t kLength = 720;
    void Init(float value) {
        m_target.store(value, std::memory_order_relaxed);
        m_seen = m_current = value;
        m_increment = 0.0f;
        m_remaining = 0;
    }
    void SetTarget(float value) { m_target.store(value, std::memory_order_relaxed); }
    float Target() const { return m_target.load(std::memory_order_relaxed); }
    // One frame; answers the current value.
    float Advance() {
        const float target = m_target.load(std::memory_order_relaxed);
        if (target != m_seen) {
            m_seen = target;
            m_increment = static_cast<float>((static_cast<double>(target) - m_current) / kLength);
            m_remaining = kLength;
        }
        if (m_remaining > 0) {
            m_current += m_increment;
            --m_remaining;
        } else {
            m_current = m_seen;
            m_increment = 0.0f;
        }
        return m_current;
    }
    float Current() const { return m_current; }

private:
    std::atomic<float> m_target{0.0f};
    float m_seen = 0.0f;
    float m_current = 0.0f;
    float m_increment = 0.0f;
    int32_t m_remaining = 0;
};

// A one-pole smoother advanced once per frame.
class SmoothedValue {
public:
    static constexpr double kA = 0.9741597840043463;
    static constexpr double kB = 0.02584021599565367;
    void Init(double value) {
        m_target.store(value, std::memory_order_relaxed);
        m_current = value;
    }
    void SetTarget(double value) { m_target.store(value, std::memory_order_relaxed); }
    double Target() const { return m_target.load(std::memory_order_relaxed); }
    double Advance() {
        m_current = std::fma(m_target.load(std::memory_order_relaxed), m_b, m_current * m_a);
        return m_current;
    }
    double Current() const { return m_current; }

private:
    std::atomic<double> m_target{0.0};
    double m_current = 0.0;
    double m_a = kA;
    double m_b = kB;
};

// Clamps to [lo, hi]; NaN gives lo.
inline double ClampParam(double v, double lo, double hi) {
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
}

class GainEffect : public AudioEffect {
public:
    GainEffect();
    explicit GainEffect(const double* params);
    void DeviceUpdated(const ZZAL_DeviceProps&) override {}
    void Process(float* buffer, int32_t channels, int32_t frames) override;
    void UpdateParam(int32_t index, double value) override;
    double GetGain() const { return m_gain.load(std::memory_order_relaxed); }
    void SetGain(double gain);

private:
    std::atomic<double> m_gain{1.0};
};
