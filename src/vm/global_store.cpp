/*
 * Keeps the script globals: which slots are declared, their values, and their form in a save.
 * Reads and writes go to cells of the global object, while the declared flags live in a separate
 * byte table indexed from the first user slot. Saving and loading share one fixed field order, so
 * a change to one needs the same change in the other. Loading reads the whole section into
 * temporaries before it replaces the flags and writes the values through the normal setter.
 */
#include "vm/global_store.h"

#include "core/arguments.h"
#include "core/array.h"
#include "core/builtin_variables.h"
#include "core/gc.h"
#include "core/gc_containers.h"
#include "core/memory_manager.h"
#include "core/object.h"
#include "io/buffer.h"
#include "core/variable_names.h"
#include "vm/builtin_variables.h"
#include "vm/error.h"
#include "vm/function_registry.h"
#include "core/variable_names.h"

#include <algorithm>
#include <utility>
#include <vector>

CGlobalDeclared globdecl;

namespace {

constexpr int32_t kDeclaredFlags = 10000;
constexpr char kFormatChanged[] = "Save game format has changed";

using ContextPush = ContextStackScope;

// Without a global object, or with one whose m_nvars is 0, a write is dropped and a read fails.
bool GlobalsWritable() { return g_pGlobal != nullptr && g_pGlobal->m_nvars != 0; }

// The cell's own write: flags 7 for a global written for the first time, else
// the flags it had.
void StoreGlobal(RValue* cell, RValue* value, int arrayIndex) {
    // Both are taken before the cell changes, since the old flags are put back after the write and
    // the old kind decides whether this is the first one.
    const uint32_t flags = cell->flags;
    const bool wasUnset = cell->kind == VALUE_UNSET;
    // A null value makes the cell unset again, so the next real write counts as a first write and
    // gives flags 7.
    if (value == nullptr) {
        FREE_RValue(cell);
        cell->kind = VALUE_UNSET;
        cell->flags = flags;
        return;
    }
    SET_RValue(cell, value, g_pGlobal, arrayIndex);
    cell->flags = wasUnset ? 7u : flags;
}

bool WriteS32(IBuffer* buffer, int32_t n) {
    RValue v{};
    v.val = n;
    v.kind = VALUE_REAL;
    return buffer->Write(eBuffer_S32, &v) == 0;
}

// On failure the output keeps what it held.
bool ReadS32(IBuffer* buffer, int32_t* out) {
    RValue v{};
    v.kind = VALUE_UNDEFINED;
    if (buffer->Read(eBuffer_S32, &v) != 0) return false;
    *out = ZZGetInt32(&v, 0);
    return true;
}

int64_t RemainingBytes(const IBuffer* buffer) {
    return static_cast<int64_t>(buffer->m_Size) - buffer->m_Position;
}

// Values read from a section, released unless they were taken.
struct ReadRecords {
    std::vector<std::pair<int32_t, RValue>> records;
    // Runs on every way out of the load, so values already read are released after an early
    // failure as well as after a full restore.
    ~ReadRecords() {
        for (auto& r : records) FREE_RValue(&r.second);
    }
};

}  // namespace

void Variable_Global_Init() {
    // A repeated init would otherwise lose the earlier table.
    Variable_Global_Free();
    globdecl.m_pFlags = static_cast<uint8_t*>(MemoryManager::Alloc(kDeclaredFlags, __FILE__, __LINE__, true));
    // A failed allocation leaves length 0, so every slot reads as undeclared instead of reaching a
    // null table.
    globdecl.m_length = globdecl.m_pFlags != nullptr ? kDeclaredFlags : 0;
}

bool Variable_Global_Declared(int slot) {
    if (slot < VARIABLE_SLOT_USER_BASE) return false;
    // Slot VARIABLE_SLOT_USER_BASE + 3 is looked up in byte 3, where only the lowest bit counts.
    const int32_t n = slot - VARIABLE_SLOT_USER_BASE;
    if (n >= globdecl.m_length) return false;
    return (globdecl.m_pFlags[n] & 1u) != 0;
}

void Variable_Global_Free() {
    if (globdecl.m_pFlags != nullptr) MemoryManager::Free(globdecl.m_pFlags);
    globdecl = CGlobalDeclared{};
}

bool Variable_Global_SetVar(int slot, int arrayIndex, RValue* value) {
    // A dropped write also returns true, so the result does not tell the caller whether anything
    // was stored.
    if (!GlobalsWritable()) return true;
    ContextPush context(g_pGlobal);
    StoreGlobal(g_pGlobal->InternalGetZZVar(slot), value, arrayIndex);
    return true;
}

bool Variable_Global_GetVar(int slot, int arrayIndex, RValue* result, bool flagA, bool flagB) {
    if (!GlobalsWritable()) return false;
    RValue* cell = g_pGlobal->InternalGetZZVar(slot);
    // With flagA a cell that is not an array becomes a new one, and its old value is lost. A held
    // reference has to be released before pRefArray takes its place; the cell's flags carry over.
    if (flagA && KindOf(*cell) != VALUE_ARRAY) {
        const uint32_t flags = cell->flags;
        if (KindHoldsRef(cell->kind)) RValue_ReleaseRef(cell);
        RefDynamicArrayOfRValue* arr = ARRAY_RefAlloc();
        cell->pRefArray = arr;
        cell->flags = flags;
        cell->kind = VALUE_ARRAY;
        DeterminePotentialRoot(g_pGlobal, static_cast<ZZObjectBase*>(arr->m_pHolder));
    }
    ZZObjectBase* const savedContainer = g_pGetRValueContainer;
    g_pGetRValueContainer = g_pGlobal;
    // Puts the previous container back on both returns below, the built-in function one included.
    struct Restore {
        ZZObjectBase* saved;
        ~Restore() { g_pGetRValueContainer = saved; }
    } restore{savedContainer};
    const bool ok = GET_RValue(result, cell, g_pGlobal, arrayIndex, flagA, flagB);
    if (KindOf(*result) == VALUE_UNSET) {
        // An unused global named like a built-in function reads as that function.
        int id = -1;
        // Scripts and extensions are found first and have ids of 100000 and up, so a global
        // sharing a script's name fails these tests and stays unset.
        if (Code_Function_Find(Code_Variable_Find_Name(-5, slot), &id) && id >= 0 && id < the_numb &&
            id < FUNCTION_ID_SCRIPT_BASE) {
            ZZSetScriptRef(result);
            // Only the handler is set here, without the class, prototype and length that
            // JS_SetupFunction gives.
            static_cast<CScriptRef*>(result->pObj)->m_callCpp = the_functions[id].routine;
            return true;
        }
    }
    return ok;
}

