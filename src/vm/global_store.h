// The global variable store: the game's globals are the variables of the global
// object g_pGlobal, keyed by the same slots as instance variables; beside them
// the declared-global flags, and the globals section of a saved game.
#pragma once

#include "core/value.h"

#include <cstdint>

class IBuffer;

// Byte n holds the declared flag (bit 0) of user slot 100,000 + n.
struct CGlobalDeclared {
    int32_t m_length = 0;
    uint8_t* m_pFlags = nullptr;
};
extern CGlobalDeclared globdecl;

// Once per game start, after the game data is loaded: 10,000 zeroed flags.
void Variable_Global_Init();
// Whether the slot is a declared global; false for built-in and negative ids and
// for slots beyond the flags.
bool Variable_Global_Declared(int slot);
// Releases the flags (length 0).
void Variable_Global_Free();

// Writes a global (creating it). A global written for the first time gets the
// property flags 7; a later write keeps the cell's flags. A null value deletes
// the global (its cell is left unset). Nothing is written while the global
// object has no variables. Always true.
bool Variable_Global_SetVar(int slot, int arrayIndex, RValue* value);
// Reads a global into the result, creating it unset when it does not exist yet.
// flagA and flagB are the flags of GET_RValue; with flagA a global that is not
// an array becomes an empty array first. An unset global whose name is a
// built-in function's reads as a method value of that function. False when the
// global object has no variables or the read failed.
bool Variable_Global_GetVar(int slot, int arrayIndex, RValue* result, bool flagA, bool flagB);

// The globals section of a saved game: the global count of the variable table,
// the declared flags, then every variable of the global object (slot, value).
void Variable_Global_Serialise(IBuffer* buffer);
// Reads the section back. False, with "Save game format has changed" raised and
// nothing changed, for a save of another global count or a section whose counts
// the bytes do not hold. A save of another variable count raises the same error
// and is restored anyway when the error returns. Struct and accessor values are
// restored only when restoreObjects is set.
bool Variable_Global_DeSerialise(IBuffer* buffer, bool restoreObjects);
