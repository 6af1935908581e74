/*
 * Implements the script objects for audio buses and effects on top of the engine's integer
 * handles. A bus struct wraps one engine bus and has eight effect slots; an effect struct holds
 * one set of parameters and gets a separate engine instance for each slot it is put in. A
 * parameter change is clamped, stored in the struct and then sent to the engine, whether it comes
 * from a script property or from the sequence player's hooks. The structs belong to the garbage
 * collector, so the pointers and the table kept here do not own them and are cleared by
 * destruction or by Reset. The main bus struct must be made by Init, which is hooked in during
 * static initialisation.
 */
#include "audio/audio_bus_builtins.h"

#include "audio/audio_effect.h"
#include "audio/effect_bus_hooks.h"
#include "audio/audio_facade.h"
#include "audio/audio_mixer.h"
#include "audio/engine_lifecycle.h"

#include "core/error.h"
#include "core/gc.h"
#include "core/gc_containers.h"
#include "core/value_convert.h"
#include "vm/native_prototypes.h"
#include "vm/object_model.h"

#include <cfloat>
#include <cmath>
#include <mutex>

namespace {

// Upper limit for gains without a real ceiling. It still has an effect: positive infinity is
// larger, so it is brought down to a finite number.
constexpr double kMax = DBL_MAX;

// Struct of the mixer's main bus, set by Init. It is kept out of g_busStructs, so lookups must
// test it separately.
AudioBusStruct* g_mainBusStruct = nullptr;
// Finds the struct for an engine bus handle, for buses made by CreateStruct. The destructor of a
// bus struct removes its entry through Audio_BusDestroy, so an entry does not outlive its struct.
std::unordered_map<int32_t, AudioBusStruct*> g_busStructs;
// Freeing may run on the collector's thread; the table and the engine calls made
// while destroying are serialised with the main thread's use of them.
std::recursive_mutex g_busLock;

// Prototype shared by the bus structs; the constructor passes its address along. Reset clears it,
// since the object it points to goes with the rest when everything is freed.
ZZObjectBase* g_busPrototype = nullptr;
// One shared prototype per effect type, indexed by the type number. The length must match
// KindTable and kKinds.
ZZObjectBase* g_effectPrototypes[12] = {};

// Property accessors receive their struct in the parameter typed CInstance. The cast alone proves
// nothing about the object, so Bus and Effect check its kind.
ZZObjectBase* Self(CInstance* self) { return reinterpret_cast<ZZObjectBase*>(self); }
int64_t IndexArg(int argc, RValue** args, int at) {
    // The index is read raw from v64, with no conversion. A missing args array or a null entry
    // gives ARRAY_INDEX_NO_INDEX, which the effects accessors take as the property named without
    // an index.
    return (argc > at - 1 && args != nullptr && args[at] != nullptr) ? args[at]->v64 : ARRAY_INDEX_NO_INDEX;
}
// Returns the slot it was given, so that an accessor can fill its result and return it in one
// statement. Bool and Object do the same.
RValue& Real(RValue& r, double d) {
    FREE_RValue(&r);
    RValue_SetReal(r, d);
    return r;
}
RValue& Bool(RValue& r, bool b) {
    FREE_RValue(&r);
    r.val = b ? 1.0 : 0.0;
    r.flags = 0;
    r.kind = VALUE_BOOL;
    return r;
}
RValue& Object(RValue& r, ZZObjectBase* obj) {
    FREE_RValue(&r);
    // Null becomes undefined, so an empty effect slot reads as undefined in a script and not as an
    // object without content.
    if (obj == nullptr) {
        r.kind = VALUE_UNDEFINED;
        return r;
    }
    r.pObj = obj;
    r.flags = 0;
    r.kind = VALUE_OBJECT;
    return r;
}
// Takes the double directly when the value is already a real and leaves other kinds to the general
// conversion.
double ToReal(const RValue* v) { return KindOf(*v) == VALUE_REAL ? v->val : REAL_RValue_Ex(v); }

using Table = std::vector<AudioParamDescriptor>;
// Columns are name, minimum, maximum, default and whole-number flag. This row leads each table, so
// parameter 0 is bypass for buses and for every effect type.
const AudioParamDescriptor kBypass = {"bypass", 0, 1, 0, true};

// A row's position is the parameter number used by SetParam, the property accessors and the
// engine, so rows must not be reordered on their own. The EQ entry has just bypass because its
// settings live in its eight bands. type is not checked and must be 0 to 11.
const Table& KindTable(int32_t type) {
    static const Table tables[12] = {
        {kBypass, {"gain", 0, kMax, 1, false}, {"factor", 1, 100, 20, true}, {"resolution", 2, 16, 8, true},
         {"mix", 0, 1, 0.8, false}},
        {kBypass, {"time", 0, 5, 0.2, false}, {"feedback", 0, 1, 0.5, false}, {"mix", 0, 1, 0.35, false}},
        {kBypass, {"gain", 0, kMax, 0.5, false}},
        {kBypass, {"cutoff", 10, 21600, 1500, false}, {"q", 1, 100, 1.5, false}},
        {kBypass, {"cutoff", 10, 21600, 500, false}, {"q", 1, 100, 1.5, false}},
        {kBypass, {"size", 0, 1, 0.7, false}, {"damp", 0, 1, 0.1, false}, {"mix", 0, 1, 0.35, false}},
        {kBypass, {"rate", 0, 20, 5, false}, {"intensity", 0, 1, 1, false}, {"offset", 0, 1, 0, false},
         {"shape", 0, 4, 0, true}},
        {kBypass, {"freq", 10, 21600, 1500, false}, {"q", 1, 100, 1, false}, {"gain", 0.000001, kMax, 0.01, false}},
        {kBypass, {"freq", 10, 21600, 5000, false}, {"q", 1, 100, 1, false}, {"gain", 0.000001, kMax, 0.01, false}},
        {kBypass, {"freq", 10, 21600, 500, false}, {"q", 1, 100, 1, false}, {"gain", 0.000001, kMax, 0.01, false}},
        {kBypass},
        {kBypass, {"ingain", 0, kMax, 1, false}, {"threshold", 0.001, 1, 0.125, false}, {"ratio", 1, kMax, 4, false},
         {"attack", 0.001, 0.1, 0.05, false}, {"release", 0.01, 1, 0.25, false}, {"outgain", 0, kMax, 1, false}},
    };
    return tables[type];
}

// Parameter 1 of these five types is a frequency whose upper limit depends on the output sample
// rate, so SetParam does not use the fixed maximum from the table for it.
bool IsFilterFrequency(int32_t type, int32_t index) {
    return index == 1 && (type == ZZAL_EFFECT_HPF2 || type == ZZAL_EFFECT_LPF2 || type == ZZAL_EFFECT_PEAKEQ ||
                          type == ZZAL_EFFECT_HISHELF || type == ZZAL_EFFECT_LOSHELF);
}

// ---- bus accessors ----

AudioBusStruct* Bus(CInstance* self) {
    ZZObjectBase* o = Self(self);
    // The kind tag makes the downcast valid. For another object the answer is null, and the
    // accessors then give a neutral value or leave result alone.
    return o != nullptr && o->m_kind == OBJECT_KIND_AUDIOBUS ? static_cast<AudioBusStruct*>(o) : nullptr;
}
AudioEffectStruct* Effect(CInstance* self) {
    ZZObjectBase* o = Self(self);
    return o != nullptr && o->m_kind == OBJECT_KIND_AUDIOEFFECT ? static_cast<AudioEffectStruct*>(o) : nullptr;
}

}  // namespace

