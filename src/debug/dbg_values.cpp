/*
 * Turns script values and variable tables into debugger reply bytes, and maps runtime objects and
 * code blocks to numbers the debugger can send back. Objects and arrays get handles that are
 * checked against the live slot table on each lookup; code blocks get identities from a cached
 * numbering of the code list. The variable writers share one pattern: reserve a count, write the
 * entries that are set, then patch the count. Values that hold objects or arrays draw handles from
 * the same table, so writing a reply can add entries to it.
 */
#include "debug/dbg_values.h"

#include "core/array.h"
#include "core/gc_containers.h"
#include "core/hash_map.h"
#include "core/object.h"
#include "core/ref_string.h"
#include "core/value.h"
#include "core/variable_names.h"
#include "instance/instance.h"
#include "vm/code.h"
#include "vm/vm_buffer.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

int32_t g_DebugVarNamesInst_Max = 0;

namespace {

// ---- handles ----

struct HandleEntry {
    ZZObjectBase* obj;                  // the object, or the array's holder
    RefDynamicArrayOfRValue* array;     // null for an object handle
    // Slot and creation frame together tell the original object from a later one at the same
    // address.
    int32_t slot;
    int32_t creationFrame;
};

// Two maps kept in step: handle to entry for incoming requests, record address to handle so that a
// record keeps its number. Handles start at 1, which leaves 0 to mean none.
struct HandleTable {
    std::unordered_map<uint64_t, HandleEntry> byHandle;
    std::unordered_map<const void*, uint64_t> byRecord;
    uint64_t next = 1;
};

HandleTable& Handles() {
    static HandleTable table;
    return table;
}

// The object is still the live object of its slot.
bool SlotHolds(ZZObjectBase* obj, int32_t slot, int32_t creationFrame) {
    if (obj == nullptr || slot < 0 || slot >= g_slotObjects.m_capacity || g_slotObjects.m_pObjects == nullptr)
        return false;
    // The pointer is compared before it is followed: obj may already be freed, and only a match
    // with the slot shows that it can be read.
    if (g_slotObjects.m_pObjects[slot] != obj) return false;
    return obj->m_slot == slot && obj->m_GCcreationframe == creationFrame;
}

// The record is the object itself or the array, while obj is what the slot check follows. For an
// array that is its holder.
uint64_t HandleFor(const void* record, ZZObjectBase* obj, RefDynamicArrayOfRValue* array) {
    if (record == nullptr || obj == nullptr) return 0;
    HandleTable& t = Handles();
    if (auto it = t.byRecord.find(record); it != t.byRecord.end()) {
        const HandleEntry& e = t.byHandle[it->second];
        // A mismatch means the address now belongs to something else. The old handle is dropped
        // and a fresh number given, so a debugger still holding the old one gets nothing.
        if (e.obj == obj && SlotHolds(e.obj, e.slot, e.creationFrame)) return it->second;
        t.byHandle.erase(it->second);
        t.byRecord.erase(it);
    }
    const uint64_t handle = t.next++;
    t.byHandle[handle] = HandleEntry{obj, array, obj->m_slot, obj->m_GCcreationframe};
    t.byRecord[record] = handle;
    return handle;
}

// ---- code identities ----

struct CodeTable {
    // The starting values, such as a total of -1, are meant to differ from any real list, so the
    // first use builds the table.
    uint64_t changes = ~uint64_t{0};
    CCode* first = nullptr;
    int32_t total = -1;
    int32_t entries = -1;
    std::unordered_map<const VMBuffer*, uint32_t> byBuffer;  // position + 1 of the first entry
    std::vector<CCode*> byPosition;
};

CodeTable s_codeTable;

CodeTable& Codes() {
    CodeTable& table = s_codeTable;
    if (table.changes != g_CodeListChanges || table.first != g_pFirstCode || table.total != g_TotalCodeBlocks ||
        table.entries != g_nCodeEntries) {
        table.changes = g_CodeListChanges;
        table.first = g_pFirstCode;
        table.total = g_TotalCodeBlocks;
        table.entries = g_nCodeEntries;
        table.byBuffer.clear();
        table.byPosition.clear();
        // Entries join the list at its head: numbered from the tail, positions
        // stay the same when code is added later.
        for (CCode* c = g_pFirstCode; c != nullptr; c = c->m_pNext) table.byPosition.push_back(c);
        std::reverse(table.byPosition.begin(), table.byPosition.end());
        for (size_t i = 0; i < table.byPosition.size(); ++i) {
            const VMBuffer* buffer = table.byPosition[i]->m_pVM;
            // Several entries can share a buffer. emplace keeps the first one inserted, so the
            // lowest position wins.
            if (buffer != nullptr) table.byBuffer.emplace(buffer, static_cast<uint32_t>(i + 1));
        }
    }
    return table;
}

void WriteDebugValue(const RValue& v, DbgWriter& out);

}  // namespace

