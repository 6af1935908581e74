/*
 * Gives files C-like calls that work on a memory buffer. fopen and fopen_memory build the buffer
 * through Make, the read, write and seek calls share its m_Position, and fclose saves the first
 * m_UsedSize bytes of a writable file and frees everything. Nothing reaches storage before fclose.
 * The names match the C library, but argument order and results differ: fseek returns the new
 * position, and fread and fwrite return bytes, not elements.
 */
#include "io/zz_file.h"

#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "io/buffer.h"
#include "io/load_save.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace LoadSave {

namespace {

// Copies the bytes, so the caller keeps ownership of its own. The copy goes straight into the
// buffer's memory, so the used size has to be set by hand.
_ZZFILE* Make(const uint8_t* bytes, size_t length) {
    auto* f = new _ZZFILE;
    f->pBuffer = new IBuffer(static_cast<int>(length), eBuffer_Format_Grow, 1);
    if (length > 0) std::memcpy(f->pBuffer->m_pData, bytes, length);
    f->pBuffer->m_UsedSize = static_cast<int32_t>(length);
    return f;
}

}  // namespace

_ZZFILE* fopen(const char* name, const char* mode) {
    if (name == nullptr || mode == nullptr) return nullptr;
    // The letters count wherever they stand in the mode. Any 'a' keeps the old content and starts
    // at the end; 'r' with 'w' or '+' keeps it and starts at the front; 'w' or '+' without 'r'
    // starts empty. Only a plain 'r' fails when the file is missing, the others then begin with an
    // empty buffer.
    const bool a = std::strchr(mode, 'a') != nullptr;
    const bool r = std::strchr(mode, 'r') != nullptr;
    const bool w = std::strchr(mode, 'w') != nullptr;
    const bool plus = std::strchr(mode, '+') != nullptr;
    const bool text = std::strchr(mode, 't') != nullptr;
    bool read;
    bool writeBack;
    bool mustExist = false;
    if (a) {
        read = true;
        writeBack = true;
    } else if (r && (w || plus)) {
        read = true;
        writeBack = true;
    } else if (r) {
        read = true;
        writeBack = false;
        mustExist = true;
    } else if (w || plus) {
        read = false;
        writeBack = true;
    } else {
        return nullptr;
    }
    uint8_t* bytes = nullptr;
    size_t length = 0;
    if (read) {
        bytes = ReadBundleFile(name, &length);
        if (bytes == nullptr) bytes = ReadSaveFile(name, &length);
        // Sizes and positions are 32-bit, so a larger file is treated as if it did not exist.
        if (bytes != nullptr && length > static_cast<size_t>(INT32_MAX - 1)) {
            MemoryManager::Free(bytes);
            bytes = nullptr;
            length = 0;
        }
        if (bytes == nullptr && mustExist) return nullptr;
    }
    _ZZFILE* f = Make(bytes, bytes != nullptr ? length : 0);
    MemoryManager::Free(bytes);
    IBuffer* b = f->pBuffer;
    // In text mode a leading UTF-8 byte order mark is stepped over. It stays in the buffer, so a
    // file that is written back keeps it.
    if (text && b->m_Size >= 3 && b->m_pData[0] == 0xEF && b->m_pData[1] == 0xBB && b->m_pData[2] == 0xBF)
        b->m_Position = 3;
    if (a) b->Seek(eBuffer_End, 0);
    if (writeBack) {
        f->pWriteName = ZZStrDup(name);
        f->bWriteBack = true;
        if (b->m_UsedSize < b->m_Position) b->m_UsedSize = b->m_Position;
    }
    return f;
}

_ZZFILE* fopen_memory(const void* bytes, size_t length) {
    if (length > static_cast<size_t>(INT32_MAX - 1)) return nullptr;
    return Make(static_cast<const uint8_t*>(bytes), length);
}

// Also returns false for a file that was only read, so false alone does not mean that a write
// failed.
bool fclose(_ZZFILE* file) {
    if (file == nullptr) return false;
    bool written = false;
    if (file->bWriteBack && file->pWriteName != nullptr)
        written = file->pBuffer->Save(file->pWriteName, 0, file->pBuffer->m_UsedSize);
    ZZStrFree(file->pWriteName);
    delete file->pBuffer;
    delete file;
    return written;
}

int ftell(_ZZFILE* file) { return file != nullptr ? file->pBuffer->m_Position : 0; }

