// The file areas: the bundle (read-only: the folder that holds games/) and the
// save area, with whole-file reads.
#pragma once

#include <cstddef>
#include <cstdint>

class IniFile;

// The bundle's folder with a trailing "/": $VELQOR_BUNDLE when set, else the
// current directory. Worked out once per process.
const char* sysGetFilePrePend();
// The save area's folder with a trailing "/": $XDG_DATA_HOME/velqor/, else
// $HOME/.local/share/velqor/. Worked out once per process.
const char* sysGetSavePrePend();

namespace LoadSave {
// Whether the bundle holds a readable file of that name (backslashes read as "/").
// Absolute names and names that climb out with ".." are never in the bundle.
bool BundleFileExists(const char* name);
// The bundle path and the save-area path of a name, cut to the buffer's size.
void _GetBundleFileName(char* out, int size, const char* name);
void _GetSaveFileName(char* out, int size, const char* name);
// Reads a whole file: a new block from the memory manager holding the bytes and
// one zero byte after them, with the length set; null when it cannot be read.
uint8_t* ReadBundleFile(const char* name, size_t* length);
uint8_t* ReadSaveFile(const char* name, size_t* length);
uint8_t* _ReadFile(const char* path, size_t* length);
// The file layer's options-file keys (none).
void SetUp(IniFile* ini);
}  // namespace LoadSave
