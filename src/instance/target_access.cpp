/*
 * Turns the targets that running code names (an object index, an instance id or all instances)
 * into instances, and reads, writes, names or gathers them. An object index is looked up in three
 * places: the object's own recursive list, the instances that changed object, and those whose
 * activation changed. Reads settle on one instance, while writes and with-statements cover the
 * matching ones. A separate guard decides whether a write to a managed object may go ahead. The
 * routines are reached through the g_VMInstances table, so InstanceTargets_Install has to run
 * before that table is used.
 */
#include "instance/target_access.h"

#include "core/error.h"
#include "core/object.h"
#include "core/variable_names.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "instance/running_room.h"
#include "vm/builtin_variables.h"
#include "vm/global_store.h"
#include "vm/instance_model.h"
#include "vm/instance_targets.h"
#include "vm/managed_objects.h"
#include "vm/variable_access.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace {

// The two ranges meet without a gap: 99999 is still an object index and 100000 is the first
// instance id, so one comparison tells them apart.
constexpr int32_t kLastObjectIndex = 99999;
constexpr int32_t kFirstInstanceId = 100000;
// Instances that count when selected through an object index or all instances:
// not destroyed, not deactivated, not provisionally dead.
constexpr uint32_t kSkipByObject = INSTANCE_FLAG_MARKED | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_PROVISIONALLY_DEAD;
// Through an id a deactivated instance still counts.
constexpr uint32_t kSkipById = INSTANCE_FLAG_MARKED | INSTANCE_FLAG_PROVISIONALLY_DEAD;

// Null counts as not taking part, which lets callers pass the result of an id lookup straight in.
bool Counts(const CInstance* inst, uint32_t skip) { return inst != nullptr && (inst->m_Instflags & skip) == 0; }

bool Matches(const CInstance* inst, int32_t objectIndex) {
    return inst->m_pObject != nullptr && inst->m_pObject->IsOrDescendsFrom(objectIndex);
}

// The first instance of the list that counts for the object index (every
// instance of the list belongs to it when `all` is set).
CInstance* FirstCounting(const std::vector<CInstance*>& list, int32_t objectIndex, bool all) {
    for (CInstance* inst : list)
        if (Counts(inst, kSkipByObject) && (all || Matches(inst, objectIndex))) return inst;
    return nullptr;
}

// The same over the activation-change set: the counting instance with the
// lowest id, so the answer does not hang on the set's hashing.
CInstance* FirstCounting(const std::unordered_set<CInstance*>& set, int32_t objectIndex, bool all) {
    CInstance* best = nullptr;
    for (CInstance* inst : set) {
        // The object test is skipped when `all` is set; otherwise the set mixes instances of many
        // objects and each must be matched.
        if (!Counts(inst, kSkipByObject) || !(all || Matches(inst, objectIndex))) continue;
        // Of ids 100007 and 100003 the second wins whichever is met first; equal ids are settled
        // by the lower creation counter.
        if (best == nullptr || inst->m_ID < best->m_ID ||
            (inst->m_ID == best->m_ID && inst->m_CreateCounter < best->m_CreateCounter))
            best = inst;
    }
    return best;
}

const char* ObjectNameOrNull(int32_t index) {
    const CObjectVQ* object = g_ObjectHash.Find(index);
    return object != nullptr && object->m_pName != nullptr ? object->m_pName : "(null)";
}

// Calls write on every instance of the list that counts for the object index;
// the list is read again at each step, so writes that change it are safe.
template <typename Write>
void ForEachCounting(const std::vector<CInstance*>& list, int32_t objectIndex, bool all, Write write) {
    // An index is used rather than an iterator because a write that grows the vector may move its
    // storage.
    for (size_t i = 0; i < list.size(); ++i) {
        CInstance* inst = list[i];
        if (Counts(inst, kSkipByObject) && (all || Matches(inst, objectIndex))) write(inst);
    }
}

// The same over the activation-change set, in id order. Writes may change the
// set, so a copy is walked and each instance is looked for in the set again
// before it is touched.
template <typename Write>
void ForEachCounting(const std::unordered_set<CInstance*>& set, int32_t objectIndex, bool all, Write write) {
    for (CInstance* inst : ActivationChangesById()) {
        if (set.count(inst) == 0) continue;
        if (Counts(inst, kSkipByObject) && (all || Matches(inst, objectIndex))) write(inst);
    }
}

