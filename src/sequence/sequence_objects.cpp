/*
 * Builds and queries the object graph of a sequence: tracks in sibling chains, a time-sorted
 * keyframe store per keyed track, and keyframes that map channels to keys. The objects belong to
 * the collector, and each class's Mark4GC passes on what it points to, so a new pointer to such an
 * object has to be added there. Edits take stamps from one shared counter, and IsDirty pulls newer
 * stamps up from keys to keyframes to stores when asked. Playback searches the stores by binary
 * search, which depends on AddKeyframe keeping them in time order. Tracks also sit in a global map
 * by id, through which links between them are resolved late, and they must leave it before they
 * are destroyed.
 */
#include "sequence/sequence_objects.h"

#include "core/gc.h"
#include "sequence/curve_objects.h"
#include "sequence/sequence_manager.h"
#include "sequence/sequence_views.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

int32_t g_CurrSeqObjChangeIndex = 1;
int32_t g_CurrTrackID = 0;
std::map<int32_t, CSequenceBaseTrack*> g_SequenceTrackMap;

int32_t GetCurrSeqObjChangeIndex() { return g_CurrSeqObjChangeIndex; }
// Returns the value before the increment, so a stamp just handed out is below the counter: at 7 it
// returns 7 and leaves 8. IsDirty uses that gap to see that a refresh is due.
int32_t GetNextSeqObjChangeIndex() { return g_CurrSeqObjChangeIndex++; }

// The caller owns the copy and releases it with Seq_FreeText. Null stays null, while an empty text
// becomes a one-byte allocation.
char* Seq_CopyText(const char* text) {
    if (text == nullptr) return nullptr;
    const size_t n = std::strlen(text);
    char* copy = new char[n + 1];
    std::memcpy(copy, text, n + 1);
    return copy;
}

// Takes the pointer by reference and nulls it, so a second call on the same field does nothing.
void Seq_FreeText(char*& text) {
    delete[] text;
    text = nullptr;
}

// ---- the base ----

CSequenceBaseClass::CSequenceBaseClass() : ZZObjectBase(0, VALUE_UNSET) {
    RegisterNew(this);
    m_kind = OBJECT_KIND_STRUCT;
    // One stamp serves both fields. It is already below the counter, so the first IsDirty call on
    // the object does a refresh.
    const int32_t index = GetNextSeqObjChangeIndex();
    m_changeIndex = index;
    m_refreshIndex = index;
}

CSequenceBaseClass::~CSequenceBaseClass() { m_slot = -1; }

void CSequenceBaseClass::Free(bool flag) {
    // The variables go first, while the object still exists; after `delete this` no member may be
    // touched.
    ZZObjectBase::FreeVars(this, flag, nullptr);
    delete this;
}

void CSequenceBaseClass::ThreadFree(bool flag, GCContext* context) {
    ZZObjectBase::FreeVars(this, flag, context);
    delete this;
}

bool CSequenceBaseClass::IsDirty(int32_t since) {
    // The walk over the children runs at most once per counter value; further calls are answered
    // from m_changeIndex until some object is stamped again. For an object changed at 5,
    // IsDirty(4) is true, and IsDirty(5) is true only if the refresh finds a newer child.
    if (m_refreshIndex < g_CurrSeqObjChangeIndex) {
        UpdateDirtiness();
        m_refreshIndex = g_CurrSeqObjChangeIndex;
    }
    return m_changeIndex > since;
}

void CSequenceBaseClass::SetDirty() { m_changeIndex = GetNextSeqObjChangeIndex(); }

// ---- channel keys ----

CTrackKeyBase::CTrackKeyBase(int32_t keyType) : m_keyType(keyType) {
    m_kind = OBJECT_KIND_SEQUENCECHANNELKEY;
    m_class = "SequenceKeyframeData";
}

CTrackKeyBase::~CTrackKeyBase() = default;

bool CTrackKeyBase::Mark4GC(uint32_t* markMap, int numSlots) {
    const bool marked = ZZObjectBase::Mark4GC(markMap, numSlots);
    // A sequence key holds only an index, so the sequence is looked up at marking time. Once
    // FreeSequence has emptied the slot, this key no longer keeps the sequence alive.
    if (marked && m_keyType == eSeqKey_Sequence) {
        CSequence* s = g_SequenceManager.GetSequenceFromID(static_cast<CSequenceTrackKey*>(this)->m_sequenceIndex);
        if (s != nullptr) AddGCRefObj(s, false);
    }
    return marked;
}

CStringTrackKey::~CStringTrackKey() { Seq_FreeText(m_value); }
CTextTrackKey::~CTextTrackKey() { Seq_FreeText(m_text); }

CAnimCurve* CCurveTrackKey::GetCurve() const {
    // The flag decides, not the pointer: with the flag set and no embedded curve the result is
    // null, without falling back to the library curve.
    if (m_embeddedFlag != 0) return m_embeddedCurve;
    return g_AnimCurveManager.GetCurveFromID(m_curveIndex);
}

