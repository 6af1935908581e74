// Script values: release, copy, assignment and reads, including reads and writes
// through property objects and through an array index.
#include "core/value.h"

#include "core/array.h"
#include "core/gc.h"
#include "core/gc_containers.h"
#include "core/object.h"
#include "core/ref_string.h"
#include "core/error.h"

// While this is 1, releases and copies adjust the reference count of arrays and writes may copy a
// shared array; with another value they leave the count alone.
uint8_t g_fCopyOnWriteEnabled = 1;
int64_t g_CurrentArrayOwner = 0;
ZZObjectBase* g_pGetRValueContainer = nullptr;
ZZObjectBase* g_pArraySetContainer = nullptr;
ZZObjectBase* g_pGlobal = nullptr;
uint32_t g_flagBitPattern = RVALUE_REF_STAMP_INITIAL;
bool g_fIndexOutOfRange = false;
int32_t g_nIndexOutOfRange1 = 0;
int32_t g_nIndexOutOfRange2 = 0;
int32_t g_nMaxIndexRange1 = 0;
int32_t g_nMaxIndexRange2 = 0;

namespace {

inline ZZObjectBase* HolderOf(RefDynamicArrayOfRValue* arr) {
    return arr != nullptr ? static_cast<ZZObjectBase*>(arr->m_pHolder) : nullptr;
}

// A property object: an object value (whole kind word) whose object has the property kind.
inline bool HoldsPropertyObject(const RValue* v) {
    // The kind word is compared unmasked, so an object value with a bit set above the low 24 is
    // not taken for a property.
    return v->kind == VALUE_OBJECT && v->pObj != nullptr && v->pObj->m_kind == OBJECT_KIND_PROPERTY;
}

// A property object keeps its bound object in cell 0, its getter in cell 1 and its setter in cell
// 2; a missing cell reads as null here.
inline PFUNC_VQLScript CellFunction(const RValue* cell) {
    return cell != nullptr ? reinterpret_cast<PFUNC_VQLScript>(cell->ptr) : nullptr;
}

inline ZZObjectBase* CellObject(const RValue* cell) {
    return cell != nullptr ? static_cast<ZZObjectBase*>(cell->ptr) : nullptr;
}

inline ZZObjectBase* ContainerOrGlobal(ZZObjectBase* container) {
    return container != nullptr ? container : g_pGlobal;
}

// A temporary value released when it goes out of scope, also when an error unwinds.
struct ScopedValue {
    RValue v{};
    ScopedValue() { v.kind = VALUE_UNDEFINED; }
    ~ScopedValue() { FREE_RValue(&v); }
    ScopedValue(const ScopedValue&) = delete;
    ScopedValue& operator=(const ScopedValue&) = delete;
};

inline void TakeOwnerIfNone(RefDynamicArrayOfRValue* arr) {
    if (arr->m_Owner == 0) arr->m_Owner = g_CurrentArrayOwner;
}

// Makes the cell a new empty array, keeping its flags word.
RefDynamicArrayOfRValue* MakeEmptyArray(RValue* v) {
    // The old payload is overwritten without a release, so a caller has to drop a held string
    // first.
    RefDynamicArrayOfRValue* arr = ARRAY_RefAlloc();
    v->pRefArray = arr;
    v->kind = VALUE_ARRAY;
    return arr;
}

void ReportOutOfRange(int32_t index, int32_t length) {
    g_fIndexOutOfRange = true;
    g_nIndexOutOfRange1 = index;
    g_nIndexOutOfRange2 = 0;
    g_nMaxIndexRange1 = length;
    g_nMaxIndexRange2 = -1;
}

}  // namespace

// Gives up what the value holds but leaves its kind and flags, so the caller must overwrite or
// clear them, as COPY_RValue and FREE_RValue do. Objects need nothing here: no count is kept for
// them and they are left to the collector.
void RValue_ReleaseRef(RValue* v) {
    switch (v->kind & KIND_MASK) {
        case VALUE_STRING:
            if (v->pRefString != nullptr) v->pRefString->Dec();
            v->pRefString = nullptr;
            break;
        case VALUE_ARRAY:
            if (g_fCopyOnWriteEnabled == 1 && v->pRefArray != nullptr) {
                RefDynamicArrayOfRValue* arr = v->pRefArray;
                --arr->m_refCount;
                TakeOwnerIfNone(arr);
            }
            break;
        case VALUE_PTR:
            // The flag separates a pointer that owns its object from a borrowed one, such as the
            // element pointers GET_RValue returns. Clearing ptr keeps a second release from
            // deleting again.
            if ((v->flags & RVALUE_FLAG_OWNED_PTR) != 0 && v->ptr != nullptr) {
                delete static_cast<CValueOwnedObject*>(v->ptr);
                v->ptr = nullptr;
            }
            break;
        default:
            break;
    }
}

