/*
 * Deep-copies script values and object variables. InstanceCopyAllVariables drives a copy: it
 * empties the record of copied containers, clones each source variable into a fresh cell, puts the
 * cell in the destination's map, and at the end walks the destination to rebind methods. Two maps
 * serve different steps: the static record lets Variable_Clone reuse a copy it has already made,
 * while the object map tells Fixup_Scriptrefs which copy replaces a bound self. The record is
 * shared by the whole process, so one operation must end before another begins.
 */
#include "vm/variable_copy.h"

#include "core/array.h"
#include "core/arguments.h"
#include "core/console.h"
#include "core/gc.h"
#include "core/gc_containers.h"
#include "core/object.h"
#include "vm/struct_constructor.h"
#include "vm/error.h"
#include "vm/variable_access.h"

#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// The copies made so far in the running copy operation, by the container they
// were made from (an array record or an object). Entries are plain views: every
// copy is held by the tree being built for as long as the operation runs. Values
// of other kinds are copied by sharing, so they need no entry.
std::unordered_map<const void*, RValue>& RecursiveReferenceMap() {
    static auto* map = new std::unordered_map<const void*, RValue>();
    return *map;
}

// The container a value refers to, or null for kinds without one.
const void* ContainerOf(const RValue& v) {
    switch (KindOf(v)) {
    case VALUE_ARRAY: return v.pRefArray;
    case VALUE_OBJECT: return v.pObj;
    default: return nullptr;
    }
}

using ContextScope = ContextStackScope;

// Makes the result a new callable object with every member of the source's.
ZZObjectBase* CloneCallable(RValue* result, CScriptRef* src) {
    // The scope and bound self are carried over as references, not cloned; Fixup_Scriptrefs later
    // swaps the bound self if that object was copied too. Class, prototype and ordinary members
    // are filled in by Variable_Clone after this returns.
    ZZSetScriptRef(result);
    result->flags = 0;
    auto* copy = static_cast<CScriptRef*>(result->pObj);
    ContextScope scope(copy);
    copy->m_callScript = src->m_callScript;
    copy->m_callCpp = src->m_callCpp;
    copy->m_callCompiled = src->m_callCompiled;
    COPY_RValue(&copy->m_scope, &src->m_scope);
    COPY_RValue(&copy->m_boundThis, &src->m_boundThis);
    copy->m_pStatic = src->m_pStatic;
    copy->m_hasInstance = src->m_hasInstance;
    copy->m_construct = src->m_construct;
    copy->m_tag = src->m_tag;
    copy->m_extensionFunctionId = src->m_extensionFunctionId;
    if (KindOf(copy->m_scope) == VALUE_OBJECT) DeterminePotentialRoot(copy, copy->m_scope.pObj);
    if (KindOf(copy->m_boundThis) == VALUE_OBJECT) DeterminePotentialRoot(copy, copy->m_boundThis.pObj);
    if (copy->m_pStatic != nullptr) DeterminePotentialRoot(copy, copy->m_pStatic);
    return copy;
}

// Rebinds a method element, or descends into any other element.
void FixupElement(RValue* element, int depth, CloneObjectMap* objectMap, CloneVisitedMap* visited) {
    if (KindOf(*element) == VALUE_OBJECT && element->pObj != nullptr &&
        element->pObj->m_kind == OBJECT_KIND_SCRIPTREF) {
        auto* method = static_cast<CScriptRef*>(element->pObj);
        visited->Insert(method, true);
        if (KindOf(method->m_boundThis) == VALUE_OBJECT && method->m_boundThis.pObj != nullptr) {
            // A bound self that was not copied has no entry, so the method goes on pointing at the
            // original object.
            if (ZZObjectBase** copy = objectMap->Find(method->m_boundThis.pObj)) {
                method->m_boundThis.pObj = *copy;
                DeterminePotentialRoot(method, *copy);
            }
        }
        return;
    }
    Fixup_Scriptrefs(element, depth - 1, objectMap, visited);
}

}  // namespace

void Variable_Clone_Begin(int depth) {
    auto& memo = RecursiveReferenceMap();
    memo.clear();
    memo.max_load_factor(1.0f);
    memo.reserve(static_cast<size_t>(depth > 0 ? depth : 0));
}

void Variable_Clone_End() { RecursiveReferenceMap().clear(); }