bool CCurveTrackKey::Mark4GC(uint32_t* markMap, int numSlots) {
    const bool marked = ZZObjectBase::Mark4GC(markMap, numSlots);
    if (marked) {
        // Both curves are reported whatever the flag says, so either one is still there if the
        // flag changes.
        CAnimCurve* library = g_AnimCurveManager.GetCurveFromID(m_curveIndex);
        if (library != nullptr) AddGCRefObj(library, false);
        if (m_embeddedCurve != nullptr) AddGCRefObj(m_embeddedCurve, false);
    }
    return marked;
}

CMessageEventKey::~CMessageEventKey() {
    // The array and each text in it are separate allocations, so the texts must go before the
    // array.
    for (int32_t i = 0; i < m_messageCount; ++i) Seq_FreeText(m_messages[i]);
    delete[] m_messages;
}

void CMessageEventKey::SetMessages(const std::vector<const char*>& messages) {
    // The old texts are freed before the new ones are copied, so `messages` must not point into
    // this key's own list.
    for (int32_t i = 0; i < m_messageCount; ++i) Seq_FreeText(m_messages[i]);
    delete[] m_messages;
    m_messages = nullptr;
    m_messageCount = static_cast<int32_t>(messages.size());
    if (m_messageCount == 0) return;
    m_messages = new char*[messages.size()];
    for (size_t i = 0; i < messages.size(); ++i) m_messages[i] = Seq_CopyText(messages[i]);
}

CMomentEventKey::CMomentEventKey() : CTrackKeyBase(eSeqKey_Moment) { Add("event", -1, VARFLAG_DEFAULT); }
CMomentEventKey::~CMomentEventKey() { ReleaseName(); }
void CMomentEventKey::ReleaseName() { Seq_FreeText(m_functionName); }


CTrackKeyBase* SequenceKey_CreateAny(int32_t keyType) {
    CTrackKeyBase* key = nullptr;
    switch (keyType) {
    case eSeqKey_Graphic: key = new CGraphicTrackKey(); break;
    case eSeqKey_Audio: key = new CAudioTrackKey(); break;
    case eSeqKey_Real: key = new CRealTrackKey(); break;
    case eSeqKey_Colour: key = new CColorTrackKey(); break;
    case eSeqKey_Bool: key = new CBoolTrackKey(); break;
    case eSeqKey_String: key = new CStringTrackKey(); break;
    case eSeqKey_Sequence: key = new CSequenceTrackKey(); break;
    case eSeqKey_SpriteFrames: key = new CSpriteFramesTrackKey(); break;
    case eSeqKey_Instance: key = new CInstanceTrackKey(); break;
    case eSeqKey_Message: key = new CMessageEventKey(); break;
    case eSeqKey_Moment: key = new CMomentEventKey(); break;
    case eSeqKey_Text: key = new CTextTrackKey(); break;
    case eSeqKey_Particle: key = new CParticleTrackKey(); break;
    case eSeqKey_AudioEffect: key = new CAudioEffectTrackKey(); break;
    // Leaves before the view set-up, which therefore runs only on a real key.
    default: return nullptr;
    }
    SequenceView_SetupKey(key);
    return key;
}

// Accepts the kinds that SequenceKey_CreateAny builds except eSeqKey_AudioEffect. Those keys come
// only through CreateAny, as the loader calls it. A new key kind needs a case in both switches if
// scripts may make it.
bool SequenceKey_ScriptMade(int32_t keyType) {
    switch (keyType) {
    case eSeqKey_Graphic: case eSeqKey_Audio: case eSeqKey_Real: case eSeqKey_Colour: case eSeqKey_Bool:
    case eSeqKey_String: case eSeqKey_Sequence: case eSeqKey_SpriteFrames: case eSeqKey_Instance:
    case eSeqKey_Message: case eSeqKey_Moment: case eSeqKey_Text: case eSeqKey_Particle:
        return true;
    default:
        return false;
    }
}

CTrackKeyBase* SequenceKey_Create(int32_t keyType) {
    if (!SequenceKey_ScriptMade(keyType)) return nullptr;
    return SequenceKey_CreateAny(keyType);
}

// ---- keyframes ----

Keyframe::Keyframe(int32_t keyType) : m_keyType(keyType) {
    m_kind = OBJECT_KIND_SEQUENCEKEYFRAME;
    SequenceView_SetupKeyframe(this);
}

Keyframe::~Keyframe() = default;

bool Keyframe::Mark4GC(uint32_t* markMap, int numSlots) {
    const bool marked = ZZObjectBase::Mark4GC(markMap, numSlots);
    if (marked)
        for (auto& [channel, key] : m_channels)
            if (key != nullptr) AddGCRefObj(key, false);
    return marked;
}

