/*
 * Processes interleaved float buffers in place for the bitcrusher, delay, reverb, tremolo and
 * compressor. Each constructor reads its parameter array by the same indices that UpdateParam
 * takes, with bypass at 0. UpdateParam limits a value and leaves it in an atomic or as the target
 * of a smoothed value, and Process picks it up per block or per frame. Filter memory, delay
 * positions and oscillator phases carry over from one call to the next, so blocks must arrive in
 * order. While bypassed, the effects keep that internal state moving, so they resume without stale
 * content.
 */
#include "audio/effects_time.h"

#include "audio/zzal_common.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {
// Ceiling for parameters that have no practical upper limit. In AtLeast it turns positive infinity
// into a finite number.
constexpr double kLargest = std::numeric_limits<double>::max();

// The limit is applied while the value is still a double, because converting an out-of-range
// double to an integer is undefined. The fraction is dropped, not rounded: with limits 1 and 100,
// 3.9 gives 3 and 250 gives 100.
int32_t TruncInt(double v, int32_t lo, int32_t hi) { return static_cast<int32_t>(ClampParam(v, lo, hi)); }

// +0.0 for zero and subnormal values (whose exponent bits are all zero), else
// the value. A compare keeps it in the floating-point registers; NaN stays NaN.
inline float Flush(float v) { return std::fabs(v) < std::numeric_limits<float>::min() ? 0.0f : v; }
}  // namespace

// ---- bitcrusher ----

BitcrusherEffect::BitcrusherEffect(const double* p) {
    SetBypassState(p[0]);
    m_gain.Init(ClampParam(p[1], 0.0, kLargest));
    m_factor.store(TruncInt(p[2], 1, 100));
    m_resolution.store(TruncInt(p[3], 2, 16));
    m_mix.Init(static_cast<float>(ClampParam(p[4], 0.0, 1.0)));
}

// Relaxed stores are enough here: each parameter stands alone and no other data is published along
// with it. Unknown indices are ignored.
void BitcrusherEffect::UpdateParam(int32_t index, double value) {
    switch (index) {
    case 0: SetBypassState(value); break;
    case 1: m_gain.SetTarget(ClampParam(value, 0.0, kLargest)); break;
    case 2: m_factor.store(TruncInt(value, 1, 100), std::memory_order_relaxed); break;
    case 3: m_resolution.store(TruncInt(value, 2, 16), std::memory_order_relaxed); break;
    case 4: m_mix.SetTarget(static_cast<float>(ClampParam(value, 0.0, 1.0))); break;
    default: break;
    }
}

void BitcrusherEffect::Process(float* buffer, int32_t channels, int32_t frames) { Run(buffer, channels, frames); }

// Samples the input on one frame in every factor frames and repeats the held value in between.
// With factor 4 and the counter at 0, frames 0, 4 and 8 take new input and the others replay it.
void BitcrusherEffect::Run(float* buffer, int32_t channels, int32_t frames) {
    if (frames < 1) return;
    // Number of steps below zero for the chosen bit depth: 16 bits give 32768, 2 bits give 2.
    const double L = std::ldexp(1.0, m_resolution.load(std::memory_order_relaxed) - 1);
    const int32_t factor = m_factor.load(std::memory_order_relaxed);
    const int32_t n = std::clamp(channels, 0, 8);
    const bool bypassed = IsBypassed();
    for (int32_t f = 0; f < frames; ++f) {
        // The ramps advance once per frame, before the channel loop, so all channels share one
        // value and the ramps also run on while bypassed.
        const float mix = m_mix.Advance();
        const double gain = m_gain.Advance();
        float* frame = buffer + static_cast<size_t>(f) * n;
        for (int32_t c = 0; c < n; ++c) {
            const float x = frame[c];
            if (bypassed) {
                // Keeps the hold fresh during bypass but leaves it unquantised. If bypass ends in
                // the middle of a hold, the next frame quantises this value.
                if (m_counter == 0) m_held[c] = std::clamp(gain * x, -1.0, 1.0);
                continue;
            }
            double h = m_counter == 0 ? std::clamp(gain * x, -1.0, 1.0) : m_held[c];
            // Like signed integers, the positive side has one step fewer. At 2 bits, 0.6 is
            // rounded with q = 1 and becomes 1.0, while -0.6 is rounded with q = 2 and becomes
            // -0.5.
            const double q = h > 0.0 ? L - 1.0 : L;
            // Held values pass through here again on each frame. A value already on the grid stays
            // where it is, and a new resolution also reaches a sample held since the previous
            // block.
            h = std::round(h * q) / q;
            m_held[c] = h;
            frame[c] = static_cast<float>(h * mix + static_cast<double>(static_cast<float>((1.0f - mix) * x)));
        }
        // The modulo also brings the counter back in range after the factor is lowered: a counter
        // of 7 with a new factor of 3 becomes 2. The factor is at least 1, so the division is
        // defined.
        m_counter = (m_counter + 1) % factor;
    }
}

