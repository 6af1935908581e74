// The script object base: allocation with per-kind reuse, the variable map and
// its cells, named access, freeing on either thread, and marking.
#include "core/object.h"

#include "core/arguments.h"
#include "core/gc.h"
#include "core/gc_containers.h"
#include "core/gc_mark.h"
#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "core/run_state.h"
#include "core/builtin_variables.h"
#include "core/variable_names.h"

#include <typeinfo>

// Script objects keep their variables as separately allocated cells in a map keyed by slot number;
// access by name first turns the name into a slot. Alloc reuses a freed object of the same kind or
// makes a new one, then registers it with a collector slot, a generation and the current counter.
// Free gives the slot back, cuts weak references, releases the cells and then pools or deletes the
// object, while ThreadFree does the collector's share with its own return list. Marking compares
// each object's visit stamp with ms_currentCounter, so the counter must advance before an object
// can be visited again.
uint32_t ZZObjectBase::ms_currentCounter = 0;
// Heads of the per-kind lists of emptied objects, linked through m_pNextObject. They are used
// without a lock, which is why ThreadFree puts its objects on the collector's lists instead.
ZZObjectBase* ZZObjectBase::ms_pFreeList[OBJECT_KIND_MAX] = {};

namespace {

using VarMap = CHashMap<int, RValue*>;

// A pooled object goes on a list after its virtual Free returns, so a class whose Free deletes
// itself, as CScriptRef does, must not use one of these kinds.
inline bool KindIsPooled(int32_t kind) {
    return kind == OBJECT_KIND_STRUCT || kind == OBJECT_KIND_ACCESSOR || kind == OBJECT_KIND_PROPERTY;
}

// Guards the free list index in Alloc; a kind outside the range is simply allocated anew.
inline bool KindInRange(int32_t kind) { return kind >= 0 && kind < OBJECT_KIND_MAX; }

// Releases what a cell holds and leaves it undefined.
inline void ClearCell(RValue* cell) { FREE_RValue(cell); }

// Keeps the object on the collector's context stack while a value is copied in.
using ContextScope = ContextStackScope;

// The cell for the slot with what it held released, ready for new contents.
RValue* CellForAdd(ZZObjectBase* obj, int slot) {
    // A negative slot means there is no variable to write; the null travels back through Add to
    // its caller.
    if (slot < 0) return nullptr;
    RValue* cell = obj->InternalGetZZVar(slot);
    // The typed adds overwrite payload and kind directly, so the old contents must be released
    // first or their reference would be lost.
    ClearCell(cell);
    return cell;
}

int SlotForName(ZZObjectBase* obj, const char* name) {
    return Code_Variable_FindAlloc_Slot_From_Name(obj, name);
}

// The plain base class: objects that no subclass frees itself.
inline bool IsPlainBase(const ZZObjectBase* obj) { return typeid(*obj) == typeid(ZZObjectBase); }

// Last in, first out: the object freed most recently is the next one Alloc hands out. The kind is
// not checked here, so callers must pass pooled kinds only.
void PushOnFreeList(ZZObjectBase* obj) {
    ZZObjectBase*& head = ZZObjectBase::ms_pFreeList[obj->m_kind];
    obj->m_pNextObject = head;
    obj->m_pPrevObject = nullptr;
    if (head != nullptr) head->m_pPrevObject = obj;
    head = obj;
}

void PushOnCollectorReturnList(ZZObjectBase* obj) {
    int32_t kind = obj->m_kind;
    obj->m_pNextObject = g_pObjectGCFreeList[kind];
    obj->m_pPrevObject = nullptr;
    if (g_pObjectGCFreeList[kind] != nullptr) g_pObjectGCFreeList[kind]->m_pPrevObject = obj;
    g_pObjectGCFreeList[kind] = obj;
    // The tail is set only when it is null and then stays on the first object pushed, the end of
    // the chain. Whoever takes the list must therefore reset head and tail together.
    if (g_pObjectGCFreeListTail[kind] == nullptr) g_pObjectGCFreeListTail[kind] = obj;
}

}  // namespace

// ---- construction and registration ----