void Keyframe::UpdateDirtiness() {
    // The starting stamp is kept so that each child is compared with the same value while
    // m_changeIndex rises. With an own stamp of 5 and children at 7 and 6, both count as newer and
    // the result is 7.
    const int32_t own = m_changeIndex;
    const bool byCurves = m_keyType == eSeqKey_Real || m_keyType == eSeqKey_AudioEffect;
    for (auto& [channel, key] : m_channels) {
        if (key == nullptr) continue;
        CSequenceBaseClass* dependency = key;
        if (byCurves) {
            // Real and audio-effect keyframes follow the library curves their keys name.
            dependency = g_AnimCurveManager.GetCurveFromID(static_cast<CCurveTrackKey*>(key)->m_curveIndex);
            if (dependency == nullptr) continue;
        }
        if (dependency->IsDirty(own)) m_changeIndex = std::max(m_changeIndex, dependency->m_changeIndex);
    }
}

void Keyframe::ResolveChannelLinkage() {
    for (auto& [channel, key] : m_channels)
        if (key != nullptr) DeterminePotentialRoot(this, key);
}

// ---- stores ----

IKeyframeStore::IKeyframeStore() {
    m_kind = OBJECT_KIND_SEQUENCEKEYFRAMESTORE;
    m_class = "SequenceKeyframeStore";
}

CKeyFrameStore::CKeyFrameStore(int32_t keyType) : m_keyType(keyType) { SequenceView_SetupStore(this); }

// Frees only the pointer array; the keyframes are collector objects and are not deleted here.
CKeyFrameStore::~CKeyFrameStore() { delete[] m_keys; }

bool CKeyFrameStore::Mark4GC(uint32_t* markMap, int numSlots) {
    const bool marked = ZZObjectBase::Mark4GC(markMap, numSlots);
    if (marked)
        for (int32_t i = 0; i < m_count; ++i)
            if (m_keys[i] != nullptr) AddGCRefObj(m_keys[i], false);
    return marked;
}

void CKeyFrameStore::UpdateDirtiness() {
    const int32_t own = m_changeIndex;
    for (int32_t i = 0; i < m_count; ++i) {
        Keyframe* k = m_keys[i];
        if (k != nullptr && k->IsDirty(own)) m_changeIndex = std::max(m_changeIndex, k->m_changeIndex);
    }
}

bool CKeyFrameStore::AddKeyframe(float time, float length, bool stretch, bool disabled, SeqChannelMap& channels) {
    // Times are compared exactly. On a refusal the caller's channel map is left as it was; on
    // success it comes back empty, because its contents are swapped into the keyframe.
    for (int32_t i = 0; i < m_count; ++i)
        if (m_keys[i]->m_time == time) return false;
    // Grows through 1, 2, 4, 8 slots, so that there is room for the shift below to write one
    // element past the current count.
    if (m_count == m_capacity) {
        const int32_t capacity = m_capacity == 0 ? 1 : m_capacity * 2;
        auto** keys = new Keyframe*[static_cast<size_t>(capacity)]();
        std::copy(m_keys, m_keys + m_count, keys);
        delete[] m_keys;
        m_keys = keys;
        m_capacity = capacity;
    }
    // Finds the first keyframe with a later time, or the end. Adding 15 to times 0, 10, 20 gives
    // index 2, and 20 moves to index 3. The binary searches below need this order.
    int32_t at = m_count;
    for (int32_t i = 0; i < m_count; ++i) {
        if (m_keys[i]->m_time > time) {
            at = i;
            break;
        }
    }
    // Source and target overlap with the target to the right, so the copy has to run from the
    // back.
    std::copy_backward(m_keys + at, m_keys + m_count, m_keys + m_count + 1);
    ++m_count;
    auto* k = new Keyframe(m_keyType);
    k->m_time = time;
    k->m_length = length;
    k->m_stretch = stretch;
    k->m_disabled = disabled;
    k->m_channels.swap(channels);
    channels.clear();
    k->ResolveChannelLinkage();
    m_keys[at] = k;
    DeterminePotentialRoot(this, k);
    // The keyframe is stamped first and the store second, so the store carries the newer stamp of
    // the two.
    k->SetDirty();
    SetDirty();
    return true;
}

namespace {

// The index of the last keyframe whose time is at most t (inclusive) or below t
// (not inclusive); -1 when there is none.
int32_t LastAtOrBefore(Keyframe* const* keys, int32_t count, float t, bool inclusive) {
    // Ends with lo at the first keyframe that fails the test, so lo - 1 is the last one that
    // passes. For times 0, 10, 20 and t = 10 the result is 1 inclusive and 0 exclusive; for t = -1
    // it is -1.
    int32_t lo = 0, hi = count;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const bool before = inclusive ? keys[mid]->m_time <= t : keys[mid]->m_time < t;
        if (before)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo - 1;
}

}  // namespace

