/*
 * Lets scripts query, change, create, copy and fill the room definitions of the room table.
 * Built-ins that work on a definition resolve their room argument through ReadRoomData, where an
 * emptied slot gives null and the call then ends quietly. The information query walks the
 * definition's views, layers, elements and instance records and builds nested structs and arrays:
 * NewStruct and NewArray make a value, and Put and Push store it and release the caller's hold. A
 * value must therefore be complete before it is handed over. Results are written only after the
 * old content of the result slot is freed.
 */
#include "room/room_asset_builtins.h"

#include <vector>

#include "core/arguments.h"
#include "core/array.h"
#include "core/builtin_args.h"
#include "core/error.h"
#include "core/game_data.h"
#include "core/object.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "instance/objects.h"
#include "room/cameras.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/room_table.h"
#include "room/views.h"
#include "vm/code.h"
#include "vm/method_calls.h"
#include "vm/method_values.h"
#include "vm/struct_constructor.h"

namespace {

// Checks the range only: an emptied slot inside the table still passes, which is why callers of
// Room_Data must also test for null.
bool RoomIndexValid(int32_t index) { return index >= 0 && index < Room_Number(); }

// The room argument: a room reference inside the table (errors otherwise).
int32_t ReadRoom(RValue* args, int index = 0) { return ZZGetRef(args, index, REFID_ROOM, RoomIndexValid, false, false); }

// The definition of the room argument, or null for an emptied slot.
CRoom* ReadRoomData(RValue* args, int index = 0) { return Room_Data(ReadRoom(args, index)); }

// The view of a definition, or null for a view index outside 0..7.
CRoomView* ReadView(CRoom* room, RValue* args, int index) {
    // The unsigned cast lets one comparison reject both ends: -1 becomes 4294967295, which is not
    // below 8. The argument is read before the room is tested, so it is converted even for an
    // emptied slot.
    const auto view = static_cast<uint32_t>(ZZGetInt32(args, index));
    return room != nullptr && view < static_cast<uint32_t>(CRoom::kViews) ? room->m_Views[view] : nullptr;
}

// The old value is freed before any field is overwritten, since it may hold a string, array or
// object that would otherwise leak.
void SetReal(RValue& r, double v) {
    FREE_RValue(&r);
    r.val = v;
    r.flags = 0;
    r.kind = VALUE_REAL;
}

// A boolean keeps its value as a double in val, 1.0 or 0.0, and only the kind tells it from a
// real.
void SetBool(RValue& r, bool v) {
    FREE_RValue(&r);
    r.val = v ? 1.0 : 0.0;
    r.flags = 0;
    r.kind = VALUE_BOOL;
}

// Packs the resource type and the index into the 64-bit payload. An index of -1 is passed on as it
// is; the built-ins below use it for a reference to nothing.
RValue Ref(uint32_t type, int32_t index) {
    RValue v{};
    v.v64 = MakeRef(type, index);
    v.kind = VALUE_REF;
    return v;
}

void SetRef(RValue& r, uint32_t type, int32_t index) {
    FREE_RValue(&r);
    r = Ref(type, index);
}

// Holds a full 64-bit integer, so an unsigned 32-bit tile cell put through it stays positive.
RValue Int64(int64_t n) {
    RValue v{};
    v.v64 = n;
    v.kind = VALUE_INT64;
    return v;
}

// ---- the information struct ----

// A new plain struct in the value, which takes it over.
ZZObjectBase* NewStruct(RValue& holder) {
    // The old content of the holder is overwritten without being freed, so a holder with a live
    // value must be freed first, as F_RoomGetInfo does with its result. The returned pointer is
    // borrowed from the holder: fill the struct before giving the holder to Push or Put.
    ZZObjectBase* obj = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    holder = RValue{};
    holder.pObj = obj;
    holder.kind = VALUE_OBJECT;
    // The constructor works on the value itself, so the holder must already carry the object and
    // its kind at this point.
    JS_GenericObjectConstructor(holder, nullptr, nullptr, 0, nullptr);
    return obj;
}

// The caller owns the new array and must pass it on, either to Put or Push or as a result.
RValue NewArray() {
    RValue v{};
    v.pRefArray = ARRAY_RefAlloc();
    v.kind = VALUE_ARRAY;
    return v;
}

// Appends a value (taken over) to an array value.
void Push(RValue& array, RValue value, ZZObjectBase* owner, int index) {
    // The value is stored at exactly the given index, so callers keep their own running counter.
    // The owner is the struct that the array is put into afterwards, or null when the array itself
    // is the result. The caller's variable must not be used or freed again after this call.
    SET_RValue_Array(&array, &value, owner, index);
    FREE_RValue(&value);
}

// Adds a value (taken over) under a key.
void Put(ZZObjectBase* obj, const char* key, RValue value) {
    // The value is released after it has been stored, so a caller must not touch its own variable
    // afterwards. Plain numbers and text need no release and go straight to Add.
    obj->Add(key, value, VARFLAG_DEFAULT);
    FREE_RValue(&value);
}

// Gives the script index of a callable value and -1 for anything else, such as a layer without a
// script. The helpers take a non-const pointer, so they get a local copy instead of the const
// layer's field.
int32_t ScriptIndex(const RValue& v) {
    RValue copy = v;
    return JS_IsCallable(&copy) ? MethodGetIndex(&copy) : -1;
}

// Code is reported as its index plus 100000, with -1 for none: entry 12 becomes 100012. This
// overload serves the room's creation code, which is held as an object.
int32_t CodeIndex(const CCode* code) { return code != nullptr ? code->m_CodeIndex + 100000 : -1; }
// The same mapping for instance records, which hold a plain code position; every negative position
// comes out as -1.
int32_t CodeIndex(int32_t code) { return code >= 0 ? code + 100000 : -1; }

void AddView(ZZObjectBase* s, const CRoomView* v) {
    s->Add("visible", v->visible, VARFLAG_DEFAULT);
    s->Add("xview", static_cast<double>(v->xview), VARFLAG_DEFAULT);
    s->Add("yview", static_cast<double>(v->yview), VARFLAG_DEFAULT);
    s->Add("wview", static_cast<double>(v->wview), VARFLAG_DEFAULT);
    s->Add("hview", static_cast<double>(v->hview), VARFLAG_DEFAULT);
    s->Add("xport", v->xport, VARFLAG_DEFAULT);
    s->Add("yport", v->yport, VARFLAG_DEFAULT);
    s->Add("wport", v->wport, VARFLAG_DEFAULT);
    s->Add("hport", v->hport, VARFLAG_DEFAULT);
    s->Add("hborder", v->hborder, VARFLAG_DEFAULT);
    s->Add("vborder", v->vborder, VARFLAG_DEFAULT);
    s->Add("hspeed", v->hspeed, VARFLAG_DEFAULT);
    s->Add("vspeed", v->vspeed, VARFLAG_DEFAULT);
    // The high 32 bits depend on whether the index is below 100000, and the low 32 bits are the
    // index itself. Object 5 gives 0x0100000000000005 and 100003 gives 0x04000001000186A3.
    const uint64_t family = v->object < 100000 ? 0x01000000u : 0x04000001u;
    // The cast to 32 unsigned bits stops a negative index from sign-extending over the high half:
    // -1 gives 0x01000000FFFFFFFF instead of all ones.
    Put(s, "object", Int64(static_cast<int64_t>((family << 32) | static_cast<uint32_t>(v->object))));
    s->Add("cameraID", v->cameraID, VARFLAG_DEFAULT);
}

// Builds one struct for the effect, holding an array with a struct for each parameter, each of
// which holds its own array of values. The inner levels are finished first, because Put and Push
// release what they are given.
void AddEffectInfo(ZZObjectBase* s, const CLayerEffectInfo* info) {
    RValue holder;
    ZZObjectBase* e = NewStruct(holder);
    e->Add("name", info->m_pEffectName != nullptr ? info->m_pEffectName : "", VARFLAG_DEFAULT);
    e->Add("singleLayerOnly", info->m_bSingleLayerOnly, VARFLAG_DEFAULT);
    RValue params = NewArray();
    for (int32_t p = 0; p < info->m_numParams; ++p) {
        const CLayerEffectParam& param = info->m_pParams[p];
        RValue ph;
        ZZObjectBase* ps = NewStruct(ph);
        ps->Add("name", param.m_pName != nullptr ? param.m_pName : "", VARFLAG_DEFAULT);
        RValue values = NewArray();
        for (int32_t k = 0; k < param.m_count; ++k) {
            RValue v{};
            // The values of a parameter lie in one typed array, so the type decides how the
            // untyped pointer is read. A wrong type here would step through the memory with the
            // wrong element size.
            switch (param.m_type) {
                case CLayerEffectParam::kFloat:
                    v.kind = VALUE_REAL;
                    v.val = static_cast<const float*>(param.m_pValues)[k];
                    break;
                case CLayerEffectParam::kInt:
                    v.kind = VALUE_INT32;
                    v.v32 = static_cast<const int32_t*>(param.m_pValues)[k];
                    break;
                case CLayerEffectParam::kBool:
                    v.kind = VALUE_BOOL;
                    v.val = static_cast<const bool*>(param.m_pValues)[k] ? 1.0 : 0.0;
                    break;
                // Every remaining type is read as an array of text pointers; a null entry becomes
                // an empty string.
                default: {
                    const char* text = static_cast<char* const*>(param.m_pValues)[k];
                    ZZCreateString(&v, text != nullptr ? text : "");
                    break;
                }
            }
            Push(values, v, ps, k);
        }
        Put(ps, "values", values);
        Push(params, ph, e, p);
    }
    Put(e, "effectParams", params);
    Put(s, "effectInfo", holder);
}

void AddTilemapCells(ZZObjectBase* s, const CLayerTilemapElement* e) {
    // The product is taken in 64 bits because two int32 sizes can overflow 32: 70000 by 70000 is
    // 4900000000 cells. A zero or negative product leaves the buffer empty, and the script then
    // gets an empty array.
    const int64_t cells = static_cast<int64_t>(e->m_mapWidth) * e->m_mapHeight;
    // The buffer starts as zeros, so a map without tile data still reports one zero for every
    // cell.
    std::vector<uint32_t> data(static_cast<size_t>(cells > 0 ? cells : 0), 0);
    if (cells > 0 && e->m_pTiles != nullptr) {
        // Tiles inside the game data image are still in their encoded form and must be decoded,
        // with the bytes left up to the image end as the read limit. Tiles held elsewhere are
        // already one value per cell and are copied directly.
        if (MemoryInWad(e->m_pTiles)) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(e->m_pTiles);
            DecodeTilemapCells(bytes, static_cast<uint64_t>(g_pWADEndAddress - bytes), data.data(), cells);
        } else {
            for (int64_t c = 0; c < cells; ++c) data[static_cast<size_t>(c)] = e->m_pTiles[c];
        }
    }
    RValue tiles = NewArray();
    for (size_t c = 0; c < data.size(); ++c) Push(tiles, Int64(data[c]), s, static_cast<int>(c));
    Put(s, "tiles", tiles);
}

