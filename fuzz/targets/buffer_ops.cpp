// The byte buffer driven by the bytes: the first byte picks the format and the
// alignment, the first half is the contents, and each later byte picks a typed
// read, peek, poke, fill, seek, copy, digest or decompression with arguments
// from the bytes after it (offsets reach past both ends, sizes past the buffer).
#include "fuzz_target.h"

#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "io/buffer.h"

#include <cstring>

namespace {

int32_t Take(const uint8_t*& p, const uint8_t* end) {
    uint32_t v = 0;
    for (int i = 0; i < 4 && p < end; ++i) v |= static_cast<uint32_t>(*p++) << (8 * i);
    return static_cast<int32_t>(v);
}

// Offsets near the buffer most of the time, anything sometimes.
int32_t Offset(const uint8_t*& p, const uint8_t* end) {
    const int32_t v = Take(p, end);
    return (v & 0x100) != 0 ? v : (v % 96) - 16;
}

// Sizes stay small: a wrap buffer repeats a long region round and round, which
// costs its length in time, not the buffer's size.
int32_t Size(const uint8_t*& p, const uint8_t* end) { return (Take(p, end) % 200) - 16; }

}  // namespace

VQ_FUZZ_TARGET(buffer_ops) {
    if (size < 2) return 0;
    // A small input may inflate a long way; the bound is what is tested.
    g_BufferDecompressLimit = int64_t{1} << 20;
    const eBuffer_Format format = static_cast<eBuffer_Format>(data[0] % 5 == 3 ? 0 : data[0] % 5);
    const int alignment = 1 << (data[0] / 5 % 4);
    const size_t contents = size / 2;
    IBuffer b(static_cast<int>(contents), format, alignment);
    std::memcpy(b.m_pData, data + 1, contents - 1);
    b.m_UsedSize = static_cast<int32_t>(contents - 1);
    IBuffer other(16, eBuffer_Format_Wrap, 1);
    const uint8_t* p = data + contents;
    const uint8_t* end = data + size;
    RValue v{};
    v.kind = VALUE_UNDEFINED;
    for (int k = 0; k < 24 && p < end; ++k) {
        const uint8_t op = *p++;
        const int type = op / 16 % 14;
        FREE_RValue(&v);
        v.kind = VALUE_REAL;
        v.val = static_cast<double>(Take(p, end));
        switch (op % 12) {
        case 0: b.Read(type, &v); break;
        case 1: b.Peek(Offset(p, end), type, &v); break;
        case 2: b.Poke(Offset(p, end), type, &v); break;
        case 3: b.Write(type, &v); break;
        // Positions and destinations stay near the buffer: a grow buffer would
        // only grow to reach them, which is what it is for.
        case 4: b.Seek(op / 16 % 3, Size(p, end)); break;
        case 5: b.Fill(Offset(p, end), Size(p, end), type, &v, op / 16 % 5 - 1, (op & 0x80) != 0); break;
        case 6: b.Copy(Offset(p, end), Size(p, end), &other, Offset(p, end), (op & 0x80) != 0); break;
        case 7: other.Copy(Offset(p, end), Size(p, end), &b, Size(p, end), false); break;
        case 8: b.MD5(&v, Offset(p, end), Size(p, end)); break;
        case 9: b.CRC32(&v, Offset(p, end), Size(p, end)); break;
        case 10: {
            int n = 0;
            MemoryManager::Free(b.Decompress(&n));
            break;
        }
        default: {
            uint8_t out[64];
            b.Read(out, 1, static_cast<int>(Take(p, end) % 64));
            b.Base64decode(reinterpret_cast<const char*>("QUJD"), Size(p, end), Size(p, end));
            break;
        }
        }
    }
    FREE_RValue(&v);
    return 0;
}