// ---- delay ----

DelayEffect::DelayEffect(const double* p, const ZZAL_DeviceProps& props) {
    SetBypassState(p[0]);
    m_time.Init(static_cast<float>(ClampParam(p[1], 0.0, 5.0)));
    m_feedback.Init(static_cast<float>(ClampParam(p[2], 0.0, 1.0)));
    m_mix.Init(static_cast<float>(ClampParam(p[3], 0.0, 1.0)));
    // Has to run before the first Process call, since it sizes the line and sets the rate that
    // turns seconds into frames.
    DeviceUpdated(props);
}

void DelayEffect::DeviceUpdated(const ZZAL_DeviceProps& props) {
    const int32_t channels = std::max(props.numChannels, 1);
    const float product = static_cast<float>(props.sampleRate) * 5.0f;
    // Asks for the longest delay of 5 seconds plus one frame, 240001 frames at 48000 Hz. The extra
    // frame lets a full 240000-frame delay be read without wrapping onto the newest sample. A
    // negative rate still yields one frame.
    const int32_t frames = std::max(static_cast<int32_t>(product), 0) + 1;
    m_line.ExpandToFit(channels, frames);
    m_sampleRate = props.sampleRate;
}

void DelayEffect::UpdateParam(int32_t index, double value) {
    switch (index) {
    case 0: SetBypassState(value); break;
    case 1: m_time.SetTarget(static_cast<float>(ClampParam(value, 0.0, 5.0))); break;
    case 2: m_feedback.SetTarget(static_cast<float>(ClampParam(value, 0.0, 1.0))); break;
    case 3: m_mix.SetTarget(static_cast<float>(ClampParam(value, 0.0, 1.0))); break;
    default: break;
    }
}

void DelayEffect::Process(float* buffer, int32_t channels, int32_t frames) {
    if (frames < 1) return;
    const int32_t stride = std::max(channels, 0);
    float* line = m_line.GetData();
    const int64_t N = m_line.GetNumFrames();
    // Channels the line and its positions have; the others hear no echo.
    const int32_t lineChannels = line != nullptr ? std::min(m_line.GetNumChannels(), m_line.PositionCount()) : 0;
    const int32_t lineStride = m_line.GetNumChannels();
    int32_t* positions = m_line.Positions();
    const bool bypassed = IsBypassed();
    for (int32_t f = 0; f < frames; ++f) {
        const float time = m_time.Advance();
        const float feedback = m_feedback.Advance();
        const float mix = m_mix.Advance();
        // Bypass only forces the wet share to 0, which returns the input unchanged. The line is
        // still read and written, so the echoes are up to date when bypass ends.
        const float wet = bypassed ? 0.0f : mix;
        const double D = static_cast<double>(time) * m_sampleRate;
        // Splits the delay into whole frames and a fraction. A delay of 445.41 frames gives d =
        // 445 and frac = 0.41, so the result is 59% of the newer sample and 41% of the one before
        // it.
        const int64_t d = static_cast<int64_t>(D);
        const double frac = D - static_cast<double>(d);
        float* frame = buffer + static_cast<size_t>(f) * stride;
        for (int32_t c = 0; c < stride; ++c) {
            const float x = frame[c];
            // Channels without a line keep y at 0 but are still scaled by the dry share below, so
            // a mix of 1 silences them.
            float y = 0.0f;
            if (c < lineChannels && N > 0) {
                const int64_t p = positions[c];
                // The position marks the slot written on the previous frame, and this frame's
                // input is stored only after the read. A delay time of 0 therefore returns the
                // previous input, not the current one.
                int64_t r1 = p - d;
                while (r1 < 0) r1 += N;
                int64_t r2 = r1 - 1;
                // The second tap is one frame older than the first, so at slot 0 it continues at
                // the end of the ring.
                if (r2 < 0) r2 += N;
                const float a = line[r1 * lineStride + c];
                const float b = line[r2 * lineStride + c];
                y = static_cast<float>(a + static_cast<double>(b - a) * frac);
                const int64_t next = p + 1 >= N ? 0 : p + 1;
                positions[c] = static_cast<int32_t>(next);
                // The feedback takes the delayed sample before the mix is applied, so turning the
                // mix down does not shorten the echoes.
                line[next * lineStride + c] = x + y * feedback;
            }
            frame[c] = static_cast<float>(static_cast<double>(y * wet) + static_cast<double>((1.0f - wet) * x));
        }
    }
}

