/*
 * Exposes the particle engine to scripts: a table of script function names, handlers and argument
 * counts, registered at startup, plus the handlers themselves. A typical handler turns its
 * reference arguments into plain indices through the small Read functions, which give -1 after an
 * error, and then calls the matching engine function only if the index is usable. Results go back
 * through the Set helpers, and the info functions build script structs with NewStruct and Put.
 * particle_add runs the other way, reading a script struct into a new asset, with AddFailure
 * exceptions carrying a bad key back to one handler that removes the half-built asset. Emitter
 * templates live in the shared g_PSEmitters table, and one map here remembers which particle
 * system draws effects for a layer.
 */
#include "sprite/particle_builtins.h"

#include "core/arguments.h"
#include "core/array.h"
#include "core/error.h"
#include "core/object.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "core/value.h"
#include "core/value_convert.h"
#include "graphics/matrices.h"
#include "room/layers.h"
#include "room/room.h"
#include "sprite/particle_effects.h"
#include "sprite/particle_systems.h"
#include "sprite/particle_types.h"
#include "sprite/particles.h"
#include "sprite/sprites.h"
#include "vm/function_registry.h"
#include "vm/struct_constructor.h"

#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>

namespace {

// ---- results ----

void SetReal(RValue& r, double v) {
    // The old value is released before it is overwritten, since the result slot may hold a string,
    // array or struct whose reference would otherwise leak.
    FREE_RValue(&r);
    r.val = v;
    r.flags = 0;
    r.kind = VALUE_REAL;
}

// Stores 1.0 or 0.0 in the same field as a real; only the kind tells the two apart. The older
// style part_ existence checks use SetReal instead, so scripts see a real from those and a bool
// from particle_exists.
void SetBool(RValue& r, bool v) {
    FREE_RValue(&r);
    r.val = v ? 1.0 : 0.0;
    r.flags = 0;
    r.kind = VALUE_BOOL;
}

// Packs the reference type and the index together into the 64-bit field. Nothing checks that the
// index names a live item, so a stored index can be wrapped as it is.
RValue Ref(uint32_t type, int32_t index) {
    RValue v{};
    v.v64 = MakeRef(type, index);
    v.kind = VALUE_REF;
    return v;
}

void SetRef(RValue& r, uint32_t type, int32_t index) {
    // Ref returns a value that owns no heap data, so a plain assignment after the release is
    // enough.
    FREE_RValue(&r);
    r = Ref(type, index);
}

RValue Real(double d) {
    RValue v{};
    v.val = d;
    v.kind = VALUE_REAL;
    return v;
}
RValue Int(int64_t n) {
    RValue v{};
    v.v64 = n;
    v.kind = VALUE_INT64;
    return v;
}
RValue Bool(bool b) {
    RValue v{};
    v.val = b ? 1.0 : 0.0;
    v.kind = VALUE_BOOL;
    return v;
}
// The only one of these small value makers that goes through ZZCreateString, so its result has to
// be released; Put does that for the info structs. A null pointer becomes an empty string, which
// lets callers pass optional names directly.
RValue Text(const char* text) {
    RValue v{};
    ZZCreateString(&v, text != nullptr ? text : "");
    return v;
}

// Overwrites holder without releasing it, so holder must be empty or already freed, as AssetInfo
// and SystemInfo do with FREE_RValue first. The returned pointer is borrowed: holder is what keeps
// the struct, and callers use the pointer just to fill in members.
ZZObjectBase* NewStruct(RValue& holder) {
    ZZObjectBase* obj = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    holder = RValue{};
    holder.pObj = obj;
    holder.kind = VALUE_OBJECT;
    // The generic constructor runs with no arguments on the freshly allocated object, and it needs
    // holder to be filled in already because that is how it receives the object.
    JS_GenericObjectConstructor(holder, nullptr, nullptr, 0, nullptr);
    return obj;
}

// Takes over the value passed in. It is a bitwise style parameter whose reference is dropped here
// after Add, so a caller must neither free nor use its own copy afterwards; the emitters lists
// below rely on this.
void Put(ZZObjectBase* obj, const char* key, RValue value) {
    obj->Add(key, value, VARFLAG_DEFAULT);
    FREE_RValue(&value);
}

// Script name of the function being run, for error texts. It depends on g_pFunction, so it has
// meaning only while a handler is executing.
const char* Name() { return GetFunctionName(g_pFunction); }

// ---- reference arguments ----

bool SystemValid(int32_t id) { return ParticleSystem_Exists(id); }
bool AssetValid(int32_t index) { return CParticleSystem::Exists(index); }

// Strict readers: -1 after the error when the reference names nothing.
int32_t ReadSystem(RValue* args, int i) {
    // The result is tested again after the read, so callers get either an existing id or -1 and
    // need just one comparison. Handlers then return without touching their result or the engine.
    const int32_t id = ZZGetRef(args, i, REFID_PARTICLE_SYSTEM_INSTANCE, SystemValid, false, false);
    return ParticleSystem_Exists(id) ? id : -1;
}
int32_t ReadSystemLenient(RValue* args, int i) {
    // Differs from ReadSystem in one flag and in having no second test: the id goes back exactly
    // as read, so the engine function that receives it has to cope with an id that names no
    // system.
    return ZZGetRef(args, i, REFID_PARTICLE_SYSTEM_INSTANCE, SystemValid, true, false);
}
// Silent readers: a value of another type (a string, a struct, a reference of
// another kind) is read as -1 without an error.
int32_t SilentIndex(RValue* args, int i, uint32_t type) {
    // A reference counts only if its type matches, so a sprite reference with index 3 gives -1
    // here and not particle type 3. Plain numbers and bools are taken as indices. The index is not
    // checked for existence; the exists functions do that next.
    switch (KindOf(args[i])) {
        case VALUE_REF: return RefTypeOf(args[i].v64) == type ? RefIndexOf(args[i].v64) : -1;
        case VALUE_REAL:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_BOOL: return ZZGetInt32(args, i);
        default: return -1;
    }
}
int32_t ReadSystemSilent(RValue* args, int i) { return SilentIndex(args, i, REFID_PARTICLE_SYSTEM_INSTANCE); }
int32_t ReadAsset(RValue* args, int i) {
    const int32_t index = ZZGetRef(args, i, REFID_PARTICLE_SYSTEM_RESOURCE, AssetValid, false, false);
    return CParticleSystem::Exists(index) ? index : -1;
}
int32_t ReadType(RValue* args, int i) {
    // Uses the table form of ZZGetRef, which takes the count and the array in place of a validity
    // callback. The existence test afterwards brings the outcome down to a usable index or -1.
    const int32_t t = ZZGetRef(args, i, REFID_PARTICLE_TYPE, ptcount, parttypes, false, false);
    return ParticleType_Exists(t) ? t : -1;
}
int32_t ReadTypeLenient(RValue* args, int i) {
    // For arguments that name a second type, such as the one made on a step or on death. The index
    // is passed on unchecked, so unlike ReadType this does not stop the call.
    return ZZGetRef(args, i, REFID_PARTICLE_TYPE, ptcount, parttypes, true, false);
}
int32_t ReadSprite(RValue* args, int i) {
    const int32_t s = ZZGetRef(args, i, REFID_SPRITE, g_NumberOfSprites, g_SpriteItems, false, false);
    return Sprite_Exists(s) ? s : -1;
}
// The emitter argument, read against the system's emitter array.
int32_t ReadEmitter(RValue* args, int i, int32_t system) {
    // Handlers pass the result of ReadSystem straight in, even when it is -1, and depend on the
    // null test here to turn that into -1 as well. That is why they test only the emitter index.
    // No second error is raised for the same bad system.
    RParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr) return -1;
    const int32_t e =
        ZZGetRef(args, i, REFID_PARTICLE_EMITTER, s->EmitterCount(), s->emitters.data(), false, false);
    // Emitter indices are positions within one system, so the range depends on the system: with
    // three emitters 0 to 2 pass and 3 gives -1.
    return e >= 0 && e < s->EmitterCount() ? e : -1;
}

