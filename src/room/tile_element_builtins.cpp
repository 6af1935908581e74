// Tile elements: one rectangle of a sprite's image placed on a layer. Built-ins
// that test for, create and destroy them and set and read their fields.
#include "room/element_builtins_common.h"

#include <cstdint>

using namespace vq_elements;

namespace {

// The count error of the setters and getters, which quote their name.
bool QuotedCount(int argc, int wanted, const char* name) {
    if (argc == wanted) return true;
    ZZError("\"%s\"() - wrong number of arguments", name);
    return false;
}

// Argument 0 names the element, looked for in the target room as a tile. Each caller tests the
// answer for null before using it.
CLayerTileElement* Tile(RValue* args) {
    return ElementArg<CLayerTileElement>(TargetRoom(), args, 0, eLayerElementType_Tile);
}

// A setter: -1 whatever happens; the value is stored unchanged when the tile is found.
template <typename Store>
void SetField(RValue& result, int argc, RValue* args, const char* name, Store store) {
    SetReal(result, -1);
    if (!QuotedCount(argc, 2, name)) return;
    // Store gets the whole argument list and reads the value itself, so argument 1 is not read
    // when the tile is missing.
    if (CLayerTileElement* t = Tile(args); t != nullptr) store(*t, args);
}

// A getter: -1 unless the tile is found.
template <typename Read>
void GetField(RValue& result, int argc, RValue* args, const char* name, Read read) {
    SetReal(result, -1);
    if (!QuotedCount(argc, 1, name)) return;
    // Read turns the field into a number. A field that holds -1 gives the same result as a missing
    // tile.
    if (CLayerTileElement* t = Tile(args); t != nullptr) SetReal(result, read(*t));
}

}  // namespace

// Takes an element id alone, or a layer and an element id. The 0 set first remains the answer when
// the room or the layer is missing.
VQ_LAYER_BUILTIN(F_LayerTileExists) {
    SetReal(result, 0);
    if (argc != 1 && argc != 2) {
        ZZErrorC("layer_tile_exists() - takes one or two parameters");
        return;
    }
    CRoom* room = TargetRoom();
    if (argc == 1) {
        // Any element with the id counts, of any kind and also one waiting for removal.
        if (room != nullptr) SetBool(result, AnyElement(room, ZZGetInt32(args, 0)) != nullptr);
        return;
    }
    CLayer* layer = LayerArg(room, args, 0);
    if (layer == nullptr) return;
    // Unlike the form with one argument, this one counts only elements of the tile kind, and only
    // in the given layer.
    const CLayerElementBase* e = LayerElementWithId(layer, ZZGetInt32(args, 1));
    SetBool(result, e != nullptr && e->m_type == eLayerElementType_Tile);
}

// The arguments are layer, x, y, sprite, left, top, width and height. A layer that is not found
// gives a warning and -1, not an error.
VQ_LAYER_BUILTIN(F_LayerTileCreate) {
    SetReal(result, -1);
    if (!CountIsText(argc, 8, "layer_tile_create() - wrong number of arguments")) return;
    CRoom* room = TargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    if (layer == nullptr) {
        ZZWarning("layer_tile_create() - could not find specified layer in current room\n");
        return;
    }
    // Every argument is read before a record is taken, so a reader's error leaves nothing half made.
    const int32_t sprite = ZZGetInt32(args, 3);
    const float x = ZZGetFloat(args, 1), y = ZZGetFloat(args, 2);
    const int32_t left = ZZGetInt32(args, 4), top = ZZGetInt32(args, 5);
    const int32_t width = ZZGetInt32(args, 6), height = ZZGetInt32(args, 7);
    // Scale, blend and alpha are not arguments; they keep the values the new record comes with.
    CLayerTileElement* t = CLayerManager::GetNewTileElement();
    t->m_index = sprite;
    t->m_x = x;
    t->m_y = y;
    t->m_xo = left;
    t->m_yo = top;
    t->m_w = width;
    t->m_h = height;
    t->m_tileVisible = true;
    SetReal(result, AddScriptElement(room, layer, t));
}

VQ_LAYER_BUILTIN(F_LayerTileDestroy) { DestroyElement(result, argc, args, "layer_tile_destroy"); }