// ---- reverb ----

namespace {
// Comb lengths in samples at 44100 Hz, one row for even and one for odd channels. Each odd length
// is 23 samples longer, as in the all-pass table below, which keeps neighbouring channels from
// ringing alike.
constexpr int32_t kCombTuning[2][8] = {{1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617},
                                       {1139, 1211, 1300, 1379, 1445, 1514, 1580, 1640}};
constexpr int32_t kAllPassTuning[2][4] = {{556, 441, 341, 225}, {579, 464, 364, 248}};

// Scales a length to the device rate so that its duration stays the same: 1116 samples become 1215
// at 48000 Hz. The result is at least 1, also for a rate of zero or below.
int32_t TunedLength(int32_t rate, int32_t samples) {
    const double v = std::round(static_cast<double>(rate) / 44100.0 * samples);
    return v < 1.0 ? 1 : static_cast<int32_t>(std::min(v, 1.0e8));
}

// The memory is zeroed so that a new filter starts without noise. On failure the result is null,
// which AllocateChannel records as length 0.
float* AllocSilent(int32_t length) {
    auto* p = static_cast<float*>(zzal::malloc(sizeof(float) * static_cast<size_t>(length)));
    if (p != nullptr) std::memset(p, 0, sizeof(float) * static_cast<size_t>(length));
    return p;
}
}  // namespace

Reverb1Effect::Reverb1Effect(const double* p, const ZZAL_DeviceProps& props) {
    SetBypassState(p[0]);
    UpdateParam(1, p[1]);
    UpdateParam(2, p[2]);
    // Copied before DeviceUpdated, which tunes the new combs from the applied values. Since they
    // equal the stored ones, the first Run finds nothing to apply.
    m_appliedRoom = m_room.load();
    m_appliedDamp = m_damp.load();
    m_mix.Init(static_cast<float>(ClampParam(p[3], 0.0, 1.0)));
    DeviceUpdated(props);
}

Reverb1Effect::~Reverb1Effect() {
    for (int32_t c = 0; c < 8; ++c) FreeChannel(c);
}

// Resetting each struct clears the pointer together with the index and filter state, so freeing a
// channel twice does no harm.
void Reverb1Effect::FreeChannel(int32_t c) {
    for (Comb& comb : m_combs[c]) {
        if (comb.buffer != nullptr) zzal::free(comb.buffer);
        comb = Comb();
    }
    for (AllPass& ap : m_allPasses[c]) {
        if (ap.buffer != nullptr) zzal::free(ap.buffer);
        ap = AllPass();
    }
}

