/*
 * Keeps a table of debug references and resolves them to live values for reading and writing. A
 * root reference reaches a variable through a weak reference to its owner, while a child first has
 * its parent read and then picks an element or member out of the result. The index may itself come
 * from another reference, read afresh on each access. Callers hold table indices, while the
 * records link to each other by pointer, which works because growing the table moves only the
 * pointers and the records are freed all together.
 */
#include "debug/overlay_refs.h"

#include "core/arguments.h"
#include "core/array.h"
#include "core/gc_containers.h"
#include "core/object.h"
#include "core/ref_string.h"
#include "core/value_convert.h"
#include "vm/variable_access.h"

#include <climits>
#include <cstdio>
#include <string>

DebugRef** g_ppDbgRefs = nullptr;
int32_t g_numDbgRefs = 0;

namespace {

// Fills the first empty slot below the count before extending the table, and returns the index by
// which callers find the record. Growth adds half: the first allocation holds 15 slots, then 22,
// then 33.
int32_t Insert(DebugRef* ref) {
    for (int32_t i = 0; i < g_numDbgRefs; ++i) {
        if (g_ppDbgRefs[i] == nullptr) {
            g_ppDbgRefs[i] = ref;
            return i;
        }
    }
    if (g_numDbgRefs >= g_capacityDbgRefs) {
        const int32_t n = g_numDbgRefs <= 10 ? 10 : g_numDbgRefs;
        const int32_t capacity = n + n / 2;
        g_ppDbgRefs = static_cast<DebugRef**>(ZZRealloc(g_ppDbgRefs, sizeof(DebugRef*) * static_cast<size_t>(capacity)));
        // The count can lag behind the capacity, so the slots gained are cleared rather than left
        // with whatever the reallocation holds.
        for (int32_t i = g_capacityDbgRefs; i < capacity; ++i) g_ppDbgRefs[i] = nullptr;
        g_capacityDbgRefs = capacity;
    }
    g_ppDbgRefs[g_numDbgRefs] = ref;
    return g_numDbgRefs++;
}

std::string At(const char* base, const std::string& tail) { return std::string(base != nullptr ? base : "") + "@" + tail; }

// Links both ways: the weak reference points at the object and the object knows the weak
// reference. The object must not be null, as a method is called on it.
CWeakRef* WeakTo(ZZObjectBase* object) {
    auto* weak = new CWeakRef();
    weak->SetReference(object);
    object->AddWeakReference(weak);
    AddGlobalObject(weak);
    return weak;
}

// Writes the index only on success; on failure the caller's variable keeps its earlier value.
bool ReadIndex(DebugRef* ref, int32_t* index) {
    OverlayValue v;
    if (!Debug_GetRefValue(ref, &v.value)) return false;
    *index = INT32_RValue(&v.value);
    return true;
}

}  // namespace

DebugRef* Debug_GetRef(int32_t index) {
    return index >= 0 && index < g_numDbgRefs ? g_ppDbgRefs[index] : nullptr;
}

int32_t Debug_CreateRef(const char* name, ZZObjectBase* object, int32_t slot, int32_t arrayIndex) {
    auto* ref = new DebugRef();
    ref->owner = WeakTo(object);
    ref->slot = slot;
    ref->arrayIndex = arrayIndex;
    // Only an index of 0 or more is added to the name, so "a" with index 3 becomes "a@3" and a
    // plain variable stays "a". Children extend the parent's name in the same way, giving "a@3@5".
    const std::string n = arrayIndex >= 0 ? At(name, std::to_string(arrayIndex)) : std::string(name != nullptr ? name : "");
    ref->name = ZZStrDup(n.c_str());
    return Insert(ref);
}

int32_t Debug_CreateRefDBIndex(const char* name, ZZObjectBase* object, int32_t slot, int32_t indexRef) {
    DebugRef* index = Debug_GetRef(indexRef);
    auto* ref = new DebugRef();
    ref->owner = WeakTo(object);
    ref->slot = slot;
    ref->indexRef = index;
    ref->name = ZZStrDup(At(name, index != nullptr ? index->name : "").c_str());
    return Insert(ref);
}

int32_t Debug_CreateRef(int32_t parent, int32_t arrayIndex) { return Debug_CreateRef(parent, -1, arrayIndex); }

int32_t Debug_CreateRef(int32_t parent, int32_t slot, int32_t arrayIndex) {
    DebugRef* p = Debug_GetRef(parent);
    if (p == nullptr) return -1;
    auto* ref = new DebugRef();
    ref->parent = p;
    ref->slot = slot;
    ref->arrayIndex = arrayIndex;
    const std::string n = arrayIndex >= 0 ? At(p->name, std::to_string(arrayIndex)) : std::string(p->name);
    ref->name = ZZStrDup(n.c_str());
    return Insert(ref);
}

