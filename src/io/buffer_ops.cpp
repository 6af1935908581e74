// The byte buffer's whole-region work: raw copies between buffers and memory,
// files, zlib streams, base64, digests and surface pixels.
#include "io/buffer.h"

#include "core/base64.h"
#include "core/console.h"
#include "core/digests.h"
#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "io/load_save.h"

#include <zlib.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

// The surface methods at the end of this file test the pointers they need on each call. When one
// is null they log a message and leave the buffer and the surface alone.
BufferSurfaceHooks g_BufferSurfaceHooks;
// 256 MiB, the most output Decompress accepts. Decompress reads it once at the start of each call
// and lowers it further so that sizes still fit an int.
int64_t g_BufferDecompressLimit = int64_t{256} << 20;

namespace {

// In C++ the remainder takes the sign of the dividend, so a negative one is shifted up by m:
// Mod(-3, 10) gives -3, then 7. The result lies in 0..m-1; m must be positive.
int64_t Mod(int64_t a, int64_t m) {
    int64_t r = a % m;
    return r < 0 ? r + m : r;
}

// The region of the used bytes that Save, Compress and base64 take: the start
// (the last used byte when the offset lies past them) and the length.
void UsedRegion(const IBuffer& b, int offset, int size, int64_t* start, int64_t* length) {
    int64_t s = offset > 0 ? offset : 0;
    // With 10 used bytes, offset 12 and size -1, the start becomes 9 and the length 1. With no
    // used bytes both come out 0, so callers must check the length before reading at the start.
    if (s >= b.m_UsedSize) s = b.m_UsedSize > 0 ? b.m_UsedSize - 1 : 0;
    const int64_t left = b.m_UsedSize - s;
    // A negative size means everything from the start to the end of the used bytes; a larger size
    // than that is cut down to it.
    int64_t n = size < 0 ? left : size;
    if (n > left) n = left;
    if (n < 0) n = 0;
    *start = s;
    *length = n;
}

void SetNumber(RValue* v, double d) {
    // What the value held must be released before its fields are overwritten, or the old contents
    // could no longer be freed.
    FREE_RValue(v);
    v->val = d;
    v->kind = VALUE_REAL;
}

// Feeds the digest region to the sink: the whole size (not the used size), read
// circularly in a wrap buffer. False when the buffer has no bytes.
template <typename Sink>
bool DigestRegion(const IBuffer& b, int offset, int size, Sink sink) {
    // On false the sink was not called, and the digest methods return with the caller's result
    // unchanged. A size of 0 on a buffer with bytes still returns true, which yields the digest of
    // no input.
    if (b.m_Size <= 0 || b.m_pData == nullptr) return false;
    int64_t length = size < 0 ? b.m_Size : size;
    if (b.m_Format == eBuffer_Format_Wrap) {
        int64_t p = Mod(offset, b.m_Size);
        while (length > 0) {
            // Each pass runs at most to the end of the memory, then continues at 0. With 8 bytes,
            // offset 6 and size 5, the sink gets 2 bytes from 6 and then 3 from 0. A size above
            // the buffer's reads bytes again.
            const int64_t chunk = length < b.m_Size - p ? length : b.m_Size - p;
            sink(b.m_pData + p, static_cast<uint32_t>(chunk));
            length -= chunk;
            p = 0;
        }
        return true;
    }
    int64_t start = offset > 0 ? offset : 0;
    // An offset past the end falls back to the last byte and the length is cut to what remains:
    // with 8 bytes, offset 12 and size -1, only byte 7 is digested.
    if (start >= b.m_Size) start = b.m_Size - 1;
    if (start + length > b.m_Size) length = b.m_Size - start;
    if (length > 0) sink(b.m_pData + start, static_cast<uint32_t>(length));
    return true;
}

bool HasWebScheme(const char* name) {
    return strncasecmp(name, "http://", 7) == 0 || strncasecmp(name, "https://", 8) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Raw copies
// ---------------------------------------------------------------------------

int IBuffer::CopyMemoryToBuffer(IBuffer* dest, const uint8_t* src, int64_t srcSize, int64_t srcOffset, int64_t count,
                                int64_t destOffset, bool grow, bool wrapDest, bool wrapSrc) {
    // Returns the destination position after the last byte written, or -1 when nothing could be
    // copied. A source offset at or past the end is refused even when the source wraps.
    if (dest == nullptr || src == nullptr || srcSize < 1 || srcOffset >= srcSize) return -1;
    // A negative count asks for the whole source size, counted from the offset. For 10 bytes and
    // offset 4, a plain source is then cut to 6 bytes, while a wrapping one delivers 4..9 followed
    // by 0..3.
    if (count < 0) count = srcSize;
    int64_t s;
    if (wrapSrc) {
        s = Mod(srcOffset, srcSize);
        // From here on the flag means that this copy really crosses the source's end. A copy that
        // doesn't cross it can use the single memmove below.
        wrapSrc = s + count > srcSize;
    } else {
        s = srcOffset > 0 ? srcOffset : 0;
        if (s + count > srcSize) count = srcSize - s;
    }
    // The grow request counts only for the grow format. Other formats take the else branch, where
    // a destination without memory returns -1.
    if (grow && dest->m_Format == eBuffer_Format_Grow) {
        if (destOffset < 0) destOffset = 0;
        wrapDest = false;
        const int64_t end = destOffset + count;
        // Resize takes an int, so the end plus the alignment has to stay within int range before
        // the cast.
        if (end + dest->m_Alignment > INT32_MAX) return -1;
        if (end > dest->m_Size) dest->Resize(static_cast<int>(end));
        // The size is read again after Resize, because writing up to end is allowed only if the
        // buffer actually reached it.
        if (end > dest->m_Size) return -1;
    } else {
        if (dest->m_Size <= 0) return -1;
        if (wrapDest) {
            destOffset = Mod(destOffset, dest->m_Size);
            // As with the source, the flag stays set only if the region runs past the
            // destination's end.
            wrapDest = destOffset + count > dest->m_Size;
        } else {
            if (destOffset >= dest->m_Size) return -1;
            if (destOffset < 0) destOffset = 0;
            if (destOffset + count > dest->m_Size) count = dest->m_Size - destOffset;
        }
    }
    if (count <= 0) return static_cast<int>(destOffset);
    if (!wrapDest && !wrapSrc) {
        std::memmove(dest->m_pData + destOffset, src + s, static_cast<size_t>(count));
        dest->RaiseUsedSize(destOffset + count);
        // No modulo is applied here: a copy that ends exactly at the end returns the buffer's
        // size, not 0.
        return static_cast<int>(destOffset + count);
    }
    int64_t d = destOffset;
    while (count > 0) {
        int64_t chunk = count;
        // A chunk stops at the nearest of three limits: the bytes still wanted, the destination's
        // end and the source's end. With destination size 8 at 6, source size 5 at 4 and count 5,
        // the chunks are 1, 1 and 3 bytes, and the returned position is 3.
        if (chunk > dest->m_Size - d) chunk = dest->m_Size - d;
        if (chunk > srcSize - s) chunk = srcSize - s;
        std::memmove(dest->m_pData + d, src + s, static_cast<size_t>(chunk));
        dest->RaiseUsedSize(d + chunk);
        count -= chunk;
        d = (d + chunk) % dest->m_Size;
        s = (s + chunk) % srcSize;
    }
    return static_cast<int>(d);
}

int IBuffer::CopyMemoryToMemory(uint8_t* dest, int64_t destSize, const uint8_t* src, int64_t srcSize, int64_t srcOffset,
                                int64_t count, int64_t destOffset, bool wrapDest, bool wrapSrc) {
    // The same copy for two plain memory blocks, so there is no growth and no used size to raise.
    // Returns the position after the last byte written, or -1.
    if (dest == nullptr || src == nullptr || srcSize < 1 || destSize < 1) return -1;
    if (count < 0) count = srcSize;
    int64_t s;
    if (wrapSrc) {
        s = Mod(srcOffset, srcSize);
        wrapSrc = s + count > srcSize;
    } else {
        s = srcOffset > 0 ? srcOffset : 0;
        // Unlike CopyMemoryToBuffer, an offset past the source's end is moved to the last byte
        // instead of being refused.
        if (s >= srcSize) s = srcSize - 1;
        if (s + count > srcSize) count = srcSize - s;
    }
    if (wrapDest) {
        destOffset = Mod(destOffset, destSize);
        wrapDest = destOffset + count > destSize;
    } else {
        if (destOffset >= destSize) return -1;
        if (destOffset < 0) destOffset = 0;
        if (destOffset + count > destSize) count = destSize - destOffset;
    }
    int64_t d = destOffset;
    while (count > 0) {
        int64_t chunk = count;
        if (chunk > destSize - d) chunk = destSize - d;
        if (chunk > srcSize - s) chunk = srcSize - s;
        std::memmove(dest + d, src + s, static_cast<size_t>(chunk));
        count -= chunk;
        d += chunk;
        s += chunk;
        // Only a side that crosses its end goes back to 0. If neither does, the counts were
        // already clipped to fit, so the first chunk was the whole copy and the loop ends.
        if (wrapDest) d %= destSize;
        if (wrapSrc) s %= srcSize;
        if (!wrapDest && !wrapSrc) break;
    }
    return static_cast<int>(d);
}

void IBuffer::Copy(int srcOffset, int size, IBuffer* dest, int destOffset, bool requireUsed) {
    if (dest == nullptr) return;
    // Only the start is tested against the used size. The copy itself is bounded by m_Size, so
    // with 4 used bytes of 16, offset 2 and size 8, it takes bytes 2..9, including unused ones.
    if (requireUsed && (size == 0 || m_UsedSize <= srcOffset)) return;
    CopyMemoryToBuffer(dest, m_pData, m_Size, srcOffset, size, destOffset,
                       dest->m_Format == eBuffer_Format_Grow || dest->m_Size == 0,
                       dest->m_Format == eBuffer_Format_Wrap, m_Format == eBuffer_Format_Wrap);
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

bool IBuffer::Save(const char* name, int offset, int size) {
    int64_t start = 0;
    int64_t length = 0;
    UsedRegion(*this, offset, size, &start, &length);
    // An empty region still reaches WriteFile, with a null pointer and length 0, since there may
    // be no memory to point into.
    return LoadSave::WriteFile(name, length > 0 ? m_pData + start : nullptr, static_cast<size_t>(length));
}

bool IBuffer::Load(const char* name, int srcOffset, int srcSize, int destOffset) {
    // Web addresses are refused before any file lookup. Otherwise a save file takes precedence
    // over a bundle file of the same name.
    if (name == nullptr || HasWebScheme(name)) return false;
    size_t length = 0;
    uint8_t* bytes = nullptr;
    if (LoadSave::SaveFileExists(name))
        bytes = LoadSave::ReadSaveFile(name, &length);
    else if (LoadSave::BundleFileExists(name))
        bytes = LoadSave::ReadBundleFile(name, &length);
    if (bytes == nullptr) return false;
    // Buffer sizes and positions are ints, so a longer file is refused before its length takes
    // part in the copy. The bytes read belong to this method and are freed on this path too.
    if (length > static_cast<size_t>(INT32_MAX)) {
        dbg_csol->Output("File %s is too large for a buffer\n", name);
        MemoryManager::Free(bytes);
        return false;
    }
    // The source offset and size select a part of the file, and a negative size takes the rest of
    // it. True from Load says that the file was read, not how many bytes were stored.
    CopyMemoryToBuffer(this, bytes, static_cast<int64_t>(length), srcOffset, srcSize, destOffset,
                       m_Format == eBuffer_Format_Grow || m_Size == 0, m_Format == eBuffer_Format_Wrap, false);
    MemoryManager::Free(bytes);
    return true;
}

// ---------------------------------------------------------------------------
// zlib
// ---------------------------------------------------------------------------

uint8_t* IBuffer::Compress(int offset, int size, int* outSize) {
    // The caller receives a MemoryManager block and must free it; null comes with an out size of
    // 0. The size is cleared first so that every early return reports 0.
    if (outSize != nullptr) *outSize = 0;
    int64_t start = 0;
    int64_t length = 0;
    UsedRegion(*this, offset, size, &start, &length);
    if (length <= 0) return nullptr;
    uLongf capacity = compressBound(static_cast<uLong>(length));
    // The output room is the larger of zlib's own bound and the length plus 1% plus 12, which for
    // 1000 bytes is 1022.
    const uLong classic = static_cast<uLong>(length + length / 100 + 12);
    if (classic > capacity) capacity = classic;
    auto* out = static_cast<uint8_t*>(MemoryManager::Alloc(capacity, __FILE__, __LINE__, false));
    if (out == nullptr) return nullptr;
    // capacity goes in as the room available and comes back as the compressed size, which the
    // ReAlloc below then uses to trim the block.
    if (compress(out, &capacity, m_pData + start, static_cast<uLong>(length)) != Z_OK || capacity > INT32_MAX) {
        MemoryManager::Free(out);
        return nullptr;
    }
    out = static_cast<uint8_t*>(MemoryManager::ReAlloc(out, capacity, __FILE__, __LINE__, false));
    if (outSize != nullptr) *outSize = static_cast<int>(capacity);
    return out;
}

uint8_t* IBuffer::Decompress(int* outSize) {
    if (outSize != nullptr) *outSize = 0;
    if (m_pData == nullptr || m_UsedSize <= 0) return nullptr;
    // Zeroing the stream leaves its allocator fields null, which makes zlib use its default ones,
    // and gives inflateInit an empty input.
    z_stream zs{};
    int rc = inflateInit(&zs);
    if (rc != Z_OK) {
        dbg_csol->Output("inflateInit failed with error:%d\n", rc);
        return nullptr;
    }
    int64_t limit = g_BufferDecompressLimit;
    if (limit > INT32_MAX - 512) limit = INT32_MAX - 512;
    // The step is both the first capacity and the amount added at each growth: twice the input,
    // but at least 8192. 3000 used bytes give 8192, 10000 give 20000.
    const int64_t step = (int64_t{2} * m_UsedSize > 8192) ? int64_t{2} * m_UsedSize : 8192;
    int64_t capacity = step < limit ? step : limit;
    auto* out = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<size_t>(capacity), __FILE__, __LINE__, false));
    if (out == nullptr) {
        inflateEnd(&zs);
        return nullptr;
    }
    zs.next_in = m_pData;
    zs.avail_in = static_cast<uInt>(m_UsedSize);
    int64_t total = 0;
    for (;;) {
        // Room is added before inflate is called again, up to the limit. ReAlloc may move the
        // block, so next_out is worked out anew from out and total on every pass.
        if (total == capacity) {
            if (capacity >= limit) {
                dbg_csol->Output("inflate failed: the output passes the limit of %lld bytes\n",
                                 static_cast<long long>(limit));
                rc = Z_BUF_ERROR;
                break;
            }
            capacity = capacity + step < limit ? capacity + step : limit;
            out = static_cast<uint8_t*>(MemoryManager::ReAlloc(out, static_cast<size_t>(capacity), __FILE__, __LINE__, false));
        }
        zs.next_out = out + total;
        zs.avail_out = static_cast<uInt>(capacity - total);
        rc = inflate(&zs, Z_NO_FLUSH);
        total = capacity - zs.avail_out;
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK) {
            // With the output full, Z_BUF_ERROR only means that more room is needed, and the next
            // pass grows the block. With room left it means the input ended before the stream did,
            // which is a failure.
            if (rc == Z_BUF_ERROR && zs.avail_out == 0) continue;
            dbg_csol->Output("inflate failed with error:%d %s\n", rc, zs.msg != nullptr ? zs.msg : "");
            break;
        }
    }
    inflateEnd(&zs);
    // Only a stream that reached its end is handed out; partial output is freed. The returned
    // block isn't trimmed and may be larger than the data, so the caller must go by outSize. It
    // also has to free the block.
    if (rc != Z_STREAM_END) {
        MemoryManager::Free(out);
        return nullptr;
    }
    if (outSize != nullptr) *outSize = static_cast<int>(total);
    return out;
}