bool TargetGetValue(int target, int slot, int arrayIndex, RValue* result, bool flagA, bool flagB) {
    // Cleared at the start so that a caller can tell a missing instance, which sets the flag
    // below, from a read that found its instance and failed.
    g_fInstanceNotFound = false;
    CInstance* found = nullptr;
    if (target == INSTANCE_TARGET_ALL) {
        if (RunRoomActive() != nullptr)
            for (CInstance* inst = RunRoomActive()->m_pFirst; inst != nullptr && found == nullptr; inst = inst->m_pNext)
                if (Counts(inst, kSkipByObject)) found = inst;
    } else if (target >= 0 && target <= kLastObjectIndex) {
        // The object's own list needs no object test, as its members belong to the object already.
        // The two change collections are searched in turn only while nothing has been found, so
        // the own list takes precedence.
        if (const CObjectVQ* object = g_ObjectHash.Find(target)) found = FirstCounting(object->m_InstancesRecursive, target, true);
        if (found == nullptr) found = FirstCounting(g_InstanceChangeArray, target, false);
        if (found == nullptr) found = FirstCounting(g_InstanceActivateDeactive, target, false);
    } else if (target >= kFirstInstanceId) {
        // A deactivated instance can still be read through its id, say 100005, although a read
        // through its object index passes over it.
        CInstance* inst = CInstance::ms_ID2Instance.Find(target);
        if (Counts(inst, kSkipById)) found = inst;
    }
    if (found == nullptr) {
        g_fInstanceNotFound = true;
        return false;
    }
    return Variable_GetValue_Direct(found, slot, arrayIndex, result, flagA, flagB);
}

bool TargetSetValue(int target, int slot, int arrayIndex, RValue* value) {
    bool written = false;
    bool result = false;
    // Each write replaces the previous result, so a write to many instances answers with the
    // outcome of the last one. The written flag separates that from having found no instance.
    auto write = [&](CInstance* inst) {
        result = Variable_SetValue_Direct(inst, slot, arrayIndex, value);
        written = true;
    };
    if (target == INSTANCE_TARGET_ALL) {
        if (RunRoomActive() == nullptr) return false;
        for (CInstance* inst = RunRoomActive()->m_pFirst; inst != nullptr;) {
            // The next link is taken before the write, since a write that unlinks the instance
            // from the room's list clears its links and would end the walk early.
            CInstance* next = inst->m_pNext;
            if (Counts(inst, kSkipByObject)) write(inst);
            inst = next;
        }
        if (!written) {
            ZZError("Unable to find any instance for object index '%d'", target);
            return false;
        }
        return result;
    }
    if (target < 0) return false;
    if (target <= kLastObjectIndex) {
        if (const CObjectVQ* object = g_ObjectHash.Find(target)) ForEachCounting(object->m_InstancesRecursive, target, true, write);
        ForEachCounting(g_InstanceChangeArray, target, false, write);
        ForEachCounting(g_InstanceActivateDeactive, target, false, write);
        if (!written) {
            ZZError("Unable to find any instance for object index '%d' name '%s'", target, ObjectNameOrNull(target));
            return false;
        }
        return result;
    }
    // An id that is not in the map raises an error, whereas one that maps to a destroyed or
    // provisionally dead instance just answers false.
    CInstance* inst = CInstance::ms_ID2Instance.Find(target);
    if (inst == nullptr) {
        ZZError("Unable to find any instance for object index '%d'", target);
        return false;
    }
    if (!Counts(inst, kSkipById)) return false;
    return Variable_SetValue_Direct(inst, slot, arrayIndex, value);
}

ZZObjectBase* TargetFindInstance(int target) {
    if (target >= 0 && target <= kLastObjectIndex) {
        if (const CObjectVQ* object = g_ObjectHash.Find(target)) {
            if (CInstance* found = FirstCounting(object->m_InstancesRecursive, target, true)) {
                // Here the change collections override the object's own list, the reverse of
                // TargetGetValue. If the list gives 100001 and the changed instances give 100004,
                // this answers 100004 where a read would use 100001. They are consulted only when
                // the own list had a counting instance.
                if (CInstance* changed = FirstCounting(g_InstanceChangeArray, target, false)) found = changed;
                if (CInstance* activated = FirstCounting(g_InstanceActivateDeactive, target, false)) found = activated;
                return found;
            }
        }
    }
    // Reached for ids and also for object indices that found nothing. No flags are tested, so a
    // deactivated or destroyed instance that is still in the map is returned.
    if (target >= 0) {
        if (CInstance* inst = CInstance::ms_ID2Instance.Find(target)) return inst;
    }
    ZZError("Unable to find any instance for object index '%d' name '%s'", target, ObjectNameOrNull(target));
    return nullptr;
}

