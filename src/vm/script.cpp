/*
 * Keeps the table of game scripts, one slot per script index, and runs scripts, built-ins and
 * global scripts by id. Script_Load checks a chunk in full, drops the old table and builds CScript
 * objects with their names; Script_Prepare must follow, because a script has no code entry, and
 * Script_Perform refuses it, until Compile has run. The lookups share the item list, the parallel
 * name list and the name map, so the three are filled and cleared together. Two lazily made hash
 * maps remember answers about scripts and are dropped whenever the scripts are deleted.
 * Script_Perform swaps the global argument block for the length of a call.
 */
#include "vm/script.h"

#include "vm/debug_hooks.h"

#include "core/array.h"
#include "core/console.h"
#include "core/gc.h"
#include "core/gc_containers.h"
#include "core/hash_map.h"
#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "core/game_data.h"
#include "core/game_data.h"
#include "core/game_globals.h"
#include "vm/code.h"
#include "vm/error.h"
#include "vm/exception.h"
#include "vm/exception_report.h"
#include "vm/function_objects.h"
#include "vm/function_registry.h"
#include "vm/interpreter.h"
#include "vm/locals_pool.h"
#include "core/variable_names.h"
#include "vm/vm_buffer.h"

#include <cstdio>
#include <cstring>

std::vector<CScript*> Script_Main_items;
int32_t Script_Main_number = 0;
std::vector<std::string> Script_Main_names;
std::unordered_map<std::string, int32_t> Script_Main_names_lookup;
// Also serves as the length of g_ppGlobalScripts, so it must not change between the allocation of
// that array and its release.
int32_t g_numGlobalScripts = 0;
uint32_t* g_pGlobalScripts = nullptr;
CCode** g_ppGlobalScripts = nullptr;
int32_t g_ZZCConstructorCalledFromNew = 0;

namespace {

constexpr char kScriptPrefix[] = "vql_Script_";
// The terminating zero is taken off: the array has 12 bytes, the prefix 11 characters.
constexpr size_t kScriptPrefixLength = sizeof kScriptPrefix - 1;

// Integer keys spread by the golden-ratio multiplier.
struct CodeIndexHash {
    // The product is unsigned and wraps modulo 2^32, so negative keys are fine too; key 0 gives 1
    // and key 1 gives 0x9E3779B2.
    static uint32_t Hash(int32_t key) { return 1u + static_cast<uint32_t>(key) * 0x9E3779B1u; }
    static bool Equal(int32_t a, int32_t b) { return a == b; }
};
struct EntryPointHash {
    static uint32_t Hash(PFUNC_COMPILED key) { return CHashMapCalculateHash(reinterpret_cast<const void*>(key)); }
    static bool Equal(PFUNC_COMPILED a, PFUNC_COMPILED b) { return a == b; }
};

// Both maps hold borrowed CScript pointers, which the item list owns. A null value is a remembered
// miss, not an absent key.
CHashMap<int32_t, CScript*, CodeIndexHash>* g_pHashScriptIndex = nullptr;
CHashMap<PFUNC_COMPILED, CScript*, EntryPointHash>* g_pHashScriptRef = nullptr;

// Copies the bytes instead of casting the pointer, as offsets in the game data need not be aligned
// to four bytes. The value comes out in the machine's own byte order.
uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Deleting a null map does nothing, so this works before any lookup was made; the next lookup
// makes a new map.
void ClearCaches() {
    delete g_pHashScriptIndex;
    g_pHashScriptIndex = nullptr;
    delete g_pHashScriptRef;
    g_pHashScriptRef = nullptr;
}

void DeleteScripts() {
    // Missing slots hold null, which delete accepts.
    for (CScript* script : Script_Main_items) delete script;
    Script_Main_items.clear();
    Script_Main_number = 0;
    Script_Main_names.clear();
    Script_Main_names_lookup.clear();
    // The maps point at the scripts just deleted, so they have to go in the same step, or a later
    // lookup would return a dangling pointer.
    ClearCaches();
}

// A script index from an index or an id.
int IndexOf(int n) { return n >= FUNCTION_ID_SCRIPT_BASE ? n - FUNCTION_ID_SCRIPT_BASE : n; }

RValue Undefined() {
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_UNDEFINED;
    return v;
}

// Replaces Code_Error_String by a new string record holding the text.
void SetCodeErrorString(const std::string& text) {
    RValue made = Undefined();
    // The new record is made before the old one is released. Its reference is handed to
    // Code_Error_String, which is why the local value is not freed here.
    ZZCreateString(&made, text.c_str());
    if (Code_Error_String != nullptr) Code_Error_String->Dec();
    Code_Error_String = made.pRefString;
}

// Saves the global argument block and puts it back on every way out.
struct ArgumentBlockScope {
    // These initialisers run before the constructor's body, so they take the outer block before it
    // is replaced. Scopes therefore nest: each one puts back what it found.
    RValue* savedArgs = Argument;
    int32_t savedCount = g_ArgumentCount;
    ArgumentBlockScope(RValue* args, int argc) {
        Argument = args;
        g_ArgumentCount = argc;
    }
    ~ArgumentBlockScope() {
        Argument = savedArgs;
        g_ArgumentCount = savedCount;
    }
};

// The code entries made for the global scripts (a slot of a script that did not
// run is null).
void FreeGlobalScriptEntries() {
    if (g_ppGlobalScripts == nullptr) return;
    // Reads g_numGlobalScripts as the array's length, so callers run this before they reset the
    // count.
    for (int32_t k = 0; k < g_numGlobalScripts; ++k) delete g_ppGlobalScripts[k];
    MemoryManager::Free(g_ppGlobalScripts);
    g_ppGlobalScripts = nullptr;
}

}  // namespace

