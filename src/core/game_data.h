// The loaded game data as the virtual machine reads it: the file image, the code
// and string tables inside it, and the debug file's tables.
//
// The loader fills these while it reads the chunks. The tables themselves lie
// inside the image and have been checked to fit; the offsets they hold were
// taken from the image, so readers check each one against the image's length
// before they use it.
#pragma once

#include "core/variable_names.h"

#include <cstddef>
#include <string>
#include <cstdint>

// The game file image in memory and its length in bytes; null / 0 before a load.
// The pre-scan publishes them; g_pWADEndAddress is the image start plus its length.
// The game file's full path (owned), once found.
extern char* g_pGameFileName;
extern uint8_t* g_pWADBaseAddress;
extern uint8_t* g_pWADEndAddress;
extern size_t g_nWADFileLength;
// True when the address lies inside the loaded game data (both ends included);
// such memory is never freed by its users.
bool MemoryInWad(const void* address);
// True when the n bytes at the offset from the image start lie inside the image.
bool WadRangeValid(uint64_t offset, uint64_t n);

// The zero-terminated text at an offset of the image, or null when the offset is
// 0 or the text does not end inside the image.
const char* WadString(uint64_t offset);

// The game's code is bytecode: set when the game data has a CODE chunk.
extern bool g_fCompiledToVM;
// Code records: one u32 offset from the image start per code index (0 = no record).
extern uint32_t* g_ppZZCode;
extern int32_t g_nZZCode;
// Constant strings: one u32 offset per string id of a u32 length followed by the text.
extern uint32_t* g_ppZZString;
extern int32_t g_nZZStrings;

// The debug file image, when one was loaded, and its tables (u32 offsets into it).
extern uint8_t* g_pDEBUGBaseAddress;
extern size_t g_nDEBUGFileLength;
// Source texts, one offset per code index.
extern uint32_t* g_ppDebugScript;
extern int32_t g_nDebugScript;
// Debug line blocks: per code index an i32 index into g_ppDebugInfo (negative:
// none), and the offsets of the blocks themselves.
extern int32_t* g_pDebugInfoIndex;
extern int32_t g_nDebugInfoIndex;
extern uint32_t* g_ppDebugInfo;
extern int32_t g_nDebugInfo;
// Instance names.
extern uint32_t* g_ppDebugInstNames;
extern int32_t g_DebugInstNameCount;

// The debug line block {u32 count, count u32 words} of a code index, or null when
// there is none or it does not fit in the debug file.
const uint32_t* GetDebugInfo(int codeIndex);
// The source text of a code index from the debug file, or null.
const char* GetDebugScript(int codeIndex);
// Forgets the debug companion's tables (the file itself is its owner's).
void GameData_ClearDebugTables();
// Forgets every table of the game image and of the debug file (the images
// themselves are released by their owner).
void GameData_ClearTables();

// ---- load failures ----
// Records a failure of this load without logging it (the first message is kept).
void GameFile_MarkFailed(const std::string& message);
// Records a failure of this load: logs it on the debug console and keeps the
// first message for the report shown when the load fails.
void GameFile_Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool GameFile_Failed();
// The first failure's message, or "" when none.
const char* GameFile_FailureMessage();
void GameFile_ResetFailures();