bool CKeyFrameStore::FindKeyframeSpan(int32_t& start, int32_t& end, bool endInclusive, float from, float to,
                                      float direction, float length) const {
    start = -1;
    end = -1;
    if (m_count == 0) return false;
    // The range is half-open so that two steps that meet at a time do not both report it. Going
    // forward, the low edge counts and the high edge does not: an event at 10 is left out of 5 to
    // 10 and found by 10 to 15. Going backward, it is the other way round. The edge where playback
    // stops, the length or 0, is added when endInclusive is set.
    const float lo = std::min(from, to);
    const float hi = std::max(from, to);
    bool highCounts, touch;
    if (direction > 0) {
        highCounts = hi == length && endInclusive;
        touch = true;
    } else {
        highCounts = true;
        touch = lo == 0 && endInclusive;
    }
    const Keyframe* first = m_keys[0];
    if (highCounts ? first->m_time > hi : first->m_time >= hi) return false;
    const Keyframe* last = m_keys[m_count - 1];
    // A stretched last keyframe has no end of its own, so only an unstretched one can lie wholly
    // before the range.
    if (!last->m_stretch) {
        const float lastEnd = last->m_time + last->m_length;
        if (lastEnd < lo || (lastEnd == lo && !touch)) return false;
    }
    // The keyframe that starts at or before the low edge may already have ended there, in which
    // case the next one is first. With keyframes at 0 and 10, each of length 5, a forward step
    // from 6 to 12 starts at index 0, which ended at 5, and moves on to 1.
    int32_t firstIndex = LastAtOrBefore(m_keys, m_count, lo, true);
    if (firstIndex < 0) {
        firstIndex = 0;
    } else {
        const float kEnd = m_keys[firstIndex]->m_time + m_keys[firstIndex]->m_length;
        if (kEnd < lo || (kEnd == lo && !touch)) ++firstIndex;
    }
    int32_t lastIndex = LastAtOrBefore(m_keys, m_count, hi, highCounts);
    if (lastIndex < 0) lastIndex = 0;
    // The range lies in a gap between keyframes. In the same store, 6 to 8 gives first index 1 and
    // last index 0.
    if (lastIndex < firstIndex) return false;
    // Start and end are in play order, so a backward step returns the higher index as start and
    // callers must walk down to end.
    if (from > to) {
        start = lastIndex;
        end = firstIndex;
    } else {
        start = firstIndex;
        end = lastIndex;
    }
    return true;
}

// Splits one playback step into at most two spans and looks each up with FindKeyframeSpan. Slot 0
// holds the part before a wrap or turn and slot 1 the part after it. A slot that found nothing
// stays at -1, and the result is true if either slot found something.
bool CKeyFrameStore::FindKeyframesInRange(int32_t mode, int32_t* starts, int32_t* ends, float stepFactor,
                                          float length, float prev, float cur, float direction, bool endInclusive,
                                          bool wrapped) {
    starts[0] = starts[1] = ends[0] = ends[1] = -1;
    const bool E = endInclusive;
    const float d = direction;
    const float L = length;
    bool found = false;
    auto span = [&](int k, float from, float to, bool e, float dir, float len) {
        if (FindKeyframeSpan(starts[k], ends[k], e, from, to, dir, len)) found = true;
    };
    switch (mode) {
    case 0:
        span(0, prev, cur, E, d, L);
        break;
    case 1:
        if (d > 0) {
            // A head that went against its direction, or a set flag, means the step crossed the
            // end. With a length of 60, going from 55 to 5 forward is looked up as 55 to 60 and
            // then 0 to 5. The flag is needed when a wrap lands at or past the old position.
            if (cur >= prev && !wrapped) {
                span(0, prev, cur, E, d, L);
            } else if (prev == L && E) {
                // With the previous head exactly on the end and the end inclusive, the step before
                // has already reported that edge, so only the part after the wrap is looked up.
                span(1, 0, cur, E, d, L);
            } else {
                span(0, prev, L, E, d, L);
                span(1, 0, cur, E, d, L);
            }
        } else {
            if (cur <= prev && !wrapped) {
                span(0, prev, cur, E, d, L);
            } else if (prev == 0 && E) {
                span(1, L, cur, E, d, L);
            } else {
                span(0, prev, 0, E, d, L);
                span(1, L, cur, E, d, L);
            }
        }
        break;
    case 2: {
        // Here the head turns round at the ends, and `direction` is the one after the turn. A net
        // move smaller than m is taken as a turn within the step. For a stepFactor of 60, m is
        // 0.0165, so 0.005 to 0.010 going forward is read as 0.005 down to 0 and back up to 0.010.
        const float m = stepFactor > 0 ? 0.99f / stepFactor : 0.0f;
        if (d > 0) {
            if (cur >= prev && cur - prev >= m && !wrapped) {
                span(0, prev, cur, false, d, -1);
            } else if (prev <= 0 && E) {
                span(1, 0, cur, E, d, L);
            } else {
                // The part before the turn runs against the current direction, hence -d. Passing
                // false and a length of -1 keeps the turning point out of this span; the second
                // span starts there and includes it, so an event on it is reported once.
                span(0, prev, 0, false, -d, -1);
                span(1, 0, cur, E, d, L);
            }
        } else {
            if (cur <= prev && prev - cur >= m && !wrapped) {
                span(0, prev, cur, false, d, -1);
            } else if (prev >= L && E) {
                span(1, L, cur, E, d, L);
            } else {
                span(0, prev, L, false, -d, -1);
                span(1, L, cur, E, d, L);
            }
        }
        break;
    }
    default:
        break;
    }
    return found;
}