// Shares the source's reference with dest, whose old reference must already be released; setting
// flags and kind is left to the caller.
void RValue_CopyReference(RValue* dest, const RValue* src) {
    switch (src->kind & KIND_MASK) {
        case VALUE_STRING:
            if (src->pRefString != nullptr) src->pRefString->Inc();
            dest->pRefString = src->pRefString;
            break;
        case VALUE_OBJECT:
            dest->pObj = src->pObj;
            if (src->pObj != nullptr) DeterminePotentialRoot(GetContextStackTop(), src->pObj);
            break;
        case VALUE_ARRAY: {
            RefDynamicArrayOfRValue* arr = src->pRefArray;
            dest->pRefArray = arr;
            if (arr != nullptr) {
                if (g_fCopyOnWriteEnabled == 1) {
                    ++arr->m_refCount;
                    TakeOwnerIfNone(arr);
                }
                DeterminePotentialRoot(GetContextStackTop(), HolderOf(arr));
            }
            break;
        }
        default:
            break;
    }
}

void COPY_RValue(RValue* dest, const RValue* src) {
    if (dest == src) return;
    const uint32_t oldKind = dest->kind & KIND_MASK;
    void* const oldPtr = dest->ptr;
    if (KindHoldsRef(oldKind)) RValue_ReleaseRef(dest);
    dest->flags = src->flags;
    dest->kind = src->kind;
    if (KindHoldsRef(src->kind)) {
        RValue_CopyReference(dest, src);
        return;
    }
    // Writing undefined over an array, object or accessor lets go of it explicitly, so the
    // collector gets a hint. Overwriting with a number gives none.
    if ((src->kind & KIND_MASK) == VALUE_UNDEFINED && oldPtr != nullptr) {
        if (oldKind == VALUE_ARRAY)
            GCCollectHint(HolderOf(static_cast<RefDynamicArrayOfRValue*>(oldPtr)));
        else if (oldKind == VALUE_OBJECT || oldKind == VALUE_ACCESSOR)
            GCCollectHint(static_cast<ZZObjectBase*>(oldPtr));
    }
    dest->v64 = src->v64;
}

void SET_RValue_Property(RValue* dest, const RValue* src, ZZObjectBase* self, int index) {
    if (HoldsPropertyObject(dest)) {
        ZZObjectBase* prop = dest->pObj;
        RValue* boundCell = prop->InternalGetZZVar(0);
        RValue* setterCell = prop->InternalGetZZVar(2);
        if (boundCell == nullptr || setterCell == nullptr) return;
        PFUNC_VQLScript setter = CellFunction(setterCell);
        if (setter == nullptr) {
            ZZError("Unable to set property");
            return;
        }
        // The bound object wins over self; self serves a property that was bound to nothing.
        ZZObjectBase* target = CellObject(boundCell) != nullptr ? CellObject(boundCell) : self;
        if (target == nullptr) {
            ZZError("Dynamically bound property called with NULL self");
            return;
        }
        ScopedValue scratch;
        RValue indexValue{};
        indexValue.v64 = index;
        indexValue.kind = VALUE_INT64;
        // args[0] is the new value and args[1] the index as an int64; a write without an index
        // passes -2147483648 there.
        RValue* args[2] = {const_cast<RValue*>(src), &indexValue};
        CInstance* inst = reinterpret_cast<CInstance*>(target);
        setter(inst, inst, scratch.v, 1, args);
        return;
    }
    if (dest != src) COPY_RValue(dest, src);
}

