/*
 * Implements the script functions that find, create, destroy and test sequences and animation
 * curves, and those that make loose channels, points, keyframes and tracks. A handler that can
 * fail first stores a fallback number in the result, then checks its arguments, and replaces the
 * fallback once it has an answer, so an early return still leaves a defined value. Struct
 * arguments are checked by object kind before they are cast; other values are turned into an index
 * that the sequence or curve manager looks up. Loading this code also installs the hook through
 * which layer code resolves a sequence argument.
 */
#include "sequence/sequence_builtins.h"

#include "core/array.h"
#include "core/arguments.h"
#include "core/error.h"
#include "core/ref_names.h"
#include "instance/objects.h"
#include "sequence/curve_objects.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_manager.h"
#include "sequence/sequence_pending.h"

#include <cstring>

namespace {

// Releases what the result held before overwriting it, so a handler can store a fallback first and
// the real answer later through the same call.
void SetReal(RValue& result, double value) {
    FREE_RValue(&result);
    RValue_SetReal(result, value);
}

// Does not test for null: a null pointer would become an object value holding nothing, so each
// caller checks its lookup before coming here.
void SetObject(RValue& result, ZZObjectBase* obj) {
    FREE_RValue(&result);
    result.pObj = obj;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// Null covers both a value that is no struct and a struct value holding a null pointer, so callers
// need a single test.
ZZObjectBase* StructOf(const RValue& v) { return KindOf(v) == VALUE_OBJECT ? v.pObj : nullptr; }

int32_t SequenceTableLength() { return static_cast<int32_t>(g_SequenceManager.m_sequences.size()); }
int32_t CurveTableLength() { return static_cast<int32_t>(g_AnimCurveManager.m_slots.size()); }

// Accepts a struct or an index. A struct of another kind gives null quietly, while the index path
// goes through the reference check, with the same flags as GetSequenceFromRValue. Callers report
// the null themselves, each under its own function name.
CAnimCurve* ResolveCurve(RValue* args, int index) {
    const RValue& v = args[index];
    if (KindOf(v) == VALUE_OBJECT) {
        ZZObjectBase* o = v.pObj;
        return o != nullptr && o->m_kind == OBJECT_KIND_SEQUENCECURVE ? static_cast<CAnimCurve*>(o) : nullptr;
    }
    const int32_t i = ZZGetRef(args, index, REFID_ANIMCURVE, CurveTableLength(), static_cast<void* const*>(nullptr),
                               false, false);
    return g_AnimCurveManager.GetCurveFromID(i);
}

// The first channel named exactly `name`, with its index; -1 when none is.
int32_t ChannelIndexByName(const CAnimCurve* curve, const char* name) {
    // Null and unnamed channels are skipped but still counted, so the result can index m_channels
    // directly. With a null entry first and "x" second, a search for "x" gives 1.
    for (size_t i = 0; i < curve->m_channels.size(); ++i) {
        const CAnimCurveChannel* c = curve->m_channels[i];
        if (c != nullptr && c->m_name != nullptr && std::strcmp(c->m_name, name) == 0) return static_cast<int32_t>(i);
    }
    return -1;
}

// The hook layer_sequence_create resolves its argument through: the index of
// the sequence the value names, or -1.
int32_t SequenceIndexFromValue(RValue* args, int index) {
    CSequence* s = GetSequenceFromRValue(&args[index]);
    return s != nullptr ? s->m_index : -1;
}

// The comma expression assigns the hook while this file's globals are initialized; the bool exists
// to carry that side effect. Static initializers in other files cannot rely on the hook, since the
// order between files is unspecified.
const bool kHookInstalled = (g_pfnSequenceFromValue = SequenceIndexFromValue, true);

}  // namespace

// Tries the kinds in a fixed order: a string is looked up by name, a struct is checked by kind,
// and what remains is read as a reference or index. Strings and structs must be taken out first,
// so that the index resolver never sees them.
CSequence* GetSequenceFromRValue(RValue* value) {
    if (value == nullptr) return nullptr;
    if (KindOf(*value) == VALUE_STRING) {
        return g_SequenceManager.GetSequenceFromName(ZZGetString(value, 0));
    }
    if (KindOf(*value) == VALUE_OBJECT) {
        ZZObjectBase* o = value->pObj;
        // The kind test guards the cast. A struct of another kind yields null without an error, so
        // the caller decides whether to report it.
        return o != nullptr && o->m_kind == OBJECT_KIND_SEQUENCE ? static_cast<CSequence*>(o) : nullptr;
    }
    const int32_t i =
            ZZGetRef(value, 0, REFID_SEQUENCE, SequenceTableLength(), static_cast<void* const*>(nullptr), false, false);
    return g_SequenceManager.GetSequenceFromID(i);
}

void F_AnimcurveGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (argc != 1) {
        ZZError("animcurve_get() - requires a curve ID");
        return;
    }
    CAnimCurve* c = ResolveCurve(args, 0);
    if (c == nullptr) {
        ZZError("animcurve_get() - specified curve not valid");
        return;
    }
    SetObject(result, c);
}