// ---------------------------------------------------------------------------
// Base64 and digests
// ---------------------------------------------------------------------------

void IBuffer::Base64encode(RValue* result, int offset, int size) {
    if (result == nullptr) return;
    int64_t start = 0;
    int64_t length = 0;
    UsedRegion(*this, offset, size, &start, &length);
    // Room for the padded text and its terminator: 10 bytes encode to 16 characters, and 40 / 3 +
    // 4 is 17. The 64-bit arithmetic keeps 4 * length from overflowing before the range check.
    const int64_t capacity = (4 * length) / 3 + 4;
    if (capacity > INT32_MAX) return;
    auto* text = static_cast<char*>(MemoryManager::Alloc(static_cast<size_t>(capacity), __FILE__, __LINE__, false));
    if (text == nullptr) return;
    text[0] = '\0';
    base64_encode(length > 0 ? m_pData + start : reinterpret_cast<const uint8_t*>(""), static_cast<uint32_t>(length),
                  text, static_cast<int>(capacity));
    FREE_RValue(result);
    ZZCreateString(result, text);
    MemoryManager::Free(text);
}

bool IBuffer::Base64decode(const char* text, int offset, int size) {
    if (text == nullptr) return false;
    // The size needed is worked out from the text first. Text that decodes to nothing returns
    // false and leaves the buffer unchanged.
    const int32_t length = base64_decoded_length(text);
    if (length < 1) return false;
    auto* bytes = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<size_t>(length), __FILE__, __LINE__, false));
    if (bytes == nullptr) return false;
    base64_decode(text, length, bytes, false);
    // The decoded bytes go through a temporary block so that the copy can apply the buffer's
    // growing, wrapping and clipping rules. A negative size stores as many of them as fit.
    CopyMemoryToBuffer(this, bytes, length, 0, size, offset, m_Format == eBuffer_Format_Grow || m_Size == 0,
                       m_Format == eBuffer_Format_Wrap, false);
    MemoryManager::Free(bytes);
    return true;
}

