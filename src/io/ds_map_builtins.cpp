#include "io/ds_map_builtins.h"

#include "core/array.h"
#include "core/arguments.h"
#include "core/builtin_args.h"
#include "core/console.h"
#include "core/error.h"
#include "core/ref_names.h"
#include "io/ds_args_builtins.h"
#include "io/ds_builtins.h"
#include "io/ds_list.h"
#include "io/ds_map.h"
#include "io/io_handles.h"
#include "io/io_services.h"
#include "io/value_compare.h"
#include "vm/function_registry.h"

namespace {

// The setters free the old content of r before overwriting it, because the new value is written
// straight over the fields and a string or array still held there would lose its release.
void SetUndefined(RValue& r) {
    FREE_RValue(&r);
}
void SetReal(RValue& r, double d) {
    FREE_RValue(&r);
    r.val = d;
    r.kind = VALUE_REAL;
}
void SetBoolean(RValue& r, bool b) {
    FREE_RValue(&r);
    r.val = b ? 1.0 : 0.0;
    r.kind = VALUE_BOOL;
}
// Packs the reference type into the upper 32 bits and the slot index into the lower 32. The index
// is cast to unsigned first, since a negative one would otherwise sign-extend and overwrite the
// type bits: -1 fills just the lower half with ones.
void SetMapRef(RValue& r, int32_t index) {
    FREE_RValue(&r);
    r.v64 = (static_cast<int64_t>(REFID_DS_MAP) << 32) | static_cast<uint32_t>(index);
    r.kind = VALUE_REF;
}
// A copy of a stored value with the ds markers dropped.
void SetUnmarkedCopy(RValue& r, const RValue& stored) {
    // The marker is masked off a local, so the entry in the map keeps its own and ds_map_is_map
    // and ds_map_is_list still recognise it afterwards.
    RValue plain = stored;
    plain.kind &= KIND_MASK;
    COPY_RValue(&r, &plain);
}

// The live map of argument index (reported when it is not one).
CDS_Map* MapArg(RValue* args, int index) {
    // The range is tested again before themaps is indexed, so a handle that resolves to no slot
    // gives null, as does a slot whose map is gone.
    const int32_t i = ZZGetRef(args, index, REFID_DS_MAP, mapnumb, themaps, false, false);
    return (i >= 0 && i < mapnumb) ? themaps[i] : nullptr;
}

// The value of a nested container handle, marked.
RValue Marked(const RValue& handle, uint32_t mark) {
    // Clears the top four bits of the kind before setting the mark, so an older mark is replaced,
    // not combined with the new one.
    RValue v = handle;
    v.kind = (v.kind & 0x0FFFFFFFu) | mark;
    return v;
}

using Handler = void (*)(RValue&, CDS_Map*, int, RValue*);

// The frame of the map built-ins: the lock, the handle check, the work.
template <int N, Handler H>
void MapBuiltin(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The lock is held from the handle lookup to the end of the handler, so the map can't be
    // destroyed in between by another thread that takes the same lock. Handlers may therefore rely
    // on a non-null map. With a bad handle the result is left untouched. argc is passed on as
    // received, because some handlers use it to detect an optional argument.
    FixedArgs<N> a(args, argc);
    DS_AutoMutex lock;
    CDS_Map* map = MapArg(a.get(), 0);
    if (map == nullptr) return;
    H(result, map, argc, a.get());
}

void Clear(RValue&, CDS_Map* m, int, RValue*) { m->Clear(); }
void Size(RValue& r, CDS_Map* m, int, RValue*) { SetReal(r, m->Size()); }
void Empty(RValue& r, CDS_Map* m, int, RValue*) { SetReal(r, m->Empty() ? 1.0 : 0.0); }
// A source handle that names no map leaves the target as it was, since Assign is not reached.
void Copy(RValue&, CDS_Map* m, int, RValue* a) {
    if (CDS_Map* source = MapArg(a, 1)) m->Assign(source);
}
void Add(RValue& r, CDS_Map* m, int, RValue* a) { SetReal(r, m->Add(&a[1], &a[2]) ? 1.0 : 0.0); }
void Set(RValue&, CDS_Map* m, int, RValue* a) { m->Set(&a[1], &a[2], nullptr); }
// The stored value (pre) or the value the key held before, the new one when it
// was absent (post).
void SetPre(RValue& r, CDS_Map* m, int, RValue* a) {
    // Returns the argument itself without looking the key up again.
    m->Set(&a[1], &a[2], nullptr);
    COPY_RValue(&r, &a[2]);
}
void SetPost(RValue& r, CDS_Map* m, int, RValue* a) { m->Set(&a[1], &a[2], &r); }
void Replace(RValue& r, CDS_Map* m, int, RValue* a) { SetReal(r, m->Replace(&a[1], &a[2]) ? 1.0 : 0.0); }
void Delete(RValue&, CDS_Map* m, int, RValue* a) { m->Delete(&a[1]); }
void Exists(RValue& r, CDS_Map* m, int, RValue* a) { SetReal(r, m->Exists(&a[1]) ? 1.0 : 0.0); }
void FindValue(RValue& r, CDS_Map* m, int, RValue* a) {
    // An absent key gives undefined, which a script can't tell from a stored undefined; Exists
    // makes that distinction.
    if (CDS_MapEntry* e = m->Find(&a[1]))
        SetUnmarkedCopy(r, e->m_value);
    else
        SetUndefined(r);
}
// Tests the marker that AddMap and ReplaceMap put on the stored value, so a plain number that
// happens to equal a map index is not reported as a map. An absent key leaves the result as the
// caller set it.
void IsMap(RValue& r, CDS_Map* m, int, RValue* a) {
    if (CDS_MapEntry* e = m->Find(&a[1])) SetBoolean(r, (e->m_value.kind & DS_MARK_MAP) != 0);
}
void IsList(RValue& r, CDS_Map* m, int, RValue* a) {
    if (CDS_MapEntry* e = m->Find(&a[1])) SetBoolean(r, (e->m_value.kind & DS_MARK_LIST) != 0);
}
// Turns a missing entry into undefined, which is how a script walking the keys with the four find
// functions below learns that it has reached the end.
void KeyOf(RValue& r, const CDS_MapEntry* e) {
    if (e != nullptr)
        SetUnmarkedCopy(r, e->m_key);
    else
        SetUndefined(r);
}
void FindFirst(RValue& r, CDS_Map* m, int, RValue*) { KeyOf(r, m->FindFirst()); }
void FindLast(RValue& r, CDS_Map* m, int, RValue*) { KeyOf(r, m->FindLast()); }
void FindNext(RValue& r, CDS_Map* m, int, RValue* a) { KeyOf(r, m->FindNext(&a[1])); }
void FindPrevious(RValue& r, CDS_Map* m, int, RValue* a) { KeyOf(r, m->FindPrevious(&a[1])); }

// The third argument must name a live map, or nothing is added and the result stays as it was. The
// mark goes on a local copy, so the caller's argument is not changed.
void AddMap(RValue& r, CDS_Map* m, int, RValue* a) {
    if (MapArg(a, 2) == nullptr) return;
    const RValue v = Marked(a[2], DS_MARK_MAP);
    SetReal(r, m->Add(&a[1], &v) ? 1.0 : 0.0);
}
void ReplaceMap(RValue& r, CDS_Map* m, int, RValue* a) {
    const int32_t index = ZZGetInt32(a, 2);
    // The slot is checked here, and not through MapArg, so that a bad index reports an error about
    // the value and not about the map being changed.
    if (index < 0 || index >= mapnumb || themaps[index] == nullptr) {
        ZZError("Invalid map index for value");
        return;
    }
    // Refuses to store a map as a value inside itself, which would make the nesting endless for
    // code that follows the marks.
    if (themaps[index] == m) {
        ZZError("Unable to use same map for replace");
        return;
    }
    const RValue v = Marked(a[2], DS_MARK_MAP);
    SetReal(r, m->Replace(&a[1], &v) ? 1.0 : 0.0);
}
void AddList(RValue& r, CDS_Map* m, int, RValue* a) {
    // Lists live in their own slot table, so the handle is resolved against thelists with the list
    // reference type, and the value gets the list mark in place of the map mark.
    const int32_t i = ZZGetRef(a, 2, REFID_DS_LIST, listnumb, thelists.m_pSlots, false, false);
    if (DS_SlotAt(thelists, listnumb, i) == nullptr) return;
    const RValue v = Marked(a[2], DS_MARK_LIST);
    SetReal(r, m->Add(&a[1], &v) ? 1.0 : 0.0);
}
void ReplaceList(RValue& r, CDS_Map* m, int, RValue* a) {
    const int32_t index = ZZGetInt32(a, 2);
    if (DS_SlotAt(thelists, listnumb, index) == nullptr) {
        ZZError("Invalid list index for value");
        return;
    }
    const RValue v = Marked(a[2], DS_MARK_LIST);
    SetReal(r, m->Replace(&a[1], &v) ? 1.0 : 0.0);
}
void Write(RValue& r, CDS_Map* m, int, RValue*) {
    char* text = nullptr;
    m->WriteToString(&text);
    ds_builtins::SetText(r, text);
}
void Read(RValue&, CDS_Map* m, int argc, RValue* a) {
    // The optional third argument counts as true only when it is above zero, and it is read only
    // when argc shows that it was passed.
    m->ReadFromString(ZZGetString(a, 1), argc > 2 && ZZGetInt32(a, 2) > 0);
}

// One body serves both exports: Keys picks at compile time whether the key or the value of each
// entry is written.
template <bool Keys>
void ToArray(RValue& r, CDS_Map* m, int argc, RValue* a) {
    SetUndefined(r);
    RefDynamicArrayOfRValue* arr = nullptr;
    if (argc > 1) {
        // A second argument that is not an array stops the call, with the result already set to
        // undefined.
        if (KindOf(a[1]) != VALUE_ARRAY) {
            ZZError("expected array got %s\n", KindName(&a[1]));
            return;
        }
        COPY_RValue(&r, &a[1]);
        arr = r.pRefArray;
    } else {
        // Without an array argument a new one is built in the result, owned by the current array
        // owner.
        arr = ARRAY_RefAlloc();
        arr->m_Owner = g_CurrentArrayOwner;
        r.pRefArray = arr;
        r.flags = 0;
        r.kind = VALUE_ARRAY;
    }
    // Writing starts at the present length, so entries are appended: with an array of three items
    // and a map of two entries, the new items land at indexes 3 and 4. A new array starts from its
    // own length in the same way.
    int32_t at = Array_GetLength(arr);
    m->ForEach([&](CDS_MapEntry* e) {
        RValue plain = Keys ? e->m_key : e->m_value;
        plain.kind &= KIND_MASK;
        SET_RValue_Array(&r, &plain, nullptr, at++);
    });
}

}  // namespace

