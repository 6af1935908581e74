// Variable names and slots: one slot space for every user variable, whatever its
// scope. Built-in variables have the ids 0 to 99,999; user variable n has the slot
// 100,000 + n.
#pragma once

#include "core/hash_map.h"

#include <cstdint>

class ZZObjectBase;

constexpr int32_t VARIABLE_SLOT_USER_BASE = 100000;

// The game's variable counts from its variable chunk. The instance
// count is also the variable capacity of new structs. 0 until a game is loaded.
extern int32_t g_nGlobalVariables;
extern int32_t g_nInstanceVariables;
extern int32_t g_nLocalVariables;

// A list of owned names.
struct CVariableNameList {
    int32_t m_capacity = 0;
    int32_t m_count = 0;
    char** m_pNames = nullptr;
};

// Bit 0: the game data's bytecode chunks use the current record forms (format
// version above 14); the variable table and its names follow them.
extern uint32_t g_subFunctionsOption;

// Names of the game's declared globals (entry n has slot n) when the game data
// carries a compiled variable table; empty otherwise.
extern CVariableNameList g_VarNamesGlobal;
// Name of user slot 100,000 + n is entry n.
extern CVariableNameList g_VarNamesInstance;
// Name to slot. The keys are the names held by g_VarNamesInstance (or by the
// lookup's own list of extra names); the map does not own them.
extern CHashMap<const char*, int32_t>* g_instanceVarLookup;

// Set while the game's code is loaded: from the loading of its variable table
// (Code_Variable_Init, or the first resolution of an older-format table) until
// shutdown (FINALIZE_Code_Variable). While it is set, script errors raised on
// the main thread travel to the game's code as exceptions.
extern bool g_fGameCodeLoaded;

// Kinds of the debugger's variable lookup.
enum EVariableType : int32_t {
    eVT_Self = 0,
    eVT_Other = 1,
    eVT_Global = 2,
    eVT_Local = 3,
    eVT_Instance = 4,
};

// The variable table of the older game data format: the name of user slot
// 100,000 + n is entry n (owned copies).
extern char** VarNames;
extern int32_t VarNumb;

// Changes whenever a name already known may get another slot: the name table is
// made anew or emptied, or a name is entered with a given slot. A slot cached
// by name stays valid while this holds the value it had when it was looked up.
extern uint32_t g_variableNamesEpoch;

// Slot of the name, or -1; never creates. The object is not used.
int32_t Code_Variable_Find_Slot_From_Name(ZZObjectBase* obj, const char* name);
// Slot of the name, creating a new user slot for a name not yet known. The object is not used.
int32_t Code_Variable_FindAlloc_Slot_From_Name(ZZObjectBase* obj, const char* name);
// The slot stored for the name in the name map, or -1 (built-in names are not considered).
int32_t Code_Variable_Find_Slot_From_Local_Name(const char* name);

// Empties both name lists (their names are released), gives them storage for the
// given numbers of names and makes a new, empty name map. The local count is not used.
void Code_Variable_Init(int globalCapacity, int instanceCapacity, int localCount);
// The variable table loader's resolution: a declared global's index, else the
// slot of a known name, else a built-in variable's id, else a new user slot.
// The kind and id of the record do not influence the result.
int32_t Code_Variable_Find_Set(const char* name, int kind, int id);
// The older format's resolution: a built-in variable's id, else the name's entry
// in VarNames (appended when new) plus 100,000.
int32_t Code_Variable_Find(const char* name);
// The debugger's lookup: a built-in variable's id for a built-in name, else for
// kinds 0, 1, 2 and 4 the name's slot in the name map, else -1. Never creates.
int32_t New_Code_Variable_Find(const char* name, EVariableType kind);
// Enters a name with a given slot into the name map (replacing an entry of the same name).
void InsertToInstanceVarLookup(const char* name, int slot);
// The name of a slot (not owned by the caller): "<unknown variable>" or
// "<unknown built-in variable>" for slots that name nothing. The kind is not used.
const char* Code_Variable_Find_Name(int kind, int slot);
// Shutdown: releases the name lists, the older format's table and the name map,
// so that a following start-up begins from nothing.
void FINALIZE_Code_Variable();
