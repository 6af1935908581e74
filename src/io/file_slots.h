// Files that scripts hold open by number: 31 binary and 31 text slots over the
// emulated files, the file-name search state, the one open INI file and the
// launch parameters.
#pragma once

#include "io/zz_file.h"

#include <cstdint>
#include <string>
#include <vector>

class IniFile;

constexpr int kFileSlots = 32;  // slot 0 is never used

struct BinFileSlot {
    char* name = nullptr;  // the full path the file was opened at
    int32_t mode = 0;      // 0 read, 1 write, 2 read and write
    _ZZFILE* file = nullptr;
};
struct TextFileSlot {
    char* name = nullptr;
    _ZZFILE* file = nullptr;
};

extern BinFileSlot binfiles[kFileSlots];
extern uint8_t bfilestatus[kFileSlots];
extern TextFileSlot textfiles[kFileSlots];
extern int32_t filestatus[kFileSlots];  // 0 free, 1 reading, 2 writing

struct zzFindData {
    int32_t position = 0;
    std::vector<std::string> names;
    // Adds a name unless it is "." or ".." or already present.
    void AddFile(const char* name);
};
extern zzFindData g_zzFindData;
extern bool g_zzFindHasResults;

extern IniFile* g_IniFile;

// The launch parameters, installed by the layer that reads the command line.
extern int32_t (*g_pfnParamCount)();
extern const char* (*g_pfnParamString)(int32_t n);
int ParamCount();
// out receives a new copy of argument n (ZZStrFree), or null.
void ParamStr(const char*& out, int n);

// Fills the search state from the two masks (save area first); attributes unused.
void CreateFindData(zzFindData* data, const char* saveMask, const char* bundleMask, double attributes);
int ZZGetFileAttributes(const char* name);
void ZZVQL_ini_open(const char* name);
void ZZVQL_ini_open_from_string(const char* text);
// Writes the open INI back (when changed), deletes it and gives its text.
std::string CloseIni();
// Shutdown: closes the binary slots (written back when writable).
void FINALIZE_FileSlots();