const char* TargetObjectName(ZZObjectBase* self, ZZObjectBase* other, int target, int slot) {
    constexpr int kBuiltInTarget = -6;
    constexpr int kInstanceOrLocalTarget = -8;
    constexpr int kLastBuiltInSlot = 9999;
    // These two targets do not say where the variable lives, so the slot decides: a declared
    // global, or a slot from g_nStartGlobalVariables up to 9999, is looked up through -5, and
    // anything else through -1.
    if (target == kBuiltInTarget || target == kInstanceOrLocalTarget) {
        const bool global = Variable_Global_Declared(slot) ||
                            (slot >= g_nStartGlobalVariables && slot <= kLastBuiltInSlot);
        target = global ? -5 : -1;
    }
    // Only the first object that the iterator yields is named, even when the target covers
    // several.
    WithObjIterator it(target, self, other, false);
    const ZZObjectBase* obj = *it;
    if (obj == nullptr) {
        g_fInstanceNotFound = true;
        return "<unknown_object>";
    }
    switch (obj->m_kind) {
    case OBJECT_KIND_SCRIPTREF:
        return "function";
    case OBJECT_KIND_ACCESSOR:
        return "accessor";
    case OBJECT_KIND_INSTANCE: {
        const auto* inst = static_cast<const CInstance*>(obj);
        return inst->m_pObject != nullptr && inst->m_pObject->m_pName != nullptr ? inst->m_pObject->m_pName
                                                                                  : "<unknown_object>";
    }
    default:
        break;
    }
    const char* name = obj->m_class;
    if (name == nullptr) return "<unknown_object>";
    // A constructor's struct carries the prefixed script name of the constructor.
    constexpr char kScriptPrefix[] = "vql_Script_";
    constexpr size_t kTested = 10;
    // Ten characters are compared but eleven are removed, so "vql_Script_Point" becomes "Point".
    // The length check covers a name of exactly ten characters, which becomes an empty string
    // instead of a pointer past its end.
    if (std::strncmp(name, kScriptPrefix, kTested) == 0) {
        const size_t length = std::strlen(name);
        name += length < sizeof kScriptPrefix - 1 ? length : sizeof kScriptPrefix - 1;
    }
    // Tested after the prefix is removed, so a struct name is recognised with or without it.
    if (std::strncmp(name, "___struct___", 12) == 0) return "struct";
    return name;
}

// ---- with-statements ----

// An instance takes part when it is created, not destroyed, not deactivated and
// not provisionally dead.
bool Active(const CInstance* inst) {
    // One masked comparison requires the created bit to be set and the other masked bits to be
    // clear. This is stricter than Counts, which does not ask for the created bit.
    return inst != nullptr && (inst->m_Instflags & 0x100007u) == INSTANCE_FLAG_CREATED;
}

// Keeps the first position of an instance found more than once. The search is linear, so gathering
// 1000 distinct instances takes about 500,000 comparisons.
void AddUnique(std::vector<ZZObjectBase*>& out, CInstance* inst) {
    if (std::find(out.begin(), out.end(), inst) == out.end()) out.push_back(inst);
}

bool OfObject(const CInstance* inst, int32_t objectIndex) {
    return inst->m_pObject != nullptr && inst->m_pObject->IsOrDescendsFrom(objectIndex);
}

// The active instances of the object and its descendants: its own list, then the
// instances that changed object this step, then those whose activation changed
// this step in id order.
void GatherObject(int32_t objectIndex, std::vector<ZZObjectBase*>& out) {
    if (const CObjectVQ* object = g_ObjectHash.Find(objectIndex))
        for (CInstance* inst : object->m_InstancesRecursive)
            if (Active(inst)) AddUnique(out, inst);
    // An instance may appear in more than one of the three collections; adding through AddUnique
    // keeps a with-statement from visiting it twice.
    for (CInstance* inst : g_InstanceChangeArray)
        if (Active(inst) && OfObject(inst, objectIndex)) AddUnique(out, inst);
    for (CInstance* inst : ActivationChangesById())
        if (Active(inst) && OfObject(inst, objectIndex)) AddUnique(out, inst);
}