// A layer by name (in the target room of the layer functions) or by reference
// or id; -1 after the error when there is none.
int32_t ReadLayerArgument(RValue* args, int i) {
    // The room may be null. Both paths below treat that as a layer that cannot be found and report
    // it, so callers need no room check of their own.
    CRoom* room = CLayerManager::GetTargetRoomObj();
    if (KindOf(args[i]) == VALUE_STRING) {
        const char* name = RValue_StringText(args[i]);
        CLayer* layer = room != nullptr ? CLayerManager::GetLayerFromName(room, name) : nullptr;
        if (layer == nullptr) {
            // Script messages count arguments from one, hence i + 1: a bad layer in the first
            // argument, index 0, is reported as argument 1.
            ZZError("%s invalid argument %d layer name (%s) does not exist", Name(), i + 1, name != nullptr ? name : "");
            return -1;
        }
        return layer->m_id;
    }
    // The cast picks the overload of ZZGetRef that takes a validity callback, since a bare nullptr
    // could also match the other pointer form. With no callback given, existence is checked below
    // against the target room.
    const int32_t id = ZZGetRef(args, i, REFID_LAYER, static_cast<bool (*)(int32_t)>(nullptr), true, false);
    if (room == nullptr || CLayerManager::GetLayerFromID(room, id) == nullptr) {
        ZZError("%s invalid argument %d layer ID (%d) does not exist", Name(), i + 1, id);
        return -1;
    }
    return id;
}

// ---- types ----

void F_PartTypeCreate(RValue& r, CInstance*, CInstance*, int, RValue*) {
    // The new type's index is wrapped as a typed reference, which is what ReadType expects to get
    // back from later calls.
    SetRef(r, REFID_PARTICLE_TYPE, ParticleType_Create());
}
void F_PartTypeDestroy(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t t = ReadType(a, 0);
    if (t >= 0) ParticleType_Destroy(t);
}
void F_PartTypeExists(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    // Asks silently, because a query about something that is gone should answer 0 without raising
    // an error. A string or a reference of another kind becomes -1 and so also answers 0.
    SetReal(r, ParticleType_Exists(SilentIndex(a, 0, REFID_PARTICLE_TYPE)) ? 1 : 0);
}
void F_PartTypeClear(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t t = ReadType(a, 0);
    if (t >= 0) ParticleType_Clear(t);
}
void F_PartTypeShape(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t t = ReadType(a, 0);
    if (t >= 0) ParticleType_Shape(t, ZZGetInt32(a, 1));
}
void F_PartTypeSprite(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t t = ReadType(a, 0);
    if (t < 0) return;
    // The type is checked before the sprite, and both before the setter runs, so a bad sprite
    // leaves the type as it was and at most one of the two errors appears.
    const int32_t s = ReadSprite(a, 1);
    if (s < 0) return;
    ParticleType_Sprite(t, s, ZZGetBool(a, 2), ZZGetBool(a, 3), ZZGetBool(a, 4));
}
void F_PartTypeSubimage(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t t = ReadType(a, 0);
    if (t >= 0) ParticleType_Subimage(t, ZZGetInt32(a, 1));
}

using FourSetter = void (*)(int32_t, float, float, float, float);
// One handler body for setters that share the shape of an index and four floats: the three size
// functions, speed and direction. The setter is a template argument, so each use in the table
// becomes its own plain function that fits the handler signature.
template <FourSetter Set>
void F_TypeFour(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t t = ReadType(a, 0);
    if (t >= 0) Set(t, ZZGetFloat(a, 1), ZZGetFloat(a, 2), ZZGetFloat(a, 3), ZZGetFloat(a, 4));
}

void F_PartTypeScale(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t t = ReadType(a, 0);
    if (t >= 0) ParticleType_Scale(t, ZZGetFloat(a, 1), ZZGetFloat(a, 2));
}
void F_PartTypeLife(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t t = ReadType(a, 0);
    if (t >= 0) ParticleType_Life(t, ZZGetInt32(a, 1), ZZGetInt32(a, 2));
}
void F_PartTypeStep(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t t = ReadType(a, 0);
    // The changed type is read strictly but the spawned type leniently, so a second argument that
    // names no type still reaches ParticleType_Step. F_PartTypeDeath follows the same pattern.
    if (t >= 0) ParticleType_Step(t, ZZGetInt32(a, 1), ReadTypeLenient(a, 2));
}
void F_PartTypeDeath(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t t = ReadType(a, 0);
    if (t >= 0) ParticleType_Death(t, ZZGetInt32(a, 1), ReadTypeLenient(a, 2));
}
void F_PartTypeOrientation(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t t = ReadType(a, 0);
    if (t >= 0)
        ParticleType_Orientation(t, ZZGetFloat(a, 1), ZZGetFloat(a, 2), ZZGetFloat(a, 3), ZZGetFloat(a, 4),
                                 ZZGetBool(a, 5));
}
void F_PartTypeGravity(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t t = ReadType(a, 0);
    if (t >= 0) ParticleType_Gravity(t, ZZGetFloat(a, 1), ZZGetFloat(a, 2));
}
void F_PartTypeColorMix(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t t = ReadType(a, 0);
    // Colours are read as unsigned 32-bit values here, while the RGB and HSV handlers read their
    // six range limits as signed integers.
    if (t >= 0) ParticleType_Color_Mix(t, ZZGetUint32(a, 1), ZZGetUint32(a, 2));
}
void F_PartTypeColorRGB(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t t = ReadType(a, 0);
    if (t >= 0)
        ParticleType_Color_RGB(t, ZZGetInt32(a, 1), ZZGetInt32(a, 2), ZZGetInt32(a, 3), ZZGetInt32(a, 4),
                               ZZGetInt32(a, 5), ZZGetInt32(a, 6));
}
void F_PartTypeColorHSV(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t t = ReadType(a, 0);
    if (t >= 0)
        ParticleType_Color_HSV(t, ZZGetInt32(a, 1), ZZGetInt32(a, 2), ZZGetInt32(a, 3), ZZGetInt32(a, 4),
                               ZZGetInt32(a, 5), ZZGetInt32(a, 6));
}
void F_PartTypeColor1(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t t = ReadType(a, 0);
    if (t >= 0) ParticleType_Color1(t, ZZGetUint32(a, 1));
}
void F_PartTypeColor2(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t t = ReadType(a, 0);
    if (t >= 0) ParticleType_Color2(t, ZZGetUint32(a, 1), ZZGetUint32(a, 2));
}
void F_PartTypeColor3(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t t = ReadType(a, 0);
    if (t >= 0) ParticleType_Color3(t, ZZGetUint32(a, 1), ZZGetUint32(a, 2), ZZGetUint32(a, 3));
}
void F_PartTypeAlpha1(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t t = ReadType(a, 0);
    if (t >= 0) ParticleType_Alpha1(t, ZZGetFloat(a, 1));
}
void F_PartTypeAlpha2(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t t = ReadType(a, 0);
    if (t >= 0) ParticleType_Alpha2(t, ZZGetFloat(a, 1), ZZGetFloat(a, 2));
}
void F_PartTypeAlpha3(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t t = ReadType(a, 0);
    if (t >= 0) ParticleType_Alpha3(t, ZZGetFloat(a, 1), ZZGetFloat(a, 2), ZZGetFloat(a, 3));
}
void F_PartTypeBlend(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t t = ReadType(a, 0);
    if (t >= 0) ParticleType_Blend(t, ZZGetBool(a, 1));
}