void Variable_Clone(RValue* result, ZZObjectBase* self, ZZObjectBase* other, RValue* source, int depth,
                    CloneObjectMap* objectMap) {
    if (source == nullptr) return;
    auto& memo = RecursiveReferenceMap();
    // Looked up before the depth test, so a container that already has a copy gives that copy even
    // below the depth limit, where it would otherwise be shared with the source.
    if (const void* container = ContainerOf(*source)) {
        auto found = memo.find(container);
        if (found != memo.end()) {
            COPY_RValue(result, &found->second);
            return;
        }
    }
    // The limit is passed below zero, not at it. With depth 1, an array is copied, an array inside
    // it is copied at depth 0, and what that one holds arrives here at -1 and is shared.
    if (depth < 0) {
        COPY_RValue(result, source);
        return;
    }

    switch (KindOf(*source)) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_PTR:
    case VALUE_UNDEFINED:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF:
        COPY_RValue(result, source);
        return;
    case VALUE_UNSET:
        ZZError("variable_clone :: argument is unset");
        return;
    case VALUE_ARRAY: {
        RefDynamicArrayOfRValue* src = source->pRefArray;
        if (src == nullptr) {
            COPY_RValue(result, source);
            return;
        }
        FREE_RValue(result);
        RefDynamicArrayOfRValue* copy = ARRAY_RefAlloc();
        copy->m_Owner = g_CurrentArrayOwner;
        result->pRefArray = copy;
        result->kind = VALUE_ARRAY;
        // Recorded before the elements are cloned: an array that contains itself then finds this
        // entry, and its copy contains the copy. Recorded later, the recursion would go on copying
        // until the depth ran out.
        memo[src] = *result;
        if (src->m_pHolder != nullptr)
            objectMap->Insert(static_cast<ZZObjectBase*>(src->m_pHolder), static_cast<ZZObjectBase*>(copy->m_pHolder));
        // Goes from the last index down: for 3 elements, index 2 is written first, so the copy has
        // its full length from the first write.
        for (int i = Array_GetLength(src) - 1; i >= 0; --i) {
            if (src->m_Array == nullptr || i >= src->m_length) continue;
            RValue element{};
            element.kind = VALUE_UNDEFINED;
            struct Release {
                RValue* v;
                ~Release() { FREE_RValue(v); }
            } release{&element};
            Variable_Clone(&element, self, other, &src->m_Array[i], depth - 1, objectMap);
            SET_RValue_Array(result, &element, nullptr, i);
        }
        return;
    }
    case VALUE_OBJECT: {
        ZZObjectBase* src = source->pObj;
        if (src == nullptr) {
            ZZError("variable_clone(): Trying to clone variable of object type but object pointer is null");
            COPY_RValue(result, source);
            return;
        }
        ZZObjectBase* copy = nullptr;
        if (src->m_kind == OBJECT_KIND_STRUCT) {
            FREE_RValue(result);
            copy = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
            result->pObj = copy;
            result->kind = VALUE_OBJECT;
            JS_GenericObjectConstructor(*result, reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(other),
                                        0, nullptr);
        } else if (src->m_kind == OBJECT_KIND_SCRIPTREF) {
            FREE_RValue(result);
            copy = CloneCallable(result, static_cast<CScriptRef*>(src));
        } else if (src->m_kind == OBJECT_KIND_SHAREDPROTOTYPE) {
            ZZError("variable_clone(): Unable to clone a static structure");
            return;
        } else {
            dbg_csol->Output("%s",
                             "variable_clone(): Trying to clone unsupported object type - object will only be "
                             "shallow copied\n");
            COPY_RValue(result, source);
            return;
        }
        // The constructor has given a struct the class "Object" and the prototype g_pVQLPrototype;
        // both give way here to the source's, while the flags and property hooks it set remain.
        copy->m_class = src->m_class;
        copy->m_prototype = src->m_prototype;
        if (src->m_prototype != nullptr) DeterminePotentialRoot(copy, src->m_prototype);
        memo[src] = *result;
        objectMap->Insert(src, copy);
        if (src->m_yyvarsMap == nullptr) return;

        // The slots first: writing a copied member may run a property setter,
        // which must not disturb this walk.
        std::vector<int> slots;
        slots.reserve(static_cast<size_t>(src->m_yyvarsMap->Count()));
        for (auto& e : *src->m_yyvarsMap)
            if (e.m_value != nullptr && KindOf(*e.m_value) != VALUE_UNSET) slots.push_back(e.m_key);
        for (int slot : slots) {
            // Looked up again by slot, since a setter run for an earlier member may have removed
            // or unset this one.
            RValue* cell = src->InternalReadZZVar(slot);
            if (cell == nullptr || KindOf(*cell) == VALUE_UNSET) continue;
            RValue member{};
            member.kind = VALUE_UNDEFINED;
            struct Release {
                RValue* v;
                ~Release() { FREE_RValue(v); }
            } release{&member};
            Variable_Clone(&member, self, other, cell, depth - 1, objectMap);
            // An ordinary write, not a raw map insert: if the copy lacks the slot and its direct
            // prototype holds a property object there, that setter receives the value. The copy is
            // a struct or callable, so the instance built-ins are not involved.
            Variable_SetValue_Direct(copy, slot, ARRAY_INDEX_NO_INDEX, &member);
        }
        return;
    }
    default:
        // vec3, vec4, matrix, accessor, null and iterator values: left as they are.
        return;
    }
}

