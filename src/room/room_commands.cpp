/*
 * Creates, changes and destroys instances in the running room, and answers whether an object lies
 * at a point. Creation adds the instance to Run_Room, ties it to a sequence if one is given, runs
 * the pre-create event, copies the caller's struct variables in, and then runs the create event.
 * Destruction runs its events and marks the instance, raising a dirty flag for the list that holds
 * it; nothing is unlinked or freed here. The point-based commands walk the active list and apply
 * the single-instance commands to what they hit.
 */
#include "room/room_commands.h"

#include "core/arguments.h"
#include "core/error.h"
#include "core/gc.h"
#include "core/hash_map.h"
#include "core/object.h"
#include "instance/collision_queries.h"
#include "instance/collision_tests.h"
#include "instance/event_dispatch.h"
#include "instance/events.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/run_room.h"
#include "vm/variable_access.h"

#include <vector>

namespace {

constexpr uint32_t kSequenceOwned =
    INSTANCE_FLAG_SEQUENCE_CREATED_A | INSTANCE_FLAG_IN_SEQUENCE | INSTANCE_FLAG_SEQUENCE_CREATED;

// A null sequence leaves both the flags and the pointer as they were. DeterminePotentialRoot tells
// the garbage collector about the new reference from instance to sequence, so it has to follow the
// pointer store.
void OwnBySequence(CInstance* instance, ZZObjectBase* sequence) {
    if (sequence == nullptr) return;
    instance->m_Instflags |= kSequenceOwned;
    instance->m_pSequenceInstance = sequence;
    DeterminePotentialRoot(instance, sequence);
}

// The order matters: the struct's variables go in before the create event so that its code can
// already read them, and the created flag is set by the time that event runs.
void FinishCreate(CInstance* instance, ZZObjectBase* vars) {
    ShallowCopyVars(instance, vars);
    instance->m_Instflags |= INSTANCE_FLAG_CREATED;
    Perform_Event(instance, instance, EVENT_CREATE, 0);
}

bool CheckObject(int32_t objectIndex) {
    if (Object_Exists(objectIndex)) return true;
    ZZError("Creating instance for non-existing object: %d", objectIndex);
    return false;
}

// Dereferences Run_Room unchecked, so callers must have ruled out a null room first. If the
// pre-create event returns false, the instance is still returned, but without the struct's
// variables, the created flag or a create event.
CInstance* CreateOnLayer(CLayer* layer, int32_t objectIndex, float x, float y, ZZObjectBase* sequence,
                         ZZObjectBase* vars) {
    CInstance* instance = Run_Room->AddInstance(x, y, layer, objectIndex);
    if (instance == nullptr) return nullptr;
    OwnBySequence(instance, sequence);
    if (Perform_Event(instance, instance, EVENT_PRE_CREATE, 0)) FinishCreate(instance, vars);
    return instance;
}

bool IsInstance(const CInstance* instance) {
    return instance != nullptr && instance->m_kind == OBJECT_KIND_INSTANCE;
}

// Calls f for every instance of the running room's active list whose precise
// shape holds the point; the next link is read before f runs.
template <typename F>
void ForEachAt(float x, float y, F f) {
    if (Run_Room == nullptr) return;
    for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr;) {
        CInstance* next = i->m_pNext;
        if (Collision_Point(i, x, y, true)) f(i);
        i = next;
    }
}

}  // namespace

// With no running room this returns null silently; a bad object index also returns null but
// reports an error. Here the create step follows whatever the pre-create event returns.
CInstance* Command_Create_Depth(int32_t objectIndex, float x, float y, int32_t depth, ZZObjectBase* sequence,
                                ZZObjectBase* vars) {
    if (Run_Room == nullptr) return nullptr;
    if (!CheckObject(objectIndex)) return nullptr;
    CInstance* instance = Run_Room->AddInstance(x, y, depth, objectIndex);
    if (instance == nullptr) return nullptr;
    OwnBySequence(instance, sequence);
    Perform_Event(instance, instance, EVENT_PRE_CREATE, 0);
    FinishCreate(instance, vars);
    return instance;
}