void AddXY(ZZObjectBase* s, float x, float y) {
    s->Add("x", static_cast<double>(x), VARFLAG_DEFAULT);
    s->Add("y", static_cast<double>(y), VARFLAG_DEFAULT);
}

// Keys of an element's scale, angle, blend and alpha: some kinds name them
// with an "image_" prefix.
struct LookKeys {
    const char* xscale;
    const char* yscale;
    const char* angle;
    const char* blend;
    const char* alpha;
};
// Sprite, sequence and tile elements use the prefixed names; particle systems and texts use the
// plain ones. Scripts look the values up by these exact names.
constexpr LookKeys kImageLook{"image_xscale", "image_yscale", "image_angle", "image_blend", "image_alpha"};
constexpr LookKeys kPlainLook{"xscale", "yscale", "angle", "blend", "alpha"};

void AddLook(ZZObjectBase* s, const LookKeys& keys, float xscale, float yscale, float angle, uint32_t blend,
             float alpha) {
    s->Add(keys.xscale, static_cast<double>(xscale), VARFLAG_DEFAULT);
    s->Add(keys.yscale, static_cast<double>(yscale), VARFLAG_DEFAULT);
    s->Add(keys.angle, static_cast<double>(angle), VARFLAG_DEFAULT);
    // The unsigned blend is reported as a signed int, so a value with the top bit set comes out
    // negative: 0xFFFFFFFF is reported as -1.
    s->Add(keys.blend, static_cast<int>(blend), VARFLAG_DEFAULT);
    s->Add(keys.alpha, static_cast<double>(alpha), VARFLAG_DEFAULT);
}