// ---- the info struct ----

RValue TypeInfo(int32_t index) {
    // Builds the struct for one particle type, used as the parttype member of an emitter. If the
    // type no longer exists the result is undefined, so a script has to test for that before
    // reading members.
    const RParticleType* t = ParticleType_Get(index);
    RValue v{};
    if (t == nullptr) {
        v.kind = VALUE_UNDEFINED;
        return v;
    }
    ZZObjectBase* o = NewStruct(v);
    Put(o, "ind", Ref(REFID_PARTICLE_TYPE, index));
    // The stored sprite index is wrapped without an existence check, as are death_type and
    // step_type below, so a script may receive a reference to something that does not exist.
    Put(o, "sprite", Ref(REFID_SPRITE, t->sprite));
    Put(o, "frame", Int(t->frame));
    Put(o, "animate", Bool(t->animate));
    Put(o, "stretch", Bool(t->stretch));
    Put(o, "random", Bool(t->random));
    Put(o, "shape", Int(t->shape));
    // The member names here are the same keys that ReadTypeStruct accepts, so a change to one list
    // needs the same change in the other. Floats are widened to double unrounded: a stored 0.1
    // comes back as about 0.100000001490116.
    const std::pair<const char*, float> reals[] = {
        {"size_xmin", t->size_xmin},   {"size_xmax", t->size_xmax},       {"size_ymin", t->size_ymin},
        {"size_ymax", t->size_ymax},   {"size_xincr", t->size_xincr},     {"size_yincr", t->size_yincr},
        {"size_xwiggle", t->size_xwiggle}, {"size_ywiggle", t->size_ywiggle}, {"xscale", t->xscale},
        {"yscale", t->yscale}};
    for (const auto& [k, x] : reals) Put(o, k, Real(x));
    Put(o, "life_min", Int(t->life_min));
    Put(o, "life_max", Int(t->life_max));
    Put(o, "death_type", Ref(REFID_PARTICLE_TYPE, t->death_type));
    Put(o, "death_number", Int(t->death_number));
    Put(o, "step_type", Ref(REFID_PARTICLE_TYPE, t->step_type));
    Put(o, "step_number", Int(t->step_number));
    const std::pair<const char*, float> motion[] = {
        {"speed_min", t->speed_min}, {"speed_max", t->speed_max}, {"speed_incr", t->speed_incr},
        {"speed_wiggle", t->speed_wiggle}, {"dir_min", t->dir_min}, {"dir_max", t->dir_max},
        {"dir_incr", t->dir_incr}, {"dir_wiggle", t->dir_wiggle}, {"grav_amount", t->grav_amount},
        {"grav_dir", t->grav_dir}, {"ang_min", t->ang_min}, {"ang_max", t->ang_max},
        {"ang_incr", t->ang_incr}, {"ang_wiggle", t->ang_wiggle}};
    for (const auto& [k, x] : motion) Put(o, k, Real(x));
    Put(o, "ang_relative", Bool(t->ang_relative));
    // A 32-bit colour fits in a double without loss, so these reals can be handed back to
    // particle_add and give the same colour.
    Put(o, "color1", Real(t->colpar[0]));
    Put(o, "color2", Real(t->colpar[1]));
    Put(o, "color3", Real(t->colpar[2]));
    Put(o, "alpha1", Real(t->alpha1));
    Put(o, "alpha2", Real(t->alpha2));
    Put(o, "alpha3", Real(t->alpha3));
    Put(o, "additive", Bool(t->additive));
    return v;
}

// Shared by assets and live systems. The position is the place in the list being built, which for
// a system equals the index that ReadEmitter accepts, but for an asset is not the slot in
// g_PSEmitters.
RValue EmitterInfo(const SEmitter* e, int32_t position) {
    RValue v{};
    ZZObjectBase* o = NewStruct(v);
    Put(o, "ind", Ref(REFID_PARTICLE_EMITTER, position));
    Put(o, "name", Text(e->name));
    Put(o, "mode", Int(e->mode));
    Put(o, "number", Real(e->number));
    Put(o, "relative", Bool(e->relative));
    Put(o, "delay_min", Real(e->delay_min));
    Put(o, "delay_max", Real(e->delay_max));
    Put(o, "delay_unit", Int(e->delay_unit));
    Put(o, "interval_min", Real(e->interval_min));
    Put(o, "interval_max", Real(e->interval_max));
    Put(o, "interval_unit", Int(e->interval_unit));
    Put(o, "xmin", Real(e->xmin));
    Put(o, "xmax", Real(e->xmax));
    Put(o, "ymin", Real(e->ymin));
    Put(o, "ymax", Real(e->ymax));
    Put(o, "distribution", Int(e->distribution));
    Put(o, "shape", Int(e->shape));
    Put(o, "enabled", Bool(e->enabled));
    // Nests a complete copy of the type's settings, not a reference; its own ind member holds the
    // reference. Put releases the nested struct's local reference once it is stored.
    Put(o, "parttype", TypeInfo(e->parttype));
    return v;
}

void AssetInfo(RValue& r, const CParticleSystem* a) {
    // Released first because NewStruct overwrites r without freeing it.
    FREE_RValue(&r);
    ZZObjectBase* o = NewStruct(r);
    Put(o, "name", Text(a->m_pName));
    Put(o, "xorigin", Int(a->m_xorigin));
    Put(o, "yorigin", Int(a->m_yorigin));
    // An asset has no position on screen, so the draw position is a fixed 0; the members exist so
    // that the struct has the same shape as the one from SystemInfo.
    Put(o, "xdraw", Int(0));
    Put(o, "ydraw", Int(0));
    // The asset stores its order as a number where 0 means old to new, the reverse of the script
    // flag. ReadAddStruct makes the opposite conversion, and the two must stay in step.
    Put(o, "oldtonew", Bool(a->m_drawOrder == 0));
    Put(o, "global_space", Bool(a->m_globalSpace));
    RValue list{};
    list.pRefArray = ARRAY_RefAlloc();
    list.kind = VALUE_ARRAY;
    // Counts only the emitters really written, so skipped slots leave no holes in the script
    // array.
    int32_t n = 0;
    // Walks the asset's slots from last to first. With m_emitters holding 4, 7, 2 and slot 7
    // empty, the script sees template 2 at index 0 and template 4 at index 1.
    for (auto it = a->m_emitters.rbegin(); it != a->m_emitters.rend(); ++it) {
        // The asset stores slot numbers into the shared table, not pointers, and a slot can be out
        // of range or empty, so both are tested before EmitterInfo reads through the pointer.
        if (*it < 0 || *it >= static_cast<int32_t>(g_PSEmitters.size()) || g_PSEmitters[*it] == nullptr) continue;
        RValue entry = EmitterInfo(g_PSEmitters[*it], n);
        SET_RValue_Array(&list, &entry, nullptr, n++);
        // Drops the local reference after storing, in the same way as Put; without it every
        // emitter struct would keep one reference too many.
        FREE_RValue(&entry);
    }
    Put(o, "emitters", list);
}

void SystemInfo(RValue& r, const RParticleSystem* s) {
    FREE_RValue(&r);
    ZZObjectBase* o = NewStruct(r);
    // The name comes from the asset the system was made from. When that asset cannot be found,
    // Text turns the null into an empty string and the rest of the struct is still filled.
    const CParticleSystem* a = CParticleSystem::Get(s->asset);
    Put(o, "name", Text(a != nullptr ? a->m_pName : nullptr));
    Put(o, "xorigin", Real(s->xorigin));
    Put(o, "yorigin", Real(s->yorigin));
    Put(o, "xdraw", Real(s->x));
    Put(o, "ydraw", Real(s->y));
    Put(o, "oldtonew", Bool(s->oldtonew));
    Put(o, "global_space", Bool(s->globalSpace));
    Put(o, "angle", Real(s->angle));
    Put(o, "color", Real(s->colour));
    RValue list{};
    list.pRefArray = ARRAY_RefAlloc();
    list.kind = VALUE_ARRAY;
    // Goes forward, unlike the asset version, so the array index, the ind member and the emitter
    // index used by the part_emitter functions are the same number.
    for (int32_t i = 0; i < s->EmitterCount(); ++i) {
        RValue entry = EmitterInfo(s->emitters[i], i);
        SET_RValue_Array(&list, &entry, nullptr, i);
        FREE_RValue(&entry);
    }
    Put(o, "emitters", list);
}

