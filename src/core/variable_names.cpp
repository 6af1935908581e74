/*
 * Gives variable names their slots and turns slots back into names. A name list owns the text and
 * its entry position decides the slot, while the name map points into that text to find the slot
 * quickly. The map therefore depends on the lists: once their names are released, its keys are no
 * longer valid. Resolution by the older table uses a separate array with linear search and never
 * touches the map. The state is global and no function here takes a lock. Code_Variable_Init
 * starts a table, the lookups may extend it, and FINALIZE_Code_Variable empties it.
 */
#include "core/variable_names.h"

#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "core/builtin_variables.h"

#include <cstring>

CVariableNameList g_VarNamesGlobal;
CVariableNameList g_VarNamesInstance;
CHashMap<const char*, int32_t>* g_instanceVarLookup = nullptr;
bool g_fGameCodeLoaded = false;
uint32_t g_subFunctionsOption = 0;
int32_t g_nGlobalVariables = 0;
int32_t g_nInstanceVariables = 0;
int32_t g_nLocalVariables = 0;
char** VarNames = nullptr;
int32_t VarNumb = 0;
uint32_t g_variableNamesEpoch = 0;

namespace {

constexpr int32_t kInitialNameCapacity = 8;

// Names entered into the map by InsertToInstanceVarLookup that no name list holds.
CVariableNameList s_extraLookupNames;
// True once the global and instance lists have been given storage, even of capacity 0. It keeps
// EnsureNameLists from replacing lists that are already in use.
bool s_listsStarted = false;

// Overwrites the list's fields without releasing what they held, so the list must be empty or
// released before. If the allocation fails, the capacity stays 0 and the first append tries to
// grow it.
void GiveStorage(CVariableNameList& list, int32_t capacity) {
    list.m_pNames = capacity > 0 ? static_cast<char**>(MemoryManager::Alloc(
                                       sizeof(char*) * static_cast<size_t>(capacity), __FILE__, __LINE__, true))
                                 : nullptr;
    list.m_capacity = list.m_pNames != nullptr ? capacity : 0;
    list.m_count = 0;
}

// Resetting the list to its defaults makes a second release harmless and lets the list be filled
// again.
void ReleaseList(CVariableNameList& list) {
    for (int32_t i = 0; i < list.m_count && i < list.m_capacity; ++i)
        if (list.m_pNames[i] != nullptr) ZZStrFree(list.m_pNames[i]);
    if (list.m_pNames != nullptr) MemoryManager::Free(list.m_pNames);
    list = CVariableNameList{};
}

// The lists start with storage for 8 names.
void EnsureNameLists() {
    if (s_listsStarted) return;
    s_listsStarted = true;
    GiveStorage(g_VarNamesGlobal, kInitialNameCapacity);
    GiveStorage(g_VarNamesInstance, kInitialNameCapacity);
}

bool GrowNameList(CVariableNameList& list) {
    // Grows by about half, rounded so that even an empty list gains room: 0 becomes 1, 1 becomes
    // 2, 2 becomes 4 and 8 becomes 13.
    int32_t capacity = (3 * list.m_capacity + 2) / 2;
    auto* names = static_cast<char**>(MemoryManager::ReAlloc(list.m_pNames, sizeof(char*) * static_cast<size_t>(capacity),
                                                             __FILE__, __LINE__, true));
    if (names == nullptr) return false;
    for (int32_t i = list.m_capacity; i < capacity; ++i) names[i] = nullptr;
    // Only the array of pointers may move here. The name texts stay where they are, so map keys
    // taken from the list remain valid.
    list.m_pNames = names;
    list.m_capacity = capacity;
    return true;
}

// Appends an owned copy of the name; null when the list cannot take it.
char* AppendName(CVariableNameList& list, const char* name) {
    if (list.m_count >= list.m_capacity && !GrowNameList(list)) return nullptr;
    char* copy = ZZStrDup(name);
    if (copy == nullptr) return nullptr;
    list.m_pNames[list.m_count++] = copy;
    return copy;
}

CHashMap<const char*, int32_t>& Lookup() {
    if (g_instanceVarLookup == nullptr) g_instanceVarLookup = new CHashMap<const char*, int32_t>(8, true);
    return *g_instanceVarLookup;
}

// Unlike Lookup, this does not create the map, so a plain query changes nothing. The answer -1
// covers a null name, a missing map and an unknown name alike.
int32_t LookupSlot(const char* name) {
    if (name == nullptr || g_instanceVarLookup == nullptr) return -1;
    const int32_t* slot = g_instanceVarLookup->Find(name);
    return slot != nullptr ? *slot : -1;
}

// A new user slot for a name that is not known yet.
int32_t NewUserSlot(const char* name) {
    EnsureNameLists();
    // Read before the append, which raises the count. With 3 names in the list, the new one
    // becomes entry 3 and gets slot 100,003.
    const int32_t n = g_VarNamesInstance.m_count;
    char* copy = AppendName(g_VarNamesInstance, name);
    if (copy == nullptr) return -1;
    const int32_t slot = VARIABLE_SLOT_USER_BASE + n;
    // The key is the list's copy, not the caller's pointer, which may not live as long as the map.
    Lookup().Insert(copy, slot);
    return slot;
}

}  // namespace