// Sprite and sequence elements keep these fields under the same names.
template <typename Element>
void AddImageLook(ZZObjectBase* s, const Element* e) {
    // Works for any element type that has these five fields, without the types sharing a base
    // class that declares them.
    AddLook(s, kImageLook, e->m_imageScaleX, e->m_imageScaleY, e->m_imageAngle, e->m_imageBlend, e->m_imageAlpha);
}

// Writes the fields common to all elements, then those of the element's kind. Each case casts the
// base pointer without a further check, so m_type must match the real class of the element. The
// name key is left out when there is no name, so scripts cannot count on it.
void AddElement(ZZObjectBase* s, const CLayerElementBase* base, bool tileData) {
    if (base->m_pName != nullptr) s->Add("name", base->m_pName, VARFLAG_DEFAULT);
    s->Add("id", base->m_id, VARFLAG_DEFAULT);
    s->Add("type", base->m_type, VARFLAG_DEFAULT);
    switch (base->m_type) {
        case eLayerElementType_Background: {
            // An element without a background is described by a default one, so the struct has the
            // same keys either way.
            static const CBackGM kNone{};
            const CBackGM* bg = static_cast<const CLayerBackgroundElement*>(base)->m_pBackground;
            if (bg == nullptr) bg = &kNone;
            s->Add("visible", bg->visible, VARFLAG_DEFAULT);
            Put(s, "sprite_index", Ref(REFID_SPRITE, bg->index));
            s->Add("htiled", bg->htiled, VARFLAG_DEFAULT);
            s->Add("vtiled", bg->vtiled, VARFLAG_DEFAULT);
            s->Add("xscale", static_cast<double>(bg->xscale), VARFLAG_DEFAULT);
            s->Add("yscale", static_cast<double>(bg->yscale), VARFLAG_DEFAULT);
            s->Add("stretch", bg->stretch, VARFLAG_DEFAULT);
            s->Add("blendColour", static_cast<int>(bg->blend), VARFLAG_DEFAULT);
            s->Add("blendAlpha", static_cast<double>(bg->alpha), VARFLAG_DEFAULT);
            s->Add("image_index", static_cast<double>(bg->imageIndex), VARFLAG_DEFAULT);
            s->Add("image_speed", static_cast<double>(bg->imageSpeed), VARFLAG_DEFAULT);
            s->Add("speed_type", bg->speedType, VARFLAG_DEFAULT);
            break;
        }
        case eLayerElementType_Instance:
            Put(s, "inst_id", Ref(REFID_INSTANCE, static_cast<const CLayerInstanceElement*>(base)->m_instanceID));
            break;
        case eLayerElementType_Sprite: {
            const auto* e = static_cast<const CLayerSpriteElement*>(base);
            Put(s, "sprite_index", Ref(REFID_SPRITE, e->m_spriteIndex));
            s->Add("image_index", static_cast<double>(e->m_imageIndex), VARFLAG_DEFAULT);
            s->Add("image_speed", static_cast<double>(e->m_imageSpeed), VARFLAG_DEFAULT);
            s->Add("speed_type", e->m_speedType, VARFLAG_DEFAULT);
            AddImageLook(s, e);
            AddXY(s, e->m_x, e->m_y);
            break;
        }
        case eLayerElementType_Tilemap: {
            const auto* e = static_cast<const CLayerTilemapElement*>(base);
            AddXY(s, e->m_x, e->m_y);
            s->Add("width", e->m_mapWidth, VARFLAG_DEFAULT);
            s->Add("height", e->m_mapHeight, VARFLAG_DEFAULT);
            s->Add("data_mask", static_cast<int>(e->m_tiledataMask), VARFLAG_DEFAULT);
            Put(s, "tileset_index", Ref(REFID_TILESET, e->m_backgroundIndex));
            // Cells are added only on request, since a map yields one array entry per cell: 100 by
            // 100 tiles make 10000 entries.
            if (tileData) AddTilemapCells(s, e);
            break;
        }
        case eLayerElementType_ParticleSystem: {
            const auto* e = static_cast<const CLayerParticleElement*>(base);
            AddXY(s, e->m_x, e->m_y);
            Put(s, "ps", Ref(REFID_PARTICLE_SYSTEM_RESOURCE, e->m_ps));
            AddLook(s, kPlainLook, e->m_xscale, e->m_yscale, e->m_angle, e->m_blend, e->m_alpha);
            break;
        }
        case eLayerElementType_Tile: {
            const auto* e = static_cast<const CLayerTileElement*>(base);
            s->Add("visible", e->m_tileVisible, VARFLAG_DEFAULT);
            Put(s, "sprite_index", Ref(REFID_SPRITE, e->m_index));
            AddXY(s, e->m_x, e->m_y);
            s->Add("width", e->m_w, VARFLAG_DEFAULT);
            s->Add("height", e->m_h, VARFLAG_DEFAULT);
            // Alpha is reported as a number, like the element's other float fields.
            AddLook(s, kImageLook, e->m_xscale, e->m_yscale, e->m_angle, e->m_blend, e->m_alpha);
            s->Add("xo", e->m_xo, VARFLAG_DEFAULT);
            s->Add("yo", e->m_yo, VARFLAG_DEFAULT);
            break;
        }
        case eLayerElementType_Sequence: {
            const auto* e = static_cast<const CLayerSequenceElement*>(base);
            Put(s, "seq_id", Ref(REFID_SEQUENCE, e->m_sequenceIndex));
            s->Add("image_speed", static_cast<double>(e->m_playbackSpeed), VARFLAG_DEFAULT);
            // The key is speedType here but speed_type for sprites and backgrounds; scripts have
            // to use the spelling that fits the element type.
            s->Add("speedType", e->m_playbackSpeedType, VARFLAG_DEFAULT);
            AddImageLook(s, e);
            AddXY(s, e->m_x, e->m_y);
            s->Add("head_position", static_cast<double>(e->m_headPosition), VARFLAG_DEFAULT);
            break;
        }
        case eLayerElementType_Text: {
            const auto* e = static_cast<const CLayerTextElement*>(base);
            AddXY(s, e->m_x, e->m_y);
            Put(s, "font_index", Ref(REFID_FONT, e->m_fontIndex));
            AddLook(s, kPlainLook, e->m_xscale, e->m_yscale, e->m_angle, e->m_blend, e->m_alpha);
            s->Add("xorigin", static_cast<double>(e->m_xorigin), VARFLAG_DEFAULT);
            s->Add("yorigin", static_cast<double>(e->m_yorigin), VARFLAG_DEFAULT);
            s->Add("origin", e->m_origin, VARFLAG_DEFAULT);
            s->Add("text", e->m_pText != nullptr ? e->m_pText : "", VARFLAG_DEFAULT);
            s->Add("h_align", static_cast<int>(e->m_halign), VARFLAG_DEFAULT);
            s->Add("v_align", static_cast<int>(e->m_valign), VARFLAG_DEFAULT);
            s->Add("char_spacing", static_cast<double>(e->m_charSpacing), VARFLAG_DEFAULT);
            s->Add("line_spacing", static_cast<double>(e->m_lineSpacing), VARFLAG_DEFAULT);
            s->Add("frame_width", static_cast<double>(e->m_frameW), VARFLAG_DEFAULT);
            s->Add("frame_height", static_cast<double>(e->m_frameH), VARFLAG_DEFAULT);
            s->Add("wrap", e->m_wrap, VARFLAG_DEFAULT);
            s->Add("wrap_mode", e->m_wrapMode, VARFLAG_DEFAULT);
            break;
        }
        // Such an element still gets its entry in the list, with only the common keys.
        default: break;  // legacy tiles, and elements queued for deletion
    }
}

