#include "vm/locals_pool.h"

#include "core/gc.h"
#include "core/object.h"

#include <algorithm>
#include <typeinfo>
#include <vector>

namespace {

// Parked objects beyond this are freed: deep recursion parks at most this many.
constexpr size_t kMaxParked = 256;
// The first this many parked objects keep their slot in the object table (and
// are collector roots while parked), so the calls of the usual depths neither
// register nor unregister an object; those parked above them leave the table.
constexpr size_t kMaxParkedRegistered = 32;
// A variable map larger than this is not kept for the next user.
constexpr uint32_t kMaxKeptMapCapacity = 64;

// Never destroyed: parked objects stay reachable until the process ends.
std::vector<ZZObjectBase*>& Parked() {
    static auto* parked = new std::vector<ZZObjectBase*>();
    return *parked;
}

// Releases every value of the object and empties its map, keeping the map's
// storage (a large one goes).
void ReleaseVariables(ZZObjectBase* obj) {
    auto* map = obj->m_yyvarsMap;
    // A frame that set no local leaves nothing to walk (the usual callback).
    if (map == nullptr || (map->Count() == 0 && map->Capacity() <= kMaxKeptMapCapacity)) return;
    // The walk stops at the last used element: a frame's few locals leave the
    // rest of the map empty.
    for (uint32_t i = 0, left = static_cast<uint32_t>(map->Count()); left != 0 && i < map->Capacity(); ++i) {
        auto& e = map->ElementAt(i);
        if (e.m_hash == 0) continue;
        --left;
        RValue* cell = e.m_value;
        e.m_hash = 0;
        if (cell == nullptr) continue;
        FREE_RValue(cell);
        FreeRValue(cell, nullptr);
    }
    // Releasing a value cannot reach this object (it has no slot and no
    // variables any more), so the map is still the one walked above, and every
    // element it used is empty now.
    map->m_numUsed = 0;
    if (map->Capacity() > kMaxKeptMapCapacity) {
        delete map;
        obj->m_yyvarsMap = nullptr;
    }
}

// After the collector has freed every object, nothing parked is worth keeping.
const bool kDrainOnFreeAll = (GC_AddFreeAllHook(&VMLocalsPoolDrain), true);

// The locals object kept in use between callbacks (main thread only, as the
// interpreter is). It is registered, so the collector must reach it.
ZZObjectBase* g_keptForCallback = nullptr;

void KeptCallbackRoot(void (*add)(ZZObjectBase* root)) {
    if (g_keptForCallback != nullptr) add(g_keptForCallback);
    // Registered parked objects hold nothing, but the collector must not free them.
    for (ZZObjectBase* obj : Parked())
        if (obj->m_slot != -1) add(obj);
}
const bool kKeptRootAdded = (GC_AddRootSource(&KeptCallbackRoot), true);

// Whether a callback's locals object is still exactly as VMLocalsTake made it,
// save its count: no variables, no root entry, no weak references, no links.
bool KeepableForCallback(const ZZObjectBase* obj) {
    if (obj->m_kind != OBJECT_KIND_STRUCT || typeid(*obj) != typeid(ZZObjectBase)) return false;
    if (obj->m_slot == -1 || obj->m_flags != OBJFLAG_EXTENSIBLE || obj->m_pWeakRefs != nullptr) return false;
    if (obj->m_prototype != nullptr || obj->m_pNextObject != nullptr || obj->m_getOwnProperty != nullptr ||
        obj->m_deleteProperty != nullptr || obj->m_defineOwnProperty != nullptr)
        return false;
    const auto* map = obj->m_yyvarsMap;
    return map == nullptr || (map->Count() == 0 && map->Capacity() <= kMaxKeptMapCapacity);
}

}  // namespace

