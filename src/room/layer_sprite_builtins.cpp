// Built-ins of sprite elements: finding, creating and destroying them and
// reading and changing their sprite, frame, speed, scale, angle, colour,
// opacity and position.
#include "core/arguments.h"
#include "core/error.h"
#include "room/layer_builtins.h"
#include "room/room.h"
#include "sprite/sprites.h"

#include <strings.h>

using namespace layerfn;

namespace {

// Every setter and getter below finds its element through here and asks for the sprite kind, so a
// null answer means there is nothing to read or change.
CLayerSpriteElement* SpriteElementArg(CRoom* room, RValue* args) {
    return ElementArg<CLayerSpriteElement>(room, args, 0, eLayerElementType_Sprite);
}

// Tells SetSprite how to convert the script's value to suit the field it writes.
enum class Reader { Int, Float, Colour };

// A setter: result -1 in every case; the value is stored as read.
template <auto Field, Reader kReader>
void SetSprite(RValue& result, int argc, RValue* args, const char* name) {
    SetReal(result, -1);
    if (!CountIs(argc, 2, name)) return;
    CRoom* room = TargetRoom();
    if (room == nullptr) return;
    CLayerSpriteElement* e = SpriteElementArg(room, args);
    if (e == nullptr) return;
    // The choice is made at compile time, so each built-in holds just its own conversion. A colour
    // is read as a signed number and then reinterpreted as unsigned, so -1 is stored as
    // 4294967295.
    if constexpr (kReader == Reader::Int)
        e->*Field = ZZGetInt32(args, 1);
    else if constexpr (kReader == Reader::Colour)
        e->*Field = static_cast<uint32_t>(ZZGetInt32(args, 1));
    else
        e->*Field = ZZGetFloat(args, 1);
}

// A getter: -1 for a wrong count, else the default until the element is found.
template <auto Field>
void GetSprite(RValue& result, int argc, RValue* args, const char* name, double fallback) {
    SetReal(result, -1);
    if (!CountIs(argc, 1, name)) return;
    SetReal(result, fallback);
    CRoom* room = TargetRoom();
    if (room == nullptr) return;
    // Integer, colour and float fields all fit a double exactly, so nothing more is lost here. A
    // float setting was already rounded when it was stored, so 0.1 reads back as about
    // 0.100000001.
    if (const CLayerSpriteElement* e = SpriteElementArg(room, args)) SetReal(result, static_cast<double>(e->*Field));
}

}  // namespace

VQ_LAYER_BUILTIN(F_LayerSpriteGetId) {
    SetReal(result, -1);
    if (!CountIs(argc, 2, "layer_sprite_get_id")) return;
    CRoom* room = TargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    if (layer == nullptr) return;
    const char* name = ZZGetString(args, 1);
    if (name == nullptr) return;
    for (CLayerElementBase* e = layer->m_elements.m_pFirst; e != nullptr; e = e->m_pNext) {
        // The first element with the name decides, ignoring case. If that element is of another
        // kind the search ends with -1, even when a sprite of the same name follows it.
        if (e->m_pName == nullptr || strcasecmp(e->m_pName, name) != 0) continue;
        if (e->m_type == eLayerElementType_Sprite) SetReal(result, e->m_id);
        return;
    }
}

VQ_LAYER_BUILTIN(F_LayerSpriteExists) {
    SetReal(result, 0);
    if (!CountIs(argc, 2, "layer_sprite_exists")) return;
    CRoom* room = TargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    if (layer == nullptr) return;
    // Only the given layer is searched, so a sprite that exists on another layer of the room gives
    // false.
    const CLayerElementBase* e = LayerElementWithId(layer, ZZGetInt32(args, 1));
    SetBool(result, e != nullptr && e->m_type == eLayerElementType_Sprite);
}

VQ_LAYER_BUILTIN(F_LayerSpriteCreate) {
    SetReal(result, -1);
    if (!CountIs(argc, 4, "layer_sprite_create")) return;
    CRoom* room = TargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    // Creating on a missing layer raises an error, while the setters and getters pass over a
    // missing element in silence.
    if (layer == nullptr) {
        ZZError("layer_sprite_create() - could not find specified layer in current room\n");
        return;
    }
    CLayerSpriteElement* e = CLayerManager::GetNewSpriteElement();
    // The script passes layer, x, y and then the sprite. All three fields are filled in before the
    // element is added to the layer, and the sprite number is not checked. What is not set here
    // keeps the value that GetNewSpriteElement gave it.
    e->m_spriteIndex = ZZGetInt32(args, 3);
    e->m_x = ZZGetFloat(args, 1);
    e->m_y = ZZGetFloat(args, 2);
    SetReal(result, AddScriptElement(room, layer, e));
}

VQ_LAYER_BUILTIN(F_LayerSpriteDestroy) { DestroyElement(result, argc, args, "layer_sprite_destroy"); }

// Only the sprite number changes. Frame, speed, scale and the rest stay, so an element at frame 7
// is still at 7 with the new sprite.
VQ_LAYER_BUILTIN(F_LayerSpriteChange) {
    SetSprite<&CLayerSpriteElement::m_spriteIndex, Reader::Int>(result, argc, args, "layer_sprite_change");
}