ZZObjectBase::ZZObjectBase(uint32_t varCountHint, uint32_t defaultKind)
    : m_GCcreationframe(static_cast<int32_t>(ms_currentCounter)),
      m_nvars(varCountHint),
      m_capacity(varCountHint),
      m_rvalueInitType(defaultKind) {}

ZZObjectBase::~ZZObjectBase() {
    GCForgetObject(this);
    if (m_yyvarsMap != nullptr) {
        for (auto& e : *m_yyvarsMap) {
            RValue* cell = e.m_value;
            if (cell == nullptr) continue;
            ClearCell(cell);
            // ClearCell releases what the cell holds; this gives back the cell itself, which came
            // from GetRValue.
            FreeRValue(cell, nullptr);
        }
        delete m_yyvarsMap;
        m_yyvarsMap = nullptr;
    }
    MemoryManager::Free(m_pWeakRefs);
    m_pWeakRefs = nullptr;
    m_numWeakRefs = 0;
    m_prototype = nullptr;
}

// Gives a new or reused object its collector identity. The flags are overwritten as a whole, so a
// disposed mark from an earlier life does not survive.
void ZZObjectBase::RegisterNew(ZZObjectBase* obj) {
    int32_t slot = AllocSlot(obj);
    obj->m_slot = slot;
    int32_t gen = GetNewObjGCGen();
    obj->m_GCgen = gen;
    obj->m_GCcreationframe = static_cast<int32_t>(ms_currentCounter);
    obj->m_flags = OBJFLAG_EXTENSIBLE;
    // An object that got no slot (a negative number) must not widen the slot range of its
    // generation.
    if (g_fGarbageCollection && slot >= 0) GCGen_UpdateRange(gen, slot);
}

ZZObjectBase* ZZObjectBase::Alloc(uint32_t varCountHint, uint32_t defaultKind, int32_t objectKind, bool) {
    ZZObjectBase* obj = nullptr;
    if (KindInRange(objectKind) && ms_pFreeList[objectKind] != nullptr) {
        obj = ms_pFreeList[objectKind];
        ms_pFreeList[objectKind] = obj->m_pNextObject;
        if (obj->m_pNextObject != nullptr) obj->m_pNextObject->m_pPrevObject = nullptr;
        // The capacity only grows: an object that had 10 and is reused with a hint of 3 keeps 10,
        // while m_nvars becomes 3.
        if (varCountHint > obj->m_capacity) obj->m_capacity = varCountHint;
        obj->m_nvars = varCountHint;
        obj->m_kind = objectKind;
        obj->m_rvalueInitType = defaultKind;
        obj->m_pNextObject = nullptr;
        obj->m_pPrevObject = nullptr;
        obj->m_prototype = nullptr;
        // A reused object starts like a new one.
        obj->m_class = nullptr;
        // CreateProperty installs these hooks; without the reset, the next user of the object
        // would inherit them.
        obj->m_getOwnProperty = nullptr;
        obj->m_deleteProperty = nullptr;
        obj->m_defineOwnProperty = nullptr;
        // Mark4GC skips an object whose stamp has reached the counter. With a stamp of 7 kept
        // while the counter is 7, the reused object would pass for already marked.
        obj->m_visitedGC = 0;
        obj->m_reserved0 = 0;
    } else {
        obj = new ZZObjectBase(varCountHint, defaultKind);
        obj->m_kind = objectKind;
    }
    RegisterNew(obj);
    return obj;
}

// ---- freeing ----

