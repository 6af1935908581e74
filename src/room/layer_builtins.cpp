// The rules every layer built-in shares and the registration table of all of
// them (CLayerManager::InitLayerFunctions), in the order the game code expects.
#include "room/layer_builtins.h"

#include "core/arguments.h"
#include "core/array.h"
#include "core/builtin_function.h"
#include "core/error.h"
#include "core/ref_names.h"
#include "room/room.h"
#include "room/run_room.h"
#include "sprite/font_builtins.h"
#include "vm/function_registry.h"

#include <strings.h>

namespace layerfn {

void SetReal(RValue& result, double value) {
    FREE_RValue(&result);
    result.val = value;
    result.flags = 0;
    result.kind = VALUE_REAL;
}

void SetBool(RValue& result, bool value) { SetReal(result, value ? 1.0 : 0.0); }

void SetRef(RValue& result, uint32_t type, int32_t index) {
    FREE_RValue(&result);
    result.v64 = MakeRef(type, index);
    result.flags = 0;
    result.kind = VALUE_REF;
}

void SetLayerRef(RValue& result, int32_t id) { SetRef(result, REFID_LAYER, id); }

void SetUndefined(RValue& result) {
    FREE_RValue(&result);
    result.v64 = 0;
    result.flags = 0;
    result.kind = VALUE_UNDEFINED;
}

void SetNewArray(RValue& result) {
    FREE_RValue(&result);
    RefDynamicArrayOfRValue* arr = ARRAY_RefAlloc();
    arr->m_Owner = g_CurrentArrayOwner;
    result.pRefArray = arr;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
}

void AppendToArray(RValue& array, RValue value) {
    SET_RValue_Array(&array, &value, nullptr, Array_GetLength(array.pRefArray));
    FREE_RValue(&value);
}

bool CountIs(int argc, int wanted, const char* name) {
    if (argc == wanted) return true;
    ZZError("%s() - wrong number of arguments", name);
    return false;
}

CRoom* TargetRoom() { return CLayerManager::GetTargetRoomObj(); }

CLayer* LayerArg(CRoom* room, RValue* args, int index) {
    if (KindOf(args[index]) == VALUE_STRING) {
        const char* name = ZZGetString(args, index);
        return room != nullptr ? CLayerManager::GetLayerFromName(room, name) : nullptr;
    }
    // Any ref of another type, undefined and structs raise the reader's error.
    const int32_t id = ZZGetRef(args, index, REFID_LAYER, 0, static_cast<void* const*>(nullptr), true, false);
    return room != nullptr ? CLayerManager::GetLayerFromID(room, id) : nullptr;
}

CLayerElementBase* FindElement(CRoom* room, int32_t id, int32_t kind) {
    CLayerElementBase* e = CLayerManager::GetElementFromID(room, id);
    return e != nullptr && e->m_type == kind ? e : nullptr;
}

CLayerElementBase* LayerElementWithId(const CLayer* layer, int32_t id) {
    if (layer == nullptr) return nullptr;
    for (CLayerElementBase* e = layer->m_elements.m_pFirst; e != nullptr; e = e->m_pNext)
        if (e->m_id == id) return e;
    return nullptr;
}

CLayerElementBase* LayerElementByLayerName(const CLayer* layer, int32_t kind) {
    if (layer == nullptr) return nullptr;
    if (layer->m_pName != nullptr) {
        for (CLayerElementBase* e = layer->m_elements.m_pFirst; e != nullptr; e = e->m_pNext) {
            if (e->m_pName == nullptr || strcasecmp(e->m_pName, layer->m_pName) != 0) continue;
            if (e->m_type == kind) return e;
            break;
        }
    }
    for (CLayerElementBase* e = layer->m_elements.m_pLast; e != nullptr; e = e->m_pPrev)
        if (e->m_type == kind) return e;
    return nullptr;
}

int32_t AddScriptElement(CRoom* room, CLayer* layer, CLayerElementBase* element) {
    element->m_id = CLayerManager::m_CurrentElementID++;
    CLayerManager::AddElementToLayer(room, layer, element, false);
    if (room == Run_Room) CLayerManager::BuildElementRuntimeData(room, layer, element);
    return element->m_id;
}

void DestroyElement(RValue& result, int argc, RValue* args, const char* name) {
    SetReal(result, -1);
    if (!CountIs(argc, 1, name)) return;
    CRoom* room = TargetRoom();
    const int32_t id = ZZGetInt32(args, 0);
    if (room == nullptr) return;
    if (room == Run_Room) {
        // Stays on its layer, marked, until the next list update removes it.
        CLayerManager::QueueElementForDeletion(CLayerManager::GetElementFromID(room, id));
        return;
    }
    CLayerManager::RemoveElement(room, id, true, false, true);
}

}  // namespace layerfn

