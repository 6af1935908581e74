/*
 * Checks the CRC, MD5 and SHA-1 routines against known answers, and the CRC against zlib as well.
 * The helpers run a whole reset, input and result cycle on a local context and turn the digest
 * into hex, so a test compares plain strings. They can cut the input into pieces, which shows that
 * buffering between calls does not alter the digest. The last SHA-1 tests drive a context directly
 * to reach its error state.
 */
#include "core/digests.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Md5Hex(const std::string& data, size_t step = 0) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    // Step 0 means the whole input in one call. It must be replaced before the loop, which would
    // otherwise never advance; for empty data any nonzero value does, as the loop body is skipped
    // and no update is made.
    if (step == 0) step = data.size() > 0 ? data.size() : 1;
    for (size_t at = 0; at < data.size(); at += step) {
        size_t n = std::min(step, data.size() - at);
        MD5Update(&ctx, data.data() + at, static_cast<uint32_t>(n));
    }
    MD5Final(&ctx);
    std::string out;
    char hex[3];
    for (uint8_t b : ctx.digest) {
        snprintf(hex, sizeof hex, "%02x", b);
        out += hex;
    }
    return out;
}

// Formats the hash words as numbers, so the text does not depend on the host's byte order. Letters
// come out in upper case, unlike those of Md5Hex, and expected strings must match that.
std::string Sha1Words(const SHA1Context& ctx) {
    std::string out;
    char hex[9];
    for (uint32_t w : ctx.Intermediate_Hash) {
        snprintf(hex, sizeof hex, "%08X", w);
        out += hex;
    }
    return out;
}

// Feeds the data repeat times into one context, so a long message needs no long string. Pieces are
// cut afresh in each repetition: 56 bytes with step 5 go in as eleven pieces of 5 and one of 1.
std::string Sha1Hex(const std::string& data, int repeat = 1, size_t step = 0) {
    SHA1Context ctx;
    SHA1Reset(&ctx);
    if (step == 0) step = data.size() > 0 ? data.size() : 1;
    for (int r = 0; r < repeat; ++r) {
        for (size_t at = 0; at < data.size(); at += step) {
            size_t n = std::min(step, data.size() - at);
            SHA1Input(&ctx, data.data() + at, static_cast<uint32_t>(n));
        }
    }
    EXPECT_TRUE(SHA1Result(&ctx));
    return Sha1Words(ctx);
}

TEST(Crc, TableIsTheReflectedPolynomialTable) {
    InitFastCRC();
    EXPECT_TRUE(g_crcTableInitialised);
    EXPECT_EQ(g_crcTable[0], 0u);
    EXPECT_EQ(g_crcTable[1], 0x77073096u);
    // Index 128 has only its top bit set: seven shifts bring it down to 1, and the eighth shifts
    // that out and leaves the polynomial itself.
    EXPECT_EQ(g_crcTable[128], 0xEDB88320u);
    EXPECT_EQ(g_crcTable[255], 0x2D02EF8Du);
}

TEST(Crc, IsTheUninvertedRegister) {
    InitFastCRC();
    EXPECT_EQ(CalcCRC_string("abc"), 0xCADBBE3Du);
    EXPECT_EQ(CalcCRC("abc", 3), 0xCADBBE3Du);
    // The usual CRC-32 inverts the register at the end and this one does not, hence the complement
    // of the well-known check value.
    EXPECT_EQ(CalcCRC_string("123456789"), ~0xCBF43926u);
    EXPECT_EQ(CalcCRC("abc", 0), 0xFFFFFFFFu);
    // A negative length counts as empty, leaving the register at its starting value.
    EXPECT_EQ(CalcCRC("abc", -5), 0xFFFFFFFFu);
    EXPECT_EQ(CalcCRC_string(""), 0xFFFFFFFFu);
    EXPECT_EQ(CalcCRC_string(nullptr), 0xFFFFFFFFu);
    // The text form stops at the terminator.
    EXPECT_EQ(CalcCRC("ab\0cd", 2), CalcCRC_string("ab\0cd"));
}

TEST(Crc, IsTheComplementOfZlibCrc32OverAnyBytes) {
    std::vector<uint8_t> data(5000);
    uint32_t seed = 12345;
    for (auto& b : data) {
        seed = seed * 1103515245u + 12345u;
        // Takes middle bits because the low bits of such a generator repeat after short periods.
        // The fixed seed gives the same bytes on every run.
        b = static_cast<uint8_t>(seed >> 16);
    }
    for (size_t len : {size_t{1}, size_t{7}, size_t{255}, size_t{5000}}) {
        uint32_t reference = static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(len)));
        EXPECT_EQ(CalcCRC(data.data(), static_cast<int32_t>(len)), ~reference) << len;
    }
}