// ---- assets ----

bool IsNumber(const RValue* v) {
    const uint32_t k = KindOf(*v);
    return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64;
}
bool IsFlag(const RValue* v) { return IsNumber(v) || KindOf(*v) == VALUE_BOOL; }
double Num(const RValue* v) { return REAL_RValue_Ex(v); }
bool IsRefOf(const RValue* v, uint32_t type) { return KindOf(*v) == VALUE_REF && RefTypeOf(v->v64) == type; }

// Gives null for a key that is absent or unset, which the readers take as keep the default. This
// is what makes the keys of the particle_add struct optional.
const RValue* Member(ZZObjectBase* obj, const char* key) {
    RValue* v = obj->FindValue(key);
    return v != nullptr && KindOf(*v) != VALUE_UNSET ? v : nullptr;
}

// A wrong key: the message is raised after the partly built asset is gone.
struct AddFailure {
    std::string message;
};

template <typename... A>
[[noreturn]] void Fail(const char* format, A... args) {
    // Messages longer than 511 characters are cut off by snprintf. The text is then copied into
    // the exception's string, so it outlives this buffer.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, args...);
    // Throwing unwinds through the readers, so the unique_ptr of a half-read emitter is released
    // on the way. F_ParticleAdd holds the only catch, so the readers that can reach this must run
    // under it.
    throw AddFailure{buffer};
}

// Overwrites the settings of a newly made type with the keys present in the struct; absent keys
// keep what ParticleType_Create set. The index e serves just the error texts, so a message can
// name the exact emitter and key.
void ReadTypeStruct(ZZObjectBase* ps, int32_t type, int32_t e) {
    RParticleType* t = ParticleType_Get(type);
    const char* fn = Name();
    // Checks and converts in one place: apply runs only if the key is present and numeric, so the
    // small lambdas below never see a bad value.
    const auto number = [&](const char* key, auto apply) {
        if (const RValue* v = Member(ps, key)) {
            if (!IsNumber(v))
                Fail("%s emitters[%d].parttype.%s invalid type (%s) needs to be a number", fn, e, key, KindName(v));
            apply(Num(v));
        }
    };
    const auto flag = [&](const char* key, uint8_t* out) {
        if (const RValue* v = Member(ps, key)) {
            if (!IsFlag(v))
                Fail("%s emitters[%d].parttype.%s invalid type (%s) needs to be a bool", fn, e, key, KindName(v));
            *out = Num(v) != 0 ? 1 : 0;
        }
    };
    const auto typeRef = [&](const char* key, int32_t* out) {
        if (const RValue* v = Member(ps, key)) {
            if (!IsRefOf(v, REFID_PARTICLE_TYPE))
                Fail("%s emitters[%d].parttype.%s invalid type (%s) needs to be a particle type ref", fn, e, key,
                     KindName(v));
            *out = RefIndexOf(v->v64);
        }
    };
    if (const RValue* v = Member(ps, "sprite")) {
        if (!IsRefOf(v, REFID_SPRITE))
            Fail("%s emitters[%d].parttype.sprite invalid type (%s) needs to be a sprite ref", fn, e, KindName(v));
        t->sprite = RefIndexOf(v->v64);
    }
    number("frame", [&](double d) { t->frame = ParticleTruncInt(d); });
    number("life_min", [&](double d) { t->life_min = ParticleTruncInt(d); });
    number("life_max", [&](double d) { t->life_max = ParticleTruncInt(d); });
    number("death_number", [&](double d) { t->death_number = ParticleTruncInt(d); });
    number("step_number", [&](double d) { t->step_number = ParticleTruncInt(d); });
    number("shape", [&](double d) {
        const int32_t shape = ParticleTruncInt(d);
        // The range is tested on the converted integer, after ParticleTruncInt, and the value is
        // stored only once it has passed. Shapes 0 to 13 are accepted.
        if (shape < 0 || shape > 13)
            Fail("%s emitters[%d].parttype.shape invalid value (%d) needs to be a valid particle shape constant", fn, e,
                 shape);
        t->shape = shape;
    });
    flag("animate", &t->animate);
    flag("stretch", &t->stretch);
    flag("random", &t->random);
    flag("ang_relative", &t->ang_relative);
    flag("additive", &t->additive);
    // Pairs script keys with the addresses of the float fields, so one loop can check and store
    // them all. A new float setting needs a row here and one in TypeInfo.
    const std::pair<const char*, float*> reals[] = {
        {"size_xmin", &t->size_xmin},     {"size_xmax", &t->size_xmax},       {"size_ymin", &t->size_ymin},
        {"size_ymax", &t->size_ymax},     {"size_xincr", &t->size_xincr},     {"size_yincr", &t->size_yincr},
        {"size_xwiggle", &t->size_xwiggle}, {"size_ywiggle", &t->size_ywiggle}, {"xscale", &t->xscale},
        {"yscale", &t->yscale},           {"speed_min", &t->speed_min},       {"speed_max", &t->speed_max},
        {"speed_incr", &t->speed_incr},   {"speed_wiggle", &t->speed_wiggle}, {"dir_min", &t->dir_min},
        {"dir_max", &t->dir_max},         {"dir_incr", &t->dir_incr},         {"dir_wiggle", &t->dir_wiggle},
        {"grav_amount", &t->grav_amount}, {"grav_dir", &t->grav_dir},         {"ang_min", &t->ang_min},
        {"ang_max", &t->ang_max},         {"ang_incr", &t->ang_incr},         {"ang_wiggle", &t->ang_wiggle},
        {"alpha1", &t->alpha1},           {"alpha2", &t->alpha2},             {"alpha3", &t->alpha3}};
    // The init capture makes an ordinary copy of the pointer, because before C++20 a lambda may
    // not capture a structured binding directly.
    for (const auto& [key, out] : reals) number(key, [out = out](double d) { *out = static_cast<float>(d); });
    for (int i = 0; i < 3; ++i) {
        const char* key = i == 0 ? "color1" : i == 1 ? "color2" : "color3";
        // Drops the fraction, wraps to 32 bits, then converts by way of int64, since casting a
        // negative double straight to an unsigned type is undefined. So 255.9 gives 255,
        // 4294967297 gives 1 and -1 gives 4294967295.
        number(key, [&](double d) { t->colpar[i] = static_cast<uint32_t>(static_cast<int64_t>(std::fmod(std::trunc(d), 4294967296.0))); });
    }
    typeRef("death_type", &t->death_type);
    typeRef("step_type", &t->step_type);
}

