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
#include "sequence/view_props.h"
#include "instance/instance_hooks.h"
#include "room/layer_elements.h"
#include "room/room.h"
#include "room/run_room.h"
#include "vm/native_prototypes.h"
#include "vm/struct_constructor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <type_traits>
#include <vector>

namespace {

using namespace seqview;

// Both formats take the index first and the element count second. ReadObjectArray uses this one
// unless told otherwise; the curve lists pass the other.
constexpr const char* kOutOfRange = "trying to access index %d from an array with %d elements";
constexpr const char* kCurveOutOfRange = "Trying to access entry %d in an array with %d elements";

// The object a property is called on, when it is of the kind.
template <typename T, int32_t Kind>
T* As(CInstance* self) {
    // The kind tag is what makes the downcast valid, so T and Kind must name the same class. A
    // null self or an object of another kind gives null, and callers then leave the result as it
    // came in. Tracks share one kind, as do channel keys, so their finer types need a further test
    // on m_type or m_keyType.
    auto* o = reinterpret_cast<ZZObjectBase*>(self);
    return o != nullptr && o->m_kind == Kind ? static_cast<T*>(o) : nullptr;
}

const RValue* Value(RValue** args) { return args[0]; }

// The object a value holds when it is of the kind; null otherwise.
template <typename T>
T* ObjectOfKind(const RValue* v, int32_t kind) {
    // A number, a null object or an object of another kind all give null without an error. The
    // setters that accept an object or an index rely on this: they try this first and then look
    // the value up as an index.
    return KindOf(*v) == VALUE_OBJECT && v->pObj != nullptr && v->pObj->m_kind == kind ? static_cast<T*>(v->pObj)
                                                                                       : nullptr;
}

// The object of a scalar property's read or write: null when self is not one or
// (after the error) an index was given.
template <auto Get>
auto* ForGet(CInstance* self, int argc, RValue** args) {
    // The object is looked up first, so a call on the wrong kind of object gives null without the
    // index error. Properties that do take an index call Get directly and read the index
    // themselves.
    auto* o = Get(self);
    return o != nullptr && NoIndexGet(argc, args) ? o : nullptr;
}
// The write counterpart of ForGet. It tests only the object and the index; the value in args[0] is
// left to the caller to convert or reject.
template <auto Get>
auto* ForSet(CInstance* self, RValue** args) {
    auto* o = Get(self);
    return o != nullptr && NoIndexSet(args) ? o : nullptr;
}

// The old content is released first because the result may still hold a string or an array.
// Clearing v64 before setting v32 leaves no stale bits in the upper half of the value.
RValue& Int32(RValue& r, int32_t v) {
    FREE_RValue(&r);
    r.v64 = 0;
    r.v32 = v;
    r.flags = 0;
    r.kind = VALUE_INT32;
    return r;
}
// A null text becomes an empty string, so scripts get a string from text properties even when the
// member was never set.
RValue& Text(RValue& r, const char* t) {
    FREE_RValue(&r);
    ZZCreateString(&r, t != nullptr ? t : "");
    return r;
}

// ---- field properties ----
// Get: the object lookup; Field: the member; Convert: how a written value is
// taken; After: what the object does after a write.

template <auto Get, auto Field>
VQ_PROP(GetNumber) {
    // std::invoke lets Field be a data member or a member function, so the same template serves
    // plain fields and getters. The value is widened to double, which holds any int32 or float
    // exactly.
    auto* o = ForGet<Get>(self, argc, args);
    return o != nullptr ? Real(result, static_cast<double>(std::invoke(Field, o))) : result;
}
// Hands the value out as a 32-bit integer instead of a real; the track's traits use it. Field must
// be a data member here, since it is read with ->*.
template <auto Get, auto Field>
VQ_PROP(GetInt32) {
    auto* o = ForGet<Get>(self, argc, args);
    return o != nullptr ? Int32(result, o->*Field) : result;
}
template <auto Get, auto Field>
VQ_PROP(GetText) {
    auto* o = ForGet<Get>(self, argc, args);
    return o != nullptr ? Text(result, o->*Field) : result;
}
// The value is converted and stored before the After functions run, in the order given, so they
// see the new value. For example, writing a real key's value runs FloatOf, stores the float and
// then runs RemoveCurve. With no After the write touches nothing but the field.
template <auto Get, auto Field, auto Convert, auto... After>
VQ_PROP(SetField) {
    auto* o = ForSet<Get>(self, args);
    if (o == nullptr) return result;
    o->*Field = Convert(Value(args));
    (After(o), ...);
    return result;
}
// A value given to the object's own setter.
template <auto Get, auto Setter, auto Convert>
VQ_PROP(CallSetter) {
    // Nothing is stored directly here: the setter decides what happens with the converted value.
    // The tracks' visible and enabled properties are written this way.
    if (auto* o = ForSet<Get>(self, args)) std::invoke(Setter, o, Convert(Value(args)));
    return result;
}
// A text member: the object keeps its own copy.
template <auto Get, auto Field, auto... After>
VQ_PROP(SetText) {
    auto* o = ForSet<Get>(self, args);
    if (o == nullptr) return result;
    // The new text is copied before the old one is freed, so the order holds even if the value
    // came from this same member. ZZGetString needs a non-const pointer, hence the local v, which
    // is not freed here because the arguments still hold the text.
    RValue v = *Value(args);
    char* copy = Seq_CopyText(ZZGetString(&v, 0));
    Seq_FreeText(o->*Field);
    o->*Field = copy;
    (After(o), ...);
    return result;
}

float FloatOf(const RValue* v) { return ToFloat(v); }
// Volumes are never negative (NaN is 0 too).
float VolumeOf(const RValue* v) {
    // There is no upper bound: 1.5 stays 1.5, while -0.2 becomes 0. The comparison is written as f
    // >= 0 because it is false for NaN.
    const float f = ToFloat(v);
    return f >= 0 ? f : 0.0f;
}

// An int member with a range: out-of-range values are told to the console and not kept.
void SetInRange(int32_t& field, const RValue* v, int32_t lo, int32_t hi, const char* format) {
    // Both bounds count as valid. The test uses the converted integer, but the message shows the
    // value as a real, so the format needs exactly one %f. With the range 0 to 2, writing 3 prints
    // the message and leaves the field as it was.
    const int32_t n = INT32_RValue(v);
    if (n >= lo && n <= hi)
        field = n;
    else
        dbg_csol->Output(format, ToReal(v));
}

// A list property is written as a whole: false (after the error) for an element write.
bool WholeListWrite(RValue** args, const char* property) {
    // Setters that use this must call it before they change anything, and must call Get instead of
    // ForSet, which would raise its own error for an index.
    if (SetIndex(args) != ARRAY_INDEX_NO_INDEX) {
        ZZError("Can't currently set an individual element of the %s property", property);
        return false;
    }
    return true;
}

// An array property's read: the whole array, or element i of it.
template <typename T>
RValue& ReadObjectArray(RValue& result, const std::vector<T*>& items, int32_t index,
                        const char* outOfRange = kOutOfRange) {
    // The no-index marker is tested before the range, so it is not mistaken for a bad index. Other
    // negative indices and those from count upward raise the error and leave the result untouched.
    // The error format is passed index and count, in that order.
    const int32_t count = static_cast<int32_t>(items.size());
    if (index != ARRAY_INDEX_NO_INDEX) {
        if (index < 0 || index >= count) {
            ZZError(outOfRange, index, count);
            return result;
        }
        return ObjectOr(result, items[static_cast<size_t>(index)]);
    }
    // The array is filled from the highest slot down, so later writes fall within the length
    // already reached. Empty entries become -1 to keep the positions of the others: a list of
    // object, null, object reads as three entries with -1 in the middle. An empty list gives an
    // array with no entries written.
    NewArray(result);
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
    // A false return has two meanings, which notArray separates: a value that is no array is
    // ignored quietly, while a bad array has already been reported. Callers must test the return
    // value before using out, since it can hold the entries accepted before a bad one was met.
    notArray = KindOf(*value) != VALUE_ARRAY;
    if (notArray) return false;
    RefDynamicArrayOfRValue* arr = value->pRefArray;
    // An array value without storage counts as an empty list and succeeds, so writing it empties
    // the target list.
    const int32_t n = arr != nullptr ? Array_GetLength(arr) : 0;
    // A positive length whose first entry cannot be reached means the array is unusable as a
    // whole. It is reported once here, instead of as a bad entry 0 in the loop below.
    if (n > 0 && Array_GetEntry(arr, 0) == nullptr) {
        if (invalidArray != nullptr) ZZError("%s", invalidArray);
        return false;
    }
    // Everything is checked before the caller changes its list, so one bad entry leaves the old
    // list whole. The error names the position of the first bad entry, which is why badEntry needs
    // a %d.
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
    // Copies the pointers, not the keyframes, so the objects handed to the script are the live
    // ones. The store must not be null; callers test that first. Reading stops at m_count, since
    // the allocated array may be longer.
    return std::vector<Keyframe*>(store->m_keys, store->m_keys + store->m_count);
}

// Works in two passes: the whole array is checked into keys, and only then is the store touched. A
// value that is no array is ignored without an error, and an empty array sets the count to 0 while
// keeping the allocation.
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
    // The block is replaced only when it is too small, and it grows to a power of two: 5 keys in a
    // store with room for 4 get a block of 8. The old pointers are not copied because the loop
    // below writes the full new list. The store owns this pointer block, and delete[] on it does
    // not delete the keyframes.
    if (store->m_capacity < n) {
        const int32_t capacity = static_cast<int32_t>(NextPowerOfTwo(static_cast<uint32_t>(n)));
        auto** grown = new Keyframe*[static_cast<size_t>(capacity)]();
        delete[] store->m_keys;
        store->m_keys = grown;
        store->m_capacity = capacity;
    }
    store->m_count = n;
    // Pointers past m_count are not cleared when the list gets shorter, so code that walks m_keys
    // must stop at m_count and not at m_capacity.
    for (int32_t i = 0; i < n; ++i) {
        store->m_keys[i] = keys[static_cast<size_t>(i)];
        DeterminePotentialRoot(store, keys[static_cast<size_t>(i)]);
    }
}

