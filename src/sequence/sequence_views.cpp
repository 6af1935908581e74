// The script view of sequence objects: the shared prototypes of sequences,
// tracks, keyframes, channel keys and animation curves, and every property's
// getter and setter. Getters take the array index in args[0]; setters the value
// in args[0] and the index in args[1] (ARRAY_INDEX_NO_INDEX without one).
#include "sequence/sequence_views.h"

#include "core/arguments.h"
#include "core/array.h"
#include "core/console.h"
#include "core/error.h"
#include "core/gc.h"
#include "core/ref_string.h"
#include "core/support.h"
#include "core/value_convert.h"
#include "sequence/curve_objects.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_manager.h"
#include "sequence/track_eval.h"
#include "instance/instance_hooks.h"
#include "room/layer_elements.h"
#include "room/room.h"
#include "room/run_room.h"
#include "vm/native_prototypes.h"
#include "vm/struct_constructor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

#define VQ_PROP(name) RValue& name(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args)

constexpr const char* kNotArray = "trying to index a property which is not an array";
constexpr const char* kOutOfRange = "trying to access index %d from an array with %d elements";
constexpr const char* kCurveOutOfRange = "Trying to access entry %d in an array with %d elements";

template <typename T>
T* Self(CInstance* self, int32_t kind) {
    auto* o = reinterpret_cast<ZZObjectBase*>(self);
    return o != nullptr && o->m_kind == kind ? static_cast<T*>(o) : nullptr;
}

int32_t GetIndex(int argc, RValue** args) {
    if (argc < 1 || args == nullptr || args[0] == nullptr) return ARRAY_INDEX_NO_INDEX;
    return static_cast<int32_t>(args[0]->v64);
}
int32_t SetIndex(RValue** args) {
    if (args == nullptr || args[1] == nullptr) return ARRAY_INDEX_NO_INDEX;
    return static_cast<int32_t>(args[1]->v64);
}
const RValue* Value(RValue** args) { return args[0]; }

RValue& Real(RValue& r, double d) {
    FREE_RValue(&r);
    RValue_SetReal(r, d);
    return r;
}
RValue& Int32(RValue& r, int32_t v) {
    FREE_RValue(&r);
    r.v64 = 0;
    r.v32 = v;
    r.flags = 0;
    r.kind = VALUE_INT32;
    return r;
}
RValue& Text(RValue& r, const char* t) {
    FREE_RValue(&r);
    ZZCreateString(&r, t != nullptr ? t : "");
    return r;
}
RValue& Object(RValue& r, ZZObjectBase* o) {
    FREE_RValue(&r);
    r.pObj = o;
    r.flags = 0;
    r.kind = VALUE_OBJECT;
    return r;
}
double ToReal(const RValue* v) { return KindOf(*v) == VALUE_REAL ? v->val : REAL_RValue_Ex(v); }

// A plain scalar property: an index is an error.
bool NoIndexGet(int argc, RValue** args) {
    if (GetIndex(argc, args) != ARRAY_INDEX_NO_INDEX) {
        ZZError(kNotArray);
        return false;
    }
    return true;
}
bool NoIndexSet(RValue** args) {
    if (SetIndex(args) != ARRAY_INDEX_NO_INDEX) {
        ZZError(kNotArray);
        return false;
    }
    return true;
}

// An array property's read: the whole array, or element i of it.
template <typename T>
RValue& ReadObjectArray(RValue& result, const std::vector<T*>& items, int32_t index,
                        const char* outOfRange = kOutOfRange) {
    const int32_t count = static_cast<int32_t>(items.size());
    if (index != ARRAY_INDEX_NO_INDEX) {
        if (index < 0 || index >= count) {
            ZZError(outOfRange, index, count);
            return result;
        }
        return items[static_cast<size_t>(index)] != nullptr ? Object(result, items[static_cast<size_t>(index)])
                                                            : Real(result, -1);
    }
    FREE_RValue(&result);
    RefDynamicArrayOfRValue* arr = ARRAY_RefAlloc();
    arr->m_Owner = g_CurrentArrayOwner;
    result.pRefArray = arr;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    for (int32_t i = count - 1; i >= 0; --i) {
        RValue v{};
        if (items[static_cast<size_t>(i)] != nullptr) {
            v.pObj = items[static_cast<size_t>(i)];
            v.kind = VALUE_OBJECT;
        } else {
            RValue_SetReal(v, -1);
        }
        SET_RValue_Array(&result, &v, nullptr, i);
    }
    return result;
}

// The objects of an array value for a list setter, each of the object kind; null
// (after the error) when the value is not such an array. `notArray` tells whether
// the value was no array at all (no change, no error).
bool ReadListArg(const RValue* value, int32_t kind, std::vector<ZZObjectBase*>& out, bool& notArray,
                 const char* invalidArray, const char* badEntry) {
    notArray = KindOf(*value) != VALUE_ARRAY;
    if (notArray) return false;
    RefDynamicArrayOfRValue* arr = value->pRefArray;
    const int32_t n = arr != nullptr ? Array_GetLength(arr) : 0;
    if (n > 0 && Array_GetEntry(arr, 0) == nullptr) {
        if (invalidArray != nullptr) ZZError("%s", invalidArray);
        return false;
    }
    for (int32_t i = 0; i < n; ++i) {
        const RValue* e = Array_GetEntry(arr, i);
        if (e == nullptr || KindOf(*e) != VALUE_OBJECT || e->pObj == nullptr || e->pObj->m_kind != kind) {
            ZZError(badEntry, i);
            return false;
        }
        out.push_back(e->pObj);
    }
    return true;
}

// ---- keyframe lists ----

std::vector<Keyframe*> KeyframesOf(const CKeyFrameStore* store) {
    return std::vector<Keyframe*>(store->m_keys, store->m_keys + store->m_count);
}

void WriteKeyframes(CKeyFrameStore* store, const RValue* value) {
    if (KindOf(*value) != VALUE_ARRAY) return;
    RefDynamicArrayOfRValue* arr = value->pRefArray;
    const int32_t n = arr != nullptr ? Array_GetLength(arr) : 0;
    std::vector<Keyframe*> keys;
    for (int32_t i = 0; i < n; ++i) {
        const RValue* e = Array_GetEntry(arr, i);
        if (e == nullptr || KindOf(*e) != VALUE_OBJECT || e->pObj == nullptr ||
            e->pObj->m_kind != OBJECT_KIND_SEQUENCEKEYFRAME) {
            ZZError("Invalid value found in keyframe array passed to keyframes property");
            return;
        }
        keys.push_back(static_cast<Keyframe*>(e->pObj));
    }
    if (store->m_capacity < n) {
        const int32_t capacity = static_cast<int32_t>(NextPowerOfTwo(static_cast<uint32_t>(n)));
        auto** grown = new Keyframe*[static_cast<size_t>(capacity)]();
        delete[] store->m_keys;
        store->m_keys = grown;
        store->m_capacity = capacity;
    }
    store->m_count = n;
    for (int32_t i = 0; i < n; ++i) {
        store->m_keys[i] = keys[static_cast<size_t>(i)];
        DeterminePotentialRoot(store, keys[static_cast<size_t>(i)]);
    }
}

// ---- track lists ----

std::vector<CSequenceBaseTrack*> Walk(CSequenceBaseTrack* newest) {
    std::vector<CSequenceBaseTrack*> out;
    for (CSequenceBaseTrack* t = newest; t != nullptr; t = t->m_olderSibling) out.push_back(t);
    return out;
}

// Rebuilds a track list so that a walk visits the array's tracks in array order.
bool WriteTracks(const RValue* value, int32_t index, CSequenceBaseTrack*& newest, CSequenceBaseTrack*& oldest,
                 ZZObjectBase* owner, CSequenceBaseTrack* parent) {
    if (index != ARRAY_INDEX_NO_INDEX) {
        ZZError("Can't currently set an individual element of the tracks property");
        return false;
    }
    std::vector<ZZObjectBase*> items;
    bool notArray = false;
    if (!ReadListArg(value, OBJECT_KIND_SEQUENCETRACK, items, notArray, "Invalid array passed to tracks property",
                     "Entry %d in array passed to tracks property is not a track"))
        return false;
    newest = nullptr;
    oldest = nullptr;
    for (size_t k = items.size(); k-- > 0;) {
        auto* t = static_cast<CSequenceBaseTrack*>(items[k]);
        // Appended as the newest: the previous newest becomes its older sibling.
        t->m_olderSibling = newest;
        t->m_newerSibling = nullptr;
        if (newest != nullptr) newest->m_newerSibling = t;
        newest = t;
        if (oldest == nullptr) oldest = t;
        if (parent != nullptr) t->m_parent = parent;
        DeterminePotentialRoot(owner, t);
    }
    return true;
}

// ---- sequences ----