// One emitter template from its struct; the types it makes go to the asset.
std::unique_ptr<SEmitter> ReadEmitterStruct(ZZObjectBase* es, int32_t e, CParticleSystem* asset) {
    // The unique_ptr owns the template until ReadAddStruct puts it in the shared table, so a
    // failure on a later key cannot leave it behind.
    auto tpl = std::make_unique<SEmitter>();
    // Defaults have to be set before any key is read, because absent keys are simply skipped.
    tpl->Clear();
    const char* fn = Name();
    // Unlike the helper in ReadTypeStruct, this one hands back the checked value, or null when the
    // key is absent, so the caller can apply its own range test before storing.
    const auto number = [&](const char* key) -> const RValue* {
        const RValue* v = Member(es, key);
        if (v != nullptr && !IsNumber(v))
            Fail("%s emitters[%d].%s invalid type (%s) needs to be a number", fn, e, key, KindName(v));
        return v;
    };
    const auto flag = [&](const char* key, bool* out) {
        if (const RValue* v = Member(es, key)) {
            if (!IsFlag(v)) Fail("%s emitters[%d].%s invalid type (%s) needs to be a bool", fn, e, key, KindName(v));
            *out = Num(v) != 0;
        }
    };
    if (const RValue* v = Member(es, "name")) {
        if (KindOf(*v) != VALUE_STRING)
            Fail("%s emitters[%d].name invalid type (%s) needs to be a string", fn, e, KindName(v));
        const char* text = RValue_StringText(*v);
        // The script string belongs to the struct being read, so the template gets its own heap
        // copy that remains valid after that struct is gone.
        tpl->name = strdup(text != nullptr ? text : "");
    }
    if (const RValue* v = number("mode")) {
        const int32_t mode = ParticleTruncInt(Num(v));
        // Exactly -1, 0 and 1 are accepted; the test is on the converted integer.
        if (mode != 1 && mode != -1 && mode != 0)
            Fail("%s emitters[%d].mode invalid value (%d) needs to be a valid particle emitter mode constant", fn, e,
                 mode);
        tpl->mode = mode;
    }
    // The amount keeps its fraction, so 2.5 is stored as 2.5, while the burst and stream functions
    // cut theirs to a whole number.
    if (const RValue* v = number("number")) tpl->number = static_cast<float>(Num(v));
    flag("relative", &tpl->relative);
    flag("enabled", &tpl->enabled);
    // The delay and interval limits are stored without narrowing to float, unlike the region
    // limits below. No check is made that the minimum lies below the maximum.
    if (const RValue* v = number("delay_min")) tpl->delay_min = Num(v);
    if (const RValue* v = number("delay_max")) tpl->delay_max = Num(v);
    if (const RValue* v = number("interval_min")) tpl->interval_min = Num(v);
    if (const RValue* v = number("interval_max")) tpl->interval_max = Num(v);
    for (const char* key : {"delay_unit", "interval_unit"}) {
        if (const RValue* v = number(key)) {
            const int32_t unit = ParticleTruncInt(Num(v));
            if (unit != 0 && unit != 1)
                Fail("%s emitters[%d].%s invalid value (%d) needs to be a valid time source unit constant", fn, e, key,
                     unit);
            (key[0] == 'd' ? tpl->delay_unit : tpl->interval_unit) = unit;
        }
    }
    if (const RValue* v = number("xmin")) tpl->xmin = static_cast<float>(Num(v));
    if (const RValue* v = number("xmax")) tpl->xmax = static_cast<float>(Num(v));
    if (const RValue* v = number("ymin")) tpl->ymin = static_cast<float>(Num(v));
    if (const RValue* v = number("ymax")) tpl->ymax = static_cast<float>(Num(v));
    if (const RValue* v = number("distribution")) {
        const int32_t d = ParticleTruncInt(Num(v));
        if (d < 0 || d > 2)
            Fail("%s emitters[%d].distribution invalid value (%d) needs to be a valid particle emitter distribution "
                 "constant",
                 fn, e, d);
        tpl->distribution = d;
    }
    if (const RValue* v = number("shape")) {
        const int32_t s = ParticleTruncInt(Num(v));
        if (s < 0 || s > 3)
            Fail("%s emitters[%d].shape invalid value (%d) needs to be a valid particle emitter shape constant", fn, e, s);
        tpl->shape = s;
    }
    if (const RValue* v = Member(es, "parttype")) {
        // A reference makes the emitter use an existing type, which is not put on the asset's list
        // of owned types. A struct makes a new type for this asset alone. With no parttype key the
        // default from Clear stays.
        if (IsRefOf(v, REFID_PARTICLE_TYPE)) {
            tpl->parttype = RefIndexOf(v->v64);
        } else if (KindOf(*v) == VALUE_OBJECT) {
            const int32_t type = ParticleType_Create();
            // Recorded before the struct is read, so that if ReadTypeStruct throws, the new type
            // is already on the asset's list when F_ParticleAdd deletes the asset.
            asset->m_ownedTypes.push_back(type);
            // Set to the three-colour mode up front because the struct form describes colour
            // through color1, color2 and color3, which fill the three colpar entries.
            ParticleType_Get(type)->colmode = ePartColour_Three;
            tpl->parttype = type;
            ReadTypeStruct(v->pObj, type, e);
        } else {
            Fail("%s emitters[%d].parttype invalid type (%s) needs to be a particle type ref or a struct", fn, e,
                 KindName(v));
        }
    }
    return tpl;
}

// Fills an asset from the top-level struct and adds its emitters one at a time. It may throw
// midway with some emitters already added, leaving the asset partly filled; the caller must then
// delete it.
void ReadAddStruct(ZZObjectBase* obj, CParticleSystem* a) {
    const char* fn = Name();
    if (const RValue* v = Member(obj, "xorigin")) {
        if (!IsNumber(v)) Fail("%s xorigin invalid type (%s) needs to be a number", fn, KindName(v));
        a->m_xorigin = ParticleTruncInt(Num(v));
    }
    if (const RValue* v = Member(obj, "yorigin")) {
        if (!IsNumber(v)) Fail("%s yorigin invalid type (%s) needs to be a number", fn, KindName(v));
        a->m_yorigin = ParticleTruncInt(Num(v));
    }
    if (const RValue* v = Member(obj, "oldtonew")) {
        if (!IsFlag(v)) Fail("%s oldtonew invalid type (%s) needs to be a bool", fn, KindName(v));
        // Inverts the flag to match the stored number: true reads as 1 and gives draw order 0,
        // false gives 1.
        a->m_drawOrder = Num(v) == 0 ? 1 : 0;
    }
    if (const RValue* v = Member(obj, "global_space")) {
        if (!IsFlag(v)) Fail("%s global_space invalid type (%s) needs to be a bool", fn, KindName(v));
        a->m_globalSpace = Num(v) != 0;
    }
    const RValue* list = Member(obj, "emitters");
    // An asset without an emitters key is valid and just has no emitters.
    if (list == nullptr) return;
    if (KindOf(*list) != VALUE_ARRAY) Fail("%s emitters invalid type (%s) needs to be an array", fn, KindName(list));
    const RefDynamicArrayOfRValue* arr = list->pRefArray;
    // The array pointer can be null, which counts as length 0.
    const int32_t n = arr != nullptr ? arr->m_length : 0;
    for (int32_t e = 0; e < n; ++e) {
        const RValue* item = &arr->m_Array[e];
        if (KindOf(*item) != VALUE_OBJECT)
            Fail("%s emitters[%d] invalid type (%s) needs to be a struct", fn, e, KindName(item));
        // The emitter is read in full before a slot is looked for, so one that fails takes no
        // place in the shared table.
        std::unique_ptr<SEmitter> tpl = ReadEmitterStruct(item->pObj, e, a);
        // Takes the first empty slot and grows the table only if there is none. With slots holding
        // X, null, Y the next emitter goes to 1 and the one after it to 3. Live slots are not
        // moved, because assets refer to them by number.
        int32_t slot = 0;
        while (slot < static_cast<int32_t>(g_PSEmitters.size()) && g_PSEmitters[slot] != nullptr) ++slot;
        if (slot == static_cast<int32_t>(g_PSEmitters.size())) g_PSEmitters.push_back(nullptr);
        // Ownership passes from the unique_ptr to the table here, after the slot is known to
        // exist; if growing the table threw, the unique_ptr would still free the template.
        g_PSEmitters[slot] = tpl.release();
        a->m_emitters.push_back(slot);
        // m_emitters lists what the asset uses and is what AssetInfo walks, while m_ownedTemplates
        // marks the slots filled for this asset. Both need the slot.
        a->m_ownedTemplates.push_back(slot);
    }
}