namespace {

// Whether keyframe i of the store spans the head: [time, end), the end being
// time + length, or for a stretched keyframe the next one's time (a stretched
// last keyframe never ends).
bool Spans(const CKeyFrameStore* store, int32_t i, float head, float* endOut) {
    // A stretched keyframe ignores its own length. endOut is filled even when the head is outside,
    // because the end rule in FindActiveKeyframeIndex needs it.
    const Keyframe* k = store->m_keys[i];
    float end;
    bool endless = false;
    if (k->m_stretch) {
        if (i + 1 < store->m_count)
            end = store->m_keys[i + 1]->m_time;
        else
            endless = true, end = k->m_time;
    } else {
        end = k->m_time + k->m_length;
    }
    if (endOut != nullptr) *endOut = end;
    return head >= k->m_time && (endless || head < end);
}

}  // namespace

// Binary search that stops as soon as a probed keyframe spans the head. With times 0, 10, 20 and
// head 5, it probes index 1, narrows to 0 and leaves the loop, so index 0 is tested after it. A
// head before the first keyframe or in a gap gives -1.
int32_t FindActiveKeyframeIndex(const CKeyFrameStore* store, float head, float length, bool endRule) {
    if (store == nullptr || store->m_count == 0) return -1;
    const int32_t n = store->m_count;
    int32_t lo = 0, hi = n, mid = n / 2;
    if (n > 1) {
        while (mid != lo) {
            if (Spans(store, mid, head, nullptr)) return mid;
            if (store->m_keys[mid]->m_time > head)
                hi = mid;
            else
                lo = mid;
            mid = (lo + hi) / 2;
        }
    }
    float end = 0;
    if (Spans(store, lo, head, &end)) return lo;
    // Spans are open at the end, so at the very end of the sequence none would match. A last
    // keyframe at 50 with length 10 therefore still counts at head 60 when the sequence length is
    // 60.
    if (endRule && lo == n - 1 && end == length && head == length) return lo;
    return -1;
}

int32_t FindActiveKeyframe(const CKeyFrameStore* store, float head, float length) {
    return FindActiveKeyframeIndex(store, head, length, true);
}

// ---- tracks ----

namespace {

struct TrackKindInfo {
    int32_t type;
    const char* dataName;
    int32_t keyType;
    const char* scriptClass;
};
// A kind without a row here cannot be created, and the loader refuses it by name. Key type 0 means
// that the kind has no keyframe store.
const TrackKindInfo kTrackKinds[] = {
        {eSTT_Graphic, "GraphicTrack", eSeqKey_Graphic, "SequenceTrack"},
        {eSTT_Audio, "AudioTrack", eSeqKey_Audio, "SequenceTrack"},
        {eSTT_Real, "RealTrack", eSeqKey_Real, "SequenceRealTrack"},
        {eSTT_Colour, "ColourTrack", eSeqKey_Colour, "SequenceColourTrack"},
        {eSTT_Bool, "BoolTrack", eSeqKey_Bool, "SequenceTrack"},
        {eSTT_String, "StringTrack", eSeqKey_String, "SequenceTrack"},
        {eSTT_Sequence, "SequenceTrack", eSeqKey_Sequence, "SequenceTrack"},
        {eSTT_ClipMask, "ClipMaskTrack", 0, "SequenceClipMaskTrack"},
        {eSTT_ClipMask_Mask, "ClipMask_Mask", 0, "SequenceTrack"},
        {eSTT_ClipMask_Subject, "ClipMask_Subject", 0, "SequenceTrack"},
        {eSTT_Group, "GroupTrack", 0, "SequenceTrack"},
        {eSTT_SpriteFrames, "SpriteFramesTrack", eSeqKey_SpriteFrames, "SequenceTrack"},
        {eSTT_Instance, "InstanceTrack", eSeqKey_Instance, "SequenceTrack"},
        {eSTT_Text, "TextTrack", eSeqKey_Text, "SequenceTrack"},
        {eSTT_Particle, "ParticleTrack", eSeqKey_Particle, "SequenceTrack"},
        {eSTT_AudioEffect, "AudioEffectTrack", eSeqKey_AudioEffect, "SequenceAudioEffectTrack"},
};

const TrackKindInfo* KindInfo(int32_t type) {
    for (const TrackKindInfo& k : kTrackKinds)
        if (k.type == type) return &k;
    return nullptr;
}

struct BuiltinName {
    const char* name;
    int32_t value;
};
// Several spellings may share a value, such as rotation and image_angle with 8. The lookup ignores
// case, so variants that differ only in case need no row of their own.
const BuiltinName kBuiltinNames[] = {
        {"gain", 5},
        {"pitch", 6},
        {"falloff", 7},
        {"rotation", 8},
        {"image_angle", 8},
        {"blend_add", 9},
        {"blend_multiply", 10},
        {"image_blend", 10},
        {"mask", 12},
        {"subject", 13},
        {"position", 14},
        {"scale", 15},
        {"origin", 16},
        {"image_speed", 17},
        {"image_index", 18},
        {"frameSize", 20},
        {"frame_size", 20},
        {"characterSpacing", 21},
        {"character_spacing", 21},
        {"lineSpacing", 22},
        {"line_spacing", 22},
        {"paragraphSpacing", 23},
        {"paragraph_spacing", 23},
        {"texteffect_thickness", 24},
        {"texteffect_coreColour", 25},
        {"texteffect_glowStart", 26},
        {"texteffect_glowEnd", 27},
        {"texteffect_glowColour", 28},
        {"texteffect_outlineDist", 29},
        {"texteffect_outlineColour", 30},
        {"textEffect_shadowSoftness", 31},
        {"textEffect_shadowOffset", 32},
        {"textEffect_shadowColour", 33},
        {"audioEffect_bus", 34},
        {"audioEffect_bitcrusher", 35},
        {"audioEffect_compressor", 36},
        {"audioEffect_delay", 37},
        {"audioEffect_gain", 38},
        {"audioEffect_hishelf", 39},
        {"audioEffect_hpf2", 40},
        {"audioEffect_loshelf", 41},
        {"audioEffect_lpf2", 42},
        {"audioEffect_peakeq", 43},
        {"audioEffect_reverb1", 44},
        {"audioEffect_tremolo", 45},
};

}  // namespace