RValue& AudioBus_prop_GetBypass(CInstance* self, CInstance*, RValue& result, int, RValue**) {
    AudioBusStruct* b = Bus(self);
    // Asks the engine and not the struct's own copy; a missing bus reads as not bypassed.
    return Bool(result, b != nullptr && Audio_BusGetParameter(b, ZZAL_BUS_BYPASS) != 0.0);
}
RValue& AudioBus_prop_SetBypass(CInstance* self, CInstance*, RValue& result, int, RValue** args) {
    AudioBusStruct* b = Bus(self);
    if (b == nullptr) return result;
    const double v = BOOL_RValue(args[0]) ? 1.0 : 0.0;
    // The struct's copy and the engine are updated together. The sequence player's getParams hook
    // reads the copy, so leaving it out would give that side an old value.
    b->GetParams()[0] = v;
    Audio_BusSetParameter(b, ZZAL_BUS_BYPASS, v);
    return result;
}
RValue& AudioBus_prop_GetGain(CInstance* self, CInstance*, RValue& result, int, RValue**) {
    AudioBusStruct* b = Bus(self);
    return Real(result, b != nullptr ? Audio_BusGetParameter(b, ZZAL_BUS_GAIN) : 0.0);
}
RValue& AudioBus_prop_SetGain(CInstance* self, CInstance*, RValue& result, int, RValue** args) {
    AudioBusStruct* b = Bus(self);
    if (b == nullptr) return result;
    double v = ToReal(args[0]);
    // NaN and negative gains become 0, and infinity becomes the largest finite double. Storing
    // happens after this, so the copy and the engine get the same limited value.
    if (std::isnan(v) || v < 0) v = 0;
    if (v > kMax) v = kMax;
    b->GetParams()[1] = v;
    Audio_BusSetParameter(b, ZZAL_BUS_GAIN, v);
    return result;
}
RValue& AudioBus_prop_GetEffects(CInstance* self, CInstance*, RValue& result, int argc, RValue** args) {
    AudioBusStruct* b = Bus(self);
    if (b == nullptr) return result;
    const int64_t index = IndexArg(argc, args, 0);
    // This must be tested before the range checks, because the no-index marker is itself a number
    // that they would otherwise judge.
    if (index == ARRAY_INDEX_NO_INDEX) {
        FREE_RValue(&result);
        RefDynamicArrayOfRValue* arr = ARRAY_RefAlloc();
        arr->m_Owner = g_CurrentArrayOwner;
        result.pRefArray = arr;
        result.flags = 0;
        result.kind = VALUE_ARRAY;
        // Reading effects without an index builds a fresh array of eight entries, undefined where
        // a slot is empty, with the highest index written first. It is a snapshot: changing the
        // array afterwards does not change the bus.
        for (int i = 7; i >= 0; --i) {
            RValue v{};
            v.kind = VALUE_UNDEFINED;
            if (AudioEffectStruct* e = b->GetEffect(i)) {
                v.pObj = e;
                v.kind = VALUE_OBJECT;
            }
            SET_RValue_Array(&result, &v, nullptr, i);
        }
        return result;
    }
    // Too large an index is an error, while a negative one quietly reads as undefined: 8 reports
    // an invalid index for size 8, and -3 gives undefined.
    if (index > 7) {
        ZZError("Invalid index %d for array of size %d.", static_cast<int>(index), 8);
        return result;
    }
    if (index < 0) {
        FREE_RValue(&result);
        result.kind = VALUE_UNDEFINED;
        return result;
    }
    return Object(result, b->GetEffect(static_cast<int32_t>(index)));
}
RValue& AudioBus_prop_SetEffects(CInstance* self, CInstance*, RValue& result, int argc, RValue** args) {
    AudioBusStruct* b = Bus(self);
    if (b == nullptr) return result;
    // The setter gets the new value in args[0] and the index in args[1]; the getter has its index
    // in args[0].
    const int64_t index = (args != nullptr && args[1] != nullptr) ? args[1]->v64 : ARRAY_INDEX_NO_INDEX;
    if (index == ARRAY_INDEX_NO_INDEX) {
        // Replacing the whole array is refused, because an engine instance is attached per slot
        // and the slots have to be changed one at a time.
        ZZError("Cannot overwrite Struct.AudioBus.effects - access elements by index.");
        return result;
    }
    if (index > 7) {
        ZZError("Invalid index %d for array of size %d.", static_cast<int>(index), 8);
        return result;
    }
    const RValue* v = args[0];
    // Assigning undefined is the script's way to empty a slot. A negative index is ignored here.
    if (KindOf(*v) == VALUE_UNDEFINED) {
        if (index >= 0) b->ClearSlot(static_cast<int32_t>(index));
        return result;
    }
    // The kind is checked before the cast, so a bus or an ordinary struct cannot land in an effect
    // slot.
    if (KindOf(*v) == VALUE_OBJECT && v->pObj != nullptr && v->pObj->m_kind == OBJECT_KIND_AUDIOEFFECT) {
        b->SetEffect(static_cast<int32_t>(index), static_cast<AudioEffectStruct*>(v->pObj));
        return result;
    }
    ZZError("Elements in AudioBus.effects must be either of type Struct.AudioEffect or undefined.");
    return result;
}

