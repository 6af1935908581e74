/*
 * Holds bytes in one block with a single cursor that reads and writes share. Writers call
 * EnsureRoom first, which at need moves the contents to a larger owned block; readers check what
 * is left and return less data or 0. m_Size is the size of the whole block, so after a doubling it
 * also counts zero bytes that no write has reached yet. A block may be borrowed from another
 * stream, and ReadCompressedStream uses that to inflate a part of this stream without copying it
 * first.
 */
#include "core/stream.h"

#include "core/console.h"
#include "core/memory_manager.h"

#include <cstring>
#include <limits>
#include <zlib.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "stream values are stored in host order");

namespace {
constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();
constexpr int kInflateChunk = 16384;
}  // namespace

// A failed allocation leaves m_Size at 0, so the size never promises bytes that a null buffer
// lacks.
CStream::CStream(int64_t initialSize) : m_bBorrowed(false), m_Size(0), m_Position(0), m_pBuffer(nullptr) {
    if (initialSize > 0) {
        m_pBuffer = static_cast<uint8_t*>(VQ_ALLOC(static_cast<size_t>(initialSize), true));
        if (m_pBuffer != nullptr) m_Size = initialSize;
    }
}

CStream::~CStream() { ReleaseBuffer(); }

// m_Size and m_Position stay as they were, so a caller has to make them match the next buffer. A
// borrowed block is only forgotten; its owner still frees it.
void CStream::ReleaseBuffer() {
    if (!m_bBorrowed && m_pBuffer != nullptr) VQ_FREE(m_pBuffer);
    m_pBuffer = nullptr;
    m_bBorrowed = false;
}

bool CStream::EnsureRoom(int64_t count) {
    // Compared this way round because m_Position + count could overflow.
    if (count > kMaxInt64 - m_Position) return false;
    int64_t needed = m_Position + count;
    if (needed <= m_Size) return true;
    // Doubles, or takes the exact need when that is more: size 10 at position 8 with count 4 gives
    // 20, with count 30 gives 38.
    int64_t newSize = m_Size > kMaxInt64 / 2 ? kMaxInt64 : m_Size * 2;
    if (needed > newSize) newSize = needed;
    if (static_cast<uint64_t>(newSize) > std::numeric_limits<size_t>::max()) return false;
    // A fresh zero-filled block, so the bytes past the old size are zero whatever
    // allocator serves it.
    auto* grown = static_cast<uint8_t*>(VQ_ALLOC(static_cast<size_t>(newSize), true));
    if (grown == nullptr) return false;
    if (m_pBuffer != nullptr && m_Size > 0) memcpy(grown, m_pBuffer, static_cast<size_t>(m_Size));
    ReleaseBuffer();
    m_pBuffer = grown;  // owned from here on, even when the old buffer was borrowed
    m_Size = newSize;
    return true;
}

int64_t CStream::Write(const void* data, int64_t length) {
    if (data == nullptr || length < 1) return 0;
    if (!EnsureRoom(length)) return 0;
    memmove(m_pBuffer + m_Position, data, static_cast<size_t>(length));
    m_Position += length;
    return length;
}

int64_t CStream::ReadBuffer(void* destination, int64_t length) {
    if (destination == nullptr || length < 1) return 0;
    // Seek may have left the position past the end, which makes this negative.
    int64_t left = m_Size - m_Position;
    if (left <= 0) return 0;
    int64_t count = length < left ? length : left;
    memcpy(destination, m_pBuffer + m_Position, static_cast<size_t>(count));
    m_Position += count;
    return count;
}

int64_t CStream::Seek(int64_t offset, int origin) {
    int64_t base;
    switch (origin) {
        case 0: base = 0; break;
        case 1: base = m_Position; break;
        case 2: base = m_Size; break;
        default: return m_Position;
    }
    int64_t pos;
    // With a base of 0 or more only a large positive offset can overflow, and the position then
    // stops at the maximum.
    if (__builtin_add_overflow(base, offset, &pos)) pos = offset < 0 ? 0 : kMaxInt64;
    // A position before the start would make the next access touch memory before
    // the buffer.
    m_Position = pos < 0 ? 0 : pos;
    return m_Position;
}

int32_t CStream::ReadInteger() {
    int32_t value = 0;
    if (m_Size - m_Position < static_cast<int64_t>(sizeof value)) return 0;
    memcpy(&value, m_pBuffer + m_Position, sizeof value);
    m_Position += sizeof value;
    return value;
}