void IBuffer::MD5(RValue* result, int offset, int size) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    // The sink runs once per contiguous chunk, so a region that wraps hashes the same as those
    // bytes laid end to end.
    if (!DigestRegion(*this, offset, size, [&](const uint8_t* p, uint32_t n) { MD5Update(&ctx, p, n); })) return;
    MD5Final(&ctx);
    char hex[33];
    // Each byte takes two digits plus a terminator, which the next byte overwrites; the last
    // terminator lands in hex[32].
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", ctx.digest[i]);
    FREE_RValue(result);
    ZZCreateString(result, hex);
}

void IBuffer::SHA1(RValue* result, int offset, int size) {
    SHA1Context ctx;
    SHA1Reset(&ctx);
    if (!DigestRegion(*this, offset, size, [&](const uint8_t* p, uint32_t n) { SHA1Input(&ctx, p, n); })) return;
    SHA1Result(&ctx);
    char hex[41];
    // The zero padding keeps each of the five words at eight digits, so 0xabcd prints as 0000abcd
    // and the text always has 40 digits.
    for (int i = 0; i < 5; ++i) std::snprintf(hex + 8 * i, 9, "%08x", ctx.Intermediate_Hash[i]);
    FREE_RValue(result);
    ZZCreateString(result, hex);
}