// ---- CScript ----

CScript::CScript(const char* name) : m_pName(name) {}

// The name is not freed, since a loaded script's name lies inside the game data; the code entry
// and the copied text belong to the script.
CScript::~CScript() {
    delete m_code;
    m_code = nullptr;
    if (m_pText != nullptr) MemoryManager::Free(m_pText);
    m_pText = nullptr;
}

// Can be used again on the same object: the old code entry and text are released before the new
// record is taken. Offset 0 means no name. The name stays a pointer into the image at base, so the
// image must outlive the script.
bool CScript::LoadFromChunk(const uint8_t* record, uint8_t* base) {
    const uint32_t nameOffset = ReadU32(record);
    m_pName = nameOffset != 0 ? reinterpret_cast<const char*>(base + nameOffset) : nullptr;
    delete m_code;
    m_code = nullptr;
    m_pStatic = nullptr;
    m_compiledIndex = 0;
    if (m_pText != nullptr) MemoryManager::Free(m_pText);
    m_pText = nullptr;
    const uint32_t word = ReadU32(record + 4);
    if (g_fCompiledToVM) {
        // Kept whole, with the constructor mark in bit 31, and handed to CCode in that form by
        // Compile.
        m_compiledIndex = static_cast<int32_t>(word);
    } else {
        // The text is copied, unlike the name, so the destructor has to free it. An offset that
        // gives no string leaves m_pText null.
        const char* text = WadString(word);
        if (text != nullptr) m_pText = ZZStrDup(text);
    }
    return true;
}

// Fails only when there is no code table. Otherwise any earlier entry is replaced, so a pointer
// taken from GetCode does not survive a second call.
bool CScript::Compile() {
    if (g_ppZZCode == nullptr) return false;
    delete m_code;
    m_code = new CCode(m_compiledIndex, false);
    return true;
}

// ---- the table ----

void Script_Init() {
    // A table that is still filled is reported to the console and then dropped all the same.
    if (!Script_Main_items.empty() || Script_Main_number != 0)
        rel_csol->Output("Script_Init called with Script_Main_number %d\n", Script_Main_number);
    DeleteScripts();
}