CInstance* Command_Create_Layer(int32_t objectIndex, float x, float y, int32_t layerId, ZZObjectBase* sequence,
                                ZZObjectBase* vars) {
    if (Run_Room == nullptr) return nullptr;
    if (!CheckObject(objectIndex)) return nullptr;
    CLayer* layer = CLayerManager::GetLayerFromID(Run_Room, layerId);
    if (layer == nullptr) {
        ZZError("instance_create_layer :: specified layer (%d) does not exist", layerId);
        return nullptr;
    }
    return CreateOnLayer(layer, objectIndex, x, y, sequence, vars);
}

CInstance* Command_Create_Layer(int32_t objectIndex, float x, float y, const char* layerName, ZZObjectBase* sequence,
                                ZZObjectBase* vars) {
    if (Run_Room == nullptr) return nullptr;
    if (!CheckObject(objectIndex)) return nullptr;
    CLayer* layer = CLayerManager::GetLayerFromName(Run_Room, layerName);
    if (layer == nullptr) {
        // Passing a null pointer to %s is undefined, so a null name is printed as an empty string.
        ZZError("instance_create_layer :: specified layer \"%s\" does not exist", layerName != nullptr ? layerName : "");
        return nullptr;
    }
    return CreateOnLayer(layer, objectIndex, x, y, sequence, vars);
}

// Works in two passes: it snapshots the struct's slots, then sets them one by one on the instance.
// A script method bound to the struct gets a further step, in which a copy bound to the instance
// replaces the value just stored.
void ShallowCopyVars(CInstance* instance, ZZObjectBase* vars) {
    if (instance == nullptr || vars == nullptr || vars->m_yyvarsMap == nullptr) return;
    // The slots first: setting the instance's variables may run code that
    // changes the struct.
    struct Entry {
        int slot;
        RValue* value;
    };
    std::vector<Entry> entries;
    CHashMap<int, RValue*>& map = *vars->m_yyvarsMap;
    for (uint32_t k = 0; k < map.Capacity(); ++k) {
        const auto& e = map.ElementAt(k);
        // A zero hash marks an unused bucket of the map.
        if (e.m_hash != 0 && e.m_value != nullptr) entries.push_back(Entry{e.m_key, e.m_value});
    }
    for (const Entry& e : entries) {
        // Skips entries that went stale during the loop. If setting slot 5 runs code that removes
        // slot 7 or gives it another value cell, the pointer saved for slot 7 no longer matches
        // the map and is never dereferenced.
        if (vars->m_yyvarsMap == nullptr || vars->m_yyvarsMap->Find(e.slot) == nullptr ||
            *vars->m_yyvarsMap->Find(e.slot) != e.value)
            continue;
        if (!Variable_SetValue_Direct(instance, e.slot, ARRAY_INDEX_NO_INDEX, e.value)) continue;
        // Reads the value back from the instance, since the method test below concerns what the
        // slot holds after the set.
        RValue* cell = instance->InternalReadZZVar(e.slot);
        if (cell == nullptr || KindOf(*cell) != VALUE_OBJECT || cell->pObj == nullptr ||
            cell->pObj->m_kind != OBJECT_KIND_SCRIPTREF)
            continue;
        auto* method = static_cast<CScriptRef*>(cell->pObj);
        // Only a script method bound to the struct moves to the instance.
        if (method->m_callScript == nullptr && method->m_callCompiled == nullptr) continue;
        // Methods bound to something other than this struct keep their binding, and the instance
        // keeps the value as first stored.
        if (KindOf(method->m_boundThis) != VALUE_OBJECT || method->m_boundThis.pObj != vars) continue;
        RValue made{};
        // Builds a separate script reference so that the copy can carry its own binding; the
        // fields that follow are taken over from the original.
        ZZSetScriptRef(&made);
        made.flags = 0;
        auto* bound = static_cast<CScriptRef*>(made.pObj);
        bound->m_class = method->m_class;
        bound->m_callScript = method->m_callScript;
        bound->m_callCpp = method->m_callCpp;
        bound->m_callCompiled = method->m_callCompiled;
        COPY_RValue(&bound->m_scope, &method->m_scope);
        bound->m_pStatic = method->m_pStatic;
        bound->m_hasInstance = method->m_hasInstance;
        bound->m_construct = method->m_construct;
        bound->m_tag = method->m_tag;
        bound->m_extensionFunctionId = method->m_extensionFunctionId;
        // The original's prototype is used only if the new object did not already get one.
        if (made.pObj->m_prototype == nullptr) made.pObj->m_prototype = method->m_prototype;
        bound->m_boundThis.pObj = instance;
        bound->m_boundThis.flags = 0;
        bound->m_boundThis.kind = VALUE_OBJECT;
        // The bound object, scope and statics were written straight into the new object, so each
        // reference is reported to the collector before the method is stored on the instance.
        DeterminePotentialRoot(bound, instance);
        if (KindOf(bound->m_scope) == VALUE_OBJECT) DeterminePotentialRoot(bound, bound->m_scope.pObj);
        if (bound->m_pStatic != nullptr) DeterminePotentialRoot(bound, bound->m_pStatic);
        Variable_SetValue_Direct(instance, e.slot, ARRAY_INDEX_NO_INDEX, &made);
        // The struct's own method now names the instance too.
        method->m_boundThis.pObj = instance;
        DeterminePotentialRoot(method, instance);
    }
}