// Returns 0 both for an unknown kind and for a known kind without keyframes.
int32_t SequenceTrack_KeyTypeOf(int32_t trackType) {
    const TrackKindInfo* k = KindInfo(trackType);
    return k != nullptr ? k->keyType : 0;
}

int32_t SequenceTrack_TypeFromName(const char* name) {
    if (name == nullptr) return 0;
    for (const TrackKindInfo& k : kTrackKinds)
        if (std::strcmp(k.dataName, name) == 0) return k.type;
    return 0;
}

CSequenceBaseTrack* SequenceTrack_Create(int32_t type) {
    if (KindInfo(type) == nullptr) return nullptr;
    auto* track = new CSequenceBaseTrack(type);
    // The set-up is a separate step after construction, so code that builds a track with plain
    // `new` has to call it itself.
    track->SetupObject();
    return track;
}

// Construction takes the next id and enters the track in the map, so links can find it before it
// belongs to any sequence.
CSequenceBaseTrack::CSequenceBaseTrack(int32_t type) : m_id(g_CurrTrackID++), m_type(type) {
    m_kind = OBJECT_KIND_SEQUENCETRACK;
    g_SequenceTrackMap[m_id] = this;
    const int32_t keyType = SequenceTrack_KeyTypeOf(type);
    if (keyType != 0) {
        m_store = new CKeyFrameStore(keyType);
        DeterminePotentialRoot(this, m_store);
    }
}

CSequenceBaseTrack::~CSequenceBaseTrack() {
    Seq_FreeText(m_name);
    delete m_modifiers;
}

void CSequenceBaseTrack::SetupObject() { SequenceView_SetupTrack(this); }

bool CSequenceBaseTrack::Mark4GC(uint32_t* markMap, int numSlots) {
    const bool marked = ZZObjectBase::Mark4GC(markMap, numSlots);
    if (!marked) return marked;
    for (CAnimCurve* c : m_ownedResources)
        if (c != nullptr) AddGCRefObj(c, false);
    // Marking spreads upward and sideways too: the parent and the older siblings are reported, so
    // holding one sub-track keeps its whole tree alive.
    if (m_parent != nullptr) AddGCRefObj(m_parent, false);
    for (CSequenceBaseTrack* t = m_newestSub; t != nullptr; t = t->m_olderSibling) AddGCRefObj(t, false);
    for (CSequenceBaseTrack* t = m_olderSibling; t != nullptr; t = t->m_olderSibling) AddGCRefObj(t, false);
    // A linked track plays from the store at the end of its chain, so that store is reported as
    // well as the track's own.
    CSequenceBaseTrack* end = EndOfLinkChain();
    if (end->m_store != nullptr) AddGCRefObj(end->m_store, false);
    if (m_store != nullptr) AddGCRefObj(m_store, false);
    CSequenceBaseTrack* linked = getLinkedTrack();
    if (linked != nullptr) AddGCRefObj(linked, false);
    if (m_bus != nullptr) AddGCRefObj(m_bus, false);
    if (m_effect != nullptr) AddGCRefObj(m_effect, false);
    return marked;
}

