/*
 * Turns function names into ids and ids into handlers. Registration appends to a growable table
 * and records the name's index in a hash map, so a built-in's id is its table position and must
 * not move while the table lives. Name lookups go through the map; lookups by id read the table
 * directly. Asset names are resolved separately, through a hook that may be absent.
 */
#include "vm/function_registry.h"

#include "core/memory_manager.h"
#include "core/ref_names.h"
#include "core/value_convert.h"
#include "platform/constants.h"
#include "vm/error.h"
#include "vm/script.h"

#include <string>
#include <string_view>
#include <unordered_map>

RFunction* the_functions = nullptr;
int (*g_pfnExtensionFunctionGetId)(const char* name) = nullptr;
bool (*g_pfnExtensionCall)(CInstance*, CInstance*, int, int, RValue*, RValue*) = nullptr;
int32_t the_numb = 0;
int32_t the_functions_max = 0;

namespace {

constexpr int32_t kTableGrowth = 500;

// Name lookups take the caller's text without making a string of it.
struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
// The map's find accepts a string_view only because both the hash and this comparison declare
// is_transparent.
struct NameEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

// Name (owned copy) to table index. The map's default maximum load factor is 1.0.
std::unordered_map<std::string, int32_t, NameHash, NameEqual> the_functions_lookup;

}  // namespace

void Function_Add(const char* name, PFUNC_BUILTIN routine, int argCount, bool /*flag*/) {
    if (name == nullptr) name = "";
    if (the_numb >= the_functions_max) {
        // The first add allocates 500 entries; the 501st finds the_numb at 500 and grows the table
        // to 1000.
        int32_t grown = the_functions_max + kTableGrowth;
        size_t bytes = static_cast<size_t>(grown) * sizeof(RFunction);
        void* table = the_functions == nullptr ? MemoryManager::Alloc(bytes, __FILE__, __LINE__, false)
                                               : MemoryManager::ReAlloc(the_functions, bytes, __FILE__, __LINE__, false);
        // Pointer, capacity, count and name map are still unchanged here, so a failed growth only
        // loses this one function.
        if (table == nullptr) return;  // the memory manager has reported it
        the_functions = static_cast<RFunction*>(table);
        the_functions_max = grown;
    }
    int32_t index = the_numb;
    // The entry keeps the caller's name pointer, not a copy, so that text must outlive the table.
    the_functions[index] = RFunction{name, routine, argCount};
    ++the_numb;

    // The later registration of a name wins lookups; both entries stay in the table.
    auto& lookup = the_functions_lookup;
    // If a name held index 3 and is added again at 10, try_emplace leaves the 3 and the code below
    // moves it to 10; id 3 still reaches the older entry.
    auto [it, inserted] = lookup.try_emplace(std::string(name), index);
    if (!inserted) {
        it->second = index;
        ZZError("Function_Add being called twice for the same function name %s", name);
    }
}

void Function_Replace(const char* name, PFUNC_BUILTIN routine) {
    if (name == nullptr) return;
    auto& lookup = the_functions_lookup;
    auto it = lookup.find(std::string_view(name));
    if (it == lookup.end()) return;
    // The id stays the same, so code that stored it runs the new handler; an older duplicate of
    // the name keeps its own.
    the_functions[it->second].routine = routine;
}

int Code_Function_Find_BuiltIn(const char* name) {
    if (name == nullptr) return -1;
    auto& lookup = the_functions_lookup;
    auto it = lookup.find(std::string_view(name));
    return it != lookup.end() ? it->second : -1;
}

bool Code_Function_Find(const char* name, int* id) {
    *id = -1;
    if (name == nullptr || name[0] == '\0') return false;

    // The first match wins, so a script hides a built-in of the same name. Script 12 gives id
    // 100012.
    int script = Script_Find(name);
    if (script >= 0) {
        *id = FUNCTION_ID_SCRIPT_BASE + script;
        return true;
    }
    int extension = g_pfnExtensionFunctionGetId != nullptr ? g_pfnExtensionFunctionGetId(name) : -1;
    if (extension >= 0) {
        *id = FUNCTION_ID_EXTENSION_BASE + extension;
        return true;
    }
    int builtIn = Code_Function_Find_BuiltIn(name);
    if (builtIn >= 0) {
        *id = builtIn;
        return true;
    }
    return false;
}

void Code_Function_GET_the_function(int id, const char** name, PFUNC_BUILTIN* routine, int* argCount) {
    // The bound is the used count, not the capacity: entries past the_numb have not been filled.
    if (id < 0 || id >= the_numb) return;
    const RFunction& entry = the_functions[id];
    *name = entry.name;
    *routine = entry.routine;
    *argCount = entry.argCount;
}

void FINALIZE_Code_Function() {
    if (the_functions != nullptr) MemoryManager::Free(the_functions);
    the_functions = nullptr;
    the_numb = 0;
    the_functions_max = 0;
    // Indexes left in the map would point into the freed table.
    the_functions_lookup.clear();
}

bool Code_Constant_Find(const char* name, RValue* out) {
    out->val = -1.0;
    out->flags = 0;
    out->kind = VALUE_REAL;
    int type = 0;
    int index = g_pfnResourceGetTypeIndex != nullptr ? g_pfnResourceGetTypeIndex(name, &type) : -1;
    if (index < 0) return false;
    out->v64 = MakeRef(static_cast<uint32_t>(type) | REF_FAMILY_ASSET, index);
    out->kind = VALUE_REF;
    return true;
}

void INITIALIZE_Code_Constant() { InitKivoFunctionConstants(); }

void FINALIZE_Code_Constant() {}