VQ_PROP(Sequence_prop_GetName) {
    auto* s = Self<CSequence>(self, OBJECT_KIND_SEQUENCE);
    if (s == nullptr || !NoIndexGet(argc, args)) return result;
    return Text(result, s->m_name);
}
VQ_PROP(Sequence_prop_SetName) {
    auto* s = Self<CSequence>(self, OBJECT_KIND_SEQUENCE);
    if (s == nullptr || !NoIndexSet(args)) return result;
    RValue v = *Value(args);
    s->SetName(ZZGetString(&v, 0));
    return result;
}
VQ_PROP(Sequence_prop_GetLoopmode) {
    auto* s = Self<CSequence>(self, OBJECT_KIND_SEQUENCE);
    if (s == nullptr || !NoIndexGet(argc, args)) return result;
    return Real(result, s->m_playbackMode);
}
VQ_PROP(Sequence_prop_SetLoopmode) {
    auto* s = Self<CSequence>(self, OBJECT_KIND_SEQUENCE);
    if (s == nullptr || !NoIndexSet(args)) return result;
    const int32_t mode = INT32_RValue(Value(args));
    if (mode >= 0 && mode <= 2)
        s->m_playbackMode = mode;
    else
        dbg_csol->Output("Trying to set loopmode property of sequence to out-of-bounds value %f\n", ToReal(Value(args)));
    return result;
}
VQ_PROP(Sequence_prop_GetPlaybackSpeed) {
    auto* s = Self<CSequence>(self, OBJECT_KIND_SEQUENCE);
    if (s == nullptr || !NoIndexGet(argc, args)) return result;
    return Real(result, s->m_playbackSpeed);
}
VQ_PROP(Sequence_prop_SetPlaybackSpeed) {
    auto* s = Self<CSequence>(self, OBJECT_KIND_SEQUENCE);
    if (s == nullptr || !NoIndexSet(args)) return result;
    s->m_playbackSpeed = static_cast<float>(ToReal(Value(args)));
    return result;
}
VQ_PROP(Sequence_prop_GetPlaybackSpeedType) {
    auto* s = Self<CSequence>(self, OBJECT_KIND_SEQUENCE);
    if (s == nullptr || !NoIndexGet(argc, args)) return result;
    return Real(result, s->m_playbackSpeedType);
}
VQ_PROP(Sequence_prop_SetPlaybackSpeedType) {
    auto* s = Self<CSequence>(self, OBJECT_KIND_SEQUENCE);
    if (s == nullptr || !NoIndexSet(args)) return result;
    const int32_t type = INT32_RValue(Value(args));
    if (type == 0 || type == 1)
        s->m_playbackSpeedType = type;
    else
        dbg_csol->Output("Trying to set playbackSpeedType property of sequence to out-of-bounds value %f\n",
                         ToReal(Value(args)));
    return result;
}
VQ_PROP(Sequence_prop_GetLength) {
    auto* s = Self<CSequence>(self, OBJECT_KIND_SEQUENCE);
    if (s == nullptr || !NoIndexGet(argc, args)) return result;
    return Real(result, s->m_length);
}
VQ_PROP(Sequence_prop_SetLength) {
    auto* s = Self<CSequence>(self, OBJECT_KIND_SEQUENCE);
    if (s == nullptr || !NoIndexSet(args)) return result;
    const float v = static_cast<float>(ToReal(Value(args)));
    s->m_length = v < 0 ? 0.0f : v;
    return result;
}
VQ_PROP(Sequence_prop_GetXOrigin) {
    auto* s = Self<CSequence>(self, OBJECT_KIND_SEQUENCE);
    if (s == nullptr || !NoIndexGet(argc, args)) return result;
    return Real(result, s->m_xorigin);
}
VQ_PROP(Sequence_prop_SetXOrigin) {
    auto* s = Self<CSequence>(self, OBJECT_KIND_SEQUENCE);
    if (s == nullptr || !NoIndexSet(args)) return result;
    s->m_xorigin = static_cast<float>(ToReal(Value(args)));
    return result;
}
VQ_PROP(Sequence_prop_GetYOrigin) {
    auto* s = Self<CSequence>(self, OBJECT_KIND_SEQUENCE);
    if (s == nullptr || !NoIndexGet(argc, args)) return result;
    return Real(result, s->m_yorigin);
}
VQ_PROP(Sequence_prop_SetYOrigin) {
    auto* s = Self<CSequence>(self, OBJECT_KIND_SEQUENCE);
    if (s == nullptr || !NoIndexSet(args)) return result;
    s->m_yorigin = static_cast<float>(ToReal(Value(args)));
    return result;
}
VQ_PROP(Sequence_prop_GetVolume) {
    auto* s = Self<CSequence>(self, OBJECT_KIND_SEQUENCE);
    if (s == nullptr || !NoIndexGet(argc, args)) return result;
    return Real(result, s->m_volume);
}
VQ_PROP(Sequence_prop_SetVolume) {
    auto* s = Self<CSequence>(self, OBJECT_KIND_SEQUENCE);
    if (s == nullptr || !NoIndexSet(args)) return result;
    const float v = static_cast<float>(ToReal(Value(args)));
    s->m_volume = v >= 0 ? v : 0.0f;  // NaN too
    return result;
}
VQ_PROP(Sequence_prop_GetMessageEventKeyframes) {
    auto* s = Self<CSequence>(self, OBJECT_KIND_SEQUENCE);
    if (s == nullptr || !NoIndexGet(argc, args)) return result;
    if (s->m_messageEvents == nullptr) return Real(result, -1);
    return ReadObjectArray(result, KeyframesOf(s->m_messageEvents), ARRAY_INDEX_NO_INDEX);
}
VQ_PROP(Sequence_prop_SetMessageEventKeyframes) {
    auto* s = Self<CSequence>(self, OBJECT_KIND_SEQUENCE);
    if (s == nullptr) return result;
    if (SetIndex(args) != ARRAY_INDEX_NO_INDEX) {
        ZZError("Can't currently set an individual element of the keyframes property");
        return result;
    }
    if (s->m_messageEvents == nullptr) {
        ZZError("Sequence data is corrupted");
        return result;
    }
    WriteKeyframes(s->m_messageEvents, Value(args));
    return result;
}
VQ_PROP(Sequence_prop_GetMomentKeyframes) {
    auto* s = Self<CSequence>(self, OBJECT_KIND_SEQUENCE);
    if (s == nullptr || !NoIndexGet(argc, args)) return result;
    if (s->m_momentEvents == nullptr) return Real(result, -1);
    return ReadObjectArray(result, KeyframesOf(s->m_momentEvents), ARRAY_INDEX_NO_INDEX);
}
VQ_PROP(Sequence_prop_SetMomentKeyframes) {
    auto* s = Self<CSequence>(self, OBJECT_KIND_SEQUENCE);
    if (s == nullptr) return result;
    if (SetIndex(args) != ARRAY_INDEX_NO_INDEX) {
        ZZError("Can't currently set an individual element of the keyframes property");
        return result;
    }
    if (s->m_momentEvents == nullptr) {
        ZZError("Sequence data is corrupted");
        return result;
    }
    WriteKeyframes(s->m_momentEvents, Value(args));
    return result;
}
VQ_PROP(Sequence_prop_GetTracks) {
    auto* s = Self<CSequence>(self, OBJECT_KIND_SEQUENCE);
    if (s == nullptr) return result;
    return ReadObjectArray(result, Walk(s->m_newestTrack), GetIndex(argc, args));
}
VQ_PROP(Sequence_prop_SetTracks) {
    auto* s = Self<CSequence>(self, OBJECT_KIND_SEQUENCE);
    if (s == nullptr) return result;
    WriteTracks(Value(args), SetIndex(args), s->m_newestTrack, s->m_oldestTrack, s, nullptr);
    return result;
}

const PropListEntry g_SequencesProps[] = {
        {"name", Sequence_prop_GetName, Sequence_prop_SetName},
        {"loopmode", Sequence_prop_GetLoopmode, Sequence_prop_SetLoopmode},
        {"playbackSpeed", Sequence_prop_GetPlaybackSpeed, Sequence_prop_SetPlaybackSpeed},
        {"playbackSpeedType", Sequence_prop_GetPlaybackSpeedType, Sequence_prop_SetPlaybackSpeedType},
        {"length", Sequence_prop_GetLength, Sequence_prop_SetLength},
        {"xorigin", Sequence_prop_GetXOrigin, Sequence_prop_SetXOrigin},
        {"yorigin", Sequence_prop_GetYOrigin, Sequence_prop_SetYOrigin},
        {"volume", Sequence_prop_GetVolume, Sequence_prop_SetVolume},
        {"messageEventKeyframes", Sequence_prop_GetMessageEventKeyframes, Sequence_prop_SetMessageEventKeyframes},
        {"momentKeyframes", Sequence_prop_GetMomentKeyframes, Sequence_prop_SetMomentKeyframes},
        {"tracks", Sequence_prop_GetTracks, Sequence_prop_SetTracks},
};

// ---- tracks ----

CSequenceBaseTrack* Track(CInstance* self) { return Self<CSequenceBaseTrack>(self, OBJECT_KIND_SEQUENCETRACK); }