namespace ds_builtins {

// Each row gives the script name, the function and its argument count. In the MapBuiltin rows the
// template number repeats that count, so change both together. The exceptions are the two array
// exports, which use -1 because their second argument is optional.
const FunctionRow kMapFunctions[] = {
    {"ds_map_create", F_DsMapCreate, 0},
    {"ds_map_destroy", F_DsMapDestroy, 1},
    {"ds_map_clear", MapBuiltin<1, Clear>, 1},
    {"ds_map_copy", MapBuiltin<2, Copy>, 2},
    {"ds_map_size", MapBuiltin<1, Size>, 1},
    {"ds_map_empty", MapBuiltin<1, Empty>, 1},
    {"ds_map_add", F_DsMapAdd, 3},
    {"ds_map_set", MapBuiltin<3, Set>, 3},
    {"ds_map_set_pre", MapBuiltin<3, SetPre>, 3},
    {"ds_map_set_post", MapBuiltin<3, SetPost>, 3},
    {"ds_map_add_list", MapBuiltin<3, AddList>, 3},
    {"ds_map_add_map", MapBuiltin<3, AddMap>, 3},
    {"ds_map_replace", MapBuiltin<3, Replace>, 3},
    {"ds_map_replace_list", MapBuiltin<3, ReplaceList>, 3},
    {"ds_map_replace_map", MapBuiltin<3, ReplaceMap>, 3},
    {"ds_map_delete", MapBuiltin<2, Delete>, 2},
    {"ds_map_exists", MapBuiltin<2, Exists>, 2},
    {"ds_map_keys_to_array", MapBuiltin<1, ToArray<true>>, -1},
    {"ds_map_values_to_array", MapBuiltin<1, ToArray<false>>, -1},
    {"ds_map_find_value", MapBuiltin<2, FindValue>, 2},
    {"ds_map_is_map", MapBuiltin<2, IsMap>, 2},
    {"ds_map_is_list", MapBuiltin<2, IsList>, 2},
    {"ds_map_find_previous", MapBuiltin<2, FindPrevious>, 2},
    {"ds_map_find_next", MapBuiltin<2, FindNext>, 2},
    {"ds_map_find_first", MapBuiltin<1, FindFirst>, 1},
    {"ds_map_find_last", MapBuiltin<1, FindLast>, 1},
    {"ds_map_write", MapBuiltin<1, Write>, 1},
    {"ds_map_read", MapBuiltin<2, Read>, 2},
    {"ds_map_secure_save", F_DsMapSecureSave, 2},
    {"ds_map_secure_load", F_DsMapSecureLoad, 1},
    {"ds_map_secure_load_buffer", F_DsMapSecureLoadBuffer, 1},
    {"ds_map_secure_save_buffer", F_DsMapSecureSaveBuffer, 2},
};
const int kMapFunctionCount = sizeof kMapFunctions / sizeof kMapFunctions[0];

}  // namespace ds_builtins