void AddLayer(ZZObjectBase* s, const CLayer* layer, bool elements, bool tileData) {
    s->Add("id", layer->m_id, VARFLAG_DEFAULT);
    s->Add("name", layer->m_pName != nullptr ? layer->m_pName : "", VARFLAG_DEFAULT);
    s->Add("depth", layer->m_depth, VARFLAG_DEFAULT);
    s->Add("xoffset", static_cast<double>(layer->m_xoffset), VARFLAG_DEFAULT);
    s->Add("yoffset", static_cast<double>(layer->m_yoffset), VARFLAG_DEFAULT);
    s->Add("hspeed", static_cast<double>(layer->m_hspeed), VARFLAG_DEFAULT);
    s->Add("vspeed", static_cast<double>(layer->m_vspeed), VARFLAG_DEFAULT);
    s->Add("visible", layer->m_visible, VARFLAG_DEFAULT);
    // The two scripts and the effect are reported as indices, with -1 when the value is not
    // callable.
    s->Add("beginScript", ScriptIndex(layer->m_beginScript), VARFLAG_DEFAULT);
    s->Add("endScript", ScriptIndex(layer->m_endScript), VARFLAG_DEFAULT);
    s->Add("effect", ScriptIndex(layer->m_effect), VARFLAG_DEFAULT);
    s->Add("effectEnabled", layer->m_effectEnabled, VARFLAG_DEFAULT);
    s->Add("effectToBeEnabled", layer->m_effectToBeEnabled, VARFLAG_DEFAULT);
    Put(s, "shaderID", Ref(REFID_SHADER, layer->m_shaderID));
    // The effectInfo key exists only when the layer has effect information, so scripts must test
    // for it.
    if (layer->m_pEffectInfo != nullptr) AddEffectInfo(s, layer->m_pEffectInfo);
    // Without elements there is no elements key at all, and the tile data flag then has no effect.
    if (!elements) return;
    RValue list = NewArray();
    int n = 0;
    // The list is walked from first to last, and the array keeps that order.
    for (const CLayerElementBase* e = layer->m_elements.m_pFirst; e != nullptr; e = e->m_pNext) {
        RValue holder;
        AddElement(NewStruct(holder), e, tileData);
        Push(list, holder, s, n++);
    }
    Put(s, "elements", list);
}