ZZObjectBase* VMLocalsTake(int n) {
    const uint32_t count = static_cast<uint32_t>(std::max(n, 1));
    std::vector<ZZObjectBase*>& parked = Parked();
    ZZObjectBase* obj;
    if (parked.empty()) {
        obj = ZZObjectBase::Alloc(count, VALUE_UNSET, OBJECT_KIND_STRUCT);
    } else {
        // The same fresh state as an object that the allocator hands out again
        // (VMLocalsGive has cleared the links and handlers and the flags).
        obj = parked.back();
        parked.pop_back();
        if (count > obj->m_capacity) obj->m_capacity = count;
        obj->m_nvars = count;
        obj->m_rvalueInitType = VALUE_UNSET;
        obj->m_reserved0 = 0;
        if (obj->m_slot == -1) {
            obj->m_visitedGC = 0;
            ZZObjectBase::RegisterNew(obj);
        } else {
            // Still registered, in the generation it has reached: it starts as
            // an object made now would, for what tells objects apart by when
            // they were made.
            obj->m_GCcreationframe = static_cast<int32_t>(ZZObjectBase::ms_currentCounter);
        }
    }
    obj->m_class = "Locals";
    obj->m_pPrevObject = nullptr;
    return obj;
}

void VMLocalsGive(ZZObjectBase* locals) {
    if (locals == nullptr) return;
    // Only an object that the write barrier made a root is in a root map (it
    // flags every object it enters there).
    if (g_fGarbageCollection && locals->m_GCgen >= 0 && (locals->m_flags & OBJFLAG_ROOT) != 0)
        RemoveGCRoot(locals);
    std::vector<ZZObjectBase*>& parked = Parked();
    if (locals->m_kind != OBJECT_KIND_STRUCT || typeid(*locals) != typeid(ZZObjectBase) ||
        parked.size() >= kMaxParked) {
        ZZObjectBase::Free(locals, false);
        return;
    }
    // As the allocator's free does: out of the slot table first (unless it is
    // parked registered), then the weak references and the values.
    if (locals->m_slot != -1 && parked.size() >= kMaxParkedRegistered) {
        FreeSlot(locals->m_slot);
        locals->m_slot = -1;
        locals->m_GCgen = 0;
    }
    locals->m_prototype = nullptr;
    locals->m_class = nullptr;
    locals->m_flags = OBJFLAG_EXTENSIBLE;
    locals->ZZObjectBase::PreFree();  // the plain base class, checked above
    ReleaseVariables(locals);
    locals->m_pNextObject = nullptr;
    locals->m_pPrevObject = nullptr;
    locals->m_getOwnProperty = nullptr;
    locals->m_deleteProperty = nullptr;
    locals->m_defineOwnProperty = nullptr;
    parked.push_back(locals);
}

ZZObjectBase* VMLocalsTakeForCallback(int n) {
    ZZObjectBase* obj = g_keptForCallback;
    if (obj == nullptr) return VMLocalsTake(n);
    g_keptForCallback = nullptr;
    const uint32_t count = static_cast<uint32_t>(std::max(n, 1));
    if (count > obj->m_capacity) obj->m_capacity = count;
    obj->m_nvars = count;
    obj->m_rvalueInitType = VALUE_UNSET;
    obj->m_class = "Locals";
    obj->m_pPrevObject = nullptr;
    return obj;
}

void VMLocalsGiveFromCallback(ZZObjectBase* locals) {
    if (locals == nullptr) return;
    if (g_keptForCallback == nullptr && KeepableForCallback(locals)) {
        locals->m_pPrevObject = nullptr;  // the outer scope was the call's own
        g_keptForCallback = locals;
        return;
    }
    VMLocalsGive(locals);
}

const ZZObjectBase* VMLocalsKeptForCallback() { return g_keptForCallback; }

void VMLocalsPoolDrain() {
    if (ZZObjectBase* kept = g_keptForCallback; kept != nullptr) {
        g_keptForCallback = nullptr;
        VMLocalsGive(kept);
    }
    std::vector<ZZObjectBase*>& parked = Parked();
    for (ZZObjectBase* obj : parked) {
        if (obj->m_slot != -1) FreeSlot(obj->m_slot);
        delete obj;
    }
    parked.clear();
    parked.shrink_to_fit();
}

int32_t VMLocalsPoolParked() { return static_cast<int32_t>(Parked().size()); }