void ZZObjectBase::Free(ZZObjectBase* obj, bool flag) {
    if (obj == nullptr) return;
    GCForgetObject(obj);
    // Script references are deleted here without their virtual Free, which would delete the object
    // itself. Their destructors release the scope, the bound self and the variables.
    if (obj->m_kind == OBJECT_KIND_SCRIPTREF) {
        if (obj->m_slot != -1) {
            FreeSlot(obj->m_slot);
            obj->m_slot = -1;
        }
        // Must precede the delete: the destructor only frees the array of weak references and does
        // not clear the pointers they hold to this object.
        obj->PreFree();
        delete obj;
        return;
    }
    // A slot of -1 means none is held; storing -1 after the release keeps the slot from being
    // given back twice.
    if (obj->m_slot != -1) {
        FreeSlot(obj->m_slot);
        obj->m_slot = -1;
        obj->m_GCgen = 0;
    }
    obj->m_prototype = nullptr;
    obj->m_class = nullptr;
    obj->m_flags = OBJFLAG_EXTENSIBLE;
    if (KindIsPooled(obj->m_kind)) {
        // For a pooled kind this empties the object but leaves the memory alive, so it can be
        // linked into the free list afterwards.
        obj->Free(flag);
        PushOnFreeList(obj);
        return;
    }
    // Subclasses delete themselves in Free; a plain object of a kind without a
    // free list has nobody else to delete it.
    bool plain = IsPlainBase(obj);
    // The type test has to come before this call, since a subclass may have deleted the object by
    // the time it returns.
    obj->Free(flag);
    if (plain) delete obj;
}

// Unlike Free, this leaves the slot, the flags and the weak references as they are; PreFree is the
// separate step that cuts the weak references.
void ZZObjectBase::ThreadFree(ZZObjectBase* obj, bool flag, GCContext* context) {
    if (obj == nullptr) return;
    if (KindIsPooled(obj->m_kind)) {
        obj->ThreadFree(flag, context);
        PushOnCollectorReturnList(obj);
        return;
    }
    bool plain = IsPlainBase(obj);
    obj->ThreadFree(flag, context);
    if (plain) delete obj;
}

void ZZObjectBase::PreFree(ZZObjectBase* obj) {
    if (obj != nullptr) obj->PreFree();
}

RValue* ZZObjectBase::GetDispose(ZZObjectBase* obj) { return obj != nullptr ? obj->GetDispose() : nullptr; }

void ZZObjectBase::Free(bool flag) {
    PreFree();
    FreeVars(this, flag, nullptr);
}

void ZZObjectBase::ThreadFree(bool flag, GCContext* context) { FreeVars(this, flag, context); }

void ZZObjectBase::PreFree() {
    // Without weak references there is nothing to cut (the count is then 0).
    if (m_pWeakRefs == nullptr) return;
    // Each weak reference that points here is set to null, so it reads as dead instead of keeping
    // a dangling pointer.
    for (uint32_t i = 0; i < m_numWeakRefs; ++i)
        if (m_pWeakRefs[i] != nullptr) m_pWeakRefs[i]->m_pWeakRef = nullptr;
    MemoryManager::Free(m_pWeakRefs);
    m_pWeakRefs = nullptr;
    m_numWeakRefs = 0;
}

// Looks only at the object's own variables, not at its prototypes, and never creates a cell. The
// result is the live cell in the map, not a copy.
RValue* ZZObjectBase::GetDispose() {
    if (!Run_Running || g_disposeSlotID < 0 || m_yyvarsMap == nullptr) return nullptr;
    RValue* cell = InternalReadZZVar(g_disposeSlotID);
    if (cell == nullptr || KindOf(*cell) != VALUE_OBJECT) return nullptr;
    return cell;
}

// Releases every variable. With keepMap set, a small table stays with the object for its next use;
// a non-null context means that strings and arrays are handed over rather than released here.
void ZZObjectBase::FreeVars(ZZObjectBase* obj, bool keepMap, GCContext* context) {
    if (obj == nullptr) return;
    VarMap* map = obj->m_yyvarsMap;
    if (map != nullptr) {
        // The table is walked by index because entries are emptied in place during the walk.
        for (uint32_t i = 0; i < map->Capacity(); ++i) {
            auto& e = map->ElementAt(i);
            if (e.m_hash == 0) continue;
            RValue* cell = e.m_value;
            if (keepMap) {
                // A zero hash marks an unused entry. The used count drops along with it, so a kept
                // map ends up empty and consistent.
                e.m_hash = 0;
                --map->m_numUsed;
            }
            if (cell == nullptr) continue;
            uint32_t kind = KindOf(*cell);
            if (context != nullptr && (kind == VALUE_STRING || kind == VALUE_ARRAY)) {
                // Strings and arrays are released on the main thread.
                context->AddValue(cell, true);
                // The context now holds the cell, so it is neither cleared nor freed here.
                continue;
            }
            ClearCell(cell);
            FreeRValue(cell, context);
        }
        // A kept map of capacity 8 stays for reuse; from 9 upwards it is deleted, and
        // InternalGetZZVar makes a new one when needed.
        if (!keepMap || map->Capacity() >= 9) {
            delete map;
            obj->m_yyvarsMap = nullptr;
        }
    }
    obj->m_prototype = nullptr;
}

