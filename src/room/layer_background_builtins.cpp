// Built-ins of background elements: finding, creating and destroying them and
// reading and changing the background record each one owns.
#include "core/arguments.h"
#include "core/error.h"
#include "core/ref_names.h"
#include "room/layer_builtins.h"
#include "room/room.h"
#include "sprite/sprites.h"

using namespace layerfn;

namespace {

// The background record of the element argument: a background element that owns one.
CBackGM* BackgroundArg(CRoom* room, RValue* args) {
    // A null result covers both an element that is not found and one without a record, so callers
    // need a single check.
    auto* e = ElementArg<CLayerBackgroundElement>(room, args, 0, eLayerElementType_Background);
    return e != nullptr ? e->m_pBackground : nullptr;
}

// Chooses at compile time how the second script argument is converted before it is stored in the
// field.
enum class Reader { Bool, Float, Colour, Sprite, Frame };

// A setter: result -1 in every case; an element that is not found changes nothing.
template <auto Field, Reader kReader>
void SetBackground(RValue& result, int argc, RValue* args, const char* name) {
    // Set before any check, so each early return below already has its answer. A successful change
    // returns -1 as well, so scripts cannot tell success from failure by it.
    SetReal(result, -1);
    if (!CountIs(argc, 2, name)) return;
    CRoom* room = TargetRoom();
    if (room == nullptr) return;
    CBackGM* bg = BackgroundArg(room, args);
    if (bg == nullptr) return;
    if constexpr (kReader == Reader::Bool) {
        bg->*Field = ZZGetBool(args, 1);
    } else if constexpr (kReader == Reader::Float) {
        bg->*Field = ZZGetFloat(args, 1);
    } else if constexpr (kReader == Reader::Colour) {
        // The cast keeps the bit pattern, so -1 is stored as 0xFFFFFFFF.
        bg->*Field = static_cast<uint32_t>(ZZGetInt32(args, 1));
    } else if constexpr (kReader == Reader::Sprite) {
        bg->*Field = ZZGetRef(args, 1, REFID_SPRITE, 0, static_cast<void* const*>(nullptr), true, false);
    } else {
        // The frame wraps into the sprite's frames; with no frames it stays as given.
        bg->*Field = fwrap(ZZGetFloat(args, 1), static_cast<float>(_GetSpriteFrames(bg->index)));
    }
}

// Chooses how the field becomes a script value. SpriteRef also changes the type of the failure
// answer, which is then a sprite reference to -1 and not a number.
enum class Answer { Flag, Number, Colour, SpriteRef };

// A getter: -1 for a wrong count, else the default until the element is found.
template <auto Field, Answer kAnswer>
void GetBackground(RValue& result, int argc, RValue* args, const char* name, double fallback) {
    if (kAnswer == Answer::SpriteRef)
        SetRef(result, REFID_SPRITE, -1);
    else
        SetReal(result, -1);
    if (!CountIs(argc, 1, name)) return;
    // From here on a missing room, element or record answers with the fallback. It is a plain
    // number even for flags, which become booleans only when read from a real record. Sprite
    // references skip this and keep -1.
    if (kAnswer != Answer::SpriteRef) SetReal(result, fallback);
    CRoom* room = TargetRoom();
    if (room == nullptr) return;
    const CBackGM* bg = BackgroundArg(room, args);
    if (bg == nullptr) return;
    const auto value = bg->*Field;
    if constexpr (kAnswer == Answer::SpriteRef)
        SetRef(result, REFID_SPRITE, static_cast<int32_t>(value));
    else if constexpr (kAnswer == Answer::Colour)
        SetReal(result, static_cast<double>(static_cast<uint32_t>(value)));
    else if constexpr (kAnswer == Answer::Flag)
        SetBool(result, static_cast<bool>(value));
    else
        SetReal(result, static_cast<double>(value));
}

}  // namespace

