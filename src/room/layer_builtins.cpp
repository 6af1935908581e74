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
#include "room/tileset_info_builtins.h"
#include "texture/texture_info_builtins.h"
#include "vm/function_registry.h"

#include <strings.h>

namespace layerfn {

// The shared pattern of the result writers: release the old content, write the payload, clear the
// flags, set the kind. The kind tells later readers which payload field to use, so payload and
// kind have to change together; a new payload under an old kind would be misread.
void SetReal(RValue& result, double value) {
    // Has to come before the writes below. The release works from the old kind and payload, and
    // once these are overwritten a held string or array could no longer be found.
    FREE_RValue(&result);
    result.val = value;
    // Flags describe the value that was just released, so none of them may carry over to the new
    // one.
    result.flags = 0;
    result.kind = VALUE_REAL;
}

// Going through SetReal gives the answer the kind VALUE_REAL, so a caller that looks at the kind
// sees a plain number and cannot tell true from a computed 1.
void SetBool(RValue& result, bool value) { SetReal(result, value ? 1.0 : 0.0); }

// Type and index travel together in one 64-bit payload, packed by MakeRef, so the reader can check
// the type before it uses the index. The index is stored as given; whether anything with that
// index exists is not tested here.
void SetRef(RValue& result, uint32_t type, int32_t index) {
    FREE_RValue(&result);
    // Written through v64 and not val: the packed bits are an integer, and storing them as a
    // double would convert the number and lose the layout.
    result.v64 = MakeRef(type, index);
    result.flags = 0;
    result.kind = VALUE_REF;
}

// An id of -1 still produces a value of kind VALUE_REF, with -1 as its index. A script therefore
// gets the same kind for a found and for a missing layer and has to look at the index to tell them
// apart.
void SetLayerRef(RValue& result, int32_t id) { SetRef(result, REFID_LAYER, id); }

// The payload is zeroed although the kind alone says undefined, so that no stale pointer or number
// of the released value stays behind it.
void SetUndefined(RValue& result) {
    FREE_RValue(&result);
    result.v64 = 0;
    result.flags = 0;
    result.kind = VALUE_UNDEFINED;
}

// Allocates a fresh array on each call, so results of two calls never share storage. Handlers that
// return a list call this once and then AppendToArray for each entry; with no entries the script
// receives an array of length 0.
void SetNewArray(RValue& result) {
    FREE_RValue(&result);
    RefDynamicArrayOfRValue* arr = ARRAY_RefAlloc();
    // The owner is stamped before the array is attached to the result, so it cannot be reached
    // from there without one.
    arr->m_Owner = g_CurrentArrayOwner;
    // The pointer from ARRAY_RefAlloc is stored as it is, with no extra reference counted here.
    result.pRefArray = arr;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
}

// Writes at the index equal to the current length, which grows the array by one: an empty array
// gets index 0, one with three values gets index 3. The target must already hold an array, as
// SetNewArray leaves it, because pRefArray is read without a look at the kind.
void AppendToArray(RValue& array, RValue value) {
    SET_RValue_Array(&array, &value, nullptr, Array_GetLength(array.pRefArray));
    // The release comes after the store, since SET_RValue_Array reads the value through the
    // pointer it is given; in the other order it would store something already let go.
    FREE_RValue(&value);
}

// The match is exact, so a handler with optional arguments cannot use it. With wanted 1 and argc 2
// it raises the error under the script name passed in and returns false; the handler is expected
// to return at once, before it touches args.
bool CountIs(int argc, int wanted, const char* name) {
    if (argc == wanted) return true;
    ZZError("%s() - wrong number of arguments", name);
    return false;
}

// Asks the layer manager afresh on each call and keeps nothing, so a change of the target room
// takes effect with the next built-in. Callers test for null before they use the room.
CRoom* TargetRoom() { return CLayerManager::GetTargetRoomObj(); }

// Two ways to a layer, chosen by the kind of the argument and not by its content. The argument is
// read before the room is tested, so an argument of the wrong type still raises its script error
// when there is no room.
CLayer* LayerArg(CRoom* room, RValue* args, int index) {
    // Tested first because a text is never converted to a number here: the text "12" looks for a
    // layer named 12, not for the layer with id 12.
    if (KindOf(args[index]) == VALUE_STRING) {
        const char* name = ZZGetString(args, index);
        return room != nullptr ? CLayerManager::GetLayerFromName(room, name) : nullptr;
    }
    // Any ref of another type, undefined and structs raise the reader's error.
    const int32_t id = ZZGetRef(args, index, REFID_LAYER, 0, static_cast<void* const*>(nullptr), true, false);
    // An id that no layer of this room has ends as null just like a missing room, so callers need
    // a single null test for both.
    return room != nullptr ? CLayerManager::GetLayerFromID(room, id) : nullptr;
}

// The room is handed on untested, which is why ElementArg returns early for a null room; a direct
// caller has to do the same.
CLayerElementBase* FindElement(CRoom* room, int32_t id, int32_t kind) {
    CLayerElementBase* e = CLayerManager::GetElementFromID(room, id);
    // The kind test is what makes the static_cast in ElementArg valid. If a script passes the id
    // of a text element to a sprite built-in, the element is found but its m_type differs, so the
    // answer is null and not a pointer cast to the wrong class.
    return e != nullptr && e->m_type == kind ? e : nullptr;
}

// Looks only through the list of this one layer, while FindElement searches the whole room. An
// element that exists on another layer gives null here, which suits questions of the form "is this
// element on that layer". The kind is not looked at, so a caller that needs one has to test m_type
// itself.
CLayerElementBase* LayerElementWithId(const CLayer* layer, int32_t id) {
    if (layer == nullptr) return nullptr;
    // A linear walk, so the cost grows with the number of elements on the layer.
    for (CLayerElementBase* e = layer->m_elements.m_pFirst; e != nullptr; e = e->m_pNext)
        if (e->m_id == id) return e;
    return nullptr;
}

// Two passes in opposite directions: forwards for the name, then backwards for the kind. Example
// for a layer "Sky" that lists a text "sky", a sprite "SKY" and a sprite "Cloud", searched for
// sprites: the text matches the name first but has the wrong kind, the name pass ends, and the
// backward pass returns "Cloud", not "SKY".
CLayerElementBase* LayerElementByLayerName(const CLayer* layer, int32_t kind) {
    if (layer == nullptr) return nullptr;
    // strcasecmp must not be given a null pointer, so a layer without a name goes straight to the
    // search by kind.
    if (layer->m_pName != nullptr) {
        for (CLayerElementBase* e = layer->m_elements.m_pFirst; e != nullptr; e = e->m_pNext) {
            // The null test has to stand first in the condition; unnamed elements are skipped
            // before their name would be compared. Case is ignored, so "sky" matches "Sky".
            if (e->m_pName == nullptr || strcasecmp(e->m_pName, layer->m_pName) != 0) continue;
            if (e->m_type == kind) return e;
            // The first element that bears the name decides. If its kind is wrong, later elements
            // of the same name are not tried; replacing this with a continue would change which
            // element scripts get.
            break;
        }
    }
    // Starts at the tail, so among several elements of the kind the one nearest the end of the
    // list wins.
    for (CLayerElementBase* e = layer->m_elements.m_pLast; e != nullptr; e = e->m_pPrev)
        if (e->m_type == kind) return e;
    // Reached when no element of the kind is on the layer, an empty layer included.
    return nullptr;
}

// The last step of the create built-ins: the caller allocates and fills the element, then hands it
// over. Layer and element must both be valid, since the element is written to without a test.
int32_t AddScriptElement(CRoom* room, CLayer* layer, CLayerElementBase* element) {
    // Numbered before it is inserted, so AddElementToLayer already sees the final id. With the
    // counter at 500 the element gets 500 and the counter moves to 501. The counter belongs to the
    // manager and not to a room, so elements added to different rooms through this function share
    // one number sequence.
    element->m_id = CLayerManager::m_CurrentElementID++;
    CLayerManager::AddElementToLayer(room, layer, element, false);
    // Comes after the insertion, so the element is already on its layer when its run-time data is
    // built. For any other room the element is only stored, since that room is not being run.
    if (room == Run_Room) CLayerManager::BuildElementRuntimeData(room, layer, element);
    // Read back from the element, because the counter has already moved past this id.
    return element->m_id;
}

// A destroy handler passes its own result, argc and args on, plus its script name for the error
// text. The lookup goes by id alone and not through FindElement, so the kind is not compared: a
// destroy built-in of one family also removes an element of another.
void DestroyElement(RValue& result, int argc, RValue* args, const char* name) {
    // Set before anything can return, so each exit leaves a defined result. As success gives -1
    // too, a script cannot learn from the result whether an element was removed.
    SetReal(result, -1);
    if (!CountIs(argc, 1, name)) return;
    CRoom* room = TargetRoom();
    // Read before the room test below, so an argument that is not a number is reported even when
    // there is no room. The element id is a plain integer, unlike a layer argument, which may be a
    // ref or a name.
    const int32_t id = ZZGetInt32(args, 0);
    if (room == nullptr) return;
    if (room == Run_Room) {
        // Stays on its layer, marked, until the next list update removes it.
        CLayerManager::QueueElementForDeletion(CLayerManager::GetElementFromID(room, id));
        // Keeps the queued element from also going through the immediate removal below, which is
        // meant for rooms that are not running.
        return;
    }
    // No list update is waited for in a room that is not running, so the element is gone when the
    // script continues.
    CLayerManager::RemoveElement(room, id, true, false, true);
}

}  // namespace layerfn

