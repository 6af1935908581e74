/*
 * Registers the built-in functions of the asset families under their script names and implements
 * the few that belong to no single family. InitResourceFunctions walks one constant table and
 * hands its rows to the function registry; the handlers for sprites, paths, rooms and the rest
 * come from their own modules. The lookup handlers here turn names into typed asset references,
 * and references back into plain numbers, through ResourceGetTypeIndex and ResourceList. They put
 * a default into the result before their early exits, so a failed lookup still returns a defined
 * value: -1, or an empty array.
 */
#include "runner/resource_builtins.h"

#include "core/arguments.h"
#include "core/array.h"
#include "core/builtin_args.h"
#include "core/builtin_function.h"
#include "core/error.h"
#include "core/ref_names.h"
#include "instance/object_builtins.h"
#include "instance/path_builtins.h"
#include "instance/timeline_builtins.h"
#include "room/effect_builtins.h"
#include "room/room_asset_builtins.h"
#include "runner/resources.h"
#include "runner/tag_builtins.h"
#include "sequence/sequence_builtins.h"
#include "sprite/sprite_asset_builtins.h"
#include "texture/texture_group_builtins.h"
#include "vm/function_registry.h"
#include "vm/script.h"

#include <iterator>
#include <vector>

namespace {

// Sets the value, flags and kind together, so whatever the result held before cannot show through
// as a stale kind or flag. Handlers call it first with their failure value and overwrite that on
// success.
void SetReal(RValue& result, double value) {
    result.val = value;
    result.flags = 0;
    result.kind = VALUE_REAL;
}


// ---- resource stubs ----

// The caches these sizes were for do not exist; the call does nothing.
void F_SpriteSetCacheSize(RValue& result, CInstance*, CInstance*, int, RValue*) { SetReal(result, 0.0); }

// Checks its two arguments and answers 0 whatever they are. The result is set before the checks,
// so it is already a valid real if one of them reports an error.
void F_SpriteGetTPE(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, 0.0);
    FixedArgs<2> a(args, argc);
    std::vector<int32_t> sprites;
    ResourceList(ASSET_SPRITE, sprites);
    // One past the last listed index is a bound on indices, not the number of sprites: a list of
    // 0, 1 and 4 would give 5. The empty case is tested first because back() on an empty vector is
    // undefined. The sprite row of kFamilies has no list function, so ResourceList leaves the
    // vector empty and the bound is 0.
    const int32_t count = sprites.empty() ? 0 : sprites.back() + 1;
    // The returned index is dropped; the call is made for its check of the first argument against
    // the bound.
    ZZGetRef(a.get(), 0, REFID_SPRITE, count, static_cast<void* const*>(nullptr), false, false);
    // The second argument may hold a real, either integer kind or a bool. Other kinds, strings and
    // references among them, raise the error, which gives the argument's position counted from 0.
    const uint32_t kind = KindOf(a.get()[1]);
    if (kind != VALUE_REAL && kind != VALUE_INT32 && kind != VALUE_INT64 && kind != VALUE_BOOL)
        ZZError("%s argument %d should be a Real!", GetFunctionName(g_pFunction), 1);
}

// A reference's type word carries the family in its top byte and the asset type in its low byte.
// 0x01000003 shifted right by 24 gives 1, so it is an asset reference, here to a room (type 3);
// 0x02000003 gives 2 and is refused. The kind is tested first because v64 holds a reference only
// for VALUE_REF.
bool IsAssetRef(const RValue& v) { return KindOf(v) == VALUE_REF && (RefTypeOf(v.v64) >> 24) == 1; }

}  // namespace

// ---- asset lookup ----