VQ_PROP(SequenceBaseTrack_prop_GetType) {
    auto* t = Track(self);
    if (t == nullptr || !NoIndexGet(argc, args)) return result;
    return Real(result, t->m_type);
}
VQ_PROP(SequenceBaseTrack_prop_GetName) {
    auto* t = Track(self);
    if (t == nullptr || !NoIndexGet(argc, args)) return result;
    return Text(result, t->m_name);
}
VQ_PROP(SequenceBaseTrack_prop_SetName) {
    auto* t = Track(self);
    if (t == nullptr || !NoIndexSet(args)) return result;
    RValue v = *Value(args);
    t->SetName(ZZGetString(&v, 0));
    t->AssignBuiltinTrackName();
    return result;
}
VQ_PROP(SequenceBaseTrack_prop_GetBuiltInName) {
    auto* t = Track(self);
    if (t == nullptr || !NoIndexGet(argc, args)) return result;
    return Real(result, t->m_builtinName);
}
VQ_PROP(SequenceBaseTrack_prop_GetTraits) {
    auto* t = Track(self);
    if (t == nullptr || !NoIndexGet(argc, args)) return result;
    return Int32(result, t->m_traits);
}
VQ_PROP(SequenceBaseTrack_prop_SetTraits) {
    auto* t = Track(self);
    if (t == nullptr || !NoIndexSet(args)) return result;
    t->m_traits = INT32_RValue(Value(args));
    return result;
}
VQ_PROP(SequenceBaseTrack_prop_GetTracks) {
    auto* t = Track(self);
    if (t == nullptr) return result;
    return ReadObjectArray(result, Walk(t->m_newestSub), GetIndex(argc, args));
}
VQ_PROP(SequenceBaseTrack_prop_SetTracks) {
    auto* t = Track(self);
    if (t == nullptr) return result;
    WriteTracks(Value(args), SetIndex(args), t->m_newestSub, t->m_oldestSub, t, t);
    return result;
}
VQ_PROP(SequenceBaseTrack_prop_GetVisible) {
    auto* t = Track(self);
    if (t == nullptr || !NoIndexGet(argc, args)) return result;
    return Real(result, t->visible() ? 1 : 0);
}
VQ_PROP(SequenceBaseTrack_prop_SetVisible) {
    auto* t = Track(self);
    if (t == nullptr || !NoIndexSet(args)) return result;
    t->setVisible(BOOL_RValue(Value(args)));
    return result;
}
VQ_PROP(SequenceBaseTrack_prop_GetEnabled) {
    auto* t = Track(self);
    if (t == nullptr || !NoIndexGet(argc, args)) return result;
    return Real(result, t->enabled() ? 1 : 0);
}
VQ_PROP(SequenceBaseTrack_prop_SetEnabled) {
    auto* t = Track(self);
    if (t == nullptr || !NoIndexSet(args)) return result;
    t->setEnabled(BOOL_RValue(Value(args)));
    return result;
}
VQ_PROP(SequenceBaseTrack_prop_IsLinked) {
    auto* t = Track(self);
    if (t == nullptr || !NoIndexGet(argc, args)) return result;
    return Real(result, t->getLinkedTrack() != nullptr ? 1 : 0);
}
VQ_PROP(SequenceBaseTrack_prop_GetLinkedTrack) {
    auto* t = Track(self);
    if (t == nullptr || !NoIndexGet(argc, args)) return result;
    CSequenceBaseTrack* linked = t->getLinkedTrack();
    return linked != nullptr ? Object(result, linked) : Real(result, -1);
}
VQ_PROP(SequenceBaseTrack_prop_GetKeyframes) {
    auto* t = Track(self);
    if (t == nullptr) return result;
    CKeyFrameStore* store = t->EndOfLinkChain()->getKeyframeStore();
    if (store == nullptr) return Real(result, -1);
    return ReadObjectArray(result, KeyframesOf(store), GetIndex(argc, args));
}
VQ_PROP(SequenceBaseTrack_prop_SetKeyframes) {
    auto* t = Track(self);
    if (t == nullptr) return result;
    if (SetIndex(args) != ARRAY_INDEX_NO_INDEX) {
        ZZError("Can't currently set an individual element of the keyframes property");
        return result;
    }
    CKeyFrameStore* store = t->EndOfLinkChain()->getKeyframeStore();
    if (store == nullptr) {
        ZZError("Track data is corrupted");
        return result;
    }
    WriteKeyframes(store, Value(args));
    return result;
}

CSequenceBaseTrack* FirstSubOfType(CSequenceBaseTrack* t, int32_t type) {
    for (CSequenceBaseTrack* s = t->m_newestSub; s != nullptr; s = s->m_olderSibling)
        if (s->m_type == type) return s;
    return nullptr;
}

RValue& GetClipPart(CInstance* self, RValue& result, int argc, RValue** args, int32_t type) {
    auto* t = Track(self);
    if (t == nullptr || !NoIndexGet(argc, args)) return result;
    CSequenceBaseTrack* part = FirstSubOfType(t, type);
    return part != nullptr ? Object(result, part) : Real(result, -1);
}

RValue& SetClipPart(CInstance* self, RValue& result, RValue** args, int32_t type, const char* invalid) {
    auto* t = Track(self);
    if (t == nullptr || !NoIndexSet(args)) return result;
    const RValue* v = Value(args);
    if (KindOf(*v) != VALUE_OBJECT || v->pObj == nullptr || v->pObj->m_kind != OBJECT_KIND_SEQUENCETRACK ||
        static_cast<CSequenceBaseTrack*>(v->pObj)->m_type != type) {
        ZZError("%s", invalid);
        return result;
    }
    auto* track = static_cast<CSequenceBaseTrack*>(v->pObj);
    CSequenceBaseTrack* old = FirstSubOfType(t, type);
    if (old == track) return result;
    if (old != nullptr) {
        track->m_olderSibling = old->m_olderSibling;
        track->m_newerSibling = old->m_newerSibling;
        if (old->m_olderSibling != nullptr)
            old->m_olderSibling->m_newerSibling = track;
        else
            t->m_oldestSub = track;
        if (old->m_newerSibling != nullptr)
            old->m_newerSibling->m_olderSibling = track;
        else
            t->m_newestSub = track;
        old->m_olderSibling = nullptr;
        old->m_newerSibling = nullptr;
        track->m_parent = t;
        DeterminePotentialRoot(t, track);
    } else {
        t->AddSubTrack(track);
    }
    return result;
}

VQ_PROP(SequenceClipMaskTrack_prop_GetMaskTrack) { return GetClipPart(self, result, argc, args, eSTT_ClipMask_Mask); }
VQ_PROP(SequenceClipMaskTrack_prop_SetMaskTrack) {
    return SetClipPart(self, result, args, eSTT_ClipMask_Mask, "Attempting to set mask track to an invalid value");
}
VQ_PROP(SequenceClipMaskTrack_prop_GetSubjectTrack) {
    return GetClipPart(self, result, argc, args, eSTT_ClipMask_Subject);
}
VQ_PROP(SequenceClipMaskTrack_prop_SetSubjectTrack) {
    return SetClipPart(self, result, args, eSTT_ClipMask_Subject,
                       "Attempting to set subject track to an invalid value");
}
VQ_PROP(SequenceParameterTrack_prop_GetInterpolation) {
    auto* t = Track(self);
    if (t == nullptr || !NoIndexGet(argc, args)) return result;
    return Real(result, t->m_interpolation);
}
VQ_PROP(SequenceParameterTrack_prop_SetInterpolation) {
    auto* t = Track(self);
    if (t == nullptr || !NoIndexSet(args)) return result;
    const int32_t v = INT32_RValue(Value(args));
    if (v == 0 || v == 1)
        t->m_interpolation = v;
    else
        dbg_csol->Output("Trying to set interpolation property of track to out-of-bounds value %f\n",
                         ToReal(Value(args)));
    return result;
}

#define VQ_BASE_TRACK_PROPS                                                                    \
    {"type", SequenceBaseTrack_prop_GetType, nullptr},                                         \
    {"name", SequenceBaseTrack_prop_GetName, SequenceBaseTrack_prop_SetName},                  \
    {"subType", SequenceBaseTrack_prop_GetBuiltInName, nullptr},                               \
    {"traits", SequenceBaseTrack_prop_GetTraits, SequenceBaseTrack_prop_SetTraits},            \
    {"tracks", SequenceBaseTrack_prop_GetTracks, SequenceBaseTrack_prop_SetTracks},            \
    {"visible", SequenceBaseTrack_prop_GetVisible, SequenceBaseTrack_prop_SetVisible},         \
    {"enabled", SequenceBaseTrack_prop_GetEnabled, SequenceBaseTrack_prop_SetEnabled},         \
    {"linked", SequenceBaseTrack_prop_IsLinked, nullptr},                                      \
    {"linkedTrack", SequenceBaseTrack_prop_GetLinkedTrack, nullptr},                           \
    {"keyframes", SequenceBaseTrack_prop_GetKeyframes, SequenceBaseTrack_prop_SetKeyframes}

const PropListEntry kTrackProps[] = {VQ_BASE_TRACK_PROPS};
const PropListEntry kClipMaskTrackProps[] = {
        VQ_BASE_TRACK_PROPS,
        {"mask", SequenceClipMaskTrack_prop_GetMaskTrack, SequenceClipMaskTrack_prop_SetMaskTrack},
        {"subject", SequenceClipMaskTrack_prop_GetSubjectTrack, SequenceClipMaskTrack_prop_SetSubjectTrack},
};
const PropListEntry kParameterTrackProps[] = {
        VQ_BASE_TRACK_PROPS,
        {"interpolation", SequenceParameterTrack_prop_GetInterpolation, SequenceParameterTrack_prop_SetInterpolation},
};
#undef VQ_BASE_TRACK_PROPS

// ---- keyframe stores and keyframes ----