// ---- handlers of each family (their own files) ----
// layers (layer_layers_builtins.cpp)
VQ_LAYER_BUILTIN(F_LayerGetId);
VQ_LAYER_BUILTIN(F_LayerGetIdAtDepth);
VQ_LAYER_BUILTIN(F_LayerGetDepth);
VQ_LAYER_BUILTIN(F_LayerCreate);
VQ_LAYER_BUILTIN(F_LayerDestroy);
VQ_LAYER_BUILTIN(F_LayerDestroyInstances);
VQ_LAYER_BUILTIN(F_LayerAddInstance);
VQ_LAYER_BUILTIN(F_LayerHasInstance);
VQ_LAYER_BUILTIN(F_LayerSetVisible);
VQ_LAYER_BUILTIN(F_LayerGetVisible);
VQ_LAYER_BUILTIN(F_LayerExists);
VQ_LAYER_BUILTIN(F_LayerX);
VQ_LAYER_BUILTIN(F_LayerY);
VQ_LAYER_BUILTIN(F_LayerGetX);
VQ_LAYER_BUILTIN(F_LayerGetY);
VQ_LAYER_BUILTIN(F_LayerHspeed);
VQ_LAYER_BUILTIN(F_LayerVspeed);
VQ_LAYER_BUILTIN(F_LayerGetHspeed);
VQ_LAYER_BUILTIN(F_LayerGetVspeed);
VQ_LAYER_BUILTIN(F_LayerGetFlexpanelNode);
VQ_LAYER_BUILTIN(F_LayerScriptBegin);
VQ_LAYER_BUILTIN(F_LayerScriptEnd);
VQ_LAYER_BUILTIN(F_LayerShader);
VQ_LAYER_BUILTIN(F_LayerGetScriptBegin);
VQ_LAYER_BUILTIN(F_LayerGetScriptEnd);
VQ_LAYER_BUILTIN(F_LayerGetShader);
VQ_LAYER_BUILTIN(F_InstanceActivateLayer);
VQ_LAYER_BUILTIN(F_InstanceDeactivateLayer);
// background elements (layer_background_builtins.cpp)
VQ_LAYER_BUILTIN(F_LayerBackgroundGetId);
VQ_LAYER_BUILTIN(F_LayerBackgroundExists);
VQ_LAYER_BUILTIN(F_LayerBackgroundCreate);
VQ_LAYER_BUILTIN(F_LayerBackgroundDestroy);
VQ_LAYER_BUILTIN(F_LayerBackgroundVisible);
VQ_LAYER_BUILTIN(F_LayerBackgroundHtiled);
VQ_LAYER_BUILTIN(F_LayerBackgroundVtiled);
VQ_LAYER_BUILTIN(F_LayerBackgroundXscale);
VQ_LAYER_BUILTIN(F_LayerBackgroundYscale);
VQ_LAYER_BUILTIN(F_LayerBackgroundStretch);
VQ_LAYER_BUILTIN(F_LayerBackgroundBlend);
VQ_LAYER_BUILTIN(F_LayerBackgroundAlpha);
VQ_LAYER_BUILTIN(F_LayerBackgroundIndex);
VQ_LAYER_BUILTIN(F_LayerBackgroundSpeed);
VQ_LAYER_BUILTIN(F_LayerBackgroundSprite);
VQ_LAYER_BUILTIN(F_LayerBackgroundGetVisible);
VQ_LAYER_BUILTIN(F_LayerBackgroundGetSprite);
VQ_LAYER_BUILTIN(F_LayerBackgroundGetHtiled);
VQ_LAYER_BUILTIN(F_LayerBackgroundGetVtiled);
VQ_LAYER_BUILTIN(F_LayerBackgroundGetXscale);
VQ_LAYER_BUILTIN(F_LayerBackgroundGetYscale);
VQ_LAYER_BUILTIN(F_LayerBackgroundGetStretch);
VQ_LAYER_BUILTIN(F_LayerBackgroundGetBlend);
VQ_LAYER_BUILTIN(F_LayerBackgroundGetAlpha);
VQ_LAYER_BUILTIN(F_LayerBackgroundGetIndex);
VQ_LAYER_BUILTIN(F_LayerBackgroundGetSpeed);
// sprite elements (layer_sprite_builtins.cpp)
VQ_LAYER_BUILTIN(F_LayerSpriteGetId);
VQ_LAYER_BUILTIN(F_LayerSpriteExists);
VQ_LAYER_BUILTIN(F_LayerSpriteCreate);
VQ_LAYER_BUILTIN(F_LayerSpriteDestroy);
VQ_LAYER_BUILTIN(F_LayerSpriteChange);
VQ_LAYER_BUILTIN(F_LayerSpriteIndex);
VQ_LAYER_BUILTIN(F_LayerSpriteSpeed);
VQ_LAYER_BUILTIN(F_LayerSpriteXscale);
VQ_LAYER_BUILTIN(F_LayerSpriteYscale);
VQ_LAYER_BUILTIN(F_LayerSpriteAngle);
VQ_LAYER_BUILTIN(F_LayerSpriteBlend);
VQ_LAYER_BUILTIN(F_LayerSpriteAlpha);
VQ_LAYER_BUILTIN(F_LayerSpriteX);
VQ_LAYER_BUILTIN(F_LayerSpriteY);
VQ_LAYER_BUILTIN(F_LayerSpriteGetSprite);
VQ_LAYER_BUILTIN(F_LayerSpriteGetIndex);
VQ_LAYER_BUILTIN(F_LayerSpriteGetSpeed);
VQ_LAYER_BUILTIN(F_LayerSpriteGetXscale);
VQ_LAYER_BUILTIN(F_LayerSpriteGetYscale);
VQ_LAYER_BUILTIN(F_LayerSpriteGetAngle);
VQ_LAYER_BUILTIN(F_LayerSpriteGetBlend);
VQ_LAYER_BUILTIN(F_LayerSpriteGetAlpha);
VQ_LAYER_BUILTIN(F_LayerSpriteGetX);
VQ_LAYER_BUILTIN(F_LayerSpriteGetY);
// tilemaps (layer_tilemap_builtins.cpp)
VQ_LAYER_BUILTIN(F_LayerTilemapGetId);
VQ_LAYER_BUILTIN(F_LayerTilemapExists);
VQ_LAYER_BUILTIN(F_LayerTilemapGetColmask);
VQ_LAYER_BUILTIN(F_LayerTilemapSetColmask);
VQ_LAYER_BUILTIN(F_LayerTilemapCreate);
VQ_LAYER_BUILTIN(F_LayerTilemapDestroy);
VQ_LAYER_BUILTIN(F_TilemapTileset);
VQ_LAYER_BUILTIN(F_TilemapX);
VQ_LAYER_BUILTIN(F_TilemapY);
VQ_LAYER_BUILTIN(F_TilemapSet);
VQ_LAYER_BUILTIN(F_TilemapSetAtPixel);
VQ_LAYER_BUILTIN(F_TilemapGetTileset);
VQ_LAYER_BUILTIN(F_TilemapGetTileWidth);
VQ_LAYER_BUILTIN(F_TilemapGetTileHeight);
VQ_LAYER_BUILTIN(F_TilemapGetWidth);
VQ_LAYER_BUILTIN(F_TilemapGetHeight);
VQ_LAYER_BUILTIN(F_TilemapSetWidth);
VQ_LAYER_BUILTIN(F_TilemapSetHeight);
VQ_LAYER_BUILTIN(F_TilemapGetX);
VQ_LAYER_BUILTIN(F_TilemapGetY);
VQ_LAYER_BUILTIN(F_TilemapGet);
VQ_LAYER_BUILTIN(F_TilemapGetAtPixel);
VQ_LAYER_BUILTIN(F_TilemapGetCellXAtPixel);
VQ_LAYER_BUILTIN(F_TilemapGetCellYAtPixel);
VQ_LAYER_BUILTIN(F_TilemapClear);
VQ_LAYER_BUILTIN(F_DrawTilemap);
VQ_LAYER_BUILTIN(F_DrawTile);
VQ_LAYER_BUILTIN(F_TilemapSetGlobalMask);
VQ_LAYER_BUILTIN(F_TilemapGetGlobalMask);
VQ_LAYER_BUILTIN(F_TilemapSetMask);
VQ_LAYER_BUILTIN(F_TilemapGetMask);
VQ_LAYER_BUILTIN(F_TilemapGetFrame);