// ---- handlers of each family (their own files) ----
// layers (layer_layers_builtins.cpp)
VQ_LAYER_BUILTIN(F_LayerGetId);
// Each of these lines expands to a prototype with the handler signature, at global scope and
// outside layerfn. The family file has to define the function there with the same parameters; a
// definition inside the namespace would be a different function and the table would fail to link.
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
// Naming pattern of most families: the bare property name is the setter, registered with 2
// arguments, and the form with Get is the getter with 1. F_LayerSetVisible spells Set out, so
// search for both forms.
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
// Declared with the layers, but its row and that of F_InstanceDeactivateLayer stand further down
// the table, after the sprite elements.
VQ_LAYER_BUILTIN(F_InstanceActivateLayer);
VQ_LAYER_BUILTIN(F_InstanceDeactivateLayer);
// background elements (layer_background_builtins.cpp)
VQ_LAYER_BUILTIN(F_LayerBackgroundGetId);
VQ_LAYER_BUILTIN(F_LayerBackgroundExists);
// The create handlers share no common count: the table gives 2 for a background, 4 for a sprite or
// a sequence, 5 for a text, 6 for a tilemap and 8 for a tile.
VQ_LAYER_BUILTIN(F_LayerBackgroundCreate);
// Its row says 1 argument, as do the rows of the other element destroy built-ins, which agrees
// with the count that DestroyElement checks. Change one and the other has to follow.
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
// Serves two script names, layer_background_sprite and layer_background_change. The handler is not
// told which one was called, so a change here alters both.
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
// Has its own handler and a single row, unlike layer_background_change, which shares the handler
// of layer_background_sprite.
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
// From here the script names drop the layer_ prefix: the rows above are layer_tilemap_*, these are
// tilemap_*.
VQ_LAYER_BUILTIN(F_TilemapTileset);
VQ_LAYER_BUILTIN(F_TilemapX);
VQ_LAYER_BUILTIN(F_TilemapY);
// Registered with 4 arguments against 3 for F_TilemapGet; the pixel variants differ by one in the
// same way.
VQ_LAYER_BUILTIN(F_TilemapSet);
VQ_LAYER_BUILTIN(F_TilemapSetAtPixel);
// In the table four tileset_get_* rows stand between F_TilemapSetAtPixel and this one. Their
// handlers are not declared in this list but come in through an included header.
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
// The global mask pair takes one argument fewer than the pair for a single tilemap: 1 and 0 here,
// 2 and 1 for F_TilemapSetMask and F_TilemapGetMask.
VQ_LAYER_BUILTIN(F_TilemapSetGlobalMask);
VQ_LAYER_BUILTIN(F_TilemapGetGlobalMask);
VQ_LAYER_BUILTIN(F_TilemapSetMask);
VQ_LAYER_BUILTIN(F_TilemapGetMask);
VQ_LAYER_BUILTIN(F_TilemapGetFrame);
// layer queries and element operations (layer_query_builtins.cpp)
VQ_LAYER_BUILTIN(F_LayerSetTargetRoom);
// The order of these declarations has no effect on registration. The rows of this family come
// second in the table, directly after the layers, though it is declared after the tilemaps.
VQ_LAYER_BUILTIN(F_LayerGetTargetRoom);
VQ_LAYER_BUILTIN(F_LayerResetTargetRoom);
// Registered with 0 arguments, so the handler cannot count on an args[0] being there.
VQ_LAYER_BUILTIN(F_LayerGetAll);
VQ_LAYER_BUILTIN(F_LayerGetAllElements);
VQ_LAYER_BUILTIN(F_LayerGetName);
// The two-argument counterpart of F_LayerGetDepth, which is declared with the layers; the pair is
// split over two family files.
VQ_LAYER_BUILTIN(F_LayerDepth);
VQ_LAYER_BUILTIN(F_LayerGetElementLayer);
VQ_LAYER_BUILTIN(F_LayerGetElementType);
VQ_LAYER_BUILTIN(F_LayerElementMove);
VQ_LAYER_BUILTIN(F_LayerForceDrawDepth);
VQ_LAYER_BUILTIN(F_LayerIsDrawDepthForced);
VQ_LAYER_BUILTIN(F_LayerGetForcedDepth);
VQ_LAYER_BUILTIN(F_LayerGetType);
// tile data (tile_data_builtins.cpp)
VQ_LAYER_BUILTIN(F_TileSetEmpty);
// Not to be confused with F_LayerTileIndex-style names: tile_* rows and layer_tile_* rows are
// separate families in separate files. This setter takes 2 arguments, while F_TileSetEmpty takes
// 1.
VQ_LAYER_BUILTIN(F_TileSetIndex);
VQ_LAYER_BUILTIN(F_TileSetFlip);
VQ_LAYER_BUILTIN(F_TileSetMirror);
VQ_LAYER_BUILTIN(F_TileSetRotate);
VQ_LAYER_BUILTIN(F_TileGetEmpty);
VQ_LAYER_BUILTIN(F_TileGetIndex);
VQ_LAYER_BUILTIN(F_TileGetFlip);
VQ_LAYER_BUILTIN(F_TileGetMirror);
VQ_LAYER_BUILTIN(F_TileGetRotate);
// tile elements (tile_element_builtins.cpp)
VQ_LAYER_BUILTIN(F_LayerTileExists);
VQ_LAYER_BUILTIN(F_LayerTileCreate);
VQ_LAYER_BUILTIN(F_LayerTileDestroy);
VQ_LAYER_BUILTIN(F_LayerTileChange);
VQ_LAYER_BUILTIN(F_LayerTileXscale);
VQ_LAYER_BUILTIN(F_LayerTileYscale);
VQ_LAYER_BUILTIN(F_LayerTileBlend);
VQ_LAYER_BUILTIN(F_LayerTileAlpha);
VQ_LAYER_BUILTIN(F_LayerTileX);
VQ_LAYER_BUILTIN(F_LayerTileY);
// Registered with 5 arguments, while its getter F_LayerTileGetRegion takes 1 like the other
// getters of the family.
VQ_LAYER_BUILTIN(F_LayerTileRegion);
VQ_LAYER_BUILTIN(F_LayerTileVisible);
VQ_LAYER_BUILTIN(F_LayerTileGetSprite);
VQ_LAYER_BUILTIN(F_LayerTileGetXscale);
VQ_LAYER_BUILTIN(F_LayerTileGetYscale);
VQ_LAYER_BUILTIN(F_LayerTileGetBlend);
VQ_LAYER_BUILTIN(F_LayerTileGetAlpha);
VQ_LAYER_BUILTIN(F_LayerTileGetX);
VQ_LAYER_BUILTIN(F_LayerTileGetY);
VQ_LAYER_BUILTIN(F_LayerTileGetRegion);
VQ_LAYER_BUILTIN(F_LayerTileGetVisible);
// instance and sequence elements (sequence_element_builtins.cpp)
VQ_LAYER_BUILTIN(F_LayerInstanceGetInstance);
VQ_LAYER_BUILTIN(F_LayerSequenceCreate);
VQ_LAYER_BUILTIN(F_LayerSequenceDestroy);
VQ_LAYER_BUILTIN(F_LayerSequenceExists);
VQ_LAYER_BUILTIN(F_LayerSequenceX);
VQ_LAYER_BUILTIN(F_LayerSequenceY);
VQ_LAYER_BUILTIN(F_LayerSequenceAngle);
VQ_LAYER_BUILTIN(F_LayerSequenceXscale);
VQ_LAYER_BUILTIN(F_LayerSequenceYscale);
VQ_LAYER_BUILTIN(F_LayerSequenceHeadpos);
VQ_LAYER_BUILTIN(F_LayerSequenceHeaddir);
// Pause and play are registered with 1 argument, unlike the 2 of the property setters around them;
// F_LayerSequenceIsPaused is the matching query.
VQ_LAYER_BUILTIN(F_LayerSequencePause);
VQ_LAYER_BUILTIN(F_LayerSequencePlay);
VQ_LAYER_BUILTIN(F_LayerSequenceSpeedscale);
VQ_LAYER_BUILTIN(F_LayerSequenceGetX);
VQ_LAYER_BUILTIN(F_LayerSequenceGetY);
VQ_LAYER_BUILTIN(F_LayerSequenceGetAngle);
VQ_LAYER_BUILTIN(F_LayerSequenceGetXscale);
VQ_LAYER_BUILTIN(F_LayerSequenceGetYscale);
VQ_LAYER_BUILTIN(F_LayerSequenceGetHeadpos);
VQ_LAYER_BUILTIN(F_LayerSequenceGetHeaddir);
VQ_LAYER_BUILTIN(F_LayerSequenceGetSequence);
VQ_LAYER_BUILTIN(F_LayerSequenceGetInstance);
VQ_LAYER_BUILTIN(F_LayerSequenceIsPaused);
VQ_LAYER_BUILTIN(F_LayerSequenceIsFinished);
VQ_LAYER_BUILTIN(F_LayerSequenceGetSpeedscale);
// Has no setter row, so scripts can read the length through this family but not change it.
VQ_LAYER_BUILTIN(F_LayerSequenceGetLength);
// Registered with 1 argument and without the layer_ prefix; F_LayerSequenceExists is a separate
// handler and takes 2.
VQ_LAYER_BUILTIN(F_SequenceInstanceExists);
// particle system elements (particle_element_builtins.cpp)
VQ_LAYER_BUILTIN(F_LayerParticleXscale);
// This family has no create, destroy or exists row of its own in the table, only properties and
// lookups.
VQ_LAYER_BUILTIN(F_LayerParticleYscale);
VQ_LAYER_BUILTIN(F_LayerParticleAngle);
VQ_LAYER_BUILTIN(F_LayerParticleBlend);
VQ_LAYER_BUILTIN(F_LayerParticleAlpha);
VQ_LAYER_BUILTIN(F_LayerParticleX);
VQ_LAYER_BUILTIN(F_LayerParticleY);
// Registered with 2 arguments, like the sprite and text forms of get_id; the background and
// tilemap forms take 1.
VQ_LAYER_BUILTIN(F_LayerParticleGetId);
VQ_LAYER_BUILTIN(F_LayerParticleGetInstance);
VQ_LAYER_BUILTIN(F_LayerParticleGetSystem);
VQ_LAYER_BUILTIN(F_LayerParticleGetXscale);
VQ_LAYER_BUILTIN(F_LayerParticleGetYscale);
VQ_LAYER_BUILTIN(F_LayerParticleGetAngle);
VQ_LAYER_BUILTIN(F_LayerParticleGetBlend);
VQ_LAYER_BUILTIN(F_LayerParticleGetAlpha);
VQ_LAYER_BUILTIN(F_LayerParticleGetX);
VQ_LAYER_BUILTIN(F_LayerParticleGetY);
// text elements (text_element_builtins.cpp)
VQ_LAYER_BUILTIN(F_LayerTextGetId);
VQ_LAYER_BUILTIN(F_LayerTextExists);
VQ_LAYER_BUILTIN(F_LayerTextCreate);
VQ_LAYER_BUILTIN(F_LayerTextDestroy);
VQ_LAYER_BUILTIN(F_LayerTextX);
VQ_LAYER_BUILTIN(F_LayerTextY);
VQ_LAYER_BUILTIN(F_LayerTextAngle);
VQ_LAYER_BUILTIN(F_LayerTextXscale);
VQ_LAYER_BUILTIN(F_LayerTextYscale);
VQ_LAYER_BUILTIN(F_LayerTextBlend);
VQ_LAYER_BUILTIN(F_LayerTextAlpha);
VQ_LAYER_BUILTIN(F_LayerTextFont);
VQ_LAYER_BUILTIN(F_LayerTextXorigin);
VQ_LAYER_BUILTIN(F_LayerTextYorigin);
VQ_LAYER_BUILTIN(F_LayerTextOrigin);
// The doubled word follows from the pattern of family name plus property: the property is text,
// read back by F_LayerTextGetText.
VQ_LAYER_BUILTIN(F_LayerTextText);
VQ_LAYER_BUILTIN(F_LayerTextHalign);
VQ_LAYER_BUILTIN(F_LayerTextValign);
VQ_LAYER_BUILTIN(F_LayerTextCharspacing);
VQ_LAYER_BUILTIN(F_LayerTextLinespacing);
VQ_LAYER_BUILTIN(F_LayerTextParagraphspacing);
VQ_LAYER_BUILTIN(F_LayerTextFramew);
VQ_LAYER_BUILTIN(F_LayerTextFrameh);
VQ_LAYER_BUILTIN(F_LayerTextWrap);
VQ_LAYER_BUILTIN(F_LayerTextWrapmode);
// The getters start here, one for each of the 21 property setters from F_LayerTextX on. A new
// property therefore needs two declarations and two rows.
VQ_LAYER_BUILTIN(F_LayerTextGetX);
VQ_LAYER_BUILTIN(F_LayerTextGetY);
VQ_LAYER_BUILTIN(F_LayerTextGetXscale);
VQ_LAYER_BUILTIN(F_LayerTextGetYscale);
VQ_LAYER_BUILTIN(F_LayerTextGetAngle);
VQ_LAYER_BUILTIN(F_LayerTextGetBlend);
VQ_LAYER_BUILTIN(F_LayerTextGetAlpha);
VQ_LAYER_BUILTIN(F_LayerTextGetFont);
VQ_LAYER_BUILTIN(F_LayerTextGetXorigin);
VQ_LAYER_BUILTIN(F_LayerTextGetYorigin);
VQ_LAYER_BUILTIN(F_LayerTextGetOrigin);
VQ_LAYER_BUILTIN(F_LayerTextGetText);
VQ_LAYER_BUILTIN(F_LayerTextGetHalign);
VQ_LAYER_BUILTIN(F_LayerTextGetValign);
VQ_LAYER_BUILTIN(F_LayerTextGetCharspacing);
VQ_LAYER_BUILTIN(F_LayerTextGetLinespacing);
VQ_LAYER_BUILTIN(F_LayerTextGetParagraphspacing);
VQ_LAYER_BUILTIN(F_LayerTextGetFramew);
VQ_LAYER_BUILTIN(F_LayerTextGetFrameh);
VQ_LAYER_BUILTIN(F_LayerTextGetWrap);
VQ_LAYER_BUILTIN(F_LayerTextGetWrapmode);

