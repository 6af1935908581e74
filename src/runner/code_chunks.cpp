/*
 * Checks the bytecode in the loaded game data and patches it in place before it runs.
 * Code_CheckChunk validates the entries, Code_Patch rewrites old instruction words, and the FUNC
 * loaders resolve each function name to an id and write it along the chain of that function's
 * references. CodeChunks_SetRegion has to come before any chain is patched, since it sets the
 * bounds and clears the flags that detect loops. Bit 0 of g_subFunctionsOption selects between the
 * current and the old layout.
 */
#include "runner/code_chunks.h"

#include "core/console.h"
#include "core/game_data.h"
#include "runner/game_file.h"
#include "core/run_state.h"
#include "vm/error.h"
#include "vm/exception.h"
#include "vm/exception_report.h"
#include "vm/function_registry.h"
#include "vm/vm_buffer.h"

#include <cstdio>
#include <cstring>
#include <vector>

const uint8_t g_o2nIns[32] = {
    0x00, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13,
    0x14, 0x15, 0x15, 0x15, 0x15, 0x15, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1F,
};

namespace {

// Offsets from the game data's base address; the end is exclusive.
uint64_t s_codeStart = 0;
uint64_t s_codeEnd = 0;
// One flag per code word: the word has been patched by a chain this load.
std::vector<uint8_t> s_patched;

// Copying through memcpy allows any alignment; the bytes are taken in the machine's own order.
uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void WriteU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Compares n with the space left instead of adding it to the offset, so a huge n cannot wrap
// around and pass.
bool InCode(int64_t offset, uint64_t n) {
    return offset >= 0 && static_cast<uint64_t>(offset) >= s_codeStart && static_cast<uint64_t>(offset) <= s_codeEnd &&
           n <= s_codeEnd - static_cast<uint64_t>(offset);
}

bool CurrentForm() { return (g_subFunctionsOption & 1u) != 0; }

}  // namespace

void CodeChunks_SetRegion(uint64_t start, uint64_t end) {
    s_codeStart = start;
    // An end before the start gives an empty region, in which every reference is refused.
    s_codeEnd = end >= start ? end : start;
    s_patched.assign(static_cast<size_t>((s_codeEnd - s_codeStart) / 4), 0);
}

void CodeChunks_Reset() {
    s_codeStart = 0;
    s_codeEnd = 0;
    // Swapping with an empty vector gives the memory back, which clear would not do.
    std::vector<uint8_t>().swap(s_patched);
}

uint64_t CodeChunks_RegionStart() { return s_codeStart; }
uint64_t CodeChunks_RegionEnd() { return s_codeEnd; }

// Walks a linked chain: until it is patched, each operand holds the signed distance to the next
// reference. That distance is read first and then overwritten with the id. The count ends the
// walk, not a marker in the data. On failure the references patched so far stay patched, so the
// load must not go on.
bool PatchReferenceChain(RefChainForm form, const char* chunk, const char* name, uint32_t first, uint32_t count,
                         int32_t id) {
    uint8_t* base = g_pWADBaseAddress;
    int64_t o = first;
    for (uint32_t k = 0; k < count; ++k) {
        // The offsets of FunctionCurrent point at the operand itself; those of the other forms
        // point at the instruction word 4 bytes before it.
        const int64_t operand = form == RefChainForm::FunctionCurrent ? o : o + 4;
        // The instruction word before the operand is read too (or patched around).
        if (!InCode(operand - 4, 8) || ((operand - static_cast<int64_t>(s_codeStart)) & 3) != 0) {
            GameFile_Fail("%s: reference %u of '%s' at offset %lld lies outside the code", chunk, k, name,
                          static_cast<long long>(o));
            return false;
        }
        const size_t word = static_cast<size_t>((static_cast<uint64_t>(operand) - s_codeStart) / 4);
        // A patched word holds an id and no longer a distance, so following it again would send
        // the walk to a meaningless place.
        if (s_patched[word] != 0) {
            GameFile_Fail("%s: the references of '%s' loop or run into another chain at offset %lld", chunk, name,
                          static_cast<long long>(o));
            return false;
        }
        s_patched[word] = 1;
        uint8_t* p = base + operand;
        const uint32_t w = ReadU32(p);
        int64_t distance = 0;
        switch (form) {
        case RefChainForm::VariableCurrent:
            // Sign-extends the low 28 bits: 0xA0000010 gives 16 and 0x0FFFFFF0 gives -16. The
            // write keeps the top 5 bits of the word and puts the id in the other 27.
            distance = static_cast<int32_t>(w << 4) >> 4;
            WriteU32(p, (w & 0xF8000000u) | (static_cast<uint32_t>(id) & 0x07FFFFFFu));
            break;
        case RefChainForm::VariableOld:
            // The same step with a 29-bit distance.
            distance = static_cast<int32_t>(w << 3) >> 3;
            WriteU32(p, (w & 0xF8000000u) | (static_cast<uint32_t>(id) & 0x07FFFFFFu));
            break;
        case RefChainForm::FunctionCurrent: {
            distance = static_cast<int32_t>(w);
            const uint32_t instruction = ReadU32(p - 4);
            uint32_t patched = static_cast<uint32_t>(id);
            // The instruction before the operand decides whether the id also carries the bits
            // 0x05000000.
            if ((instruction & 0xFFFFu) == 0xFFF5u) patched |= 0x05000000u;
            WriteU32(p, patched);
            break;
        }
        case RefChainForm::FunctionOld:
            distance = static_cast<int32_t>(w);
            WriteU32(p, static_cast<uint32_t>(id));
            break;
        }
        // The distance may be negative. The 64-bit sum cannot wrap, and the next pass checks it
        // against the region.
        o += distance;
    }
    return true;
}