// Gives the id that the other background built-ins take as their element argument. The -1 stays
// when no background element is found.
VQ_LAYER_BUILTIN(F_LayerBackgroundGetId) {
    SetReal(result, -1);
    if (!CountIs(argc, 1, "layer_background_get_id")) return;
    CRoom* room = TargetRoom();
    if (CLayerElementBase* e = LayerElementByLayerName(LayerArg(room, args, 0), eLayerElementType_Background))
        SetReal(result, e->m_id);
}

VQ_LAYER_BUILTIN(F_LayerBackgroundExists) {
    SetReal(result, 0);
    if (!CountIs(argc, 2, "layer_background_exists")) return;
    CRoom* room = TargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    if (layer == nullptr) return;
    // The search covers this layer alone and the type is tested afterwards, so a background on
    // another layer, or another kind of element on this one, answers false.
    const CLayerElementBase* e = LayerElementWithId(layer, ZZGetInt32(args, 1));
    SetBool(result, e != nullptr && e->m_type == eLayerElementType_Background);
}

// Builds the record with its defaults, hands it to a new element and attaches that to the layer.
// The answer is what AddScriptElement returns, or -1 after an error.
VQ_LAYER_BUILTIN(F_LayerBackgroundCreate) {
    SetReal(result, -1);
    if (!CountIs(argc, 2, "layer_background_create")) return;
    CRoom* room = TargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    if (layer == nullptr) {
        ZZError("layer_background_create() - could not find specified layer in current room");
        return;
    }
    // Allocated after the last early return, so no failure path has a record to release.
    auto* bg = new CBackGM();
    bg->visible = true;
    // The sprite index is stored as given, with no check here that such a sprite exists.
    bg->index = ZZGetInt32(args, 1);
    bg->htiled = bg->vtiled = bg->stretch = false;
    bg->xscale = bg->yscale = 1.0f;
    bg->blend = 0xFFFFFFFF;
    bg->alpha = 1.0f;
    bg->imageIndex = 0.0f;
    bg->imageSpeed = 1.0f;
    bg->speedType = 0;
    CLayerBackgroundElement* e = CLayerManager::GetNewBackgroundElement();
    // From this point the element owns the record, and BackgroundArg reaches it through this
    // pointer.
    e->m_pBackground = bg;
    SetReal(result, AddScriptElement(room, layer, e));
}

// Passes on no element type, only the name of the built-in.
VQ_LAYER_BUILTIN(F_LayerBackgroundDestroy) { DestroyElement(result, argc, args, "layer_background_destroy"); }

// Like the setters below, this only selects field, conversion and name; the checks and the -1
// result come from SetBackground.
VQ_LAYER_BUILTIN(F_LayerBackgroundVisible) {
    SetBackground<&CBackGM::visible, Reader::Bool>(result, argc, args, "layer_background_visible");
}
VQ_LAYER_BUILTIN(F_LayerBackgroundHtiled) {
    SetBackground<&CBackGM::htiled, Reader::Bool>(result, argc, args, "layer_background_htiled");
}
VQ_LAYER_BUILTIN(F_LayerBackgroundVtiled) {
    SetBackground<&CBackGM::vtiled, Reader::Bool>(result, argc, args, "layer_background_vtiled");
}
VQ_LAYER_BUILTIN(F_LayerBackgroundXscale) {
    SetBackground<&CBackGM::xscale, Reader::Float>(result, argc, args, "layer_background_xscale");
}
VQ_LAYER_BUILTIN(F_LayerBackgroundYscale) {
    SetBackground<&CBackGM::yscale, Reader::Float>(result, argc, args, "layer_background_yscale");
}
VQ_LAYER_BUILTIN(F_LayerBackgroundStretch) {
    SetBackground<&CBackGM::stretch, Reader::Bool>(result, argc, args, "layer_background_stretch");
}
VQ_LAYER_BUILTIN(F_LayerBackgroundBlend) {
    SetBackground<&CBackGM::blend, Reader::Colour>(result, argc, args, "layer_background_blend");
}
VQ_LAYER_BUILTIN(F_LayerBackgroundAlpha) {
    SetBackground<&CBackGM::alpha, Reader::Float>(result, argc, args, "layer_background_alpha");
}
// Sets the animation frame, not the sprite, which is the record's `index` field. The value wraps
// by the sprite assigned at that moment: 5.5 on a sprite of four frames is stored as 1.5. Assign
// the sprite first when changing both.
VQ_LAYER_BUILTIN(F_LayerBackgroundIndex) {
    SetBackground<&CBackGM::imageIndex, Reader::Frame>(result, argc, args, "layer_background_index");
}
// Changes the speed value only; speedType keeps what it had, which is 0 for a background made by
// layer_background_create.
VQ_LAYER_BUILTIN(F_LayerBackgroundSpeed) {
    SetBackground<&CBackGM::imageSpeed, Reader::Float>(result, argc, args, "layer_background_speed");
}
// layer_background_change shares this handler and its message.
VQ_LAYER_BUILTIN(F_LayerBackgroundSprite) {
    // Replaces the sprite alone. The current frame is not wrapped again for the new one, and
    // scale, blend and alpha stay.
    SetBackground<&CBackGM::index, Reader::Sprite>(result, argc, args, "layer_background_sprite");
}