VQ_PROP(SequenceKeyframeStore_prop_GetKeyframes) {
    auto* s = Self<CKeyFrameStore>(self, OBJECT_KIND_SEQUENCEKEYFRAMESTORE);
    if (s == nullptr) return result;
    return ReadObjectArray(result, KeyframesOf(s), GetIndex(argc, args));
}
VQ_PROP(SequenceKeyframeStore_prop_SetKeyframes) {
    auto* s = Self<CKeyFrameStore>(self, OBJECT_KIND_SEQUENCEKEYFRAMESTORE);
    if (s == nullptr) return result;
    if (SetIndex(args) != ARRAY_INDEX_NO_INDEX) {
        ZZError("Can't currently set an individual element of the keyframes property");
        return result;
    }
    WriteKeyframes(s, Value(args));
    return result;
}

Keyframe* Frame(CInstance* self) { return Self<Keyframe>(self, OBJECT_KIND_SEQUENCEKEYFRAME); }

VQ_PROP(SequenceKeyframe_prop_GetKey) {
    Keyframe* k = Frame(self);
    if (k == nullptr || !NoIndexGet(argc, args)) return result;
    return Real(result, k->m_time);
}
VQ_PROP(SequenceKeyframe_prop_SetKey) {
    Keyframe* k = Frame(self);
    if (k == nullptr || !NoIndexSet(args)) return result;
    k->m_time = static_cast<float>(ToReal(Value(args)));
    return result;
}
VQ_PROP(SequenceKeyframe_prop_GetLength) {
    Keyframe* k = Frame(self);
    if (k == nullptr || !NoIndexGet(argc, args)) return result;
    return Real(result, k->m_length);
}
VQ_PROP(SequenceKeyframe_prop_SetLength) {
    Keyframe* k = Frame(self);
    if (k == nullptr || !NoIndexSet(args)) return result;
    k->m_length = static_cast<float>(ToReal(Value(args)));
    return result;
}
VQ_PROP(SequenceKeyframe_prop_GetStretch) {
    Keyframe* k = Frame(self);
    if (k == nullptr || !NoIndexGet(argc, args)) return result;
    return Real(result, k->m_stretch ? 1 : 0);
}
VQ_PROP(SequenceKeyframe_prop_SetStretch) {
    Keyframe* k = Frame(self);
    if (k == nullptr || !NoIndexSet(args)) return result;
    k->m_stretch = BOOL_RValue(Value(args));
    return result;
}
VQ_PROP(SequenceKeyframe_prop_GetDisabled) {
    Keyframe* k = Frame(self);
    if (k == nullptr || !NoIndexGet(argc, args)) return result;
    return Real(result, k->m_disabled ? 1 : 0);
}
VQ_PROP(SequenceKeyframe_prop_SetDisabled) {
    Keyframe* k = Frame(self);
    if (k == nullptr || !NoIndexSet(args)) return result;
    k->m_disabled = BOOL_RValue(Value(args));
    return result;
}
VQ_PROP(SequenceKeyframe_prop_GetChannels) {
    Keyframe* k = Frame(self);
    if (k == nullptr) return result;
    std::vector<CTrackKeyBase*> keys;
    for (auto& [channel, key] : k->m_channels) keys.push_back(key);
    // Ordered by each key's own channel index (a key may have been renumbered).
    std::stable_sort(keys.begin(), keys.end(), [](const CTrackKeyBase* a, const CTrackKeyBase* b) {
        return (a != nullptr ? a->m_channel : 0) < (b != nullptr ? b->m_channel : 0);
    });
    return ReadObjectArray(result, keys, GetIndex(argc, args));
}
VQ_PROP(SequenceKeyframe_prop_SetChannels) {
    Keyframe* k = Frame(self);
    if (k == nullptr) return result;
    if (SetIndex(args) != ARRAY_INDEX_NO_INDEX) {
        ZZError("Can't currently set an individual element of the channels property");
        return result;
    }
    std::vector<ZZObjectBase*> items;
    bool notArray = false;
    if (!ReadListArg(Value(args), OBJECT_KIND_SEQUENCECHANNELKEY, items, notArray,
                     "Invalid array passed to channels property",
                     "Entry %d in array passed to channels property is not an keyframe channel"))
        return result;
    k->m_channels.clear();
    for (ZZObjectBase* o : items) {
        auto* key = static_cast<CTrackKeyBase*>(o);
        k->m_channels[key->m_channel] = key;
        DeterminePotentialRoot(k, key);
    }
    return result;
}

const PropListEntry kKeyframeProps[] = {
        {"frame", SequenceKeyframe_prop_GetKey, SequenceKeyframe_prop_SetKey},
        {"length", SequenceKeyframe_prop_GetLength, SequenceKeyframe_prop_SetLength},
        {"stretch", SequenceKeyframe_prop_GetStretch, SequenceKeyframe_prop_SetStretch},
        {"disabled", SequenceKeyframe_prop_GetDisabled, SequenceKeyframe_prop_SetDisabled},
        {"channels", SequenceKeyframe_prop_GetChannels, SequenceKeyframe_prop_SetChannels},
};

// ---- channel keys ----

CTrackKeyBase* Key(CInstance* self) { return Self<CTrackKeyBase>(self, OBJECT_KIND_SEQUENCECHANNELKEY); }
template <typename T>
T* KeyOf(CInstance* self, int32_t keyType) {
    CTrackKeyBase* k = Key(self);
    if (k == nullptr) return nullptr;
    if (k->m_keyType != keyType && !(keyType == eSeqKey_Real && k->m_keyType == eSeqKey_AudioEffect)) return nullptr;
    return static_cast<T*>(k);
}

// An int32 field of a key class: read as a number, written without a check.
template <typename T, int32_t KeyType, int32_t T::*Field>
VQ_PROP(GetIntField) {
    T* k = KeyOf<T>(self, KeyType);
    if (k == nullptr || !NoIndexGet(argc, args)) return result;
    return Real(result, k->*Field);
}
template <typename T, int32_t KeyType, int32_t T::*Field>
VQ_PROP(SetIntField) {
    T* k = KeyOf<T>(self, KeyType);
    if (k == nullptr || !NoIndexSet(args)) return result;
    k->*Field = INT32_RValue(Value(args));
    return result;
}

VQ_PROP(SequenceKeyframeData_prop_GetChannel) {
    CTrackKeyBase* k = Key(self);
    if (k == nullptr || !NoIndexGet(argc, args)) return result;
    return Real(result, k->m_channel);
}
VQ_PROP(SequenceKeyframeData_prop_SetChannel) {
    CTrackKeyBase* k = Key(self);
    if (k == nullptr || !NoIndexSet(args)) return result;
    k->m_channel = INT32_RValue(Value(args));
    return result;
}

VQ_PROP(SequenceSequenceTrackKey_prop_GetSequence) {
    auto* k = KeyOf<CSequenceTrackKey>(self, eSeqKey_Sequence);
    if (k == nullptr || !NoIndexGet(argc, args)) return result;
    CSequence* s = g_SequenceManager.GetSequenceFromID(k->m_sequenceIndex);
    return s != nullptr ? Object(result, s) : Real(result, -1);
}
VQ_PROP(SequenceSequenceTrackKey_prop_SetSequence) {
    auto* k = KeyOf<CSequenceTrackKey>(self, eSeqKey_Sequence);
    if (k == nullptr || !NoIndexSet(args)) return result;
    const RValue* v = Value(args);
    if (KindOf(*v) == VALUE_OBJECT && v->pObj != nullptr && v->pObj->m_kind == OBJECT_KIND_SEQUENCE) {
        k->m_sequenceIndex = static_cast<CSequence*>(v->pObj)->m_index;
        return result;
    }
    CSequence* s = g_SequenceManager.GetSequenceFromID(INT32_RValue(v));
    if (s == nullptr) {
        ZZError("Invalid sequence passed to sequence property of keyframe channel");
        return result;
    }
    k->m_sequenceIndex = s->m_index;
    return result;
}

