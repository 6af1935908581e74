// The folders of the running program: the temporary and cache areas, the
// executable's path, folder creation and the pieces of file names.
#pragma once

#include <cstdint>

// The game's name as the areas use it: the project name from the game data, or
// "Velqor" before a game is loaded.
const char* File_GameName();

// Start-up: makes the game's temporary folder (0700, a unique name under the
// system's temporary folder, $TMPDIR when set).
void MakeTempDir();
// The temporary folder ending in '/', or null when it could not be made.
const char* File_TempDir();
// The cache folder's path ($XDG_CACHE_HOME, else ~/.cache, then the game's name
// and the runtime's folder), without making it; null when there is no home.
const char* File_CacheDirPath();
// Forgets the cache folder's path, so that the next use works it out again from
// the environment and the game's name.
void File_ForgetCacheDir();
// The cache folder, made on first use; null when it cannot be made.
const char* File_CacheDir();
// The path of the running executable, kept after the first call; the empty text
// when it cannot be found.
const char* GetExeName();

// Makes the folder and its missing parents, each 0700; true when it exists afterwards.
bool ForceDirectories(const char* path);
// Makes the folders of a file path that do not exist yet.
bool EnsureDirectoryIsCreated(const char* filePath);
// Pieces of a file name, new blocks of the memory manager that the caller frees:
// the whole name (no drives here); the part after the last '/' or '\'; the part
// from the last '.' on (empty when none).
char* ExtractFileDrive(const char* name);
char* ExtractFileName(const char* name);
char* ExtractFileExt(const char* name);