void F_DsSetPrecision(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    DS_SetPrecision(ZZGetReal(a.get(), 0));
}

// The map is built completely before DsMap_Publish gives it a slot, so no other code can reach it
// half made. An argument, when given, goes to the constructor.
void F_DsMapCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    CDS_Map* map = argc > 0 ? new CDS_Map(ZZGetInt32(args, 0)) : new CDS_Map();
    SetMapRef(result, DsMap_Publish(map));
}

// Works on the slot index and not through MapBuiltin, so that destroying an already empty slot
// ends in a console line.
void F_DsMapDestroy(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    DS_AutoMutex lock;
    const int32_t index = ZZGetRefIndex(a.get(), 0, REFID_DS_MAP, false);
    if (!DsMap_DestroyHandle(index))
        dbg_csol->Output("ds_map_destroy::Attempting to destroy a dsmap that is already null at index %d\n", index);
}

// A named function instead of a table instantiation, because the native entry points below call it
// too.
void F_DsMapAdd(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    MapBuiltin<3, Add>(result, self, other, argc, args);
}

// ---- plain entry points ----

namespace {

// ds_map_add with (map index, key text, value).
void AddThroughBuiltin(int map, const char* key, const RValue& value) {
    // Builds the arguments a script call would pass, with the map as a plain number. The key
    // string and the value copy belong to this function, which frees both after the call; args[0]
    // holds a number and needs no release. A null key is stored under the empty string.
    RValue args[3]{};
    args[0].val = map;
    args[0].kind = VALUE_REAL;
    args[1].kind = VALUE_UNDEFINED;
    ZZCreateString(&args[1], key != nullptr ? key : "");
    args[2].kind = VALUE_UNDEFINED;
    COPY_RValue(&args[2], &value);
    RValue result{};
    result.kind = VALUE_UNDEFINED;
    F_DsMapAdd(result, nullptr, nullptr, 3, args);
    FREE_RValue(&result);
    FREE_RValue(&args[1]);
    FREE_RValue(&args[2]);
}

}  // namespace