void CSequenceBaseTrack::ReleaseOwned() {
    for (CAnimCurve* c : m_ownedResources)
        if (c != nullptr) g_AnimCurveManager.Unregister(c);
    auto it = g_SequenceTrackMap.find(m_id);
    // The entry is erased only if it still holds this track. Doing so before the scan also keeps
    // the track's own modifiers out of it.
    if (it != g_SequenceTrackMap.end() && it->second == this) g_SequenceTrackMap.erase(it);
    // Links cached by other tracks must not outlive this one.
    for (auto& [id, track] : g_SequenceTrackMap)
        if (track->m_modifiers != nullptr)
            for (auto& [kind, mod] : *track->m_modifiers)
                if (mod.linked == this) mod.linked = nullptr;
}

void CSequenceBaseTrack::PreFree() {
    ReleaseOwned();
    ZZObjectBase::PreFree();
}

void CSequenceBaseTrack::Free(bool flag) {
    ReleaseOwned();
    ZZObjectBase::FreeVars(this, flag, nullptr);
    delete this;
}

// Leaves the track map and the curve manager alone, unlike Free. PreFree must have run before it,
// or the map would keep a pointer to a deleted track.
void CSequenceBaseTrack::ThreadFree(bool flag, GCContext* context) {
    ZZObjectBase::FreeVars(this, flag, context);
    delete this;
}

bool CSequenceBaseTrack::HasModifier(int32_t kind) const {
    return m_modifiers != nullptr && m_modifiers->count(kind) != 0;
}

void CSequenceBaseTrack::SetModifier(int32_t kind, bool present) {
    if (present) {
        if (m_modifiers == nullptr) m_modifiers = new std::map<int32_t, CTrackModifier>();
        // Setting a modifier that is already present keeps the entry, so a link of kind 0 does not
        // lose its track id.
        if (m_modifiers->count(kind) == 0) (*m_modifiers)[kind] = CTrackModifier{kind, -1, nullptr};
    } else if (m_modifiers != nullptr) {
        m_modifiers->erase(kind);
    }
}

void CSequenceBaseTrack::SetLinkedTrackId(int32_t id) {
    if (m_modifiers == nullptr) m_modifiers = new std::map<int32_t, CTrackModifier>();
    (*m_modifiers)[0] = CTrackModifier{0, id, nullptr};
}

CSequenceBaseTrack* CSequenceBaseTrack::getLinkedTrack() {
    if (m_modifiers == nullptr) return nullptr;
    auto it = m_modifiers->find(0);
    if (it == m_modifiers->end()) return nullptr;
    CTrackModifier& mod = it->second;
    // The pointer is cached on the first hit. A miss is not remembered, so a link to a track that
    // is built later resolves on a later call. ReleaseOwned clears the cache when the target goes.
    if (mod.linked == nullptr) {
        auto t = g_SequenceTrackMap.find(mod.trackId);
        if (t != g_SequenceTrackMap.end()) mod.linked = t->second;
    }
    return mod.linked;
}

CSequenceBaseTrack* CSequenceBaseTrack::EndOfLinkChain() {
    CSequenceBaseTrack* t = this;
    // Links may form a cycle, so the walk is limited to one step more than there are tracks. In a
    // cycle the result is whichever track the last step reached.
    size_t steps = g_SequenceTrackMap.size() + 1;
    while (steps-- > 0) {
        CSequenceBaseTrack* next = t->getLinkedTrack();
        if (next == nullptr || next == t) return t;
        t = next;
    }
    return t;
}

int32_t CSequenceBaseTrack::getKeyframeCount() {
    CKeyFrameStore* store = EndOfLinkChain()->getKeyframeStore();
    return store != nullptr ? store->GetCount() : 0;
}

// New tracks go to the head of the list: after adding A, B and C, m_newestSub is C and
// m_olderSibling leads to B and then A. The sibling links are overwritten, so the track must not
// still be in another list.
void CSequenceBaseTrack::AddSubTrack(CSequenceBaseTrack* track) {
    if (track == nullptr) return;
    track->m_parent = this;
    track->m_olderSibling = m_newestSub;
    track->m_newerSibling = nullptr;
    if (m_newestSub != nullptr) m_newestSub->m_newerSibling = track;
    m_newestSub = track;
    if (m_oldestSub == nullptr) m_oldestSub = track;
    DeterminePotentialRoot(this, track);
}

void CSequenceBaseTrack::AddOwnedResource(CAnimCurve* curve) {
    m_ownedResources.push_back(curve);
    if (curve != nullptr) DeterminePotentialRoot(this, curve);
}

void CSequenceBaseTrack::SetName(const char* name) {
    // The old name is freed before the copy is made, so `name` must not be this track's own
    // m_name.
    Seq_FreeText(m_name);
    m_name = Seq_CopyText(name);
}