// A missing element answers 1, the same as a visible one, so this cannot serve as a test for
// existence; F_LayerBackgroundExists does that.
VQ_LAYER_BUILTIN(F_LayerBackgroundGetVisible) {
    GetBackground<&CBackGM::visible, Answer::Flag>(result, argc, args, "layer_background_get_visible", 1);
}
// The last argument has no effect here, because sprite answers do not use the fallback.
VQ_LAYER_BUILTIN(F_LayerBackgroundGetSprite) {
    GetBackground<&CBackGM::index, Answer::SpriteRef>(result, argc, args, "layer_background_get_sprite", -1);
}
VQ_LAYER_BUILTIN(F_LayerBackgroundGetHtiled) {
    GetBackground<&CBackGM::htiled, Answer::Flag>(result, argc, args, "layer_background_get_htiled", 0);
}
VQ_LAYER_BUILTIN(F_LayerBackgroundGetVtiled) {
    GetBackground<&CBackGM::vtiled, Answer::Flag>(result, argc, args, "layer_background_get_vtiled", 0);
}
// The fallback 1 equals the scale a new background starts with, so a missing element looks
// unscaled.
VQ_LAYER_BUILTIN(F_LayerBackgroundGetXscale) {
    GetBackground<&CBackGM::xscale, Answer::Number>(result, argc, args, "layer_background_get_xscale", 1);
}
VQ_LAYER_BUILTIN(F_LayerBackgroundGetYscale) {
    GetBackground<&CBackGM::yscale, Answer::Number>(result, argc, args, "layer_background_get_yscale", 1);
}
VQ_LAYER_BUILTIN(F_LayerBackgroundGetStretch) {
    GetBackground<&CBackGM::stretch, Answer::Flag>(result, argc, args, "layer_background_get_stretch", 0);
}
// Read as unsigned, so a new background answers 4294967295 and not -1. A missing element gives 0.
VQ_LAYER_BUILTIN(F_LayerBackgroundGetBlend) {
    GetBackground<&CBackGM::blend, Answer::Colour>(result, argc, args, "layer_background_get_blend", 0);
}
// A missing element answers 0, although a new background starts at 1, so 0 can mean either fully
// transparent or not found.
VQ_LAYER_BUILTIN(F_LayerBackgroundGetAlpha) {
    GetBackground<&CBackGM::alpha, Answer::Number>(result, argc, args, "layer_background_get_alpha", 0);
}
// Returns the frame as stored, including any fraction. A wrong argument count and a missing
// element both give -1.
VQ_LAYER_BUILTIN(F_LayerBackgroundGetIndex) {
    GetBackground<&CBackGM::imageIndex, Answer::Number>(result, argc, args, "layer_background_get_index", -1);
}
// The fallback 0 differs from the starting speed of 1, and it cannot be told from a background
// whose animation was stopped.
VQ_LAYER_BUILTIN(F_LayerBackgroundGetSpeed) {
    GetBackground<&CBackGM::imageSpeed, Answer::Number>(result, argc, args, "layer_background_get_speed", 0);
}