extern "C" int dsMapCreate() {
    RValue result{};
    result.kind = VALUE_UNDEFINED;
    // Null args are fine here because F_DsMapCreate reads them only when argc is above zero. The
    // caller gets the bare index, the form the dsMapAdd functions take.
    F_DsMapCreate(result, nullptr, nullptr, 0, nullptr);
    return RefIndexOf(result.v64);
}

extern "C" void dsMapAddInt(int map, const char* key, int value) {
    RValue v{};
    v.val = value;
    v.kind = VALUE_REAL;
    AddThroughBuiltin(map, key, v);
}

// A null value is stored as an empty string. The temporary is freed here, since AddThroughBuiltin
// works on its own copy.
extern "C" void dsMapAddString(int map, const char* key, const char* value) {
    RValue v{};
    v.kind = VALUE_UNDEFINED;
    ZZCreateString(&v, value != nullptr ? value : "");
    AddThroughBuiltin(map, key, v);
    FREE_RValue(&v);
}

extern "C" void dsMapAddRValue(int map, const char* key, RValue* value) {
    if (value == nullptr) return;
    AddThroughBuiltin(map, key, *value);
}

// Skips the script argument layer and goes straight to the map. An index out of range, an empty
// slot or a null key gives false; here a null key is refused, where dsMapAddInt would turn it into
// an empty one.
bool F_DsMapAdd_Internal(int map, const char* key, double value) {
    DS_AutoMutex lock;
    CDS_Map* m = map >= 0 && map < mapnumb ? themaps[map] : nullptr;
    return m != nullptr && key != nullptr && m->Add(key, value, nullptr);
}

// A null text is passed on as an empty string, because a null third argument is what the number
// overload above hands to Add.
bool F_DsMapAdd_Internal(int map, const char* key, const char* value) {
    DS_AutoMutex lock;
    CDS_Map* m = map >= 0 && map < mapnumb ? themaps[map] : nullptr;
    return m != nullptr && key != nullptr && m->Add(key, 0.0, value != nullptr ? value : "");
}
