/*
 * Evaluates the parameter sub-tracks of a sequence track at a head position. Keyframes and curves
 * are flattened into rows of x, y samples, one row per channel, held on the track and rebuilt when
 * its store reports a change; a lookup then searches a row. EvaluateTrack walks the sub-tracks,
 * reads them through the end of their link chains and fills a TrackEval record, with bit masks for
 * what was set or is kept. RebuildMatrix turns that record into a transform, so it belongs after
 * the evaluation.
 */
#include "sequence/track_eval.h"

#include "core/console.h"
#include "core/error.h"
#include "core/gc.h"
#include "sequence/audio_effect_tracks.h"
#include "sequence/curve_objects.h"
#include "sequence/sequence_views.h"

#include <algorithm>
#include <cmath>

// ---- parameter-track caches ----

namespace {

bool IsParameterTrack(const CSequenceBaseTrack* t) {
    return t->m_type == eSTT_Real || t->m_type == eSTT_Colour || t->m_type == eSTT_AudioEffect;
}

bool KeyHasCurve(const CCurveTrackKey* k) { return k->m_curveIndex != -1 || k->m_embeddedCurve != nullptr; }

// Channel c of a colour: 0 alpha, 1 red, 2 green, 3 blue, as a fraction.
float ColourChannel(uint32_t colour, int32_t c) {
    switch (c) {
    case 0: return static_cast<float>((colour >> 24) & 0xFF) / 255.0f;
    case 1: return static_cast<float>(colour & 0xFF) / 255.0f;
    case 2: return static_cast<float>((colour >> 8) & 0xFF) / 255.0f;
    case 3: return static_cast<float>((colour >> 16) & 0xFF) / 255.0f;
    default: return 0.0f;
    }
}

}  // namespace

// Empties row c and refills it in store order. A key with a curve is sampled by the curve; a plain
// key gives one sample at its start and, if it lasts, a second at its end, so the value holds flat
// between them.
void Track_UpdateCachedPoints(CSequenceBaseTrack* track, int32_t c, float length) {
    if (c < 0) return;
    if (c >= static_cast<int32_t>(track->m_rows.size())) {
        track->m_rows.resize(static_cast<size_t>(c) + 1);
        track->m_rowBuilt.resize(static_cast<size_t>(c) + 1, -1);
    }
    std::vector<CurveSample>& row = track->m_rows[static_cast<size_t>(c)];
    track->m_rowBuilt[static_cast<size_t>(c)] = 1;
    row.clear();
    const bool colour = track->m_type == eSTT_Colour;
    // Stretched last keys run to one past the length: with a length of 60, L1 is 61.
    const float L1 = length + 1;
    CKeyFrameStore* own = track->m_store;
    CKeyFrameStore* end = track->EndOfLinkChain()->getKeyframeStore();
    // The count comes from the end of the link chain, the keyframes from the
    // track's own store; never more than the own store holds.
    int32_t n = end != nullptr ? end->m_count : 0;
    if (own == nullptr) return;
    n = std::min(n, own->m_count);
    for (int32_t i = 0; i < n; ++i) {
        const Keyframe* k = own->m_keys[i];
        const float t = k->m_time;
        const float len = k->m_length;
        const bool last = i + 1 >= own->m_count;
        const float next = last ? 0.0f : own->m_keys[i + 1]->m_time;
        CCurveTrackKey* key = nullptr;
        auto it = k->m_channels.find(c);
        if (it != k->m_channels.end()) {
            key = static_cast<CCurveTrackKey*>(it->second);
        } else if (!k->m_channels.empty()) {
            // A colour key carries all four channels; another kind's first key
            // stands in only with a curve.
            auto* first = static_cast<CCurveTrackKey*>(k->m_channels.begin()->second);
            if (first != nullptr && (colour || KeyHasCurve(first))) key = first;
        }
        if (key == nullptr) continue;
        if (KeyHasCurve(key)) {
            // Width the curve is spread over: to the track's end for a stretched last key, to the
            // next key for other stretched keys, otherwise the key's own length. A stretched key
            // at 10 with the next at 25 gives 15.
            float w;
            if (k->m_stretch && last) {
                if (L1 <= 0) continue;
                w = std::trunc(L1 - t);
            } else if (k->m_stretch && next > t) {
                w = std::trunc(next - t);
            } else {
                w = std::trunc(len);
            }
            CAnimCurve* curve = key->m_embeddedFlag != 0 ? key->m_embeddedCurve
                                                         : g_AnimCurveManager.GetCurveFromID(key->m_curveIndex);
            if (curve == nullptr) {
                dbg_csol->Output("Could not find anim curve.\n");
                continue;
            }
            // A curve with fewer channels than the track lends its last one: channel 3 on a
            // one-channel curve uses channel 0. A curve without channels gives -1 and is skipped.
            int32_t g = c;
            const int32_t channels = static_cast<int32_t>(curve->m_channels.size());
            if (g >= channels) g = channels - 1;
            if (g < 0) continue;
            // The factor of 1/255 for colours matches the fractions that ColourChannel gives for
            // plain keys.
            curve->Evaluate(row, g, t, w, colour ? 0.0039215689f : 1.0f);
            continue;
        }
        const float v = colour ? ColourChannel(static_cast<CColorTrackKey*>(key)->m_colour, c)
                               : static_cast<CRealTrackKey*>(key)->m_value;
        // Colours end their flat part one unit early, leaving that unit to blend into the next
        // key. For stretched keys at 10 and 20 the second sample lies at 19 for a colour and at 20
        // for a real, where the next key's own sample has the same x and wins the lookup.
        const float lastStep = colour ? 1.0f : 0.0f;
        row.push_back({t, v});
        if (k->m_stretch) {
            if (last) {
                if (L1 - t > 1) row.push_back({t + (L1 - t), v});
            } else if (next > t + 1) {
                row.push_back({next - lastStep, v});
            }
        } else if (len > 1) {
            row.push_back({t + (len - lastStep), v});
        }
    }
}

