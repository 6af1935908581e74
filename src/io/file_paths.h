// The one resolver of file names that games give. A name resolves only inside
// the bundle (read-only), the save area, the cache or the temporary folder:
// relative names land in the save area (reads may fall back to the bundle);
// absolute names must lie inside one of the four areas; ".." that climbs out of
// an area, symbolic links that lead out of it, names holding a NUL character and
// names over the path limits are refused, and nothing is touched for them.
#pragma once

#include <cstddef>
#include <string>

enum class FileArea { None, Bundle, Save, Cache, Temp };

struct ResolvedPath {
    FileArea area = FileArea::None;
    std::string path;  // the platform path, '/' separated
};

// Resolves a game file name of the given byte length. forWriting: the name must
// land in a writable area (an absolute name inside the game's folder of the
// bundle is redirected into the save area). inBundle: a relative name is looked
// up in the game's folder of the bundle (lower-cased, spaces as '_') instead of
// the save area. False, with the reason in error, when the name is refused.
bool File_ResolveName(const char* name, size_t length, bool forWriting, bool inBundle, ResolvedPath* out,
                      std::string* error);
// The same for a NUL-terminated name.
bool File_ResolveName(const char* name, bool forWriting, bool inBundle, ResolvedPath* out, std::string* error);

// The game's folder in the bundle: the folder of the game file. Called when the
// working directory is set (null forgets it: the bundle's own folder serves).
void File_SetGameFolder(const char* folder);