RValue& AudioEffect_prop_GetType(CInstance* self, CInstance*, RValue& result, int, RValue**) {
    AudioEffectStruct* e = Effect(self);
    FREE_RValue(&result);
    result.v64 = 0;
    // Answers -1 when self is not an effect, a number that no effect type has.
    result.v32 = e != nullptr ? e->GetType() : -1;
    result.flags = 0;
    result.kind = VALUE_INT32;
    return result;
}
RValue& AudioEffect_prop_GetBypass(CInstance* self, CInstance*, RValue& result, int, RValue**) {
    AudioEffectStruct* e = Effect(self);
    // Read from the struct, unlike the bus getter: an effect may have no engine instance or
    // several, so the struct is the one place with a definite value.
    return Bool(result, e != nullptr && e->GetParams()[0] != 0.0);
}
RValue& AudioEffect_prop_SetBypass(CInstance* self, CInstance*, RValue& result, int, RValue** args) {
    if (AudioEffectStruct* e = Effect(self)) e->SetParam(0, BOOL_RValue(args[0]) ? 1.0 : 0.0);
    return result;
}

namespace {
// index is the parameter's row in KindTable and is not checked against the size. It holds because
// a property list names just the accessors of its own effect type.
RValue& GetParamProp(CInstance* self, RValue& result, int index) {
    AudioEffectStruct* e = Effect(self);
    return Real(result, e != nullptr ? e->GetParams()[static_cast<size_t>(index)] : 0.0);
}
RValue& SetParamProp(CInstance* self, RValue& result, RValue** args, int index) {
    // The value is rounded to float precision before it is stored, as InitParams does, so 0.1
    // reads back as about 0.100000001 whether it was set at creation or later.
    if (AudioEffectStruct* e = Effect(self))
        e->SetParam(index, static_cast<double>(static_cast<float>(ToReal(args[0]))));
    return result;
}
}  // namespace

// Generates one getter and setter pair. Index must equal the row of that parameter in KindTable; a
// wrong number would still compile and change a different setting.
#define VQ_EFFECT_PROP(Kind, Prop, Index)                                                                   \
    RValue& Kind##_prop_Get##Prop(CInstance* self, CInstance*, RValue& result, int, RValue**) {             \
        return GetParamProp(self, result, Index);                                                           \
    }                                                                                                       \
    RValue& Kind##_prop_Set##Prop(CInstance* self, CInstance*, RValue& result, int, RValue** args) {        \
        return SetParamProp(self, result, args, Index);                                                     \
    }
// Index 0 is absent from this list because bypass has accessors shared by all effects. As an
// example of the numbering, Resolution is 3, the row with limits 2 and 16 and the whole-number
// flag, so setting 7.9 stores 7.
VQ_EFFECT_PROP(Bitcrusher, Gain, 1)
VQ_EFFECT_PROP(Bitcrusher, Factor, 2)
VQ_EFFECT_PROP(Bitcrusher, Resolution, 3)
VQ_EFFECT_PROP(Bitcrusher, Mix, 4)
VQ_EFFECT_PROP(Delay, Time, 1)
VQ_EFFECT_PROP(Delay, Feedback, 2)
VQ_EFFECT_PROP(Delay, Mix, 3)
VQ_EFFECT_PROP(Gain, Gain, 1)
VQ_EFFECT_PROP(HPF2, Cutoff, 1)
VQ_EFFECT_PROP(HPF2, Q, 2)
VQ_EFFECT_PROP(LPF2, Cutoff, 1)
VQ_EFFECT_PROP(LPF2, Q, 2)
VQ_EFFECT_PROP(Reverb1, Size, 1)
VQ_EFFECT_PROP(Reverb1, Damp, 2)
VQ_EFFECT_PROP(Reverb1, Mix, 3)
VQ_EFFECT_PROP(Tremolo, Rate, 1)
VQ_EFFECT_PROP(Tremolo, Intensity, 2)
VQ_EFFECT_PROP(Tremolo, Offset, 3)
VQ_EFFECT_PROP(Tremolo, Shape, 4)
VQ_EFFECT_PROP(PeakEQ, Freq, 1)
VQ_EFFECT_PROP(PeakEQ, Q, 2)
VQ_EFFECT_PROP(PeakEQ, Gain, 3)
VQ_EFFECT_PROP(HiShelf, Freq, 1)
VQ_EFFECT_PROP(HiShelf, Q, 2)
VQ_EFFECT_PROP(HiShelf, Gain, 3)
VQ_EFFECT_PROP(LoShelf, Freq, 1)
VQ_EFFECT_PROP(LoShelf, Q, 2)
VQ_EFFECT_PROP(LoShelf, Gain, 3)
VQ_EFFECT_PROP(Compressor, InputGain, 1)
VQ_EFFECT_PROP(Compressor, Threshold, 2)
VQ_EFFECT_PROP(Compressor, Ratio, 3)
VQ_EFFECT_PROP(Compressor, Attack, 4)
VQ_EFFECT_PROP(Compressor, Release, 5)
VQ_EFFECT_PROP(Compressor, OutputGain, 6)
#undef VQ_EFFECT_PROP

#define VQ_EQ_BAND(Prop, Which)                                                                        \
    RValue& EQ_prop_Get##Prop(CInstance* self, CInstance*, RValue& result, int, RValue**) {           \
        AudioEffectStruct* e = Effect(self);                                                          \
        if (e == nullptr || e->GetType() != ZZAL_EFFECT_EQ) return result;                            \
        return Object(result, static_cast<EQEffectStruct*>(e)->Band(Which));                           \
    }
