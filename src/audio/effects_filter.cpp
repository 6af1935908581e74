/*
 * Filters interleaved float audio in place, with a second-order filter and an equaliser that
 * chains up to eight effects. BiquadEffect limits its parameters, and Recompute turns them into
 * five atomic coefficients that Run reads once per call. Each channel's last two inputs and
 * outputs are kept between calls, so consecutive buffers join without a break. EQEffect runs its
 * registered bands in slot order over the same buffer. In both, bypass changes only what is
 * written out: the filtering still takes place.
 */
#include "audio/effects_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// NaN is caught first because it would pass through min and max unchanged. At 48000 Hz the upper
// limit is 21600, so 30000 becomes 21600. The floor is applied last and wins at very low rates: a
// rate of 20 gives 9, then 10.
double LimitFrequency(double f, int32_t rate) {
    if (std::isnan(f)) return 10.0;
    f = std::min(f, 0.45 * rate);
    return std::max(f, 10.0);
}
double LimitQ(double q) { return std::isnan(q) ? 1.0 : std::min(std::max(q, 1.0), 100.0); }
// The gain stays above zero because Recompute divides by its square root; infinity is brought down
// to the largest double.
double LimitGain(double g) {
    return std::isnan(g) ? 0.000001 : std::min(std::max(g, 0.000001), std::numeric_limits<double>::max());
}

}  // namespace

BiquadEffect::BiquadEffect(ZZAL_EffectType kind, const double* params, const ZZAL_DeviceProps& props) : m_kind(kind) {
    m_sampleRate.store(props.sampleRate);
    SetBypassState(params[0]);
    m_freq.store(LimitFrequency(params[1], props.sampleRate));
    m_q.store(LimitQ(params[2]));
    // The fourth parameter is read only for these three kinds, so the others need just three
    // values.
    if (kind == ZZAL_EFFECT_PEAKEQ || kind == ZZAL_EFFECT_LOSHELF || kind == ZZAL_EFFECT_HISHELF)
        m_gain.store(LimitGain(params[3]));
    Recompute();
}

void BiquadEffect::Recompute() {
    const double f = m_freq.load(), Q = m_q.load(), gain = m_gain.load();
    const double fs = m_sampleRate.load();
    // For f = 12000, fs = 48000 and Q = 1, w0 is about a quarter turn, so s is 1, c about 0 and
    // alpha 0.5. The low-pass case then has a0 = 1.5 and, after the division below, b0, b1, b2 of
    // 1/3, 2/3, 1/3 with a1 about 0 and a2 = 1/3.
    const double w0 = f * 6.2831854820251465 / fs;
    const double s = std::sin(w0), c = std::cos(w0);
    const double alpha = s / (2.0 * Q);
    double a0, b0, b1, b2, a1, a2;
    // The root is used because the peak case multiplies by A above and divides by A below: a gain
    // of 4 gives A = 2, and the two together make 4 at the centre frequency.
    const double A = std::sqrt(gain);
    const double S = 2.0 * std::sqrt(A) * alpha;
    switch (m_kind) {
    case ZZAL_EFFECT_HPF2:
        a0 = 1 + alpha, b0 = (1 + c) * 0.5, b1 = -1 - c, b2 = (1 + c) * 0.5, a1 = -2 * c, a2 = 1 - alpha;
        break;
    case ZZAL_EFFECT_LPF2:
        a0 = 1 + alpha, b0 = (1 - c) * 0.5, b1 = 1 - c, b2 = (1 - c) * 0.5, a1 = -2 * c, a2 = 1 - alpha;
        break;
    case ZZAL_EFFECT_PEAKEQ:
        a0 = 1 + alpha / A, b0 = 1 + alpha * A, b1 = -2 * c, b2 = 1 - alpha * A, a1 = -2 * c, a2 = 1 - alpha / A;
        break;
    case ZZAL_EFFECT_LOSHELF:
        a0 = (A + 1) + (A - 1) * c + S;
        b0 = A * ((A + 1) - (A - 1) * c + S);
        b1 = 2 * A * ((A - 1) - (A + 1) * c);
        b2 = A * ((A + 1) - (A - 1) * c - S);
        a1 = -2 * ((A - 1) + (A + 1) * c);
        a2 = (A + 1) + (A - 1) * c - S;
        break;
    default:  // high shelf
        a0 = (A + 1) - (A - 1) * c + S;
        b0 = A * ((A + 1) + (A - 1) * c + S);
        b1 = -2 * A * ((A - 1) + (A + 1) * c);
        b2 = A * ((A + 1) + (A - 1) * c - S);
        a1 = 2 * ((A - 1) - (A + 1) * c);
        a2 = (A + 1) - (A - 1) * c - S;
        break;
    }
    // Dividing by a0 makes the leading feedback coefficient 1, so it need not be stored.
    m_b0.store(b0 / a0, std::memory_order_relaxed);
    m_b1.store(b1 / a0, std::memory_order_relaxed);
    m_b2.store(b2 / a0, std::memory_order_relaxed);
    m_a1.store(a1 / a0, std::memory_order_relaxed);
    m_a2.store(a2 / a0, std::memory_order_relaxed);
}

void BiquadEffect::GetCoefficients(double out[5]) const {
    out[0] = m_b0.load();
    out[1] = m_b1.load();
    out[2] = m_b2.load();
    out[3] = m_a1.load();
    out[4] = m_a2.load();
}