void F_AssetGetIndex(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // This -1 is the answer for an unknown name and for a reference that is not to an asset.
    SetReal(result, -1.0);
    FixedArgs<1> a(args, argc);
    const RValue& v = a.get()[0];
    // A reference is answered here without any name lookup, and as a plain real index, whereas a
    // name yields a reference. A script that passes the result of one call into a second therefore
    // gets the bare number.
    if (KindOf(v) == VALUE_REF) {
        if (IsAssetRef(v)) SetReal(result, RefIndexOf(v.v64));
        return;
    }
    int type = -1;
    // The first match in kLookupOrder wins, so a name shared by an object and a room gives the
    // object. Built-in function names match too, as type 5 (script), after the game's scripts but
    // before rooms, shaders, sequences and animation curves.
    const int index = ResourceGetTypeIndex(ZZGetString(a.get(), 0), &type);
    // On a miss the type is not written and is still -1, so leaving here keeps that value out of
    // the type bits built below.
    if (index < 0) return;
    // The type goes into the low bits beside the family, which is what IsAssetRef and
    // F_AssetGetType take apart again. The kind and flags must be rewritten with it, as the result
    // is still marked as the real -1.
    result.v64 = MakeRef(REF_FAMILY_ASSET | static_cast<uint32_t>(type), index);
    result.flags = 0;
    result.kind = VALUE_REF;
}

// Accepts the same arguments as F_AssetGetIndex and gives the asset type number, or -1 when there
// is none.
void F_AssetGetType(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1.0);
    FixedArgs<1> a(args, argc);
    const RValue& v = a.get()[0];
    if (KindOf(v) == VALUE_REF) {
        // The mask strips the family byte: 0x01000005 becomes 5, ASSET_SCRIPT. The index in the
        // reference is not checked, so the type is reported whether or not the asset still exists.
        if (IsAssetRef(v)) SetReal(result, RefTypeOf(v.v64) & 0xFF);
        return;
    }
    int type = -1;
    // Success is judged by the index, since the type is written only when a name is found.
    if (ResourceGetTypeIndex(ZZGetString(a.get(), 0), &type) >= 0) SetReal(result, type);
}

void F_AssetGetIds(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    const int32_t type = ZZGetInt32(a.get(), 0);
    // The array becomes the result before the type is checked, so a type out of range returns an
    // empty array and not -1. It also has to be in place before the loop, because SET_RValue_Array
    // writes its elements through the result.
    RefDynamicArrayOfRValue* arr = ARRAY_RefAlloc();
    arr->m_Owner = g_CurrentArrayOwner;
    result.pRefArray = arr;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    // Type 12 lies inside the range but stands for no asset kind. Types whose family has no list
    // function, such as sound (2), pass this test and still end with an empty array.
    if (type < 0 || type > 13 || type == ASSET_NONE) return;
    std::vector<int32_t> ids;
    ResourceList(type, ids);
    for (size_t i = 0; i < ids.size(); ++i) {
        RValue ref{};
        ref.v64 = MakeRef(REF_FAMILY_ASSET | static_cast<uint32_t>(type), ids[i]);
        ref.kind = VALUE_REF;
        // The position in the array is separate from the asset index: listed indices 2 and 5 land
        // at positions 0 and 1, so gaps between assets leave no holes.
        SET_RValue_Array(&result, &ref, nullptr, static_cast<int>(i));
    }
}

// ---- the registration table ----