bool Script_Load(uint8_t* payload, uint32_t size, uint8_t* base) {
    if (size < 4) {
        GameFile_Fail("SCPT: the chunk holds %u bytes, too few for its count", size);
        return false;
    }
    const uint32_t count = ReadU32(payload);
    // Dividing the size avoids the overflow that multiplying the count could cause. A chunk of 12
    // bytes has room for (12 - 4) / 4 = 2 slots. The count also has to fit the signed
    // Script_Main_number.
    if (count > (size - 4) / 4 || count > 0x7FFFFFFFu) {
        GameFile_Fail("SCPT: %u script slots do not fit in the chunk's %u bytes", count, size);
        return false;
    }
    // Every record, name and code index is checked before the table changes.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = ReadU32(payload + 4 + 4 * i);
        // Offset 0 marks a slot without a script; it keeps its index, so the scripts after it keep
        // their ids.
        if (offset == 0) continue;
        // A record is two 4-byte words, so 8 bytes must lie inside the image before either is
        // read.
        if (!WadRangeValid(offset, 8)) {
            GameFile_Fail("SCPT: the record of script %u lies outside the game data", i);
            return false;
        }
        const uint8_t* record = base + offset;
        const uint32_t nameOffset = ReadU32(record);
        if (nameOffset != 0 && WadString(nameOffset) == nullptr) {
            GameFile_Fail("SCPT: the name of script %u lies outside the game data", i);
            return false;
        }
        const uint32_t word = ReadU32(record + 4);
        if (g_fCompiledToVM) {
            // Bit 31 marks a constructor and is no part of the index: 0x80000005 names code entry
            // 5.
            const uint32_t codeIndex = word & 0x7FFFFFFFu;
            if (codeIndex >= static_cast<uint32_t>(g_nZZCode)) {
                GameFile_Fail("SCPT: script %s names code entry %u, which does not exist",
                              nameOffset != 0 ? WadString(nameOffset) : "<unnamed>", codeIndex);
                return false;
            }
        } else if (word != 0 && WadString(word) == nullptr) {
            GameFile_Fail("SCPT: the text of script %u lies outside the game data", i);
            return false;
        }
    }

    // Nothing below returns false, so a rejected chunk leaves the earlier table as it was.
    DeleteScripts();
    Script_Main_items.assign(count, nullptr);
    Script_Main_number = static_cast<int32_t>(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = ReadU32(payload + 4 + 4 * i);
        // The name list must have exactly one entry per slot, because the lookups use a position
        // in it as the script index.
        if (Script_Main_names.size() != i) ZZErrorReported("Script_Main_names mismatch");
        if (offset == 0) {
            // Holds the place in the name list only. The name map gets no entry, so Script_Find
            // does not lead to this slot.
            Script_Main_names.emplace_back("Missing Func");
            continue;
        }
        auto* script = new CScript("");
        script->LoadFromChunk(base + offset, base);
        Script_Main_items[i] = script;
        const std::string name = script->m_pName != nullptr ? script->m_pName : "";
        Script_Main_names.push_back(name);
        // Assignment overwrites, so of several slots with one name the highest index stays.
        // Scripts without a name share the empty key in the same way.
        Script_Main_names_lookup[name] = static_cast<int32_t>(i);
    }
    return true;
}