// Describes a stored record, not a living instance: position, image index and codes are the
// integers of the record, and the object is given by name.
void AddInstanceRecord(ZZObjectBase* s, const ZZInstanceRecord* r) {
    s->Add("x", r->x, VARFLAG_DEFAULT);
    s->Add("y", r->y, VARFLAG_DEFAULT);
    // A record of an object that does not exist reports the lookup's placeholder name.
    const char* object = Object_Name(r->objectIndex);
    s->Add("object_index", object != nullptr ? object : "<undefined>", VARFLAG_DEFAULT);
    s->Add("creation_code", CodeIndex(r->creationCode), VARFLAG_DEFAULT);
    s->Add("pre_creation_code", CodeIndex(r->preCreateCode), VARFLAG_DEFAULT);
    s->Add("xscale", static_cast<double>(r->image_xscale), VARFLAG_DEFAULT);
    s->Add("yscale", static_cast<double>(r->image_yscale), VARFLAG_DEFAULT);
    s->Add("image_speed", static_cast<double>(r->image_speed), VARFLAG_DEFAULT);
    s->Add("image_index", r->image_index, VARFLAG_DEFAULT);
    // Blend and alpha stay packed in one number, alpha in the high 8 bits. An alpha of 128 or more
    // sets the sign bit, so full alpha with white reads as -1.
    s->Add("colour", static_cast<int>(r->colour), VARFLAG_DEFAULT);
    s->Add("angle", static_cast<double>(r->image_angle), VARFLAG_DEFAULT);
    Put(s, "id", Ref(REFID_INSTANCE, r->id));
}