VQ_PROP(SequenceTextTrackKey_prop_GetText) {
    auto* k = KeyOf<CTextTrackKey>(self, eSeqKey_Text);
    if (k == nullptr || !NoIndexGet(argc, args)) return result;
    return Text(result, k->m_text);
}
VQ_PROP(SequenceTextTrackKey_prop_SetText) {
    auto* k = KeyOf<CTextTrackKey>(self, eSeqKey_Text);
    if (k == nullptr || !NoIndexSet(args)) return result;
    RValue v = *Value(args);
    char* copy = Seq_CopyText(ZZGetString(&v, 0));
    Seq_FreeText(k->m_text);
    k->m_text = copy;
    return result;
}
VQ_PROP(SequenceTextTrackKey_prop_GetWrap) {
    auto* k = KeyOf<CTextTrackKey>(self, eSeqKey_Text);
    if (k == nullptr || !NoIndexGet(argc, args)) return result;
    return Real(result, k->m_wrap ? 1 : 0);
}
VQ_PROP(SequenceTextTrackKey_prop_SetWrap) {
    auto* k = KeyOf<CTextTrackKey>(self, eSeqKey_Text);
    if (k == nullptr || !NoIndexSet(args)) return result;
    k->m_wrap = BOOL_RValue(Value(args));
    return result;
}
VQ_PROP(SequenceTextTrackKey_prop_GetWrapMode) {
    auto* k = KeyOf<CTextTrackKey>(self, eSeqKey_Text);
    if (k == nullptr || !NoIndexGet(argc, args)) return result;
    return Real(result, k->m_wrapMode != 0 ? 1 : 0);
}
VQ_PROP(SequenceTextTrackKey_prop_GetAlignmentV) {
    auto* k = KeyOf<CTextTrackKey>(self, eSeqKey_Text);
    if (k == nullptr || !NoIndexGet(argc, args)) return result;
    return Int32(result, k->m_alignment >> 8);
}
VQ_PROP(SequenceTextTrackKey_prop_SetAlignmentV) {
    auto* k = KeyOf<CTextTrackKey>(self, eSeqKey_Text);
    if (k == nullptr || !NoIndexSet(args)) return result;
    const int32_t v = INT32_RValue(Value(args));
    k->m_alignment = (k->m_alignment & 0xFF) | ((v & 0xFF) << 8);
    return result;
}
VQ_PROP(SequenceTextTrackKey_prop_GetAlignmentH) {
    auto* k = KeyOf<CTextTrackKey>(self, eSeqKey_Text);
    if (k == nullptr || !NoIndexGet(argc, args)) return result;
    return Int32(result, k->m_alignment & 0xFF);
}
VQ_PROP(SequenceTextTrackKey_prop_SetAlignmentH) {
    auto* k = KeyOf<CTextTrackKey>(self, eSeqKey_Text);
    if (k == nullptr || !NoIndexSet(args)) return result;
    const int32_t v = INT32_RValue(Value(args));
    k->m_alignment = static_cast<int32_t>((static_cast<uint32_t>(k->m_alignment) & ~0xFFu) | (v & 0xFF));
    return result;
}
VQ_PROP(SequenceBoolTrackKey_prop_GetValue) {
    auto* k = KeyOf<CBoolTrackKey>(self, eSeqKey_Bool);
    if (k == nullptr || !NoIndexGet(argc, args)) return result;
    return Real(result, k->m_value ? 1 : 0);
}
VQ_PROP(SequenceBoolTrackKey_prop_SetValue) {
    auto* k = KeyOf<CBoolTrackKey>(self, eSeqKey_Bool);
    if (k == nullptr || !NoIndexSet(args)) return result;
    k->m_value = BOOL_RValue(Value(args));
    return result;
}
VQ_PROP(SequenceStringTrackKey_prop_GetValue) {
    auto* k = KeyOf<CStringTrackKey>(self, eSeqKey_String);
    if (k == nullptr || !NoIndexGet(argc, args)) return result;
    return Text(result, k->m_value);
}
VQ_PROP(SequenceStringTrackKey_prop_SetValue) {
    auto* k = KeyOf<CStringTrackKey>(self, eSeqKey_String);
    if (k == nullptr || !NoIndexSet(args)) return result;
    RValue v = *Value(args);
    char* copy = Seq_CopyText(ZZGetString(&v, 0));
    Seq_FreeText(k->m_value);
    k->m_value = copy;
    return result;
}

void RemoveCurve(CCurveTrackKey* k) {
    k->m_embeddedFlag = 0;
    k->m_curveIndex = -1;
    k->m_embeddedCurve = nullptr;
}

VQ_PROP(SequenceColorTrackKey_prop_GetColor) {
    auto* k = KeyOf<CColorTrackKey>(self, eSeqKey_Colour);
    if (k == nullptr) return result;
    const uint32_t c = k->m_colour;
    const float parts[4] = {static_cast<float>(((c >> 24) & 255) / 255.0), static_cast<float>((c & 255) / 255.0),
                            static_cast<float>(((c >> 8) & 255) / 255.0),
                            static_cast<float>(((c >> 16) & 255) / 255.0)};
    const int32_t index = GetIndex(argc, args);
    if (index != ARRAY_INDEX_NO_INDEX) {
        if (static_cast<uint32_t>(index) > 3) {
            ZZError(kOutOfRange, index, 4);
            return result;
        }
        return Real(result, parts[index]);
    }
    FREE_RValue(&result);
    RefDynamicArrayOfRValue* arr = ARRAY_RefAlloc();
    arr->m_Owner = g_CurrentArrayOwner;
    result.pRefArray = arr;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    for (int i = 3; i >= 0; --i) {
        RValue v{};
        RValue_SetReal(v, parts[i]);
        SET_RValue_Array(&result, &v, nullptr, i);
    }
    return result;
}

uint32_t ColourByte(double component) {
    const double scaled = component * 255.0;
    if (!(scaled > 0)) return 0;
    if (scaled >= 4294967296.0) return 0xFFu;
    return static_cast<uint32_t>(scaled) & 0xFFu;
}

VQ_PROP(SequenceColorTrackKey_prop_SetColor) {
    auto* k = KeyOf<CColorTrackKey>(self, eSeqKey_Colour);
    if (k == nullptr || !NoIndexSet(args)) return result;
    const RValue* v = Value(args);
    if (KindOf(*v) != VALUE_ARRAY) {
        k->m_colour = static_cast<uint32_t>(INT32_RValue(v));
    } else {
        RefDynamicArrayOfRValue* arr = v->pRefArray;
        if (arr == nullptr || Array_GetLength(arr) != 4 || Array_GetEntry(arr, 0) == nullptr) {
            ZZError("Invalid array passed to color property");
            return result;
        }
        uint32_t c = 0;
        c |= ColourByte(ToReal(Array_GetEntry(arr, 1)));
        c |= ColourByte(ToReal(Array_GetEntry(arr, 2))) << 8;
        c |= ColourByte(ToReal(Array_GetEntry(arr, 3))) << 16;
        c |= ColourByte(ToReal(Array_GetEntry(arr, 0))) << 24;
        k->m_colour = c;
    }
    RemoveCurve(k);
    return result;
}

VQ_PROP(SequenceCurveKey_prop_GetCurve) {
    auto* k = static_cast<CCurveTrackKey*>(Key(self));
    if (k == nullptr || !NoIndexGet(argc, args)) return result;
    if (k->m_keyType != eSeqKey_Colour && k->m_keyType != eSeqKey_Real && k->m_keyType != eSeqKey_AudioEffect)
        return result;
    if (k->m_embeddedFlag != 0 && k->m_embeddedCurve != nullptr) return Object(result, k->m_embeddedCurve);
    CAnimCurve* c = g_AnimCurveManager.GetCurveFromID(k->m_curveIndex);
    return c != nullptr ? Object(result, c) : Real(result, -1);
}
VQ_PROP(SequenceCurveKey_prop_SetCurve) {
    auto* k = static_cast<CCurveTrackKey*>(Key(self));
    if (k == nullptr || !NoIndexSet(args)) return result;
    if (k->m_keyType != eSeqKey_Colour && k->m_keyType != eSeqKey_Real && k->m_keyType != eSeqKey_AudioEffect)
        return result;
    const RValue* v = Value(args);
    if (KindOf(*v) == VALUE_OBJECT && v->pObj != nullptr && v->pObj->m_kind == OBJECT_KIND_SEQUENCECURVE) {
        auto* c = static_cast<CAnimCurve*>(v->pObj);
        if (c->m_index == -1) {
            k->m_embeddedFlag = 1;
            k->m_embeddedCurve = c;
            k->m_curveIndex = -1;
        } else {
            k->m_embeddedFlag = 0;
            k->m_embeddedCurve = nullptr;
            k->m_curveIndex = c->m_index;
        }
        DeterminePotentialRoot(k, c);
        return result;
    }
    CAnimCurve* c = g_AnimCurveManager.GetCurveFromID(INT32_RValue(v));
    if (c == nullptr) {
        ZZError("Invalid curve passed to curve property of keyframe channel");
        return result;
    }
    k->m_curveIndex = c->m_index;
    k->m_embeddedFlag = 0;
    k->m_embeddedCurve = nullptr;
    DeterminePotentialRoot(k, c);
    return result;
}
VQ_PROP(SequenceRealTrackKey_prop_GetValue) {
    auto* k = KeyOf<CRealTrackKey>(self, eSeqKey_Real);
    if (k == nullptr || !NoIndexGet(argc, args)) return result;
    return Real(result, k->m_value);
}
VQ_PROP(SequenceRealTrackKey_prop_SetValue) {
    auto* k = KeyOf<CRealTrackKey>(self, eSeqKey_Real);
    if (k == nullptr || !NoIndexSet(args)) return result;
    k->m_value = static_cast<float>(ToReal(Value(args)));
    RemoveCurve(k);
    return result;
}