// The map is asked before the built-in variables, so a name entered there with a slot of 0 or more
// hides a built-in of the same name.
int32_t Code_Variable_Find_Slot_From_Name(ZZObjectBase*, const char* name) {
    if (name == nullptr) return -1;
    int32_t slot = LookupSlot(name);
    if (slot >= 0) return slot;
    return Variable_BuiltIn_Find(name);
}

int32_t Code_Variable_FindAlloc_Slot_From_Name(ZZObjectBase*, const char* name) {
    EnsureNameLists();
    if (name == nullptr) return -1;
    // The name map is made on first need.
    if (const int32_t* found = Lookup().Find(name)) return *found;
    int32_t builtin = Variable_BuiltIn_Find(name);
    if (builtin >= 0) return builtin;
    return NewUserSlot(name);
}

int32_t Code_Variable_Find_Slot_From_Local_Name(const char* name) {
    return LookupSlot(name);
}

void Code_Variable_Init(int globalCapacity, int instanceCapacity, int /*localCount*/) {
    ReleaseList(g_VarNamesGlobal);
    ReleaseList(g_VarNamesInstance);
    ReleaseList(s_extraLookupNames);
    // Without this, the next EnsureNameLists would give both lists new storage of 8 and drop what
    // is set up here.
    s_listsStarted = true;
    GiveStorage(g_VarNamesGlobal, globalCapacity > 0 ? globalCapacity : 0);
    GiveStorage(g_VarNamesInstance, instanceCapacity > 0 ? instanceCapacity : 0);
    delete g_instanceVarLookup;
    g_instanceVarLookup = new CHashMap<const char*, int32_t>(8, true);
    g_fGameCodeLoaded = true;
    ++g_variableNamesEpoch;
}

int32_t Code_Variable_Find_Set(const char* name, int /*kind*/, int /*id*/) {
    if (name == nullptr) return -1;
    // Global indexes start at 0, as built-in ids do, so the returned number alone does not tell
    // which of the two was found.
    const CVariableNameList& globals = g_VarNamesGlobal;
    for (int32_t n = 0; n < globals.m_count && n < globals.m_capacity; ++n)
        if (globals.m_pNames[n] != nullptr && std::strcmp(globals.m_pNames[n], name) == 0) return n;
    const int32_t slot = LookupSlot(name);
    if (slot >= 0) return slot;
    const int32_t builtin = Variable_BuiltIn_Find(name);
    if (builtin >= 0) return builtin;
    return NewUserSlot(name);
}

int32_t Code_Variable_Find(const char* name) {
    if (name == nullptr) return -1;
    // Only the loader of an older-format variable table resolves names this way.
    g_fGameCodeLoaded = true;
    const int32_t builtin = Variable_BuiltIn_Find(name);
    if (builtin >= 0) return builtin;
    for (int32_t i = 0; i < VarNumb; ++i)
        if (VarNames[i] != nullptr && std::strcmp(VarNames[i], name) == 0) return VARIABLE_SLOT_USER_BASE + i;
    auto* grown = static_cast<char**>(MemoryManager::ReAlloc(VarNames, sizeof(char*) * (static_cast<size_t>(VarNumb) + 1),
                                                             __FILE__, __LINE__, false));
    // The old table is still in VarNames when growing fails, so the earlier slots stay usable.
    if (grown == nullptr) return -1;
    VarNames = grown;
    VarNames[VarNumb] = ZZStrDup(name);
    ++VarNumb;
    // The count has already been raised: with 4 names before the call, the name is entry 4, the
    // count becomes 5 and the result is 100,004.
    return VARIABLE_SLOT_USER_BASE + VarNumb - 1;
}