const ResourceFunctionRow g_ResourceFunctions[] = {
    // sprite queries
    {"sprite_exists", F_SpriteExists, 1},
    {"sprite_get_name", F_SpriteGetName, 1},
    {"sprite_get_number", F_SpriteGetNumber, 1},
    {"sprite_get_width", F_SpriteGetWidth, 1},
    {"sprite_get_height", F_SpriteGetHeight, 1},
    {"sprite_get_xoffset", F_SpriteGetXoffset, 1},
    {"sprite_get_yoffset", F_SpriteGetYoffset, 1},
    {"sprite_get_bbox_mode", F_SpriteGetBboxMode, 1},
    {"sprite_get_bbox_left", F_SpriteGetBboxLeft, 1},
    {"sprite_get_bbox_right", F_SpriteGetBboxRight, 1},
    {"sprite_get_bbox_top", F_SpriteGetBboxTop, 1},
    {"sprite_get_bbox_bottom", F_SpriteGetBboxBottom, 1},
    {"sprite_collision_mask", F_SpriteCollisionMask, 9},
    // resource stubs
    {"sprite_set_cache_size", F_SpriteSetCacheSize, 2},
    {"sprite_set_cache_size_ext", F_SpriteSetCacheSize, 3},
    {"font_set_cache_size", F_SpriteSetCacheSize, 2},
    {"sprite_get_tpe", F_SpriteGetTPE, 2},
    // sprite changes and loading
    {"sprite_set_offset", F_SpriteSetOffset, 3},
    {"sprite_set_bbox_mode", F_SpriteSetBboxMode, 2},
    {"sprite_set_bbox", F_SpriteSetBbox, 5},
    {"sprite_set_alpha_from_sprite", F_SpriteSetAlphaFromSprite, 2},
    {"sprite_add", F_SpriteAdd, 6},
    {"sprite_add_ext", F_SpriteAddExt, 5},
    {"sprite_create_from_surface", F_SpriteCreateFromSurface, 9},
    {"sprite_add_from_surface", F_SpriteAddFromSurface, 8},
    {"sprite_replace", F_SpriteReplace, 7},
    {"sprite_save_strip", F_SpriteSaveStrip, 2},
    {"sprite_delete", F_SpriteDelete, 1},
    {"sprite_duplicate", F_SpriteDuplicate, 1},
    {"sprite_assign", F_SpriteAssign, 2},
    {"sprite_merge", F_SpriteMerge, 2},
    {"sprite_save", F_SpriteSave, 3},
    {"sprite_prefetch", F_SpritePrefetch, 1},
    {"sprite_prefetch_multi", F_SpritePrefetchMulti, 1},
    {"sprite_flush", F_SpriteFlush, 1},
    {"sprite_flush_multi", F_SpriteFlushMulti, 1},
    {"sprite_set_speed", F_SpriteSetSpeed, 3},
    {"sprite_get_speed_type", F_SpriteGetSpeedType, 1},
    {"sprite_get_speed", F_SpriteGetSpeed, 1},
    {"sprite_get_nineslice", F_SpriteGetNineslice, 1},
    {"sprite_set_nineslice", F_SpriteSetNineslice, 2},
    {"sprite_nineslice_create", F_SpriteNinesliceCreate, 0},
    // textures and texture groups
    {"texture_is_ready", F_TextureIsReady, 1},
    {"texture_prefetch", F_TexturePrefetch, 1},
    {"texture_flush", F_TextureFlush, 1},
    {"texturegroup_get_textures", F_TextureGroupGetTextures, 1},
    {"texturegroup_get_sprites", F_TextureGroupGetSprites, 1},
    {"texturegroup_get_fonts", F_TextureGroupGetFonts, 1},
    {"texturegroup_get_tilesets", F_TextureGroupGetTilesets, 1},
    {"texturegroup_get_names", F_TextureGroupGetNames, 0},
    {"texturegroup_load", F_TextureGroupLoad, -1},
    {"texturegroup_unload", F_TextureGroupUnload, 1},
    {"texturegroup_get_status", F_TextureGroupGetStatus, 1},
    {"texturegroup_set_mode", F_TextureGroupSetMode, -1},
    {"texturegroup_exists", F_TextureGroupExists, 1},
    {"texture_debug_messages", F_TextureDebugMessages, 1},
    // scripts
    {"script_exists", F_ScriptExists, 1},
    {"script_get_name", F_ScriptGetName, 1},
    {"script_execute", F_ScriptExecute, -1},
    {"script_execute_ext", F_ScriptExecuteExt, -1},
    // paths
    {"path_exists", F_PathExists, 1},
    {"path_get_name", F_PathGetName, 1},
    {"path_get_length", F_PathGetLength, 1},
    {"path_get_kind", F_PathGetKind, 1},
    {"path_get_closed", F_PathGetClosed, 1},
    {"path_get_precision", F_PathGetPrecision, 1},
    {"path_get_number", F_PathGetNumber, 1},
    {"path_get_point_x", F_PathGetPointX, 2},
    {"path_get_point_y", F_PathGetPointY, 2},
    {"path_get_point_speed", F_PathGetPointSpeed, 2},
    {"path_get_x", F_PathGetX, 2},
    {"path_get_y", F_PathGetY, 2},
    {"path_get_speed", F_PathGetSpeed, 2},
    {"path_set_kind", F_PathSetKind, 2},
    {"path_set_closed", F_PathSetClosed, 2},
    {"path_set_precision", F_PathSetPrecision, 2},
    {"path_add", F_PathAdd, 0},
    {"path_duplicate", F_PathDuplicate, 1},
    {"path_assign", F_PathAssign, 2},
    {"path_append", F_PathAppend, 2},
    {"path_delete", F_PathDelete, 1},
    {"path_add_point", F_PathAddPoint, 4},
    {"path_insert_point", F_PathInsertPoint, 5},
    {"path_change_point", F_PathChangePoint, 5},
    {"path_delete_point", F_PathDeletePoint, 2},
    {"path_clear_points", F_PathClearPoints, 1},
    {"path_reverse", F_PathReverse, 1},
    {"path_mirror", F_PathMirror, 1},
    {"path_flip", F_PathFlip, 1},
    {"path_rotate", F_PathRotate, 2},
    {"path_rescale", F_PathRescale, 3},
    {"path_shift", F_PathShift, 3},
    // timelines
    {"timeline_exists", F_TimelineExists, 1},
    {"timeline_get_name", F_TimelineGetName, 1},
    {"timeline_add", F_TimelineAdd, 0},
    {"timeline_delete", F_TimelineDelete, 1},
    {"timeline_moment_clear", F_TimelineMomentClear, 2},
    {"timeline_clear", F_TimelineClear, 1},
    {"timeline_moment_add_script", F_TimelineMomentAddScript, 3},
    {"timeline_size", F_TimelineSize, 1},
    {"timeline_max_moment", F_TimelineMaxMoment, 1},
    // objects
    {"object_exists", F_ObjectExists, 1},
    {"object_get_name", F_ObjectGetName, 1},
    {"object_get_sprite", F_ObjectGetSprite, 1},
    {"object_get_solid", F_ObjectGetSolid, 1},
    {"object_get_visible", F_ObjectGetVisible, 1},
    {"object_get_persistent", F_ObjectGetPersistent, 1},
    {"object_get_mask", F_ObjectGetMask, 1},
    {"object_get_parent", F_ObjectGetParent, 1},
    {"object_get_physics", F_ObjectGetPhysics, 1},
    {"object_is_ancestor", F_ObjectIsAncestor, 2},
    {"object_set_sprite", F_ObjectSetSprite, 2},
    {"object_set_solid", F_ObjectSetSolid, 2},
    {"object_set_visible", F_ObjectSetVisible, 2},
    {"object_set_persistent", F_ObjectSetPersistent, 2},
    {"object_set_mask", F_ObjectSetMask, 2},
    // rooms
    {"room_exists", F_RoomExists, 1},
    {"room_get_name", F_RoomGetName, 1},
    {"room_get_info", F_RoomGetInfo, 1},
    {"room_set_width", F_RoomSetWidth, 2},
    {"room_set_height", F_RoomSetHeight, 2},
    {"room_set_persistent", F_RoomSetPersistent, 2},
    {"room_set_background_color", F_RoomSetBackgroundColour, 3},
    {"room_set_background_colour", F_RoomSetBackgroundColour, 3},
    {"room_set_viewport", F_RoomSetViewport, 7},
    {"room_get_viewport", F_RoomGetViewport, 2},
    {"room_set_view_enabled", F_RoomSetViewEnabled, 2},
    {"room_add", F_RoomAdd, 0},
    {"room_duplicate", F_RoomDuplicate, 1},
    {"room_assign", F_RoomAssign, 2},
    {"room_instance_add", F_RoomInstanceAdd, 4},
    {"room_instance_clear", F_RoomInstanceClear, 1},
    {"room_get_camera", F_RoomGetCamera, 2},
    {"room_set_camera", F_RoomSetCamera, 3},
    // asset lookup
    {"asset_get_index", F_AssetGetIndex, 1},
    {"asset_get_type", F_AssetGetType, 1},
    {"asset_get_ids", F_AssetGetIds, 1},
    // animation curves and sequences
    {"animcurve_get", F_AnimcurveGet, 1},
    {"animcurve_get_channel", F_AnimcurveGetChannel, 2},
    {"animcurve_get_channel_index", F_AnimcurveGetChannelIndex, 2},
    {"animcurve_channel_evaluate", F_AnimcurveChannelEvaluate, 2},
    {"sequence_create", F_SequenceCreate, 0},
    {"sequence_destroy", F_SequenceDestroy, 1},
    {"sequence_get", F_SequenceGet, 1},
    {"sequence_exists", F_SequenceExists, 1},
    {"animcurve_create", F_AnimcurveCreate, 0},
    {"animcurve_destroy", F_AnimcurveDestroy, 1},
    {"animcurve_exists", F_AnimcurveExists, 1},
    {"animcurve_channel_new", F_AnimcurveChannelNew, 0},
    {"animcurve_point_new", F_AnimcurvePointNew, 0},
    {"sequence_keyframe_new", F_SequenceKeyframeNew, 1},
    {"sequence_keyframedata_new", F_SequenceKeyframedataNew, 1},
    {"sequence_track_new", F_SequenceTrackNew, 1},
    {"sequence_get_objects", F_SequenceGetObjects, 1},
    {"sequence_instance_override_object", F_SequenceInstanceOverrideObject, 3},
    // effects and layer effects
    {"fx_create", F_FXCreate, 1},
    {"fx_get_name", F_FXGetName, 1},
    {"fx_get_parameter_names", F_FXGetParameterNames, 1},
    {"fx_get_parameter", F_FXGetParameter, 2},
    {"fx_get_parameters", F_FXGetParameters, 1},
    {"fx_get_single_layer", F_FXGetSingleLayer, 1},
    {"fx_set_parameter", F_FXSetParameter, -1},
    {"fx_set_parameters", F_FXSetParameters, 2},
    {"fx_set_single_layer", F_FXSetSingleLayer, 2},
    {"layer_set_fx", F_LayerSetFX, 2},
    {"layer_get_fx", F_LayerGetFX, 1},
    {"layer_clear_fx", F_LayerClearFX, 1},
    {"layer_enable_fx", F_LayerEnableFX, 2},
    {"layer_fx_is_enabled", F_LayerFXIsEnabled, 1},
    // asset tags
    {"tag_get_asset_ids", F_TagGetAssetIds, 2},
    {"tag_get_assets", F_TagGetAssets, 1},
    {"asset_get_tags", F_AssetGetTags, 1},
    {"asset_add_tags", F_AssetAddTags, 2},
    {"asset_remove_tags", F_AssetRemoveTags, 2},
    {"asset_has_tags", F_AssetHasTags, 2},
    {"asset_has_any_tag", F_AssetHasAnyTag, 2},
    {"asset_clear_tags", F_AssetClearTags, 1},
};
// Counted from the table, so adding a row needs no second edit. Other files see the array declared
// without a size and need this count to walk it. The extern declarations in the header also
// matter: without them these constants would be private to this file.
const size_t g_ResourceFunctionCount = std::size(g_ResourceFunctions);

// Adds the rows from top to bottom, so moving a row changes the registration order that the header
// calls fixed. An argument count of -1 is passed on as it stands. Several names may share a
// handler, as both spellings of room_set_background_color do.
void InitResourceFunctions() {
    for (const ResourceFunctionRow& row : g_ResourceFunctions) Function_Add(row.name, row.handler, row.argc, true);
}