VQ_EQ_BAND(Locut, 0)
VQ_EQ_BAND(Loshelf, 1)
VQ_EQ_BAND(EQ1, 2)
VQ_EQ_BAND(EQ2, 3)
VQ_EQ_BAND(EQ3, 4)
VQ_EQ_BAND(EQ4, 5)
VQ_EQ_BAND(Hishelf, 6)
VQ_EQ_BAND(Hicut, 7)
#undef VQ_EQ_BAND

namespace {

// Joins kind and prop to the accessor names generated above, which ties a script property name to
// its getter and setter.
#define P(name, kind, prop) {name, kind##_prop_Get##prop, kind##_prop_Set##prop}
// The two entries that open each effect list. The type has no setter, since it decides the class
// of the struct and the size of its parameter list.
#define HEAD {"type", AudioEffect_prop_GetType, nullptr}, {"bypass", AudioEffect_prop_GetBypass, AudioEffect_prop_SetBypass}
// The bus constructor passes the number of entries as a literal 3, so adding a property here means
// changing that number too.
const PropListEntry kBusProps[] = {P("bypass", AudioBus, Bypass), P("gain", AudioBus, Gain),
                                   P("effects", AudioBus, Effects)};
const PropListEntry kBitcrusher[] = {HEAD, P("gain", Bitcrusher, Gain), P("factor", Bitcrusher, Factor),
                                     P("resolution", Bitcrusher, Resolution), P("mix", Bitcrusher, Mix)};
const PropListEntry kDelay[] = {HEAD, P("time", Delay, Time), P("feedback", Delay, Feedback), P("mix", Delay, Mix)};
const PropListEntry kGain[] = {HEAD, P("gain", Gain, Gain)};
const PropListEntry kHPF2[] = {HEAD, P("cutoff", HPF2, Cutoff), P("q", HPF2, Q)};
const PropListEntry kLPF2[] = {HEAD, P("cutoff", LPF2, Cutoff), P("q", LPF2, Q)};
const PropListEntry kReverb1[] = {HEAD, P("size", Reverb1, Size), P("damp", Reverb1, Damp), P("mix", Reverb1, Mix)};
const PropListEntry kTremolo[] = {HEAD, P("rate", Tremolo, Rate), P("intensity", Tremolo, Intensity),
                                  P("offset", Tremolo, Offset), P("shape", Tremolo, Shape)};
const PropListEntry kPeakEQ[] = {HEAD, P("freq", PeakEQ, Freq), P("q", PeakEQ, Q), P("gain", PeakEQ, Gain)};
const PropListEntry kHiShelf[] = {HEAD, P("freq", HiShelf, Freq), P("q", HiShelf, Q), P("gain", HiShelf, Gain)};
const PropListEntry kLoShelf[] = {HEAD, P("freq", LoShelf, Freq), P("q", LoShelf, Q), P("gain", LoShelf, Gain)};
// The bands have getters but no setters: a script changes a band through the band's own properties
// and cannot put another effect in its place.
const PropListEntry kEQ[] = {HEAD,
                             {"locut", EQ_prop_GetLocut, nullptr},
                             {"loshelf", EQ_prop_GetLoshelf, nullptr},
                             {"eq1", EQ_prop_GetEQ1, nullptr},
                             {"eq2", EQ_prop_GetEQ2, nullptr},
                             {"eq3", EQ_prop_GetEQ3, nullptr},
                             {"eq4", EQ_prop_GetEQ4, nullptr},
                             {"hishelf", EQ_prop_GetHishelf, nullptr},
                             {"hicut", EQ_prop_GetHicut, nullptr}};
const PropListEntry kCompressor[] = {HEAD,
                                     P("ingain", Compressor, InputGain),
                                     P("threshold", Compressor, Threshold),
                                     P("ratio", Compressor, Ratio),
                                     P("attack", Compressor, Attack),
                                     P("release", Compressor, Release),
                                     P("outgain", Compressor, OutputGain)};
#undef P
#undef HEAD

// What the shared constructor needs to set up the prototype of one effect type.
struct KindInfo {
    const char* className;
    const char* prototypeName;
    const PropListEntry* props;
    int count;
};
// Adjacent string literals are joined by the compiler, so K("Delay", kDelay) yields "DelayEffect"
// and "DelayEffectPrototype". The count comes from the list itself and follows when the list
// grows.
#define K(name, list) {name "Effect", name "EffectPrototype", list, static_cast<int>(std::size(list))}
// Indexed by effect type, in the same order as the tables in KindTable. A new type needs an entry
// in both, and the array lengths raised.
const KindInfo kKinds[12] = {K("Bitcrusher", kBitcrusher), K("Delay", kDelay),     K("Gain", kGain),
                             K("HPF2", kHPF2),             K("LPF2", kLPF2),       K("Reverb1", kReverb1),
                             K("Tremolo", kTremolo),       K("PeakEQ", kPeakEQ),   K("HiShelf", kHiShelf),
                             K("LoShelf", kLoShelf),       K("EQ", kEQ),           K("Compressor", kCompressor)};
#undef K

}  // namespace

// ---- bus struct ----

AudioBusStruct::AudioBusStruct(int32_t handle) : ZZObjectBase(3, VALUE_UNSET), m_handle(handle) {
    // Hands the new struct to the object system, which later frees it through Free or ThreadFree;
    // nothing in this code deletes a bus struct directly.
    RegisterNew(this);
    // Bus and the built-ins' BusArg recognise a bus by this tag, so it has to be set before a
    // script can see the object.
    m_kind = OBJECT_KIND_AUDIOBUS;
    JS_SharedPrototypeObjectConstructor(this, &g_busPrototype, "AudioBus", "AudioBusPrototype", kBusProps, 3);
}

// Both ways of freeing end here, so the engine bus and the table entry are released whichever
// thread does the work.
AudioBusStruct::~AudioBusStruct() { Audio_BusDestroy(this); }

