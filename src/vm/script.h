// The game's scripts: the script table loaded from the SCPT chunk, its lookups,
// running a script or built-in by id from native code, the preparation step that
// also runs the game's global scripts, and the locals object of a call.
//
// Script n has the function id 100,000 + n.
#pragma once

#include "core/object.h"
#include "core/value.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class CCode;

class CScript {
public:
    // A script with no code; the name text is kept, not copied.
    explicit CScript(const char* name);
    virtual ~CScript();
    CScript(const CScript&) = delete;
    CScript& operator=(const CScript&) = delete;

    // Reads a script record {u32 name offset, u32 code index (bit 31:
    // constructor) or, without a CODE chunk, the offset of a text to copy}.
    // The record has been checked to lie inside the image.
    bool LoadFromChunk(const uint8_t* record, uint8_t* base);
    // Makes the script's code entry when the game has code records.
    bool Compile();
    CCode* GetCode() const { return m_code; }

    CCode* m_code = nullptr;              // owned; null until compiled
    ZZObjectBase* m_pStatic = nullptr;    // the statics struct, when one was made
    int32_t m_compiledIndex = 0;          // code index; bit 31 marks a constructor
    char* m_pText = nullptr;              // the copied text of a game without code
    const char* m_pName = nullptr;        // inside the game data, or null
};

// ---- the script table (main thread) ----
extern std::vector<CScript*> Script_Main_items;
extern int32_t Script_Main_number;
// One name per slot in index order; a missing slot's name is "Missing Func".
extern std::vector<std::string> Script_Main_names;
// Script name to script index; a name in several slots maps to the last.
extern std::unordered_map<std::string, int32_t> Script_Main_names_lookup;

// The game's global scripts: code indices, filled by the game-data loader and run
// in order by Script_Prepare, and the code entries made for them.
extern int32_t g_numGlobalScripts;
extern uint32_t* g_pGlobalScripts;  // inside the game data; read with memcpy
extern CCode** g_ppGlobalScripts;

// Set while script_execute and script_execute_ext run, so that a constructor
// reached through them behaves as when called by new.
extern int32_t g_ZZCConstructorCalledFromNew;

void Script_Init();
// Builds the table from the SCPT chunk; the chunk's count is checked against its
// size and every record and name against the image before anything is kept.
bool Script_Load(uint8_t* payload, uint32_t size, uint8_t* base);
// Compiles every script, then runs the global scripts with the global object as
// self and other. False when a script fails to compile.
bool Script_Prepare();
void Script_Free();
void FINALIZE_Script_Main();

int Script_Find(const char* name);
int Script_Find_Id(const char* name);
// The script of an index, or null (inline: every script call asks it, by one test, as the count is never negative).
inline CScript* Script_Data(int index) {
    if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(Script_Main_number)) return nullptr;
    return Script_Main_items[static_cast<uint32_t>(index)];
}
int Script_Number();
bool Script_Exists(int indexOrId);
const char* Script_Id_Name(int indexOrId);
void Script_List(std::vector<int32_t>& list);
CScript* Script_FindCompileIndex(int codeIndex);
CScript* Script_FindCallZZC(PFUNC_COMPILED entryPoint);

// Runs a script (id >= 100,000) or a built-in (id below the registry's count)
// with the given arguments; false when there is nothing to run or the script failed.
bool Script_Perform(int id, CInstance* self, CInstance* other, int argc, RValue* result, RValue* args);
bool Script_Perform(int id, CInstance* self, CInstance* other, int argc, RValue* result,
                    RefDynamicArrayOfRValue* args);

// A new locals object for n local variables, or null for n < 1.
ZZObjectBase* ZZAllocLocalStackNew(int n, const CCode* owner = nullptr);

// The script built-ins.
void F_ScriptExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ScriptGetName(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ScriptExecute(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ScriptExecuteExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