void BiquadEffect::UpdateParam(int32_t index, double value) {
    const bool shaped = m_kind == ZZAL_EFFECT_PEAKEQ || m_kind == ZZAL_EFFECT_LOSHELF || m_kind == ZZAL_EFFECT_HISHELF;
    switch (index) {
    // Bypass has no part in the coefficients, so nothing is recomputed. A gain sent to a low-pass
    // or high-pass, or an unknown index, is ignored.
    case 0: SetBypassState(value); return;
    case 1: m_freq.store(LimitFrequency(value, m_sampleRate.load())); break;
    case 2: m_q.store(LimitQ(value)); break;
    case 3:
        if (!shaped) return;
        m_gain.store(LimitGain(value));
        break;
    default: return;
    }
    Recompute();
}

void BiquadEffect::DeviceUpdated(const ZZAL_DeviceProps& props) {
    m_sampleRate.store(props.sampleRate);
    Recompute();
}

void BiquadEffect::Process(float* buffer, int32_t channels, int32_t frames) {
    if (frames < 1 || channels < 1) return;
    Run(buffer, std::min(channels, 8), frames, IsBypassed());
}

namespace {

struct BiquadHistory {
    double x1, x2, y1, y2;
};

// Frame by frame, each frame's channels side by side: the channels' recursions
// are independent, so they overlap.
template <int N>
inline void BiquadFrames(float* buffer, int32_t channels, int32_t frames, bool bypassed, const double k[5],
                         BiquadHistory* h) {
    // A positive N fixes the channel count at compile time, for mono and stereo; 0 takes it from
    // the argument.
    const int32_t n = N > 0 ? N : channels;
    const double b0 = k[0], b1 = k[1], b2 = k[2], na1 = k[3], na2 = k[4];
    for (int32_t f = 0; f < frames; ++f) {
        float* frame = buffer + static_cast<size_t>(f) * n;
        for (int32_t c = 0; c < n; ++c) {
            BiquadHistory& s = h[c];
            const double x = frame[c];
            // Sums b0, b1, b2 times the current and two earlier inputs, plus the negated feedback
            // terms times the two earlier outputs. With the 12000 Hz low-pass values from
            // Recompute, the input 1, 0, 0 gives about 1/3, 2/3, 2/9.
            double t = b1 * s.x1;
            t = std::fma(b0, x, t);
            t = std::fma(b2, s.x2, t);
            t = std::fma(na1, s.y1, t);
            t = std::fma(na2, s.y2, t);
            const float out = static_cast<float>(t);
            // The older value is overwritten first; the other way round, both places would hold
            // the newest sample.
            s.x2 = s.x1;
            s.x1 = x;
            s.y2 = s.y1;
            s.y1 = out;
            // The history moves on during bypass too, so the filter already follows the signal
            // when it is switched back in.
            if (!bypassed) frame[c] = out;
        }
    }
}

}  // namespace

void BiquadEffect::Run(float* buffer, int32_t n, int32_t frames, bool bypassed) {
    // The feedback coefficients are negated here so that the inner loop only adds. One set serves
    // the whole buffer, even if a parameter changes meanwhile.
    const double k[5] = {m_b0.load(std::memory_order_relaxed), m_b1.load(std::memory_order_relaxed),
                         m_b2.load(std::memory_order_relaxed), -m_a1.load(std::memory_order_relaxed),
                         -m_a2.load(std::memory_order_relaxed)};
    BiquadHistory h[8];
    for (int32_t c = 0; c < n; ++c) h[c] = {m_x1[c], m_x2[c], m_y1[c], m_y2[c]};
    if (n == 2) BiquadFrames<2>(buffer, n, frames, bypassed, k, h);
    else if (n == 1) BiquadFrames<1>(buffer, n, frames, bypassed, k, h);
    else BiquadFrames<0>(buffer, n, frames, bypassed, k, h);
    for (int32_t c = 0; c < n; ++c) {
        // The casts lose nothing: the history holds only input samples and outputs already rounded
        // to float.
        m_x1[c] = static_cast<float>(h[c].x1);
        m_x2[c] = static_cast<float>(h[c].x2);
        m_y1[c] = static_cast<float>(h[c].y1);
        m_y2[c] = static_cast<float>(h[c].y2);
    }
}

EQEffect::EQEffect(const double* params) { SetBypassState(params[0]); }

void EQEffect::UpdateParam(int32_t index, double value) {
    if (index == 0) SetBypassState(value);
}

void EQEffect::RegisterBand(int32_t index, const std::shared_ptr<AudioEffect>& band) {
    if (index < 0 || index > 7) return;
    // The EQ does not keep the band alive. A destroyed band is skipped in Process, and a null
    // pointer empties the slot.
    m_bands[index] = band;
}

void EQEffect::Process(float* buffer, int32_t channels, int32_t frames) {
    if (frames < 1 || channels < 1) return;
    const int32_t n = std::min(channels, 8);
    m_dry.ExpandToFit(n, frames);
    const size_t count = static_cast<size_t>(n) * static_cast<size_t>(frames);
    // The input is saved before the bands overwrite it; 2 channels of 480 frames make 960 floats.
    if (m_dry.GetData() != nullptr) std::memcpy(m_dry.GetData(), buffer, count * sizeof(float));
    for (auto& weak : m_bands)
        if (std::shared_ptr<AudioEffect> band = weak.lock()) band->Process(buffer, n, frames);
    // The bands have run by now and kept their histories current; bypass then puts the saved input
    // back over their result.
    if (IsBypassed()) {
        for (int32_t f = 0; f < frames; ++f)
            for (int32_t c = 0; c < n; ++c) buffer[static_cast<size_t>(f) * n + c] = m_dry.Read(c, f);
    }
}