// Leaves damping and feedback at zero, so TuneChannel has to follow before the channel is used.
void Reverb1Effect::AllocateChannel(int32_t c, int32_t rate) {
    FreeChannel(c);
    const int parity = c & 1;
    for (int k = 0; k < 8; ++k) {
        Comb& comb = m_combs[c][k];
        comb.length = TunedLength(rate, kCombTuning[parity][k]);
        comb.buffer = AllocSilent(comb.length);
        // Length 0 marks a filter without memory. Run skips it and the channel carries on with the
        // remaining ones.
        if (comb.buffer == nullptr) comb.length = 0;
    }
    for (int k = 0; k < 4; ++k) {
        AllPass& ap = m_allPasses[c][k];
        ap.length = TunedLength(rate, kAllPassTuning[parity][k]);
        ap.buffer = AllocSilent(ap.length);
        if (ap.buffer == nullptr) ap.length = 0;
    }
}

void Reverb1Effect::TuneChannel(int32_t c, float room, float damp) {
    const float d = std::clamp(damp, 0.0f, 1.0f);
    const float r = std::clamp(room, 0.0f, 1.0f);
    for (Comb& comb : m_combs[c]) {
        comb.damp = d;
        comb.dampComplement = 1.0f - d;
        comb.feedback = r;
    }
    for (AllPass& ap : m_allPasses[c]) ap.feedback = 0.5f;
}

void Reverb1Effect::DeviceUpdated(const ZZAL_DeviceProps& props) {
    const int32_t fs = props.sampleRate;
    const int32_t m = std::clamp(props.numChannels, 0, 8);
    bool retuned[8] = {};
    // Lengths depend on the rate, so a rate change rebuilds the existing channels and drops their
    // tails. A change of channel count alone leaves the tails of the remaining channels intact.
    if (fs != m_rate && m_channels > 0) {
        for (int32_t c = 0; c < m_channels; ++c) {
            AllocateChannel(c, fs);
            retuned[c] = true;
        }
    }
    // New even channels are allocated before new odd ones: growing from 2 to 6 takes 2, 4, 3, 5.
    for (int parity = 0; parity < 2; ++parity)
        for (int32_t c = m_channels; c < m; ++c)
            if ((c & 1) == parity) {
                AllocateChannel(c, fs);
                retuned[c] = true;
            }
    // Only rebuilt channels lost their settings. They get the applied values, not the pending
    // ones, so they match the untouched channels until Run applies a change to all of them.
    for (int32_t c = 0; c < 8; ++c)
        if (retuned[c]) TuneChannel(c, m_appliedRoom, m_appliedDamp);
    for (int32_t c = m; c < m_channels; ++c) FreeChannel(c);
    m_rate = fs;
    m_channels = m;
}

void Reverb1Effect::UpdateParam(int32_t index, double value) {
    switch (index) {
    case 0: SetBypassState(value); break;
    case 1:
        // Maps 0..1 onto a comb feedback of about 0.70 to 0.98, for example 0.5 onto 0.84. Staying
        // below 1 is what makes the tail die away.
        m_room.store(static_cast<float>(std::fma(ClampParam(value, 0.0, 1.0), 0.2800000011920929, 0.699999988079071)));
        break;
    case 2: m_damp.store(static_cast<float>(ClampParam(value, 0.0, 1.0) * 0.4000000059604645)); break;
    case 3: m_mix.SetTarget(static_cast<float>(ClampParam(value, 0.0, 1.0))); break;
    default: break;
    }
}

void Reverb1Effect::Process(float* buffer, int32_t channels, int32_t frames) { Run(buffer, channels, frames); }