void ZZObjectBase::FreeAll() {
    for (auto& head : ms_pFreeList) {
        while (head != nullptr) {
            // The link lies inside the object, so it is read before the delete.
            ZZObjectBase* next = head->m_pNextObject;
            delete head;
            head = next;
        }
    }
}

// ---- variable access ----

RValue* ZZObjectBase::InternalGetZZVar(int slot) {
    if (m_yyvarsMap == nullptr) {
        m_yyvarsMap = new VarMap();
        m_reserved1 = 0;
    }
    // A missing slot is created on the spot with the object's initial kind, so even a read through
    // here adds a variable. The map stores pointers to cells, so a returned cell stays put when
    // the table grows.
    return m_yyvarsMap->FindOrInsert(slot, [this] {
        RValue* cell = GetRValue();
        cell->v64 = 0;
        cell->flags = 0;
        cell->kind = m_rvalueInitType;
        return cell;
    });
}

// The read that leaves no trace: null for a missing slot, and no map or cell is created.
RValue* ZZObjectBase::InternalReadZZVar(int slot) {
    if (m_yyvarsMap == nullptr) return nullptr;
    RValue** found = m_yyvarsMap->Find(slot);
    return found != nullptr ? *found : nullptr;
}

RValue* ZZObjectBase::InternalGetZZVarRef(int slot) {
    RValue* cell = nullptr;
    // The nearest object in the prototype chain wins, so the cell returned may belong to a
    // prototype. When the whole chain lacks the slot, it is created on this object.
    for (ZZObjectBase* obj = this; obj != nullptr && cell == nullptr; obj = obj->m_prototype)
        cell = obj->InternalReadZZVar(slot);
    if (cell == nullptr) cell = InternalGetZZVar(slot);

    // A property is not returned as such: its value is read into a nursery temporary, with this
    // object as the one being read even if the property sits on a prototype. Writing to that
    // temporary does not change the variable.
    if (cell->kind == VALUE_OBJECT && cell->pObj != nullptr && cell->pObj->m_kind == OBJECT_KIND_PROPERTY) {
        auto* temp = static_cast<RValue*>(NurseryAlloc(sizeof(RValue)));
        // Without nursery memory the caller gets the raw property cell.
        if (temp == nullptr) return cell;
        temp->v64 = 0;
        temp->flags = 0;
        temp->kind = VALUE_UNDEFINED;
        GET_RValue(temp, cell, this, ARRAY_INDEX_NO_INDEX, false, false);
        return temp;
    }
    return cell;
}

// Uses the object's own cell, created when absent; unlike InternalGetZZVarRef it consults neither
// prototypes nor properties.
RValue* ZZObjectBase::InternalGetZZVarRefL(int slot) { return InternalGetZZVar(slot); }

bool ZZObjectBase::HasValue(const char* name) {
    if (m_yyvarsMap == nullptr) return false;
    int slot = Code_Variable_Find_Slot_From_Name(this, name);
    if (slot == -1) return false;
    RValue* cell = InternalReadZZVar(slot);
    // A cell that exists but was never given a value still has the unset kind and counts as
    // absent. FindValue makes no such distinction and returns that cell.
    return cell != nullptr && KindOf(*cell) != VALUE_UNSET;
}

RValue* ZZObjectBase::FindValue(const char* name) {
    int slot = Code_Variable_Find_Slot_From_Name(this, name);
    return slot == -1 ? nullptr : InternalReadZZVar(slot);
}

RValue* ZZObjectBase::FindOrAllocValue(const char* name) {
    int slot = Code_Variable_FindAlloc_Slot_From_Name(this, name);
    return slot < 0 ? nullptr : InternalGetZZVar(slot);
}