bool Track_GetCachedChannelVal(CSequenceBaseTrack* track, int32_t c, float head, float length, float* out) {
    if (out == nullptr || c < 0) return false;
    const int32_t G = GetCurrSeqObjChangeIndex();
    const int32_t rows = static_cast<int32_t>(track->m_rows.size());
    bool valid = false;
    if (c < rows && track->m_rowBuilt[static_cast<size_t>(c)] != -1 && !track->m_rows[static_cast<size_t>(c)].empty()) {
        // If nothing has changed since this track was last checked, the store isn't asked.
        // Otherwise it is compared with the change index of the last rebuild, and the check is
        // recorded even when the row turns out to be stale.
        if (track->m_refreshIndex >= G) {
            valid = true;
        } else {
            const bool changed = track->m_store != nullptr && track->m_store->IsDirty(track->m_changeIndex);
            track->m_refreshIndex = G;
            valid = !changed;
        }
    }
    if (!valid) {
        // Other rows are rebuilt along with c because the change index raised below is shared by
        // the whole track; a row left out would then pass as current with old samples.
        const int32_t upTo = std::max(rows, c + 1);
        for (int32_t i = 0; i < upTo; ++i)
            if (i >= static_cast<int32_t>(track->m_rows.size()) || track->m_rowBuilt[static_cast<size_t>(i)] != -1)
                Track_UpdateCachedPoints(track, i, length);
        if (track->m_store != nullptr)
            track->m_changeIndex = std::max(track->m_changeIndex, track->m_store->m_changeIndex);
    }
    // Taken after the rebuild, since resizing the rows would invalidate an earlier reference.
    const std::vector<CurveSample>& s = track->m_rows[static_cast<size_t>(c)];
    if (track->m_type == eSTT_AudioEffect) return AudioEffectTrack_LookUp(track, s, c, head, out);
    const int32_t m = static_cast<int32_t>(s.size());
    if (m == 0) return false;
    float value;
    if (head < s[0].x) {
        value = s[0].y;
    } else if (s[static_cast<size_t>(m - 1)].x < head) {
        value = s[static_cast<size_t>(m - 1)].y;
    } else {
        // Binary search for the last sample at or before the head; hi is a sample beyond the head
        // or one past the end. For x of 0, 10, 20, 30 and a head of 15, mid goes 2, 1, 1 and stops
        // with lo at 1.
        int32_t lo = 0;
        if (m > 1) {
            int32_t hi = m, mid = m / 2;
            while (mid != lo) {
                if (s[static_cast<size_t>(mid)].x > head)
                    hi = mid;
                else
                    lo = mid;
                mid = (lo + hi) / 2;
            }
        }
        // Without interpolation, or on the last sample, the value is held. Otherwise samples at 10
        // and 20 with values 2 and 4 give 3 at a head of 15.
        if (lo == m - 1 || track->m_interpolation == 0) {
            value = s[static_cast<size_t>(lo)].y;
        } else {
            const CurveSample a = s[static_cast<size_t>(lo)];
            const CurveSample b = s[static_cast<size_t>(lo) + 1];
            const float d = b.x - a.x;
            const float t = d > 0 ? (head - a.x) / d : 0.0f;
            value = b.y * t + (1 - t) * a.y;
        }
    }
    *out = value;
    return true;
}