void GatherAll(std::vector<ZZObjectBase*>& out) {
    if (RunRoomActive() == nullptr) return;
    // No duplicate check is needed, because an instance sits on the room's list at most once.
    for (CInstance* inst = RunRoomActive()->m_pFirst; inst != nullptr; inst = inst->m_pNext)
        if (Active(inst)) out.push_back(inst);
}

// Appends to the vector without emptying it, so the caller supplies an empty one for a fresh
// gathering.
void GatherWith(int32_t target, std::vector<ZZObjectBase*>& out) {
    if (target == INSTANCE_TARGET_ALL)
        GatherAll(out);
    else
        GatherObject(target, out);
}

// Entering by id demands an active instance, so a deactivated one that can be read or written by
// id is not entered.
ZZObjectBase* WithById(int32_t id) {
    CInstance* inst = CInstance::ms_ID2Instance.Find(id);
    return Active(inst) ? inst : nullptr;
}

// With skipDead the search goes on past destroyed and provisionally dead entries; without it the
// first entry is the answer. Null means the iterator ran out.
ZZObjectBase* FirstOf(int32_t target, ZZObjectBase* self, ZZObjectBase* other, bool skipDead) {
    constexpr uint32_t kDead = INSTANCE_FLAG_MARKED | INSTANCE_FLAG_PROVISIONALLY_DEAD;
    for (WithObjIterator it(target, self, other, false); *it != nullptr; it.Next())
        if (!skipDead || (InstanceFlagsOf(*it) & kDead) == 0) return *it;
    return nullptr;
}

// The cast is unchecked, so the object passed in must be an instance.
int32_t IdOf(const ZZObjectBase* instance) { return static_cast<const CInstance*>(instance)->m_ID; }

// ---- managed objects ----

const char* ObjectDefinitionName(const CInstance* inst) {
    // Falls back to a lookup by object index when the instance has no object attached or the
    // object has no name, so the messages below can still be built.
    return inst->m_pObject != nullptr && inst->m_pObject->m_pName != nullptr ? inst->m_pObject->m_pName
                                                                              : Object_Name(inst->i_objectindex);
}

// The managed-object guard of rollback. True when the write must not happen (an
// error has been raised).
bool ManagedWriteRefused(ZZObjectBase* obj, int slot, const RValue* value) {
    // The object must be an instance, since its kind is not tested before the cast.
    auto* inst = static_cast<CInstance*>(obj);
    if (inst->m_pObject == nullptr || (inst->m_pObject->m_Flags & OBJECT_FLAG_MANAGED) == 0) return false;
    // While the guard count is at least one, every write to a managed instance is refused,
    // whatever the value.
    if (g_nManagedObjectGuard >= 1) {
        ZZError("Writing to variable '%s' in managed object '%s' which is read-only. %s",
                Code_Variable_Find_Name(-1, slot), ObjectDefinitionName(inst),
                g_managedObjectGuardError != nullptr ? g_managedObjectGuardError : "");
        return true;
    }
    // Outside the guard only references are examined, because a managed instance may not refer to
    // an unmanaged one. Other kinds of value, and a null value pointer, pass.
    if (value != nullptr && KindOf(*value) == VALUE_REF) {
        // The id is the low 32 bits of the value: 0x1000186A3 gives 0x186A3, which is 100003. A
        // negative id, or one that is not in the map, has no target to judge and the write is
        // allowed.
        const auto id = static_cast<int32_t>(value->v64 & 0xFFFFFFFF);
        const CInstance* target = id >= 0 ? CInstance::ms_ID2Instance.Find(id) : nullptr;
        if (target != nullptr && (target->m_Instflags & INSTANCE_FLAG_MANAGED) == 0) {
            ZZError("Writing reference to unmanaged object '%s' to variable '%s' in managed object '%s'.",
                    ObjectDefinitionName(target), Code_Variable_Find_Name(-1, slot), ObjectDefinitionName(inst));
            return true;
        }
    }
    return false;
}


}  // namespace

// Fills the table entries with plain function pointers, so calling it again changes nothing.
void InstanceTargets_Install() {
    g_VMInstances.getValue = &TargetGetValue;
    g_VMInstances.setValue = &TargetSetValue;
    g_VMInstances.findInstance = &TargetFindInstance;
    g_VMInstances.objectName = &TargetObjectName;
    g_VMInstances.firstOf = &FirstOf;
    g_VMInstances.gatherWith = &GatherWith;
    g_VMInstances.withById = &WithById;
    g_VMInstances.idOf = &IdOf;
    g_VMInstances.managedWriteRefused = &ManagedWriteRefused;
}