void Reverb1Effect::Run(float* buffer, int32_t channels, int32_t frames) {
    if (frames < 1) return;
    const float room = m_room.load(std::memory_order_relaxed);
    const float damp = m_damp.load(std::memory_order_relaxed);
    // A change is written into the combs at the start of a block, so the inner loop reads plain
    // floats and no atomics.
    if (room != m_appliedRoom || damp != m_appliedDamp) {
        m_appliedRoom = room;
        m_appliedDamp = damp;
        for (int32_t c = 0; c < m_channels; ++c) {
            for (Comb& comb : m_combs[c]) {
                comb.feedback = std::clamp(room, 0.0f, 1.0f);
                comb.damp = damp;
                comb.dampComplement = 1.0f - damp;
            }
        }
    }
    // Never more channels than the buffer has (an effect that missed a device
    // change may have more allocated).
    const int32_t n = std::min(m_channels, std::max(channels, 0));
    const bool bypassed = IsBypassed();
    for (int32_t f = 0; f < frames; ++f) {
        // Advanced even when there are no channels, so the ramp keeps its timing.
        const float mix = m_mix.Advance();
        if (n < 1) continue;
        const float wet = bypassed ? 0.0f : mix;
        const float dry = 1.0f - wet;
        float* frame = buffer + static_cast<size_t>(f) * n;
        for (int32_t j = 0; j < n; ++j) {
            const float x = frame[j];
            // Offsets the build-up in the combs. With a steady input and feedback 0.84, each comb
            // settles at 6.25 times its input, so eight reach 50, and 50 × 0.015 is 0.75.
            const float e = x * 0.015f;
            float sum = 0.0f;
            for (Comb& comb : m_combs[j]) {
                if (comb.length == 0) continue;
                const float o = Flush(comb.buffer[comb.index]);
                // A one-pole low-pass inside the feedback loop: higher damping dulls the repeats
                // faster, and 0 passes them unchanged. Flushing avoids the slow arithmetic many
                // processors have for subnormal numbers in a fading tail.
                comb.store = Flush(std::fma(comb.store, comb.damp, comb.dampComplement * o));
                // The slot is read first and then overwritten, so the comb delays by exactly its
                // length.
                comb.buffer[comb.index] = std::fma(comb.store, comb.feedback, e);
                if (++comb.index >= comb.length) comb.index = 0;
                sum += o;
            }
            float s = sum;
            for (AllPass& ap : m_allPasses[j]) {
                if (ap.length == 0) continue;
                const float v = Flush(ap.buffer[ap.index]);
                // Must store the incoming s before it is replaced two lines down. The four stages
                // run in series, each taking the previous one's output.
                ap.buffer[ap.index] = std::fma(v, 0.5f, s);
                if (++ap.index >= ap.length) ap.index = 0;
                s = v - s;
            }
            frame[j] = std::fma(s, wet, dry * x);
        }
    }
}

// ---- LFO and tremolo ----

double* WavetableLFO::wavetables[5] = {};
bool WavetableLFO::initialisedWavetables = false;

namespace {
// Frees the shared tables when static objects are destroyed. The pointers are cleared as well, so
// a later Read returns 1.0 instead of touching freed memory.
struct WavetableRelease {
    ~WavetableRelease() {
        for (double*& t : WavetableLFO::wavetables) {
            if (t != nullptr && zzal::free != nullptr) zzal::free(t);
            t = nullptr;
        }
    }
} g_wavetableRelease;
}  // namespace

WavetableLFO::WavetableLFO() {
    // The first oscillator builds the tables for all of them. The flag is set even if an
    // allocation failed, so a missing table is not tried again.
    if (initialisedWavetables) return;
    for (int shape = 0; shape < 5; ++shape) {
        auto* t = static_cast<double*>(zzal::malloc(512 * sizeof(double)));
        if (t != nullptr) {
            for (int i = 0; i < 512; ++i) {
                const double x = i / 512.0;
                switch (shape) {
                case 0: t[i] = 1.0 - x; break;
                case 1: t[i] = x; break;
                // The quarter-turn shift starts the sine at its lowest point: 0 at x = 0, 0.5 at
                // 0.25 and 1 at 0.5. Like the other shapes it stays within 0..1, so it can serve
                // directly as a gain.
                case 2: t[i] = (std::sin(2.0 * M_PI * x - M_PI / 2.0) + 1.0) * 0.5; break;
                case 3: t[i] = x < 0.5 ? 0.0 : 1.0; break;
                default: t[i] = x < 0.5 ? 2.0 * x : 2.0 - 2.0 * x; break;
                }
            }
        }
        wavetables[shape] = t;
    }
    initialisedWavetables = true;
}

