/*
 * Computes CRC-32, MD5 and SHA-1 over bytes in memory. A CRC is finished in one call, while MD5
 * and SHA-1 keep their running state in a context owned by the caller: start it, feed it any
 * number of pieces, then finish it. Both gather input into 64-byte blocks, mix each full block
 * into the state, and end with a 0x80 marker, zeros and the message length in bits. The pieces may
 * be cut anywhere without changing the digest.
 */
#include "core/digests.h"

#include <cstring>

// ---- CRC-32 ----

namespace {

// Runs one byte value through eight single-bit steps, lowest bit first. For 128, seven shifts
// bring it to 1, and the eighth finds the low bit set and yields 0xEDB88320.
constexpr uint32_t CrcEntry(uint32_t n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    return c;
}

}  // namespace

// The table is laid out at compile time, so it is complete before any code runs
// (static constructors and other threads included) and needs no lock.
#define VQ_CRC1(n) CrcEntry(n)
// Each macro repeats the smaller one at four offsets, so four uses of the 64-entry macro fill all
// 256 entries in index order.
#define VQ_CRC4(n) VQ_CRC1(n), VQ_CRC1(n + 1), VQ_CRC1(n + 2), VQ_CRC1(n + 3)
#define VQ_CRC16(n) VQ_CRC4(n), VQ_CRC4(n + 4), VQ_CRC4(n + 8), VQ_CRC4(n + 12)
#define VQ_CRC64(n) VQ_CRC16(n), VQ_CRC16(n + 16), VQ_CRC16(n + 32), VQ_CRC16(n + 48)
constinit uint32_t g_crcTable[256] = {VQ_CRC64(0u), VQ_CRC64(64u), VQ_CRC64(128u), VQ_CRC64(192u)};
#undef VQ_CRC1
#undef VQ_CRC4
#undef VQ_CRC16
#undef VQ_CRC64

constinit bool g_crcTableInitialised = true;

void InitFastCRC() {
    // Nothing is left to build; kept as the start-up hook of the CRC users.
    g_crcTableInitialised = true;
}

uint32_t CalcCRC(const void* bytes, int32_t length) {
    uint32_t reg = 0xFFFFFFFFu;
    if (bytes == nullptr || length < 1) return reg;
    const auto* p = static_cast<const uint8_t*>(bytes);
    // The low byte of the register, mixed with the input byte, picks the entry. A first byte of
    // 0xFF picks entry 0, which is 0, and leaves 0x00FFFFFF.
    for (int32_t n = 0; n < length; ++n) reg = g_crcTable[(reg ^ p[n]) & 0xFF] ^ (reg >> 8);
    return reg;
}

uint32_t CalcCRC_string(const char* text) {
    uint32_t reg = 0xFFFFFFFFu;
    if (text == nullptr) return reg;
    for (const auto* p = reinterpret_cast<const uint8_t*>(text); *p != 0; ++p)
        reg = g_crcTable[(reg ^ *p) & 0xFF] ^ (reg >> 8);
    return reg;
}

// ---- MD5 ----