int32_t Debug_CreateRef2(int32_t parent, int32_t indexRef) {
    DebugRef* p = Debug_GetRef(parent);
    DebugRef* index = Debug_GetRef(indexRef);
    // Both records are needed here, and -1 is returned before anything is allocated. Debug_GetRef
    // accepts that -1 and answers null.
    if (p == nullptr || index == nullptr) return -1;
    auto* ref = new DebugRef();
    ref->parent = p;
    ref->indexRef = index;
    ref->name = ZZStrDup(At(p->name, index->name).c_str());
    return Insert(ref);
}

// Recurses up to the root and applies one step per level on the way back. For a child with index 2
// under a child with index 1 under variable a, it reads a, takes element 1 and then element 2 of
// that. Nothing is cached, so a change in the game shows on the next read.
bool Debug_GetRefValue(DebugRef* ref, RValue* out) {
    if (ref == nullptr) return false;
    if (ref->parent != nullptr) {
        // Holds the parent's value for this level only and releases it on every return path, so it
        // must stay in scope until the element has been read.
        OverlayValue container;
        if (!Debug_GetRefValue(ref->parent, &container.value)) return false;
        if (ref->indexRef != nullptr) {
            int32_t index = 0;
            if (KindOf(container.value) != VALUE_ARRAY || !ReadIndex(ref->indexRef, &index)) return false;
            return GET_RValue(out, &container.value, nullptr, index, false, false);
        }
        if (KindOf(container.value) == VALUE_ARRAY)
            return GET_RValue(out, &container.value, nullptr, ref->arrayIndex, false, false);
        if (KindOf(container.value) == VALUE_OBJECT && container.value.pObj != nullptr)
            return Variable_GetValue_Direct(container.value.pObj, ref->slot, ref->arrayIndex, out, false, false);
        return false;
    }
    int32_t index = ref->arrayIndex;
    if (ref->indexRef != nullptr) ReadIndex(ref->indexRef, &index);
    ZZObjectBase* object = ref->owner != nullptr ? ref->owner->m_pWeakRef : nullptr;
    if (object == nullptr) return false;
    return Variable_GetValue_Direct(object, ref->slot, index, out, false, false);
}

// Resolves the parent by reading, exactly as the getter does, and writes only at the last step.
// False means that nothing was written.
bool Debug_SetRefValue(DebugRef* ref, RValue* value) {
    if (ref == nullptr) return false;
    if (ref->parent != nullptr) {
        OverlayValue container;
        if (!Debug_GetRefValue(ref->parent, &container.value)) return false;
        if (ref->indexRef != nullptr) {
            int32_t index = 0;
            if (KindOf(container.value) != VALUE_ARRAY || !ReadIndex(ref->indexRef, &index)) return false;
            // Into the array the parent reads, so the game's own array changes.
            SET_RValue_Array(&container.value, value, nullptr, index);
            return true;
        }
        if (KindOf(container.value) == VALUE_ARRAY) {
            // An element reference without an index names no place in the array, so the write is
            // refused.
            if (ref->arrayIndex == ARRAY_INDEX_NO_INDEX) return false;
            SET_RValue_Array(&container.value, value, nullptr, ref->arrayIndex);
            return true;
        }
        if (KindOf(container.value) == VALUE_OBJECT && container.value.pObj != nullptr)
            return Variable_SetValue_Direct(container.value.pObj, ref->slot, ref->arrayIndex, value);
        return false;
    }
    int32_t index = ref->arrayIndex;
    if (ref->indexRef != nullptr && !ReadIndex(ref->indexRef, &index)) return false;
    ZZObjectBase* object = ref->owner != nullptr ? ref->owner->m_pWeakRef : nullptr;
    if (object == nullptr) return false;
    return Variable_SetValue_Direct(object, ref->slot, index, value);
}

void Debug_FreeRefs() {
    for (int32_t i = 0; i < g_numDbgRefs; ++i) {
        if (g_ppDbgRefs[i] == nullptr) continue;
        // The name was duplicated at creation and belongs to the record, so it goes first, while
        // the record can still be read. Parent and index records are not followed, as the loop
        // reaches each of them by itself.
        ZZFree(g_ppDbgRefs[i]->name);
        delete g_ppDbgRefs[i];
    }
    ZZFree(g_ppDbgRefs);
    // Pointer, count and capacity are reset together. Old indices then resolve to null, and the
    // next Insert takes its growing path from the start.
    g_ppDbgRefs = nullptr;
    g_numDbgRefs = 0;
    g_capacityDbgRefs = 0;
}