namespace {


// One built-in of the table. The rows are brace-initialised by position, so the order of these
// fields must match the order in which each row is written.
struct Row {
    // The name scripts call the function by; renaming it breaks scripts, while the handler can be
    // renamed freely.
    const char* name;
    // Typed, so a handler whose signature differs from the one VQ_LAYER_BUILTIN produces is
    // rejected when the table is compiled.
    PFUNC_BUILTIN handler;
    // The count given to Function_Add. A handler that uses CountIs states its own number
    // separately, and nothing ties the two together, so they have to be kept equal by hand.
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
    {"layer_set_target_room", F_LayerSetTargetRoom, 1},
    {"layer_get_target_room", F_LayerGetTargetRoom, 0},
    {"layer_reset_target_room", F_LayerResetTargetRoom, 0},
    {"layer_get_all", F_LayerGetAll, 0},
    {"layer_get_all_elements", F_LayerGetAllElements, 1},
    {"layer_get_name", F_LayerGetName, 1},
    {"layer_depth", F_LayerDepth, 2},
    {"layer_get_element_layer", F_LayerGetElementLayer, 1},
    {"layer_get_element_type", F_LayerGetElementType, 1},
    {"layer_element_move", F_LayerElementMove, 2},
    {"layer_force_draw_depth", F_LayerForceDrawDepth, 2},
    {"layer_is_draw_depth_forced", F_LayerIsDrawDepthForced, 0},
    {"layer_get_forced_depth", F_LayerGetForcedDepth, 0},
    {"layer_get_type", F_LayerGetType, 1},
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
    {"tileset_get_uvs", F_TilesetGetUVs, 1},
    {"tileset_get_name", F_TilesetGetName, 1},
    {"tileset_get_info", F_TilesetGetInfo, 1},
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
    {"tile_set_empty", F_TileSetEmpty, 1},
    {"tile_set_index", F_TileSetIndex, 2},
    {"tile_set_flip", F_TileSetFlip, 2},
    {"tile_set_mirror", F_TileSetMirror, 2},
    {"tile_set_rotate", F_TileSetRotate, 2},
    {"tile_get_empty", F_TileGetEmpty, 1},
    {"tile_get_index", F_TileGetIndex, 1},
    {"tile_get_flip", F_TileGetFlip, 1},
    {"tile_get_mirror", F_TileGetMirror, 1},
    {"tile_get_rotate", F_TileGetRotate, 1},
    // ---- tile elements ----
    {"layer_tile_exists", F_LayerTileExists, 2},
    {"layer_tile_create", F_LayerTileCreate, 8},
    {"layer_tile_destroy", F_LayerTileDestroy, 1},
    {"layer_tile_change", F_LayerTileChange, 2},
    {"layer_tile_xscale", F_LayerTileXscale, 2},
    {"layer_tile_yscale", F_LayerTileYscale, 2},
    {"layer_tile_blend", F_LayerTileBlend, 2},
    {"layer_tile_alpha", F_LayerTileAlpha, 2},
    {"layer_tile_x", F_LayerTileX, 2},
    {"layer_tile_y", F_LayerTileY, 2},
    {"layer_tile_region", F_LayerTileRegion, 5},
    {"layer_tile_visible", F_LayerTileVisible, 2},
    {"layer_tile_get_sprite", F_LayerTileGetSprite, 1},
    {"layer_tile_get_xscale", F_LayerTileGetXscale, 1},
    {"layer_tile_get_yscale", F_LayerTileGetYscale, 1},
    {"layer_tile_get_blend", F_LayerTileGetBlend, 1},
    {"layer_tile_get_alpha", F_LayerTileGetAlpha, 1},
    {"layer_tile_get_x", F_LayerTileGetX, 1},
    {"layer_tile_get_y", F_LayerTileGetY, 1},
    {"layer_tile_get_region", F_LayerTileGetRegion, 1},
    {"layer_tile_get_visible", F_LayerTileGetVisible, 1},
    // ---- instance and sequence elements ----
    {"layer_instance_get_instance", F_LayerInstanceGetInstance, 1},
    {"layer_sequence_create", F_LayerSequenceCreate, 4},
    {"layer_sequence_destroy", F_LayerSequenceDestroy, 1},
    {"layer_sequence_exists", F_LayerSequenceExists, 2},
    {"layer_sequence_x", F_LayerSequenceX, 2},
    {"layer_sequence_y", F_LayerSequenceY, 2},
    {"layer_sequence_angle", F_LayerSequenceAngle, 2},
    {"layer_sequence_xscale", F_LayerSequenceXscale, 2},
    {"layer_sequence_yscale", F_LayerSequenceYscale, 2},
    {"layer_sequence_headpos", F_LayerSequenceHeadpos, 2},
    {"layer_sequence_headdir", F_LayerSequenceHeaddir, 2},
    {"layer_sequence_pause", F_LayerSequencePause, 1},
    {"layer_sequence_play", F_LayerSequencePlay, 1},
    {"layer_sequence_speedscale", F_LayerSequenceSpeedscale, 2},
    {"layer_sequence_get_x", F_LayerSequenceGetX, 1},
    {"layer_sequence_get_y", F_LayerSequenceGetY, 1},
    {"layer_sequence_get_angle", F_LayerSequenceGetAngle, 1},
    {"layer_sequence_get_xscale", F_LayerSequenceGetXscale, 1},
    {"layer_sequence_get_yscale", F_LayerSequenceGetYscale, 1},
    {"layer_sequence_get_headpos", F_LayerSequenceGetHeadpos, 1},
    {"layer_sequence_get_headdir", F_LayerSequenceGetHeaddir, 1},
    {"layer_sequence_get_sequence", F_LayerSequenceGetSequence, 1},
    {"layer_sequence_get_instance", F_LayerSequenceGetInstance, 1},
    {"layer_sequence_is_paused", F_LayerSequenceIsPaused, 1},
    {"layer_sequence_is_finished", F_LayerSequenceIsFinished, 1},
    {"layer_sequence_get_speedscale", F_LayerSequenceGetSpeedscale, 1},
    {"layer_sequence_get_length", F_LayerSequenceGetLength, 1},
    {"sequence_instance_exists", F_SequenceInstanceExists, 1},
    // ---- particle system elements ----
    {"layer_particle_xscale", F_LayerParticleXscale, 2},
    {"layer_particle_yscale", F_LayerParticleYscale, 2},
    {"layer_particle_angle", F_LayerParticleAngle, 2},
    {"layer_particle_blend", F_LayerParticleBlend, 2},
    {"layer_particle_alpha", F_LayerParticleAlpha, 2},
    {"layer_particle_x", F_LayerParticleX, 2},
    {"layer_particle_y", F_LayerParticleY, 2},
    {"layer_particle_get_id", F_LayerParticleGetId, 2},
    {"layer_particle_get_instance", F_LayerParticleGetInstance, 1},
    {"layer_particle_get_system", F_LayerParticleGetSystem, 1},
    {"layer_particle_get_xscale", F_LayerParticleGetXscale, 1},
    {"layer_particle_get_yscale", F_LayerParticleGetYscale, 1},
    {"layer_particle_get_angle", F_LayerParticleGetAngle, 1},
    {"layer_particle_get_blend", F_LayerParticleGetBlend, 1},
    {"layer_particle_get_alpha", F_LayerParticleGetAlpha, 1},
    {"layer_particle_get_x", F_LayerParticleGetX, 1},
    {"layer_particle_get_y", F_LayerParticleGetY, 1},
    // ---- text elements ----
    {"layer_text_get_id", F_LayerTextGetId, 2},
    {"layer_text_exists", F_LayerTextExists, 2},
    {"layer_text_create", F_LayerTextCreate, 5},
    {"layer_text_destroy", F_LayerTextDestroy, 1},
    {"layer_text_x", F_LayerTextX, 2},
    {"layer_text_y", F_LayerTextY, 2},
    {"layer_text_angle", F_LayerTextAngle, 2},
    {"layer_text_xscale", F_LayerTextXscale, 2},
    {"layer_text_yscale", F_LayerTextYscale, 2},
    {"layer_text_blend", F_LayerTextBlend, 2},
    {"layer_text_alpha", F_LayerTextAlpha, 2},
    {"layer_text_font", F_LayerTextFont, 2},
    {"layer_text_xorigin", F_LayerTextXorigin, 2},
    {"layer_text_yorigin", F_LayerTextYorigin, 2},
    {"layer_text_origin", F_LayerTextOrigin, 2},
    {"layer_text_text", F_LayerTextText, 2},
    {"layer_text_halign", F_LayerTextHalign, 2},
    {"layer_text_valign", F_LayerTextValign, 2},
    {"layer_text_charspacing", F_LayerTextCharspacing, 2},
    {"layer_text_linespacing", F_LayerTextLinespacing, 2},
    {"layer_text_paragraphspacing", F_LayerTextParagraphspacing, 2},
    {"layer_text_framew", F_LayerTextFramew, 2},
    {"layer_text_frameh", F_LayerTextFrameh, 2},
    {"layer_text_wrap", F_LayerTextWrap, 2},
    {"layer_text_wrapmode", F_LayerTextWrapmode, 2},
    {"layer_text_get_x", F_LayerTextGetX, 1},
    {"layer_text_get_y", F_LayerTextGetY, 1},
    {"layer_text_get_xscale", F_LayerTextGetXscale, 1},
    {"layer_text_get_yscale", F_LayerTextGetYscale, 1},
    {"layer_text_get_angle", F_LayerTextGetAngle, 1},
    {"layer_text_get_blend", F_LayerTextGetBlend, 1},
    {"layer_text_get_alpha", F_LayerTextGetAlpha, 1},
    {"layer_text_get_font", F_LayerTextGetFont, 1},
    {"layer_text_get_xorigin", F_LayerTextGetXorigin, 1},
    {"layer_text_get_yorigin", F_LayerTextGetYorigin, 1},
    {"layer_text_get_origin", F_LayerTextGetOrigin, 1},
    {"layer_text_get_text", F_LayerTextGetText, 1},
    {"layer_text_get_halign", F_LayerTextGetHalign, 1},
    {"layer_text_get_valign", F_LayerTextGetValign, 1},
    {"layer_text_get_charspacing", F_LayerTextGetCharspacing, 1},
    {"layer_text_get_linespacing", F_LayerTextGetLinespacing, 1},
    {"layer_text_get_paragraphspacing", F_LayerTextGetParagraphspacing, 1},
    {"layer_text_get_framew", F_LayerTextGetFramew, 1},
    {"layer_text_get_frameh", F_LayerTextGetFrameh, 1},
    {"layer_text_get_wrap", F_LayerTextGetWrap, 1},
    {"layer_text_get_wrapmode", F_LayerTextGetWrapmode, 1},
};

}  // namespace

// Adding a built-in takes a declaration above, a definition in the family's file and a row in the
// table; this function then picks it up unchanged. It does not remember having run, so a second
// call would hand the whole table to Function_Add again.
void CLayerManager::InitLayerFunctions() {
    // Goes from the first row to the last, so the position in the table is the order of
    // registration, and a row inserted in the middle moves all later ones back by one. The first
    // call is Function_Add("layer_get_id", F_LayerGetId, 1, true).
    for (const Row& row : kLayerFunctions) Function_Add(row.name, row.handler, row.argc, true);
}