bool AudioBusStruct::Mark4GC(uint32_t* markMap, int numSlots) {
    if (!ZZObjectBase::Mark4GC(markMap, numSlots)) return false;
    // Reports the effects in the slots to the collector. Without this, an effect that a script no
    // longer refers to would be freed while the bus still points at it.
    for (AudioEffectStruct* e : m_effects)
        if (e != nullptr) AddGCRefObj(e, false);
    return true;
}

// The variables are freed before the object deletes itself, as FreeVars still needs it. The
// pointer is invalid once this returns.
void AudioBusStruct::Free(bool flag) {
    ZZObjectBase::FreeVars(this, flag, nullptr);
    delete this;
}

// Same steps as Free, with the collector's context passed on to FreeVars.
void AudioBusStruct::ThreadFree(bool flag, GCContext* context) {
    ZZObjectBase::FreeVars(this, flag, context);
    delete this;
}

// Row 0 is bypass and row 1 is gain, the same positions the property setters use in GetParams().
// The table does not depend on the bus, so no object is needed to read it.
const std::vector<AudioParamDescriptor>& AudioBusStruct::GetParamDescriptors() {
    static const Table table = {kBypass, {"gain", 0, kMax, 1, false}};
    return table;
}

void AudioBusStruct::SetParam(int32_t i, double x) {
    // i is not checked here and must be 0 or 1.
    const AudioParamDescriptor& row = GetParamDescriptors()[static_cast<size_t>(i)];
    double v = x;
    if (v > row.maximum) v = row.maximum;
    // Zero serves as the lower limit because it is the minimum of both rows. NaN passes the
    // comparison above, as that is false for it, and is caught here.
    if (std::isnan(v) || v < 0) v = 0;
    m_params[static_cast<size_t>(i)] = v;
    // Whole-number parameters are rounded down after clamping, so a bypass of 0.5 counts as 0. The
    // engine is sent the rounded value.
    if (row.integer) m_params[static_cast<size_t>(i)] = v = std::floor(v);
    Audio_BusSetParameter(this, i, v);
}

AudioEffectStruct* AudioBusStruct::GetEffect(int32_t slot) const {
    // An index outside 0 to 7 gives null, the same answer as an empty slot.
    return slot >= 0 && slot < 8 ? m_effects[slot] : nullptr;
}

void AudioBusStruct::ClearSlot(int32_t s) {
    if (s < 0 || s > 7) return;
    int32_t handle = -1;
    // The engine is asked which instance sits in the slot, because an effect used in several slots
    // has several instances and the struct does not record which belongs where.
    CheckZZAL(ZZAL_BusGetEffect(m_handle, s, &handle));
    if (handle != -1) {
        // The instance is detached from the bus before it is destroyed, so the bus never refers to
        // a freed effect.
        CheckZZAL(ZZAL_BusClearEffect(m_handle, s));
        if (m_effects[s] != nullptr) m_effects[s]->DestroyInstance(handle);
    }
    // The slot is emptied even when the engine had no effect there, which keeps the struct's view
    // consistent with the request.
    m_effects[s] = nullptr;
}

void AudioBusStruct::SetEffect(int32_t s, AudioEffectStruct* e) {
    if (s < 0 || s > 7) return;
    // The old instance goes first. Assigning the effect that is already in the slot therefore
    // destroys its instance and creates a new one with the current parameters.
    ClearSlot(s);
    m_effects[s] = e;
    if (e == nullptr) return;
    // Tells the collector that the bus now refers to the effect; the marking in Mark4GC alone
    // would not announce a link made between two passes.
    DeterminePotentialRoot(this, e);
    // Each assignment makes a new instance, so one effect struct can serve several slots or buses,
    // and a later parameter change reaches all of them.
    ZZAL_BusSetEffect(m_handle, s, e->CreateInstance());
}

// ---- manager ----

void AudioBusStructManager::Init() {
    AudioMixer* mixer = g_pAudioMixer.load();
    // Without a mixer the struct is still made, with handle 0, so code that asks for the main bus
    // gets an object either way.
    const int32_t handle = mixer != nullptr ? mixer->GetMainBus()->GetHandle() : 0;
    g_mainBusStruct = new AudioBusStruct(handle);
    // Registered as a global object so that it is kept although no script may hold it.
    AddGlobalObject(g_mainBusStruct);
}

AudioBusStruct* AudioBusStructManager::CreateStruct() {
    int32_t h = -1;
    // The engine bus is made first; if that fails there is no struct to undo and the caller gets
    // null.
    if (CheckZZAL(ZZAL_BusCreate(&h)) != 0) return nullptr;
    auto* b = new AudioBusStruct(h);
    // Just the table is locked. The new struct is not known to another thread before it is entered
    // here.
    std::lock_guard<std::recursive_mutex> guard(g_busLock);
    g_busStructs[h] = b;
    return b;
}

AudioBusStruct* AudioBusStructManager::GetStruct(int32_t h) {
    // The main bus is tested first because it has no entry in the table. An unknown handle gives
    // null.
    if (g_mainBusStruct != nullptr && g_mainBusStruct->GetHandle() == h) return g_mainBusStruct;
    std::lock_guard<std::recursive_mutex> guard(g_busLock);
    auto it = g_busStructs.find(h);
    return it != g_busStructs.end() ? it->second : nullptr;
}

AudioBusStruct* AudioBusStructManager::GetMainBusStruct() { return g_mainBusStruct; }

void AudioBusStructManager::DestroyStruct(int32_t h) {
    std::lock_guard<std::recursive_mutex> guard(g_busLock);
    // Erasing a handle that is not in the table does nothing, which covers the main bus.
    g_busStructs.erase(h);
}

void AudioBusStructManager::Reset() {
    std::lock_guard<std::recursive_mutex> guard(g_busLock);
    // Pointers are dropped without deleting anything, because the objects belong to the collector.
    // With the prototypes cleared, the next struct starts again from a null prototype.
    g_mainBusStruct = nullptr;
    g_busStructs.clear();
    g_busPrototype = nullptr;
    for (ZZObjectBase*& p : g_effectPrototypes) p = nullptr;
}

// ---- effect structs ----

