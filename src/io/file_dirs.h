// The directories of the running program that scripts may read: the temporary
// and cache areas and the executable's path.
#pragma once

// The temporary and the cache directory paths, or null while the game has none.
// Neither area is set up yet, so both answer null.
const char* File_TempDir();
const char* File_CacheDir();
// The path of the running executable, kept after the first call; the empty text
// when it cannot be found.
const char* GetExeName();