// For a property object the getter writes straight into result, while any other value is copied.
// On the paths that return early after an error, result keeps what it held before.
void GET_RValue_Property(RValue* result, const RValue* src, ZZObjectBase* self, int index) {
    if (!HoldsPropertyObject(src)) {
        COPY_RValue(result, src);
        return;
    }
    ZZObjectBase* prop = src->pObj;
    RValue* boundCell = prop->InternalReadZZVar(0);
    PFUNC_VQLScript getter = CellFunction(prop->InternalReadZZVar(1));
    if (getter == nullptr) {
        ZZError("Unable to get property");
        return;
    }
    ZZObjectBase* target = CellObject(boundCell) != nullptr ? CellObject(boundCell) : self;
    if (target == nullptr) {
        ZZError("Dynamically bound property called with NULL self");
        return;
    }
    if (target->m_kind == OBJECT_KIND_SHAREDPROTOTYPE) return;
    RValue indexValue{};
    indexValue.v64 = index;
    indexValue.kind = VALUE_INT64;
    RValue* args[1] = {&indexValue};
    CInstance* inst = reinterpret_cast<CInstance*>(target);
    getter(inst, inst, *result, 1, args);
    // The getter filled result by its own means, so an array or object in it is reported here, as
    // a copy would have done.
    switch (result->kind & KIND_MASK) {
        case VALUE_ARRAY:
            if (result->pRefArray != nullptr) DeterminePotentialRoot(GetContextStackTop(), HolderOf(result->pRefArray));
            break;
        case VALUE_OBJECT:
        case VALUE_ACCESSOR:
            if (result->pObj != nullptr) DeterminePotentialRoot(GetContextStackTop(), result->pObj);
            break;
        default:
            break;
    }
}

// Reads a value or one element of it, or, with prepareForWrite, hands out the address of an
// element for a nested write. False means the index was out of range, and result is then the real
// number 0; indexing a non-array raises an error yet returns true with the whole value.
bool GET_RValue(RValue* result, RValue* value, ZZObjectBase* self, int index, bool prepareForWrite, bool partOfSet) {
    if (index == ARRAY_INDEX_NO_INDEX) {
        if (HoldsPropertyObject(value)) {
            GET_RValue_Property(result, value, self, index);
            return true;
        }
        if (KindOf(*value) == VALUE_ARRAY && value->pRefArray != nullptr && g_fCopyOnWriteEnabled == 1)
            TakeOwnerIfNone(value->pRefArray);
        COPY_RValue(result, value);
        return true;
    }

    const bool isArray = KindOf(*value) == VALUE_ARRAY;
    if (!isArray || (prepareForWrite && value->pRefArray == nullptr)) {
        if (prepareForWrite) {
            // A string the variable held is dropped with it.
            if ((value->kind & KIND_MASK) == VALUE_STRING) RValue_ReleaseRef(value);
            // A nested write may start on a variable that is no array yet. The fresh array is
            // empty, so without partOfSet it does not grow and the access ends in the out-of-range
            // report below.
            RefDynamicArrayOfRValue* fresh = MakeEmptyArray(value);
            DeterminePotentialRoot(ContainerOrGlobal(g_pGetRValueContainer), HolderOf(fresh));
        } else {
            if (HoldsPropertyObject(value)) {
                GET_RValue_Property(result, value, self, index);
                return true;
            }
            ZZError("trying to index a variable which is not an array");
            COPY_RValue(result, value);
            return true;
        }
    }

    RefDynamicArrayOfRValue* arr = value->pRefArray;
    if (arr != nullptr) TakeOwnerIfNone(arr);
    if (arr != nullptr && index >= 0) {
        const bool setPath = prepareForWrite && partOfSet;
        if (setPath && index >= arr->m_length && !Array_GrowToIndex(arr, index, false)) {
            ReportOutOfRange(index, arr->m_length);
            if (result != value) FREE_RValue(result);
            result->val = 0.0;
            result->flags = 0;
            result->kind = VALUE_REAL;
            return false;
        }
        // An array that belongs to another owner is copied before a cell of it is handed out,
        // since the caller can write through that address.
        if (setPath && g_fCopyOnWriteEnabled == 1 && arr->m_Owner != g_CurrentArrayOwner) {
            RefDynamicArrayOfRValue* copy = CopyRefArrayAndUnref(arr, g_CurrentArrayOwner, 0, ARRAY_COPY_TO_END);
            value->pRefArray = copy;
            DeterminePotentialRoot(ContainerOrGlobal(g_pGetRValueContainer), HolderOf(copy));
            arr = copy;
        }
        if (index < arr->m_length && arr->m_Array != nullptr) {
            RValue* elem = &arr->m_Array[index];
            if (!prepareForWrite) {
                GET_RValue_Property(result, elem, self, ARRAY_INDEX_NO_INDEX);
                g_pArraySetContainer = nullptr;
                return true;
            }
            // For a[1][4] = 9, the step for index 1 makes cell 1 hold an array, replacing any
            // other content, so that index 4 has an array to go into.
            if (KindOf(*elem) != VALUE_ARRAY) {
                if (KindHoldsRef(elem->kind)) RValue_ReleaseRef(elem);
                elem->flags = 0;
                RefDynamicArrayOfRValue* inner = MakeEmptyArray(elem);
                DeterminePotentialRoot(HolderOf(arr), HolderOf(inner));
            }
            // When result is the variable itself, freeing it would release the array whose cell is
            // being returned.
            if (result != value) FREE_RValue(result);
            result->ptr = elem;
            // The stamp lets a reader tell a current element pointer from a stale one by comparing
            // it with g_flagBitPattern. Its low four bits are clear, so releasing the result does
            // not delete the cell.
            result->flags = g_flagBitPattern;
            result->kind = VALUE_PTR;
            g_pArraySetContainer = HolderOf(arr);
            return true;
        }
    }

    // Reached, among others, by a negative index, a null array or a read at or past the end: index
    // -1 on three elements reports -1 and 3.
    ReportOutOfRange(index, arr != nullptr ? arr->m_length : 0);
    if (result != value) FREE_RValue(result);
    result->val = 0.0;
    result->flags = 0;
    result->kind = VALUE_REAL;
    return false;
}