void Debug_ForgetCodeTable() { s_codeTable = CodeTable{}; }

uint64_t Debug_HandleForObject(ZZObjectBase* obj) { return HandleFor(obj, obj, nullptr); }

uint64_t Debug_HandleForArray(RefDynamicArrayOfRValue* array) {
    if (array == nullptr) return 0;
    // An array without a holder gets handle 0, since its life could not be checked later.
    return HandleFor(array, array->m_pHolder, array);
}

ZZObjectBase* Debug_ObjectForHandle(uint64_t handle) {
    HandleTable& t = Handles();
    auto it = t.byHandle.find(handle);
    // An array handle is refused here, as its entry's object is the holder and not something the
    // debugger was given as an object.
    if (it == t.byHandle.end() || it->second.array != nullptr) return nullptr;
    const HandleEntry& e = it->second;
    return SlotHolds(e.obj, e.slot, e.creationFrame) ? e.obj : nullptr;
}

RefDynamicArrayOfRValue* Debug_ArrayForHandle(uint64_t handle) {
    HandleTable& t = Handles();
    auto it = t.byHandle.find(handle);
    if (it == t.byHandle.end() || it->second.array == nullptr) return nullptr;
    const HandleEntry& e = it->second;
    if (!SlotHolds(e.obj, e.slot, e.creationFrame)) return nullptr;
    // The holder still owns that record.
    auto* holder = static_cast<GCArrayThing*>(e.obj);
    return holder->m_pArray == e.array ? e.array : nullptr;
}

// The counter is deliberately left running, so handles from before the reset cannot match new
// objects.
void Debug_ResetHandles() {
    HandleTable& t = Handles();
    t.byHandle.clear();
    t.byRecord.clear();
}

uint64_t Debug_CodeIdentity(const VMBuffer* buffer) {
    if (buffer == nullptr) return 0;
    CodeTable& t = Codes();
    auto it = t.byBuffer.find(buffer);
    // The third entry from the tail has position 3 and identity 0x300000000. Adding byte offset 16
    // gives 0x300000010, which Debug_ResolveCodeAddress splits back into entry 3 and offset 16.
    return it == t.byBuffer.end() ? 0 : static_cast<uint64_t>(it->second) << 32;
}

bool Debug_ResolveCodeAddress(uint64_t address, CCode** code, int32_t* offset) {
    CodeTable& t = Codes();
    const uint64_t position = address >> 32;
    const uint32_t low = static_cast<uint32_t>(address);
    // Offsets above 0x7FFFFFFF would turn negative in the int32 result.
    if (position == 0 || position > t.byPosition.size() || low > 0x7FFFFFFFu) return false;
    *code = t.byPosition[position - 1];
    *offset = static_cast<int32_t>(low);
    return true;
}

namespace {

void WriteDebugValue(const RValue& v, DbgWriter& out) {
    // The kind goes out whole, flag bits included, while the switch looks at the low 28 bits. The
    // payload that follows depends on the kind, so both ends must agree on each case.
    out.U32(v.kind);
    switch (v.kind & 0x0FFFFFFFu) {
    case VALUE_REAL:
    case VALUE_BOOL:
        out.F64(v.val);
        break;
    case VALUE_STRING:
        WriteString(out, RValue_StringText(v));
        break;
    case VALUE_ARRAY:
        out.U64(Debug_HandleForArray(v.pRefArray));
        break;
    case VALUE_PTR:
        out.U64(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(v.ptr)));
        break;
    case VALUE_OBJECT:
        // A null object still writes handle and object kind, keeping the payload at 12 bytes.
        if (v.pObj == nullptr) {
            out.U64(0);
            out.S32(0);
        } else {
            out.U64(Debug_HandleForObject(v.pObj));
            out.S32(v.pObj->m_kind);
        }
        break;
    case VALUE_INT32:
        out.S32(v.v32);
        break;
    case VALUE_INT64:
    case VALUE_REF:
        out.U64(static_cast<uint64_t>(v.v64));
        break;
    // Kinds without a case, such as undefined, travel as the kind word alone.
    default:
        break;
    }
}

bool IsUnset(const RValue* v) { return v == nullptr || (v->kind & KIND_MASK) == VALUE_UNSET; }

}  // namespace