// Swaps the five opcode bits through g_o2nIns and keeps the rest. Where the new opcode is 0x15,
// the old top byte less 0x10 also goes into bits 8 to 15: 0x11000000 becomes 0x15000100.
uint32_t Code_TranslateOldWord(uint32_t word) {
    const uint32_t oldOpcode = (word >> 24) & 0x1Fu;
    const uint32_t newOpcode = g_o2nIns[oldOpcode];
    uint32_t translated = (word & ~0x1F000000u) | (newOpcode << 24);
    if (newOpcode == 0x15) {
        const uint32_t kind = ((word >> 24) & 0xFFu) - 0x10u;
        translated &= ~(0x0000FF00u | 0x02000000u | 0x08000000u);
        translated |= (kind & 0xFFu) << 8;
    }
    return translated;
}

// Works on the old layout only, where a record is a name offset, a length and then the code
// itself. Returns true in each case; entries with a bad range are passed over.
bool Code_Patch(uint8_t* payload, uint32_t size, uint8_t* base) {
    if (CurrentForm() || size < 4) return true;
    const uint32_t count = ReadU32(payload);
    if (count > (size - 4) / 4) return true;  // refused by the pre-scan already
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = ReadU32(payload + 4 + 4 * i);
        if (offset == 0 || !WadRangeValid(offset, 8)) continue;
        const uint32_t length = ReadU32(base + offset + 4);
        if (!WadRangeValid(offset + 8ull, length)) continue;
        uint8_t* code = base + offset + 8;
        uint64_t pos = 0;
        while (pos + 4 <= length) {
            const uint32_t word = ReadU32(code + pos);
            WriteU32(code + pos, Code_TranslateOldWord(word));
            pos += 4;
            // Bit 30 marks an operand after the instruction. Its size comes from bits 16 to 19 of
            // the untranslated word, and it is skipped because operand data must not be translated
            // as an opcode.
            if ((word & 0x40000000u) != 0) pos += static_cast<uint64_t>(ParamSize(static_cast<int>((word >> 16) & 0xFu)));
        }
    }
    return true;
}

void Code_EndProcessOnLoadError(const char* message) {
    // A load that has failed already ends as a failed load; the name that did not
    // resolve is then most likely part of the same damage.
    const bool failedBefore = GameFile_Failed();
    ZZErrorReported(message);
    GameFile_Fail("%s", message);
    // If the process is not ended here, control returns, so callers must still report failure.
    if (!failedBefore) g_pfnProcessExit(1);
}

namespace {

// A record is three words: name offset, reference count, first reference. The call below passes
// the last two in the opposite order.
bool PatchFunctionRecord(const uint8_t* record, RefChainForm form, uint32_t index) {
    const uint32_t nameOffset = ReadU32(record);
    const char* name = WadString(nameOffset);
    if (name == nullptr) {
        GameFile_Fail("FUNC: the name of function %u lies outside the game data", index);
        return false;
    }
    int id = -1;
    if (!Code_Function_Find(name, &id) || id < 0) {
        char message[1024];
        std::snprintf(message, sizeof message, "Error on load\nUnable to find function %s\n", name);
        Code_EndProcessOnLoadError(message);
        return false;
    }
    return PatchReferenceChain(form, "FUNC", name, ReadU32(record + 8), ReadU32(record + 4), id);
}

}  // namespace