bool Track_GetValue(CSequenceBaseTrack* track, int32_t c, float head, float length, void* out) {
    if (track == nullptr || !IsParameterTrack(track)) return false;
    if (!track->enabled() || track->m_store == nullptr || track->m_store->m_count == 0) return false;
    // A colour track ignores c and needs all four channels; if one has no value, nothing is
    // written.
    if (track->m_type == eSTT_Colour) {
        float v[4] = {1, 1, 1, 1};
        for (int i = 0; i < 4; ++i)
            if (!Track_GetCachedChannelVal(track, i, head, length, &v[i])) return false;
        uint32_t bytes[4];
        for (int i = 0; i < 4; ++i) {
            // 0.5 becomes 127.5 and is cut to 127. Negative values give 0, and the cap, the
            // largest float below 2^32, keeps the conversion to uint32 defined before the limit of
            // 255 applies.
            const float scaled = v[i] * 255.0f;
            bytes[i] = scaled > 0 ? std::min(static_cast<uint32_t>(std::min(scaled, 4294967040.0f)), 255u) : 0u;
        }
        *static_cast<uint32_t*>(out) = (bytes[0] << 24) | (bytes[3] << 16) | (bytes[2] << 8) | bytes[1];
        return true;
    }
    return Track_GetCachedChannelVal(track, c, head, length, static_cast<float*>(out));
}

// Works on the row as it stands and builds nothing, so the channel has to be read through
// Track_GetValue first, as EvaluateTrack does for the image speed.
bool Track_CalculateAnimDistance(CSequenceBaseTrack* track, int32_t c, float from, float to, float* out) {
    if (out == nullptr || !track->enabled() || track->m_store == nullptr || track->m_store->m_count == 0) return false;
    if (c < 0 || c >= static_cast<int32_t>(track->m_rows.size())) return false;
    const std::vector<CurveSample>& s = track->m_rows[static_cast<size_t>(c)];
    if (s.empty()) return false;
    float sum = 0;
    // An empty or reversed range counts as no distance, and so does one with a NaN bound, because
    // the test is negated.
    if (!(to - from > 0)) {
        *out = 0;
        return true;
    }
    if (s.size() == 1) {
        *out = std::max(0.0f, (to - from) * s[0].y);
        return true;
    }
    const float before = std::min(s[0].x, to) - from;
    if (before > 0) sum += before * s[0].y;
    size_t lastVisited = 0;
    for (size_t k = 1; k < s.size(); ++k) {
        const CurveSample p = s[k - 1];
        if (p.x >= to) break;
        lastVisited = k;
        if (s[k].x <= from) continue;
        const float h = std::min(s[k].x, to) - p.x;
        if (h <= 0) continue;
        const float skip = std::max(from - p.x, 0.0f);
        const float hp = h - skip;
        // Area of a trapezium: u is the value where the counted part starts, m the slope. For
        // samples (0, 1) and (10, 3) and a range of 5 to 10, hp is 5, m 0.2 and u 2, giving 10 +
        // 2.5 = 12.5. A positive h ensures that the slope's divisor isn't zero.
        if (track->m_interpolation == 1) {
            const float m = (s[k].y - p.y) / (s[k].x - p.x);
            const float u = from > p.x ? p.y + m * (from - p.x) : p.y;
            sum += u * hp + hp * hp * (m / 2);
        } else {
            sum += hp * p.y;
        }
    }
    const CurveSample last = s[lastVisited];
    if (to > last.x) sum += (to - last.x) * last.y;
    *out = std::max(sum, 0.0f);
    return true;
}