// Creates the asset first and fills it afterwards, because the readers record new types and
// templates on it. The result is written only on success; on a failure r is left as it came in.
void F_ParticleAdd(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    if (argc != 1) {
        ZZError("%s: Illegal argument count expected 1 got %d", Name(), argc);
        return;
    }
    if (KindOf(a[0]) != VALUE_OBJECT) {
        ZZError("%s argument 0 invalid type (%s) needs to be a struct", Name(), KindName(&a[0]));
        return;
    }
    CParticleSystem* asset = CParticleSystem::Create();
    try {
        ReadAddStruct(a[0].pObj, asset);
    } catch (const AddFailure& failure) {
        delete asset;
        // Raised last, when nothing is left to tidy up, so it does not matter whether the error
        // call returns. The message is still alive here because the exception lives until the end
        // of the catch block.
        ZZErrorC(failure.message.c_str());
        return;
    }
    SetRef(r, REFID_PARTICLE_SYSTEM_RESOURCE, asset->m_index);
}

void F_ParticleDelete(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t index = ReadAsset(a, 0);
    // ReadAsset has confirmed that the asset exists, so Get has an object to delete.
    if (index >= 0) delete CParticleSystem::Get(index);
}
void F_ParticleExists(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    SetBool(r, CParticleSystem::Exists(SilentIndex(a, 0, REFID_PARTICLE_SYSTEM_RESOURCE)));
}
void F_ParticleGetInfo(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    // One script function serves both live systems and assets. Only a typed instance reference
    // selects the system; a bare number is read as an asset index, so scripts holding plain system
    // ids need part_system_get_info.
    if (IsRefOf(&a[0], REFID_PARTICLE_SYSTEM_INSTANCE)) {
        const int32_t id = ReadSystem(a, 0);
        if (id >= 0) SystemInfo(r, ParticleSystem_Get(id));
        return;
    }
    const int32_t index = ReadAsset(a, 0);
    if (index >= 0) AssetInfo(r, CParticleSystem::Get(index));
}

// ---- systems ----

// The asset argument of the two constructors; -1 after the error.
int32_t ReadCreateAsset(RValue* a, int i) {
    // Reads the bare index first and tests existence separately, so the error can name the index
    // that was not found.
    const int32_t index = ZZGetRefIndex(a, i, REFID_PARTICLE_SYSTEM_RESOURCE, false);
    if (!CParticleSystem::Exists(index)) {
        ZZError("%s particle system resource %d does not exist", Name(), index);
        return -1;
    }
    return index;
}

void F_PartSystemCreate(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    int32_t id = -1;
    if (argc <= 0) {
        // Without an asset an empty system is made. Both branches pass layer -1 and persistent
        // true, in contrast to the layer version, where persistence defaults to false.
        id = ParticleSystem_Create(-1, true, -1);
    } else {
        const int32_t asset = ReadCreateAsset(a, 0);
        if (asset < 0) return;
        id = CParticleSystem::Get(asset)->MakeInstance(-1, true, nullptr, -1);
    }
    SetRef(r, REFID_PARTICLE_SYSTEM_INSTANCE, id);
}

void F_PartSystemCreateLayer(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    // The table registers this function with a count of -1, so the handler checks for itself that
    // the layer argument is there. Arguments 1 and 2, persistence and asset, are optional.
    if (argc < 1) {
        ZZError("%s: Illegal argument count expected 1 got %d", Name(), argc);
        return;
    }
    const int32_t layer = ReadLayerArgument(a, 0);
    if (layer < 0) return;
    const bool persistent = argc > 1 ? ZZGetBool(a, 1) : false;
    int32_t id = -1;
    if (argc > 2) {
        // Read before anything is created, so a bad asset ends the call without leaving an empty
        // system on the layer.
        const int32_t asset = ReadCreateAsset(a, 2);
        if (asset < 0) return;
        id = CParticleSystem::Get(asset)->MakeInstance(layer, persistent, nullptr, -1);
    } else {
        id = ParticleSystem_Create(layer, persistent, -1);
    }
    SetRef(r, REFID_PARTICLE_SYSTEM_INSTANCE, id);
}

void F_PartSystemGetInfo(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const int32_t id = ReadSystem(a, 0);
    if (id >= 0) SystemInfo(r, ParticleSystem_Get(id));
}
void F_PartSystemDestroy(RValue&, CInstance*, CInstance*, int, RValue* a) {
    // The id is passed on unfiltered, as ReadSystemLenient explains; the other system setters stop
    // at -1.
    ParticleSystem_Destroy(ReadSystemLenient(a, 0));
}
void F_PartSystemExists(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    SetReal(r, ParticleSystem_Exists(ReadSystemSilent(a, 0)) ? 1 : 0);
}
void F_PartSystemClear(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t id = ReadSystem(a, 0);
    if (id >= 0) ParticleSystem_Clear(id, true);
}
void F_PartSystemDrawOrder(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t id = ReadSystem(a, 0);
    if (id >= 0) ParticleSystem_DrawOrder(id, ZZGetBool(a, 1));
}
void F_PartSystemDepth(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t id = ReadSystem(a, 0);
    if (id >= 0) ParticleSystem_Depth(id, ZZGetFloat(a, 1));
}
void F_PartSystemColor(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t id = ReadSystem(a, 0);
    // The colour is read as a signed integer and reinterpreted as unsigned, so -1 arrives as
    // 0xFFFFFFFF.
    if (id >= 0) ParticleSystem_Color(id, static_cast<uint32_t>(ZZGetInt32(a, 1)), ZZGetFloat(a, 2));
}
void F_PartSystemPosition(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t id = ReadSystem(a, 0);
    if (id >= 0) ParticleSystem_Position(id, ZZGetFloat(a, 1), ZZGetFloat(a, 2));
}
void F_PartSystemAngle(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t id = ReadSystem(a, 0);
    if (id >= 0) ParticleSystem_Angle(id, ZZGetFloat(a, 1));
}
void F_PartSystemAutomaticUpdate(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t id = ReadSystem(a, 0);
    if (id >= 0) ParticleSystem_AutomaticUpdate(id, ZZGetBool(a, 1));
}
void F_PartSystemAutomaticDraw(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t id = ReadSystem(a, 0);
    if (id >= 0) ParticleSystem_AutomaticDraw(id, ZZGetBool(a, 1));
}
void F_PartSystemUpdate(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t id = ReadSystem(a, 0);
    if (id >= 0) ParticleSystem_Update(id);
}
void F_PartSystemDrawit(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t id = ReadSystem(a, 0);
    // Looks the system up even when the read failed and relies on the null test to stop, because
    // the matrix inside the system is needed below.
    RParticleSystem* s = ParticleSystem_Get(id);
    if (s == nullptr) return;
    zzMatrix world, product;
    Graphics::GetMatrix(eMatrix_World, world.m);
    // Combines the system's own matrix with the current world matrix, so the system draws relative
    // to whatever transform the script has set.
    zzMatrix::Multiply(&product, &s->matrix, &world);
    Graphics::SetMatrix(eMatrix_World, product.m);
    ParticleSystem_Draw(id, 0xFFFFFF, 1.0f);
    // Puts back the matrix saved above; without it the system's transform would stay in force for
    // later drawing and would add up over repeated calls.
    Graphics::SetMatrix(eMatrix_World, world.m);
}
void F_PartSystemGetLayer(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const int32_t id = ReadSystem(a, 0);
    // After a read error the result is still written, as -1, so a script gets a number in both
    // cases.
    SetReal(r, id >= 0 ? ParticleSystem_GetLayer(id) : -1);
}
void F_PartSystemLayer(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t id = ReadSystem(a, 0);
    if (id < 0) return;
    // The layer is looked up in the target room of the layer functions, and only once the system
    // is known to be good, so a bad system gives a single error.
    const int32_t layer = ReadLayerArgument(a, 1);
    if (layer >= 0) ParticleSystem_Layer(id, layer);
}
void F_PartSystemGlobalSpace(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t id = ReadSystem(a, 0);
    if (id >= 0) ParticleSystem_GlobalSpace(id, ZZGetBool(a, 1));
}