// A whole keyframe list written into the store; `corrupted` is the error when there is none.
void SetKeyframeList(CKeyFrameStore* store, RValue** args, const char* corrupted) {
    // An element write is refused first, even when there is no store. A missing store is an error
    // on a write, whereas the getters for tracks and sequences answer -1 for it.
    if (!WholeListWrite(args, "keyframes")) return;
    if (store == nullptr) {
        ZZError("%s", corrupted);
        return;
    }
    WriteKeyframes(store, Value(args));
}

// ---- track lists ----

std::vector<CSequenceBaseTrack*> Walk(CSequenceBaseTrack* newest) {
    // The walk starts at the newest track, so index 0 of a tracks array is the newest and the last
    // index is the oldest. WriteTracks depends on this order when it rebuilds a list.
    std::vector<CSequenceBaseTrack*> out;
    for (CSequenceBaseTrack* t = newest; t != nullptr; t = t->m_olderSibling) out.push_back(t);
    return out;
}

// Rebuilds a track list so that a walk visits the array's tracks in array order.
bool WriteTracks(const RValue* value, int32_t index, CSequenceBaseTrack*& newest, CSequenceBaseTrack*& oldest,
                 ZZObjectBase* owner, CSequenceBaseTrack* parent) {
    // This check and ReadListArg both come before the head pointers are reset, so a refused write
    // leaves the list linked as it was.
    if (index != ARRAY_INDEX_NO_INDEX) {
        ZZError("Can't currently set an individual element of the tracks property");
        return false;
    }
    std::vector<ZZObjectBase*> items;
    bool notArray = false;
    if (!ReadListArg(value, OBJECT_KIND_SEQUENCETRACK, items, notArray, "Invalid array passed to tracks property",
                     "Entry %d in array passed to tracks property is not a track"))
        return false;
    // With an empty array the loop below does not run, and the list ends up empty with both ends
    // null.
    newest = nullptr;
    oldest = nullptr;
    // Going backwards keeps the array order for Walk. For the array A, B, C: C is linked first and
    // becomes the oldest, B becomes newest with C as its older sibling, then A with B. A walk from
    // newest then gives A, B, C. The k-- > 0 form counts an unsigned index down to 0 without
    // wrapping and handles an empty list.
    for (size_t k = items.size(); k-- > 0;) {
        auto* t = static_cast<CSequenceBaseTrack*>(items[k]);
        // Appended as the newest: the previous newest becomes its older sibling.
        t->m_olderSibling = newest;
        t->m_newerSibling = nullptr;
        if (newest != nullptr) newest->m_newerSibling = t;
        newest = t;
        // Set once, by the first track linked, which is the last one in the array.
        if (oldest == nullptr) oldest = t;
        if (parent != nullptr) t->m_parent = parent;
        DeterminePotentialRoot(owner, t);
    }
    return true;
}

// A track list held as newest and oldest track: read as an array, written as a
// whole. Tracks written into a track's list get it as their parent.
template <auto Get, auto Newest, auto Oldest>
VQ_PROP(GetTrackList) {
    // Uses Get and not ForGet because a single track can be read by index. The sibling chain is
    // copied to a vector each time, so reading tracks[i] in a loop walks the full chain on every
    // read.
    auto* o = Get(self);
    if (o == nullptr) return result;
    return ReadObjectArray(result, Walk(o->*Newest), GetIndex(argc, args));
}
template <auto Get, auto Newest, auto Oldest>
VQ_PROP(SetTrackList) {
    auto* o = Get(self);
    if (o == nullptr) return result;
    CSequenceBaseTrack* parent = nullptr;
    // Decided at compile time because the assignment does not compile for a CSequence, which is
    // not a track. For a sequence, parent stays null and WriteTracks leaves m_parent alone.
    if constexpr (std::is_base_of_v<CSequenceBaseTrack, std::remove_pointer_t<decltype(o)>>) parent = o;
    WriteTracks(Value(args), SetIndex(args), o->*Newest, o->*Oldest, o, parent);
    return result;
}

// ---- sequences ----

constexpr auto Seq = As<CSequence, OBJECT_KIND_SEQUENCE>;

// Goes through the sequence's own SetName instead of SetText, so the object handles the storing of
// the text itself.
VQ_PROP(Sequence_prop_SetName) {
    if (auto* s = ForSet<Seq>(self, args)) {
        RValue v = *Value(args);
        s->SetName(ZZGetString(&v, 0));
    }
    return result;
}
// Modes 0, 1 and 2 are kept. Anything else is reported on the console, not raised as an error, and
// the current mode stays.
VQ_PROP(Sequence_prop_SetLoopmode) {
    if (auto* s = ForSet<Seq>(self, args))
        SetInRange(s->m_playbackMode, Value(args), 0, 2,
                   "Trying to set loopmode property of sequence to out-of-bounds value %f\n");
    return result;
}
VQ_PROP(Sequence_prop_SetPlaybackSpeedType) {
    if (auto* s = ForSet<Seq>(self, args))
        SetInRange(s->m_playbackSpeedType, Value(args), 0, 1,
                   "Trying to set playbackSpeedType property of sequence to out-of-bounds value %f\n");
    return result;
}
// A negative length is 0 (NaN is kept).
float LengthOf(const RValue* v) {
    // The test is f < 0 and not f >= 0, which is what lets NaN through here while VolumeOf turns
    // it into 0.
    const float f = ToFloat(v);
    return f < 0 ? 0.0f : f;
}
// A sequence without this store reads as -1, which differs from a store with no keyframes, which
// reads as an empty array. ForGet refuses an index, so the full list is returned whenever there is
// one.
template <CKeyFrameStore* CSequence::*Store>
VQ_PROP(Sequence_prop_GetEventKeyframes) {
    auto* s = ForGet<Seq>(self, argc, args);
    if (s == nullptr) return result;
    if (s->*Store == nullptr) return Real(result, -1);
    return ReadObjectArray(result, KeyframesOf(s->*Store), ARRAY_INDEX_NO_INDEX);
}
// Seq is used without ForSet because SetKeyframeList makes the index check, with an error that
// names the property.
template <CKeyFrameStore* CSequence::*Store>
VQ_PROP(Sequence_prop_SetEventKeyframes) {
    if (auto* s = Seq(self)) SetKeyframeList(s->*Store, args, "Sequence data is corrupted");
    return result;
}
// Names the field once for both the getter and the setter, so the two cannot drift apart.
#define SEQ_FIELD(name, field, convert) \
    {name, GetNumber<Seq, &CSequence::field>, SetField<Seq, &CSequence::field, convert>}