VQ_PROP(SequenceEventKey_prop_GetEvents) {
    auto* k = KeyOf<CMessageEventKey>(self, eSeqKey_Message);
    if (k == nullptr) return result;
    const int32_t index = GetIndex(argc, args);
    if (index != ARRAY_INDEX_NO_INDEX) {
        if (index < 0 || index >= k->m_messageCount) {
            ZZError(kOutOfRange, index, k->m_messageCount);
            return result;
        }
        return Text(result, k->m_messages[index]);
    }
    FREE_RValue(&result);
    RefDynamicArrayOfRValue* arr = ARRAY_RefAlloc();
    arr->m_Owner = g_CurrentArrayOwner;
    result.pRefArray = arr;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    for (int32_t i = k->m_messageCount - 1; i >= 0; --i) {
        RValue v{};
        ZZCreateString(&v, k->m_messages[i] != nullptr ? k->m_messages[i] : "");
        SET_RValue_Array(&result, &v, nullptr, i);
        FREE_RValue(&v);
    }
    return result;
}
VQ_PROP(SequenceEventKey_prop_SetEvents) {
    auto* k = KeyOf<CMessageEventKey>(self, eSeqKey_Message);
    if (k == nullptr) return result;
    if (SetIndex(args) != ARRAY_INDEX_NO_INDEX) {
        ZZError("Can't currently set an individual element of the events property");
        return result;
    }
    const RValue* v = Value(args);
    if (KindOf(*v) != VALUE_ARRAY) return result;
    RefDynamicArrayOfRValue* arr = v->pRefArray;
    const int32_t n = arr != nullptr ? Array_GetLength(arr) : 0;
    if (n > 0 && Array_GetEntry(arr, 0) == nullptr) {
        ZZError("Invalid array passed to events property");
        return result;
    }
    std::vector<const char*> texts;
    for (int32_t i = 0; i < n; ++i) {
        const RValue* e = Array_GetEntry(arr, i);
        const char* t = e != nullptr && KindOf(*e) == VALUE_STRING ? RValue_StringText(*e) : nullptr;
        if (t == nullptr) {
            ZZError("Entry %d in array passed to events property is not a string", i);
            return result;
        }
        texts.push_back(t);
    }
    k->SetMessages(texts);
    return result;
}

#define INT_PROP(Class, Type, field) GetIntField<Class, Type, &Class::field>, SetIntField<Class, Type, &Class::field>
const PropListEntry kChannelProp = {"channel", SequenceKeyframeData_prop_GetChannel,
                                    SequenceKeyframeData_prop_SetChannel};
const PropListEntry kMomentKeyProps[] = {kChannelProp};
const PropListEntry kGraphicKeyProps[] = {
        kChannelProp, {"spriteIndex", INT_PROP(CGraphicTrackKey, eSeqKey_Graphic, m_spriteIndex)}};
const PropListEntry kInstanceKeyProps[] = {
        kChannelProp, {"objectIndex", INT_PROP(CInstanceTrackKey, eSeqKey_Instance, m_objectIndex)}};
const PropListEntry kParticleKeyProps[] = {
        kChannelProp,
        {"particleSystemIndex", INT_PROP(CParticleTrackKey, eSeqKey_Particle, m_particleSystemIndex)}};
const PropListEntry kSequenceKeyProps[] = {
        kChannelProp, {"sequence", SequenceSequenceTrackKey_prop_GetSequence, SequenceSequenceTrackKey_prop_SetSequence}};
const PropListEntry kAudioKeyProps[] = {
        kChannelProp,
        {"soundIndex", INT_PROP(CAudioTrackKey, eSeqKey_Audio, m_soundIndex)},
        {"emitterIndex", INT_PROP(CAudioTrackKey, eSeqKey_Audio, m_emitterIndex)},
        {"playbackMode", INT_PROP(CAudioTrackKey, eSeqKey_Audio, m_playbackMode)}};
const PropListEntry kTextKeyProps[] = {
        kChannelProp,
        {"text", SequenceTextTrackKey_prop_GetText, SequenceTextTrackKey_prop_SetText},
        {"wrap", SequenceTextTrackKey_prop_GetWrap, SequenceTextTrackKey_prop_SetWrap},
        {"wrapMode", SequenceTextTrackKey_prop_GetWrapMode, SetIntField<CTextTrackKey, eSeqKey_Text, &CTextTrackKey::m_wrapMode>},
        {"alignmentV", SequenceTextTrackKey_prop_GetAlignmentV, SequenceTextTrackKey_prop_SetAlignmentV},
        {"alignmentH", SequenceTextTrackKey_prop_GetAlignmentH, SequenceTextTrackKey_prop_SetAlignmentH},
        {"origin", INT_PROP(CTextTrackKey, eSeqKey_Text, m_origin)},
        {"fontIndex", INT_PROP(CTextTrackKey, eSeqKey_Text, m_fontIndex)}};
const PropListEntry kSpriteFramesKeyProps[] = {
        kChannelProp, {"imageIndex", INT_PROP(CSpriteFramesTrackKey, eSeqKey_SpriteFrames, m_imageIndex)}};
const PropListEntry kBoolKeyProps[] = {
        kChannelProp, {"value", SequenceBoolTrackKey_prop_GetValue, SequenceBoolTrackKey_prop_SetValue}};
const PropListEntry kStringKeyProps[] = {
        kChannelProp, {"value", SequenceStringTrackKey_prop_GetValue, SequenceStringTrackKey_prop_SetValue}};
const PropListEntry kColourKeyProps[] = {
        kChannelProp,
        {"color", SequenceColorTrackKey_prop_GetColor, SequenceColorTrackKey_prop_SetColor},
        {"colour", SequenceColorTrackKey_prop_GetColor, SequenceColorTrackKey_prop_SetColor},
        {"curve", SequenceCurveKey_prop_GetCurve, SequenceCurveKey_prop_SetCurve}};
const PropListEntry kRealKeyProps[] = {
        kChannelProp,
        {"value", SequenceRealTrackKey_prop_GetValue, SequenceRealTrackKey_prop_SetValue},
        {"curve", SequenceCurveKey_prop_GetCurve, SequenceCurveKey_prop_SetCurve}};
const PropListEntry kMessageKeyProps[] = {
        kChannelProp, {"events", SequenceEventKey_prop_GetEvents, SequenceEventKey_prop_SetEvents}};
#undef INT_PROP

// ---- animation curves ----

VQ_PROP(CurvePoint_prop_GetX) {
    auto* p = Self<CCurvePoint>(self, OBJECT_KIND_SEQUENCECURVEPOINT);
    if (p == nullptr || !NoIndexGet(argc, args)) return result;
    return Real(result, p->m_x);
}
VQ_PROP(CurvePoint_prop_SetX) {
    auto* p = Self<CCurvePoint>(self, OBJECT_KIND_SEQUENCECURVEPOINT);
    if (p == nullptr || !NoIndexSet(args)) return result;
    p->m_x = static_cast<float>(ToReal(Value(args)));
    p->SetDirty();
    return result;
}
VQ_PROP(CurvePoint_prop_GetValue) {
    auto* p = Self<CCurvePoint>(self, OBJECT_KIND_SEQUENCECURVEPOINT);
    if (p == nullptr || !NoIndexGet(argc, args)) return result;
    return Real(result, p->m_value);
}
VQ_PROP(CurvePoint_prop_SetValue) {
    auto* p = Self<CCurvePoint>(self, OBJECT_KIND_SEQUENCECURVEPOINT);
    if (p == nullptr || !NoIndexSet(args)) return result;
    p->m_value = static_cast<float>(ToReal(Value(args)));
    p->SetDirty();
    return result;
}

CAnimCurveChannel* Chan(CInstance* self) {
    return Self<CAnimCurveChannel>(self, OBJECT_KIND_SEQUENCECURVECHANNEL);
}

VQ_PROP(AnimCurveChannel_prop_GetName) {
    auto* c = Chan(self);
    if (c == nullptr || !NoIndexGet(argc, args)) return result;
    return Text(result, c->m_name);
}
VQ_PROP(AnimCurveChannel_prop_SetName) {
    auto* c = Chan(self);
    if (c == nullptr || !NoIndexSet(args)) return result;
    RValue v = *Value(args);
    char* copy = Seq_CopyText(ZZGetString(&v, 0));
    Seq_FreeText(c->m_name);
    c->m_name = copy;
    c->RefreshSamples();
    c->SetDirty();
    return result;
}
VQ_PROP(AnimCurveChannel_prop_GetType) {
    auto* c = Chan(self);
    if (c == nullptr || !NoIndexGet(argc, args)) return result;
    return Real(result, c->m_type);
}
VQ_PROP(AnimCurveChannel_prop_SetType) {
    auto* c = Chan(self);
    if (c == nullptr || !NoIndexSet(args)) return result;
    c->m_type = INT32_RValue(Value(args));
    c->m_samples.clear();
    c->SetDirty();
    return result;
}
VQ_PROP(AnimCurveChannel_prop_GetIterations) {
    auto* c = Chan(self);
    if (c == nullptr || !NoIndexGet(argc, args)) return result;
    return Real(result, c->m_iterations);
}
VQ_PROP(AnimCurveChannel_prop_SetIterations) {
    auto* c = Chan(self);
    if (c == nullptr || !NoIndexSet(args)) return result;
    c->m_iterations = INT32_RValue(Value(args));
    c->m_samples.clear();
    c->SetDirty();
    return result;
}
VQ_PROP(AnimCurveChannel_prop_GetPoints) {
    auto* c = Chan(self);
    if (c == nullptr) return result;
    return ReadObjectArray(result, c->m_points, GetIndex(argc, args), kCurveOutOfRange);
}
VQ_PROP(AnimCurveChannel_prop_SetPoints) {
    auto* c = Chan(self);
    if (c == nullptr) return result;
    if (SetIndex(args) != ARRAY_INDEX_NO_INDEX) {
        ZZError("Can't currently set an individual element of the points property");
        return result;
    }
    std::vector<ZZObjectBase*> items;
    bool notArray = false;
    if (!ReadListArg(Value(args), OBJECT_KIND_SEQUENCECURVEPOINT, items, notArray,
                     "Invalid array passed to points property",
                     "Entry %d in array passed to points property is not a point"))
        return result;
    c->m_points.clear();
    for (ZZObjectBase* o : items) {
        c->m_points.push_back(static_cast<CCurvePoint*>(o));
        DeterminePotentialRoot(c, o);
    }
    c->m_samples.clear();
    c->SetDirty();
    return result;
}