namespace {

// ---- stand-ins for the families this build does not have yet ----
// Each raises a script error that names the missing family; none answers.

void Missing(const char* family) {
    ZZError("%s: %s built-ins are not available yet", GetFunctionName(g_pFunction), family);
}

VQ_LAYER_BUILTIN(F_PendingLayerQuery) { Missing("layer query and element operation"); }
VQ_LAYER_BUILTIN(F_PendingTilesetInfo) { Missing("tileset information"); }
VQ_LAYER_BUILTIN(F_PendingTileData) { Missing("tile data"); }
VQ_LAYER_BUILTIN(F_PendingTileElement) { Missing("tile element"); }
VQ_LAYER_BUILTIN(F_PendingInstanceSequenceElement) { Missing("instance and sequence element"); }
VQ_LAYER_BUILTIN(F_PendingParticleElement) { Missing("particle system element"); }
VQ_LAYER_BUILTIN(F_PendingTextElement) { Missing("text element"); }

struct Row {
    const char* name;
    PFUNC_BUILTIN handler;
    int argc;
};

// Every layer, element, tilemap and tile built-in, in registration order.
const Row kLayerFunctions[] = {
    // ---- layers ----
    {"layer_get_id", F_LayerGetId, 1},
    {"layer_get_id_at_depth", F_LayerGetIdAtDepth, 1},
    {"layer_get_depth", F_LayerGetDepth, 1},
    {"layer_create", F_LayerCreate, 2},
    {"layer_destroy", F_LayerDestroy, 1},
    {"layer_destroy_instances", F_LayerDestroyInstances, 1},
    {"layer_add_instance", F_LayerAddInstance, 2},
    {"layer_has_instance", F_LayerHasInstance, 2},
    {"layer_set_visible", F_LayerSetVisible, 2},
    {"layer_get_visible", F_LayerGetVisible, 1},
    {"layer_exists", F_LayerExists, 1},
    {"layer_x", F_LayerX, 2},
    {"layer_y", F_LayerY, 2},
    {"layer_get_x", F_LayerGetX, 1},
    {"layer_get_y", F_LayerGetY, 1},
    {"layer_hspeed", F_LayerHspeed, 2},
    {"layer_vspeed", F_LayerVspeed, 2},
    {"layer_get_hspeed", F_LayerGetHspeed, 1},
    {"layer_get_vspeed", F_LayerGetVspeed, 1},
    {"layer_get_flexpanel_node", F_LayerGetFlexpanelNode, 1},
    {"layer_script_begin", F_LayerScriptBegin, 2},
    {"layer_script_end", F_LayerScriptEnd, 2},
    {"layer_shader", F_LayerShader, 2},
    {"layer_get_script_begin", F_LayerGetScriptBegin, 1},
    {"layer_get_script_end", F_LayerGetScriptEnd, 1},
    {"layer_get_shader", F_LayerGetShader, 1},
    // ---- layer queries and element operations ----
    {"layer_set_target_room", F_PendingLayerQuery, 1},
    {"layer_get_target_room", F_PendingLayerQuery, 0},
    {"layer_reset_target_room", F_PendingLayerQuery, 0},
    {"layer_get_all", F_PendingLayerQuery, 0},
    {"layer_get_all_elements", F_PendingLayerQuery, 1},
    {"layer_get_name", F_PendingLayerQuery, 1},
    {"layer_depth", F_PendingLayerQuery, 2},
    {"layer_get_element_layer", F_PendingLayerQuery, 1},
    {"layer_get_element_type", F_PendingLayerQuery, 1},
    {"layer_element_move", F_PendingLayerQuery, 2},
    {"layer_force_draw_depth", F_PendingLayerQuery, 2},
    {"layer_is_draw_depth_forced", F_PendingLayerQuery, 0},
    {"layer_get_forced_depth", F_PendingLayerQuery, 0},
    {"layer_get_type", F_PendingLayerQuery, 1},
    // ---- background elements ----
    {"layer_background_get_id", F_LayerBackgroundGetId, 1},
    {"layer_background_exists", F_LayerBackgroundExists, 2},
    {"layer_background_create", F_LayerBackgroundCreate, 2},
    {"layer_background_destroy", F_LayerBackgroundDestroy, 1},
    {"layer_background_visible", F_LayerBackgroundVisible, 2},
    {"layer_background_htiled", F_LayerBackgroundHtiled, 2},
    {"layer_background_vtiled", F_LayerBackgroundVtiled, 2},
    {"layer_background_xscale", F_LayerBackgroundXscale, 2},
    {"layer_background_yscale", F_LayerBackgroundYscale, 2},
    {"layer_background_stretch", F_LayerBackgroundStretch, 2},
    {"layer_background_blend", F_LayerBackgroundBlend, 2},
    {"layer_background_alpha", F_LayerBackgroundAlpha, 2},
    {"layer_background_index", F_LayerBackgroundIndex, 2},
    {"layer_background_speed", F_LayerBackgroundSpeed, 2},
    {"layer_background_sprite", F_LayerBackgroundSprite, 2},
    {"layer_background_change", F_LayerBackgroundSprite, 2},
    {"layer_background_get_visible", F_LayerBackgroundGetVisible, 1},
    {"layer_background_get_sprite", F_LayerBackgroundGetSprite, 1},
    {"layer_background_get_htiled", F_LayerBackgroundGetHtiled, 1},
    {"layer_background_get_vtiled", F_LayerBackgroundGetVtiled, 1},
    {"layer_background_get_xscale", F_LayerBackgroundGetXscale, 1},
    {"layer_background_get_yscale", F_LayerBackgroundGetYscale, 1},
    {"layer_background_get_stretch", F_LayerBackgroundGetStretch, 1},
    {"layer_background_get_blend", F_LayerBackgroundGetBlend, 1},
    {"layer_background_get_alpha", F_LayerBackgroundGetAlpha, 1},
    {"layer_background_get_index", F_LayerBackgroundGetIndex, 1},
    {"layer_background_get_speed", F_LayerBackgroundGetSpeed, 1},
    // ---- sprite elements ----
    {"layer_sprite_get_id", F_LayerSpriteGetId, 2},
    {"layer_sprite_exists", F_LayerSpriteExists, 2},
    {"layer_sprite_create", F_LayerSpriteCreate, 4},
    {"layer_sprite_destroy", F_LayerSpriteDestroy, 1},
    {"layer_sprite_change", F_LayerSpriteChange, 2},
    {"layer_sprite_index", F_LayerSpriteIndex, 2},
    {"layer_sprite_speed", F_LayerSpriteSpeed, 2},
    {"layer_sprite_xscale", F_LayerSpriteXscale, 2},
    {"layer_sprite_yscale", F_LayerSpriteYscale, 2},
    {"layer_sprite_angle", F_LayerSpriteAngle, 2},
    {"layer_sprite_blend", F_LayerSpriteBlend, 2},
    {"layer_sprite_alpha", F_LayerSpriteAlpha, 2},
    {"layer_sprite_x", F_LayerSpriteX, 2},
    {"layer_sprite_y", F_LayerSpriteY, 2},
    {"layer_sprite_get_sprite", F_LayerSpriteGetSprite, 1},
    {"layer_sprite_get_index", F_LayerSpriteGetIndex, 1},
    {"layer_sprite_get_speed", F_LayerSpriteGetSpeed, 1},
    {"layer_sprite_get_xscale", F_LayerSpriteGetXscale, 1},
    {"layer_sprite_get_yscale", F_LayerSpriteGetYscale, 1},
    {"layer_sprite_get_angle", F_LayerSpriteGetAngle, 1},
    {"layer_sprite_get_blend", F_LayerSpriteGetBlend, 1},
    {"layer_sprite_get_alpha", F_LayerSpriteGetAlpha, 1},
    {"layer_sprite_get_x", F_LayerSpriteGetX, 1},
    {"layer_sprite_get_y", F_LayerSpriteGetY, 1},
    // ---- instance activation by layer ----
    {"instance_activate_layer", F_InstanceActivateLayer, 1},
    {"instance_deactivate_layer", F_InstanceDeactivateLayer, 1},
    // ---- tilemaps ----
    {"layer_tilemap_get_id", F_LayerTilemapGetId, 1},
    {"layer_tilemap_exists", F_LayerTilemapExists, 2},
    {"layer_tilemap_get_colmask", F_LayerTilemapGetColmask, 1},
    {"layer_tilemap_set_colmask", F_LayerTilemapSetColmask, 2},
    {"layer_tilemap_create", F_LayerTilemapCreate, 6},
    {"layer_tilemap_destroy", F_LayerTilemapDestroy, 1},
    {"tilemap_tileset", F_TilemapTileset, 2},
    {"tilemap_x", F_TilemapX, 2},
    {"tilemap_y", F_TilemapY, 2},
    {"tilemap_set", F_TilemapSet, 4},
    {"tilemap_set_at_pixel", F_TilemapSetAtPixel, 4},
    // ---- tileset information ----
    {"tileset_get_texture", F_TilesetGetTexture, 1},
    {"tileset_get_uvs", F_PendingTilesetInfo, 1},
    {"tileset_get_name", F_PendingTilesetInfo, 1},
    {"tileset_get_info", F_PendingTilesetInfo, 1},
    // ---- tilemaps, continued ----
    {"tilemap_get_tileset", F_TilemapGetTileset, 1},
    {"tilemap_get_tile_width", F_TilemapGetTileWidth, 1},
    {"tilemap_get_tile_height", F_TilemapGetTileHeight, 1},
    {"tilemap_get_width", F_TilemapGetWidth, 1},
    {"tilemap_get_height", F_TilemapGetHeight, 1},
    {"tilemap_set_width", F_TilemapSetWidth, 2},
    {"tilemap_set_height", F_TilemapSetHeight, 2},
    {"tilemap_get_x", F_TilemapGetX, 1},
    {"tilemap_get_y", F_TilemapGetY, 1},
    {"tilemap_get", F_TilemapGet, 3},
    {"tilemap_get_at_pixel", F_TilemapGetAtPixel, 3},
    {"tilemap_get_cell_x_at_pixel", F_TilemapGetCellXAtPixel, 3},
    {"tilemap_get_cell_y_at_pixel", F_TilemapGetCellYAtPixel, 3},
    {"tilemap_clear", F_TilemapClear, 2},
    {"draw_tilemap", F_DrawTilemap, 3},
    {"draw_tile", F_DrawTile, 5},
    {"tilemap_set_global_mask", F_TilemapSetGlobalMask, 1},
    {"tilemap_get_global_mask", F_TilemapGetGlobalMask, 0},
    {"tilemap_set_mask", F_TilemapSetMask, 2},
    {"tilemap_get_mask", F_TilemapGetMask, 1},
    {"tilemap_get_frame", F_TilemapGetFrame, 1},
    // ---- tile data ----
    {"tile_set_empty", F_PendingTileData, 1},
    {"tile_set_index", F_PendingTileData, 2},
    {"tile_set_flip", F_PendingTileData, 2},
    {"tile_set_mirror", F_PendingTileData, 2},
    {"tile_set_rotate", F_PendingTileData, 2},
    {"tile_get_empty", F_PendingTileData, 1},
    {"tile_get_index", F_PendingTileData, 1},
    {"tile_get_flip", F_PendingTileData, 1},
    {"tile_get_mirror", F_PendingTileData, 1},
    {"tile_get_rotate", F_PendingTileData, 1},
    // ---- tile elements ----
    {"layer_tile_exists", F_PendingTileElement, 2},
    {"layer_tile_create", F_PendingTileElement, 8},
    {"layer_tile_destroy", F_PendingTileElement, 1},
    {"layer_tile_change", F_PendingTileElement, 2},
    {"layer_tile_xscale", F_PendingTileElement, 2},
    {"layer_tile_yscale", F_PendingTileElement, 2},
    {"layer_tile_blend", F_PendingTileElement, 2},
    {"layer_tile_alpha", F_PendingTileElement, 2},
    {"layer_tile_x", F_PendingTileElement, 2},
    {"layer_tile_y", F_PendingTileElement, 2},
    {"layer_tile_region", F_PendingTileElement, 5},
    {"layer_tile_visible", F_PendingTileElement, 2},
    {"layer_tile_get_sprite", F_PendingTileElement, 1},
    {"layer_tile_get_xscale", F_PendingTileElement, 1},
    {"layer_tile_get_yscale", F_PendingTileElement, 1},
    {"layer_tile_get_blend", F_PendingTileElement, 1},
    {"layer_tile_get_alpha", F_PendingTileElement, 1},
    {"layer_tile_get_x", F_PendingTileElement, 1},
    {"layer_tile_get_y", F_PendingTileElement, 1},
    {"layer_tile_get_region", F_PendingTileElement, 1},
    {"layer_tile_get_visible", F_PendingTileElement, 1},
    // ---- instance and sequence elements ----
    {"layer_instance_get_instance", F_PendingInstanceSequenceElement, 1},
    {"layer_sequence_create", F_PendingInstanceSequenceElement, 4},
    {"layer_sequence_destroy", F_PendingInstanceSequenceElement, 1},
    {"layer_sequence_exists", F_PendingInstanceSequenceElement, 2},
    {"layer_sequence_x", F_PendingInstanceSequenceElement, 2},
    {"layer_sequence_y", F_PendingInstanceSequenceElement, 2},
    {"layer_sequence_angle", F_PendingInstanceSequenceElement, 2},
    {"layer_sequence_xscale", F_PendingInstanceSequenceElement, 2},
    {"layer_sequence_yscale", F_PendingInstanceSequenceElement, 2},
    {"layer_sequence_headpos", F_PendingInstanceSequenceElement, 2},
    {"layer_sequence_headdir", F_PendingInstanceSequenceElement, 2},
    {"layer_sequence_pause", F_PendingInstanceSequenceElement, 1},
    {"layer_sequence_play", F_PendingInstanceSequenceElement, 1},
    {"layer_sequence_speedscale", F_PendingInstanceSequenceElement, 2},
    {"layer_sequence_get_x", F_PendingInstanceSequenceElement, 1},
    {"layer_sequence_get_y", F_PendingInstanceSequenceElement, 1},
    {"layer_sequence_get_angle", F_PendingInstanceSequenceElement, 1},
    {"layer_sequence_get_xscale", F_PendingInstanceSequenceElement, 1},
    {"layer_sequence_get_yscale", F_PendingInstanceSequenceElement, 1},
    {"layer_sequence_get_headpos", F_PendingInstanceSequenceElement, 1},
    {"layer_sequence_get_headdir", F_PendingInstanceSequenceElement, 1},
    {"layer_sequence_get_sequence", F_PendingInstanceSequenceElement, 1},
    {"layer_sequence_get_instance", F_PendingInstanceSequenceElement, 1},
    {"layer_sequence_is_paused", F_PendingInstanceSequenceElement, 1},
    {"layer_sequence_is_finished", F_PendingInstanceSequenceElement, 1},
    {"layer_sequence_get_speedscale", F_PendingInstanceSequenceElement, 1},
    {"layer_sequence_get_length", F_PendingInstanceSequenceElement, 1},
    {"sequence_instance_exists", F_PendingInstanceSequenceElement, 1},
    // ---- particle system elements ----
    {"layer_particle_xscale", F_PendingParticleElement, 2},
    {"layer_particle_yscale", F_PendingParticleElement, 2},
    {"layer_particle_angle", F_PendingParticleElement, 2},
    {"layer_particle_blend", F_PendingParticleElement, 2},
    {"layer_particle_alpha", F_PendingParticleElement, 2},
    {"layer_particle_x", F_PendingParticleElement, 2},
    {"layer_particle_y", F_PendingParticleElement, 2},
    {"layer_particle_get_id", F_PendingParticleElement, 2},
    {"layer_particle_get_instance", F_PendingParticleElement, 1},
    {"layer_particle_get_system", F_PendingParticleElement, 1},
    {"layer_particle_get_xscale", F_PendingParticleElement, 1},
    {"layer_particle_get_yscale", F_PendingParticleElement, 1},
    {"layer_particle_get_angle", F_PendingParticleElement, 1},
    {"layer_particle_get_blend", F_PendingParticleElement, 1},
    {"layer_particle_get_alpha", F_PendingParticleElement, 1},
    {"layer_particle_get_x", F_PendingParticleElement, 1},
    {"layer_particle_get_y", F_PendingParticleElement, 1},
    // ---- text elements ----
    {"layer_text_get_id", F_PendingTextElement, 2},
    {"layer_text_exists", F_PendingTextElement, 2},
    {"layer_text_create", F_PendingTextElement, 5},
    {"layer_text_destroy", F_PendingTextElement, 1},
    {"layer_text_x", F_PendingTextElement, 2},
    {"layer_text_y", F_PendingTextElement, 2},
    {"layer_text_angle", F_PendingTextElement, 2},
    {"layer_text_xscale", F_PendingTextElement, 2},
    {"layer_text_yscale", F_PendingTextElement, 2},
    {"layer_text_blend", F_PendingTextElement, 2},
    {"layer_text_alpha", F_PendingTextElement, 2},
    {"layer_text_font", F_PendingTextElement, 2},
    {"layer_text_xorigin", F_PendingTextElement, 2},
    {"layer_text_yorigin", F_PendingTextElement, 2},
    {"layer_text_origin", F_PendingTextElement, 2},
    {"layer_text_text", F_PendingTextElement, 2},
    {"layer_text_halign", F_PendingTextElement, 2},
    {"layer_text_valign", F_PendingTextElement, 2},
    {"layer_text_charspacing", F_PendingTextElement, 2},
    {"layer_text_linespacing", F_PendingTextElement, 2},
    {"layer_text_paragraphspacing", F_PendingTextElement, 2},
    {"layer_text_framew", F_PendingTextElement, 2},
    {"layer_text_frameh", F_PendingTextElement, 2},
    {"layer_text_wrap", F_PendingTextElement, 2},
    {"layer_text_wrapmode", F_PendingTextElement, 2},
    {"layer_text_get_x", F_PendingTextElement, 1},
    {"layer_text_get_y", F_PendingTextElement, 1},
    {"layer_text_get_xscale", F_PendingTextElement, 1},
    {"layer_text_get_yscale", F_PendingTextElement, 1},
    {"layer_text_get_angle", F_PendingTextElement, 1},
    {"layer_text_get_blend", F_PendingTextElement, 1},
    {"layer_text_get_alpha", F_PendingTextElement, 1},
    {"layer_text_get_font", F_PendingTextElement, 1},
    {"layer_text_get_xorigin", F_PendingTextElement, 1},
    {"layer_text_get_yorigin", F_PendingTextElement, 1},
    {"layer_text_get_origin", F_PendingTextElement, 1},
    {"layer_text_get_text", F_PendingTextElement, 1},
    {"layer_text_get_halign", F_PendingTextElement, 1},
    {"layer_text_get_valign", F_PendingTextElement, 1},
    {"layer_text_get_charspacing", F_PendingTextElement, 1},
    {"layer_text_get_linespacing", F_PendingTextElement, 1},
    {"layer_text_get_paragraphspacing", F_PendingTextElement, 1},
    {"layer_text_get_framew", F_PendingTextElement, 1},
    {"layer_text_get_frameh", F_PendingTextElement, 1},
    {"layer_text_get_wrap", F_PendingTextElement, 1},
    {"layer_text_get_wrapmode", F_PendingTextElement, 1},
};

}  // namespace

void CLayerManager::InitLayerFunctions() {
    for (const Row& row : kLayerFunctions) Function_Add(row.name, row.handler, row.argc, true);
}