// Flag argument i, true when it was not passed.
bool Flag(int argc, RValue* args, int i) { return i >= argc || ZZGetBool(args, i); }

}  // namespace

void F_RoomExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Does not go through ReadRoom, whose range check would raise an error for the very indices
    // this function is asked about. A call without arguments asks about index -1.
    const int32_t room = argc >= 1 ? ZZGetRefIndex(args, 0, REFID_ROOM, true) : -1;
    SetBool(result, Room_Exists(room));
}

void F_RoomGetName(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    const int32_t room = ZZGetRef(a.get(), 0, REFID_ROOM, RoomIndexValid, true, false);
    FREE_RValue(&result);
    ZZCreateString(&result, Room_Name(room));
}

void F_RoomGetInfo(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    CRoom* room = ReadRoomData(a.get());
    // The result is left untouched for an emptied slot, so the script gets no struct.
    if (room == nullptr) return;
    // The flags are optional and default to true, so they are read from the raw arguments with the
    // real argument count. A call with only the room returns everything, including all tile cells.
    const bool views = Flag(argc, args, 1), instances = Flag(argc, args, 2), layers = Flag(argc, args, 3),
               elements = Flag(argc, args, 4), tileData = Flag(argc, args, 5);
    // Must come before NewStruct, which overwrites the value without freeing it.
    FREE_RValue(&result);
    ZZObjectBase* s = NewStruct(result);
    s->Add("width", room->m_width, VARFLAG_DEFAULT);
    s->Add("height", room->m_height, VARFLAG_DEFAULT);
    s->Add("persistent", room->m_persistent, VARFLAG_DEFAULT);
    s->Add("creationCode", CodeIndex(room->m_pCode), VARFLAG_DEFAULT);
    s->Add("physicsWorld", room->m_physicsWorld, VARFLAG_DEFAULT);
    s->Add("physicsGravityX", room->m_physicsGravityX, VARFLAG_DEFAULT);
    s->Add("physicsGravityY", room->m_physicsGravityY, VARFLAG_DEFAULT);
    s->Add("physicsPixToMeters", static_cast<double>(room->m_physicsPixToMeters), VARFLAG_DEFAULT);
    s->Add("enableViews", room->m_enableViews, VARFLAG_DEFAULT);
    s->Add("clearViewportBackground", room->m_clearViewportBackground, VARFLAG_DEFAULT);
    if (views) {
        RValue list = NewArray();
        for (int v = 0; v < CRoom::kViews; ++v) {
            RValue holder;
            AddView(NewStruct(holder), room->m_Views[v]);
            Push(list, holder, s, v);
        }
        Put(s, "views", list);
    }
    if (layers) {
        RValue list = NewArray();
        int n = 0;
        // Follows the room's own layer list, so the array is in the list's depth order.
        for (const CLayer* layer = room->m_Layers.m_pFirst; layer != nullptr; layer = layer->m_pNext) {
            RValue holder;
            AddLayer(NewStruct(holder), layer, elements, tileData);
            Push(list, holder, s, n++);
        }
        Put(s, "layers", list);
    }
    if (instances) {
        RValue list = NewArray();
        const ZZInstanceTable* table = room->m_pInstanceRecords;
        // A definition without a record table counts as having no instances, and the script still
        // gets an empty array.
        const int64_t count = table != nullptr ? table->count : 0;
        int n = 0;
        for (int64_t i = 0; i < count; ++i) {
            const ZZInstanceRecord* r = table->records[i];
            // Null entries are skipped and n counts only what was added, so the array has no
            // holes: a record, a null and a record end up at indices 0 and 1.
            if (r == nullptr) continue;
            RValue holder;
            AddInstanceRecord(NewStruct(holder), r);
            Push(list, holder, s, n++);
        }
        Put(s, "instances", list);
    }
}