bool FUNC_Load(uint8_t* payload, uint32_t size, uint8_t* base) {
    if (!CurrentForm()) return OLD_FUNC_Load(payload, size, base);
    if (size < 4) {
        GameFile_Fail("FUNC: the chunk holds %u bytes, too few for its count", size);
        return false;
    }
    const uint32_t count = ReadU32(payload);
    // Dividing the space avoids the overflow that multiplying the count could cause: 28 bytes hold
    // a count and at most (28 - 4) / 12 = 2 records.
    if (count > (size - 4) / 12) {
        GameFile_Fail("FUNC: %u function records do not fit in the chunk's %u bytes", count, size);
        return false;
    }
    for (uint32_t i = 0; i < count; ++i)
        if (!PatchFunctionRecord(payload + 4 + 12 * i, RefChainForm::FunctionCurrent, i)) return false;
    return true;
}

// The old chunk has no count, so its size gives the number of records: 36 bytes are 3.
bool OLD_FUNC_Load(uint8_t* payload, uint32_t size, uint8_t* /*base*/) {
    if (size % 12 != 0) {
        GameFile_Fail("FUNC: the chunk's %u bytes are not a whole number of 12-byte records", size);
        return false;
    }
    for (uint32_t i = 0; i < size / 12; ++i)
        if (!PatchFunctionRecord(payload + 12 * i, RefChainForm::FunctionOld, i)) return false;
    return true;
}

// Only reads. It stops at the first bad entry, so that later steps can follow the entry offsets;
// an offset of 0 marks an entry without a record and is skipped.
bool Code_CheckChunk(uint8_t* payload, uint32_t size, uint8_t* base) {
    const uint64_t start = static_cast<uint64_t>(payload - base);
    const uint64_t end = start + size;
    if (size < 4) {
        GameFile_Fail("CODE: the chunk holds %u bytes, too few for its count", size);
        return false;
    }
    if ((start & 3u) != 0) {
        GameFile_Fail("CODE: the chunk does not start on a 4-byte boundary");
        return false;
    }
    const uint32_t count = ReadU32(payload);
    if (count > (size - 4) / 4) {
        GameFile_Fail("CODE: %u code entries do not fit in the chunk's %u bytes", count, size);
        return false;
    }
    const bool current = CurrentForm();
    auto inChunk = [&](int64_t offset, uint64_t n) {
        return offset >= 0 && static_cast<uint64_t>(offset) >= start && static_cast<uint64_t>(offset) <= end &&
               n <= end - static_cast<uint64_t>(offset);
    };
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = ReadU32(payload + 4 + 4 * i);
        if (offset == 0) continue;
        // A current record has 20 bytes, an old one an 8-byte header followed directly by its
        // code.
        if (!inChunk(offset, current ? 20 : 8)) {
            GameFile_Fail("CODE: the record of code entry %u lies outside the chunk", i);
            return false;
        }
        const uint8_t* record = base + offset;
        const uint32_t nameOffset = ReadU32(record);
        if (nameOffset != 0 && WadString(nameOffset) == nullptr) {
            GameFile_Fail("CODE: the name of code entry %u lies outside the game data", i);
            return false;
        }
        const uint32_t length = ReadU32(record + 4);
        int64_t code = static_cast<int64_t>(offset) + 8;
        if (current) {
            int32_t relative;
            std::memcpy(&relative, record + 12, 4);
            // The signed distance counts from its own field at offset + 12: a record at 1000 with
            // -200 has its code at 812.
            code = static_cast<int64_t>(offset) + 12 + relative;
            // The last word is a start position within the code; being equal to the length is
            // allowed.
            if (ReadU32(record + 16) > length) {
                GameFile_Fail("CODE: code entry %u starts past the end of its code", i);
                return false;
            }
        }
        // Alignment is measured from the chunk's start, which was checked above to lie on a 4-byte
        // boundary.
        if (length > 0x7FFFFFFFu || !inChunk(code, length) || ((code - static_cast<int64_t>(start)) & 3) != 0) {
            GameFile_Fail("CODE: the code of entry %u lies outside the chunk", i);
            return false;
        }
    }
    return true;
}