// Only the sprite index changes. The region stays, so the same rectangle then applies to the new
// sprite.
VQ_LAYER_BUILTIN(F_LayerTileChange) {
    SetField(result, argc, args, "layer_tile_change", [](CLayerTileElement& t, RValue* a) { t.m_index = ZZGetInt32(a, 1); });
}
// The factor is not limited: 0 and negative numbers are stored as given.
VQ_LAYER_BUILTIN(F_LayerTileXscale) {
    SetField(result, argc, args, "layer_tile_xscale", [](CLayerTileElement& t, RValue* a) { t.m_xscale = ZZGetFloat(a, 1); });
}
VQ_LAYER_BUILTIN(F_LayerTileYscale) {
    SetField(result, argc, args, "layer_tile_yscale", [](CLayerTileElement& t, RValue* a) { t.m_yscale = ZZGetFloat(a, 1); });
}
// The cast keeps the bits of a negative number: -1 is stored as 0xFFFFFFFF.
VQ_LAYER_BUILTIN(F_LayerTileBlend) {
    SetField(result, argc, args, "layer_tile_blend",
             [](CLayerTileElement& t, RValue* a) { t.m_blend = static_cast<uint32_t>(ZZGetInt32(a, 1)); });
}
// Nothing holds the value to the range 0 to 1 here; 1.5 is stored as 1.5.
VQ_LAYER_BUILTIN(F_LayerTileAlpha) {
    SetField(result, argc, args, "layer_tile_alpha", [](CLayerTileElement& t, RValue* a) { t.m_alpha = ZZGetFloat(a, 1); });
}
VQ_LAYER_BUILTIN(F_LayerTileX) {
    SetField(result, argc, args, "layer_tile_x", [](CLayerTileElement& t, RValue* a) { t.m_x = ZZGetFloat(a, 1); });
}
VQ_LAYER_BUILTIN(F_LayerTileY) {
    SetField(result, argc, args, "layer_tile_y", [](CLayerTileElement& t, RValue* a) { t.m_y = ZZGetFloat(a, 1); });
}
// The limit differs from the 0.5 of the tile data flags: 0.3 shows the tile here.
VQ_LAYER_BUILTIN(F_LayerTileVisible) {
    // Any non-zero number shows the tile.
    SetField(result, argc, args, "layer_tile_visible",
             [](CLayerTileElement& t, RValue* a) { t.m_tileVisible = ZZGetFloat(a, 1) != 0.0f; });
}

// Takes the tile, then left, top, width and height, the order in which layer_tile_get_region()
// lists them. The result stays -1 after a change too.
VQ_LAYER_BUILTIN(F_LayerTileRegion) {
    SetReal(result, -1);
    if (!CountIsText(argc, 5, "layer_tile_region() - wrong number of arguments")) return;
    CLayerTileElement* t = Tile(args);
    if (t == nullptr) return;
    t->m_xo = ZZGetInt32(args, 1);
    t->m_yo = ZZGetInt32(args, 2);
    t->m_w = ZZGetInt32(args, 3);
    t->m_h = ZZGetInt32(args, 4);
}

VQ_LAYER_BUILTIN(F_LayerTileGetSprite) {
    GetField(result, argc, args, "layer_tile_get_sprite", [](const CLayerTileElement& t) { return double(t.m_index); });
}
VQ_LAYER_BUILTIN(F_LayerTileGetXscale) {
    GetField(result, argc, args, "layer_tile_get_xscale", [](const CLayerTileElement& t) { return double(t.m_xscale); });
}
VQ_LAYER_BUILTIN(F_LayerTileGetYscale) {
    GetField(result, argc, args, "layer_tile_get_yscale", [](const CLayerTileElement& t) { return double(t.m_yscale); });
}
VQ_LAYER_BUILTIN(F_LayerTileGetBlend) {
    GetField(result, argc, args, "layer_tile_get_blend", [](const CLayerTileElement& t) { return double(t.m_blend); });
}
VQ_LAYER_BUILTIN(F_LayerTileGetAlpha) {
    GetField(result, argc, args, "layer_tile_get_alpha", [](const CLayerTileElement& t) { return double(t.m_alpha); });
}
VQ_LAYER_BUILTIN(F_LayerTileGetX) {
    GetField(result, argc, args, "layer_tile_get_x", [](const CLayerTileElement& t) { return double(t.m_x); });
}
VQ_LAYER_BUILTIN(F_LayerTileGetY) {
    GetField(result, argc, args, "layer_tile_get_y", [](const CLayerTileElement& t) { return double(t.m_y); });
}
// The flag leaves as a number, 1 or 0, so that -1 still marks a missing tile.
VQ_LAYER_BUILTIN(F_LayerTileGetVisible) {
    GetField(result, argc, args, "layer_tile_get_visible",
             [](const CLayerTileElement& t) { return t.m_tileVisible ? 1.0 : 0.0; });
}

VQ_LAYER_BUILTIN(F_LayerTileGetRegion) {
    SetReal(result, -1);
    if (!CountIsText(argc, 1, "layer_tile_get_region() - wrong number of arguments")) return;
    CLayerTileElement* t = Tile(args);
    if (t == nullptr) return;
    // The -1 gives way to an array only after the tile is found, so a caller can tell failure by
    // the kind of the result.
    SetNewArray(result);
    for (const int32_t v : {t->m_xo, t->m_yo, t->m_w, t->m_h}) {
        RValue n{};
        n.kind = VALUE_REAL;
        n.val = v;
        AppendToArray(result, n);
    }
}