CAnimCurve* Curve(CInstance* self) { return Self<CAnimCurve>(self, OBJECT_KIND_SEQUENCECURVE); }

VQ_PROP(AnimCurve_prop_GetName) {
    auto* c = Curve(self);
    if (c == nullptr || !NoIndexGet(argc, args)) return result;
    return Text(result, c->m_name);
}
VQ_PROP(AnimCurve_prop_SetName) {
    auto* c = Curve(self);
    if (c == nullptr || !NoIndexSet(args)) return result;
    RValue v = *Value(args);
    char* copy = Seq_CopyText(ZZGetString(&v, 0));
    Seq_FreeText(c->m_name);
    c->m_name = copy;
    c->IsDirty(c->m_changeIndex);
    c->SetDirty();
    return result;
}
VQ_PROP(AnimCurve_prop_GetChannels) {
    auto* c = Curve(self);
    if (c == nullptr) return result;
    return ReadObjectArray(result, c->m_channels, GetIndex(argc, args), kCurveOutOfRange);
}
VQ_PROP(AnimCurve_prop_SetChannels) {
    auto* c = Curve(self);
    if (c == nullptr) return result;
    if (SetIndex(args) != ARRAY_INDEX_NO_INDEX) {
        ZZError("Can't currently set an individual element of the channels property");
        return result;
    }
    std::vector<ZZObjectBase*> items;
    bool notArray = false;
    if (!ReadListArg(Value(args), OBJECT_KIND_SEQUENCECURVECHANNEL, items, notArray,
                     "Invalid array passed to channels property",
                     "Entry %d in array passed to channels property is not an animation curve channel"))
        return result;
    c->m_channels.clear();
    for (ZZObjectBase* o : items) {
        c->m_channels.push_back(static_cast<CAnimCurveChannel*>(o));
        DeterminePotentialRoot(c, o);
    }
    c->IsDirty(c->m_changeIndex);
    c->SetDirty();
    return result;
}

const PropListEntry kCurvePointProps[] = {{"posx", CurvePoint_prop_GetX, CurvePoint_prop_SetX},
                                          {"value", CurvePoint_prop_GetValue, CurvePoint_prop_SetValue}};
const PropListEntry kCurveChannelProps[] = {
        {"name", AnimCurveChannel_prop_GetName, AnimCurveChannel_prop_SetName},
        {"type", AnimCurveChannel_prop_GetType, AnimCurveChannel_prop_SetType},
        {"iterations", AnimCurveChannel_prop_GetIterations, AnimCurveChannel_prop_SetIterations},
        {"points", AnimCurveChannel_prop_GetPoints, AnimCurveChannel_prop_SetPoints}};
const PropListEntry kCurveProps[] = {{"name", AnimCurve_prop_GetName, AnimCurve_prop_SetName},
                                     {"channels", AnimCurve_prop_GetChannels, AnimCurve_prop_SetChannels}};

// ---- sequence instances ----

CSequenceInstance* Inst(CInstance* self) { return Self<CSequenceInstance>(self, OBJECT_KIND_SEQUENCEINSTANCE); }

VQ_PROP(SequenceInstance_prop_GetSequence) {
    auto* i = Inst(self);
    if (i == nullptr || !NoIndexGet(argc, args)) return result;
    CSequence* s = g_SequenceManager.GetSequenceFromID(i->m_sequence);
    return s != nullptr ? Object(result, s) : Real(result, i->m_sequence);
}
VQ_PROP(SequenceInstance_prop_SetSequence) {
    auto* i = Inst(self);
    if (i == nullptr || !NoIndexSet(args)) return result;
    const RValue* v = Value(args);
    int32_t index;
    if (KindOf(*v) == VALUE_OBJECT) {
        if (v->pObj == nullptr) {
            dbg_csol->Output("sequence property - invalid sequence specified\n");
            return result;
        }
        if (v->pObj->m_kind != OBJECT_KIND_SEQUENCE) {
            dbg_csol->Output("sequence property - specified object is not a sequence\n");
            return result;
        }
        index = static_cast<CSequence*>(v->pObj)->m_index;
    } else {
        index = INT32_RValue(v);
        if (g_SequenceManager.GetSequenceFromID(index) == nullptr) {
            dbg_csol->Output("sequence property - specified sequence does not exist\n");
            return result;
        }
    }
    i->m_sequence = index;
    CSequence* s = g_SequenceManager.GetSequenceFromID(index);
    if (s != nullptr) DeterminePotentialRoot(i, s);
    dbg_csol->Output("setting sequence ID %d!!!\n", index);
    return result;
}
VQ_PROP(SequenceInstance_prop_GetHeadPosition) {
    auto* i = Inst(self);
    if (i == nullptr || !NoIndexGet(argc, args)) return result;
    return Real(result, i->m_headPosition);
}
VQ_PROP(SequenceInstance_prop_SetHeadPosition) {
    auto* i = Inst(self);
    if (i == nullptr || !NoIndexSet(args)) return result;
    float h = static_cast<float>(ToReal(Value(args)));
    h = h > 0 ? h : 0.0f;  // NaN too
    CSequence* s = g_SequenceManager.GetSequenceFromID(i->m_sequence);
    if (s != nullptr) h = std::min(h, s->m_length);
    i->m_headPosition = h;
    i->m_lastHeadPosition = h;
    return result;
}
VQ_PROP(SequenceInstance_prop_GetHeadDirection) {
    auto* i = Inst(self);
    if (i == nullptr || !NoIndexGet(argc, args)) return result;
    return Real(result, i->m_headDirection);
}
VQ_PROP(SequenceInstance_prop_SetHeadDirection) {
    auto* i = Inst(self);
    if (i == nullptr || !NoIndexSet(args)) return result;
    const double d = ToReal(Value(args));
    if (d > 0) i->m_headDirection = 1;
    if (d < 0) i->m_headDirection = -1;
    return result;
}
VQ_PROP(SequenceInstance_prop_GetSpeedScale) {
    auto* i = Inst(self);
    if (i == nullptr || !NoIndexGet(argc, args)) return result;
    return Real(result, i->m_speedScale);
}
VQ_PROP(SequenceInstance_prop_SetSpeedScale) {
    auto* i = Inst(self);
    if (i == nullptr || !NoIndexSet(args)) return result;
    i->m_speedScale = static_cast<float>(ToReal(Value(args)));
    return result;
}
VQ_PROP(SequenceInstance_prop_GetVolume) {
    auto* i = Inst(self);
    if (i == nullptr || !NoIndexGet(argc, args)) return result;
    return Real(result, i->m_volume);
}
VQ_PROP(SequenceInstance_prop_SetVolume) {
    auto* i = Inst(self);
    if (i == nullptr || !NoIndexSet(args)) return result;
    const float v = static_cast<float>(ToReal(Value(args)));
    i->m_volume = v >= 0 ? v : 0.0f;
    return result;
}
VQ_PROP(SequenceInstance_prop_GetPaused) {
    auto* i = Inst(self);
    if (i == nullptr || !NoIndexGet(argc, args)) return result;
    return Real(result, i->m_paused ? 1 : 0);
}
VQ_PROP(SequenceInstance_prop_GetFinished) {
    auto* i = Inst(self);
    if (i == nullptr || !NoIndexGet(argc, args)) return result;
    return Real(result, i->m_finished ? 1 : 0);
}
VQ_PROP(SequenceInstance_prop_GetActiveTracks) {
    auto* i = Inst(self);
    if (i == nullptr) return result;
    std::vector<TrackEvalNode*> nodes;
    for (TrackEvalNode* n = i->m_activeTracks; n != nullptr; n = n->m_next) nodes.push_back(n);
    return ReadObjectArray(result, nodes, GetIndex(argc, args));
}

bool PlaysInstance(const CLayerElementBase* e, const CSequenceInstance* i) {
    return e != nullptr && e->Kind() == eLayerElementType_Sequence &&
           static_cast<const CLayerSequenceElement*>(e)->m_instanceIndex == i->m_instanceIndex;
}

VQ_PROP(SequenceInstance_prop_GetElementID) {
    auto* i = Inst(self);
    if (i == nullptr || !NoIndexGet(argc, args)) return result;
    CRoom* room = Run_Room;
    if (room == nullptr) {
        i->m_elementID = -1;
        return Real(result, -1);
    }
    if (i->m_elementID != -1) {
        CLayerElementBase** found = room->m_ElementLookup.Find(i->m_elementID);
        if (found != nullptr && PlaysInstance(*found, i)) return Real(result, i->m_elementID);
    }
    for (CLayer* l = room->m_Layers.m_pFirst; l != nullptr; l = l->m_pNext)
        for (CLayerElementBase* e = l->m_elements.m_pFirst; e != nullptr; e = e->m_pNext)
            if (PlaysInstance(e, i)) {
                i->m_elementID = e->m_id;
                return Real(result, e->m_id);
            }
    i->m_elementID = -1;
    return Real(result, -1);
}
VQ_PROP(SequenceInstance_prop_GetAsyncLoad) {
    if (Inst(self) == nullptr || !NoIndexGet(argc, args)) return result;
    return Real(result, g_HTTP_AsyncLoad);
}
VQ_PROP(SequenceInstance_prop_GetEventData) {
    if (Inst(self) == nullptr || !NoIndexGet(argc, args)) return result;
    return Real(result, g_Generic_EventData);
}

