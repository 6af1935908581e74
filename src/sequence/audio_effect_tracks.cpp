/*
 * Creates the effect objects of audio-effect tracks, places them in the eight slots of the parent
 * audio track's bus and feeds them parameter values. On evaluation a track picks its target, which
 * is the parent's bus for built-in name 34 and otherwise its own effect, made on demand. It then
 * reads the target's present parameters, lets the track's channels replace them and writes them
 * back. Buses and effects are reached through the AudioEffectBus hooks, and a null from their
 * create calls ends the work quietly.
 */
#include "sequence/audio_effect_tracks.h"

#include "audio/effect_bus_hooks.h"
#include "core/error.h"
#include "core/gc.h"
#include "sequence/curve_objects.h"
#include "sequence/track_eval.h"

#include <cmath>

namespace {

constexpr int32_t kBusName = 34;
constexpr int32_t kSlots = 8;

// Looks at the direct parent alone; an audio track further up does not count.
CSequenceBaseTrack* ParentAudioTrack(CSequenceBaseTrack* track) {
    CSequenceBaseTrack* p = track->m_parent;
    return p != nullptr && p->m_type == eSTT_Audio ? p : nullptr;
}

// The engine's effect kind for an audio-effect track's built-in name, -1 for none.
int32_t EffectKindOf(int32_t builtinName) {
    switch (builtinName) {
    case 35: return 0;   // bitcrusher
    case 36: return 11;  // compressor
    case 37: return 1;   // delay
    case 38: return 2;   // gain
    case 39: return 8;   // hishelf
    case 40: return 3;   // hpf2
    case 41: return 9;   // loshelf
    case 42: return 4;   // lpf2
    case 43: return 7;   // peakeq
    case 44: return 5;   // reverb1
    case 45: return 6;   // tremolo
    default: return -1;
    }
}

}  // namespace

ZZObjectBase* AudioTrack_EnsureBus(CSequenceBaseTrack* audioTrack) {
    if (audioTrack->m_bus == nullptr) {
        audioTrack->m_bus = AudioEffectBus().busCreate();
        // Tells the garbage collector that the track now refers to the bus.
        if (audioTrack->m_bus != nullptr) DeterminePotentialRoot(audioTrack, audioTrack->m_bus);
    }
    return audioTrack->m_bus;
}

void AudioTrack_PushEffectStruct(CSequenceBaseTrack* audioTrack, ZZObjectBase* effect) {
    ZZObjectBase* bus = AudioTrack_EnsureBus(audioTrack);
    if (bus == nullptr) return;
    const AudioEffectBusHooks& h = AudioEffectBus();
    // With slots 7 and 6 taken, the effect goes into slot 5.
    for (int32_t slot = kSlots - 1; slot >= 0; --slot) {
        if (h.busGetEffect(bus, slot) == nullptr) {
            h.busSetEffect(bus, slot, effect);
            return;
        }
    }
    ZZError("Failed to push effect to bus. Audio tracks cannot hold more than %d audio effect tracks\n", kSlots);
}

void AudioTrack_UpdateBusLayout(CSequenceBaseTrack* audioTrack) {
    // For effects A, B and C, added in that order, the walk meets C first: C gets slot 7, B 6, A
    // 5, and slots 4 to 0 are cleared.
    int32_t slot = kSlots - 1;
    for (CSequenceBaseTrack* s = audioTrack->m_newestSub; s != nullptr; s = s->m_olderSibling) {
        // Skipped tracks use up no slot, so the effects stay packed at the top.
        if (s->m_type != eSTT_AudioEffect || s->m_effect == nullptr) continue;
        ZZObjectBase* bus = AudioTrack_EnsureBus(audioTrack);
        if (bus == nullptr) return;
        // Reached with a ninth effect; the eight newest are already in place and stay there.
        if (slot < 0) {
            ZZError("Failed to assign effect to bus. Audio tracks cannot hold more than %d audio effect tracks\n",
                    kSlots);
            return;
        }
        const AudioEffectBusHooks& h = AudioEffectBus();
        // Slots that already hold the right effect are not set again.
        if (h.busGetEffect(bus, slot) != s->m_effect) h.busSetEffect(bus, slot, s->m_effect);
        --slot;
    }
    // No bus is made just to be emptied.
    if (audioTrack->m_bus == nullptr) return;
    const AudioEffectBusHooks& h = AudioEffectBus();
    for (; slot >= 0; --slot)
        if (h.busGetEffect(audioTrack->m_bus, slot) != nullptr) h.busSetEffect(audioTrack->m_bus, slot, nullptr);
}