void SET_RValue(RValue* dest, RValue* src, ZZObjectBase* self, int index) {
    const bool noIndex = index == ARRAY_INDEX_NO_INDEX;
    if (noIndex && KindOf(*dest) != VALUE_ARRAY) {
        SET_RValue_Property(dest, src, self, index);
        return;
    }
    if (dest->kind == VALUE_OBJECT && HoldsPropertyObject(dest)) {
        SET_RValue_Property(dest, src, self, index);
        return;
    }
    if (noIndex) {
        COPY_RValue(dest, src);
        return;
    }

    if (KindOf(*dest) == VALUE_ARRAY && dest->pRefArray != nullptr) {
        RefDynamicArrayOfRValue* arr = dest->pRefArray;
        // After b = a the record has two holders, so b[0] = 1 under another owner copies it and a
        // keeps its old element. A count of 1 means there is no other holder to disturb, and the
        // write happens in place.
        if (g_fCopyOnWriteEnabled == 1 && arr->m_Owner != g_CurrentArrayOwner && arr->m_refCount != 1) {
            // The shared record stays alive for its other holders, so a source that
            // lies in its storage stays valid through the copy.
            arr = CopyRefArrayAndUnref(arr, g_CurrentArrayOwner, 0, ARRAY_COPY_TO_END);
            dest->pRefArray = arr;
            DeterminePotentialRoot(ContainerOrGlobal(GetContextStackTop()), HolderOf(arr));
        }
        TakeOwnerIfNone(arr);
        SET_RValue_Array(dest, src, self, index);
        return;
    }

    // The destination becomes a new array. A source that is the destination itself is
    // kept in a temporary while the destination changes.
    ScopedValue keep;
    // For s[0] = s with s holding a string, the copy in keep adds a count, so the release of dest
    // below does not take away the text that is about to be stored.
    if (src == dest) {
        COPY_RValue(&keep.v, src);
        src = &keep.v;
    }
    if ((dest->kind & KIND_MASK) == VALUE_STRING) RValue_ReleaseRef(dest);
    RefDynamicArrayOfRValue* fresh = MakeEmptyArray(dest);
    DeterminePotentialRoot(GetContextStackTop(), HolderOf(fresh));
    TakeOwnerIfNone(fresh);
    SET_RValue_Array(dest, src, self, index);
}

// Hands the array's holder or the object to AddGCRefObj; strings live by their count and are
// skipped. Accessors are included here although KindHoldsRef does not list them.
void RVALUE_GC(RValue* v, uint32_t* /*markMap*/, int /*numSlots*/) {
    switch (v->kind & KIND_MASK) {
        case VALUE_ARRAY:
            if (v->pRefArray != nullptr) AddGCRefObj(HolderOf(v->pRefArray), false);
            break;
        case VALUE_OBJECT:
        case VALUE_ACCESSOR:
            if (v->pObj != nullptr) AddGCRefObj(v->pObj, false);
            break;
        default:
            break;
    }
}