void WavetableLFO::SetFs(int32_t rate) {
    m_rate = rate;
    // The increment is in cycles per sample, and SetFreq recomputes it too, so the two setters can
    // be called in either order. A rate of zero stops the oscillator.
    m_increment = rate > 0 ? m_freq / rate : 0.0;
}

void WavetableLFO::SetFreq(double frequency) {
    m_freq = ClampParam(frequency, 0.0, 20.0);
    m_increment = m_rate > 0 ? m_freq / m_rate : 0.0;
}

void WavetableLFO::SetShape(int32_t shape) { m_shape = std::clamp(shape, 0, 4); }

void WavetableLFO::SetPhase(double phase, bool addOffset) {
    if (addOffset) phase += m_offset;
    double whole;
    double f = std::modf(phase, &whole);
    // modf keeps the sign, so -0.25 has to become 0.75. A tiny negative value can round up to
    // exactly 1.0, which the next line turns into 0.
    if (f < 0.0) f += 1.0;
    m_phase = f >= 1.0 ? 0.0 : f;
}

void WavetableLFO::SetPhaseOffset(double offset) {
    // Infinity would keep the loops below from ending, and NaN would stay in the phase.
    if (!std::isfinite(offset)) return;
    // Moves by the difference only, so the oscillator keeps its running position. At phase 0.9,
    // going from offset 0.25 to 0.5 gives 1.15, which wraps to 0.15.
    m_phase += offset - m_offset;
    while (m_phase >= 1.0) m_phase -= 1.0;
    while (m_phase < 0.0) m_phase += 1.0;
    m_offset = offset;
}

double WavetableLFO::Read() {
    const double* table = wavetables[m_shape];
    // With a constant 1.0 the tremolo returns its input unchanged, whatever the intensity.
    if (table == nullptr) return 1.0;
    const double pos = m_phase * 512.0;
    const int32_t i = static_cast<int32_t>(pos);
    const double frac = pos - i;
    const double a = table[i > 511 ? i - 512 : i];
    // The entry after 511 is entry 0, so the end of a cycle blends into its start.
    const double b = table[i > 510 ? i - 511 : i + 1];
    m_phase += m_increment;
    while (m_phase >= 1.0) m_phase -= 1.0;
    return a + (b - a) * frac;
}

namespace {
int32_t ShapeOf(double v) {
    // Negative numbers, NaN and values too large for the cast give shape 0; other values above 4
    // give 4.
    if (!(v >= 0.0) || v >= 2147483648.0) return 0;
    return std::min(static_cast<int32_t>(v), 4);
}
}  // namespace

TremoloEffect::TremoloEffect(const double* p, const ZZAL_DeviceProps& props) {
    DeviceUpdated(props);
    SetBypassState(p[0]);
    m_appliedRate = ClampParam(p[1], 0.0, 20.0);
    m_rate.store(m_appliedRate);
    for (WavetableLFO& lfo : m_lfos) lfo.SetFreq(m_appliedRate);
    m_intensity.Init(ClampParam(p[2], 0.0, 1.0));
    m_appliedOffset = ClampParam(p[3], 0.0, 1.0);
    m_offset.store(m_appliedOffset);
    // Only odd channels are shifted. An offset of 0.5 puts them half a cycle from the even ones,
    // so the sides swing in opposition.
    for (int c = 1; c < 8; c += 2) m_lfos[c].SetPhaseOffset(m_appliedOffset);
    m_appliedShape = ShapeOf(p[4]);
    m_shape.store(m_appliedShape);
    for (WavetableLFO& lfo : m_lfos) lfo.SetShape(m_appliedShape);
}

void TremoloEffect::DeviceUpdated(const ZZAL_DeviceProps& props) {
    for (WavetableLFO& lfo : m_lfos) lfo.SetFs(props.sampleRate);
    // Read before the loop, which rewrites this oscillator's phase as well. All channels then line
    // up with channel 0, plus their own offsets.
    const double phase = m_lfos[0].GetPhase();
    for (WavetableLFO& lfo : m_lfos) lfo.SetPhase(phase, true);
}