void ZZObjectBase::AddWeakReference(CWeakRef* ref) {
    // The array grows by one entry per reference; if that fails, the existing array and count stay
    // as they were.
    auto** grown = static_cast<CWeakRef**>(MemoryManager::ReAlloc(
        m_pWeakRefs, sizeof(CWeakRef*) * (static_cast<size_t>(m_numWeakRefs) + 1), __FILE__, __LINE__, false));
    if (grown == nullptr) return;
    m_pWeakRefs = grown;
    m_pWeakRefs[m_numWeakRefs++] = ref;
    DeterminePotentialRoot(this, ref);
}

// ---- typed adds ----

RValue* ZZObjectBase::Add(int slot, ZZObjectBase* obj, uint32_t varFlags) {
    // An object that is not extensible refuses the add even for a slot it already has, and the
    // test comes before the old contents are released.
    if (!IsExtensible()) return nullptr;
    RValue* cell = CellForAdd(this, slot);
    if (cell == nullptr) return nullptr;
    cell->pObj = obj;
    cell->kind = VALUE_OBJECT;
    cell->flags = varFlags;
    // The collector is told of the new link from this object to obj; the adds that store plain
    // numbers have no such link to report.
    DeterminePotentialRoot(this, obj);
    return cell;
}

RValue* ZZObjectBase::Add(int slot, bool value, uint32_t varFlags) {
    if (!IsExtensible()) return nullptr;
    RValue* cell = CellForAdd(this, slot);
    if (cell == nullptr) return nullptr;
    // A bool is held as the real 1.0 or 0.0 and told apart by its kind alone.
    cell->val = value ? 1.0 : 0.0;
    cell->kind = VALUE_BOOL;
    cell->flags = varFlags;
    return cell;
}

RValue* ZZObjectBase::Add(int slot, int value, uint32_t varFlags) {
    // An int becomes a real, so 7 is stored as 7.0; only the long long overload keeps an int64.
    return Add(slot, static_cast<double>(value), varFlags);
}

RValue* ZZObjectBase::Add(int slot, double value, uint32_t varFlags) {
    if (!IsExtensible()) return nullptr;
    RValue* cell = CellForAdd(this, slot);
    if (cell == nullptr) return nullptr;
    cell->val = value;
    cell->kind = VALUE_REAL;
    cell->flags = varFlags;
    return cell;
}

RValue* ZZObjectBase::Add(int slot, long long value, uint32_t varFlags) {
    if (!IsExtensible()) return nullptr;
    RValue* cell = CellForAdd(this, slot);
    if (cell == nullptr) return nullptr;
    cell->v64 = value;
    cell->kind = VALUE_INT64;
    cell->flags = varFlags;
    return cell;
}

RValue* ZZObjectBase::Add(int slot, const char* text, uint32_t varFlags) {
    if (!IsExtensible()) return nullptr;
    RValue* cell = CellForAdd(this, slot);
    if (cell == nullptr) return nullptr;
    ZZSetString(cell, text);
    cell->flags = varFlags;
    return cell;
}

RValue* ZZObjectBase::Add(int slot, const RValue& value, uint32_t varFlags) {
    if (!IsExtensible()) return nullptr;
    RValue* cell = CellForAdd(this, slot);
    if (cell == nullptr) return nullptr;
    {
        ContextScope scope(this);
        COPY_RValue(cell, &value);
    }
    // Set after the copy, so the caller's flags stand whatever the copy wrote.
    cell->flags = varFlags;
    return cell;
}

RValue* ZZObjectBase::AddRef(int slot, int64_t ref, uint32_t varFlags) {
    if (!IsExtensible()) return nullptr;
    RValue* cell = CellForAdd(this, slot);
    if (cell == nullptr) return nullptr;
    cell->v64 = ref;
    cell->kind = VALUE_REF;
    cell->flags = varFlags;
    return cell;
}