bool Script_Prepare() {
    // Made once; later calls find the pointer set and keep the object. It is stored before
    // JS_SetupFunction runs, and toString is added afterwards.
    if (JS_Standard_Builtin_Function_Prototype == nullptr) {
        ZZObjectBase* proto = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_SHAREDPROTOTYPE);
        proto->m_prototype = nullptr;
        proto->m_class = "[[Method]]";
        proto->m_flags |= OBJFLAG_EXTENSIBLE;
        JS_Standard_Builtin_Function_Prototype = proto;
        AddGlobalObject(proto);
        ZZObjectBase* toString = JS_SetupFunction(F_VQL_Method_toString, 0, false);
        proto->Add("toString", toString, 6u);
    }

    for (int32_t i = 0; i < Script_Main_number; ++i) {
        CScript* script = Script_Main_items[static_cast<size_t>(i)];
        if (script == nullptr) continue;
        // The first failure ends the preparation, before any global script has run.
        if (!script->Compile()) {
            const char* name = script->m_pName != nullptr ? script->m_pName : "";
            const char* text =
                Code_Error_String != nullptr && Code_Error_String->Get() != nullptr ? Code_Error_String->Get() : "";
            std::string message = std::string("COMPILATION ERROR in Script: ") + name + "\n" + text;
            ZZErrorReported(message.c_str());
            return false;
        }
    }

    // The wait goes on until the flag is cleared and the breakpoints have arrived, calling the
    // tick hook on each pass. Without a tick hook it ends at once.
    if (g_bWaitForDebuggerConnect) {
        rel_csol->Output("Waiting for debugger to connect...\n");
        while ((g_bWaitForDebuggerConnect || !bDebug_GotBreakpoints) && g_VMDebugHooks.tick != nullptr) g_VMDebugHooks.tick();
    }

    // Releases the entries of an earlier preparation before the pointer is overwritten.
    FreeGlobalScriptEntries();
    if (g_numGlobalScripts > 0) {
        // The slots must start out null: the loop below can stop early, and
        // FreeGlobalScriptEntries deletes every slot up to the count.
        g_ppGlobalScripts = static_cast<CCode**>(
            MemoryManager::Alloc(sizeof(CCode*) * static_cast<size_t>(g_numGlobalScripts), __FILE__, __LINE__, true));
    }
    auto* global = reinterpret_cast<CInstance*>(g_pGlobal);
    for (int32_t k = 0; k < g_numGlobalScripts && g_ppGlobalScripts != nullptr; ++k) {
        // A global script that ends the game stops the rest; so does an error
        // that has ended it.
        if (New_Room == ROOM_ENDGAME || New_Room == ROOM_ABORTGAME) break;
        uint32_t index;
        // The index list lies inside the game data and may be unaligned, hence the copy.
        std::memcpy(&index, &g_pGlobalScripts[k], 4);
        // Stored in the array before it runs, so the entry has an owner even when the script
        // throws.
        g_ppGlobalScripts[k] = new CCode(static_cast<int>(index), false);
        RValue result = Undefined();
        // Each script has its own try block: after a handled exception the loop goes on to the
        // next script, unless the game has been told to end.
        try {
            Code_Execute(global, global, g_ppGlobalScripts[k], &result, 0);
        } catch (const ZZVQLException& e) {
            ZZCatchVQLException(e);
        }
        // Reached after a normal run and after a handled exception alike, so a value the script
        // left behind is released in both cases.
        FREE_RValue(&result);
    }
    return true;
}

void Script_Free() {
    rel_csol->Output("Script_Free called with %d and global %d\n", Script_Main_number, g_numGlobalScripts);
    DeleteScripts();
    // Has to come before the count is set to 0, or no entry would be deleted. The index list
    // itself is only forgotten, as it is part of the game data.
    FreeGlobalScriptEntries();
    g_numGlobalScripts = 0;
    g_pGlobalScripts = nullptr;
}

void FINALIZE_Script_Main() { Script_Free(); }

// ---- lookups ----

int Script_Find(const char* name) {
    if (name == nullptr) return -1;
    // Matches the stored name exactly, prefix included, and returns a plain index; Script_Find_Id
    // accepts the short name and returns a function id.
    auto it = Script_Main_names_lookup.find(name);
    return it != Script_Main_names_lookup.end() ? it->second : -1;
}

int Script_Find_Id(const char* name) {
    if (name == nullptr) return -1;
    char prefixed[1024];
    // The short name is tried with the prefix as well: "foo" matches an entry "vql_Script_foo" or
    // "foo". In slot 7 either gives 100,007.
    std::snprintf(prefixed, sizeof prefixed, "%s%s", kScriptPrefix, name);
    // Walks from the end, so among equal names the highest slot wins, as in the name map.
    for (int i = static_cast<int>(Script_Main_names.size()) - 1; i >= 0; --i) {
        const std::string& entry = Script_Main_names[static_cast<size_t>(i)];
        if (entry == prefixed || entry == name) return FUNCTION_ID_SCRIPT_BASE + i;
    }
    return -1;
}

int Script_Number() { return Script_Main_number; }

bool Script_Exists(int indexOrId) {
    // Takes both forms: 3 and 100,003 mean slot 3. A slot in range that holds no script counts as
    // not existing.
    const int n = IndexOf(indexOrId);
    return n >= 0 && n < Script_Main_number && Script_Main_items[static_cast<size_t>(n)] != nullptr;
}

const char* Script_Id_Name(int indexOrId) {
    const int n = IndexOf(indexOrId);
    if (!Script_Exists(n) || static_cast<size_t>(n) >= Script_Main_names.size()) return "<undefined>";
    const char* name = Script_Main_names[static_cast<size_t>(n)].c_str();
    // Steps past the prefix without copying, so the result points into the string in
    // Script_Main_names and is valid only until the table is rebuilt or freed.
    if (std::strncmp(name, kScriptPrefix, kScriptPrefixLength) == 0) name += kScriptPrefixLength;
    return name;
}