void IBuffer::CRC32(RValue* result, int offset, int size) {
    InitFastCRC();
    // The register starts with every bit set and is returned without a final inversion, so a size
    // of 0 on a buffer with bytes gives 4294967295. A double holds any 32-bit value exactly.
    uint32_t crc = 0xFFFFFFFFu;
    if (!DigestRegion(*this, offset, size, [&](const uint8_t* p, uint32_t n) {
            for (uint32_t i = 0; i < n; ++i) crc = g_crcTable[(crc ^ p[i]) & 0xFFu] ^ (crc >> 8);
        }))
        return;
    SetNumber(result, static_cast<double>(crc));
}

// ---------------------------------------------------------------------------
// Surfaces
// ---------------------------------------------------------------------------

void IBuffer::GetSurface(int surface) {
    const BufferSurfaceHooks& h = g_BufferSurfaceHooks;
    if (h.exists == nullptr || h.describe == nullptr || h.grab == nullptr) {
        dbg_csol->Output("buffer_get_surface: surface pixels are not available yet\n");
        return;
    }
    int w = 0, hgt = 0, bpp = 0;
    if (!h.exists(surface) || !h.describe(surface, false, &w, &hgt, &bpp)) return;
    uint8_t* pixels = h.grab(surface, false);
    if (pixels == nullptr) return;
    const int64_t row = static_cast<int64_t>(w) * bpp;
    // WriteArray takes an int count, so the pixels go in row by row: a whole image may exceed that
    // range where one row doesn't. If even a row is too long, nothing is written.
    for (int y = 0; y < hgt && row <= INT32_MAX; ++y)
        WriteArray(eBuffer_U8, pixels + row * y, static_cast<int>(row));
    // The grabbed pixels belong to this method once the hook returns them, so they are freed after
    // the last row.
    MemoryManager::Free(pixels);
}