// Reports failures unevenly: a bad struct, an index out of range or a null channel raises an
// error, while an unknown curve index or an unknown channel name just leaves -1. Scripts can
// therefore probe for a name by testing for -1.
void F_AnimcurveGetChannel(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (argc != 2) {
        ZZError("animcurve_get_channel() - wrong number of arguments");
        return;
    }
    CAnimCurve* curve = nullptr;
    if (KindOf(args[0]) == VALUE_OBJECT) {
        ZZObjectBase* o = args[0].pObj;
        if (o == nullptr || o->m_kind != OBJECT_KIND_SEQUENCECURVE) {
            ZZError("animcurve_get_channel() - invalid object specified as curve object (either null or wrong type)");
            return;
        }
        curve = static_cast<CAnimCurve*>(o);
    } else {
        curve = g_AnimCurveManager.GetCurveFromID(ZZGetInt32(args, 0));
        if (curve == nullptr) return;
    }
    int32_t index;
    if (KindOf(args[1]) == VALUE_STRING) {
        index = ChannelIndexByName(curve, ZZGetString(args, 1));
        if (index < 0) return;
    } else {
        index = ZZGetInt32(args, 1);
        if (index < 0 || index >= static_cast<int32_t>(curve->m_channels.size())) {
            ZZError("animcurve_get_channel() - specified channel index out of range");
            return;
        }
    }
    // Both branches above have ruled out negative and too large indices, so the cast to size_t
    // cannot wrap. The entry itself may still be null, hence the next test.
    CAnimCurveChannel* channel = curve->m_channels[static_cast<size_t>(index)];
    if (channel == nullptr) {
        ZZError("animcurve_get_channel() - specified channel is invalid");
        return;
    }
    SetObject(result, channel);
}

void F_AnimcurveGetChannelIndex(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (argc != 2) {
        ZZError("animcurve_get_channel_index() - wrong number of arguments");
        return;
    }
    CAnimCurve* curve = ResolveCurve(args, 0);
    if (curve == nullptr) {
        ZZError("animcurve_get_channel_index() - specified curve not valid");
        return;
    }
    if (KindOf(args[1]) != VALUE_STRING) {
        ZZError("animcurve_get_channel_index() - second argument must be a channel name");
        return;
    }
    // A name that is not found gives -1, the same number as the fallback, but without an error.
    SetReal(result, ChannelIndexByName(curve, ZZGetString(args, 1)));
}

// The fallback here is 0, not -1, so a failed call reads as a curve value of 0. The channel must
// come as a struct; an index is refused.
void F_AnimcurveChannelEvaluate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, 0);
    if (argc != 2) {
        ZZError("animcurve_channel_evaluate() - wrong number of arguments");
        return;
    }
    ZZObjectBase* o = StructOf(args[0]);
    if (o == nullptr || o->m_kind != OBJECT_KIND_SEQUENCECURVECHANNEL) {
        ZZError("animcurve_channel_evaluate() - first parameter is not valid animation curve channel");
        return;
    }
    SetReal(result, static_cast<CAnimCurveChannel*>(o)->Evaluate(ZZGetFloat(args, 1)));
}

void F_SequenceCreate(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, -1);
    CSequence* s = g_SequenceManager.GetNewSequence();
    if (s == nullptr) {
        ZZError("sequence_create() - could not create new sequence");
        return;
    }
    SetObject(result, s);
}