namespace VM {

void WriteRValueToBuffer(const RValue* value, DbgWriter& out) {
    if (value == nullptr) {
        out.U32(VALUE_UNSET);
        return;
    }
    WriteDebugValue(*value, out);
}

// An instance is sent as its id alone. Anything else gets the 0xFFFFFFFF marker and then a debug
// value, which for null is just the unset kind.
void WriteObjectReference(ZZObjectBase* obj, DbgWriter& out) {
    if (obj != nullptr && obj->m_kind == OBJECT_KIND_INSTANCE) {
        out.U32(static_cast<uint32_t>(static_cast<CInstance*>(obj)->m_ID));
        return;
    }
    out.U32(0xFFFFFFFFu);
    if (obj == nullptr) {
        out.U32(VALUE_UNSET);
        return;
    }
    RValue v{};
    v.pObj = obj;
    v.kind = VALUE_OBJECT;
    WriteDebugValue(v, out);
}

void GetLocalVariables(DbgWriter& out, ZZObjectBase* locals, bool include, int) {
    // The count is reserved before the early return, so an excluded or empty block still reads as
    // a valid count of 0.
    const size_t count = out.Placeholder();
    if (!include || locals == nullptr || locals->m_yyvarsMap == nullptr) return;
    uint32_t n = 0;
    for (auto& e : *locals->m_yyvarsMap) {
        // A frame's locals object keeps the variables of earlier frames, unset.
        if (IsUnset(e.m_value)) continue;
        out.S32(e.m_key);
        WriteRValueToBuffer(e.m_value, out);
        ++n;
    }
    out.Patch(count, n);
}

void GetInstanceVariables(DbgWriter& out, ZZObjectBase* obj, bool include) {
    const size_t count = out.Placeholder();
    if (!include || obj == nullptr || obj->m_yyvarsMap == nullptr) return;
    uint32_t n = 0;
    for (auto& e : *obj->m_yyvarsMap) {
        if (IsUnset(e.m_value)) continue;
        // With a limit of 100250, key 100249 goes out as a number and key 100250 as -1 followed by
        // its name, because the debugger's name list ends before it.
        if (e.m_key >= g_DebugVarNamesInst_Max) {
            out.S32(-1);
            WriteString(out, Code_Variable_Find_Name(eVT_Instance, e.m_key));
        } else {
            out.S32(e.m_key);
        }
        WriteRValueToBuffer(e.m_value, out);
        ++n;
    }
    out.Patch(count, n);
}

// Always sends names, never ids, and includes the prototype chain. A name set on both an object
// and its prototype appears twice.
void GetObjectBaseVariables(DbgWriter& out, ZZObjectBase* obj, bool include) {
    const size_t count = out.Placeholder();
    if (!include || obj == nullptr) return;
    uint32_t n = 0;
    // A prototype chain that loops back on itself is walked once.
    int guard = 0;
    for (ZZObjectBase* o = obj; o != nullptr && guard < 4096; o = o->m_prototype, ++guard) {
        if (o->m_yyvarsMap == nullptr) continue;
        if (o->m_class != nullptr && std::strcmp(o->m_class, "[[Method]]") == 0) continue;
        for (auto& e : *o->m_yyvarsMap) {
            if (IsUnset(e.m_value)) continue;
            WriteString(out, Code_Variable_Find_Name(eVT_Instance, e.m_key));
            const RValue& cell = *e.m_value;
            if ((cell.kind & KIND_MASK) == VALUE_ACCESSOR) {
                // An accessor shows the value it computes; a failing one shows undefined.
                RValue got{};
                // Set beforehand so that a getter that produces nothing still shows as undefined.
                got.kind = VALUE_UNDEFINED;
                try {
                    GET_RValue(&got, e.m_value, o, ARRAY_INDEX_NO_INDEX, false, false);
                } catch (...) {
                    FREE_RValue(&got);
                }
                WriteDebugValue(got, out);
                FREE_RValue(&got);
            } else {
                WriteDebugValue(cell, out);
            }
            ++n;
        }
    }
    out.Patch(count, n);
}

void GetGlobalVariables(DbgWriter& out, bool include) {
    const size_t count = out.Placeholder();
    if (!include || g_pGlobal == nullptr || g_pGlobal->m_yyvarsMap == nullptr) return;
    uint32_t n = 0;
    for (auto& e : *g_pGlobal->m_yyvarsMap) {
        const RValue* v = e.m_value;
        if (IsUnset(v)) continue;
        if ((v->kind & KIND_MASK) == VALUE_OBJECT &&
            (v->pObj == nullptr || v->pObj->m_kind == 3 || v->pObj->m_kind == 7))
            continue;
        if (e.m_key < 100000) continue;
        // Ids are sent without the 100000 base here, so key 100012 travels as 12;
        // GetInstanceVariables sends the key unchanged.
        const int32_t k = e.m_key - 100000;
        const bool named = k < g_VarNamesInstance.m_count && g_VarNamesInstance.m_pNames != nullptr &&
                           g_VarNamesInstance.m_pNames[k] != nullptr;
        // The number is also the fallback when the name table has no entry for a late variable.
        if (e.m_key < g_DebugVarNamesInst_Max || !named) {
            out.S32(k);
        } else {
            out.S32(-1);
            WriteString(out, g_VarNamesInstance.m_pNames[k]);
        }
        WriteRValueToBuffer(v, out);
        ++n;
    }
    out.Patch(count, n);
}

}  // namespace VM