TEST(Md5, MatchesTheReferenceSuite) {
    const struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Md5Hex(c.text), c.digest) << '"' << c.text << '"';
        // The same digest whatever the pieces the input comes in.
        for (size_t step : {size_t{1}, size_t{3}, size_t{63}, size_t{64}, size_t{65}})
            EXPECT_EQ(Md5Hex(c.text, step), c.digest) << '"' << c.text << "\" in pieces of " << step;
    }
}

TEST(Md5, PaddingAtTheBlockEdges) {
    // Lengths around 56 and 64 bytes move the length field into a block of its own.
    const struct {
        size_t length;
        const char* digest;
    } cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"},
        {56, "3b0c8ac703f828b04c6c197006d17218"},
        {57, "652b906d60af96844ebd21b674f35e93"},
        {63, "b06521f39153d618550606be297466d5"},
        {64, "014842d480b571495a4a0363793f7367"},
        {65, "c743a45e0d2e6a95cb859adae0248435"},
        {1000000, "7707d6ae4e027c70eea2a935c2296f21"},
    };
    // Pieces of 1000 bytes are not a multiple of 64 (15 blocks and 40 bytes over), so the
    // million-byte case also carries partial blocks between calls.
    for (const auto& c : cases) EXPECT_EQ(Md5Hex(std::string(c.length, 'a'), 1000), c.digest) << c.length;
}

TEST(Sha1, MatchesTheReferenceSuite) {
    EXPECT_EQ(Sha1Hex("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    // These 56 bytes leave no room in the first block for the padding byte and the 8-byte length,
    // so a second block is needed.
    EXPECT_EQ(Sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983E441C3BD26EBAAE4AA1F95129E5E54670F1");
    EXPECT_EQ(Sha1Hex("a", 1000000), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F");
    // Each repetition is exactly one 64-byte block, so after 640 bytes the final block holds
    // padding and length alone.
    EXPECT_EQ(Sha1Hex("0123456701234567012345670123456701234567012345670123456701234567", 10),
              "DEA356A2CDDD90C7A7ECEDC5EBB563934F460452");
    EXPECT_EQ(Sha1Hex(""), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
    // Pieces of any size give the same digest.
    EXPECT_EQ(Sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1, 5),
              "84983E441C3BD26EBAAE4AA1F95129E5E54670F1");
}

TEST(Sha1, InputAfterTheResultCorruptsTheContext) {
    SHA1Context ctx;
    SHA1Reset(&ctx);
    SHA1Input(&ctx, "abc", 3);
    ASSERT_TRUE(SHA1Result(&ctx));
    // Asking again gives the same digest.
    ASSERT_TRUE(SHA1Result(&ctx));
    EXPECT_EQ(Sha1Words(ctx), "A9993E364706816ABA3E25717850C26C9CD0D89D");

    // An empty input changes nothing.
    SHA1Input(&ctx, "x", 0);
    EXPECT_TRUE(SHA1Result(&ctx));

    // One real byte after the result is an error that sticks to the context until it is reset.
    SHA1Input(&ctx, "x", 1);
    EXPECT_NE(ctx.Corrupted, 0);
    EXPECT_FALSE(SHA1Result(&ctx));
    // Still corrupted on further input; a reset starts afresh.
    SHA1Input(&ctx, "y", 1);
    EXPECT_FALSE(SHA1Result(&ctx));
    SHA1Reset(&ctx);
    SHA1Input(&ctx, "abc", 3);
    ASSERT_TRUE(SHA1Result(&ctx));
    EXPECT_EQ(Sha1Words(ctx), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

TEST(Sha1, LengthOverflowCorrupts) {
    SHA1Context ctx;
    SHA1Reset(&ctx);
    // Eight bytes short of 2^64 bits: the last byte carries out of the high word.
    ctx.Length_High = 0xFFFFFFFFu;
    // Setting the counters directly avoids feeding an impossibly long message. 64 bits are left
    // and ten bytes add 80, so the count passes its limit at the eighth byte.
    ctx.Length_Low = 0xFFFFFFC0u;
    SHA1Input(&ctx, "1234567890", 10);
    EXPECT_NE(ctx.Corrupted, 0);
    EXPECT_FALSE(SHA1Result(&ctx));
}

}  // namespace
