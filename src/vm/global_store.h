// The global variable store: the declared-global flags kept beside the global
// object, whose variable map holds the globals themselves.
#pragma once

#include <cstdint>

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