AudioEffectStruct::AudioEffectStruct(int32_t type) : ZZObjectBase(0, VALUE_UNSET), m_type(type) {
    RegisterNew(this);
    m_kind = OBJECT_KIND_AUDIOEFFECT;
    // type indexes the tables without a check and must be 0 to 11. Create guarantees that by
    // choosing the class from a switch.
    const KindInfo& k = kKinds[type];
    JS_SharedPrototypeObjectConstructor(this, &g_effectPrototypes[type], k.className, k.prototypeName, k.props,
                                        k.count);
    // SetParam writes by index, so the list needs its full size first. The zeros are placeholders
    // until the subclass constructor calls InitParams.
    m_params.assign(KindTable(type).size(), 0.0);
}

AudioEffectStruct::~AudioEffectStruct() {
    // May run on the collector's thread, so the engine calls for the remaining instances are made
    // under the same lock as bus destruction.
    std::lock_guard<std::recursive_mutex> guard(g_busLock);
    for (int32_t h : m_instances) ZZAL_EffectFree(h);
}

void AudioEffectStruct::Free(bool flag) {
    ZZObjectBase::FreeVars(this, flag, nullptr);
    delete this;
}

void AudioEffectStruct::ThreadFree(bool flag, GCContext* context) {
    ZZObjectBase::FreeVars(this, flag, context);
    delete this;
}

const std::vector<AudioParamDescriptor>& AudioEffectStruct::GetParamDescriptors() const { return KindTable(m_type); }

// Sets each parameter from init when it has a property of that name, otherwise from the default. A
// delay created with a time of 9 gets 5, its maximum, and keeps the default feedback of 0.5.
void AudioEffectStruct::InitParams(ZZObjectBase* init) {
    const Table& rows = GetParamDescriptors();
    for (size_t i = 0; i < rows.size(); ++i) {
        double v = rows[i].defaultValue;
        if (init != nullptr && JS_HasProperty(init, rows[i].name)) {
            RValue r{};
            r.kind = VALUE_UNSET;
            JS_GetProperty(init, &r, rows[i].name);
            v = ToReal(&r);
        }
        // Going through SetParam applies the usual limits to initial values too. No instance
        // exists yet, so nothing is sent to the engine.
        SetParam(static_cast<int32_t>(i), static_cast<double>(static_cast<float>(v)));
    }
}

// Without instances this does nothing; the value waits in m_params and is handed over by
// CreateInstance.
void AudioEffectStruct::SendParam(int32_t i, double v) {
    for (int32_t h : m_instances) ZZAL_EffectSetParam(h, i, v);
}

void AudioEffectStruct::SetParam(int32_t i, double x) {
    if (IsFilterFrequency(m_type, i)) {
        // Used when the device cannot report its rate.
        int32_t rate = 48000;
        int32_t device = 0;
        if (CheckZZAL(ZZAL_DeviceGetSampleRate(&device)) == 0) rate = device;
        double v = x;
        // Keeps the frequency below half the sample rate: at 48000 the limit is 21600, at 44100 it
        // is 19845. The limit is taken anew at each call, so a stored value is not adjusted when
        // the rate changes later.
        if (v > 0.45 * rate) v = 0.45 * rate;
        if (std::isnan(v) || v < 10) v = 10;
        // Index 1 is written directly because IsFilterFrequency is true for that index alone.
        m_params[1] = v;
        SendParam(1, v);
        return;
    }
    const AudioParamDescriptor& row = GetParamDescriptors()[static_cast<size_t>(i)];
    double v = x;
    if (v > row.maximum) v = row.maximum;
    // NaN ends up at the minimum. Infinity was already brought down to the maximum by the line
    // above.
    if (std::isnan(v) || v < row.minimum) v = row.minimum;
    m_params[static_cast<size_t>(i)] = v;
    // Rounding after clamping cannot leave the range, since the whole-number rows have whole
    // minimums. A bitcrusher factor of 20.9 becomes 20, and 250.7 becomes 100.
    if (row.integer) m_params[static_cast<size_t>(i)] = v = std::floor(v);
    SendParam(i, v);
}

int32_t AudioEffectStruct::CreateInstance() {
    int32_t h = -1;
    // The instance starts with the current parameters in one call. On failure the answer is -1 and
    // nothing is recorded.
    if (CheckZZAL(ZZAL_EffectCreate(static_cast<ZZAL_EffectType>(m_type), m_params.data(), &h)) != 0) return -1;
    m_instances.push_back(h);
    return h;
}

void AudioEffectStruct::DestroyInstance(int32_t h) {
    for (auto it = m_instances.begin(); it != m_instances.end(); ++it)
        if (*it == h) {
            // Frees only a handle this effect created; an unknown one is ignored. Returning right
            // after the erase matters, because the erase invalidates the iterator.
            ZZAL_EffectFree(h);
            m_instances.erase(it);
            return;
        }
}

// Generates a subclass that differs just by its type number. InitParams runs after the base
// constructor, when the parameter list has its size.
#define VQ_EFFECT_KIND(Class, Type)                                                          \
    class Class : public AudioEffectStruct {                                                 \
    public:                                                                                  \
        explicit Class(ZZObjectBase* init) : AudioEffectStruct(Type) { InitParams(init); }   \
    };
// The EQ is missing from this list because it also has to build its bands and has a class of its
// own.
VQ_EFFECT_KIND(BitcrusherEffectStruct, ZZAL_EFFECT_BITCRUSHER)
VQ_EFFECT_KIND(DelayEffectStruct, ZZAL_EFFECT_DELAY)
VQ_EFFECT_KIND(GainEffectStruct, ZZAL_EFFECT_GAIN)
VQ_EFFECT_KIND(HPF2EffectStruct, ZZAL_EFFECT_HPF2)
VQ_EFFECT_KIND(LPF2EffectStruct, ZZAL_EFFECT_LPF2)
VQ_EFFECT_KIND(Reverb1EffectStruct, ZZAL_EFFECT_REVERB1)
VQ_EFFECT_KIND(TremoloEffectStruct, ZZAL_EFFECT_TREMOLO)
VQ_EFFECT_KIND(PeakEQEffectStruct, ZZAL_EFFECT_PEAKEQ)
VQ_EFFECT_KIND(HiShelfEffectStruct, ZZAL_EFFECT_HISHELF)
VQ_EFFECT_KIND(LoShelfEffectStruct, ZZAL_EFFECT_LOSHELF)
VQ_EFFECT_KIND(CompressorEffectStruct, ZZAL_EFFECT_COMPRESSOR)
#undef VQ_EFFECT_KIND