void Fixup_Scriptrefs(RValue* value, int depth, CloneObjectMap* objectMap, CloneVisitedMap* visited) {
    // Counts differently from Variable_Clone: with depth 1 the methods directly in this value are
    // rebound, but an array or struct among its elements is entered with 0 and returns here.
    if (depth <= 0) return;
    if (KindOf(*value) == VALUE_ARRAY) {
        RefDynamicArrayOfRValue* arr = value->pRefArray;
        if (arr == nullptr) {
            ZZError("Fixup_Scriptrefs: NULL array pointer");
            return;
        }
        auto* holder = static_cast<ZZObjectBase*>(arr->m_pHolder);
        if (holder != nullptr) {
            // Stops at structure already walked, which can end a cycle before the depth does. An
            // array without a holder cannot be recorded, so there only the depth limits the walk.
            if (visited->Contains(holder)) return;
            visited->Insert(holder, true);
        }
        for (int i = Array_GetLength(arr) - 1; i >= 0; --i) {
            if (arr->m_Array == nullptr || i >= arr->m_length) continue;
            FixupElement(&arr->m_Array[i], depth, objectMap, visited);
        }
        return;
    }
    if (KindOf(*value) == VALUE_OBJECT) {
        ZZObjectBase* obj = value->pObj;
        if (obj == nullptr) {
            ZZError("Fixup_Scriptrefs: NULL object pointer");
            return;
        }
        if (visited->Contains(obj)) return;
        visited->Insert(obj, true);
        if (obj->m_yyvarsMap == nullptr) return;
        std::vector<int> slots;
        for (auto& e : *obj->m_yyvarsMap)
            if (e.m_value != nullptr) slots.push_back(e.m_key);
        for (int slot : slots) {
            RValue* cell = obj->InternalReadZZVar(slot);
            if (cell != nullptr) FixupElement(cell, depth, objectMap, visited);
        }
    }
}

void InstanceCopyAllVariables(ZZObjectBase* destination, ZZObjectBase* source, int depth, RValueCellAllocator allocator) {
    if (destination == nullptr || source == nullptr || source->m_yyvarsMap == nullptr || allocator == nullptr) return;
    if (destination == source) return;
    if (destination->m_yyvarsMap == nullptr) destination->m_yyvarsMap = new CHashMap<int, RValue*>();

    Variable_Clone_Begin(depth);
    struct End {
        ~End() { Variable_Clone_End(); }
    } end;
    CloneObjectMap objectMap(8);
    CloneVisitedMap visited(8);
    // Methods bound to the source end up bound to the destination.
    objectMap.Insert(source, destination);

    ContextScope guard(destination);

    std::vector<std::pair<int, RValue*>> cells;
    cells.reserve(static_cast<size_t>(source->m_yyvarsMap->Count()));
    for (auto& e : *source->m_yyvarsMap)
        if (e.m_value != nullptr) cells.emplace_back(e.m_key, e.m_value);
    for (const auto& [slot, from] : cells) {
        RValue* cell = allocator();
        cell->v64 = 0;
        cell->flags = 0;
        cell->kind = VALUE_UNDEFINED;
        if (KindOf(*from) == VALUE_UNSET) {
            // A deleted variable stays deleted in the copy.
            cell->kind = VALUE_UNSET;
        } else {
            Variable_Clone(cell, destination, source, from, depth, &objectMap);
        }
        // Set after the clone, which may write the flags itself (CloneCallable zeroes them), so
        // that the cell ends with the flags of the source variable.
        cell->flags = from->flags;

        if (RValue** old = destination->m_yyvarsMap->Find(slot)) {
            if (*old != nullptr) {
                ++g_liveCellsFreed;
                FREE_RValue(*old);
                FreeRValue(*old, nullptr);
            }
            destination->m_yyvarsMap->Delete(slot);
        }
        destination->m_yyvarsMap->Insert(slot, cell);
    }

    // The record is emptied here because cloning is done. The guard later clears it once more,
    // which matters only when an exception leaves the loop early.
    Variable_Clone_End();
    RValue self{};
    self.pObj = destination;
    self.kind = VALUE_OBJECT;
    // Runs only once all variables are copied, because a method may be bound to an object whose
    // copy is made after the method's own, and the object map is complete only now. The temporary
    // value is an uncounted view of the destination, so it is not released.
    Fixup_Scriptrefs(&self, depth, &objectMap, &visited);
}

void ZZObjectBase::AssignVars(ZZObjectBase* source, bool keepMap) {
    // Returning here leaves the destination's own variables in place, even when keepMap is false.
    if (source == nullptr || source->m_yyvarsMap == nullptr) return;
    // With the map kept, variables a and b here and b and c in the source end as a, b and c, with
    // b replaced; without it only b and c remain.
    if (!keepMap || m_yyvarsMap == nullptr) {
        // The old variables are released before the map is replaced.
        if (m_yyvarsMap != nullptr) {
            ++g_liveCellsFreed;
            for (auto& e : *m_yyvarsMap) {
                if (e.m_value == nullptr) continue;
                FREE_RValue(e.m_value);
                FreeRValue(e.m_value, nullptr);
            }
            delete m_yyvarsMap;
        }
        m_yyvarsMap = new CHashMap<int, RValue*>();
        m_reserved1 = 0;
    }
    InstanceCopyAllVariables(this, source, 1, GetRValue);
}