// ---- particles ----

void F_PartParticlesCreate(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t id = ReadSystem(a, 0);
    if (id < 0) return;
    // Both coordinates are read into locals to fix the order: errors about them come before one
    // about the type in argument 3. As arguments of one call their order would be unspecified.
    const float x = ZZGetFloat(a, 1), y = ZZGetFloat(a, 2);
    const int32_t t = ReadType(a, 3);
    if (t >= 0) ParticleSystem_Particles_Create(id, x, y, t, ZZGetInt32(a, 4));
}
void F_PartParticlesCreateColor(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t id = ReadSystem(a, 0);
    if (id < 0) return;
    const float x = ZZGetFloat(a, 1), y = ZZGetFloat(a, 2);
    const int32_t t = ReadType(a, 3);
    if (t >= 0)
        ParticleSystem_Particles_Create_Color(id, x, y, t, static_cast<uint32_t>(ZZGetInt32(a, 4)), ZZGetInt32(a, 5));
}
void F_PartParticlesBurst(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t id = ReadSystem(a, 0);
    if (id < 0) return;
    const float x = ZZGetFloat(a, 1), y = ZZGetFloat(a, 2);
    const int32_t asset = ReadAsset(a, 3);
    if (asset >= 0) ParticleSystem_Particles_Burst(id, x, y, asset);
}
void F_PartParticlesClear(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t id = ReadSystem(a, 0);
    if (id >= 0) ParticleSystem_Particles_Clear(id);
}
void F_PartParticlesCount(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const int32_t id = ReadSystem(a, 0);
    // A failed read gives a count of 0, not -1, so a script that compares counts sees an empty
    // system.
    SetReal(r, id >= 0 ? ParticleSystem_Particles_Count(id) : 0);
}

// ---- emitters ----

void F_PartEmitterCreate(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const int32_t id = ReadSystem(a, 0);
    if (id >= 0) SetRef(r, REFID_PARTICLE_EMITTER, ParticleSystem_Emitter_Create(id));
}
void F_PartEmitterDestroy(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t id = ReadSystemLenient(a, 0);
    // Neither value is checked here: the system is read leniently and the emitter index is not
    // compared with the system's emitter array, as ReadEmitter would do.
    // ParticleSystem_Emitter_Destroy receives both as read.
    ParticleSystem_Emitter_Destroy(id, ZZGetRefIndex(a, 1, REFID_PARTICLE_EMITTER, false));
}
void F_PartEmitterDestroyAll(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t id = ReadSystem(a, 0);
    if (id >= 0) ParticleSystem_Emitter_DestroyAll(id);
}
void F_PartEmitterEnable(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t id = ReadSystem(a, 0);
    // No test of id is needed before this line, since ReadEmitter gives -1 when the system cannot
    // be found.
    const int32_t e = ReadEmitter(a, 1, id);
    if (e >= 0) ParticleSystem_Emitter_Enable(id, e, ZZGetBool(a, 2));
}
void F_PartEmitterExists(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const int32_t id = ReadSystemSilent(a, 0);
    const int32_t e = SilentIndex(a, 1, REFID_PARTICLE_EMITTER);
    // Both arguments are read silently, so a wrong kind of value answers 0 with no error.
    SetReal(r, ParticleSystem_Emitter_Exists(id, e) ? 1 : 0);
}
void F_PartEmitterClear(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t id = ReadSystem(a, 0);
    const int32_t e = ReadEmitter(a, 1, id);
    if (e >= 0) ParticleSystem_Emitter_Clear(id, e);
}
void F_PartEmitterRegion(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t id = ReadSystem(a, 0);
    const int32_t e = ReadEmitter(a, 1, id);
    if (e >= 0)
        ParticleSystem_Emitter_Region(id, e, ZZGetFloat(a, 2), ZZGetFloat(a, 3), ZZGetFloat(a, 4), ZZGetFloat(a, 5),
                                      ZZGetInt32(a, 6), ZZGetInt32(a, 7));
}
// Shared by burst and stream, which take the same arguments and differ only in the engine function
// given as the template argument.
template <void (*Emit)(int32_t, int32_t, int32_t, float)>
void F_EmitterEmit(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t id = ReadSystem(a, 0);
    const int32_t e = ReadEmitter(a, 1, id);
    if (e < 0) return;
    const int32_t t = ReadType(a, 2);
    // The amount is cut toward zero and then passed as a float, because the engine functions take
    // one: 2.7 emits with 2 and -1.5 with -1.
    if (t >= 0) Emit(id, e, t, static_cast<float>(std::trunc(ZZGetReal(a, 3))));
}
// Shared by the delay and interval functions. The unit is checked before Set is called, so a bad
// unit leaves the emitter's timing as it was.
template <void (*Set)(int32_t, int32_t, double, double, int32_t)>
void F_EmitterTime(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t id = ReadSystem(a, 0);
    const int32_t e = ReadEmitter(a, 1, id);
    if (e < 0) return;
    const double lo = ZZGetReal(a, 2), hi = ZZGetReal(a, 3);
    const int32_t unit = ZZGetInt32(a, 4);
    if (unit != 0 && unit != 1) {
        // The unit sits at index 4, which is argument 5 when counted from one.
        ZZError("%s invalid argument %d expecting a time source unit", Name(), 5);
        return;
    }
    Set(id, e, lo, hi, unit);
}
void F_PartEmitterRelative(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t id = ReadSystem(a, 0);
    const int32_t e = ReadEmitter(a, 1, id);
    if (e >= 0) ParticleSystem_Emitter_Relative(id, e, ZZGetBool(a, 2));
}

// ---- effects ----

// The effect system of each layer that has one, by layer id.
std::unordered_map<int32_t, int32_t> g_layerEffectSystems;

// Returns the cached system only if it still exists and is still on this layer. If a script moved
// the system cached for layer 3 to layer 7, the next effect on layer 3 gets a new system. Nothing
// removes old entries; they are replaced here when next asked for.
int32_t LayerEffectSystem(int32_t layer) {
    const auto it = g_layerEffectSystems.find(layer);
    if (it != g_layerEffectSystems.end() && ParticleSystem_Exists(it->second) &&
        ParticleSystem_GetLayer(it->second) == layer)
        return it->second;
    // Made as not persistent, unlike systems from part_system_create.
    const int32_t id = ParticleSystem_Create(layer, false, -1);
    g_layerEffectSystems[layer] = id;
    return id;
}

// Reads five arguments in a row beginning at first. The below and above functions start at 0; the
// layer and depth functions start at 1, since argument 0 chooses the place, which is why the table
// gives them 6 arguments instead of 5.
void EffectArgs(RValue* a, int first, int32_t system) {
    Effect_Create(system, ZZGetInt32(a, first), ZZGetFloat(a, first + 1), ZZGetFloat(a, first + 2),
                  ZZGetInt32(a, first + 3), static_cast<uint32_t>(ZZGetInt32(a, first + 4)));
}