void TremoloEffect::UpdateParam(int32_t index, double value) {
    switch (index) {
    case 0: SetBypassState(value); break;
    case 1: m_rate.store(ClampParam(value, 0.0, 20.0), std::memory_order_relaxed); break;
    case 2: m_intensity.SetTarget(ClampParam(value, 0.0, 1.0)); break;
    case 3: m_offset.store(ClampParam(value, 0.0, 1.0), std::memory_order_relaxed); break;
    case 4: m_shape.store(ShapeOf(value), std::memory_order_relaxed); break;
    default: break;
    }
}

// The oscillators' fields are plain, so UpdateParam only stores atomics and the changes are
// carried over here, inside the processing call.
void TremoloEffect::ApplyPending() {
    const double rate = m_rate.load(std::memory_order_relaxed);
    if (rate != m_appliedRate) {
        m_appliedRate = rate;
        for (WavetableLFO& lfo : m_lfos) lfo.SetFreq(rate);
    }
    const double offset = m_offset.load(std::memory_order_relaxed);
    if (offset != m_appliedOffset) {
        m_appliedOffset = offset;
        for (int c = 1; c < 8; c += 2) m_lfos[c].SetPhaseOffset(offset);
    }
    const int32_t shape = m_shape.load(std::memory_order_relaxed);
    if (shape != m_appliedShape) {
        m_appliedShape = shape;
        for (WavetableLFO& lfo : m_lfos) lfo.SetShape(shape);
    }
}

void TremoloEffect::Process(float* buffer, int32_t channels, int32_t frames) { Run(buffer, channels, frames); }

void TremoloEffect::Run(float* buffer, int32_t channels, int32_t frames) {
    if (frames < 1) return;
    ApplyPending();
    if (channels < 1) {
        for (int32_t f = 0; f < frames; ++f) m_intensity.Advance();
        return;
    }
    const int32_t n = std::min(channels, 8);
    const bool bypassed = IsBypassed();
    for (int32_t f = 0; f < frames; ++f) {
        const double d = m_intensity.Advance();
        float* frame = buffer + static_cast<size_t>(f) * n;
        for (int32_t c = 0; c < n; ++c) {
            // Read before the bypass test because reading is what advances the phase.
            const double l = m_lfos[c].Read();
            if (bypassed) continue;
            const float x = frame[c];
            // Intensity sets how much of the signal follows the oscillator. When it reads 0, an
            // intensity of 0.5 leaves half the level and 1 leaves silence.
            frame[c] = static_cast<float>(d * (l * x) + static_cast<double>(static_cast<float>((1.0 - d) * x)));
        }
    }
}

// ---- compressor ----

AttRelEnvelope::AttRelEnvelope(int32_t rate, double attack, double release)
    : m_attCoef(std::exp(-1.0 / (rate * attack))),
      m_attRate(rate),
      m_relCoef(std::exp(-1.0 / (rate * release))),
      m_relRate(rate),
      m_attack(attack),
      m_release(release) {}

void AttRelEnvelope::SetAtt(double seconds) {
    // The compressor calls this on every frame; the comparison saves the exponential when nothing
    // changed.
    if (seconds == m_attack) return;
    m_attack = seconds;
    // After the given time the distance to a constant input has shrunk to 1/e, about 37%. For 0.05
    // s at 48000 Hz that takes 2400 samples.
    m_attCoef = std::exp(-1.0 / (m_attRate * seconds));
}

void AttRelEnvelope::SetRel(double seconds) {
    if (seconds == m_release) return;
    m_release = seconds;
    m_relCoef = std::exp(-1.0 / (m_relRate * seconds));
}

double AttRelEnvelope::Process(double input, double previous) const {
    // A rising input uses the attack coefficient, a falling or equal one the release. With c =
    // 0.9, going from 0 towards 10 yields 1 on the first step.
    const double c = input <= previous ? m_relCoef : m_attCoef;
    return input + c * (previous - input);
}