// The order is the global count, the number of flags, the flags, the record count, then a slot and
// a value for each record.
void Variable_Global_Serialise(IBuffer* buffer) {
    if (buffer == nullptr) return;
    WriteS32(buffer, g_nGlobalVariables);
    WriteS32(buffer, globdecl.m_length);
    for (int32_t n = 0; n < globdecl.m_length; ++n) WriteS32(buffer, (globdecl.m_pFlags[n] & 1u) != 0 ? 1 : 0);
    CHashMap<int, RValue*>* map = g_pGlobal != nullptr ? g_pGlobal->m_yyvarsMap : nullptr;
    // Without a map a count of 0 is still written, because the load always reads this field.
    WriteS32(buffer, map != nullptr ? map->Count() : 0);
    if (map == nullptr) return;
    for (auto& element : *map) {
        RValue* cell = element.m_value;
        if (cell == nullptr) continue;
        // Refreshed in place first, so that an unused global with a built-in
        // function's name is saved as that function.
        Variable_Global_GetVar(element.m_key, ARRAY_INDEX_NO_INDEX, cell, false, false);
        WriteS32(buffer, element.m_key);
        cell->Serialise(buffer);
    }
}

bool Variable_Global_DeSerialise(IBuffer* buffer, bool restoreObjects) {
    if (buffer == nullptr) return false;
    int32_t globals = 0;
    if (!ReadS32(buffer, &globals) || globals != g_nGlobalVariables) {
        ZZError(kFormatChanged);
        return false;
    }
    // Every count is checked against the bytes that are there before anything
    // is made from it, and the whole section is read before anything changes.
    int32_t declaredCount = 0;
    // Dividing the remaining bytes avoids overflow from multiplying the count: with 40 bytes left,
    // at most 10 flags of 4 bytes are accepted.
    if (!ReadS32(buffer, &declaredCount) || declaredCount < 0 || declaredCount > RemainingBytes(buffer) / 4) {
        ZZError(kFormatChanged);
        return false;
    }
    std::vector<uint8_t> declared(static_cast<size_t>(declaredCount));
    for (int32_t n = 0; n < declaredCount; ++n) {
        RValue v{};
        v.kind = VALUE_UNDEFINED;
        buffer->Read(eBuffer_S32, &v);
        declared[static_cast<size_t>(n)] = ZZGetBool(&v, 0) ? 1 : 0;
    }
    // A record is at least a slot and a value's kind word.
    int32_t count = 0;
    // Slot and kind word take 4 bytes each, so 80 remaining bytes allow at most 10 records and
    // bound the reserve below.
    if (!ReadS32(buffer, &count) || count < 0 || count > RemainingBytes(buffer) / 8) {
        ZZError(kFormatChanged);
        return false;
    }
    ReadRecords read;
    read.records.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        int32_t slot = 0;
        RValue value{};
        value.kind = VALUE_UNDEFINED;
        const bool ok = ReadS32(buffer, &slot) && value.DeSerialise(buffer);
        // Added before the check so that a partly read value is released too.
        read.records.emplace_back(slot, value);
        if (!ok) {
            ZZError(kFormatChanged);
            return false;
        }
    }

    // From here on the current state is replaced; each failure above returns with the declared
    // flags and the globals' cells as they were.
    Variable_Global_Free();
    if (declaredCount > 0) {
        globdecl.m_pFlags =
            static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<size_t>(declaredCount), __FILE__, __LINE__, false));
        // If this allocation fails no slot counts as declared, but the values are still restored.
        if (globdecl.m_pFlags != nullptr) {
            std::copy(declared.begin(), declared.end(), globdecl.m_pFlags);
            globdecl.m_length = declaredCount;
        }
    }
    const int32_t current =
        g_pGlobal != nullptr && g_pGlobal->m_yyvarsMap != nullptr ? g_pGlobal->m_yyvarsMap->Count() : 0;
    if (count != current) ZZError(kFormatChanged);  // restored anyway when the error returns

    for (auto& [slot, value] : read.records) {
        const uint32_t kind = KindOf(value);
        // A skipped global keeps its present value, as does one the save has no record of.
        if (!restoreObjects && (kind == VALUE_OBJECT || kind == VALUE_ACCESSOR)) continue;
        Variable_Global_SetVar(slot, ARRAY_INDEX_NO_INDEX, &value);
    }
    return true;
}

void FINALIZE_Variable_Main() {
    // The name map goes with the table: a name it kept would find an id whose
    // entry is gone.
    delete g_builtinVarLookup;
    // A second run then deletes null, which does nothing.
    g_builtinVarLookup = nullptr;
    Variable_BuiltIn_Clear();
    Variable_Global_Free();
}
