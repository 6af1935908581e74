// Effect instances, the effects manager and the effects of room layers.
#include "core/array.h"
#include "core/console.h"
#include "core/gc.h"
#include "core/gc_containers.h"
#include "core/ref_string.h"
#include "core/variable_names.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "room/cameras.h"
#include "room/effects.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/room_table.h"
#include "room/run_room.h"
#include "sprite/sprites.h"
#include "texture/shader.h"
#include "texture/surfaces.h"
#include "vm/function_objects.h"
#include "vm/method_calls.h"
#include "vm/native_prototypes.h"
#include "vm/script.h"
#include "vm/struct_construction.h"
#include "vm/struct_constructor.h"

#include <cstring>
#include <limits>

// Turns effect names into live script objects and runs them on room layers. SetupLayerEffect has
// CreateNewEffectInstance build an instance from its description, stores it in the layer's
// m_effect and adds the layer to the room's effect list. StepEffectsForRoom and
// ExecuteEffectEventsForRoom walk that list and call methods by name on the wrapped script object.
// Init must come first, as the game's constructors run with its dummy instance as self. m_frame,
// advanced at the end of a step, limits instances to one step a frame and ages the pooled
// surfaces.
EffectsManager g_EffectsManager;

namespace {

int32_t s_nextSerial = 0;
// Shared by the structs GetParamVars makes. The hook below clears it when the collector frees
// everything, so the next struct does not pick up a pointer to a freed prototype.
ZZObjectBase* s_paramObjectPrototype = nullptr;
const bool kForgetOnFreeAll = (GC_AddFreeAllHook([] { s_paramObjectPrototype = nullptr; }), true);

bool StartsWith(const char* s, const char* prefix) {
    return s != nullptr && std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// Layer names come without the leading underscore that description names carry: layer
// "effect_glow" uses the description "_effect_glow". A null name gives false.
bool IsEffectLayerName(const char* name) { return StartsWith(name, "effect_") || StartsWith(name, "filter_"); }

RValue Undefined() {
    RValue v{};
    v.kind = VALUE_UNDEFINED;
    return v;
}

RValue Int32Value(int32_t i) {
    RValue v{};
    v.v32 = i;
    v.kind = VALUE_INT32;
    return v;
}

// One packed value as a script value, by type.
RValue ConvertValue(int32_t type, const void* values, int32_t k) {
    RValue v{};
    switch (type) {
        case eEffectParam_Float: {
            // The values are packed bytes with no promise of alignment, so they are copied out
            // instead of being read through a cast pointer.
            float f;
            std::memcpy(&f, static_cast<const uint8_t*>(values) + static_cast<size_t>(k) * 4, 4);
            RValue_SetReal(v, f);
            return v;
        }
        case eEffectParam_Int: {
            int32_t i;
            std::memcpy(&i, static_cast<const uint8_t*>(values) + static_cast<size_t>(k) * 4, 4);
            return Int32Value(i);
        }
        case eEffectParam_Bool: return Int32Value(static_cast<const uint8_t*>(values)[k] != 0 ? 1 : 0);
        case eEffectParam_Sampler: {
            // For samplers, values is an array of text pointers. The sprite name is resolved to an
            // index here, so the script member holds a number, or -1 when the text pointer is
            // null.
            const char* name = static_cast<const char* const*>(values)[k];
            return Int32Value(name != nullptr ? Sprite_Find(name) : -1);
        }
        default: return Undefined();
    }
}

// Calls the struct's "cleanup" when it has one: the dispose method of effects
// made by the game's constructor scripts.
void F_EffectDispose(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    result = Undefined();
    CallObjectFunc(reinterpret_cast<ZZObjectBase*>(self), "cleanup", 0, nullptr);
}

// Every room the manager knows: the definitions and the running room.
template <typename F>
void ForEachRoom(F&& f) {
    const int32_t n = Room_Number();
    for (int32_t i = 0; i < n; ++i)
        if (CRoom* r = Room_Data(i)) f(r);
    if (Run_Room != nullptr) {
        // The running room may itself be one of the definitions; the search keeps f from being
        // called on it twice.
        bool isDefinition = false;
        for (int32_t i = 0; i < n && !isDefinition; ++i) isDefinition = Room_Data(i) == Run_Room;
        if (!isDefinition) f(Run_Room);
    }
}

// Layers of room definitions hold the effects made at game start; the running
// room's layers are the layer code's own roots.
void EffectRoots(void (*add)(ZZObjectBase* root)) {
    const int32_t n = Room_Number();
    for (int32_t i = 0; i < n; ++i) {
        CRoom* r = Room_Data(i);
        if (r == nullptr) continue;
        for (const CLayer* l = r->m_Layers.m_pFirst; l != nullptr; l = l->m_pNext)
            if (KindOf(l->m_effect) == VALUE_OBJECT && l->m_effect.pObj != nullptr) add(l->m_effect.pObj);
    }
    // The dummy is held by a plain C++ pointer, so it is reported as a root along with the
    // effects.
    if (g_EffectsManager.DummyInstance() != nullptr) add(g_EffectsManager.DummyInstance());
}
const bool kRootsAdded = (GC_AddRootSource(&EffectRoots), true);

}  // namespace

// ---- calling into script objects ----

RValue* GetObjectVar(ZZObjectBase* obj, const char* name) {
    if (obj == nullptr || name == nullptr) return nullptr;
    // Members are found by slot, not by text. A negative slot means the name has none, so no
    // object on the chain is searched.
    const int32_t slot = Code_Variable_Find_Slot_From_Name(obj, name);
    if (slot < 0) return nullptr;
    // The object itself comes first, so its own member hides one of the same name on a prototype.
    for (ZZObjectBase* o = obj; o != nullptr; o = o->m_prototype)
        if (RValue* cell = o->InternalReadZZVar(slot)) return cell;
    return nullptr;
}

void CallObjectFunc(ZZObjectBase* obj, const char* name, int argc, RValue* args) {
    RValue* member = GetObjectVar(obj, name);
    // A missing member, or one that is not a function, is quietly skipped. This lets an effect
    // leave out "step", "cleanup" or a room event.
    if (member == nullptr || KindOf(*member) != VALUE_OBJECT || member->pObj == nullptr ||
        member->pObj->m_kind != OBJECT_KIND_SCRIPTREF)
        return;
    // Calls through a local value because the method may reassign or remove the very member it was
    // found in, which would invalidate the cell.
    RValue method = *member;
    RValue result = Undefined();
    Call_RValue(obj, &result, &method, argc, args);
    FREE_RValue(&result);
}

// ---- effect instances ----

EffectInstance::EffectInstance(ZZObjectBase* scriptObject, EffectInfo* info)
    : ZZObjectBase(0, VALUE_UNSET), m_pScriptObject(scriptObject), m_pInfo(info) {
    RegisterNew(this);
    m_kind = OBJECT_KIND_EFFECTINSTANCE;
    m_serial = s_nextSerial;
    // Wraps before the signed counter can overflow: 2147483647 is followed by 0. Serials are
    // therefore distinct only until the counter wraps or Finalise resets it.
    s_nextSerial = s_nextSerial == std::numeric_limits<int32_t>::max() ? 0 : s_nextSerial + 1;
    if (scriptObject != nullptr) DeterminePotentialRoot(this, scriptObject);
}

EffectInstance::~EffectInstance() = default;

bool EffectInstance::Mark4GC(uint32_t* markMap, int numSlots) {
    if (!ZZObjectBase::Mark4GC(markMap, numSlots)) return false;
    // The script object hangs on a C++ field rather than a script variable, so the base class
    // cannot find it. Without this line it could be collected while the instance still uses it. A
    // false result from the base ends the marking before this point.
    if (m_pScriptObject != nullptr) AddGCRefObj(m_pScriptObject, false);
    return true;
}

void EffectInstance::Free(bool flag) {
    ZZObjectBase::FreeVars(this, flag, nullptr);
    // The object destroys itself, so nothing may touch a member after this line. ThreadFree does
    // the same but passes its context on to FreeVars.
    delete this;
}

void EffectInstance::ThreadFree(bool flag, GCContext* context) {
    ZZObjectBase::FreeVars(this, flag, context);
    delete this;
}

void EffectInstance::PreFree() {
    // Drops the pointer because the script object may be freed in the same collection. The
    // parameter methods test for null and do nothing with the script object from then on.
    m_pScriptObject = nullptr;
    ZZObjectBase::PreFree();
}

const EffectParameterInfo* EffectInstance::FindParam(const char* name) const {
    if (m_pInfo == nullptr || name == nullptr) return nullptr;
    // Compares names with case and returns the first match, so a second parameter of the same name
    // cannot be reached through here.
    for (const EffectParameterInfo& p : m_pInfo->params)
        if (p.name == name) return &p;
    return nullptr;
}

void EffectInstance::SetParam(const char* name, int32_t type, int32_t count, const void* values) {
    // Null values leave the member as it is; a parameter without defaults gets here that way,
    // since Data returns null for a buffer that is not present.
    if (values == nullptr || name == nullptr || m_pScriptObject == nullptr) return;
    if (type < eEffectParam_Float || type > eEffectParam_Sampler) return;
    RValue v{};
    // One value becomes a plain member and two or more become a script array: four floats give an
    // array of four reals. The name is not checked against the description, unlike in SetParamVar.
    if (count < 2) {
        v = ConvertValue(type, values, 0);
    } else {
        v.pRefArray = ARRAY_RefAlloc();
        v.kind = VALUE_ARRAY;
        for (int32_t k = 0; k < count; ++k) {
            RValue item = ConvertValue(type, values, k);
            SET_RValue_Array(&v, &item, m_pScriptObject, k);
            FREE_RValue(&item);
        }
    }
    m_pScriptObject->Add(name, v, VARFLAG_DEFAULT);
    FREE_RValue(&v);
}

RValue* EffectInstance::GetVar(const char* name) {
    return m_pScriptObject != nullptr && name != nullptr ? m_pScriptObject->FindValue(name) : nullptr;
}

RValue* EffectInstance::GetParamVar(const char* name) {
    if (m_pScriptObject == nullptr || FindParam(name) == nullptr) return nullptr;
    RValue* cell = m_pScriptObject->FindValue(name);
    // A declared parameter may have no member yet if it had no defaults. It is added as undefined
    // so that the caller gets a cell for it.
    if (cell == nullptr) cell = m_pScriptObject->Add(name, Undefined(), VARFLAG_DEFAULT);
    return cell;
}

void EffectInstance::GetParamVars(RValue& out) {
    ZZObjectBase* obj = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    // out is overwritten without being released, so the caller must pass a value that owns
    // nothing. GetParamNames expects the same.
    out = RValue{};
    out.pObj = obj;
    out.kind = VALUE_OBJECT;
    JS_GenericObjectConstructor(out, nullptr, nullptr, 0, nullptr);
    JS_SharedPrototypeObjectConstructor(obj, &s_paramObjectPrototype, "EffectParameterObject",
                                        "[[EffectParameterObject]]", nullptr, 0);
    if (m_pInfo == nullptr) return;
    for (const EffectParameterInfo& p : m_pInfo->params) {
        // Goes through GetParamVar, so a parameter missing from the live object is created there
        // too and shows up as undefined in the new struct. Without a script object the struct
        // stays empty.
        RValue* v = GetParamVar(p.name.c_str());
        if (v != nullptr) obj->Add(p.name.c_str(), *v, VARFLAG_DEFAULT);
    }
}

void EffectInstance::GetParamNames(RValue& out) {
    out = RValue{};
    out.pRefArray = ARRAY_RefAlloc();
    out.kind = VALUE_ARRAY;
    if (m_pInfo == nullptr) return;
    int k = 0;
    for (const EffectParameterInfo& p : m_pInfo->params) {
        RValue name{};
        ZZCreateString(&name, p.name.c_str());
        SET_RValue_Array(&out, &name, nullptr, k++);
        FREE_RValue(&name);
    }
}

bool EffectInstance::SetParamVar(const char* name, const RValue& value) {
    if (m_pScriptObject == nullptr || FindParam(name) == nullptr) return false;
    // The value is stored as given, with no conversion to the parameter's declared type.
    return m_pScriptObject->Add(name, value, VARFLAG_DEFAULT) != nullptr;
}

bool EffectInstance::SetParamVars(ZZObjectBase* source) {
    if (m_pScriptObject == nullptr || source == nullptr || m_pInfo == nullptr) return false;
    // Walks the description rather than the source: members of source that are not parameters are
    // ignored, and parameters it lacks keep their value. The result is true even when nothing
    // matched.
    for (const EffectParameterInfo& p : m_pInfo->params) {
        const RValue* v = source->FindValue(p.name.c_str());
        if (v != nullptr && KindOf(*v) != VALUE_UNSET) m_pScriptObject->Add(p.name.c_str(), *v, VARFLAG_DEFAULT);
    }
    return true;
}

// ---- layers ----

void SetLayerEffect(CLayer* layer, const RValue& value) {
    if (layer == nullptr) return;
    // The old object is remembered before its cell is released, so that the collector can be told
    // about it once the layer has its new value.
    ZZObjectBase* old = KindOf(layer->m_effect) == VALUE_OBJECT ? layer->m_effect.pObj : nullptr;
    FREE_RValue(&layer->m_effect);
    // An unset value is stored as undefined too, because SetupLayerEffect takes undefined to mean
    // that the layer has no effect.
    if (KindOf(value) == VALUE_UNDEFINED || KindOf(value) == VALUE_UNSET)
        layer->m_effect = Undefined();
    else
        COPY_RValue(&layer->m_effect, &value);
    if (old != nullptr) GCCollectHint(old);
}

// ---- the manager ----

bool EffectsManager::IsRValueAnEffect(const RValue& value) { return GetEffectInstance(value) != nullptr; }

EffectInstance* EffectsManager::GetEffectInstance(const RValue& value) {
    // The kind test must come before the cast: other objects are plain ZZObjectBase values, and
    // treating them as EffectInstance would read fields they do not have.
    if (KindOf(value) != VALUE_OBJECT || value.pObj == nullptr || value.pObj->m_kind != OBJECT_KIND_EFFECTINSTANCE)
        return nullptr;
    return static_cast<EffectInstance*>(value.pObj);
}

ZZObjectBase* EffectsManager::GetEffectFromRValue(const RValue& value) {
    EffectInstance* e = GetEffectInstance(value);
    return e != nullptr ? e->m_pScriptObject : nullptr;
}

void EffectsManager::AddEffectInfo(const char* name, std::unique_ptr<EffectInfo> info) {
    if (name == nullptr || info == nullptr) return;
    // The map owns the description, while instances and filter hosts keep raw pointers to it.
    // Replacing or erasing an entry destroys the old one, so nothing may still be using it.
    m_infos[name] = std::move(info);
}

// Tries the stored descriptions, then the global "<name>_info", then makes one up. "_effect_glow"
// becomes an effect whose script has that same name; "_filter_blur" becomes a filter with shader
// "_filter_blur_shader". The result is null only for a null name.
EffectInfo* EffectsManager::GetEffectInfo(const char* name) {
    if (name == nullptr) return nullptr;
    auto it = m_infos.find(name);
    if (it != m_infos.end()) return it->second.get();
    auto info = std::make_unique<EffectInfo>();
    const std::string infoName = std::string(name) + "_info";
    RValue* text = g_pGlobal != nullptr ? g_pGlobal->FindValue(infoName.c_str()) : nullptr;
    if (text != nullptr && KindOf(*text) == VALUE_STRING) {
        const char* json = text->pRefString != nullptr ? text->pRefString->Get() : "";
        dbg_csol->Output("Info string found for filter/effect \"%s\":\n%s\n", name, json);
        info->SetupFromJson(json);
    } else {
        info->name = info->displayName = name;
        if (StartsWith(name, "effect_") || StartsWith(name, "_effect_")) {
            info->kind = eEffectKind_Effect;
            info->shaderOrScriptName = name;
        } else {
            info->kind = eEffectKind_Filter;
            info->shaderOrScriptName = std::string(name) + "_shader";
        }
        info->hasShaderOrScriptName = true;
    }
    EffectInfo* raw = info.get();
    // Stored on first use, so later changes to the global text go unseen while the entry exists.
    // If SetupFromJson throws, this line is not reached and the next call tries again.
    m_infos[name] = std::move(info);
    return raw;
}

EffectInstance* EffectsManager::CreateNewEffectInstance(const char* name, bool) {
    if (name == nullptr) return nullptr;
    EffectInfo* info = GetEffectInfo(name);
    if (info == nullptr) return nullptr;
    ZZObjectBase* script = nullptr;
    if (info->kind == eEffectKind_Filter) {
        const int32_t index = Shader_Find(info->shaderOrScriptName.c_str());
        Shader* shader = index >= 0 ? GetShader(index) : nullptr;
        if (shader == nullptr) return nullptr;
        script = new FilterHost(shader, info);
    } else if (info->kind == eEffectKind_Effect) {
        if (!info->hasShaderOrScriptName) return nullptr;
        const int32_t id = Script_Find_Id(info->shaderOrScriptName.c_str());
        if (id < 0) return nullptr;
        RValue arg{};
        // The constructor's script id is passed as the first argument, and the dummy serves as
        // both self and other because no real instance is making the effect.
        RValue_SetReal(arg, id);
        RValue made = Undefined();
        auto* self = reinterpret_cast<CInstance*>(m_pDummy);
        F_JSNewVQLObject(made, self, self, 1, &arg);
        if (KindOf(made) != VALUE_OBJECT || made.pObj == nullptr) {
            FREE_RValue(&made);
            return nullptr;
        }
        script = made.pObj;
        // Attaches the dispose method to the struct, through which its own "cleanup" is run.
        script->Add("@@Dispose@@", JS_SetupFunction(F_EffectDispose, 0, false), 0u);
    } else {
        return nullptr;
    }
    auto* instance = new EffectInstance(script, info);
    for (const EffectParameterInfo& p : info->params) {
        // Two elements with array size 3 ask for 6 values; array sizes 0 and 1 both count as one.
        // The cap below keeps SetParam from reading past the defaults that were stored.
        int32_t count = p.elements * (p.arraySize < 2 ? 1 : p.arraySize);
        if (count > p.defaults.count) count = p.defaults.count;
        instance->SetParam(p.name.c_str(), p.type, count, p.defaults.Data(p.type));
    }
    // Starts the switch at 0 so that the member exists on filters and effects alike;
    // SetupLayerEffect later writes the layer's own setting over it.
    script->Add("vqAffectsSingleLayerOnly", 0, VARFLAG_DEFAULT);
    return instance;
}

void EffectsManager::Init() {
    if (m_initialised) return;
    m_initialised = true;
    // The dummy must exist before SetupEffectInfo, which may run constructor scripts with it as
    // self.
    m_pDummy = new CInstance(0.0f, 0.0f, 0, g_DummyObjectIndex, false);
    AddGlobalObject(m_pDummy);
    SetupEffectInfo();
}

void EffectsManager::SetupEffectInfo() {
    const int32_t n = Room_Number();
    for (int32_t i = 0; i < n; ++i) {
        CRoom* room = Room_Data(i);
        if (room == nullptr) continue;
        for (CLayer* l = room->m_Layers.m_pFirst; l != nullptr; l = l->m_pNext) {
            if (l->m_pEffectInfo == nullptr && IsEffectLayerName(l->m_pName))
                GetEffectInfo((std::string("_") + l->m_pName).c_str());
            // Runs for each layer, since one with its own effect info needs no special name.
            // SetupLayerEffect leaves layers with neither alone.
            SetupLayerEffect(room, l);
        }
    }
}

void EffectsManager::SetupLayerEffect(CRoom* room, CLayer* layer) {
    if (room == nullptr || layer == nullptr) return;
    RValue value{};
    value.kind = VALUE_OBJECT;
    if (const CLayerEffectInfo* info = layer->m_pEffectInfo) {
        EffectInstance* e = CreateNewEffectInstance(info->m_pEffectName);
        if (e == nullptr) return;
        value.pObj = e;
        SetLayerEffect(layer, value);
        room->AddEffectLayerID(layer->m_id);
        // Written after the defaults that CreateNewEffectInstance set, so the layer's values win
        // and parameters it does not list keep their default.
        for (int32_t i = 0; i < info->m_numParams; ++i) {
            const CLayerEffectParam& p = info->m_pParams[i];
            e->SetParam(p.m_pName, p.m_type, p.m_count, p.m_pValues);
        }
        e->m_pScriptObject->Add("vqAffectsSingleLayerOnly", info->m_bSingleLayerOnly ? 1 : 0, VARFLAG_DEFAULT);
        return;
    }
    // The name decides only when the layer has no effect info and no effect yet, so running setup
    // again keeps an effect already made by name. Layer "filter_rain" asks for "_filter_rain".
    if (!IsEffectLayerName(layer->m_pName) || KindOf(layer->m_effect) != VALUE_UNDEFINED) return;
    EffectInstance* e = CreateNewEffectInstance((std::string("_") + layer->m_pName).c_str());
    if (e == nullptr) return;
    value.pObj = e;
    SetLayerEffect(layer, value);
    room->AddEffectLayerID(layer->m_id);
    e->m_pScriptObject->Add("vqAffectsSingleLayerOnly", 0, VARFLAG_DEFAULT);
}

void EffectsManager::StepEffectsForRoom(CRoom* room) {
    if (room == nullptr) room = Run_Room;
    if (room == nullptr) return;
    // A step may change the list: walk a copy.
    const std::vector<int32_t> ids(room->m_EffectLayerIDs.m_pData,
                                   room->m_EffectLayerIDs.m_pData + room->m_EffectLayerIDs.m_Count);
    for (int32_t id : ids) {
        CLayer* layer = CLayerManager::GetLayerFromID(room, id);
        if (layer == nullptr) continue;
        // A change to m_effectToBeEnabled takes hold here, at the step, so the enabled state stays
        // steady in between. It comes before the visibility test, so hidden layers are updated as
        // well.
        layer->m_effectEnabled = layer->m_effectToBeEnabled;
        if (!layer->m_visible || !layer->m_effectEnabled) continue;
        EffectInstance* e = GetEffectInstance(layer->m_effect);
        // One instance may sit on several layers but steps once a frame. The frame is recorded
        // before the call, so a nested step would not run it again either.
        if (e == nullptr || e->m_lastStepFrame == m_frame) continue;
        e->m_lastStepFrame = m_frame;
        CallObjectFunc(e->m_pScriptObject, "step", 0, nullptr);
    }
    for (size_t i = 0; i < m_pool.size();) {
        EffectTempSurface& t = m_pool[i];
        // A released surface survives two sweeps for reuse: released when m_frame is 10, it is
        // kept at 10 and 11 and freed at 12. Entries whose surface no longer exists are dropped
        // even while in use.
        const bool recent = t.inUse || (t.releasedFrame >= 0 && m_frame - t.releasedFrame <= 1);
        const bool exists = GR_Surface_Exists(t.surface);
        if (recent && exists) {
            ++i;
            continue;
        }
        if (exists) GR_Surface_Free(t.surface, false);
        // Fills the gap with the last entry and shortens the list. i stays put, so the moved entry
        // is examined next.
        t = m_pool.back();
        m_pool.pop_back();
    }
    ++m_frame;
}

void EffectsManager::ExecuteEffectEventsForRoom(const char* name, CRoom* room, bool visibleOnly) {
    if (room == nullptr) room = Run_Room;
    if (room == nullptr || name == nullptr) return;
    // Walks a copy for the same reason as the step, and a layer removed by an earlier event is
    // skipped because its id no longer resolves. Unlike the step, it does not look at the enabled
    // flag.
    const std::vector<int32_t> ids(room->m_EffectLayerIDs.m_pData,
                                   room->m_EffectLayerIDs.m_pData + room->m_EffectLayerIDs.m_Count);
    for (int32_t id : ids) {
        CLayer* layer = CLayerManager::GetLayerFromID(room, id);
        if (layer == nullptr || (visibleOnly && !layer->m_visible)) continue;
        EffectInstance* e = GetEffectInstance(layer->m_effect);
        if (e == nullptr || e->m_pScriptObject == nullptr) continue;
        CallObjectFunc(e->m_pScriptObject, name, 0, nullptr);
    }
}

int32_t EffectsManager::AcquireTempSurface(int32_t width, int32_t height) {
    for (EffectTempSurface& t : m_pool)
        if (!t.inUse && t.width == width && t.height == height && GR_Surface_Exists(t.surface)) {
            t.inUse = true;
            return t.surface;
        }
    const int32_t id = GR_Surface_Create(width, height, -1, 6);
    // Callers must be ready for -1. A surface they do get stays marked in use until
    // ReleaseTempSurface is called with its id.
    if (id < 0) return -1;
    EffectTempSurface t;
    t.width = width, t.height = height, t.surface = id, t.inUse = true;
    m_pool.push_back(t);
    return id;
}

void EffectsManager::ReleaseTempSurface(int32_t surface) {
    for (EffectTempSurface& t : m_pool) {
        if (t.surface != surface) continue;
        if (t.inUse) {
            t.inUse = false;
            // Ageing starts at this frame. A second release is only logged and does not renew it,
            // and an id outside the pool is ignored.
            t.releasedFrame = m_frame;
        } else {
            dbg_csol->Output("Effects: temporary surface %d released while not in use\n", surface);
        }
    }
}

void EffectsManager::ClearEffectsFromRooms() {
    ForEachRoom([](CRoom* room) {
        for (int32_t i = 0; i < room->m_EffectLayerIDs.m_Count; ++i) {
            CLayer* layer = CLayerManager::GetLayerFromID(room, room->m_EffectLayerIDs.m_pData[i]);
            if (layer != nullptr) SetLayerEffect(layer, Undefined());
        }
        // The ids are cleared after the loop because it finds the layers through them.
        room->ClearEffectLayerIDs();
    });
}

void EffectsManager::Clean() {
    // Effects leave the layers first, while the dummy their constructors ran with still exists.
    // The descriptions in m_infos stay, so a later Init can use them again.
    ClearEffectsFromRooms();
    if (m_pDummy != nullptr) {
        RemoveGlobalObject(m_pDummy);
        ReleaseScriptInstance(m_pDummy);
    }
    for (const EffectTempSurface& t : m_pool)
        if (GR_Surface_Exists(t.surface)) GR_Surface_Free(t.surface, false);
    m_pool.clear();
    m_initialised = false;
}

// Forgets without releasing: the dummy and the surfaces must be torn down elsewhere, whereas Clean
// frees them itself. Frame and serial counters start again from 0, and clearing the flag lets Init
// run once more.
void EffectsManager::Finalise() {
    m_infos.clear();
    m_pool.clear();
    m_pDummy = nullptr;
    m_frame = 0;
    m_initialised = false;
    s_nextSerial = 0;
}