RValue* ZZObjectBase::Add(const char* name, ZZObjectBase* obj, uint32_t varFlags) {
    // The test comes before the name lookup because the lookup may allocate a slot for a new name,
    // which a refused add should not do.
    return IsExtensible() ? Add(SlotForName(this, name), obj, varFlags) : nullptr;
}
RValue* ZZObjectBase::Add(const char* name, bool value, uint32_t varFlags) {
    return IsExtensible() ? Add(SlotForName(this, name), value, varFlags) : nullptr;
}
RValue* ZZObjectBase::Add(const char* name, int value, uint32_t varFlags) {
    return IsExtensible() ? Add(SlotForName(this, name), value, varFlags) : nullptr;
}
RValue* ZZObjectBase::Add(const char* name, double value, uint32_t varFlags) {
    return IsExtensible() ? Add(SlotForName(this, name), value, varFlags) : nullptr;
}
RValue* ZZObjectBase::Add(const char* name, long long value, uint32_t varFlags) {
    return IsExtensible() ? Add(SlotForName(this, name), value, varFlags) : nullptr;
}
RValue* ZZObjectBase::Add(const char* name, const char* text, uint32_t varFlags) {
    return IsExtensible() ? Add(SlotForName(this, name), text, varFlags) : nullptr;
}
RValue* ZZObjectBase::Add(const char* name, const RValue& value, uint32_t varFlags) {
    return IsExtensible() ? Add(SlotForName(this, name), value, varFlags) : nullptr;
}
RValue* ZZObjectBase::AddRef(const char* name, int64_t ref, uint32_t varFlags) {
    return IsExtensible() ? AddRef(SlotForName(this, name), ref, varFlags) : nullptr;
}

RValue* ZZObjectBase::Add(const char* name, void* pointer, uint32_t varFlags) {
    if (!IsExtensible()) return nullptr;
    RValue* cell = CellForAdd(this, SlotForName(this, name));
    if (cell == nullptr) return nullptr;
    cell->ptr = pointer;
    cell->kind = VALUE_PTR;
    cell->flags = varFlags;
    return cell;
}

// ---- marking ----

bool ZZObjectBase::Mark4GC(uint32_t* markMap, int numSlots) {
    bool ignoreGen = g_IgnoreGen;
    // The request to ignore generations is good for one call: it is cleared at once, so objects
    // marked later are filtered again.
    g_IgnoreGen = false;
    // Objects older than the generations being collected are not walked: with g_MaxGen at 0, an
    // object of generation 1 returns here.
    if (!ignoreGen && m_GCgen > g_MaxGen) return false;
    if (m_visitedGC >= ms_currentCounter) return false;

    // Stamped before anything it refers to is queued, so a cycle that leads back here stops at the
    // test above.
    m_visitedGC = ms_currentCounter;
    ++g_objectstouched;
    m_flags &= ~OBJFLAG_DISPOSED;
    if (m_kind == OBJECT_KIND_SCRIPTREF) {
        // The kind alone does not prove the class, since Alloc can give this kind to a plain
        // object. These references live outside the variable map and need queueing by hand.
        if (auto* ref = dynamic_cast<CScriptRef*>(this)) {
            AddGCRefRValue(&ref->m_scope);
            AddGCRefRValue(&ref->m_boundThis);
            if (ref->m_pStatic != nullptr) AddGCRefObj(ref->m_pStatic, false);
        }
    }
    // One bit per slot, 32 to a word: slot 37 sets bit 5 of word 1. An object without a slot, or
    // with one past the map, is still walked.
    if (m_slot >= 0 && m_slot < numSlots) markMap[m_slot >> 5] |= 1u << (m_slot & 31);
    if (m_prototype != nullptr) AddGCRefObj(m_prototype, false);
    // A large map is walked by the marking loop a stretch at a time.
    if (m_yyvarsMap != nullptr && !GCWalkVarsLater(this))
        GCForEachVar(*m_yyvarsMap, [](const auto& e) {
            if (e.m_value != nullptr) GCQueueFoundValue(e.m_value);
        });
    // The count lies outside the first line: most objects have no weak references.
    if (m_pWeakRefs != nullptr)
        for (uint32_t i = 0; i < m_numWeakRefs; ++i)
            if (m_pWeakRefs[i] != nullptr) AddGCRefObj(m_pWeakRefs[i], false);
    return true;
}