void F_EffectCreateBelow(RValue&, CInstance*, CInstance*, int, RValue* a) {
    // Must come before ps_below is read, so that the id used is the one in force after the check.
    // The above version needs the same order.
    Eff_Check_Systems();
    EffectArgs(a, 0, ps_below);
}
void F_EffectCreateAbove(RValue&, CInstance*, CInstance*, int, RValue* a) {
    Eff_Check_Systems();
    EffectArgs(a, 0, ps_above);
}
void F_EffectCreateLayer(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t layer = ReadLayerArgument(a, 0);
    if (layer < 0) return;
    EffectArgs(a, 1, LayerEffectSystem(layer));
}
void F_EffectCreateDepth(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t depth = ZZGetInt32(a, 0);
    CRoom* room = CLayerManager::GetTargetRoomObj();
    // Without a target room the call does nothing and raises no error, unlike the layer version,
    // where ReadLayerArgument reports it.
    if (room == nullptr) return;
    CLayer* layer = CLayerManager::GetLayerWithDepth(room, depth, true);
    // If no layer lies at this depth one is added, so the effect has somewhere to draw. Later
    // effects at the same depth can then find that layer and share its effect system.
    if (layer == nullptr) layer = CLayerManager::AddDynamicLayer(room, depth);
    if (layer == nullptr) return;
    EffectArgs(a, 1, LayerEffectSystem(layer->m_id));
}
void F_EffectClear(RValue&, CInstance*, CInstance*, int, RValue*) { Effect_Clear(); }

}  // namespace

// Each row gives a script name, its handler and the argument count, with -1 for the two handlers
// that look at argc themselves. Most handlers index their arguments without checking, so a count
// must cover the highest index read: part_emitter_region reads up to index 7 and has 8. Both
// spellings of color share one handler.
const ParticleBuiltinRow kParticleFunctions[] = {
    // types
    {"part_type_create", F_PartTypeCreate, 0},
    {"part_type_destroy", F_PartTypeDestroy, 1},
    {"part_type_exists", F_PartTypeExists, 1},
    {"part_type_clear", F_PartTypeClear, 1},
    {"part_type_shape", F_PartTypeShape, 2},
    {"part_type_sprite", F_PartTypeSprite, 5},
    {"part_type_subimage", F_PartTypeSubimage, 2},
    {"part_type_size", F_TypeFour<ParticleType_Size>, 5},
    {"part_type_size_x", F_TypeFour<ParticleType_Size_X>, 5},
    {"part_type_size_y", F_TypeFour<ParticleType_Size_Y>, 5},
    {"part_type_scale", F_PartTypeScale, 3},
    {"part_type_life", F_PartTypeLife, 3},
    {"part_type_step", F_PartTypeStep, 3},
    {"part_type_death", F_PartTypeDeath, 3},
    {"part_type_speed", F_TypeFour<ParticleType_Speed>, 5},
    {"part_type_direction", F_TypeFour<ParticleType_Direction>, 5},
    {"part_type_orientation", F_PartTypeOrientation, 6},
    {"part_type_gravity", F_PartTypeGravity, 3},
    {"part_type_color_mix", F_PartTypeColorMix, 3},
    {"part_type_color_rgb", F_PartTypeColorRGB, 7},
    {"part_type_color_hsv", F_PartTypeColorHSV, 7},
    {"part_type_color1", F_PartTypeColor1, 2},
    {"part_type_color2", F_PartTypeColor2, 3},
    {"part_type_color3", F_PartTypeColor3, 4},
    {"part_type_colour_mix", F_PartTypeColorMix, 3},
    {"part_type_colour_rgb", F_PartTypeColorRGB, 7},
    {"part_type_colour_hsv", F_PartTypeColorHSV, 7},
    {"part_type_colour1", F_PartTypeColor1, 2},
    {"part_type_colour2", F_PartTypeColor2, 3},
    {"part_type_colour3", F_PartTypeColor3, 4},
    {"part_type_alpha1", F_PartTypeAlpha1, 2},
    {"part_type_alpha2", F_PartTypeAlpha2, 3},
    {"part_type_alpha3", F_PartTypeAlpha3, 4},
    {"part_type_blend", F_PartTypeBlend, 2},
    // assets
    {"particle_add", F_ParticleAdd, 1},
    {"particle_delete", F_ParticleDelete, 1},
    {"particle_exists", F_ParticleExists, 1},
    {"particle_get_info", F_ParticleGetInfo, 1},
    // systems
    {"part_system_create", F_PartSystemCreate, -1},
    {"part_system_create_layer", F_PartSystemCreateLayer, -1},
    {"part_system_get_info", F_PartSystemGetInfo, 1},
    {"part_system_destroy", F_PartSystemDestroy, 1},
    {"part_system_exists", F_PartSystemExists, 1},
    {"part_system_clear", F_PartSystemClear, 1},
    {"part_system_draw_order", F_PartSystemDrawOrder, 2},
    {"part_system_depth", F_PartSystemDepth, 2},
    {"part_system_color", F_PartSystemColor, 3},
    {"part_system_colour", F_PartSystemColor, 3},
    {"part_system_position", F_PartSystemPosition, 3},
    {"part_system_angle", F_PartSystemAngle, 2},
    {"part_system_automatic_update", F_PartSystemAutomaticUpdate, 2},
    {"part_system_automatic_draw", F_PartSystemAutomaticDraw, 2},
    {"part_system_update", F_PartSystemUpdate, 1},
    {"part_system_drawit", F_PartSystemDrawit, 1},
    {"part_system_get_layer", F_PartSystemGetLayer, 1},
    {"part_system_layer", F_PartSystemLayer, 2},
    {"part_system_global_space", F_PartSystemGlobalSpace, 2},
    // particles
    {"part_particles_create", F_PartParticlesCreate, 5},
    {"part_particles_create_color", F_PartParticlesCreateColor, 6},
    {"part_particles_create_colour", F_PartParticlesCreateColor, 6},
    {"part_particles_burst", F_PartParticlesBurst, 4},
    {"part_particles_clear", F_PartParticlesClear, 1},
    {"part_particles_count", F_PartParticlesCount, 1},
    // emitters
    {"part_emitter_create", F_PartEmitterCreate, 1},
    {"part_emitter_destroy", F_PartEmitterDestroy, 2},
    {"part_emitter_destroy_all", F_PartEmitterDestroyAll, 1},
    {"part_emitter_enable", F_PartEmitterEnable, 3},
    {"part_emitter_exists", F_PartEmitterExists, 2},
    {"part_emitter_clear", F_PartEmitterClear, 2},
    {"part_emitter_region", F_PartEmitterRegion, 8},
    {"part_emitter_burst", F_EmitterEmit<ParticleSystem_Emitter_Burst>, 4},
    {"part_emitter_stream", F_EmitterEmit<ParticleSystem_Emitter_Stream>, 4},
    {"part_emitter_delay", F_EmitterTime<ParticleSystem_Emitter_Delay>, 5},
    {"part_emitter_interval", F_EmitterTime<ParticleSystem_Emitter_Interval>, 5},
    {"part_emitter_relative", F_PartEmitterRelative, 3},
    // effects
    {"effect_create_below", F_EffectCreateBelow, 5},
    {"effect_create_above", F_EffectCreateAbove, 5},
    {"effect_create_layer", F_EffectCreateLayer, 6},
    {"effect_create_depth", F_EffectCreateDepth, 6},
    {"effect_clear", F_EffectClear, 0},
};
// Worked out from the array itself, so adding a row above is enough to have it registered.
const int32_t kParticleFunctionCount = static_cast<int32_t>(sizeof(kParticleFunctions) / sizeof(kParticleFunctions[0]));

// Hands the rows to the function registry; until this has run, scripts cannot reach the handlers
// by name.
void InitParticlesFunctions() {
    for (int32_t i = 0; i < kParticleFunctionCount; ++i)
        Function_Add(kParticleFunctions[i].name, kParticleFunctions[i].handler, kParticleFunctions[i].argc, true);
}