void AudioEffectTrack_InstantiateEffect(CSequenceBaseTrack* track) {
    // Evaluation calls this each time, so an existing effect must be kept.
    if (track->m_effect != nullptr) return;
    const int32_t kind = EffectKindOf(track->m_builtinName);
    if (kind < 0) {
        ZZError("Unsupported audio effect track type");
        return;
    }
    ZZObjectBase* effect = AudioEffectBus().effectCreate(kind);
    if (effect == nullptr) return;  // no audio engine
    track->m_effect = effect;
    DeterminePotentialRoot(track, effect);
    // Without an audio parent the effect exists but sits on no bus.
    if (CSequenceBaseTrack* audio = ParentAudioTrack(track)) AudioTrack_PushEffectStruct(audio, effect);
}

bool AudioEffectTrack_LookUp(CSequenceBaseTrack* track, const std::vector<CurveSample>& s, int32_t c, float head,
                             float* out) {
    const int32_t m = static_cast<int32_t>(s.size());
    if (m == 0) return false;
    // Past the last sample its value holds.
    if (s[static_cast<size_t>(m - 1)].x < head) {
        *out = s[static_cast<size_t>(m - 1)].y;
        return true;
    }
    int32_t lo = 0;
    if (m > 1) {
        int32_t hi = m, mid = m / 2;
        // Halves the range until lo is the last sample at or before the head, or 0 when there is
        // none. For x = 0, 2, 5 and head 3: mid 1 moves lo to 1, mid 2 moves hi to 2, and the
        // search ends with lo = 1.
        while (mid != lo) {
            if (s[static_cast<size_t>(mid)].x > head)
                hi = mid;
            else
                lo = mid;
            mid = (lo + hi) / 2;
        }
    }
    // The parameter's default and integer flag; a track whose effect was never
    // made (a linked track's own) has neither.
    double def = 0;
    bool integer = false;
    const bool isBus = track->m_builtinName == kBusName;
    if (isBus || track->m_effect != nullptr) {
        const AudioEffectBusHooks& h = AudioEffectBus();
        if (!h.paramDescriptor(track->m_effect, isBus, c, &def, &integer)) {
            def = 0;
            integer = false;
        }
    }
    const float dflt = static_cast<float>(def);
    const bool started = s[0].x <= head;
    // No blending without a following sample or with interpolation 0. A single sample still ahead
    // of the head thus gives the plain default, not a ramp.
    if (lo == m - 1 || track->m_interpolation == 0) {
        *out = started ? s[static_cast<size_t>(lo)].y : dflt;
        return true;
    }
    // Before the first sample the ramp starts at x = 0 with the default: default 0.5, first sample
    // (10, 1) and head 5 give 0.75.
    const CurveSample first = started ? s[static_cast<size_t>(lo)] : CurveSample{0.0f, dflt};
    const CurveSample second = started ? s[static_cast<size_t>(lo) + 1] : s[static_cast<size_t>(lo)];
    float value = first.y;
    if (c != 0) {
        const float d = second.x - first.x;
        // Two samples at the same x would divide by zero; the first one's value is kept.
        if (d > 0) {
            const float t = (head - first.x) / d;
            value = second.y * t + (1 - t) * first.y;
            if (integer) value = std::floor(value);
        }
    }
    *out = value;
    return true;
}

void AudioEffectTrack_Evaluate(CSequenceBaseTrack* s, float head, float length, const TrackEval& eval) {
    const int32_t n = s->m_builtinName;
    ZZObjectBase* target = nullptr;
    const bool isBus = n == kBusName;
    if (isBus) {
        if (CSequenceBaseTrack* audio = ParentAudioTrack(s)) target = AudioTrack_EnsureBus(audio);
    } else {
        AudioEffectTrack_InstantiateEffect(s);
        target = s->m_effect;
    }
    if (target == nullptr) return;
    const AudioEffectBusHooks& h = AudioEffectBus();
    std::vector<double> current;
    // Starting from the present values means a channel that yields nothing writes its parameter
    // back unchanged.
    h.getParams(target, isBus, current);
    std::vector<float> values(current.begin(), current.end());
    // The names go up to 45, so the mask bit needs a 64-bit shift.
    if (s->m_creationFlag && (eval.setMask & (uint64_t{1} << n)) != 0) return;
    // Values come from the end of the link chain, while the target remains that of s itself.
    CSequenceBaseTrack* end = s->EndOfLinkChain();
    for (size_t i = 0; i < values.size(); ++i) {
        Track_GetValue(end, static_cast<int32_t>(i), head, length, &values[i]);
        h.setParam(target, isBus, static_cast<int32_t>(i), values[i]);
    }
}