bool IBuffer::GetSurfaceDepth(int surface) {
    const BufferSurfaceHooks& h = g_BufferSurfaceHooks;
    if (h.exists == nullptr || h.describe == nullptr || h.grab == nullptr) {
        dbg_csol->Output("buffer_get_surface_depth: surface pixels are not available yet\n");
        return false;
    }
    int w = 0, hgt = 0, bpp = 0;
    if (!h.exists(surface) || !h.describe(surface, true, &w, &hgt, &bpp)) return false;
    // The true passed to describe and grab selects the depth data; the rows are then written as in
    // GetSurface.
    uint8_t* pixels = h.grab(surface, true);
    if (pixels == nullptr) return false;
    const int64_t row = static_cast<int64_t>(w) * bpp;
    for (int y = 0; y < hgt && row <= INT32_MAX; ++y)
        WriteArray(eBuffer_U8, pixels + row * y, static_cast<int>(row));
    MemoryManager::Free(pixels);
    return true;
}

bool IBuffer::SurfaceTransfer(int surface, int offset, bool depth) {
    const BufferSurfaceHooks& h = g_BufferSurfaceHooks;
    if (h.exists == nullptr || h.describe == nullptr || h.set == nullptr) {
        dbg_csol->Output("buffer_set_surface: surface pixels are not available yet\n");
        return false;
    }
    int w = 0, hgt = 0, bpp = 0;
    if (!h.exists(surface) || !h.describe(surface, depth, &w, &hgt, &bpp)) return false;
    // A negative offset would read before the buffer's memory.
    if (offset < 0 || m_pData == nullptr) return false;
    const int64_t need = static_cast<int64_t>(w) * hgt * bpp;
    // The set hook receives only a pointer, so the bounds must be settled here. A 64 by 64 surface
    // at 4 bytes per pixel needs 16384 bytes, so offset 100 takes a buffer of at least 16484. The
    // limit is m_Size, not the used size.
    if (w < 0 || hgt < 0 || bpp < 0 || static_cast<int64_t>(offset) + need > m_Size) return false;
    return h.set(surface, depth, m_pData + offset);
}

bool IBuffer::SetSurface(int surface, int offset) { return SurfaceTransfer(surface, offset, false); }
bool IBuffer::SetSurfaceDepth(int surface, int offset) { return SurfaceTransfer(surface, offset, true); }