int64_t CStream::ReadInteger64() {
    int64_t value = 0;
    if (m_Size - m_Position < static_cast<int64_t>(sizeof value)) return 0;
    memcpy(&value, m_pBuffer + m_Position, sizeof value);
    m_Position += sizeof value;
    return value;
}

double CStream::ReadReal() {
    double value = 0.0;
    if (m_Size - m_Position < static_cast<int64_t>(sizeof value)) return 0.0;
    memcpy(&value, m_pBuffer + m_Position, sizeof value);
    m_Position += sizeof value;
    return value;
}

void CStream::ReadString(char** out) {
    *out = nullptr;
    // Too few bytes for the length also read as 0 and end in null, and an empty text stored by
    // WriteString comes back as null.
    int32_t length = ReadInteger();
    if (length <= 0) return;  // a negative length can only come from damaged data
    int64_t left = m_Size - m_Position;
    // A length of 10 with 4 bytes left gives a text of 4 bytes; with none left the text is empty
    // but not null.
    int64_t count = length < left ? length : (left > 0 ? left : 0);
    auto* text = static_cast<char*>(VQ_ALLOC(static_cast<size_t>(count) + 1, true));
    if (text == nullptr) return;
    if (count > 0) memcpy(text, m_pBuffer + m_Position, static_cast<size_t>(count));
    m_Position += count;
    *out = text;
}

void CStream::WriteInteger(int32_t value) {
    if (!EnsureRoom(sizeof value)) return;
    memcpy(m_pBuffer + m_Position, &value, sizeof value);
    m_Position += sizeof value;
}

void CStream::WriteInteger64(int64_t value) {
    if (!EnsureRoom(sizeof value)) return;
    memcpy(m_pBuffer + m_Position, &value, sizeof value);
    m_Position += sizeof value;
}

void CStream::WriteReal(double value) {
    if (!EnsureRoom(sizeof value)) return;
    memcpy(m_pBuffer + m_Position, &value, sizeof value);
    m_Position += sizeof value;
}

void CStream::WriteString(const char* text) {
    size_t length = text != nullptr ? strlen(text) : 0;
    // The length field is signed 32-bit, so a longer text is stored as an empty one.
    if (length > static_cast<size_t>(std::numeric_limits<int32_t>::max())) length = 0;
    WriteInteger(static_cast<int32_t>(length));
    if (length > 0) Write(text, static_cast<int64_t>(length));
}

int64_t CStream::CopyFrom(CStream* source, int64_t length, bool borrow) {
    if (source == nullptr || source == this || length < 0) return 0;

    if (length == 0) {
        // The whole of the source, from its start.
        source->m_Position = 0;
        int64_t written = Write(source->m_pBuffer, source->m_Size);
        source->m_Position = source->m_Size;
        return written;
    }

    int64_t left = source->m_Size - source->m_Position;
    if (left < 0) left = 0;
    if (length > left) length = left;

    if (borrow) {
        // The source must keep its block alive and unmoved while this stream borrows it. Writes
        // that fit m_Size land in the source's bytes; one that grows this stream moves it to a
        // block of its own.
        ReleaseBuffer();
        m_pBuffer = source->m_pBuffer != nullptr ? source->m_pBuffer + source->m_Position : nullptr;
        m_bBorrowed = true;
        m_Size = length;
        // The cursor lands after the borrowed bytes, as after a copy, so a reader has to rewind
        // first.
        m_Position = length;
        source->m_Position += length;
        return length;
    }

    if (length == 0) return 0;
    if (Write(source->m_pBuffer + source->m_Position, length) != length) return 0;
    source->m_Position += length;
    return length;
}

CStream* CStream::ReadCompressedStream() {
    auto* result = new CStream(0);
    CStream work(0);

    int64_t length = ReadInteger();
    int64_t left = m_Size - m_Position;
    if (length < 0) length = 0;
    if (length > left) length = left > 0 ? left : 0;  // a block cut short fails below
    if (length > 0) {
        work.CopyFrom(this, length, true);
        work.m_Position = 0;
    }
    dbg_csol->Output("ZDecompressStream %d\n", static_cast<int>(length));

    if (ZDecompressStream(&work, result) != 0) {
        delete result;
        return nullptr;
    }
    dbg_csol->Output("Done ZDecompressStream\n");
    result->m_Position = 0;
    return result;
}

