/*
 * Keeps the location and tables of the loaded game data and of its debug data, and turns offsets
 * in them into pointers only after checking them against the file length. Lookups answer null for
 * a bad index or offset instead of raising an error. Loading failures are collected separately:
 * the first message is kept until GameFile_ResetFailures.
 */
#include "core/game_data.h"

#include "core/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

char* g_pGameFileName = nullptr;
uint8_t* g_pWADBaseAddress = nullptr;
uint8_t* g_pWADEndAddress = nullptr;
size_t g_nWADFileLength = 0;
bool g_fCompiledToVM = false;
uint32_t* g_ppZZCode = nullptr;
int32_t g_nZZCode = 0;
uint32_t* g_ppZZString = nullptr;
int32_t g_nZZStrings = 0;
uint8_t* g_pDEBUGBaseAddress = nullptr;
size_t g_nDEBUGFileLength = 0;
uint32_t* g_ppDebugScript = nullptr;
int32_t g_nDebugScript = 0;
int32_t* g_pDebugInfoIndex = nullptr;
int32_t g_nDebugInfoIndex = 0;
uint32_t* g_ppDebugInfo = nullptr;
int32_t g_nDebugInfo = 0;
uint32_t* g_ppDebugInstNames = nullptr;
int32_t g_DebugInstNameCount = 0;

bool MemoryInWad(const void* address) {
    if (g_pWADBaseAddress == nullptr || address == nullptr) return false;
    auto a = reinterpret_cast<uintptr_t>(address);
    auto base = reinterpret_cast<uintptr_t>(g_pWADBaseAddress);
    return a >= base && a - base <= g_nWADFileLength;
}

bool WadRangeValid(uint64_t offset, uint64_t n) {
    // Testing offset first keeps the subtraction from going below zero, and avoids a sum that
    // could wrap. With a length of 100, offset 90 accepts 10 bytes and refuses 11.
    return g_pWADBaseAddress != nullptr && offset <= g_nWADFileLength && n <= g_nWADFileLength - offset;
}

const char* WadString(uint64_t offset) {
    if (offset == 0 || !WadRangeValid(offset, 1)) return nullptr;
    const char* text = reinterpret_cast<const char*>(g_pWADBaseAddress + offset);
    // The terminator must lie inside the file, or a reader of the text would run past its end.
    if (std::memchr(text, '\0', g_nWADFileLength - offset) == nullptr) return nullptr;
    return text;
}

namespace {

bool DebugRangeValid(uint64_t offset, uint64_t n) {
    return g_pDEBUGBaseAddress != nullptr && offset <= g_nDEBUGFileLength && n <= g_nDEBUGFileLength - offset;
}

}  // namespace

// Goes from code index to record number, then to an offset in the debug data. The result points at
// a count word, followed by that many 32-bit words.
const uint32_t* GetDebugInfo(int codeIndex) {
    if (g_pDebugInfoIndex == nullptr || g_ppDebugInfo == nullptr) return nullptr;
    if (codeIndex < 0 || codeIndex >= g_nDebugInfoIndex) return nullptr;
    int32_t record;
    // Copying the bytes works even when the table is not 4-byte aligned.
    std::memcpy(&record, &g_pDebugInfoIndex[codeIndex], 4);
    if (record < 0 || record >= g_nDebugInfo) return nullptr;
    uint32_t offset;
    std::memcpy(&offset, &g_ppDebugInfo[record], 4);
    // The offset must be a multiple of 4 because the caller receives a pointer to 32-bit words.
    if (offset == 0 || (offset & 3u) != 0 || !DebugRangeValid(offset, 4)) return nullptr;
    uint32_t count;
    std::memcpy(&count, g_pDEBUGBaseAddress + offset, 4);
    // Both operands are 64-bit, so a huge count cannot wrap round to a small size and pass.
    if (!DebugRangeValid(offset + 4ull, static_cast<uint64_t>(count) * 4)) return nullptr;
    return reinterpret_cast<const uint32_t*>(g_pDEBUGBaseAddress + offset);
}

const char* GetDebugScript(int codeIndex) {
    if (g_ppDebugScript == nullptr || codeIndex < 0 || codeIndex >= g_nDebugScript) return nullptr;
    uint32_t offset;
    std::memcpy(&offset, &g_ppDebugScript[codeIndex], 4);
    if (offset == 0 || !DebugRangeValid(offset, 1)) return nullptr;
    const char* text = reinterpret_cast<const char*>(g_pDEBUGBaseAddress + offset);
    // The text must end inside the file.
    if (memchr(text, '\0', g_nDEBUGFileLength - offset) == nullptr) return nullptr;
    return text;
}

void GameData_ClearDebugTables() {
    g_pDEBUGBaseAddress = nullptr;
    g_nDEBUGFileLength = 0;
    g_ppDebugScript = nullptr;
    g_nDebugScript = 0;
    g_pDebugInfoIndex = nullptr;
    g_nDebugInfoIndex = 0;
    g_ppDebugInfo = nullptr;
    g_nDebugInfo = 0;
    g_ppDebugInstNames = nullptr;
    g_DebugInstNameCount = 0;
}

// Only the pointers are dropped and nothing is freed. The file name and the failure state stay as
// they are.
void GameData_ClearTables() {
    g_pWADBaseAddress = nullptr;
    g_pWADEndAddress = nullptr;
    g_nWADFileLength = 0;
    g_fCompiledToVM = false;
    g_subFunctionsOption = 0;
    g_ppZZCode = nullptr;
    g_nZZCode = 0;
    g_ppZZString = nullptr;
    g_nZZStrings = 0;
    GameData_ClearDebugTables();
}

// ---- failures ----

namespace {
bool s_failed = false;
std::string s_firstFailure;
}  // namespace

void GameFile_MarkFailed(const std::string& message) {
    // Later failures leave the text alone, since they often follow from the first.
    if (!s_failed) s_firstFailure = message;
    s_failed = true;
}

void GameFile_Fail(const char* format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    dbg_csol->Output("Game data error: %s\n", message);
    GameFile_MarkFailed(message);
}

bool GameFile_Failed() { return s_failed; }
// The pointer belongs to the stored string, so copy the text if it must outlast a reset. It is
// empty when nothing has failed.
const char* GameFile_FailureMessage() { return s_firstFailure.c_str(); }

void GameFile_ResetFailures() {
    s_failed = false;
    s_firstFailure.clear();
}