// Each entry is the script name, the getter and the setter. Setup passes the table's address and
// length on, so adding a property takes just a new entry.
const PropListEntry g_SequencesProps[] = {
        {"name", GetText<Seq, &CSequence::m_name>, Sequence_prop_SetName},
        {"loopmode", GetNumber<Seq, &CSequence::m_playbackMode>, Sequence_prop_SetLoopmode},
        SEQ_FIELD("playbackSpeed", m_playbackSpeed, FloatOf),
        {"playbackSpeedType", GetNumber<Seq, &CSequence::m_playbackSpeedType>, Sequence_prop_SetPlaybackSpeedType},
        SEQ_FIELD("length", m_length, LengthOf),
        SEQ_FIELD("xorigin", m_xorigin, FloatOf),
        SEQ_FIELD("yorigin", m_yorigin, FloatOf),
        SEQ_FIELD("volume", m_volume, VolumeOf),
        {"messageEventKeyframes", Sequence_prop_GetEventKeyframes<&CSequence::m_messageEvents>,
         Sequence_prop_SetEventKeyframes<&CSequence::m_messageEvents>},
        {"momentKeyframes", Sequence_prop_GetEventKeyframes<&CSequence::m_momentEvents>,
         Sequence_prop_SetEventKeyframes<&CSequence::m_momentEvents>},
        {"tracks", GetTrackList<Seq, &CSequence::m_newestTrack, &CSequence::m_oldestTrack>,
         SetTrackList<Seq, &CSequence::m_newestTrack, &CSequence::m_oldestTrack>},
};
#undef SEQ_FIELD

// ---- tracks ----

constexpr auto Track = As<CSequenceBaseTrack, OBJECT_KIND_SEQUENCETRACK>;

// AssignBuiltinTrackName comes after SetName so that it works with the new name. Writing name can
// therefore also change what subType reads.
VQ_PROP(SequenceBaseTrack_prop_SetName) {
    if (auto* t = ForSet<Track>(self, args)) {
        RValue v = *Value(args);
        t->SetName(ZZGetString(&v, 0));
        t->AssignBuiltinTrackName();
    }
    return result;
}
VQ_PROP(SequenceBaseTrack_prop_IsLinked) {
    auto* t = ForGet<Track>(self, argc, args);
    return t != nullptr ? Real(result, t->getLinkedTrack() != nullptr ? 1 : 0) : result;
}
// Gives the direct link only, while the keyframes property follows the links to their end. For a
// track A linked to B, which is linked to C, linkedTrack of A is B but keyframes of A come from C.
VQ_PROP(SequenceBaseTrack_prop_GetLinkedTrack) {
    auto* t = ForGet<Track>(self, argc, args);
    return t != nullptr ? ObjectOr(result, t->getLinkedTrack()) : result;
}
// A linked track shows the keyframes of the track at the end of its link chain. The setter
// resolves the same store, so what is written through one track is read back through each track
// that ends at the same place.
VQ_PROP(SequenceBaseTrack_prop_GetKeyframes) {
    auto* t = Track(self);
    if (t == nullptr) return result;
    CKeyFrameStore* store = t->EndOfLinkChain()->getKeyframeStore();
    if (store == nullptr) return Real(result, -1);
    return ReadObjectArray(result, KeyframesOf(store), GetIndex(argc, args));
}
// Writing to a linked track replaces the keyframes of the track at the end of the chain, not a
// private copy, so other tracks linked to it see the change too.
VQ_PROP(SequenceBaseTrack_prop_SetKeyframes) {
    auto* t = Track(self);
    if (t == nullptr) return result;
    SetKeyframeList(t->EndOfLinkChain()->getKeyframeStore(), args, "Track data is corrupted");
    return result;
}

// Searches the direct children only, from newest to oldest. If several have the type, the newest
// wins, and both the getter and the setter of a clip part then refer to that one.
CSequenceBaseTrack* FirstSubOfType(CSequenceBaseTrack* t, int32_t type) {
    for (CSequenceBaseTrack* s = t->m_newestSub; s != nullptr; s = s->m_olderSibling)
        if (s->m_type == type) return s;
    return nullptr;
}

RValue& GetClipPart(CInstance* self, RValue& result, int argc, RValue** args, int32_t type) {
    auto* t = ForGet<Track>(self, argc, args);
    return t != nullptr ? ObjectOr(result, FirstSubOfType(t, type)) : result;
}