namespace {
// The negated comparison also sends NaN to the floor.
double AtLeast(double v, double floor, double ceiling) { return !(v > floor) ? floor : std::min(v, ceiling); }
}  // namespace

CompressorEffect::CompressorEffect(const double* p, const ZZAL_DeviceProps& props)
    : m_envelope(props.sampleRate, 0.05, 0.25) {
    SetBypassState(p[0]);
    m_inGain.Init(ClampParam(p[1], 0.0, kLargest));
    // The floor of 0.001, or -60 dB, keeps the logarithm in Run finite.
    m_threshold.store(AtLeast(p[2], 0.001, 1.0));
    m_ratio.store(AtLeast(p[3], 1.0, kLargest));
    m_attack.store(AtLeast(p[4], 0.001, 0.1));
    m_release.store(AtLeast(p[5], 0.01, 1.0));
    m_outGain.Init(ClampParam(p[6], 0.0, kLargest));
}

void CompressorEffect::UpdateParam(int32_t index, double value) {
    switch (index) {
    case 0: SetBypassState(value); break;
    case 1: m_inGain.SetTarget(ClampParam(value, 0.0, kLargest)); break;
    case 2: m_threshold.store(AtLeast(value, 0.001, 1.0)); break;
    case 3: m_ratio.store(AtLeast(value, 1.0, kLargest)); break;
    case 4: m_attack.store(AtLeast(value, 0.001, 0.1)); break;
    case 5: m_release.store(AtLeast(value, 0.01, 1.0)); break;
    case 6: m_outGain.SetTarget(ClampParam(value, 0.0, kLargest)); break;
    default: break;
    }
}

void CompressorEffect::Process(float* buffer, int32_t channels, int32_t frames) { Run(buffer, channels, frames); }

void CompressorEffect::Run(float* buffer, int32_t channels, int32_t frames) {
    if (frames < 1) return;
    const int32_t n = std::clamp(channels, 0, 8);
    const bool bypassed = IsBypassed();
    double x[8];
    for (int32_t f = 0; f < frames; ++f) {
        const double gIn = m_inGain.Advance();
        float* frame = buffer + static_cast<size_t>(f) * n;
        double peak = 0.0;
        for (int32_t c = 0; c < n; ++c) {
            x[c] = gIn * frame[c];
            // One peak is taken over all channels, so they get the same reduction and the balance
            // between them does not shift.
            peak = std::max(peak, std::fabs(x[c]));
        }
        const double threshold = m_threshold.load(std::memory_order_relaxed);
        // The logarithm is recomputed only when the threshold changes. The initial -1 matches no
        // permitted threshold, so the first frame computes it.
        if (threshold != m_thresholdFor) {
            m_thresholdFor = threshold;
            m_thresholdDb = 20.0 * std::log10(threshold);
        }
        // At or below the threshold the overshoot is 0 (the logarithm only keeps the order).
        double over = 0.0;
        if (peak > threshold) {
            over = 20.0 * std::log10(peak) - m_thresholdDb;
            if (!(over > 0.0)) over = 0.0;
        }
        m_envelope.SetAtt(m_attack.load(std::memory_order_relaxed));
        m_envelope.SetRel(m_release.load(std::memory_order_relaxed));
        const double env = m_envelope.Process(over, m_previous);
        m_previous = env;
        // The buffer has not been written yet, so leaving here passes the input through untouched
        // while the envelope keeps tracking it.
        if (bypassed) continue;
        const double ratio = m_ratio.load(std::memory_order_relaxed);
        // An overshoot of 12 dB at ratio 4 should become 3 dB, so the gain is -9 dB, a factor of
        // about 0.355. Ratio 1 gives a factor of 1, and the test for 0 saves the power below the
        // threshold.
        const double reduction = env == 0.0 ? 1.0 : std::pow(10.0, (env / ratio - env) / 20.0);
        const double gOut = m_outGain.Advance();
        for (int32_t c = 0; c < n; ++c) frame[c] = static_cast<float>(gOut * (reduction * x[c]));
    }
}
