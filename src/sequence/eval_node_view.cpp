// The script view of evaluation nodes ("SequenceEvalNode"): what the player
// computed for a track, readable and overridable by scripts, with the set-mask
// bits through which the player learns of a script's write.
#include "core/array.h"
#include "core/error.h"
#include "core/gc.h"
#include "core/ref_names.h"
#include "core/value_convert.h"
#include "sequence/sequence_views.h"
#include "sequence/track_eval.h"
#include "sequence/view_props.h"
#include "vm/native_prototypes.h"

#include <cstdint>
#include <type_traits>

namespace {

using namespace seqview;

// Finds the TrackEvalNode behind a script's self by its kind tag; the static_cast relies on that
// m_kind test. For a null self or an object of another kind it returns null, and the handlers
// below then hand back result as it came, without raising an error.
TrackEvalNode* Node(CInstance* self) {
    auto* o = reinterpret_cast<ZZObjectBase*>(self);
    return o != nullptr && o->m_kind == OBJECT_KIND_SEQUENCEEVALNODE ? static_cast<TrackEvalNode*>(o) : nullptr;
}
// A node without a track answers -1, so callers can compare the type with no null check of their
// own.
int32_t TrackType(const TrackEvalNode* n) { return n->m_track != nullptr ? n->m_track->m_type : -1; }

// The node of a scalar property's read or write: null when self is no node or
// (after the error) an index was given.
TrackEvalNode* NodeForGet(CInstance* self, int argc, RValue** args) {
    // The node test comes first, so a self that is no evaluation node gets no index error either.
    TrackEvalNode* n = Node(self);
    return n != nullptr && NoIndexGet(argc, args) ? n : nullptr;
}
TrackEvalNode* NodeForSet(CInstance* self, RValue** args) {
    TrackEvalNode* n = Node(self);
    return n != nullptr && NoIndexSet(args) ? n : nullptr;
}
// The same for a text track's values: other tracks ignore the write.
TrackEvalNode* TextNodeForSet(CInstance* self, RValue** args) {
    // NodeForSet checks for an index before the type is looked at, so an indexed write on a
    // non-text track still raises its error, while a plain write to such a track is dropped
    // silently.
    TrackEvalNode* n = NodeForSet(self, args);
    return n != nullptr && TrackType(n) == eSTT_Text ? n : nullptr;
}

// A read of a fixed-size number array: element i, or the whole array.
RValue& ReadNumbers(RValue& result, const double* values, int count, int32_t i) {
    // The callers pass a copy in doubles built on their own stack, so a script that changes the
    // returned array does not change the node; a change has to go through the property's setter.
    if (i != ARRAY_INDEX_NO_INDEX) {
        if (i < 0 || i >= count) {
            ZZError("trying to access index %d from an array with %d elements", i, count);
            return result;
        }
        return Real(result, values[i]);
    }
    NewArray(result, values, count);
    return result;
}
// An element index of a write to a fixed-size array: false (after the error) when out of range.
bool WriteIndexFits(int32_t i, int count) {
    // ARRAY_INDEX_NO_INDEX passes because it stands for a write of the whole property, and the
    // setters branch on the same value afterwards. With a count of 4, indices 0 to 3 pass and 4 is
    // refused before anything is stored.
    if (i != ARRAY_INDEX_NO_INDEX && (i < 0 || i >= count)) {
        ZZError("Trying to access index %d from an array with %d elements", i, count);
        return false;
    }
    return true;
}

// ---- transform and audio values ----

struct FloatField {
    // A member pointer lets one getter and one setter template serve all the float properties; the
    // row itself is the template argument.
    float TrackEval::*field;
    // Fields may share a bit: x and y both use 14, so a write of either marks the position as a
    // whole.
    int bit;          // set-mask bit, -1 none
    // The flag is ORed into an 8-bit field, so a new row must keep this within 0 to 7.
    int overrideBit;  // override flag bit, -1 none
    bool rebuild;     // the matrix is rebuilt after a write
};

// Reads the record directly, so a script sees the current value whether the player or an earlier
// script write put it there.
template <const FloatField& F>
VQ_PROP(GetFloat) {
    TrackEvalNode* n = NodeForGet(self, argc, args);
    return n != nullptr ? Real(result, n->m_eval.*F.field) : result;
}
// The field is stored before RebuildMatrix runs, since the rebuild takes no argument and works
// from the node. Writing posx stores x, sets set-mask bit 14 and rebuilds; writing imageindex
// stores imageIndex, sets override bit 3 and set-mask bit 18, and leaves the matrix alone.
template <const FloatField& F>
VQ_PROP(SetFloat) {
    TrackEvalNode* n = NodeForSet(self, args);
    if (n == nullptr) return result;
    n->m_eval.*F.field = ToFloat(args[0]);
    if (F.overrideBit >= 0) n->m_eval.overrideFlags |= static_cast<uint8_t>(1u << F.overrideBit);
    if (F.bit >= 0) n->m_eval.setMask |= uint64_t{1} << F.bit;
    if (F.rebuild) n->RebuildMatrix();
    return result;
}

// Position, rotation, scale and origin ask for a rebuild so that the matrix a script reads next
// already reflects the write.
constexpr FloatField kPosX{&TrackEval::x, 14, -1, true};
constexpr FloatField kPosY{&TrackEval::y, 14, -1, true};
constexpr FloatField kRotation{&TrackEval::rotation, 8, -1, true};
constexpr FloatField kScaleX{&TrackEval::scaleX, 15, -1, true};
constexpr FloatField kScaleY{&TrackEval::scaleY, 15, -1, true};
// A script's origin is told to the player by the override flags alone.
constexpr FloatField kOriginX{&TrackEval::originX, -1, 0, true};
constexpr FloatField kOriginY{&TrackEval::originY, -1, 1, true};
constexpr FloatField kGain{&TrackEval::gain, 5, -1, false};
constexpr FloatField kPitch{&TrackEval::pitch, 6, -1, false};
// The three falloff values share bit 7, so writing one of them marks the group.
constexpr FloatField kFalloffRef{&TrackEval::falloffRef, 7, -1, false};
constexpr FloatField kFalloffMax{&TrackEval::falloffMax, 7, -1, false};
constexpr FloatField kFalloffFactor{&TrackEval::falloffFactor, 7, -1, false};
// The image index and speed carry both marks, a set-mask bit and an override flag; the two must be
// kept together when a row is changed.
constexpr FloatField kImageIndex{&TrackEval::imageIndex, 18, 3, false};
constexpr FloatField kImageSpeed{&TrackEval::imageSpeed, 17, 2, false};

// ---- matrix ----

VQ_PROP(GetMatrix) {
    TrackEvalNode* n = Node(self);
    if (n == nullptr) return result;
    double values[16];
    for (int k = 0; k < 16; ++k) values[k] = n->m_eval.matrix.m[k];
    return ReadNumbers(result, values, 16, GetIndex(argc, args));
}
// Accepts one element or an array of exactly 16. The matrix is stored as given, without a rebuild,
// because RebuildMatrix would replace what the script has just written.
VQ_PROP(SetMatrix) {
    TrackEvalNode* n = Node(self);
    if (n == nullptr) return result;
    const int32_t i = SetIndex(args);
    if (!WriteIndexFits(i, 16)) return result;
    if (i != ARRAY_INDEX_NO_INDEX) {
        n->m_eval.matrix.m[i] = ToFloat(args[0]);
    } else {
        const RValue* v = args[0];
        RefDynamicArrayOfRValue* arr = KindOf(*v) == VALUE_ARRAY ? v->pRefArray : nullptr;
        // The length is checked before the first store, so a refused array leaves both the matrix
        // and the set mask as they were.
        if (arr == nullptr || Array_GetLength(arr) != 16) {
            ZZError("Invalid array passed to matrix property");
            return result;
        }
        for (int k = 0; k < 16; ++k) n->m_eval.matrix.m[k] = ToFloat(Array_GetEntry(arr, k));
    }
    // These are the bits of rotation (8), position (14) and scale (15), so a direct matrix write
    // counts as a write of all three. The separate x, y, rotation and scale fields keep their old
    // values, and a later write to one of them rebuilds the matrix.
    n->m_eval.setMask |= (uint64_t{1} << 8) | (uint64_t{1} << 14) | (uint64_t{1} << 15);
    return result;
}

// ---- blend colours: script order alpha, red, green, blue ----

template <bool Multiply>
VQ_PROP(GetBlend) {
    TrackEvalNode* n = Node(self);
    if (n == nullptr) return result;
    const float* c = Multiply ? n->m_eval.colourMultiply : n->m_eval.colourAdd;
    // The record keeps red, green, blue, alpha, so alpha moves from the last place to the front.
    const double argb[4] = {c[3], c[0], c[1], c[2]};
    return ReadNumbers(result, argb, 4, GetIndex(argc, args));
}
// Takes three forms of value: one component by index, an array of four, or a single packed
// integer. Each successful form sets the same bit, so changing one component marks the whole
// colour as written.
template <bool Multiply>
VQ_PROP(SetBlend) {
    TrackEvalNode* n = Node(self);
    if (n == nullptr) return result;
    float* c = Multiply ? n->m_eval.colourMultiply : n->m_eval.colourAdd;
    // Script component i (alpha, red, green, blue) lives at these record places.
    static const int kPlace[4] = {3, 0, 1, 2};
    const int32_t i = SetIndex(args);
    const RValue* v = args[0];
    if (!WriteIndexFits(i, 4)) return result;
    if (i != ARRAY_INDEX_NO_INDEX) {
        c[kPlace[i]] = ToFloat(v);
    } else if (KindOf(*v) == VALUE_ARRAY) {
        RefDynamicArrayOfRValue* arr = v->pRefArray;
        if (arr == nullptr || Array_GetLength(arr) != 4) {
            ZZError(Multiply ? "Invalid array passed to colorMultiply property"
                             : "Invalid array passed to colorAdd property");
            return result;
        }
        for (int k = 0; k < 4; ++k) c[kPlace[k]] = ToFloat(Array_GetEntry(arr, k));
    } else {
        // The packed form is alpha, red, green, blue from the top byte down: 0x80FF0040 gives
        // alpha 128/255 (about 0.502), red 1, green 0 and blue 64/255 (about 0.251). The cast to
        // unsigned keeps the shift by 24 from copying the sign bit when alpha is 128 or more.
        const uint32_t packed = static_cast<uint32_t>(INT32_RValue(v));
        c[3] = static_cast<float>((packed >> 24) / 255.0);
        c[0] = static_cast<float>(((packed >> 16) & 0xFF) / 255.0);
        c[1] = static_cast<float>(((packed >> 8) & 0xFF) / 255.0);
        c[2] = static_cast<float>((packed & 0xFF) / 255.0);
    }
    n->m_eval.setMask |= uint64_t{1} << (Multiply ? 10 : 9);
    return result;
}

// ---- kind values (read-only) ----

template <int32_t Type, int Slot>
VQ_PROP(GetKindInt) {
    // The kindValue slots are reused by track type: slot 0 is the sprite of a graphic track but
    // the emitter of an audio track. The type test keeps one kind's number from being read as
    // another's, and a mismatch reads as -1.
    TrackEvalNode* n = NodeForGet(self, argc, args);
    return n != nullptr ? Real(result, TrackType(n) == Type ? n->m_eval.kindValue[Slot] : -1) : result;
}
VQ_PROP(GetInstanceID) {
    TrackEvalNode* n = NodeForGet(self, argc, args);
    if (n == nullptr) return result;
    // The fields of result are overwritten by hand below, so whatever it held is released first.
    FREE_RValue(&result);
    result.v64 = MakeRef(REFID_INSTANCE, TrackType(n) == eSTT_Instance ? n->m_eval.kindValue[0] : -4);
    result.flags = 0;
    result.kind = VALUE_REF;
    return result;
}
VQ_PROP(GetSequence) {
    TrackEvalNode* n = NodeForGet(self, argc, args);
    if (n == nullptr) return result;
    return ObjectOr(result, TrackType(n) == eSTT_Sequence ? n->m_eval.nestedSequence : nullptr);
}

// ---- text layout ----

template <int Slot, int Bit>
VQ_PROP(GetText) {
    TrackEvalNode* n = NodeForGet(self, argc, args);
    return n != nullptr ? Real(result, TrackType(n) == eSTT_Text ? n->m_eval.text[Slot] : -1) : result;
}
template <int Slot, int Bit>
VQ_PROP(SetText) {
    TrackEvalNode* n = TextNodeForSet(self, args);
    if (n == nullptr) return result;
    // The text values are a plain array, so Slot here must match the one in the getter; TEXT_PROP
    // passes the same pair to both. The two frame sizes share bit 20.
    n->m_eval.text[Slot] = ToFloat(args[0]);
    n->m_eval.setMask |= uint64_t{1} << Bit;
    return result;
}

// ---- text effects ----

FontEffectParams& Effects(TrackEvalNode* n) {
    // Allocates the effects on the first write, whichever property causes it, a flag included.
    // Until then EffectsOf returns null and the getters answer zeros.
    if (n->m_eval.textEffects == nullptr) {
        n->m_eval.textEffects = new FontEffectParams();
        // The low three bytes are red, green and blue, so the outline starts black.
        // GetEffectColour does not read the top byte; alpha is a separate float.
        n->m_eval.textEffects->outlineColour = 0xFF000000u;
    }
    return *n->m_eval.textEffects;
}
// The effects a text track has; null for other tracks and before any write.
const FontEffectParams* EffectsOf(const TrackEvalNode* n) {
    return TrackType(n) == eSTT_Text ? n->m_eval.textEffects : nullptr;
}

// A number or flag of the effects (0 when there are none); a write of a number
// sets its set-mask bit, a flag has none (-1).
template <auto Field>
VQ_PROP(GetEffect) {
    TrackEvalNode* n = NodeForGet(self, argc, args);
    if (n == nullptr) return result;
    const FontEffectParams* fx = EffectsOf(n);
    // The cast lets one template serve floats and flags: a bool field reads as 0 or 1.
    return Real(result, fx != nullptr ? static_cast<double>(fx->*Field) : 0);
}
template <auto Field, int Bit>
VQ_PROP(SetEffect) {
    TrackEvalNode* n = TextNodeForSet(self, args);
    if (n == nullptr) return result;
    auto& field = Effects(n).*Field;
    // The decltype of field is a reference type, so the reference is stripped before the
    // comparison; otherwise a flag would fall into the ToFloat branch.
    if constexpr (std::is_same_v<std::remove_reference_t<decltype(field)>, bool>)
        field = BOOL_RValue(args[0]);
    else
        field = ToFloat(args[0]);
    // A constant test, so that with Bit at -1 no shift by a negative amount is compiled.
    if constexpr (Bit >= 0) n->m_eval.setMask |= uint64_t{1} << Bit;
    return result;
}

// Turns a 0 to 1 component into a byte, truncating: 0.5 gives 127. Values outside that range wrap
// instead of clamping, so 2.0 gives 510 and then 254; the mask keeps them from spilling into the
// neighbouring components.
uint32_t ByteOf(float v) { return static_cast<uint32_t>(static_cast<int64_t>(v * 255.0f)) & 0xFFu; }

template <uint32_t FontEffectParams::*Colour, float FontEffectParams::*Alpha, int Bit>
VQ_PROP(GetEffectColour) {
    TrackEvalNode* n = Node(self);
    if (n == nullptr) return result;
    double argb[4] = {0, 0, 0, 0};
    if (const FontEffectParams* fx = EffectsOf(n)) {
        const uint32_t c = fx->*Colour;
        argb[0] = fx->*Alpha;
        // The effect colours keep red in the lowest byte, the reverse of the packed integer a
        // script passes.
        argb[1] = (c & 0xFF) / 255.0;
        argb[2] = ((c >> 8) & 0xFF) / 255.0;
        argb[3] = ((c >> 16) & 0xFF) / 255.0;
    }
    return ReadNumbers(result, argb, 4, GetIndex(argc, args));
}
template <uint32_t FontEffectParams::*Colour, float FontEffectParams::*Alpha, int Bit>
VQ_PROP(SetEffectColour) {
    TrackEvalNode* n = Node(self);
    if (n == nullptr) return result;
    const int32_t i = SetIndex(args);
    const RValue* v = args[0];
    if (!WriteIndexFits(i, 4)) return result;
    RefDynamicArrayOfRValue* arr = KindOf(*v) == VALUE_ARRAY ? v->pRefArray : nullptr;
    // The array is checked before the track type, so a wrong length is reported on non-text tracks
    // too, though a valid write to them is ignored.
    if (i == ARRAY_INDEX_NO_INDEX && KindOf(*v) == VALUE_ARRAY && (arr == nullptr || Array_GetLength(arr) != 4)) {
        ZZError("Invalid array passed to text effect colour property");
        return result;
    }
    if (TrackType(n) != eSTT_Text) return result;
    FontEffectParams& fx = Effects(n);
    uint32_t& c = fx.*Colour;
    if (i != ARRAY_INDEX_NO_INDEX) {
        if (i == 0) {
            fx.*Alpha = ToFloat(v);
        } else {
            // Components 1, 2 and 3 sit at shifts 0, 8 and 16. Writing green (index 2) as 1.0 sets
            // bits 8 to 15 to 0xFF and keeps the others.
            const int shift = 8 * (i - 1);
            c = (c & ~(0xFFu << shift)) | (ByteOf(ToFloat(v)) << shift);
        }
    } else if (arr != nullptr) {
        fx.*Alpha = ToFloat(Array_GetEntry(arr, 0));
        c = ByteOf(ToFloat(Array_GetEntry(arr, 1))) | (ByteOf(ToFloat(Array_GetEntry(arr, 2))) << 8) |
            (ByteOf(ToFloat(Array_GetEntry(arr, 3))) << 16);
    } else {
        const uint32_t packed = static_cast<uint32_t>(INT32_RValue(v));
        fx.*Alpha = static_cast<float>((packed >> 24) / 255.0);
        // Swaps red and blue on the way in: packed 0x80FF4020 stores alpha 128/255 and the colour
        // 0x2040FF.
        c = ((packed >> 16) & 0xFF) | (((packed >> 8) & 0xFF) << 8) | ((packed & 0xFF) << 16);
    }
    // The one is widened to 64 bits before the shift because the mask goes past bit 31; the shadow
    // colour uses bit 33.
    n->m_eval.setMask |= uint64_t{1} << Bit;
    return result;
}

// ---- tree ----

VQ_PROP(GetTrack) {
    TrackEvalNode* n = Node(self);
    return n != nullptr ? ObjectOr(result, n->m_track) : result;
}
VQ_PROP(GetParent) {
    TrackEvalNode* n = Node(self);
    return n != nullptr ? ObjectOr(result, n->m_parent) : result;
}
VQ_PROP(GetActiveTracks) {
    TrackEvalNode* n = Node(self);
    if (n == nullptr) return result;
    int32_t count = 0;
    // The children form a linked list with no stored length, so it is counted first; the bounds
    // check below is what keeps the walk to element i from running off the end.
    for (TrackEvalNode* c = n->m_firstChild; c != nullptr; c = c->m_next) ++count;
    const int32_t i = GetIndex(argc, args);
    if (i != ARRAY_INDEX_NO_INDEX) {
        if (i < 0 || i >= count) {
            ZZError("trying to access index %d from an array with %d elements", i, count);
            return result;
        }
        TrackEvalNode* c = n->m_firstChild;
        for (int32_t k = 0; k < i; ++k) c = c->m_next;
        return Object(result, c);
    }
    NewArray(result);
    int32_t k = 0;
    // Builds a new array in list order, so element k here is the same child that an indexed read
    // of k returns.
    for (TrackEvalNode* c = n->m_firstChild; c != nullptr; c = c->m_next, ++k) {
        RValue v{};
        v.pObj = c;
        v.kind = VALUE_OBJECT;
        SET_RValue_Array(&result, &v, nullptr, k);
    }
    return result;
}

using FX = FontEffectParams;
#define FLOAT_PROP(name, f) {name, GetFloat<f>, SetFloat<f>}
#define FX_FLOAT(name, field, bit) {name, GetEffect<&FX::field>, SetEffect<&FX::field, bit>}
// Colour and alpha are separate members, so the macro takes both and hands the same pair to the
// getter and the setter.
#define FX_COLOUR(name, colour, alpha, bit) \
    {name, GetEffectColour<&FX::colour, &FX::alpha, bit>, SetEffectColour<&FX::colour, &FX::alpha, bit>}
#define FX_FLAG(name, field) {name, GetEffect<&FX::field>, SetEffect<&FX::field, -1>}
#define TEXT_PROP(name, slot, bit) {name, GetText<slot, bit>, SetText<slot, bit>}

// A null setter marks a property as read-only. The American and British spellings are separate
// rows with the same handlers, so a change to one must be made to the other.
const PropListEntry kEvalNodeProps[] = {
        FLOAT_PROP("posx", kPosX),
        FLOAT_PROP("posy", kPosY),
        FLOAT_PROP("rotation", kRotation),
        FLOAT_PROP("scalex", kScaleX),
        FLOAT_PROP("scaley", kScaleY),
        FLOAT_PROP("xorigin", kOriginX),
        FLOAT_PROP("yorigin", kOriginY),
        FLOAT_PROP("gain", kGain),
        FLOAT_PROP("pitch", kPitch),
        FLOAT_PROP("falloffRef", kFalloffRef),
        FLOAT_PROP("falloffMax", kFalloffMax),
        FLOAT_PROP("falloffFactor", kFalloffFactor),
        FLOAT_PROP("imageindex", kImageIndex),
        FLOAT_PROP("imagespeed", kImageSpeed),
        {"matrix", GetMatrix, SetMatrix},
        {"colormultiply", GetBlend<true>, SetBlend<true>},
        {"colourmultiply", GetBlend<true>, SetBlend<true>},
        {"coloradd", GetBlend<false>, SetBlend<false>},
        {"colouradd", GetBlend<false>, SetBlend<false>},
        {"spriteIndex", GetKindInt<eSTT_Graphic, 0>, nullptr},
        {"emitterIndex", GetKindInt<eSTT_Audio, 0>, nullptr},
        {"soundIndex", GetKindInt<eSTT_Audio, 1>, nullptr},
        {"instanceID", GetInstanceID, nullptr},
        {"particleSystemID", GetKindInt<eSTT_Particle, 0>, nullptr},
        {"sequenceID", GetKindInt<eSTT_Sequence, 1>, nullptr},
        {"sequence", GetSequence, nullptr},
        TEXT_PROP("frameSizeX", 0, 20),
        TEXT_PROP("frameSizeY", 1, 20),
        TEXT_PROP("characterSpacing", 2, 21),
        TEXT_PROP("lineSpacing", 3, 22),
        TEXT_PROP("paragraphSpacing", 4, 23),
        FX_FLOAT("thickness", thickness, 24),
        FX_COLOUR("coreColor", coreColour, coreAlpha, 25),
        FX_COLOUR("coreColour", coreColour, coreAlpha, 25),
        FX_FLOAT("glowStart", glowStart, 26),
        FX_FLOAT("glowEnd", glowEnd, 27),
        FX_COLOUR("glowColor", glowColour, glowAlpha, 28),
        FX_COLOUR("glowColour", glowColour, glowAlpha, 28),
        FX_FLOAT("outlineDist", outlineDistance, 29),
        FX_COLOUR("outlineColor", outlineColour, outlineAlpha, 30),
        FX_COLOUR("outlineColour", outlineColour, outlineAlpha, 30),
        FX_FLOAT("shadowSoftness", dropShadowSoftness, 31),
        FX_FLOAT("shadowOffsetX", dropShadowOffsetX, 32),
        FX_FLOAT("shadowOffsetY", dropShadowOffsetY, 32),
        FX_COLOUR("shadowColor", dropShadowColour, dropShadowAlpha, 33),
        FX_COLOUR("shadowColour", dropShadowColour, dropShadowAlpha, 33),
        FX_FLAG("effectsEnabled", enabled),
        FX_FLAG("glowEnabled", glowEnabled),
        FX_FLAG("outlineEnabled", outlineEnabled),
        FX_FLAG("dropShadowEnabled", dropShadowEnabled),
        {"track", GetTrack, nullptr},
        {"parent", GetParent, nullptr},
        {"activeTracks", GetActiveTracks, nullptr},
};
static_assert(std::size(kEvalNodeProps) == 53);

// One prototype is shared by the evaluation nodes; setup passes the address of this pointer so
// that the constructor can fill it in.
ZZObjectBase* g_pSequenceEvalNodePrototype = nullptr;
void ForgetPrototype() { g_pSequenceEvalNodePrototype = nullptr; }
// The comma expression registers the hook during static initialisation; the constant exists just
// to make that happen. Clearing the pointer on a free-all keeps later nodes from being given a
// prototype that is gone.
const bool kForgetOnFreeAll = (GC_AddFreeAllHook(&ForgetPrototype), true);

}  // namespace

void SequenceView_SetupEvalNode(TrackEvalNode* node) {
    JS_SharedPrototypeObjectConstructor(node, &g_pSequenceEvalNodePrototype, "SequenceEvalNode",
                                        "SequenceEvalNodePrototype", kEvalNodeProps,
                                        static_cast<int>(std::size(kEvalNodeProps)));
}