// The value must be a track and must already have the requested type; nothing is converted. So a
// subject track cannot be written to mask, and a refused value leaves the children as they were.
RValue& SetClipPart(CInstance* self, RValue& result, RValue** args, int32_t type, const char* invalid) {
    auto* t = ForSet<Track>(self, args);
    if (t == nullptr) return result;
    const RValue* v = Value(args);
    if (KindOf(*v) != VALUE_OBJECT || v->pObj == nullptr || v->pObj->m_kind != OBJECT_KIND_SEQUENCETRACK ||
        static_cast<CSequenceBaseTrack*>(v->pObj)->m_type != type) {
        ZZError("%s", invalid);
        return result;
    }
    auto* track = static_cast<CSequenceBaseTrack*>(v->pObj);
    CSequenceBaseTrack* old = FirstSubOfType(t, type);
    // This return is needed for more than speed: if the same track were spliced over itself, the
    // lines that clear the old track's links would cut it out of its own list.
    if (old == track) return result;
    if (old != nullptr) {
        // The new track takes the exact place of the old one, so the order of the other children
        // stays. A missing neighbour means the old track was at that end of the list, and the
        // parent's end pointer has to move instead. If the old track was an only child, both
        // m_oldestSub and m_newestSub become the new track.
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
        // Cleared last, because the steps above still read the neighbours from the old track. Its
        // m_parent is not changed here.
        old->m_olderSibling = nullptr;
        old->m_newerSibling = nullptr;
        track->m_parent = t;
        DeterminePotentialRoot(t, track);
    } else {
        // With no child of this type yet there is no place to take over, so the track is added in
        // the ordinary way.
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
VQ_PROP(SequenceParameterTrack_prop_SetInterpolation) {
    if (auto* t = ForSet<Track>(self, args))
        SetInRange(t->m_interpolation, Value(args), 0, 1,
                   "Trying to set interpolation property of track to out-of-bounds value %f\n");
    return result;
}

// A macro, so that the three track tables below can each start with the same entries in one flat
// array. The type, subType, linked and linkedTrack entries have no setter.
#define VQ_BASE_TRACK_PROPS                                                                    \
    {"type", GetNumber<Track, &CSequenceBaseTrack::m_type>, nullptr},                          \
    {"name", GetText<Track, &CSequenceBaseTrack::m_name>, SequenceBaseTrack_prop_SetName},     \
    {"subType", GetNumber<Track, &CSequenceBaseTrack::m_builtinName>, nullptr},                \
    {"traits", GetInt32<Track, &CSequenceBaseTrack::m_traits>,                                 \
     SetField<Track, &CSequenceBaseTrack::m_traits, INT32_RValue>},                            \
    {"tracks", GetTrackList<Track, &CSequenceBaseTrack::m_newestSub, &CSequenceBaseTrack::m_oldestSub>, \
     SetTrackList<Track, &CSequenceBaseTrack::m_newestSub, &CSequenceBaseTrack::m_oldestSub>},         \
    {"visible", GetNumber<Track, &CSequenceBaseTrack::visible>,                                \
     CallSetter<Track, &CSequenceBaseTrack::setVisible, BOOL_RValue>},                          \
    {"enabled", GetNumber<Track, &CSequenceBaseTrack::enabled>,                                \
     CallSetter<Track, &CSequenceBaseTrack::setEnabled, BOOL_RValue>},                          \
    {"linked", SequenceBaseTrack_prop_IsLinked, nullptr},                                      \
    {"linkedTrack", SequenceBaseTrack_prop_GetLinkedTrack, nullptr},                           \
    {"keyframes", SequenceBaseTrack_prop_GetKeyframes, SequenceBaseTrack_prop_SetKeyframes}

const PropListEntry kTrackProps[] = {VQ_BASE_TRACK_PROPS};
const PropListEntry kClipMaskTrackProps[] = {
        VQ_BASE_TRACK_PROPS,
        {"mask", SequenceClipMaskTrack_prop_GetMaskTrack, SequenceClipMaskTrack_prop_SetMaskTrack},
        {"subject", SequenceClipMaskTrack_prop_GetSubjectTrack, SequenceClipMaskTrack_prop_SetSubjectTrack},
};
// Shared by the real, colour and audio-effect track classes, which differ in name and prototype
// but not in properties.
const PropListEntry kParameterTrackProps[] = {
        VQ_BASE_TRACK_PROPS,
        {"interpolation", GetNumber<Track, &CSequenceBaseTrack::m_interpolation>,
         SequenceParameterTrack_prop_SetInterpolation},
};
#undef VQ_BASE_TRACK_PROPS

// ---- keyframe stores and keyframes ----

constexpr auto Store = As<CKeyFrameStore, OBJECT_KIND_SEQUENCEKEYFRAMESTORE>;

VQ_PROP(SequenceKeyframeStore_prop_GetKeyframes) {
    auto* s = Store(self);
    if (s == nullptr) return result;
    return ReadObjectArray(result, KeyframesOf(s), GetIndex(argc, args));
}
VQ_PROP(SequenceKeyframeStore_prop_SetKeyframes) {
    // The null error text is not reached, since s has been tested and SetKeyframeList prints it
    // only for a null store.
    if (auto* s = Store(self)) SetKeyframeList(s, args, nullptr);
    return result;
}

constexpr auto Frame = As<Keyframe, OBJECT_KIND_SEQUENCEKEYFRAME>;

// The result is a dense list, so an index is a position and not a channel number: with keys on
// channels 0 and 3, channels[1] is the key of channel 3. Map order alone is not enough, because
// writing a key's channel property changes m_channel but not the map entry it sits under. Null
// keys sort as channel 0, and equal channels keep their map order.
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
    if (k == nullptr || !WholeListWrite(args, "channels")) return result;
    std::vector<ZZObjectBase*> items;
    bool notArray = false;
    if (!ReadListArg(Value(args), OBJECT_KIND_SEQUENCECHANNELKEY, items, notArray,
                     "Invalid array passed to channels property",
                     "Entry %d in array passed to channels property is not an keyframe channel"))
        return result;
    // Cleared only after the full array has been accepted. The keys are stored under the channel
    // they have at this moment. If two keys in the array have the same channel, the later one
    // replaces the earlier, so an array of two keys on channel 0 leaves one entry.
    k->m_channels.clear();
    for (ZZObjectBase* o : items) {
        auto* key = static_cast<CTrackKeyBase*>(o);
        k->m_channels[key->m_channel] = key;
        DeterminePotentialRoot(k, key);
    }
    return result;
}

// These are plain field writes with no follow-up. Writing frame changes m_time alone and does not
// move the keyframe within the store that holds it.
const PropListEntry kKeyframeProps[] = {
        {"frame", GetNumber<Frame, &Keyframe::m_time>, SetField<Frame, &Keyframe::m_time, FloatOf>},
        {"length", GetNumber<Frame, &Keyframe::m_length>, SetField<Frame, &Keyframe::m_length, FloatOf>},
        {"stretch", GetNumber<Frame, &Keyframe::m_stretch>, SetField<Frame, &Keyframe::m_stretch, BOOL_RValue>},
        {"disabled", GetNumber<Frame, &Keyframe::m_disabled>, SetField<Frame, &Keyframe::m_disabled, BOOL_RValue>},
        {"channels", SequenceKeyframe_prop_GetChannels, SequenceKeyframe_prop_SetChannels},
};

// ---- channel keys ----

constexpr auto Key = As<CTrackKeyBase, OBJECT_KIND_SEQUENCECHANNELKEY>;
// A key of the class's key type (audio-effect keys are real keys too).
template <typename T, int32_t KeyType>
T* KeyAs(CInstance* self) {
    // Channel keys of every type share one object kind, so m_keyType is what shows that the cast
    // to T fits. A property called on a key of another type gets null and does nothing.
    CTrackKeyBase* k = Key(self);
    if (k == nullptr) return nullptr;
    if (k->m_keyType != KeyType && !(KeyType == eSeqKey_Real && k->m_keyType == eSeqKey_AudioEffect)) return nullptr;
    return static_cast<T*>(k);
}
constexpr auto SeqKey = KeyAs<CSequenceTrackKey, eSeqKey_Sequence>;
constexpr auto TextKey = KeyAs<CTextTrackKey, eSeqKey_Text>;
constexpr auto BoolKey = KeyAs<CBoolTrackKey, eSeqKey_Bool>;
constexpr auto StringKey = KeyAs<CStringTrackKey, eSeqKey_String>;
constexpr auto ColourKey = KeyAs<CColorTrackKey, eSeqKey_Colour>;
constexpr auto RealKey = KeyAs<CRealTrackKey, eSeqKey_Real>;
constexpr auto MessageKey = KeyAs<CMessageEventKey, eSeqKey_Message>;

// The key holds an index, not a pointer, so the sequence is looked up anew on each read.
VQ_PROP(SequenceSequenceTrackKey_prop_GetSequence) {
    auto* k = ForGet<SeqKey>(self, argc, args);
    return k != nullptr ? ObjectOr(result, g_SequenceManager.GetSequenceFromID(k->m_sequenceIndex)) : result;
}
VQ_PROP(SequenceSequenceTrackKey_prop_SetSequence) {
    auto* k = ForSet<SeqKey>(self, args);
    if (k == nullptr) return result;
    const RValue* v = Value(args);
    // An object is tried first, and any other value is then read as a sequence index. Either way
    // the key stores the index of the sequence found, so an object and its index give the same
    // result.
    CSequence* s = ObjectOfKind<CSequence>(v, OBJECT_KIND_SEQUENCE);
    if (s == nullptr) s = g_SequenceManager.GetSequenceFromID(INT32_RValue(v));
    if (s == nullptr) {
        ZZError("Invalid sequence passed to sequence property of keyframe channel");
        return result;
    }
    k->m_sequenceIndex = s->m_index;
    return result;
}

VQ_PROP(SequenceTextTrackKey_prop_GetWrapMode) {
    auto* k = ForGet<TextKey>(self, argc, args);
    // Reads as 0 or 1 although a write keeps the full integer: after writing 3, the member holds 3
    // and the property reads 1.
    return k != nullptr ? Real(result, k->m_wrapMode != 0 ? 1 : 0) : result;
}
// The alignment holds the vertical part in bits 8-15, the horizontal in bits 0-7.
template <int Shift>
VQ_PROP(GetAlignment) {
    auto* k = ForGet<TextKey>(self, argc, args);
    // For an alignment of 0x0201 the vertical part reads as 2 and the horizontal part as 1.
    return k != nullptr ? Int32(result, Shift == 8 ? k->m_alignment >> 8 : k->m_alignment & 0xFF) : result;
}
template <int Shift>
VQ_PROP(SetAlignment) {
    auto* k = ForSet<TextKey>(self, args);
    if (k == nullptr) return result;
    // Each part has 8 bits, so a larger value keeps just its low byte: 258 is stored as 2 and
    // cannot spill into the other part.
    const uint32_t v = static_cast<uint32_t>(INT32_RValue(Value(args))) & 0xFFu;
    // A vertical write keeps only the horizontal part below it.
    const uint32_t keep = Shift == 8 ? 0xFFu : ~0xFFu;
    // With 0x0201, writing a vertical 1 keeps 0x01 and adds 0x100, giving 0x0101. Writing a
    // horizontal 2 to the same start keeps 0x0200 and gives 0x0202. The work is done unsigned so
    // that shifts and masks are not affected by a sign.
    k->m_alignment = static_cast<int32_t>((static_cast<uint32_t>(k->m_alignment) & keep) | (v << Shift));
    return result;
}
void RemoveCurve(CCurveTrackKey* k) {
    // All three members are reset together because GetCurve tries the embedded curve first and
    // then the index. Leaving either behind would let the old curve show up again after a plain
    // value was written.
    k->m_embeddedFlag = 0;
    k->m_curveIndex = -1;
    k->m_embeddedCurve = nullptr;
}

VQ_PROP(SequenceColorTrackKey_prop_GetColor) {
    auto* k = ColourKey(self);
    if (k == nullptr) return result;
    // The array order is the top byte first, then the other bytes from the lowest up, each divided
    // by 255. The colour 0xFF0000FF reads as 1, 1, 0, 0. SetColor packs its array in the same
    // order, so the two must be changed together.
    const uint32_t c = k->m_colour;
    const float parts[4] = {static_cast<float>(((c >> 24) & 255) / 255.0), static_cast<float>((c & 255) / 255.0),
                            static_cast<float>(((c >> 8) & 255) / 255.0),
                            static_cast<float>(((c >> 16) & 255) / 255.0)};
    const int32_t index = GetIndex(argc, args);
    if (index != ARRAY_INDEX_NO_INDEX) {
        // The cast turns a negative index into a very large number, so one comparison covers both
        // ends of the range.
        if (static_cast<uint32_t>(index) > 3) {
            ZZError(kOutOfRange, index, 4);
            return result;
        }
        return Real(result, parts[index]);
    }
    const double values[4] = {parts[0], parts[1], parts[2], parts[3]};
    NewArray(result, values, 4);
    return result;
}

uint32_t ColourByte(double component) {
    // The fraction is cut off, so 0.5 gives 127.5 and then 127. Zero, negative values and NaN give
    // 0; the negated test is what catches NaN. A result above 255 keeps its low byte, so 2.0 gives
    // 510 and then 254. Values from 2 to the power 32 up are handled apart because converting them
    // to uint32_t is undefined in C++.
    const double scaled = component * 255.0;
    if (!(scaled > 0)) return 0;
    if (scaled >= 4294967296.0) return 0xFFu;
    return static_cast<uint32_t>(scaled) & 0xFFu;
}

VQ_PROP(SequenceColorTrackKey_prop_SetColor) {
    auto* k = ForSet<ColourKey>(self, args);
    if (k == nullptr) return result;
    const RValue* v = Value(args);
    // Anything but an array is taken as the packed colour itself, in the byte order described in
    // the getter, with no scaling.
    if (KindOf(*v) != VALUE_ARRAY) {
        k->m_colour = static_cast<uint32_t>(INT32_RValue(v));
    } else {
        RefDynamicArrayOfRValue* arr = v->pRefArray;
        // Exactly four components are required. On a refusal the function returns before
        // RemoveCurve, so both the old colour and the curve stay.
        if (arr == nullptr || Array_GetLength(arr) != 4 || Array_GetEntry(arr, 0) == nullptr) {
            ZZError("Invalid array passed to color property");
            return result;
        }
        // Entry 0 goes to the top byte and entries 1 to 3 to the bytes from the lowest up. The
        // array 1, 0.5, 0, 0 packs to 0xFF00007F. The colour is built in a local and stored once,
        // when all parts are converted.
        uint32_t c = 0;
        c |= ColourByte(ToReal(Array_GetEntry(arr, 1)));
        c |= ColourByte(ToReal(Array_GetEntry(arr, 2))) << 8;
        c |= ColourByte(ToReal(Array_GetEntry(arr, 3))) << 16;
        c |= ColourByte(ToReal(Array_GetEntry(arr, 0))) << 24;
        k->m_colour = c;
    }
    // A written colour replaces the curve as the key's source, just as a written value does on a
    // real key.
    RemoveCurve(k);
    return result;
}

VQ_PROP(SequenceCurveKey_prop_GetCurve) {
    // The cast is made before the key type is known, so only m_keyType, a member of the base
    // class, may be read until the test below has passed. Key types without a curve leave the
    // result unchanged.
    auto* k = static_cast<CCurveTrackKey*>(ForGet<Key>(self, argc, args));
    if (k == nullptr) return result;
    if (k->m_keyType != eSeqKey_Colour && k->m_keyType != eSeqKey_Real && k->m_keyType != eSeqKey_AudioEffect)
        return result;
    // The embedded curve comes first, and the manager is asked by index only when there is none.
    // SetCurve keeps just one of the two in use.
    if (k->m_embeddedFlag != 0 && k->m_embeddedCurve != nullptr) return Object(result, k->m_embeddedCurve);
    return ObjectOr(result, g_AnimCurveManager.GetCurveFromID(k->m_curveIndex));
}
VQ_PROP(SequenceCurveKey_prop_SetCurve) {
    auto* k = static_cast<CCurveTrackKey*>(ForSet<Key>(self, args));
    if (k == nullptr) return result;
    if (k->m_keyType != eSeqKey_Colour && k->m_keyType != eSeqKey_Real && k->m_keyType != eSeqKey_AudioEffect)
        return result;
    const RValue* v = Value(args);
    // A curve object without an index is embedded in the key; others are kept by index.
    CAnimCurve* c = ObjectOfKind<CAnimCurve>(v, OBJECT_KIND_SEQUENCECURVE);
    // An index of -1 marks a curve that cannot be found again through the manager, so the key has
    // to hold the object itself.
    const bool embedded = c != nullptr && c->m_index == -1;
    // Values that are not curve objects are treated as an index. A curve found this way is not
    // embedded, since embedded was worked out from the object alone.
    if (c == nullptr) c = g_AnimCurveManager.GetCurveFromID(INT32_RValue(v));
    if (c == nullptr) {
        ZZError("Invalid curve passed to curve property of keyframe channel");
        return result;
    }
    // The three members change together so that exactly one form is active: either flag 1, the
    // pointer and index -1, or flag 0, a null pointer and the curve's index. Setting one without
    // the others would make GetCurve return a different curve from the one written.
    k->m_embeddedFlag = embedded ? 1 : 0;
    k->m_embeddedCurve = embedded ? c : nullptr;
    k->m_curveIndex = embedded ? -1 : c->m_index;
    DeterminePotentialRoot(k, c);
    return result;
}
VQ_PROP(SequenceEventKey_prop_GetEvents) {
    auto* k = MessageKey(self);
    if (k == nullptr) return result;
    // An index is allowed here, so MessageKey is used without ForGet. A message with null text
    // reads as an empty string in both the single and the whole read.
    const int32_t index = GetIndex(argc, args);
    if (index != ARRAY_INDEX_NO_INDEX) {
        if (index < 0 || index >= k->m_messageCount) {
            ZZError(kOutOfRange, index, k->m_messageCount);
            return result;
        }
        return Text(result, k->m_messages[index]);
    }
    NewArray(result);
    for (int32_t i = k->m_messageCount - 1; i >= 0; --i) {
        RValue v{};
        ZZCreateString(&v, k->m_messages[i] != nullptr ? k->m_messages[i] : "");
        SET_RValue_Array(&result, &v, nullptr, i);
        // Each temporary holds a string created for it, which has to be released once it is
        // stored. The object entries in ReadObjectArray need no such step because they create
        // nothing.
        FREE_RValue(&v);
    }
    return result;
}
VQ_PROP(SequenceEventKey_prop_SetEvents) {
    auto* k = MessageKey(self);
    if (k == nullptr || !WholeListWrite(args, "events")) return result;
    const RValue* v = Value(args);
    if (KindOf(*v) != VALUE_ARRAY) return result;
    RefDynamicArrayOfRValue* arr = v->pRefArray;
    const int32_t n = arr != nullptr ? Array_GetLength(arr) : 0;
    if (n > 0 && Array_GetEntry(arr, 0) == nullptr) {
        ZZError("Invalid array passed to events property");
        return result;
    }
    // These are borrowed pointers into the strings of the array, not copies, so they are good only
    // while the array still holds those strings. They are gathered in full before SetMessages is
    // called, so one bad entry leaves the key's messages unchanged.
    std::vector<const char*> texts;
    for (int32_t i = 0; i < n; ++i) {
        const RValue* e = Array_GetEntry(arr, i);
        // Only real strings are accepted: a number is not turned into text but reported with its
        // position.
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

// Expands to two values, the getter and the setter, and so fills the rest of a table entry after
// the name. KeyAs checks the key type on each call. The written integers are stored without a
// check that such a sprite, object or sound exists.
#define INT_PROP(Class, Type, field) \
    GetNumber<KeyAs<Class, Type>, &Class::field>, SetField<KeyAs<Class, Type>, &Class::field, INT32_RValue>
// Uses Key and not KeyAs, so it works for every key type and can open each table below. A write
// renumbers the key but does not move it in the keyframe's channel map;
// SequenceKeyframe_prop_GetChannels sorts by this number for that reason.
const PropListEntry kChannelProp = {"channel", GetNumber<Key, &CTrackKeyBase::m_channel>,
                                    SetField<Key, &CTrackKeyBase::m_channel, INT32_RValue>};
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
// alignmentV and alignmentH are two views of the single member m_alignment, and writing one keeps
// the other.
const PropListEntry kTextKeyProps[] = {
        kChannelProp,
        {"text", GetText<TextKey, &CTextTrackKey::m_text>, SetText<TextKey, &CTextTrackKey::m_text>},
        {"wrap", GetNumber<TextKey, &CTextTrackKey::m_wrap>, SetField<TextKey, &CTextTrackKey::m_wrap, BOOL_RValue>},
        {"wrapMode", SequenceTextTrackKey_prop_GetWrapMode,
         SetField<TextKey, &CTextTrackKey::m_wrapMode, INT32_RValue>},
        {"alignmentV", GetAlignment<8>, SetAlignment<8>},
        {"alignmentH", GetAlignment<0>, SetAlignment<0>},
        {"origin", INT_PROP(CTextTrackKey, eSeqKey_Text, m_origin)},
        {"fontIndex", INT_PROP(CTextTrackKey, eSeqKey_Text, m_fontIndex)}};
const PropListEntry kSpriteFramesKeyProps[] = {
        kChannelProp, {"imageIndex", INT_PROP(CSpriteFramesTrackKey, eSeqKey_SpriteFrames, m_imageIndex)}};
const PropListEntry kBoolKeyProps[] = {
        kChannelProp,
        {"value", GetNumber<BoolKey, &CBoolTrackKey::m_value>,
         SetField<BoolKey, &CBoolTrackKey::m_value, BOOL_RValue>}};
const PropListEntry kStringKeyProps[] = {
        kChannelProp,
        {"value", GetText<StringKey, &CStringTrackKey::m_value>, SetText<StringKey, &CStringTrackKey::m_value>}};
// Both spellings use the same functions, so they read and write the same member.
const PropListEntry kColourKeyProps[] = {
        kChannelProp,
        {"color", SequenceColorTrackKey_prop_GetColor, SequenceColorTrackKey_prop_SetColor},
        {"colour", SequenceColorTrackKey_prop_GetColor, SequenceColorTrackKey_prop_SetColor},
        {"curve", SequenceCurveKey_prop_GetCurve, SequenceCurveKey_prop_SetCurve}};
// Serves real keys and audio-effect keys alike, which is why RealKey has to accept both types. A
// written value drops the key's curve.
const PropListEntry kRealKeyProps[] = {
        kChannelProp,
        {"value", GetNumber<RealKey, &CRealTrackKey::m_value>,
         SetField<RealKey, &CRealTrackKey::m_value, FloatOf, RemoveCurve>},
        {"curve", SequenceCurveKey_prop_GetCurve, SequenceCurveKey_prop_SetCurve}};
const PropListEntry kMessageKeyProps[] = {
        kChannelProp, {"events", SequenceEventKey_prop_GetEvents, SequenceEventKey_prop_SetEvents}};
#undef INT_PROP

// ---- animation curves ----

constexpr auto Point = As<CCurvePoint, OBJECT_KIND_SEQUENCECURVEPOINT>;
constexpr auto Chan = As<CAnimCurveChannel, OBJECT_KIND_SEQUENCECURVECHANNEL>;
constexpr auto Curve = As<CAnimCurve, OBJECT_KIND_SEQUENCECURVE>;

void Dirty(CCurvePoint* p) { p->SetDirty(); }
// A channel's samples are made again from its points.
void Resample(CAnimCurveChannel* c) {
    // The samples go first, then the channel is marked, so nothing that reacts to the mark finds
    // samples made from the old points, type or iteration count.
    c->m_samples.clear();
    c->SetDirty();
}
void Renamed(CAnimCurveChannel* c) {
    c->RefreshSamples();
    c->SetDirty();
}
// A curve tells its users that it changed.
void Changed(CAnimCurve* c) {
    c->IsDirty(c->m_changeIndex);
    c->SetDirty();
}

// A list of objects of one kind: read as an array (or one entry of it), written
// as a whole from an array of such objects.
struct ObjectList {
    // Describes one list property for the two templates below. The item kind must match the
    // element type of the vector it is used with, because the setter casts on the strength of that
    // kind alone. The property name goes into the element-write error, and badEntry needs one %d
    // for the position.
    int32_t itemKind;
    const char* property;
    const char* invalidArray;
    const char* badEntry;
};
// The description is a template argument taken by reference, so it has to be an object with static
// storage and cannot be a temporary or a local.
template <auto Get, auto List, const ObjectList& L>
VQ_PROP(GetObjectList) {
    auto* o = Get(self);
    if (o == nullptr) return result;
    return ReadObjectArray(result, o->*List, GetIndex(argc, args), kCurveOutOfRange);
}
template <auto Get, auto List, const ObjectList& L, auto After>
VQ_PROP(SetObjectList) {
    auto* o = Get(self);
    if (o == nullptr || !WholeListWrite(args, L.property)) return result;
    std::vector<ZZObjectBase*> items;
    bool notArray = false;
    if (!ReadListArg(Value(args), L.itemKind, items, notArray, L.invalidArray, L.badEntry)) return result;
    auto& list = o->*List;
    using Item = typename std::remove_reference_t<decltype(list)>::value_type;
    // The old list is dropped only when every new item has been accepted. An empty array is
    // accepted as well: it clears the list and still runs After.
    list.clear();
    for (ZZObjectBase* item : items) {
        list.push_back(static_cast<Item>(item));
        DeterminePotentialRoot(o, item);
    }
    // Runs once, after the last item is in, so a channel is not resampled from a half-filled list
    // of points.
    After(o);
    return result;
}

constexpr ObjectList kPointList{OBJECT_KIND_SEQUENCECURVEPOINT, "points", "Invalid array passed to points property",
                                "Entry %d in array passed to points property is not a point"};
constexpr ObjectList kChannelList{OBJECT_KIND_SEQUENCECURVECHANNEL, "channels",
                                  "Invalid array passed to channels property",
                                  "Entry %d in array passed to channels property is not an animation curve channel"};


// Moving a point or changing its value marks the point as changed; the sorting of the points in a
// channel is not touched.
const PropListEntry kCurvePointProps[] = {
        {"posx", GetNumber<Point, &CCurvePoint::m_x>, SetField<Point, &CCurvePoint::m_x, FloatOf, Dirty>},
        {"value", GetNumber<Point, &CCurvePoint::m_value>, SetField<Point, &CCurvePoint::m_value, FloatOf, Dirty>}};
// Type, iterations and points shape the curve, so writing one of them clears the samples. A new
// name goes through RefreshSamples instead.
const PropListEntry kCurveChannelProps[] = {
        {"name", GetText<Chan, &CAnimCurveChannel::m_name>,
         SetText<Chan, &CAnimCurveChannel::m_name, Renamed>},
        {"type", GetNumber<Chan, &CAnimCurveChannel::m_type>,
         SetField<Chan, &CAnimCurveChannel::m_type, INT32_RValue, Resample>},
        {"iterations", GetNumber<Chan, &CAnimCurveChannel::m_iterations>,
         SetField<Chan, &CAnimCurveChannel::m_iterations, INT32_RValue, Resample>},
        {"points", GetObjectList<Chan, &CAnimCurveChannel::m_points, kPointList>,
         SetObjectList<Chan, &CAnimCurveChannel::m_points, kPointList, Resample>}};
const PropListEntry kCurveProps[] = {
        {"name", GetText<Curve, &CAnimCurve::m_name>, SetText<Curve, &CAnimCurve::m_name, Changed>},
        {"channels", GetObjectList<Curve, &CAnimCurve::m_channels, kChannelList>,
         SetObjectList<Curve, &CAnimCurve::m_channels, kChannelList, Changed>}};

// ---- sequence instances ----

constexpr auto Inst = As<CSequenceInstance, OBJECT_KIND_SEQUENCEINSTANCE>;

VQ_PROP(SequenceInstance_prop_GetSequence) {
    auto* i = ForGet<Inst>(self, argc, args);
    if (i == nullptr) return result;
    CSequence* s = g_SequenceManager.GetSequenceFromID(i->m_sequence);
    // If the manager no longer knows the sequence, the script gets the stored number in place of
    // an object, so it can still see what was set.
    return s != nullptr ? Object(result, s) : Real(result, i->m_sequence);
}
VQ_PROP(SequenceInstance_prop_SetSequence) {
    auto* i = ForSet<Inst>(self, args);
    if (i == nullptr) return result;
    const RValue* v = Value(args);
    int32_t index;
    // Objects and indices are checked in different ways: an object must be a sequence, while a
    // number must be known to the manager. Failures are told to the console and leave the current
    // sequence in place, unlike the sequence key's setter, which raises an error.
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
    // Only the index is kept, and the head position stays where it was. The lookup below is tested
    // for null because the object path above does not ask the manager first.
    i->m_sequence = index;
    CSequence* s = g_SequenceManager.GetSequenceFromID(index);
    if (s != nullptr) DeterminePotentialRoot(i, s);
    dbg_csol->Output("setting sequence ID %d!!!\n", index);
    return result;
}
VQ_PROP(SequenceInstance_prop_SetHeadPosition) {
    auto* i = ForSet<Inst>(self, args);
    if (i == nullptr) return result;
    float h = ToFloat(Value(args));
    h = h > 0 ? h : 0.0f;  // NaN too
    CSequence* s = g_SequenceManager.GetSequenceFromID(i->m_sequence);
    // The head is limited to the range from 0 to the sequence's length: with a length of 60,
    // writing 90 gives 60 and writing -5 gives 0. If the sequence cannot be found, only the lower
    // limit applies.
    if (s != nullptr) h = std::min(h, s->m_length);
    i->m_headPosition = h;
    // Both positions are set alike, so a jump leaves no stretch between the last and the current
    // head that could be taken for frames played.
    i->m_lastHeadPosition = h;
    return result;
}
// Only the sign of a written direction counts (0 keeps it).
float DirectionOf(const RValue* v, float old) {
    // Writing 5 gives 1 and writing -0.2 gives -1. NaN fails both comparisons and so keeps the old
    // direction, as 0 does.
    const double d = ToReal(v);
    return d > 0 ? 1.0f : d < 0 ? -1.0f : old;
}
VQ_PROP(SequenceInstance_prop_SetHeadDirection) {
    if (auto* i = ForSet<Inst>(self, args)) i->m_headDirection = DirectionOf(Value(args), i->m_headDirection);
    return result;
}
VQ_PROP(SequenceInstance_prop_GetActiveTracks) {
    auto* i = Inst(self);
    if (i == nullptr) return result;
    std::vector<TrackEvalNode*> nodes;
    // The nodes are a singly linked list, and the array follows its order. The list is read afresh
    // each time, so an index may refer to another track once the active list has changed.
    for (TrackEvalNode* n = i->m_activeTracks; n != nullptr; n = n->m_next) nodes.push_back(n);
    return ReadObjectArray(result, nodes, GetIndex(argc, args));
}

bool PlaysInstance(const CLayerElementBase* e, const CSequenceInstance* i) {
    // The kind is tested before the cast because a layer holds elements of many kinds. Element and
    // instance are matched by m_instanceIndex, not by pointer.
    return e != nullptr && e->Kind() == eLayerElementType_Sequence &&
           static_cast<const CLayerSequenceElement*>(e)->m_instanceIndex == i->m_instanceIndex;
}

VQ_PROP(SequenceInstance_prop_GetElementID) {
    auto* i = ForGet<Inst>(self, argc, args);
    if (i == nullptr) return result;
    // Without a running room there is no element to name, so the remembered id is dropped too.
    // This getter therefore writes to the instance, although the property has no setter.
    CRoom* room = Run_Room;
    if (room == nullptr) {
        i->m_elementID = -1;
        return Real(result, -1);
    }
    // The remembered id is only a shortcut and is checked before use: the element may be gone, or
    // the id may now name an element that plays another instance.
    if (i->m_elementID != -1) {
        CLayerElementBase** found = room->m_ElementLookup.Find(i->m_elementID);
        if (found != nullptr && PlaysInstance(*found, i)) return Real(result, i->m_elementID);
    }
    // The slow path visits the elements of each layer until one plays this instance, and remembers
    // its id so the next read can take the shortcut. If none does, the id is reset to -1, and
    // later reads search again.
    for (CLayer* l = room->m_Layers.m_pFirst; l != nullptr; l = l->m_pNext)
        for (CLayerElementBase* e = l->m_elements.m_pFirst; e != nullptr; e = e->m_pNext)
            if (PlaysInstance(e, i)) {
                i->m_elementID = e->m_id;
                return Real(result, e->m_id);
            }
    i->m_elementID = -1;
    return Real(result, -1);
}
// A value of the running event that every instance shows.
template <auto& Global>
VQ_PROP(GetEventGlobal) {
    // The global is bound by reference as a template argument, so each read gives its value at
    // that moment. The instance only has to be of the right kind; its own state plays no part.
    return ForGet<Inst>(self, argc, args) != nullptr ? Real(result, Global) : result;
}

const PropListEntry kSequenceInstanceProps[] = {
        {"sequence", SequenceInstance_prop_GetSequence, SequenceInstance_prop_SetSequence},
        {"headPosition", GetNumber<Inst, &CSequenceInstance::m_headPosition>, SequenceInstance_prop_SetHeadPosition},
        {"headDirection", GetNumber<Inst, &CSequenceInstance::m_headDirection>,
         SequenceInstance_prop_SetHeadDirection},
        {"speedScale", GetNumber<Inst, &CSequenceInstance::m_speedScale>,
         SetField<Inst, &CSequenceInstance::m_speedScale, FloatOf>},
        {"volume", GetNumber<Inst, &CSequenceInstance::m_volume>,
         SetField<Inst, &CSequenceInstance::m_volume, VolumeOf>},
        {"paused", GetNumber<Inst, &CSequenceInstance::m_paused>, nullptr},
        {"finished", GetNumber<Inst, &CSequenceInstance::m_finished>, nullptr},
        {"activeTracks", SequenceInstance_prop_GetActiveTracks, nullptr},
        {"elementID", SequenceInstance_prop_GetElementID, nullptr},
        {"async_load", GetEventGlobal<g_HTTP_AsyncLoad>, nullptr},
        {"event_data", GetEventGlobal<g_Generic_EventData>, nullptr},
};

// ---- prototypes ----

struct ClassInfo {
    const char* name;
    const char* prototypeName;
    // Points to one of the static tables above, which is not copied here, so the tables must live
    // as long as this one.
    const PropListEntry* props;
    int count;
};

// These values index both kClasses and g_Prototypes, so their order must match the rows of
// kClasses one for one. kClassCount has to stay last because it sizes both arrays. A row in the
// wrong place would give objects another class's name and properties.
enum ClassId {
    kSequence, kSequenceInstance, kTrack, kClipMaskTrack, kRealTrack, kColourTrack, kAudioEffectTrack, kKeyframe,
    kMomentKey, kGraphicKey, kInstanceKey, kParticleKey, kSequenceKey, kAudioKey, kTextKey, kSpriteFramesKey,
    kBoolKey, kStringKey, kColourKey, kRealKey, kAudioEffectKey, kMessageKey, kCurvePoint, kCurveChannel, kCurve,
    kClassCount
};

// Takes the array by reference so its length is known at compile time. A plain pointer does not
// match, which stops a table from being passed without its size.
template <size_t N>
constexpr int Count(const PropListEntry (&)[N]) {
    return static_cast<int>(N);
}

// Class name, prototype name and properties.
#define CLASS(name, prototype, props) {name, prototype, props, Count(props)}
const ClassInfo kClasses[kClassCount] = {
        CLASS("Sequence", "SequencePrototype", g_SequencesProps),
        CLASS("SequenceInstance", "SequenceInstancePrototype", kSequenceInstanceProps),
        CLASS("SequenceTrack", "SequenceTrackPrototype", kTrackProps),
        CLASS("SequenceClipMaskTrack", "SequenceClipMaskTrackPrototype", kClipMaskTrackProps),
        CLASS("SequenceRealTrack", "SequenceRealTrackPrototype", kParameterTrackProps),
        CLASS("SequenceColourTrack", "SequenceColourPrototype", kParameterTrackProps),
        CLASS("SequenceAudioEffectTrack", "SequenceAudioEffectTrackPrototype", kParameterTrackProps),
        CLASS("SequenceKeyframe", "SequenceKeyframePrototype", kKeyframeProps),
        CLASS("SequenceKeyframeData", "SequenceKeyframeDataPrototype", kMomentKeyProps),
        CLASS("SequenceGraphicKeyframeData", "SequenceGraphicKeyframeDataPrototype", kGraphicKeyProps),
        CLASS("SequenceInstanceKeyframeData", "SequenceInstanceKeyframeDataPrototype", kInstanceKeyProps),
        CLASS("SequenceParticleKeyframeData", "SequenceParticleKeyframeDataPrototype", kParticleKeyProps),
        CLASS("SequenceSequenceKeyframeData", "SequenceSequenceKeyframeDataPrototype", kSequenceKeyProps),
        CLASS("SequenceAudioKeyframeData", "SequenceAudioKeyframeDataPrototype", kAudioKeyProps),
        CLASS("SequenceTextKeyframeData", "SequenceTextKeyframeDataPrototype", kTextKeyProps),
        CLASS("SequenceSpriteFramesKeyframeData", "SequenceSpriteFramesKeyframeDataPrototype", kSpriteFramesKeyProps),
        CLASS("SequenceBoolKeyframeData", "SequenceBoolKeyframeDataPrototype", kBoolKeyProps),
        CLASS("SequenceStringKeyframeData", "SequenceStringKeyframeDataPrototype", kStringKeyProps),
        CLASS("SequenceColourKeyframeData", "SequenceColourKeyframeDataPrototype", kColourKeyProps),
        CLASS("SequenceRealKeyframeData", "SequenceRealKeyframeDataPrototype", kRealKeyProps),
        CLASS("SequenceAudioEffectKeyframeData", "SequenceAudioEffectKeyframeDataPrototype", kRealKeyProps),
        CLASS("SequenceMessageEventKeyframeData", "SequenceMessageEventKeyframeDataPrototype", kMessageKeyProps),
        CLASS("CurvePoint", "CurvePointPrototype", kCurvePointProps),
        CLASS("AnimationCurveChannel", "AnimationCurveChannelPrototype", kCurveChannelProps),
        CLASS("AnimationCurve", "AnimationCurvePrototype", kCurveProps),
};
#undef CLASS

// One shared prototype per class, made by the first object of the class.
ZZObjectBase* g_Prototypes[kClassCount] = {};

// After everything has been freed these pointers would refer to dead objects. With the slots null,
// the next object of each class makes its prototype again.
void ForgetPrototypes() {
    for (ZZObjectBase*& p : g_Prototypes) p = nullptr;
}
// The comma expression registers the hook while the program's statics are set up and then yields
// true. The constant itself carries no information.
const bool kForgetOnFreeAll = (GC_AddFreeAllHook(&ForgetPrototypes), true);

void Setup(ZZObjectBase* obj, ClassId id) {
    const ClassInfo& c = kClasses[id];
    // The address of the slot is passed, not its value, so the constructor can fill it for the
    // first object and find the prototype there for later ones.
    JS_SharedPrototypeObjectConstructor(obj, &g_Prototypes[id], c.name, c.prototypeName, c.props, c.count);
}

}  // namespace

void SequenceView_SetupSequence(CSequence* s) {
    Setup(s, kSequence);
    // These variables are added to each sequence itself and not to the shared prototype, so one
    // sequence can have its own event handlers. They start at -1.
    for (const char* name : {"event_create", "event_destroy", "event_clean_up", "event_step", "event_step_begin",
                             "event_step_end", "event_async_system", "event_broadcast_message"})
        s->Add(name, -1, 0);
}

void SequenceView_SetupInstance(CSequenceInstance* i) { Setup(i, kSequenceInstance); }

void SequenceView_SetupTrack(CSequenceBaseTrack* t) {
    // The class is chosen from m_type, so that must be set before this is called. Types without
    // properties of their own use the general track class.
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
    // Stores get no shared prototype: the generic constructor runs without any property table, and
    // the single keyframes property is then added to each store. The constructor takes a value and
    // not a pointer, hence the temporary that wraps the store.
    JS_GenericObjectConstructor(self, nullptr, nullptr, 0, nullptr);
    store->m_class = "SequenceKeyframeStore";
    store->SetProperty("keyframes", false, SequenceKeyframeStore_prop_GetKeyframes,
                       SequenceKeyframeStore_prop_SetKeyframes, VARFLAG_CONFIGURABLE | VARFLAG_WRITABLE);
}

void SequenceView_SetupKeyframe(Keyframe* k) { Setup(k, kKeyframe); }

void SequenceView_SetupKey(CTrackKeyBase* key) {
    // Static, so the table is built on the first call only. A key type needs a row here to get its
    // properties.
    static const std::pair<int32_t, ClassId> kKeyClasses[] = {
            {eSeqKey_Moment, kMomentKey},         {eSeqKey_Graphic, kGraphicKey},
            {eSeqKey_Instance, kInstanceKey},     {eSeqKey_Particle, kParticleKey},
            {eSeqKey_Sequence, kSequenceKey},     {eSeqKey_Audio, kAudioKey},
            {eSeqKey_Text, kTextKey},             {eSeqKey_SpriteFrames, kSpriteFramesKey},
            {eSeqKey_Bool, kBoolKey},             {eSeqKey_String, kStringKey},
            {eSeqKey_Colour, kColourKey},         {eSeqKey_Real, kRealKey},
            {eSeqKey_AudioEffect, kAudioEffectKey}, {eSeqKey_Message, kMessageKey},
    };
    // The key's m_keyType must be set before this call. A type that is not in the table gets no
    // setup and raises no error.
    for (const auto& [type, id] : kKeyClasses)
        if (type == key->m_keyType) Setup(key, id);
}

void SequenceView_SetupCurvePoint(CCurvePoint* p) { Setup(p, kCurvePoint); }
void SequenceView_SetupCurveChannel(CAnimCurveChannel* c) { Setup(c, kCurveChannel); }
void SequenceView_SetupCurve(CAnimCurve* c) { Setup(c, kCurve); }