// Origin 2 counts backwards from the end: with a size of 100, offset 30 gives 70, offset 130 gives
// 0 and a negative offset gives 100. Origins 0 and 1 stop at 0 but may pass the end. An unknown
// origin leaves the position alone.
int fseek(_ZZFILE* file, long offset, int origin) {
    if (file == nullptr) return 0;
    IBuffer* b = file->pBuffer;
    // Clamped to 32 bits so that the 64-bit sum below can't overflow, even where long has 64 bits.
    const int64_t off = offset < INT32_MIN ? INT32_MIN : offset > INT32_MAX ? INT32_MAX : offset;
    int64_t p = b->m_Position;
    switch (origin) {
    case 0: p = off < 0 ? 0 : off; break;
    case 1: p = p + off < 0 ? 0 : p + off; break;
    case 2: {
        const int64_t back = off < 0 ? 0 : off;
        p = back > b->m_Size ? 0 : b->m_Size - back;
        break;
    }
    default: return b->m_Position;
    }
    b->m_Position = static_cast<int32_t>(p > INT32_MAX ? INT32_MAX : p);
    return b->m_Position;
}

bool zzfeof(_ZZFILE* file) { return file == nullptr || file->pBuffer->m_Position >= file->pBuffer->m_Size; }

bool zzfeoln(_ZZFILE* file) {
    // This test must come first: it also covers a null file and keeps the next line from reading
    // beyond the data.
    if (zzfeof(file)) return true;
    const uint8_t c = file->pBuffer->m_pData[file->pBuffer->m_Position];
    return c == 13 || c == 10;
}

int fgetc(_ZZFILE* file) {
    if (file == nullptr) return -1;
    IBuffer* b = file->pBuffer;
    if (b->m_Position >= b->m_Size) {
        // Stops at INT32_MAX, where one more step would overflow.
        if (b->m_Position < INT32_MAX) ++b->m_Position;
        return -1;
    }
    // A byte of 0xFF also comes back as -1, so callers that read binary data must ask zzfeof
    // before the read to tell it from the end.
    return static_cast<int8_t>(b->m_pData[b->m_Position++]);
}

// White space is consumed even when no number follows, and it is not part of the result. On "
// 12.5abc" the position moves by 6, the value is 12.5 and the result is 4.
int freadreal(_ZZFILE* file, double* value) {
    if (value != nullptr) *value = 0.0;
    if (file == nullptr) return 0;
    IBuffer* b = file->pBuffer;
    while (b->m_Position < b->m_Size) {
        const uint8_t c = b->m_pData[b->m_Position];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') break;
        ++b->m_Position;
    }
    // Past the end there is nothing to convert: reading there would leave the buffer.
    if (b->m_Position >= b->m_Size) return 0;
    // The conversion stops at the end of the data: it runs on a terminated copy.
    const std::string rest(reinterpret_cast<const char*>(b->m_pData + b->m_Position),
                           static_cast<size_t>(b->m_Size - b->m_Position));
    char* end = nullptr;
    const double d = std::strtod(rest.c_str(), &end);
    // strtod sets end to the start of the text when it converts nothing, which makes n 0 and
    // leaves the position where the white space ended.
    const int n = static_cast<int>(end - rest.c_str());
    if (value != nullptr) *value = n > 0 ? d : 0.0;
    b->m_Position += n;
    return n;
}

size_t fread(void* dest, size_t elementSize, size_t count, _ZZFILE* file) {
    if (file == nullptr || elementSize > INT32_MAX || count > INT32_MAX) return 0;
    // Both factors are at most INT32_MAX here, so the product fits 64 bits and can be checked
    // before it is narrowed to int.
    const uint64_t n = static_cast<uint64_t>(elementSize) * count;
    if (n > INT32_MAX) return 0;
    const int got = file->pBuffer->Read(dest, 1, static_cast<int>(n));
    return got > 0 ? static_cast<size_t>(got) : 0;
}

int fputs(_ZZFILE* file, const char* text) {
    if (file == nullptr || text == nullptr || text[0] == '\0') return 0;
    std::string out;
    const size_t len = std::strlen(text);
    out.reserve(len + 16);
    for (size_t i = 0; i < len; ++i) {
        // Testing i == 0 first avoids reading before the text. "a\nb\r\n" becomes "a\r\nb\r\n":
        // the bare line feed gains a CR, the existing pair stays, and 6 bytes are written for 5.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    if (out.size() > INT32_MAX) return 0;
    return file->pBuffer->Write(out.data(), 1, static_cast<int>(out.size()));
}

size_t fwrite(const void* src, size_t elementSize, size_t count, _ZZFILE* file) {
    if (file == nullptr || elementSize > INT32_MAX || count > INT32_MAX) return 0;
    const uint64_t n = static_cast<uint64_t>(elementSize) * count;
    if (n > INT32_MAX) return 0;
    const int put = file->pBuffer->Write(src, 1, static_cast<int>(n));
    return put > 0 ? static_cast<size_t>(put) : 0;
}

}  // namespace LoadSave
