// Files opened by games: the whole content is read into a grow buffer when the
// file is opened, every read, write and seek works on that buffer, and a file
// opened for writing is written back whole into the save area when it closes.
#pragma once

#include <cstddef>

class IBuffer;

struct _ZZFILE {
    IBuffer* pBuffer = nullptr;
    char* pWriteName = nullptr;
    bool bWriteBack = false;
};

namespace LoadSave {
// A new file over the name's content (bundle first, then save area), or null.
_ZZFILE* fopen(const char* name, const char* mode);
// A read-only file over a copy of the bytes, never written back.
_ZZFILE* fopen_memory(const void* bytes, size_t length);
// Writes a written file back; true when written. The file is released in every case.
bool fclose(_ZZFILE* file);
int ftell(_ZZFILE* file);
int fseek(_ZZFILE* file, long offset, int origin);
bool zzfeof(_ZZFILE* file);
bool zzfeoln(_ZZFILE* file);
// The next byte as a signed 8-bit value, or -1 at the end (the position still moves).
int fgetc(_ZZFILE* file);
// Skips white space and reads a number: the count of its characters (0 and the
// value 0 when none follows).
int freadreal(_ZZFILE* file, double* value);
size_t fread(void* dest, size_t elementSize, size_t count, _ZZFILE* file);
// Writes the text with every bare line feed turned into CR LF; the bytes written.
int fputs(_ZZFILE* file, const char* text);
size_t fwrite(const void* src, size_t elementSize, size_t count, _ZZFILE* file);
}  // namespace LoadSave