float SpriteFramesTrack_GetValue(CSequenceBaseTrack* track, float head) {
    CKeyFrameStore* store = track != nullptr ? track->m_store : nullptr;
    const int32_t i = FindActiveKeyframeIndex(store, head, 0, false);
    if (i < 0) return -1;
    const Keyframe* k = store->m_keys[i];
    const Keyframe* next = i + 1 < store->m_count ? store->m_keys[i + 1] : nullptr;
    const auto* a = k->m_channels.empty() ? nullptr
                                          : static_cast<const CSpriteFramesTrackKey*>(k->m_channels.begin()->second);
    const auto* c = next == nullptr || next->m_channels.empty()
                            ? nullptr
                            : static_cast<const CSpriteFramesTrackKey*>(next->m_channels.begin()->second);
    // Between two keys the index runs linearly: 2 at time 10 and 3 at time 20 give 2.5 at a head
    // of 15.
    if (a != nullptr && c != nullptr)
        return a->m_imageIndex +
               (head - k->m_time) / (next->m_time - k->m_time) * static_cast<float>(c->m_imageIndex - a->m_imageIndex);
    if (a != nullptr) {
        // Without a following index the image advances by one over the key's own length; a length
        // of 0 counts as 1, which keeps the divisor from being zero.
        const float end = k->m_length == 0 ? k->m_time + 1 : k->m_time + k->m_length;
        return a->m_imageIndex + (head - k->m_time) / (end - k->m_time);
    }
    if (c != nullptr) return static_cast<float>(c->m_imageIndex);
    return -1;
}

// ---- evaluation nodes ----

TrackEvalNode::TrackEvalNode() {
    m_kind = OBJECT_KIND_SEQUENCEEVALNODE;
    SequenceView_SetupEvalNode(this);
    // The record holds a raw pointer that the node owns and frees in its destructor. EvaluateTrack
    // needs it to be non-null. The outline starts as opaque black.
    m_eval.textEffects = new FontEffectParams();
    m_eval.textEffects->outlineColour = 0xFF000000u;
}

TrackEvalNode::~TrackEvalNode() { delete m_eval.textEffects; }

void TrackEvalNode::RebuildMatrix() {
    m_eval.matrix = zzMatrix::Identity();
    MultiplyTrackMatrix(m_eval.matrix, m_eval.x, m_eval.y, m_eval.scaleX, m_eval.scaleY, m_eval.rotation,
                        m_eval.originX, m_eval.originY);
}

bool TrackEvalNode::Mark4GC(uint32_t* markMap, int numSlots) {
    const bool marked = ZZObjectBase::Mark4GC(markMap, numSlots);
    if (marked) {
        if (m_track != nullptr) AddGCRefObj(m_track, false);
        if (m_track != nullptr && m_track->m_type == eSTT_Sequence && m_sequence != nullptr)
            AddGCRefObj(m_sequence, false);
        if (m_next != nullptr) AddGCRefObj(m_next, false);
        if (m_parent != nullptr) AddGCRefObj(m_parent, false);
        if (m_firstChild != nullptr) AddGCRefObj(m_firstChild, false);
    }
    return marked;
}