void F_SequenceDestroy(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (argc != 1) {
        ZZError("sequence_destroy() - requires a sequence ID or object");
        // Surplus arguments are reported, yet the first one is still used if the error call
        // returns. An empty list has to stop here, because args[0] would not exist.
        if (argc < 1) return;
    }
    CSequence* s = GetSequenceFromRValue(&args[0]);
    if (s == nullptr) {
        ZZError("sequence_destroy() - specified sequence not valid");
        return;
    }
    // Sequences marked as loaded came from the IDE and are refused; those made at run time go on
    // to FreeSequence. The result stays -1 even when the sequence was freed, so it does not signal
    // success.
    if (s->m_loaded) {
        ZZError("sequence_destroy() - can't delete a sequence created in the IDE");
        return;
    }
    g_SequenceManager.FreeSequence(s);
}

void F_SequenceGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (argc != 1) {
        ZZError("sequence_get() - requires a sequence ID");
        if (argc < 1) return;
    }
    CSequence* s = GetSequenceFromRValue(&args[0]);
    if (s == nullptr) {
        ZZError("sequence_get() - specified sequence not valid");
        return;
    }
    SetObject(result, s);
}

void F_SequenceExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (argc != 1) {
        ZZError("sequence_exists() - requires a sequence ID or struct");
        return;
    }
    if (KindOf(args[0]) == VALUE_OBJECT) {
        ZZObjectBase* o = args[0].pObj;
        // The order of the tests matters: null first, then the kind, and the manager is asked
        // last, once the cast is known to fit. A struct that the manager no longer counts as live
        // gives 0.
        const bool live = o != nullptr && o->m_kind == OBJECT_KIND_SEQUENCE &&
                          g_SequenceManager.IsLiveSequence(static_cast<CSequence*>(o));
        SetReal(result, live ? 1 : 0);
        return;
    }
    // The last two flags are true here but false in GetSequenceFromRValue, so that function cannot
    // stand in for this call. Sequence_Exists then decides on the index.
    const int32_t i =
            ZZGetRef(args, 0, REFID_SEQUENCE, SequenceTableLength(), static_cast<void* const*>(nullptr), true, true);
    SetReal(result, Sequence_Exists(i) ? 1 : 0);
}

void F_AnimcurveCreate(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, -1);
    CAnimCurve* c = g_AnimCurveManager.GetNewCurve();
    if (c == nullptr) {
        ZZError("animcurve_create() - could not create new curve");
        return;
    }
    SetObject(result, c);
}

void F_AnimcurveDestroy(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (argc != 1) {
        ZZError("animcurve_destroy() - requires a curve ID or object");
        if (argc < 1) return;
    }
    CAnimCurve* c = ResolveCurve(args, 0);
    if (c == nullptr) {
        ZZError("animcurve_destroy() - specified curve not valid");
        return;
    }
    // Follows the same rule as sequence_destroy: a curve from the IDE is kept, and -1 is returned
    // whether or not something was freed.
    if (c->m_loaded) {
        ZZError("animcurve_destroy() - can't delete a curve created in the IDE");
        return;
    }
    g_AnimCurveManager.FreeCurve(c);
}

void F_AnimcurveExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (argc != 1) {
        ZZError("animcurve_exists() - requires an animcurve ID or struct");
        return;
    }
    // Mirrors sequence_exists: a struct is judged by kind and by the manager, other values by
    // their index.
    if (KindOf(args[0]) == VALUE_OBJECT) {
        ZZObjectBase* o = args[0].pObj;
        const bool live = o != nullptr && o->m_kind == OBJECT_KIND_SEQUENCECURVE &&
                          g_AnimCurveManager.IsLiveCurve(static_cast<CAnimCurve*>(o));
        SetReal(result, live ? 1 : 0);
        return;
    }
    const int32_t i =
            ZZGetRef(args, 0, REFID_ANIMCURVE, CurveTableLength(), static_cast<void* const*>(nullptr), true, true);
    SetReal(result, AnimCurve_Exists(i) ? 1 : 0);
}

void F_AnimcurveChannelNew(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // The new channel is handed to the result alone; nothing here attaches it to a curve. A plain
    // new throws instead of returning null, so no check is needed.
    SetObject(result, new CAnimCurveChannel());
}