EQEffectStruct::EQEffectStruct(ZZObjectBase* init) : AudioEffectStruct(ZZAL_EFFECT_EQ) {
    // Sets just bypass, the one row in the EQ's table; the bands take their settings separately.
    InitParams(init);
    // The order is the band number, shared with the band accessors and with registration in the
    // engine.
    static const char* const kBands[8] = {"locut", "loshelf", "eq1", "eq2", "eq3", "eq4", "hishelf", "hicut"};
    ZZObjectBase* bandInit[8] = {};
    if (init != nullptr)
        for (int b = 0; b < 8; ++b) {
            RValue r{};
            r.kind = VALUE_UNSET;
            JS_GetOwnProperty(init, &r, kBands[b]);
            // A missing band or one that is not an object stays null, which later selects the
            // preset for it.
            if (KindOf(r) == VALUE_OBJECT && r.pObj != nullptr) bandInit[b] = r.pObj;
        }
    // The kind of each band is fixed by position: a high-pass filter at the bottom, a low shelf,
    // four peak bands, a high shelf and a low-pass filter at the top.
    m_bands[0] = new HPF2EffectStruct(bandInit[0]);
    m_bands[1] = new LoShelfEffectStruct(bandInit[1]);
    for (int b = 2; b < 6; ++b) m_bands[b] = new PeakEQEffectStruct(bandInit[b]);
    m_bands[6] = new HiShelfEffectStruct(bandInit[6]);
    m_bands[7] = new LPF2EffectStruct(bandInit[7]);
    const bool none = init == nullptr;
    struct Preset {
        double freq;
        double db;
    };
    // Without an init struct three bands start with a boost or cut: 12 dB at 200, -24 dB at 500
    // and 18 dB at 5000. With one, even an empty one, the bands it leaves out start at 0 dB.
    const Preset presets[8] = {{10, 0}, {200, none ? 12.0 : 0.0}, {500, none ? -24.0 : 0.0}, {1000, 0},
                               {2000, 0}, {3000, 0}, {5000, none ? 18.0 : 0.0}, {21600, 0}};
    for (int b = 0; b < 8; ++b) {
        // A band with its own init object has taken its values and table defaults from there, so
        // the preset is not applied.
        if (bandInit[b] != nullptr) continue;
        AudioEffectStruct* band = m_bands[b];
        band->SetParam(1, presets[b].freq);
        // Parameter 2 is q for the outer filters, which have no gain; the others take their gain
        // as parameter 3, converted from dB. The top cutoff of 21600 is still limited by the
        // sample rate in SetParam.
        if (b == 0 || b == 7)
            band->SetParam(2, 1.0);
        else
            band->SetParam(3, Audio_DbToLin(presets[b].db));
    }
    // Announces the links from the EQ to its bands to the collector, as SetEffect does for a bus.
    for (AudioEffectStruct* band : m_bands) DeterminePotentialRoot(this, band);
}

bool EQEffectStruct::Mark4GC(uint32_t* markMap, int numSlots) {
    if (!ZZObjectBase::Mark4GC(markMap, numSlots)) return false;
    // The EQ holds its bands in plain pointers, so it has to report them or they could be freed
    // while it still uses them.
    for (AudioEffectStruct* b : m_bands)
        if (b != nullptr) AddGCRefObj(b, false);
    return true;
}

int32_t EQEffectStruct::CreateInstance() {
    const int32_t eq = AudioEffectStruct::CreateInstance();
    // If the EQ itself cannot be created, no band instances are made for it.
    if (eq == -1) return -1;
    // Each EQ instance gets its own instance of all eight bands. A script changing a band reaches
    // them through the band's own instance list.
    for (int b = 0; b < 8; ++b) ZZAL_EQRegisterBand(eq, b, m_bands[b]->CreateInstance());
    return eq;
}

// Picks the class for a type number; an unknown number gives null, so it never reaches the
// unchecked tables. The new struct belongs to the collector, not to the caller.
AudioEffectStruct* AudioEffectStruct::Create(int32_t type, ZZObjectBase* init) {
    switch (type) {
    case ZZAL_EFFECT_BITCRUSHER: return new BitcrusherEffectStruct(init);
    case ZZAL_EFFECT_DELAY: return new DelayEffectStruct(init);
    case ZZAL_EFFECT_GAIN: return new GainEffectStruct(init);
    case ZZAL_EFFECT_HPF2: return new HPF2EffectStruct(init);
    case ZZAL_EFFECT_LPF2: return new LPF2EffectStruct(init);
    case ZZAL_EFFECT_REVERB1: return new Reverb1EffectStruct(init);
    case ZZAL_EFFECT_TREMOLO: return new TremoloEffectStruct(init);
    case ZZAL_EFFECT_PEAKEQ: return new PeakEQEffectStruct(init);
    case ZZAL_EFFECT_HISHELF: return new HiShelfEffectStruct(init);
    case ZZAL_EFFECT_LOSHELF: return new LoShelfEffectStruct(init);
    case ZZAL_EFFECT_EQ: return new EQEffectStruct(init);
    case ZZAL_EFFECT_COMPRESSOR: return new CompressorEffectStruct(init);
    default: return nullptr;
    }
}

AudioEffectStruct* AudioEffectStructManager::CreateStruct(int32_t type, ZZObjectBase* init) {
    return AudioEffectStruct::Create(type, init);
}

// ---- facade operations on structs ----

AudioBusStruct* Audio_BusCreate() {
    if (!Audio_CheckUsable("Audio_BusCreate")) return nullptr;
    return AudioBusStructManager::CreateStruct();
}