const PropListEntry kSequenceInstanceProps[] = {
        {"sequence", SequenceInstance_prop_GetSequence, SequenceInstance_prop_SetSequence},
        {"headPosition", SequenceInstance_prop_GetHeadPosition, SequenceInstance_prop_SetHeadPosition},
        {"headDirection", SequenceInstance_prop_GetHeadDirection, SequenceInstance_prop_SetHeadDirection},
        {"speedScale", SequenceInstance_prop_GetSpeedScale, SequenceInstance_prop_SetSpeedScale},
        {"volume", SequenceInstance_prop_GetVolume, SequenceInstance_prop_SetVolume},
        {"paused", SequenceInstance_prop_GetPaused, nullptr},
        {"finished", SequenceInstance_prop_GetFinished, nullptr},
        {"activeTracks", SequenceInstance_prop_GetActiveTracks, nullptr},
        {"elementID", SequenceInstance_prop_GetElementID, nullptr},
        {"async_load", SequenceInstance_prop_GetAsyncLoad, nullptr},
        {"event_data", SequenceInstance_prop_GetEventData, nullptr},
};

// ---- prototypes ----

struct ClassInfo {
    const char* name;
    const char* prototypeName;
    const PropListEntry* props;
    int count;
};

enum ClassId {
    kSequence, kSequenceInstance, kTrack, kClipMaskTrack, kRealTrack, kColourTrack, kAudioEffectTrack, kKeyframe,
    kMomentKey, kGraphicKey, kInstanceKey, kParticleKey, kSequenceKey, kAudioKey, kTextKey, kSpriteFramesKey,
    kBoolKey, kStringKey, kColourKey, kRealKey, kAudioEffectKey, kMessageKey, kCurvePoint, kCurveChannel, kCurve,
    kClassCount
};

template <size_t N>
constexpr int Count(const PropListEntry (&)[N]) {
    return static_cast<int>(N);
}

const ClassInfo kClasses[kClassCount] = {
        {"Sequence", "SequencePrototype", g_SequencesProps, Count(g_SequencesProps)},
        {"SequenceInstance", "SequenceInstancePrototype", kSequenceInstanceProps, Count(kSequenceInstanceProps)},
        {"SequenceTrack", "SequenceTrackPrototype", kTrackProps, Count(kTrackProps)},
        {"SequenceClipMaskTrack", "SequenceClipMaskTrackPrototype", kClipMaskTrackProps, Count(kClipMaskTrackProps)},
        {"SequenceRealTrack", "SequenceRealTrackPrototype", kParameterTrackProps, Count(kParameterTrackProps)},
        {"SequenceColourTrack", "SequenceColourPrototype", kParameterTrackProps, Count(kParameterTrackProps)},
        {"SequenceAudioEffectTrack", "SequenceAudioEffectTrackPrototype", kParameterTrackProps,
         Count(kParameterTrackProps)},
        {"SequenceKeyframe", "SequenceKeyframePrototype", kKeyframeProps, Count(kKeyframeProps)},
        {"SequenceKeyframeData", "SequenceKeyframeDataPrototype", kMomentKeyProps, Count(kMomentKeyProps)},
        {"SequenceGraphicKeyframeData", "SequenceGraphicKeyframeDataPrototype", kGraphicKeyProps,
         Count(kGraphicKeyProps)},
        {"SequenceInstanceKeyframeData", "SequenceInstanceKeyframeDataPrototype", kInstanceKeyProps,
         Count(kInstanceKeyProps)},
        {"SequenceParticleKeyframeData", "SequenceParticleKeyframeDataPrototype", kParticleKeyProps,
         Count(kParticleKeyProps)},
        {"SequenceSequenceKeyframeData", "SequenceSequenceKeyframeDataPrototype", kSequenceKeyProps,
         Count(kSequenceKeyProps)},
        {"SequenceAudioKeyframeData", "SequenceAudioKeyframeDataPrototype", kAudioKeyProps, Count(kAudioKeyProps)},
        {"SequenceTextKeyframeData", "SequenceTextKeyframeDataPrototype", kTextKeyProps, Count(kTextKeyProps)},
        {"SequenceSpriteFramesKeyframeData", "SequenceSpriteFramesKeyframeDataPrototype", kSpriteFramesKeyProps,
         Count(kSpriteFramesKeyProps)},
        {"SequenceBoolKeyframeData", "SequenceBoolKeyframeDataPrototype", kBoolKeyProps, Count(kBoolKeyProps)},
        {"SequenceStringKeyframeData", "SequenceStringKeyframeDataPrototype", kStringKeyProps,
         Count(kStringKeyProps)},
        {"SequenceColourKeyframeData", "SequenceColourKeyframeDataPrototype", kColourKeyProps,
         Count(kColourKeyProps)},
        {"SequenceRealKeyframeData", "SequenceRealKeyframeDataPrototype", kRealKeyProps, Count(kRealKeyProps)},
        {"SequenceAudioEffectKeyframeData", "SequenceAudioEffectKeyframeDataPrototype", kRealKeyProps,
         Count(kRealKeyProps)},
        {"SequenceMessageEventKeyframeData", "SequenceMessageEventKeyframeDataPrototype", kMessageKeyProps,
         Count(kMessageKeyProps)},
        {"CurvePoint", "CurvePointPrototype", kCurvePointProps, Count(kCurvePointProps)},
        {"AnimationCurveChannel", "AnimationCurveChannelPrototype", kCurveChannelProps, Count(kCurveChannelProps)},
        {"AnimationCurve", "AnimationCurvePrototype", kCurveProps, Count(kCurveProps)},
};

// One shared prototype per class, made by the first object of the class.
ZZObjectBase* g_Prototypes[kClassCount] = {};

void ForgetPrototypes() {
    for (ZZObjectBase*& p : g_Prototypes) p = nullptr;
}
const bool kForgetOnFreeAll = (GC_AddFreeAllHook(&ForgetPrototypes), true);

void Setup(ZZObjectBase* obj, ClassId id) {
    const ClassInfo& c = kClasses[id];
    JS_SharedPrototypeObjectConstructor(obj, &g_Prototypes[id], c.name, c.prototypeName, c.props, c.count);
}

}  // namespace

void SequenceView_SetupSequence(CSequence* s) {
    Setup(s, kSequence);
    for (const char* name : {"event_create", "event_destroy", "event_clean_up", "event_step", "event_step_begin",
                             "event_step_end", "event_async_system", "event_broadcast_message"})
        s->Add(name, -1, 0);
}

void SequenceView_SetupInstance(CSequenceInstance* i) { Setup(i, kSequenceInstance); }

void SequenceView_SetupTrack(CSequenceBaseTrack* t) {
    switch (t->m_type) {
    case eSTT_ClipMask: Setup(t, kClipMaskTrack); break;
    case eSTT_Real: Setup(t, kRealTrack); break;
    case eSTT_Colour: Setup(t, kColourTrack); break;
    case eSTT_AudioEffect: Setup(t, kAudioEffectTrack); break;
    default: Setup(t, kTrack); break;
    }
}

void SequenceView_SetupStore(CKeyFrameStore* store) {
    RValue self{};
    self.pObj = store;
    self.kind = VALUE_OBJECT;
    JS_GenericObjectConstructor(self, nullptr, nullptr, 0, nullptr);
    store->m_class = "SequenceKeyframeStore";
    store->SetProperty("keyframes", false, SequenceKeyframeStore_prop_GetKeyframes,
                       SequenceKeyframeStore_prop_SetKeyframes, VARFLAG_CONFIGURABLE | VARFLAG_WRITABLE);
}

void SequenceView_SetupKeyframe(Keyframe* k) { Setup(k, kKeyframe); }

void SequenceView_SetupKey(CTrackKeyBase* key) {
    static const std::pair<int32_t, ClassId> kKeyClasses[] = {
            {eSeqKey_Moment, kMomentKey},         {eSeqKey_Graphic, kGraphicKey},
            {eSeqKey_Instance, kInstanceKey},     {eSeqKey_Particle, kParticleKey},
            {eSeqKey_Sequence, kSequenceKey},     {eSeqKey_Audio, kAudioKey},
            {eSeqKey_Text, kTextKey},             {eSeqKey_SpriteFrames, kSpriteFramesKey},
            {eSeqKey_Bool, kBoolKey},             {eSeqKey_String, kStringKey},
            {eSeqKey_Colour, kColourKey},         {eSeqKey_Real, kRealKey},
            {eSeqKey_AudioEffect, kAudioEffectKey}, {eSeqKey_Message, kMessageKey},
    };
    for (const auto& [type, id] : kKeyClasses)
        if (type == key->m_keyType) Setup(key, id);
}

void SequenceView_SetupCurvePoint(CCurvePoint* p) { Setup(p, kCurvePoint); }
void SequenceView_SetupCurveChannel(CAnimCurveChannel* c) { Setup(c, kCurveChannel); }
void SequenceView_SetupCurve(CAnimCurve* c) { Setup(c, kCurve); }