void CStream::ConvertToString(char** out) const {
    static const char kHex[] = "0123456789ABCDEF";
    *out = nullptr;
    int64_t count = m_Position < m_Size ? m_Position : m_Size;
    if (count <= 0 || m_pBuffer == nullptr) return;
    auto* text = static_cast<char*>(VQ_ALLOC(static_cast<size_t>(count) * 2 + 1, true));
    if (text == nullptr) return;
    for (int64_t n = 0; n < count; ++n) {
        // High half first: byte 0x3F gives the digits 3 and F.
        text[n * 2] = kHex[m_pBuffer[n] >> 4];
        text[n * 2 + 1] = kHex[m_pBuffer[n] & 0xF];
    }
    text[count * 2] = '\0';
    *out = text;
}

namespace {
inline bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
inline uint8_t HexValue(char c) {
    // The low four bits of 'A' and 'a' are both 1, so adding 9 gives 10; for '0' to '9' they are
    // the value already.
    return static_cast<uint8_t>(c <= '9' ? (c & 0xF) : (c & 0xF) + 9);
}
}  // namespace

void CStream::ConvertFromString(const char* text) {
    if (text == nullptr || text[0] == '\0') return;
    // Stops at the first incomplete or non-hexadecimal pair: "1A2" gives one byte, 0x1A. The first
    // digit of a pair is tested first, so the terminator is never passed.
    int64_t pairs = 0;
    while (IsHexDigit(text[pairs * 2]) && IsHexDigit(text[pairs * 2 + 1])) ++pairs;

    uint8_t* fresh = nullptr;
    // Text with no leading pair still empties the stream, while null or empty text leaves it
    // alone.
    if (pairs > 0) {
        fresh = static_cast<uint8_t*>(VQ_ALLOC(static_cast<size_t>(pairs), true));
        if (fresh == nullptr) return;  // the stream stays as it was
    }
    ReleaseBuffer();
    m_pBuffer = fresh;
    m_Size = pairs;
    m_Position = 0;
    for (int64_t n = 0; n < pairs; ++n)
        m_pBuffer[n] = static_cast<uint8_t>((HexValue(text[n * 2]) << 4) | HexValue(text[n * 2 + 1]));
}

// ---- zlib ----

void* MyZAlloc(void* /*opaque*/, unsigned count, unsigned size) {
    // Widened to 64 bits so that the product of two 32-bit counts cannot wrap.
    uint64_t total = static_cast<uint64_t>(count) * size;
    if (total == 0 || total > std::numeric_limits<uint32_t>::max()) return nullptr;
    // The unreported form: this runs inside zlib, where no error may be raised;
    // zlib turns the null into Z_MEM_ERROR.
    return MemoryManager::_Alloc(static_cast<size_t>(total), __FILE__, __LINE__, true);
}

void MyZFree(void* /*opaque*/, void* block) { VQ_FREE(block); }

namespace {
struct InflateGuard {
    z_stream* zs;
    // Frees zlib's state on each return after inflateInit has succeeded.
    ~InflateGuard() { inflateEnd(zs); }
};
}  // namespace

int ZDecompressStream(CStream* input, CStream* output) {
    z_stream zs{};
    zs.zalloc = MyZAlloc;
    zs.zfree = MyZFree;
    zs.opaque = nullptr;
    int rc = inflateInit(&zs);
    if (rc != Z_OK) return rc;
    InflateGuard guard{&zs};

    uint8_t inChunk[kInflateChunk];
    uint8_t outChunk[kInflateChunk];
    do {
        int64_t got = input->ReadBuffer(inChunk, kInflateChunk);
        if (got <= 0) return Z_DATA_ERROR;  // the data ended before the zlib stream did
        zs.next_in = inChunk;
        zs.avail_in = static_cast<uInt>(got);
        // A full output chunk means zlib may hold more output for the same input, so inflate runs
        // again. Once room is left over, the input chunk is used up or the zlib stream has ended.
        do {
            zs.next_out = outChunk;
            zs.avail_out = kInflateChunk;
            rc = inflate(&zs, Z_NO_FLUSH);
            if (rc == Z_NEED_DICT) return Z_DATA_ERROR;
            // Z_BUF_ERROR is not in this list: it only says that no progress was possible, and the
            // next chunk of input can cure that.
            if (rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) return rc;
            int64_t produced = kInflateChunk - static_cast<int64_t>(zs.avail_out);
            if (produced > 0 && output->Write(outChunk, produced) != produced) return -1;
        } while (zs.avail_out == 0);
    } while (rc != Z_STREAM_END);
    return 0;
}
