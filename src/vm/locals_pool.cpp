#include "vm/locals_pool.h"

#include "core/gc.h"
#include "core/object.h"
#include "vm/interpreter.h"
#include "vm/vm_exec.h"

#include <algorithm>
#include <bit>
#include <typeinfo>

namespace vm_locals_pool {
constinit Pool g_pool{};
}  // namespace vm_locals_pool

using namespace vm_locals_pool;

namespace {

// How far back from the top of the pool a take looks for an object that a frame
// of the same code gave back: a recursion and a call in a loop find it on top,
// a loop that calls a few functions in turn a place or two below.
constexpr uint32_t kOwnerSearch = 4;

// Releases every value of the object and empties its map, keeping the map's
// storage (a large one goes).
[[gnu::noinline]] void ReleaseVariables(ZZObjectBase* obj) {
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

// Releases every value of the object but keeps its variables, each unset, with
// their cells: the next frame of the same code finds its locals there and writes
// them without making them. An unset variable reads as a missing one does
// (reads and pushes report it unset; a read for a member lookup goes on to the
// instance). False, with nothing changed, for a map not worth keeping.
[[gnu::noinline]] bool UnsetVariables(ZZObjectBase* obj) {
    auto* map = obj->m_yyvarsMap;
    if (map == nullptr || map->Count() == 0) return false;
    if (map->Capacity() > kMaxKeptMapCapacity) return false;
    auto* e = &map->ElementAt(0);
    auto* const end = e + map->Capacity();
    for (uint32_t left = static_cast<uint32_t>(map->Count()); left != 0 && e != end; ++e) {
        if (e->m_hash == 0) continue;
        --left;
        if (e->m_value != nullptr) UnsetCell(e->m_value);
    }
    return true;
}

// After the collector has freed every object, nothing parked is worth keeping.
const bool kDrainOnFreeAll = (GC_AddFreeAllHook(&VMLocalsPoolDrain), true);

// The locals object kept in use between callbacks (main thread only, as the
// interpreter is). It is registered, so the collector must reach it.
ZZObjectBase* g_keptForCallback = nullptr;

void KeptCallbackRoot(void (*add)(ZZObjectBase* root)) {
    if (g_keptForCallback != nullptr) add(g_keptForCallback);
    // Registered parked objects hold nothing, but the collector must not free them.
    for (uint32_t i = 0; i < g_pool.count; ++i)
        if (g_pool.entries[i].obj->m_slot != -1) add(g_pool.entries[i].obj);
    // Those kept at hand are registered too.
    for (VMLocalsKeeper* keeper = VMLocalsKeeper::Top(); keeper != nullptr; keeper = keeper->Below())
        keeper->EachKept(add);
}

// A struct that a running frame has as self or other: a method called on a
// struct that nothing else holds any more keeps it through its frame.
void AddStructScope(ZZObjectBase* scope, void (*add)(ZZObjectBase* root)) {
    if (scope != nullptr && scope->m_kind == OBJECT_KIND_STRUCT) add(scope);
}

// The locals objects of every running frame, and the structs they run on: a
// collection that a built-in makes while script frames run (a whole one, or a
// step of one under way) must keep them, whatever else holds them. A record
// holds its innermost frame's; each frame marker below it, its caller's.
void RunningFramesRoot(void (*add)(ZZObjectBase* root)) {
    for (const VMExec* ex = g_pCurrentExec; ex != nullptr; ex = ex->pOuter) {
        if (ex->pLocals != nullptr) add(ex->pLocals);
        AddStructScope(ex->pSelf, add);
        AddStructScope(ex->pOther, add);
        VMEachFrame(ex, [add](const VMFrame& f) {
            if (f.callerLocals != nullptr) add(f.callerLocals);
            AddStructScope(f.callerSelf, add);
            AddStructScope(f.callerOther, add);
        });
    }
}
const bool kRunningRootAdded = (GC_AddRootSource(&RunningFramesRoot), true);
const bool kKeptRootAdded = (GC_AddRootSource(&KeptCallbackRoot), true);

// The code whose callback frame left the kept object's variables in it, unset.
const CCode* g_keptForCallbackOwner = nullptr;

// Whether a callback's locals object is still exactly as VMLocalsTake made it,
// save its count and its variables: no root entry, no weak references, no links.
bool KeepableForCallback(const ZZObjectBase* obj) {
    if (obj->m_kind != OBJECT_KIND_STRUCT || typeid(*obj) != typeid(ZZObjectBase)) return false;
    if (obj->m_slot == -1 || obj->m_flags != OBJFLAG_EXTENSIBLE || obj->m_pWeakRefs != nullptr) return false;
    if (obj->m_prototype != nullptr || obj->m_pNextObject != nullptr || obj->m_getOwnProperty != nullptr ||
        obj->m_deleteProperty != nullptr || obj->m_defineOwnProperty != nullptr)
        return false;
    const auto* map = obj->m_yyvarsMap;
    return map == nullptr || map->Capacity() <= kMaxKeptMapCapacity;
}

}  // namespace

ZZObjectBase* VMLocalsTake(int n, const CCode* owner) { return TakeAny(n, owner, nullptr); }

ZZObjectBase* vm_locals_pool::TakeAny(int n, const CCode* owner, VMLocalCellsAt* cells) {
    const uint32_t wanted = cells != nullptr ? cells->mask : 0;
    if (cells != nullptr) cells->mask = 0;
    if (g_pool.count == 0) {
        ZZObjectBase* const made =
            ZZObjectBase::Alloc(static_cast<uint32_t>(std::max(n, 1)), VALUE_UNSET, OBJECT_KIND_STRUCT);
        Freshen(made, n);
        return made;
    }
    // One that the same code gave back keeps its variables; any other loses
    // those it kept.
    uint32_t at = g_pool.count - 1;
    if (owner != nullptr) {
        for (uint32_t back = 0; back < kOwnerSearch && back < g_pool.count; ++back)
            if (g_pool.entries[g_pool.count - 1 - back].owner == owner) {
                at = g_pool.count - 1 - back;
                break;
            }
    }
    Parked& taken = g_pool.entries[at];
    ZZObjectBase* const obj = taken.obj;
    if (taken.owner != nullptr && taken.owner != owner) {
        ReleaseVariables(obj);
    } else if (cells != nullptr && taken.cells.mask != 0 && taken.cells.form == cells->form) {
        // Only an owner's object has cells.
        const uint32_t mask = taken.cells.mask & wanted;
        CopyCells(cells->cells, taken.cells.cells, mask);
        cells->mask = mask;
    }
    Parked& last = g_pool.entries[g_pool.count - 1];
    if (&taken != &last) taken = last;
    --g_pool.count;
    Unpark(obj, n);
    return obj;
}

void VMLocalsGive(ZZObjectBase* locals, const CCode* owner) { VMLocalsGive(locals, owner, nullptr); }

// Every give that the usual one leaves.
void vm_locals_pool::GiveAny(ZZObjectBase* locals, const CCode* owner, const VMLocalCellsAt* cells) {
    // Only an object that the write barrier made a root is in a root map (it
    // flags every object it enters there).
    if (g_fGarbageCollection && locals->m_GCgen >= 0 && (locals->m_flags & OBJFLAG_ROOT) != 0)
        RemoveGCRoot(locals);
    if (locals->m_kind != OBJECT_KIND_STRUCT || typeid(*locals) != typeid(ZZObjectBase) ||
        g_pool.count >= kMaxParked) {
        ZZObjectBase::Free(locals, false);
        return;
    }
    // As the allocator's free does: out of the slot table first (unless it is
    // parked registered), then the weak references and the values.
    if (locals->m_slot != -1 && g_pool.count >= kMaxParkedRegistered) {
        FreeSlot(locals->m_slot);
        locals->m_slot = -1;
        locals->m_GCgen = 0;
    }
    locals->m_prototype = nullptr;
    locals->m_class = nullptr;
    locals->m_flags = OBJFLAG_EXTENSIBLE;
    locals->ZZObjectBase::PreFree();  // the plain base class, checked above
    // Releasing a value cannot reach this object (it is parked from here on:
    // no root entry, no links, no handlers), so the cells stay its own.
    const bool throughCells = owner != nullptr && cells != nullptr && UnsetCells(locals, *cells);
    const bool kept = throughCells || (owner != nullptr && UnsetVariables(locals));
    if (!kept) ReleaseVariables(locals);
    Park(locals, kept ? owner : nullptr, throughCells ? cells : nullptr);
}

namespace {

// The kept object for another code than the one that left its variables in it.
[[gnu::noinline]] ZZObjectBase* TakeKeptForOtherCode(ZZObjectBase* obj, int n) {
    ReleaseVariables(obj);
    Freshen(obj, n);
    return obj;
}

}  // namespace

ZZObjectBase* VMLocalsTakeForCallback(int n, const CCode* owner) {
    ZZObjectBase* obj = g_keptForCallback;
    if (obj == nullptr) return VMLocalsTake(n, owner);
    g_keptForCallback = nullptr;
    const CCode* const keptOwner = g_keptForCallbackOwner;
    g_keptForCallbackOwner = nullptr;
    if (keptOwner != owner && keptOwner != nullptr) [[unlikely]]
        return TakeKeptForOtherCode(obj, n);
    Freshen(obj, n);
    return obj;
}

namespace {

// Keeps a callback's object whose frame left variables in it: their values
// released and, for known code, the variables kept unset.
[[gnu::noinline]] void KeepForCallbackWithVariables(ZZObjectBase* locals, const CCode* owner) {
    const CCode* keptOwner = nullptr;
    if (owner != nullptr && UnsetVariables(locals))
        keptOwner = owner;
    else
        ReleaseVariables(locals);
    g_keptForCallback = locals;
    g_keptForCallbackOwner = keptOwner;
}

}  // namespace

void VMLocalsGiveFromCallback(ZZObjectBase* locals, const CCode* owner) {
    if (locals == nullptr) return;
    if (g_keptForCallback != nullptr || !KeepableForCallback(locals)) return VMLocalsGive(locals, owner);
    locals->m_pPrevObject = nullptr;  // the outer scope was the call's own
    // The object is still registered, so what stays in it must hold nothing.
    if (const auto* map = locals->m_yyvarsMap; map != nullptr && map->Count() != 0)
        return KeepForCallbackWithVariables(locals, owner);
    g_keptForCallback = locals;
    g_keptForCallbackOwner = nullptr;
}

const ZZObjectBase* VMLocalsKeptForCallback() { return g_keptForCallback; }

namespace {

// Frees a parked object (it holds nothing).
void FreeParked(ZZObjectBase* obj) {
    if (obj->m_slot != -1) FreeSlot(obj->m_slot);
    delete obj;
}

}  // namespace

void VMLocalsPoolDrain() {
    if (ZZObjectBase* kept = g_keptForCallback; kept != nullptr) {
        g_keptForCallback = nullptr;
        g_keptForCallbackOwner = nullptr;
        VMLocalsGive(kept);
    }
    for (uint32_t i = 0; i < g_pool.count; ++i) FreeParked(g_pool.entries[i].obj);
    g_pool.count = 0;
    for (VMLocalsKeeper* keeper = VMLocalsKeeper::Top(); keeper != nullptr; keeper = keeper->Below())
        keeper->DropKept(&FreeParked);
}

int32_t VMLocalsPoolParked() { return static_cast<int32_t>(g_pool.count); }