void Script_List(std::vector<int32_t>& list) {
    // Lists the id of every slot, missing ones included; callers that need a real script have to
    // test with Script_Exists.
    for (int32_t i = 0; i < Script_Main_number; ++i) list.push_back(FUNCTION_ID_SCRIPT_BASE + i);
}

CScript* Script_FindCompileIndex(int codeIndex) {
    if (g_pHashScriptIndex == nullptr) g_pHashScriptIndex = new CHashMap<int32_t, CScript*, CodeIndexHash>(8);
    // Find gives the address of the stored value, so a non-null address may hold a null script:
    // that code index was searched before without success, and the scan is not repeated.
    if (CScript** cached = g_pHashScriptIndex->Find(codeIndex)) return *cached;
    CScript* found = nullptr;
    for (CScript* script : Script_Main_items) {
        // Only compiled scripts can match. The first match in slot order is the one returned and
        // remembered.
        if (script != nullptr && script->m_code != nullptr && script->m_code->m_CodeIndex == codeIndex) {
            found = script;
            break;
        }
    }
    g_pHashScriptIndex->Insert(codeIndex, found);
    return found;
}

// Scripts of bytecode games have no compiled entry point, so the answer is null;
// it is cached like the code-index answers.
CScript* Script_FindCallZZC(PFUNC_COMPILED entryPoint) {
    if (g_pHashScriptRef == nullptr) g_pHashScriptRef = new CHashMap<PFUNC_COMPILED, CScript*, EntryPointHash>(8);
    if (CScript** cached = g_pHashScriptRef->Find(entryPoint)) return *cached;
    g_pHashScriptRef->Insert(entryPoint, nullptr);
    return nullptr;
}

// ---- running by id ----

bool Script_Perform(int id, CInstance* self, CInstance* other, int argc, RValue* result, RValue* args) {
    // Put in place before the id is examined and undone on each return and on an exception, so the
    // caller's own arguments are visible again afterwards.
    ArgumentBlockScope block(args, argc);
    if (id >= FUNCTION_ID_SCRIPT_BASE) {
        CScript* script = Script_Data(id - FUNCTION_ID_SCRIPT_BASE);
        // True for an index past the table, for a missing slot and for a script that was never
        // compiled.
        if (script == nullptr || script->m_code == nullptr) return false;
        CCode* code = script->m_code;
        // A script with an empty body counts as having run; result stays as the caller set it.
        if (code->m_pVM != nullptr && code->m_pVM->m_size == 0) return true;
        Code_Execute_Special(self, other, code, result, self != nullptr ? 1 : 0);
        if (Code_Error_Occured) {
            const char* name = script->m_pName != nullptr ? script->m_pName : "<undefined>";
            const char* previous =
                Code_Error_String != nullptr && Code_Error_String->Get() != nullptr ? Code_Error_String->Get() : "";
            // Puts the script's name in front of the text already there, so an error that passes
            // through nested calls gathers one "In script" line per level, outermost first.
            std::string text = std::string("In script ") + name + ":\n" + previous;
            // Limits the text to 1023 characters; the cut falls at the end, so the innermost
            // message is lost first.
            if (text.size() > 1023) text.resize(1023);
            SetCodeErrorString(text);
            return false;
        }
        return true;
    }
    // Ids from the_numb up to 99,999 fall through to the final false, as do negative ones.
    if (id >= 0 && id < the_numb) {
        RFunction* saved = g_pFunction;
        g_pFunction = &the_functions[id];
        // A destructor does the restoring, so g_pFunction is right again even when the built-in
        // throws.
        struct Restore {
            RFunction* saved;
            ~Restore() { g_pFunction = saved; }
        } restore{saved};
        the_functions[id].routine(*result, self, other, argc, args);
        return true;
    }
    return false;
}

bool Script_Perform(int id, CInstance* self, CInstance* other, int argc, RValue* result,
                    RefDynamicArrayOfRValue* args) {
    // Passes the array's own storage, not a copy, and does not compare argc with its length; the
    // caller must give a count that fits.
    return Script_Perform(id, self, other, argc, result, args != nullptr ? args->m_Array : nullptr);
}

ZZObjectBase* ZZAllocLocalStackNew(int n, const CCode* owner) {
    if (n < 1) return nullptr;
    return VMLocalsTake(n, owner);
}
