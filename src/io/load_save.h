// The file areas as whole files: the bundle (read-only: the folder that holds the
// game file) and the save area, with whole-file reads, writes, tests and removal.
// Every name goes through the one resolver (file_paths.h); a refused name reads,
// writes, tests and removes nothing, and the reason goes to the debug console.
#pragma once

#include <cstddef>
#include <cstdint>

class IniFile;

// The bundle's folder with a trailing "/": $VELQOR_BUNDLE when set, else the
// current directory. Both texts are worked out at each call and stay valid until
// the next call on the same thread.
const char* sysGetFilePrePend();
// The save area's folder with a trailing "/": $XDG_DATA_HOME/<game name>/, else
// $HOME/.local/share/<game name>/.
const char* sysGetSavePrePend();

namespace LoadSave {
// Whether the bundle holds something of that name that can be opened for reading.
bool BundleFileExists(const char* name);
// The same in the save area (or the cache or temporary folder, for names there).
bool SaveFileExists(const char* name);
// The bundle path and the save-area path of a name: 0, or -1 with an empty
// destination when the name is refused or the path does not fit.
int _GetBundleFileName(char* out, int size, const char* name);
int _GetSaveFileName(char* out, int size, const char* name);
// Reads a whole file: a new block from the memory manager holding the bytes and
// one zero byte after them, with the length set; null when it cannot be read.
uint8_t* _ReadFile(const char* path, size_t* length);
uint8_t* ReadBundleFile(const char* name, size_t* length);
uint8_t* ReadSaveFile(const char* name, size_t* length);
// The save area's file when it exists there, else the bundle's.
uint8_t* ReadFile(const char* name, size_t* length);
// Writes a whole file into the save area, making its folders (0700); true when
// the file could be opened.
bool WriteFile(const char* name, const void* data, size_t length);
// Removes a file of the save area; true on success.
bool RemoveSaveFile(const char* name);
// Reads the bundle file and hands the block (null with size 0 when unreadable),
// its size and the user value to the callback, which owns the block. False, with
// nothing called, without a name or a callback.
bool ReadBundleFileAsync(const char* name, void (*callback)(uint8_t* data, size_t size, void* user), void* user);
// The file layer's options-file keys (none).
void SetUp(IniFile* ini);
}  // namespace LoadSave