// Takes the origin off first, then scales, rotates and moves, so the origin point ends at (x, y).
// With origin (8, 8), scale 2, no rotation and position (100, 50), the point (10, 8) becomes (2,
// 0), (4, 0) and then (104, 50).
void MultiplyTrackMatrix(zzMatrix& m, float x, float y, float scaleX, float scaleY, float rotation, float originX,
                         float originY) {
    zzMatrix o = zzMatrix::Identity();
    if (originX != 0 || originY != 0) {
        o.m[12] = -originX;
        o.m[13] = -originY;
    }
    zzMatrix s = zzMatrix::Identity();
    s.m[0] = scaleX;
    s.m[5] = scaleY;
    s.m[10] = 1;
    zzMatrix r;
    zzMatrix::SetZRotation(&r, rotation);
    zzMatrix t = zzMatrix::Identity();
    t.m[12] = x;
    t.m[13] = y;
    const zzMatrix os = zzMatrix::Multiply(&o, &s);
    const zzMatrix osr = zzMatrix::Multiply(&os, &r);
    const zzMatrix local = zzMatrix::Multiply(&osr, &t);
    m = zzMatrix::Multiply(&m, &local);
}

namespace {

// Red is the low byte and alpha the high one, as Track_GetValue packs them: 0xFF0000FF gives
// opaque red.
void Unpack(uint32_t c, float* rgba) {
    rgba[0] = static_cast<float>((c & 0xFF) / 255.0);
    rgba[1] = static_cast<float>(((c >> 8) & 0xFF) / 255.0);
    rgba[2] = static_cast<float>(((c >> 16) & 0xFF) / 255.0);
    rgba[3] = static_cast<float>((c >> 24) / 255.0);
}

// A failed read leaves the target as it was, so callers set a default first where the old value
// must not survive.
bool Read(CSequenceBaseTrack* s, int32_t channel, float h, float L, void* out) {
    return Track_GetValue(s->EndOfLinkChain(), channel, h, L, out);
}

}  // namespace

