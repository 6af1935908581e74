// The variable chunk (VARI): every variable name the code uses, with the places
// that use it, and the variable counts of the loaded game.
#pragma once

#include "core/variable_names.h"

#include <cstdint>


// Called by the pre-scan: resolves each name to its slot and writes the slot
// into every reference. A chunk of 31 bytes or less leaves the variable tables
// empty and answers false. An unresolvable name is reported and ends the process.
bool VARI_Load(uint8_t* payload, uint32_t size, uint8_t* base);
// The older form: 12-byte records {name offset, reference count, first reference}.
bool OLD_VARI_Load(uint8_t* payload, uint32_t size, uint8_t* base);