void F_AnimcurvePointNew(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetObject(result, new CCurvePoint());
}

void F_SequenceKeyframeNew(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (argc != 1) {
        ZZError("sequencekeyframe_new() - requires a type parameter");
        if (argc < 1) return;
    }
    // The type is tested before anything is allocated, so a refused type leaves no object behind.
    const int32_t type = ZZGetInt32(args, 0);
    // The keyframe classes are those of the channel keys scripts may make.
    if (!SequenceKey_ScriptMade(type)) {
        ZZError("Unsupported keyframe type");
        return;
    }
    SetObject(result, new Keyframe(type));
}

void F_SequenceKeyframedataNew(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (argc != 1) {
        ZZError("sequencekeyframedata_new() - requires a type parameter");
        if (argc < 1) return;
    }
    // Here the factory itself refuses a type by returning null, so no separate check comes first.
    CTrackKeyBase* key = SequenceKey_Create(ZZGetInt32(args, 0));
    if (key == nullptr) {
        ZZError("Unsupported keyframe type");
        return;
    }
    SetObject(result, key);
}

void F_SequenceTrackNew(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (argc != 1) {
        ZZError("sequencetrack_new() - requires a type parameter");
        if (argc < 1) return;
    }
    CSequenceBaseTrack* track = SequenceTrack_Create(ZZGetInt32(args, 0));
    if (track == nullptr) {
        ZZError("Unsupported track type");
        return;
    }
    SetObject(result, track);
}

void F_SequenceGetObjects(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (argc != 1) {
        ZZError("sequence_get_objects() - wrong number of arguments");
        return;
    }
    CSequence* s = GetSequenceFromRValue(&args[0]);
    // An unresolved sequence leaves -1 without an error of its own, unlike sequence_get.
    if (s == nullptr) return;
    const std::vector<int32_t> ids = s->GetObjectIDs();
    FREE_RValue(&result);
    RefDynamicArrayOfRValue* arr = ARRAY_RefAlloc();
    // The owner is set before the first element is written through SET_RValue_Array. A sequence
    // without objects returns an empty array, not -1.
    arr->m_Owner = g_CurrentArrayOwner;
    result.pRefArray = arr;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    for (size_t i = 0; i < ids.size(); ++i) {
        RValue ref;
        // Each element is an object reference, not a plain number, so its kind has to be
        // VALUE_REF.
        ref.v64 = MakeRef(REFID_OBJECT, ids[i]);
        ref.flags = 0;
        ref.kind = VALUE_REF;
        SET_RValue_Array(&result, &ref, nullptr, static_cast<int>(i));
    }
}

void F_SequenceInstanceOverrideObject(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1);
    if (argc != 3) {
        ZZError("sequence_instance_override_object() - wrong number of arguments");
        return;
    }
    ZZObjectBase* o = StructOf(args[0]);
    if (o == nullptr || o->m_kind != OBJECT_KIND_SEQUENCEINSTANCE) {
        ZZError("sequence_instance_override_object() - specified sequence instance is not valid");
        return;
    }
    // The struct stores the index of its sequence, which may no longer resolve; the call then ends
    // quietly with -1.
    CSequence* s = g_SequenceManager.GetSequenceFromID(static_cast<CSequenceInstance*>(o)->m_sequence);
    if (s == nullptr) return;
    // Both object arguments are read before the sequence is pushed, so an error raised here leaves
    // g_SeqStack untouched.
    const int32_t object =
            ZZGetRef(args, 1, REFID_OBJECT, g_ObjectNumber, static_cast<void* const*>(nullptr), false, false);
    const int32_t replacement = ZZGetInt32(args, 2);
    // The stack is popped also when the set-up raises a script error.
    struct Pushed {
        explicit Pushed(CSequence* seq) { g_SeqStack.Push(seq); }
        ~Pushed() { g_SeqStack.Pop(); }
    } pushed(s);
    // Runs with the sequence on the stack, because drawing finds instances by a snapshot of that
    // stack, which also starts at the sequence. The result stays -1 after a successful override as
    // well.
    static_cast<CSequenceInstance*>(o)->SetupInstances(s->m_newestTrack, object, replacement, -1);
}