// Null is ignored, and a second call on the same instance does nothing.
void Command_Destroy(CInstance* instance) {
    if (instance == nullptr) return;
    if (instance->m_kind != OBJECT_KIND_INSTANCE) {
        ZZError("not an instance");
        return;
    }
    if ((instance->m_Instflags & INSTANCE_FLAG_BEING_DESTROYED) != 0) return;
    // Set before the events run, so a destroy or cleanup event that destroys its own instance
    // again returns at the check above instead of recursing.
    instance->m_Instflags |= INSTANCE_FLAG_BEING_DESTROYED;
    Perform_Event(instance, instance, EVENT_DESTROY, 0);
    Perform_Event(instance, instance, EVENT_CLEANUP, 0);
    instance->m_Instflags |= INSTANCE_FLAG_MARKED;
    ++CInstance::ms_markedCount;
    // Tested after the events, so a deactivation made by their code still flags the right list.
    if ((instance->m_Instflags & INSTANCE_FLAG_DEACTIVATED) != 0)
        g_DeactiveListDirty = true;
    else
        g_ActiveListDirty = true;
}

// Changing to the object the instance already has does nothing, even when events are requested.
// Without events only the object index changes.
void Command_Change(CInstance* instance, int32_t objectIndex, bool performEvents) {
    if (!Object_Exists(objectIndex)) {
        ZZError("Asking to change into non-existing object: %d", objectIndex);
        return;
    }
    if (instance == nullptr) return;
    if (instance->m_kind != OBJECT_KIND_INSTANCE) {
        ZZError("not an instance");
        return;
    }
    if (instance->i_objectindex == objectIndex) return;
    if (!performEvents) {
        instance->ChangeObjectIndex(objectIndex);
        return;
    }
    // An instance already being destroyed has had these events started by Command_Destroy, so they
    // are not run a second time.
    if ((instance->m_Instflags & INSTANCE_FLAG_BEING_DESTROYED) == 0) {
        Perform_Event(instance, instance, EVENT_DESTROY, 0);
        Perform_Event(instance, instance, EVENT_CLEANUP, 0);
    }
    // The switch sits between the event pairs: destroy and cleanup run while the instance still
    // has its old object, pre-create and create once it has the new one.
    instance->ChangeObjectIndex(objectIndex);
    Perform_Event(instance, instance, EVENT_PRE_CREATE, 0);
    Perform_Event(instance, instance, EVENT_CREATE, 0);
}

void Command_DestroyAt(float x, float y) {
    ForEachAt(x, y, [](CInstance* i) {
        if (!IsInstance(i)) {
            ZZError("not an instance");
            return;
        }
        Command_Destroy(i);
    });
}

void Command_ChangeAt(float x, float y, int32_t objectIndex, bool performEvents) {
    // Checked once up front, so a bad index gives one error rather than one per instance hit, and
    // is reported even when nothing lies at the point.
    if (!Object_Exists(objectIndex)) {
        ZZError("Asking to change into non-existing object: %d", objectIndex);
        return;
    }
    ForEachAt(x, y, [objectIndex, performEvents](CInstance* i) { Command_Change(i, objectIndex, performEvents); });
}

bool Command_ObjectAt(float x, float y, int32_t domain, int32_t objectIndex) {
    return Command_InstancePosition(x, y, domain, objectIndex, nullptr) != nullptr;
}
