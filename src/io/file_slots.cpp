/*
 * Keeps as plain globals, without a lock, what scripts hold open between calls, and clears it at
 * shutdown. One INI file is open at a time: both open functions go through CloseIni, which writes
 * a changed one back, whereas the shutdown deletes it unwritten. Launch parameters come through
 * two function pointers that start as null.
 */
#include "io/file_slots.h"

#include "core/ref_string.h"
#include "io/file_dirs.h"
#include "io/ini_file.h"

#include <glob.h>

#include <cstring>

BinFileSlot binfiles[kFileSlots];
uint8_t bfilestatus[kFileSlots];
TextFileSlot textfiles[kFileSlots];
int32_t filestatus[kFileSlots];
zzFindData g_zzFindData;
bool g_zzFindHasResults = false;
IniFile* g_IniFile = nullptr;
int32_t (*g_pfnParamCount)() = nullptr;
const char* (*g_pfnParamString)(int32_t n) = nullptr;

void zzFindData::AddFile(const char* name) {
    if (name == nullptr || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return;
    // The save mask is searched first, so a name found in both areas is listed once, at its save
    // position.
    for (const std::string& n : names)
        if (n == name) return;
    names.emplace_back(name);
}

int ParamCount() { return g_pfnParamCount != nullptr ? g_pfnParamCount() : 0; }

// The copy belongs to the caller. An argument number out of range gives null, while a null
// argument within range gives an empty copy.
void ParamStr(const char*& out, int n) {
    out = nullptr;
    if (n < 0 || n >= ParamCount() || g_pfnParamString == nullptr) return;
    const char* s = g_pfnParamString(n);
    out = ZZStrDup(s != nullptr ? s : "");
}


void CreateFindData(zzFindData* data, const char* saveMask, const char* bundleMask, double /*attributes*/) {
    for (const char* mask : {saveMask, bundleMask}) {
        if (mask == nullptr || mask[0] == '\0') continue;
        glob_t g{};
        // glob returns non-zero when nothing matches too, which simply adds no names.
        if (glob(mask, 0, nullptr, &g) == 0) {
            for (size_t i = 0; i < g.gl_pathc; ++i) {
                const char* match = g.gl_pathv[i];
                const char* slash = std::strrchr(match, '/');
                // Linux file names are stored as written: already composed.
                data->AddFile(slash != nullptr ? slash + 1 : match);
            }
        }
        globfree(&g);
    }
}

int ZZGetFileAttributes(const char* /*name*/) { return 0; }

std::string CloseIni() {
    if (g_IniFile == nullptr) return std::string();
    std::string text = g_IniFile->WriteIniFile(true);
    delete g_IniFile;
    g_IniFile = nullptr;
    return text;
}

void ZZVQL_ini_open(const char* name) {
    CloseIni();
    g_IniFile = new IniFile(name, false, false);
    // The result is not needed: with no file to read, the INI starts empty and keeps its name for
    // a later write.
    g_IniFile->ReadIniFile();
}

void ZZVQL_ini_open_from_string(const char* text) {
    CloseIni();
    // This INI has no name, so CloseIni gives its text but writes no file.
    g_IniFile = new IniFile();
    g_IniFile->SetText(text != nullptr ? text : "");
}

void FINALIZE_FileSlots() {
    for (int i = 1; i < kFileSlots; ++i) {
        if (bfilestatus[i] == 1 && binfiles[i].file != nullptr) LoadSave::fclose(binfiles[i].file);
        binfiles[i].file = nullptr;
        ZZStrFree(binfiles[i].name);
        binfiles[i].name = nullptr;
        bfilestatus[i] = 0;
        // Text files of a finished run are not written back; their memory goes.
        if (textfiles[i].file != nullptr) {
            textfiles[i].file->bWriteBack = false;
            LoadSave::fclose(textfiles[i].file);
        }
        textfiles[i].file = nullptr;
        ZZStrFree(textfiles[i].name);
        textfiles[i].name = nullptr;
        filestatus[i] = 0;
    }
    g_zzFindData = zzFindData{};
    g_zzFindHasResults = false;
    delete g_IniFile;
    g_IniFile = nullptr;
}
