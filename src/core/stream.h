// A growable in-memory byte stream with one cursor: typed little-endian reads and
// writes, inflate of a length-prefixed zlib block, and a hexadecimal text form.
#pragma once

#include <cstdint>

class CStream {
public:
    // With a size above 0 the buffer starts zero-filled at that size.
    explicit CStream(int64_t initialSize = 0);
    ~CStream();
    CStream(const CStream&) = delete;
    CStream& operator=(const CStream&) = delete;

    int32_t GetSize() const { return static_cast<int32_t>(m_Size); }

    // Copies the bytes at the position and moves on; returns the length, or 0 for
    // nothing to write or a failed growth.
    int64_t Write(const void* data, int64_t length);
    // Copies up to length bytes from the position; returns the count copied.
    int64_t ReadBuffer(void* destination, int64_t length);
    // Origin 0: from the start, 1: from the position, 2: from the end. Returns the
    // new position, which never goes below 0.
    int64_t Seek(int64_t offset, int origin);

    // Fixed-width reads: 0 and the position unchanged when fewer bytes are left
    // than the value needs.
    int32_t ReadInteger();
    int64_t ReadInteger64();
    double ReadReal();
    // A 32-bit length and that many bytes, cut to the bytes that are left. Sets
    // *out to a new NUL-terminated text the caller frees, or null for a length 0.
    void ReadString(char** out);

    void WriteInteger(int32_t value);
    void WriteInteger64(int64_t value);
    void WriteReal(double value);
    // A 32-bit length (0 for null) and the bytes of the text, no terminator.
    void WriteString(const char* text);

    // Length 0: the whole of source. Borrow set: this stream takes the next bytes
    // of source's buffer in place without copying. Otherwise the next bytes of
    // source are copied in at this position. Returns the bytes taken from source.
    int64_t CopyFrom(CStream* source, int64_t length, bool borrow);

    // Reads a 32-bit length and inflates the zlib data that follows into a new
    // stream (position 0) that the caller deletes; null when the data is damaged
    // or cut short.
    CStream* ReadCompressedStream();

    // Two upper-case hexadecimal digits per byte up to the position; *out is a new
    // text the caller frees, or null when the position is 0.
    void ConvertToString(char** out) const;
    // Replaces the contents with the bytes of the leading run of hexadecimal digit
    // pairs of the text; position 0.
    void ConvertFromString(const char* text);

    bool m_bBorrowed;     // the buffer belongs to someone else and is not freed
    int64_t m_Size;       // bytes in the buffer
    int64_t m_Position;   // cursor for reads and writes
    uint8_t* m_pBuffer;

private:
    // Makes room for count bytes at the position; false when growing failed.
    bool EnsureRoom(int64_t count);
    void ReleaseBuffer();
};

// Allocation hooks handed to zlib.
void* MyZAlloc(void* opaque, unsigned count, unsigned size);
void MyZFree(void* opaque, void* block);

// Inflates the zlib data of input (from its position) into output; 0 or a zlib
// error code.
int ZDecompressStream(CStream* input, CStream* output);
