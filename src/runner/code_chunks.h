// The bytecode chunks: the code entries (CODE), the call sites of functions
// (FUNC) and the reference chains through which both the variable chunk (VARI,
// runner/vari_load.h) and FUNC write this run's ids into the code.
#pragma once

#include <cstdint>

// Old opcode (bits 24-28 of a word in the older format) to current opcode.
extern const uint8_t g_o2nIns[32];

// The part of the image that holds code: the CODE chunk's payload, as offsets
// from the image start. Every reference a chain patches must lie inside it.
void CodeChunks_SetRegion(uint64_t start, uint64_t end);
// Forgets the region and which words the chains have patched (start of a load,
// end of a run).
void CodeChunks_Reset();
// The region, as offsets from the image start; both 0 when the game has no code.
uint64_t CodeChunks_RegionStart();
uint64_t CodeChunks_RegionEnd();

// The four places a reference chain can run through.
enum class RefChainForm {
    VariableCurrent,  // operand at o + 4, next at o + bits 0-27 (sign-extended)
    VariableOld,      // operand at o + 4, next at o + bits 0-28 (sign-extended)
    FunctionCurrent,  // operand at o, next at o + the operand
    FunctionOld,      // operand at o + 4, next at o + the operand
};

// Walks `count` references from the image offset `first` and writes the id into
// each operand as the form says. A reference outside the code region, off a word
// boundary, or at a word some chain has patched already (a chain that loops or
// runs into another) fails the load with a message naming the chunk and the name,
// and the walk stops; the result is then false.
bool PatchReferenceChain(RefChainForm form, const char* chunk, const char* name, uint32_t first, uint32_t count,
                         int32_t id);

// Called by the chunk loop for CODE: translates the opcodes of the older format
// in place (the current format needs nothing). The records have been checked by
// the pre-scan.
bool Code_Patch(uint8_t* payload, uint32_t size, uint8_t* base);
// Translates one instruction word of the older format to the current numbering.
uint32_t Code_TranslateOldWord(uint32_t word);

// Called by the chunk loop for FUNC: resolves every function name and writes its
// id into the call sites. An unknown name is reported and ends the process.
bool FUNC_Load(uint8_t* payload, uint32_t size, uint8_t* base);
bool OLD_FUNC_Load(uint8_t* payload, uint32_t size, uint8_t* base);

// The pre-scan's check of the CODE chunk: the entry table fits, and every record,
// name and block of code lies inside the chunk. False (with the load failed)
// otherwise.
bool Code_CheckChunk(uint8_t* payload, uint32_t size, uint8_t* base);

// Reports a load error through the error display (never thrown), fails the load
// and ends the process with status 1 (unless the load had failed already).
void Code_EndProcessOnLoadError(const char* message);