// This does not go through SetSprite because the sprite must be looked at before the frame may be
// stored. It also leaves 0 as its result, where the other setters leave -1.
VQ_LAYER_BUILTIN(F_LayerSpriteIndex) {
    SetReal(result, 0);
    if (!CountIs(argc, 2, "layer_sprite_index")) return;
    CRoom* room = TargetRoom();
    if (room == nullptr) return;
    CLayerSpriteElement* e = SpriteElementArg(room, args);
    if (e == nullptr) return;
    const float frame = ZZGetFloat(args, 1);
    const CSprite* sprite = Sprite_Data(e->m_spriteIndex);
    // A sprite number without data passes this test, and its frame is stored like any other.
    if (sprite != nullptr && sprite->m_pSequence != nullptr) {
        // The head position follows the frame through the sprite's own frame sequence.
        ZZError("layer_sprite_index() - sprite frame sequences are not available yet");
        return;
    }
    // The frame is kept as a float, fraction included, and is not wrapped to the number of frames.
    e->m_imageIndex = frame;
}

VQ_LAYER_BUILTIN(F_LayerSpriteSpeed) {
    SetSprite<&CLayerSpriteElement::m_imageSpeed, Reader::Float>(result, argc, args, "layer_sprite_speed");
}
VQ_LAYER_BUILTIN(F_LayerSpriteXscale) {
    SetSprite<&CLayerSpriteElement::m_imageScaleX, Reader::Float>(result, argc, args, "layer_sprite_xscale");
}
VQ_LAYER_BUILTIN(F_LayerSpriteYscale) {
    SetSprite<&CLayerSpriteElement::m_imageScaleY, Reader::Float>(result, argc, args, "layer_sprite_yscale");
}
VQ_LAYER_BUILTIN(F_LayerSpriteAngle) {
    SetSprite<&CLayerSpriteElement::m_imageAngle, Reader::Float>(result, argc, args, "layer_sprite_angle");
}
VQ_LAYER_BUILTIN(F_LayerSpriteBlend) {
    SetSprite<&CLayerSpriteElement::m_imageBlend, Reader::Colour>(result, argc, args, "layer_sprite_blend");
}
VQ_LAYER_BUILTIN(F_LayerSpriteAlpha) {
    SetSprite<&CLayerSpriteElement::m_imageAlpha, Reader::Float>(result, argc, args, "layer_sprite_alpha");
}
// This and the y setter change the element's own position; the layer's offset is neither read nor
// added in.
VQ_LAYER_BUILTIN(F_LayerSpriteX) {
    SetSprite<&CLayerSpriteElement::m_x, Reader::Float>(result, argc, args, "layer_sprite_x");
}
VQ_LAYER_BUILTIN(F_LayerSpriteY) {
    SetSprite<&CLayerSpriteElement::m_y, Reader::Float>(result, argc, args, "layer_sprite_y");
}

// The fallback equals the result for a wrong count, so -1 covers a bad call, a missing element and
// a stored -1 alike.
VQ_LAYER_BUILTIN(F_LayerSpriteGetSprite) {
    GetSprite<&CLayerSpriteElement::m_spriteIndex>(result, argc, args, "layer_sprite_get_sprite", -1);
}
VQ_LAYER_BUILTIN(F_LayerSpriteGetIndex) {
    GetSprite<&CLayerSpriteElement::m_imageIndex>(result, argc, args, "layer_sprite_get_index", -1);
}
VQ_LAYER_BUILTIN(F_LayerSpriteGetSpeed) {
    GetSprite<&CLayerSpriteElement::m_imageSpeed>(result, argc, args, "layer_sprite_get_speed", 0);
}
// Both scales fall back to 1, the neutral factor, so a script that multiplies by the scale of a
// missing element leaves its value unchanged. A wrong argument count still gives -1.
VQ_LAYER_BUILTIN(F_LayerSpriteGetXscale) {
    GetSprite<&CLayerSpriteElement::m_imageScaleX>(result, argc, args, "layer_sprite_get_xscale", 1);
}
VQ_LAYER_BUILTIN(F_LayerSpriteGetYscale) {
    GetSprite<&CLayerSpriteElement::m_imageScaleY>(result, argc, args, "layer_sprite_get_yscale", 1);
}
VQ_LAYER_BUILTIN(F_LayerSpriteGetAngle) {
    GetSprite<&CLayerSpriteElement::m_imageAngle>(result, argc, args, "layer_sprite_get_angle", 0);
}
// The stored colour is unsigned, so a blend set as -1 reads back as 4294967295.
VQ_LAYER_BUILTIN(F_LayerSpriteGetBlend) {
    GetSprite<&CLayerSpriteElement::m_imageBlend>(result, argc, args, "layer_sprite_get_blend", 0);
}
// A missing element reads as opacity 0, the same as one that is fully transparent; use
// layer_sprite_exists to tell them apart.
VQ_LAYER_BUILTIN(F_LayerSpriteGetAlpha) {
    GetSprite<&CLayerSpriteElement::m_imageAlpha>(result, argc, args, "layer_sprite_get_alpha", 0);
}
VQ_LAYER_BUILTIN(F_LayerSpriteGetX) {
    GetSprite<&CLayerSpriteElement::m_x>(result, argc, args, "layer_sprite_get_x", 0);
}
VQ_LAYER_BUILTIN(F_LayerSpriteGetY) {
    GetSprite<&CLayerSpriteElement::m_y>(result, argc, args, "layer_sprite_get_y", 0);
}