// Marks the object without its generation being tested or its references followed. The stamp also
// makes Mark4GC skip it until the counter moves on.
bool ZZObjectBase::MarkThisOnly4GC(uint32_t* markMap, int numSlots) {
    if (m_visitedGC >= ms_currentCounter) return false;
    m_visitedGC = ms_currentCounter;
    if (m_slot >= 0 && m_slot < numSlots) markMap[m_slot >> 5] |= 1u << (m_slot & 31);
    return true;
}

// Goes one level deep and leaves this object's own stamp and bit alone. Only the prototype and
// cells holding objects or accessors are marked; arrays are not entered.
bool ZZObjectBase::MarkOnlyChildren4GC(uint32_t* markMap, int numSlots) {
    if (m_prototype != nullptr) m_prototype->MarkThisOnly4GC(markMap, numSlots);
    if (m_yyvarsMap != nullptr) {
        for (auto& e : *m_yyvarsMap) {
            RValue* cell = e.m_value;
            if (cell == nullptr) continue;
            uint32_t kind = KindOf(*cell);
            if ((kind == VALUE_OBJECT || kind == VALUE_ACCESSOR) && cell->pObj != nullptr)
                cell->pObj->MarkThisOnly4GC(markMap, numSlots);
        }
    }
    return true;
}

// CreateProperty copies these pointers into each property, so they must be filled in first; a
// later change does not reach existing properties.
PropertyObjectHooks g_PropertyObjectHooks;

// ---- property objects ----

ZZObjectBase* CreateProperty(ZZObjectBase* owner, PFUNC_VQLScript getter, PFUNC_VQLScript setter) {
    ZZObjectBase* prop = ZZObjectBase::Alloc(3, VALUE_UNSET, OBJECT_KIND_PROPERTY);
    prop->m_prototype = nullptr;
    prop->m_flags |= OBJFLAG_EXTENSIBLE;
    prop->m_class = "Property";
    prop->m_getOwnProperty = g_PropertyObjectHooks.getOwnProperty;
    prop->m_deleteProperty = g_PropertyObjectHooks.deleteProperty;
    prop->m_defineOwnProperty = g_PropertyObjectHooks.defineOwnProperty;
    // The position is the slot number: 0 the owner, 1 the getter, 2 the setter. All are stored as
    // raw pointers, so MarkOnlyChildren4GC does not follow the owner.
    void* parts[3] = {owner, reinterpret_cast<void*>(getter), reinterpret_cast<void*>(setter)};
    for (int i = 0; i < 3; ++i) {
        RValue* cell = prop->InternalGetZZVar(i);
        cell->ptr = parts[i];
        cell->flags = 0;
        cell->kind = VALUE_PTR;
    }
    return prop;
}

// ---- callable objects ----

CScriptRef::CScriptRef(uint32_t varCountHint, uint32_t defaultKind) : ZZObjectBase(varCountHint, defaultKind) {
    m_kind = OBJECT_KIND_SCRIPTREF;
    m_scope.v64 = 0;
    m_scope.flags = 0;
    m_scope.kind = VALUE_UNSET;
    m_boundThis = m_scope;
    // Script references are not made by Alloc and so register themselves, after the scope and
    // bound self hold valid unset values.
    RegisterNew(this);
}

CScriptRef::~CScriptRef() {
    FREE_RValue(&m_scope);
    FREE_RValue(&m_boundThis);
}

void CScriptRef::Free(bool flag) {
    PreFree();
    FreeVars(this, flag, nullptr);
    // The object is gone after this call, so callers must not touch it again.
    delete this;
}

void CScriptRef::ThreadFree(bool flag, GCContext* context) {
    FreeVars(this, flag, context);
    delete this;
}

namespace {
int32_t NoInstanceId(const ZZObjectBase*) { return -1; }
}  // namespace

// Points to a function from the start, so it can be called without a null test; until it is
// replaced, every object yields -1.
int32_t (*g_pfnInstanceIdOf)(const ZZObjectBase* obj) = &NoInstanceId;