namespace {

constexpr uint32_t kMd5Sine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// One row for each group of 16 steps; the four amounts repeat within the group.
constexpr int kMd5Shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// r must be 1 to 31, since a shift by 32 bits is undefined; the callers here stay within 1 to 30.
inline uint32_t Rotl(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

// Builds the word byte by byte, so the result depends on neither the machine's byte order nor
// alignment: 01 02 03 04 gives 0x04030201.
inline uint32_t LoadLE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

inline void StoreLE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Mixes one 64-byte block into the state. The block may be the context's own buffer or lie
// directly in the caller's data.
void Md5Transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t x[16];
    for (int n = 0; n < 16; ++n) x[n] = LoadLE32(block + n * 4);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int n = 0; n < 64; ++n) {
        uint32_t f;
        int g;
        // Each group of 16 steps reads all 16 words once, in its own order: step 16 reads word 1,
        // step 32 word 5 and step 48 word 0.
        switch (n >> 4) {
            case 0: f = (b & c) | (~b & d); g = n; break;
            case 1: f = (d & b) | (~d & c); g = (5 * n + 1) & 15; break;
            case 2: f = b ^ c ^ d; g = (3 * n + 5) & 15; break;
            default: f = c ^ (b | ~d); g = (7 * n) & 15; break;
        }
        // The old d is saved because it becomes the new a, while b must still hold its old value
        // when c takes it.
        uint32_t t = d;
        d = c;
        c = b;
        b = b + Rotl(a + f + kMd5Sine[n] + x[g], kMd5Shift[n >> 4][n & 3]);
        a = t;
    }
    // The block's result is added to the state from before it, which chains the blocks together.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

void MD5Init(MD5_CTX* ctx) {
    ctx->i[0] = ctx->i[1] = 0;
    ctx->buf[0] = 0x67452301;
    ctx->buf[1] = 0xefcdab89;
    ctx->buf[2] = 0x98badcfe;
    ctx->buf[3] = 0x10325476;
    memset(ctx->in, 0, sizeof ctx->in);
    memset(ctx->digest, 0, sizeof ctx->digest);
}

void MD5Update(MD5_CTX* ctx, const void* bytes, uint32_t length) {
    if (bytes == nullptr || length == 0) return;
    const auto* p = static_cast<const uint8_t*>(bytes);

    // The bit count doubles as the fill position: after 70 bytes it is 560, and 560 / 8 modulo 64
    // gives 6 waiting bytes.
    uint32_t have = (ctx->i[0] >> 3) & 0x3F;  // bytes already waiting in the block
    uint32_t low = ctx->i[0] + (length << 3);
    // A sum smaller than before means the low word wrapped, so one is carried into the high word.
    if (low < ctx->i[0]) ++ctx->i[1];
    ctx->i[0] = low;
    // These are the top three bits of length, which the shift by 3 pushed out of the low word.
    ctx->i[1] += length >> 29;

    if (have != 0) {
        uint32_t room = 64 - have;
        if (length < room) {
            // The block is still not full, so the bytes only wait here; the count above already
            // includes them.
            memcpy(ctx->in + have, p, length);
            return;
        }
        memcpy(ctx->in + have, p, room);
        Md5Transform(ctx->buf, ctx->in);
        p += room;
        length -= room;
    }
    while (length >= 64) {
        Md5Transform(ctx->buf, p);
        p += 64;
        length -= 64;
    }
    // Fewer than 64 bytes are left, and the block is empty at this point, so they go to its start.
    memcpy(ctx->in, p, length);
}

// Call it once per message: it changes the state and leaves no mark that the digest is done.
// MD5Init readies the context for another.
void MD5Final(MD5_CTX* ctx) {
    uint32_t have = (ctx->i[0] >> 3) & 0x3F;
    ctx->in[have++] = 0x80;
    // The length needs the last 8 bytes. With 55 waiting bytes the marker makes 56 and all fits;
    // with 56 it makes 57, so this block is padded out and a second one carries the length.
    if (have > 56) {
        memset(ctx->in + have, 0, 64 - have);
        Md5Transform(ctx->buf, ctx->in);
        have = 0;
    }
    memset(ctx->in + have, 0, 56 - have);
    StoreLE32(ctx->in + 56, ctx->i[0]);
    StoreLE32(ctx->in + 60, ctx->i[1]);
    Md5Transform(ctx->buf, ctx->in);
    for (int n = 0; n < 4; ++n) StoreLE32(ctx->digest + n * 4, ctx->buf[n]);
}

// ---- SHA-1 ----

namespace {

// Mixes the full Message_Block into the hash and sets the fill index back to 0, which the input
// and padding code rely on.
void Sha1ProcessBlock(SHA1Context* ctx) {
    static constexpr uint32_t K[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
    uint32_t w[80];
    for (int t = 0; t < 16; ++t) {
        const uint8_t* b = ctx->Message_Block + t * 4;
        w[t] = (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
               (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
    }
    // Stretches the 16 message words to 80, each made from four earlier ones, so the order must be
    // ascending.
    for (int t = 16; t < 80; ++t) w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    uint32_t a = ctx->Intermediate_Hash[0], b = ctx->Intermediate_Hash[1], c = ctx->Intermediate_Hash[2],
             d = ctx->Intermediate_Hash[3], e = ctx->Intermediate_Hash[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f;
        if (t < 20) f = (b & c) | (~b & d);
        else if (t < 40) f = b ^ c ^ d;
        else if (t < 60) f = (b & c) | (b & d) | (c & d);
        else f = b ^ c ^ d;
        // The constant changes every 20 rounds, together with the function above: round 45 uses
        // K[2].
        uint32_t temp = Rotl(a, 5) + f + e + w[t] + K[t / 20];
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = temp;
    }
    ctx->Intermediate_Hash[0] += a;
    ctx->Intermediate_Hash[1] += b;
    ctx->Intermediate_Hash[2] += c;
    ctx->Intermediate_Hash[3] += d;
    ctx->Intermediate_Hash[4] += e;
    ctx->Message_Block_Index = 0;
}

void Sha1PadMessage(SHA1Context* ctx) {
    // The block needs room for the 0x80 marker and the 8-byte length; when it has
    // less, pad this block out and start another.
    if (ctx->Message_Block_Index > 55) {
        ctx->Message_Block[ctx->Message_Block_Index++] = 0x80;
        while (ctx->Message_Block_Index < 64) ctx->Message_Block[ctx->Message_Block_Index++] = 0;
        // This sets the index back to 0, so the loop below fills the new block from its start.
        Sha1ProcessBlock(ctx);
        while (ctx->Message_Block_Index < 56) ctx->Message_Block[ctx->Message_Block_Index++] = 0;
    } else {
        ctx->Message_Block[ctx->Message_Block_Index++] = 0x80;
        while (ctx->Message_Block_Index < 56) ctx->Message_Block[ctx->Message_Block_Index++] = 0;
    }
    // The length is stored most significant byte first, high word before low word, the opposite
    // order to MD5.
    for (int n = 0; n < 4; ++n) {
        ctx->Message_Block[56 + n] = static_cast<uint8_t>(ctx->Length_High >> (24 - 8 * n));
        ctx->Message_Block[60 + n] = static_cast<uint8_t>(ctx->Length_Low >> (24 - 8 * n));
    }
    Sha1ProcessBlock(ctx);
}

}  // namespace

void SHA1Reset(SHA1Context* ctx) {
    ctx->Length_Low = 0;
    ctx->Length_High = 0;
    ctx->Message_Block_Index = 0;
    ctx->Intermediate_Hash[0] = 0x67452301;
    ctx->Intermediate_Hash[1] = 0xEFCDAB89;
    ctx->Intermediate_Hash[2] = 0x98BADCFE;
    ctx->Intermediate_Hash[3] = 0x10325476;
    ctx->Intermediate_Hash[4] = 0xC3D2E1F0;
    memset(ctx->Message_Block, 0, sizeof ctx->Message_Block);
    ctx->Computed = 0;
    ctx->Corrupted = 0;
}

void SHA1Input(SHA1Context* ctx, const void* bytes, uint32_t length) {
    if (length == 0) return;
    // Adding data after the result was taken spoils the context, and SHA1Result then returns false
    // until SHA1Reset.
    if (ctx->Computed || ctx->Corrupted) {
        ctx->Corrupted = 1;
        return;
    }
    if (bytes == nullptr) return;
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (length-- > 0 && !ctx->Corrupted) {
        ctx->Message_Block[ctx->Message_Block_Index++] = *p++;
        ctx->Length_Low += 8;
        // Lengths grow by 8 bits, so the low word lands exactly on 0 when it wraps, after 512 MiB.
        if (ctx->Length_Low == 0) {
            ++ctx->Length_High;
            if (ctx->Length_High == 0) ctx->Corrupted = 1;  // message longer than 2^64 bits
        }
        if (ctx->Message_Block_Index == 64) Sha1ProcessBlock(ctx);
    }
}

bool SHA1Result(SHA1Context* ctx) {
    if (ctx->Corrupted) return false;
    // Padding runs only the first time; later calls keep the digest already in Intermediate_Hash.
    if (!ctx->Computed) {
        Sha1PadMessage(ctx);
        memset(ctx->Message_Block, 0, sizeof ctx->Message_Block);
        ctx->Length_Low = 0;
        ctx->Length_High = 0;
        ctx->Computed = 1;
    }
    return true;
}