void Audio_BusDestroy(AudioBusStruct* bus) {
    if (bus == nullptr) return;
    // DestroyStruct takes the same lock again further down, which is why the mutex has to be
    // recursive.
    std::lock_guard<std::recursive_mutex> guard(g_busLock);
    // This runs while the collector frees the struct: an engine failure (a bus of
    // an engine that has stopped since) is not reported, since nothing may be
    // thrown from here.
    if (bus != AudioBusStructManager::GetMainBusStruct() && !g_fNoAudio && g_AudioInitState == 1)
        ZZAL_BusFree(bus->GetHandle());
    AudioBusStructManager::DestroyStruct(bus->GetHandle());
}

AudioBusStruct* Audio_EmitterGetBus(int32_t emitter) {
    const int32_t h = Audio_EmitterGetBusHandle(emitter);
    // No bus is reported as -1 and becomes null.
    return h == -1 ? nullptr : AudioBusStructManager::GetStruct(h);
}

void Audio_EmitterSetBus(int32_t emitter, AudioBusStruct* bus) {
    // A null bus is passed on as -1, the counterpart of the reading above.
    Audio_EmitterSetBusHandle(emitter, bus != nullptr ? bus->GetHandle() : -1);
}

std::vector<int32_t> Audio_BusGetEmitterIds(AudioBusStruct* bus) {
    return Audio_BusGetEmitterIdsOf(bus != nullptr ? bus->GetHandle() : -1);
}

void Audio_BusClearEmitters(AudioBusStruct* bus) { Audio_BusClearEmittersOf(bus != nullptr ? bus->GetHandle() : -1); }

double Audio_BusGetParameter(AudioBusStruct* bus, int32_t parameter) {
    // bus must not be null here, unlike in the emitter functions above; the property accessors
    // test it before they call.
    return Audio_BusGetParameterOf(bus->GetHandle(), parameter);
}

void Audio_BusSetParameter(AudioBusStruct* bus, int32_t parameter, double value) {
    Audio_BusSetParameterOf(bus->GetHandle(), parameter, value);
}

AudioEffectStruct* Audio_EffectStructCreate(int32_t type, ZZObjectBase* initialiser) {
    // Gives null when running without audio or while the engine is not initialised, as well as for
    // an unknown type.
    if (g_fNoAudio || g_AudioInitState != 1) return nullptr;
    return AudioEffectStructManager::CreateStruct(type, initialiser);
}

namespace {
// The bus structs are script objects: they go when every object is freed.
const bool kForgetOnFreeAll = (GC_AddFreeAllHook(&AudioBusStructManager::Reset), true);
// The comma expression stores the function during static initialisation, so the engine's start-up
// code can call Init through the pointer without including this code's types.
const bool kInitHook = (g_pfnAudioBusStructsInit = &AudioBusStructManager::Init, true);
}  // namespace

// ---- the bus and effect operations for the sequence player's tracks ----

namespace {

// These casts check no kind: the sequence player must pass the right sort of object and a matching
// isBus. Null stays null.
AudioBusStruct* AsBus(ZZObjectBase* o) { return static_cast<AudioBusStruct*>(o); }
AudioEffectStruct* AsEffect(ZZObjectBase* o) { return static_cast<AudioEffectStruct*>(o); }

const std::vector<AudioParamDescriptor>& DescriptorsOf(ZZObjectBase* target, bool isBus) {
    // For a bus the target is not looked at, as all buses share one table.
    return isBus ? AudioBusStruct::GetParamDescriptors() : AsEffect(target)->GetParamDescriptors();
}

// The lambda runs once during static initialisation and fills the hook table, which lets the
// sequence player work with these structs as plain ZZObjectBase pointers.
const bool kEffectBusHooks = [] {
    AudioEffectBusHooks& h = g_AudioEffectBusHooks;
    h.installed = true;
    h.busCreate = []() -> ZZObjectBase* { return Audio_BusCreate(); };
    // No initialiser is passed, so the effect starts from its defaults; for an EQ that means the
    // boosted and cut presets.
    h.effectCreate = [](int32_t kind) -> ZZObjectBase* { return Audio_EffectStructCreate(kind, nullptr); };
    h.busGetEffect = [](ZZObjectBase* bus, int32_t slot) -> ZZObjectBase* { return AsBus(bus)->GetEffect(slot); };
    h.busSetEffect = [](ZZObjectBase* bus, int32_t slot, ZZObjectBase* effect) {
        AsBus(bus)->SetEffect(slot, AsEffect(effect));
    };
    h.getParams = [](ZZObjectBase* target, bool isBus, std::vector<double>& out) {
        // Copies the struct's own values into out, without asking the engine.
        out = isBus ? AsBus(target)->GetParams() : AsEffect(target)->GetParams();
    };
    // Goes through the same limits as the script properties, but skips their rounding to float
    // precision.
    h.setParam = [](ZZObjectBase* target, bool isBus, int32_t index, double value) {
        if (isBus)
            AsBus(target)->SetParam(index, value);
        else
            AsEffect(target)->SetParam(index, value);
    };
    h.paramDescriptor = [](ZZObjectBase* target, bool isBus, int32_t index, double* def, bool* integer) {
        const std::vector<AudioParamDescriptor>& d = DescriptorsOf(target, isBus);
        // An index out of range returns false and leaves def and integer unwritten. The negative
        // test comes first because the conversion to size_t would turn -1 into a huge number.
        if (index < 0 || static_cast<size_t>(index) >= d.size()) return false;
        *def = d[static_cast<size_t>(index)].defaultValue;
        *integer = d[static_cast<size_t>(index)].integer;
        return true;
    };
    h.emitterGetBus = [](int32_t emitter) -> ZZObjectBase* { return Audio_EmitterGetBus(emitter); };
    // A null bus detaches the emitter, since Audio_EmitterSetBus turns it into -1.
    h.emitterSetBus = [](int32_t emitter, ZZObjectBase* bus) { Audio_EmitterSetBus(emitter, AsBus(bus)); };
    h.busClearEmitters = [](ZZObjectBase* bus) { Audio_BusClearEmitters(AsBus(bus)); };
    return true;
}();

}  // namespace