// Built-in names win here, the reverse of Code_Variable_Find_Slot_From_Name. Locals fall to the
// default case and give -1 even if the map knows the name.
int32_t New_Code_Variable_Find(const char* name, EVariableType kind) {
    if (name == nullptr) return -1;
    const int32_t builtin = Variable_BuiltIn_Find(name);
    if (builtin >= 0) return builtin;
    switch (kind) {
    case eVT_Self:
    case eVT_Other:
    case eVT_Global:
    case eVT_Instance:
        return LookupSlot(name);
    default:
        return -1;
    }
}

void InsertToInstanceVarLookup(const char* name, int slot) {
    if (name == nullptr) return;
    ++g_variableNamesEpoch;
    // The key must live as long as the map: the instance list's name when the
    // slot is that list's, else a copy kept with the map.
    const int32_t n = slot - VARIABLE_SLOT_USER_BASE;
    // Slot 100,002 uses the list's text if entry 2 has this very name. Slot 5 gives a negative n,
    // so the key stays null and the name needs an existing entry or its own copy.
    const char* key = nullptr;
    if (n >= 0 && n < g_VarNamesInstance.m_count && n < g_VarNamesInstance.m_capacity &&
        g_VarNamesInstance.m_pNames[n] != nullptr && std::strcmp(g_VarNamesInstance.m_pNames[n], name) == 0)
        key = g_VarNamesInstance.m_pNames[n];
    CHashMap<const char*, int32_t>& map = Lookup();
    if (key == nullptr) {
        // An entry of the same name keeps its key; only the slot changes.
        if (int32_t* existing = map.Find(name)) {
            *existing = slot;
            return;
        }
        key = AppendName(s_extraLookupNames, name);
        if (key == nullptr) return;
    }
    // Removing the old entry first drops its key too, so the new entry is stored with the key
    // chosen above.
    map.Delete(name);
    map.Insert(key, slot);
}

const char* Code_Variable_Find_Name(int /*kind*/, int slot) {
    if (slot < VARIABLE_SLOT_USER_BASE) return Variable_BuiltIn_Find_Name(slot);
    const int32_t n = slot - VARIABLE_SLOT_USER_BASE;
    // Bit 0 selects the table that user slots refer to. The same slot can carry different names in
    // the two, so the bit must match the way the slots were made.
    if ((g_subFunctionsOption & 1u) == 0) {
        if (n < VarNumb && VarNames[n] != nullptr) return VarNames[n];
        return "<unknown variable>";
    }
    if (n < g_VarNamesInstance.m_count) return n < g_VarNamesInstance.m_capacity ? g_VarNamesInstance.m_pNames[n] : nullptr;
    // Slots beyond the instance list can only come from InsertToInstanceVarLookup. The map is
    // keyed by name, so finding a slot takes a walk over its entries.
    if (g_instanceVarLookup != nullptr)
        for (const auto& element : *g_instanceVarLookup)
            if (element.m_value == slot) return element.m_key;
    return "<unknown variable>";
}

void FINALIZE_Code_Variable() {
    g_fGameCodeLoaded = false;
    // The epoch is raised, not reset, so slots cached before shutdown do not match after a new
    // start.
    ++g_variableNamesEpoch;
    // The map goes before the lists, as its keys point to the names they own.
    delete g_instanceVarLookup;
    g_instanceVarLookup = nullptr;
    ReleaseList(g_VarNamesGlobal);
    ReleaseList(g_VarNamesInstance);
    ReleaseList(s_extraLookupNames);
    s_listsStarted = false;
    for (int32_t i = 0; i < VarNumb; ++i) ZZStrFree(VarNames[i]);
    if (VarNames != nullptr) MemoryManager::Free(VarNames);
    VarNames = nullptr;
    VarNumb = 0;
}