void F_RoomSetWidth(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    // The new width is read only when the slot holds a definition; for an emptied slot the call
    // does nothing. The other single-value setters follow the same pattern.
    if (CRoom* room = ReadRoomData(a.get())) room->m_width = ZZGetInt32(a.get(), 1);
}

void F_RoomSetHeight(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    if (CRoom* room = ReadRoomData(a.get())) room->m_height = ZZGetInt32(a.get(), 1);
}

void F_RoomSetPersistent(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    if (CRoom* room = ReadRoomData(a.get())) room->m_persistent = ZZGetBool(a.get(), 1);
}

// A room has no background colour of its own to store: the room argument is
// checked as for every room built-in and nothing else changes (in particular not
// the room's persistence).
void F_RoomSetBackgroundColour(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    ReadRoom(a.get());
}

void F_RoomSetViewport(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<7> a(args, argc);
    CRoomView* view = ReadView(ReadRoomData(a.get()), a.get(), 1);
    // An emptied slot or a view index outside the range leaves everything as it was, and the
    // remaining arguments are not read.
    if (view == nullptr) return;
    view->visible = ZZGetBool(a.get(), 2);
    view->xport = ZZGetInt32(a.get(), 3);
    view->yport = ZZGetInt32(a.get(), 4);
    view->wport = ZZGetInt32(a.get(), 5);
    view->hport = ZZGetInt32(a.get(), 6);
}

