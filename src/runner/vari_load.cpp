/*
 * Resolves the variable names of the VARI chunk to slots and has the slot written into the code
 * that refers to them. Bit 0 of g_subFunctionsOption picks the layout: a 12-byte header with
 * 20-byte records, or bare 12-byte records. Both go through name check, slot lookup and patching
 * record by record, and stop at the first failure with the earlier records already patched.
 */
#include "runner/vari_load.h"

#include "runner/code_chunks.h"
#include "core/game_data.h"
#include "runner/game_file.h"
#include "core/variable_names.h"

#include <cstdio>
#include <cstring>


namespace {

constexpr int32_t kInstanceKindLocal = -6;

uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void UnresolvedVariable(const char* name) {
    char message[1024];
    std::snprintf(message, sizeof message, "Error on load\nUnable to find variable %s\n", name);
    Code_EndProcessOnLoadError(message);
}

}  // namespace

bool VARI_Load(uint8_t* payload, uint32_t size, uint8_t* base) {
    // Cleared first, so an early return does not leave the counts of a previous load.
    g_nGlobalVariables = 0;
    g_nInstanceVariables = 0;
    g_nLocalVariables = 0;
    // The older form's 12-byte records fit below 32 bytes too; only a chunk of
    // the current form that short holds no record.
    if ((g_subFunctionsOption & 1u) == 0) {
        OLD_VARI_Load(payload, size, base);
        return true;
    }
    if (size <= 31) {
        Code_Variable_Init(0, 0, 0);
        return false;
    }
    const uint32_t globals = ReadU32(payload);
    uint32_t instances = ReadU32(payload + 4);
    const uint32_t locals = ReadU32(payload + 8);
    if (instances == 0) instances = 2;
    // The counts size tables; none can exceed what the chunk could describe.
    if (globals > size || instances > size || locals > size) {
        GameFile_Fail("VARI: the variable counts %u, %u and %u are larger than the chunk", globals, instances, locals);
        return false;
    }
    g_nGlobalVariables = static_cast<int32_t>(globals);
    g_nInstanceVariables = static_cast<int32_t>(instances);
    g_nLocalVariables = static_cast<int32_t>(locals);
    // The table size is (size - 12) / 20 rounded up, written as (size + 7) / 20: 52 bytes give 59
    // / 20 = 2 records. The sum is done in 64 bits so that it cannot wrap.
    Code_Variable_Init(g_nGlobalVariables, static_cast<int>((static_cast<uint64_t>(size) + 7) / 20),
                       g_nLocalVariables);

    uint32_t index = 0;
    // size is at least 32 here and pos moves on only when 20 bytes remain, so the subtraction
    // cannot wrap.
    for (uint32_t pos = 12; size - pos >= 20; pos += 20, ++index) {
        const uint8_t* record = payload + pos;
        const uint32_t nameOffset = ReadU32(record);
        // A zero name offset ends the list before the chunk does.
        if (nameOffset == 0) break;
        const char* name = WadString(nameOffset);
        if (name == nullptr) {
            GameFile_Fail("VARI: the name of variable %u lies outside the game data", index);
            return false;
        }
        int32_t kind;
        int32_t id;
        std::memcpy(&kind, record + 4, 4);
        std::memcpy(&id, record + 8, 4);
        // Locals pass their id in place of the kind: kind -6 with id 3 looks up (3, 3), while kind
        // -5 with id 3 looks up (-5, 3).
        const int32_t slot = Code_Variable_Find_Set(name, kind == kInstanceKindLocal ? id : kind, id);
        if (slot < 0) {
            UnresolvedVariable(name);
            return false;
        }
        if (!PatchReferenceChain(RefChainForm::VariableCurrent, "VARI", name, ReadU32(record + 16),
                                 ReadU32(record + 12), slot))
            return false;
    }
    return true;
}

bool OLD_VARI_Load(uint8_t* payload, uint32_t size, uint8_t* /*base*/) {
    if (size % 12 != 0) {
        GameFile_Fail("VARI: the chunk's %u bytes are not a whole number of 12-byte records", size);
        return false;
    }
    for (uint32_t i = 0; i < size / 12; ++i) {
        const uint8_t* record = payload + 12 * i;
        const char* name = WadString(ReadU32(record));
        if (name == nullptr) {
            GameFile_Fail("VARI: the name of variable %u lies outside the game data", i);
            return false;
        }
        // This form has no kind or id, so the name alone decides the slot.
        const int32_t slot = Code_Variable_Find(name);
        if (slot < 0) {
            UnresolvedVariable(name);
            return false;
        }
        if (!PatchReferenceChain(RefChainForm::VariableOld, "VARI", name, ReadU32(record + 8), ReadU32(record + 4),
                                 slot))
            return false;
    }
    return true;
}