void EvaluateTrack(CSequenceBaseTrack* track, float head, float length, TrackEval& eval, uint32_t flags) {
    // Bit 16 is the origin's, and the origin is reset to 0 on each call. If it could be kept, its
    // sub-track would be skipped next time and the origin would stay 0.
    const uint64_t fPrime = flags & ~(1u << 16);
    eval.originX = 0;
    eval.originY = 0;
    eval.setMask = 0;
    eval.overrideFlags = 0;
    eval.keptMask &= fPrime;
    uint64_t kept = eval.keptMask;
    FontEffectParams& fx = *eval.textEffects;
    for (CSequenceBaseTrack* s = track->m_newestSub; s != nullptr; s = s->m_olderSibling) {
        const int32_t type = s->m_type;
        if (type != eSTT_Real && type != eSTT_Colour && type != eSTT_Bool && type != eSTT_String &&
            type != eSTT_AudioEffect)
            continue;
        if (!s->enabled()) continue;
        const int32_t n = s->m_builtinName;
        if (n < 0 || n > 63) continue;
        const uint64_t b = uint64_t{1} << n;
        // A sub-track with the creation flag supplies a starting value: the first pass reads it
        // and raises its kept bit, and later passes leave the record's value alone while flags
        // still carries that bit. A sub-track without the flag clears the bit and is read on each
        // pass.
        if (s->m_creationFlag) {
            if ((kept & b) != 0) continue;
            if ((eval.setMask & b) == 0) kept |= b;
        } else {
            kept &= ~b;
        }
        const bool realOnly = n == 5 || n == 6 || n == 7 || n == 17 || n == 18 || (n >= 20 && n <= 24) ||
                              n == 26 || n == 27 || n == 29 || n == 31 || n == 32;
        const bool colourOnly = n == 25 || n == 28 || n == 30 || n == 33;
        const bool anyKind = (n >= 8 && n <= 10) || (n >= 14 && n <= 16);
        if (!realOnly && !colourOnly && !anyKind) {
            // Audio rows set their bus's or effect's parameters and no mask bit.
            if (n >= 34 && n <= 45 && type == eSTT_AudioEffect) AudioEffectTrack_Evaluate(s, head, length, eval);
            continue;
        }
        if (realOnly && type != eSTT_Real) continue;
        if (colourOnly && type != eSTT_Colour) continue;
        // Siblings are visited from newest to oldest, and a creation value doesn't replace one
        // already set in this pass.
        if (s->m_creationFlag && (eval.setMask & b) != 0) continue;
        uint32_t colour = 0;
        switch (n) {
        case 5: Read(s, 0, head, length, &eval.gain); break;
        case 6: Read(s, 0, head, length, &eval.pitch); break;
        case 7:
            Read(s, 0, head, length, &eval.falloffRef);
            Read(s, 1, head, length, &eval.falloffMax);
            Read(s, 2, head, length, &eval.falloffFactor);
            break;
        case 8: Read(s, 0, head, length, &eval.rotation); break;
        case 9:
            colour = 0;
            Read(s, 0, head, length, &colour);
            Unpack(colour, eval.colourAdd);
            break;
        case 10:
            // White is neutral for a multiplier, as 0 is for the added colour above, so a failed
            // read leaves no tint.
            colour = 0xFFFFFFFFu;
            Read(s, 0, head, length, &colour);
            Unpack(colour, eval.colourMultiply);
            break;
        case 14:
            Read(s, 0, head, length, &eval.x);
            Read(s, 1, head, length, &eval.y);
            break;
        case 15:
            Read(s, 0, head, length, &eval.scaleX);
            Read(s, 1, head, length, &eval.scaleY);
            break;
        case 16:
            Read(s, 0, head, length, &eval.originX);
            Read(s, 1, head, length, &eval.originY);
            break;
        case 17: {
            Read(s, 0, head, length, &eval.imageSpeed);
            eval.overrideFlags |= 4;
            // -1 stands until a distance is found. For graphic and instance tracks the speed is
            // summed from the start of the active keyframe to the head: a key at 10, a head at 25
            // and a constant speed of 2 give 30.
            eval.animDistance = -1;
            if (track->m_type == eSTT_Graphic || track->m_type == eSTT_Instance) {
                CKeyFrameStore* store = track->EndOfLinkChain()->getKeyframeStore();
                const int32_t active = FindActiveKeyframe(store, head, length);
                if (active >= 0)
                    Track_CalculateAnimDistance(s->EndOfLinkChain(), 0, store->m_keys[active]->m_time, head,
                                                &eval.animDistance);
            }
            break;
        }
        case 18:
            Read(s, 0, head, length, &eval.imageIndex);
            eval.overrideFlags |= 8;
            break;
        case 20:
            Read(s, 0, head, length, &eval.text[0]);
            Read(s, 1, head, length, &eval.text[1]);
            break;
        case 21: Read(s, 0, head, length, &eval.text[2]); break;
        case 22: Read(s, 0, head, length, &eval.text[3]); break;
        case 23: Read(s, 0, head, length, &eval.text[4]); break;
        case 24: Read(s, 0, head, length, &fx.thickness); break;
        case 25:
            Read(s, 0, head, length, &fx.coreColour);
            // Derived after the read; if the read fails, alpha comes from the colour already held.
            fx.coreAlpha = static_cast<float>((fx.coreColour >> 24) / 255.0);
            break;
        case 26: Read(s, 0, head, length, &fx.glowStart); break;
        case 27: Read(s, 0, head, length, &fx.glowEnd); break;
        case 28:
            Read(s, 0, head, length, &fx.glowColour);
            fx.glowAlpha = static_cast<float>((fx.glowColour >> 24) / 255.0);
            break;
        case 29: Read(s, 0, head, length, &fx.outlineDistance); break;
        case 30:
            Read(s, 0, head, length, &fx.outlineColour);
            fx.outlineAlpha = static_cast<float>((fx.outlineColour >> 24) / 255.0);
            break;
        case 31: Read(s, 0, head, length, &fx.dropShadowSoftness); break;
        case 32:
            Read(s, 0, head, length, &fx.dropShadowOffsetX);
            Read(s, 1, head, length, &fx.dropShadowOffsetY);
            break;
        case 33:
            Read(s, 0, head, length, &fx.dropShadowColour);
            fx.dropShadowAlpha = static_cast<float>((fx.dropShadowColour >> 24) / 255.0);
            break;
        default: break;
        }
        eval.setMask |= b;
    }
    // Masked again because the loop may have raised bit 16 or bits missing from flags.
    eval.keptMask = kept & fPrime;
}