void CSequenceBaseTrack::AssignBuiltinTrackName() {
    // Starts from 0, so a name that matches nothing also discards the value that was set before,
    // including one read from the data.
    m_builtinName = 0;
    if (m_name == nullptr) return;
    for (const BuiltinName& b : kBuiltinNames) {
        if (strcasecmp(b.name, m_name) == 0) {
            m_builtinName = b.value;
            return;
        }
    }
}

// ---- the sequence ----

CSequence::CSequence() {
    m_kind = OBJECT_KIND_SEQUENCE;
    SequenceView_SetupSequence(this);
    // Both event stores exist from construction on, which is why LoadSequence and Mark4GC use them
    // without a null test.
    m_messageEvents = new CKeyFrameStore(eSeqKey_Message);
    m_momentEvents = new CKeyFrameStore(eSeqKey_Moment);
    DeterminePotentialRoot(this, m_messageEvents);
    DeterminePotentialRoot(this, m_momentEvents);
}

CSequence::~CSequence() { Seq_FreeText(m_name); }

void CSequence::SetName(const char* name) {
    Seq_FreeText(m_name);
    m_name = Seq_CopyText(name);
}

bool CSequence::Mark4GC(uint32_t* markMap, int numSlots) {
    const bool marked = ZZObjectBase::Mark4GC(markMap, numSlots);
    if (marked) {
        AddGCRefObj(m_messageEvents, false);
        AddGCRefObj(m_momentEvents, false);
        // Only top-level tracks are reported here; each track passes on its own sub-tracks when it
        // is marked.
        for (CSequenceBaseTrack* t = m_newestTrack; t != nullptr; t = t->m_olderSibling) AddGCRefObj(t, false);
    }
    return marked;
}

// Same newest-first chaining as for sub-tracks, but m_parent is left alone. Null is ignored, so
// the loader can pass on a failed track directly.
void CSequence::AddTrack(CSequenceBaseTrack* track) {
    if (track == nullptr) return;
    track->m_olderSibling = m_newestTrack;
    track->m_newerSibling = nullptr;
    if (m_newestTrack != nullptr) m_newestTrack->m_newerSibling = track;
    m_newestTrack = track;
    if (m_oldestTrack == nullptr) m_oldestTrack = track;
    DeterminePotentialRoot(this, track);
}

std::vector<int32_t> CSequence::GetObjectIDs() {
    std::vector<int32_t> ids;
    // The walk starts with this sequence on it, so a track that nests the sequence in itself adds
    // nothing.
    std::vector<const CSequence*> walking{this};
    GetObjectIDsFromTrack(m_newestTrack, ids, walking);
    return ids;
}

void CSequence::GetObjectIDsFromTrack(CSequenceBaseTrack* first, std::vector<int32_t>& ids,
                                      std::vector<const CSequence*>& walking) {
    for (CSequenceBaseTrack* t = first; t != nullptr; t = t->m_olderSibling) {
        // Reads the track's own store and does not follow links, so keyframes that a linked track
        // takes from another track are not counted for it.
        CKeyFrameStore* store = t->m_store;
        if (t->m_type == eSTT_Sequence && store != nullptr) {
            for (int32_t i = 0; i < store->m_count; ++i) {
                for (auto& [channel, key] : store->m_keys[i]->m_channels) {
                    if (key == nullptr || key->m_keyType != eSeqKey_Sequence) continue;
                    CSequence* nested =
                            g_SequenceManager.GetSequenceFromID(static_cast<CSequenceTrackKey*>(key)->m_sequenceIndex);
                    // A sequence already on the walk is not entered again, so a cycle ends.
                    if (nested == nullptr ||
                        std::find(walking.begin(), walking.end(), nested) != walking.end())
                        continue;
                    walking.push_back(nested);
                    GetObjectIDsFromTrack(nested->m_newestTrack, ids, walking);
                    // The list holds the current path, not all that was seen: a sequence nested in
                    // two places is walked twice, and the search in `ids` keeps its objects from
                    // being listed twice.
                    walking.pop_back();
                }
            }
        } else if (t->m_type == eSTT_Instance && store != nullptr) {
            for (int32_t i = 0; i < store->m_count; ++i) {
                for (auto& [channel, key] : store->m_keys[i]->m_channels) {
                    if (key == nullptr || key->m_keyType != eSeqKey_Instance) continue;
                    const int32_t object = static_cast<CInstanceTrackKey*>(key)->m_objectIndex;
                    // An index of -1 is left out of the list.
                    if (object != -1 && std::find(ids.begin(), ids.end(), object) == ids.end())
                        ids.push_back(object);
                }
            }
        }
        // Sub-tracks are searched under any kind of track, so instances inside groups or clip
        // masks are found too.
        GetObjectIDsFromTrack(t->m_newestSub, ids, walking);
    }
}