void F_RoomGetViewport(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    const CRoomView* view = ReadView(ReadRoomData(a.get()), a.get(), 1);
    // The array order is visible, x, y, width, height, all as reals, so visible is 1 or 0. Without
    // a view all five entries are 0, and the script still gets an array of the usual length.
    const double values[5] = {view != nullptr && view->visible ? 1.0 : 0.0, view != nullptr ? view->xport : 0.0,
                              view != nullptr ? view->yport : 0.0, view != nullptr ? view->wport : 0.0,
                              view != nullptr ? view->hport : 0.0};
    FREE_RValue(&result);
    result = NewArray();
    for (int i = 0; i < 5; ++i) {
        RValue v{};
        v.kind = VALUE_REAL;
        v.val = values[i];
        // The array is the result itself and sits in no struct, hence the null owner.
        Push(result, v, nullptr, i);
    }
}

void F_RoomSetViewEnabled(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    if (CRoom* room = ReadRoomData(a.get())) room->m_enableViews = ZZGetBool(a.get(), 1);
}

void F_RoomGetCamera(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    const CRoomView* view = ReadView(ReadRoomData(a.get()), a.get(), 1);
    // -1 stands both for a view without a camera and for a view that could not be found.
    SetReal(result, view != nullptr ? view->cameraID : -1);
}

void F_RoomSetCamera(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<3> a(args, argc);
    if (CRoomView* view = ReadView(ReadRoomData(a.get()), a.get(), 1)) view->cameraID = ZZGetInt32(a.get(), 2);
}

void F_RoomAdd(RValue& result, CInstance*, CInstance*, int, RValue*) { SetRef(result, REFID_ROOM, Room_Add()); }

void F_RoomDuplicate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    const int32_t source = ReadRoom(a.get());
    // Tested before copying, so that an emptied slot yields a reference with index -1 and no new
    // room is requested.
    if (Room_Data(source) == nullptr) {
        SetRef(result, REFID_ROOM, -1);
        return;
    }
    const int32_t copy = Room_Duplicate(source);
    // The copy's cameras are the game's from now on: room end leaves them.
    if (CRoom* room = Room_Data(copy)) {
        for (const CRoomView* view : room->m_Views) {
            // Views without a camera hold -1. The lookup is tested as well, because an id may name
            // no camera.
            if (view->cameraID == -1) continue;
            if (CCamera* camera = g_CM.GetCamera(view->cameraID)) camera->m_roomClone = false;
        }
    }
    SetRef(result, REFID_ROOM, copy);
}

void F_RoomAssign(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    const int32_t target = ReadRoom(a.get(), 0);
    const int32_t source = ReadRoom(a.get(), 1);
    // Both rooms have passed the range check by now, so this error covers only an assignment that
    // Room_Assign itself turns down.
    if (!Room_Assign(target, source)) ZZError("Error assigning a room.");
}

void F_RoomInstanceAdd(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<4> a(args, argc);
    CRoom* room = ReadRoomData(a.get());
    // Even without a definition the script gets a reference, with index -1, so it can test the
    // result the same way in both cases.
    if (room == nullptr) {
        SetRef(result, REFID_INSTANCE, -1);
        return;
    }
    const float x = ZZGetFloat(a.get(), 1);
    const float y = ZZGetFloat(a.get(), 2);
    const int32_t object = ZZGetInt32(a.get(), 3);
    // Only a record is appended to the definition; no instance is created by this call. The
    // reference carries the id of that record, which F_RoomGetInfo reports under the id key.
    SetRef(result, REFID_INSTANCE, room->AddInstanceToStorage(x, y, object));
}

void F_RoomInstanceClear(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    // Drops the stored records of the definition, including those that F_RoomInstanceAdd appended.
    if (CRoom* room = ReadRoomData(a.get())) room->ClearStorageInstances();
}
