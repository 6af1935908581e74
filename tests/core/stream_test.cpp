#include "core/memory_manager.h"
#include "core/stream.h"
#include "core/device_log.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> Bytes(const CStream& s, int64_t from, int64_t count) {
    return std::vector<uint8_t>(s.m_pBuffer + from, s.m_pBuffer + from + count);
}

std::vector<uint8_t> PatternBytes(size_t n, uint32_t seed, bool compressible) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        out[i] = compressible ? static_cast<uint8_t>("velqor stream "[i % 14] + (i / 1000) % 3)
                              : static_cast<uint8_t>(seed >> 16);
    }
    return out;
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data) {
    uLongf size = compressBound(data.size());
    std::vector<uint8_t> out(size);
    EXPECT_EQ(compress2(out.data(), &size, data.data(), data.size(), Z_BEST_COMPRESSION), Z_OK);
    out.resize(size);
    return out;
}

TEST(Stream, TypedValuesRoundTripLittleEndian) {
    CStream s;
    s.WriteInteger(0x11223344);
    s.WriteInteger64(-1234567890123456789LL);
    s.WriteReal(-2.5);
    s.WriteString("h\xC3\xA9llo");
    s.WriteString(nullptr);
    s.WriteInteger(-7);
    EXPECT_EQ(s.m_Position, 4 + 8 + 8 + (4 + 6) + 4 + 4);
    EXPECT_EQ(Bytes(s, 0, 4), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
    // The text: a 32-bit length and the bytes, no terminator.
    EXPECT_EQ(Bytes(s, 20, 10), (std::vector<uint8_t>{6, 0, 0, 0, 'h', 0xC3, 0xA9, 'l', 'l', 'o'}));
    EXPECT_EQ(Bytes(s, 30, 4), (std::vector<uint8_t>{0, 0, 0, 0}));

    s.Seek(0, 0);
    EXPECT_EQ(s.ReadInteger(), 0x11223344);
    EXPECT_EQ(s.ReadInteger64(), -1234567890123456789LL);
    EXPECT_EQ(s.ReadReal(), -2.5);
    char* text = nullptr;
    s.ReadString(&text);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "h\xC3\xA9llo");
    VQ_FREE(text);
    s.ReadString(&text);
    EXPECT_EQ(text, nullptr);  // a zero length reads as null
    EXPECT_EQ(s.ReadInteger(), -7);
}

TEST(Stream, GrowsByDoublingWithZeroedBytes) {
    CStream s(16);
    EXPECT_EQ(s.GetSize(), 16);
    EXPECT_EQ(s.m_Position, 0);
    EXPECT_EQ(Bytes(s, 0, 16), std::vector<uint8_t>(16, 0));

    std::vector<uint8_t> twenty(20, 0xEE);
    EXPECT_EQ(s.Write(twenty.data(), 20), 20);
    EXPECT_EQ(s.GetSize(), 32);
    EXPECT_EQ(Bytes(s, 0, 20), twenty);
    EXPECT_EQ(Bytes(s, 20, 12), std::vector<uint8_t>(12, 0));

    // A write bigger than double the size grows to exactly what it needs.
    std::vector<uint8_t> big(100, 0x5A);
    EXPECT_EQ(s.Write(big.data(), 100), 100);
    EXPECT_EQ(s.GetSize(), 120);

    // An empty stream grows to the bytes of the first value.
    CStream e;
    EXPECT_EQ(e.GetSize(), 0);
    EXPECT_EQ(e.m_pBuffer, nullptr);
    e.WriteInteger(1);
    EXPECT_EQ(e.GetSize(), 4);
    e.WriteInteger64(2);
    EXPECT_EQ(e.GetSize(), 12);
    e.WriteReal(3);
    EXPECT_EQ(e.GetSize(), 24);

    // Nothing to write.
    EXPECT_EQ(e.Write(nullptr, 5), 0);
    EXPECT_EQ(e.Write("x", 0), 0);
    EXPECT_EQ(e.Write("x", -1), 0);
    EXPECT_EQ(e.m_Position, 20);
}

TEST(Stream, SeekFromEachOrigin) {
    CStream s(32);
    EXPECT_EQ(s.Seek(-4, 2), 28);
    EXPECT_EQ(s.Seek(3, 1), 31);
    EXPECT_EQ(s.Seek(5, 0), 5);
    EXPECT_EQ(s.Seek(10, 7), 5);  // unknown origin: unchanged
    // Never before the start.
    EXPECT_EQ(s.Seek(-10, 1), 0);
    EXPECT_EQ(s.Seek(-1, 0), 0);
    // Past the end is allowed: reads give nothing, a write grows the stream.
    EXPECT_EQ(s.Seek(40, 0), 40);
    EXPECT_EQ(s.ReadInteger(), 0);
    s.WriteInteger(9);
    EXPECT_EQ(s.GetSize(), 64);
    s.Seek(40, 0);
    EXPECT_EQ(s.ReadInteger(), 9);
}

TEST(Stream, ReadsNeverPassTheEnd) {
    CStream s;
    const uint8_t seven[7] = {1, 2, 3, 4, 5, 6, 7};
    s.Write(seven, 7);
    ASSERT_EQ(s.GetSize(), 7);  // an empty stream grows to fit exactly

    s.Seek(4, 0);  // three bytes left
    EXPECT_EQ(s.ReadInteger(), 0);
    EXPECT_EQ(s.m_Position, 4);
    s.Seek(0, 0);  // seven bytes left
    EXPECT_EQ(s.ReadInteger64(), 0);
    EXPECT_EQ(s.ReadReal(), 0.0);
    EXPECT_EQ(s.m_Position, 0);

    uint8_t out[16] = {};
    s.Seek(3, 0);
    EXPECT_EQ(s.ReadBuffer(out, 16), 4);
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[3], 7);
    EXPECT_EQ(s.m_Position, 7);
    EXPECT_EQ(s.ReadBuffer(out, 16), 0);
    EXPECT_EQ(s.ReadBuffer(nullptr, 4), 0);
}

TEST(Stream, ReadStringCutsALengthThatRunsPastTheEnd) {
    CStream s;
    s.ConvertFromString("E8030000616263");  // length 1000, then "abc"
    ASSERT_EQ(s.GetSize(), 7);
    char* text = nullptr;
    s.ReadString(&text);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(s.m_Position, 7);
    VQ_FREE(text);

    // A negative length is damaged data: null, nothing taken.
    CStream n;
    n.WriteInteger(-5);
    n.Write("abc", 3);
    n.Seek(0, 0);
    n.ReadString(&text);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(n.m_Position, 4);

    // Fewer than four bytes for the length: null.
    CStream t;
    t.Write("ab", 2);
    t.Seek(0, 0);
    t.ReadString(&text);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(t.m_Position, 0);
}

TEST(Stream, HexadecimalTextForm) {
    CStream s;
    const uint8_t bytes[] = {0x00, 0xAB, 0x10};
    s.Write(bytes, 3);
    char* text = nullptr;
    s.ConvertToString(&text);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "00AB10");
    VQ_FREE(text);

    // Only the bytes before the position.
    s.Seek(1, 0);
    s.ConvertToString(&text);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "00");
    VQ_FREE(text);
    s.Seek(0, 0);
    s.ConvertToString(&text);
    EXPECT_EQ(text, nullptr);
    // A position past the size counts only the bytes that exist.
    s.Seek(100, 0);
    s.ConvertToString(&text);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "00AB10");
    VQ_FREE(text);

    CStream r;
    r.ConvertFromString("00ab1");
    EXPECT_EQ(r.GetSize(), 2);
    EXPECT_EQ(r.m_Position, 0);
    EXPECT_EQ(Bytes(r, 0, 2), (std::vector<uint8_t>{0x00, 0xAB}));

    r.ConvertFromString("fF0aG1");
    EXPECT_EQ(r.GetSize(), 2);
    EXPECT_EQ(Bytes(r, 0, 2), (std::vector<uint8_t>{0xFF, 0x0A}));

    r.ConvertFromString("zz");
    EXPECT_EQ(r.GetSize(), 0);
    EXPECT_EQ(r.ReadInteger(), 0);

    // The empty text changes nothing.
    r.ConvertFromString("0102");
    r.Seek(1, 0);
    r.ConvertFromString("");
    EXPECT_EQ(r.GetSize(), 2);
    EXPECT_EQ(r.m_Position, 1);
}

TEST(Stream, HexadecimalRoundTripOfEveryByte) {
    CStream s;
    for (int b = 0; b < 256; ++b) {
        uint8_t v = static_cast<uint8_t>(b);
        s.Write(&v, 1);
    }
    char* text = nullptr;
    s.ConvertToString(&text);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(strlen(text), 512u);
    CStream r;
    r.ConvertFromString(text);
    VQ_FREE(text);
    ASSERT_EQ(r.GetSize(), 256);
    for (int b = 0; b < 256; ++b) EXPECT_EQ(r.m_pBuffer[b], b);
}

TEST(Stream, CopyFromWholeCutAndBorrowed) {
    CStream src;
    for (int n = 0; n < 10; ++n) src.WriteInteger(n);  // 40 bytes, size 64 after doubling
    const int64_t srcSize = src.m_Size;

    // Length 0: the whole buffer from its start.
    CStream whole;
    whole.WriteInteger(-1);
    src.Seek(12, 0);
    EXPECT_EQ(whole.CopyFrom(&src, 0, false), srcSize);
    EXPECT_EQ(src.m_Position, srcSize);
    EXPECT_EQ(whole.m_Position, 4 + srcSize);
    whole.Seek(4, 0);
    EXPECT_EQ(whole.ReadInteger(), 0);
    EXPECT_EQ(whole.ReadInteger(), 1);

    // A copy asking for more than is left gets what is left.
    CStream cut;
    src.Seek(srcSize - 8, 0);
    EXPECT_EQ(cut.CopyFrom(&src, 1000, false), 8);
    EXPECT_EQ(cut.m_Position, 8);
    EXPECT_EQ(src.m_Position, srcSize);

    // Borrowed: the same memory, not copied, not freed by the borrower.
    src.Seek(8, 0);
    {
        CStream view;
        EXPECT_EQ(view.CopyFrom(&src, 12, true), 12);
        EXPECT_TRUE(view.m_bBorrowed);
        EXPECT_EQ(view.m_pBuffer, src.m_pBuffer + 8);
        EXPECT_EQ(view.m_Size, 12);
        EXPECT_EQ(view.m_Position, 12);
        EXPECT_EQ(src.m_Position, 20);
        view.Seek(0, 0);
        EXPECT_EQ(view.ReadInteger(), 2);
        EXPECT_EQ(view.ReadInteger(), 3);
        EXPECT_EQ(view.ReadInteger(), 4);
        EXPECT_EQ(view.ReadInteger(), 0);  // its size ends the reads
        // Growing a borrowed stream moves it into a buffer of its own.
        view.Seek(0, 2);
        view.WriteInteger(77);
        EXPECT_FALSE(view.m_bBorrowed);
        EXPECT_NE(view.m_pBuffer, src.m_pBuffer + 8);
    }
    src.Seek(8, 0);
    EXPECT_EQ(src.ReadInteger(), 2);  // the source's bytes are untouched

    // A borrow is cut to what is left too.
    CStream tail;
    src.Seek(srcSize - 4, 0);
    EXPECT_EQ(tail.CopyFrom(&src, 50, true), 4);
    EXPECT_EQ(tail.m_Size, 4);

    EXPECT_EQ(src.CopyFrom(&src, 4, false), 0);
    EXPECT_EQ(src.CopyFrom(nullptr, 4, false), 0);
}

class CaptureDeviceLog : public ::testing::Test {
protected:
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }
    static void Hook(const char* line) { Lines().push_back(line); }
    void SetUp() override {
        Lines().clear();
        previous_ = SetDeviceLogHook(&Hook);
    }
    void TearDown() override { SetDeviceLogHook(previous_); }
    DeviceLogHook previous_ = nullptr;
};

using StreamInflate = CaptureDeviceLog;

// A stream holding a length-prefixed block and then a marker integer.
void WriteBlock(CStream& s, const std::vector<uint8_t>& block, int32_t declaredLength) {
    s.WriteInteger(declaredLength);
    s.Write(block.data(), static_cast<int64_t>(block.size()));
    s.WriteInteger(0x600DF00D);
    s.Seek(0, 0);
}

TEST_F(StreamInflate, InflatesALengthPrefixedBlock) {
    for (bool compressible : {true, false}) {
        // 100 kB of text-like data deflates to a few kB; noise stays about 100 kB,
        // so the input goes through several 16 kB chunks too.
        std::vector<uint8_t> data = PatternBytes(100000, 99, compressible);
        std::vector<uint8_t> block = Deflate(data);
        CStream s;
        WriteBlock(s, block, static_cast<int32_t>(block.size()));

        Lines().clear();
        CStream* out = s.ReadCompressedStream();
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->m_Position, 0);
        ASSERT_GE(out->m_Size, static_cast<int64_t>(data.size()));
        EXPECT_EQ(Bytes(*out, 0, static_cast<int64_t>(data.size())), data);
        delete out;

        // The stream's cursor is past the block.
        EXPECT_EQ(s.ReadInteger(), 0x600DF00D);
        ASSERT_EQ(Lines().size(), 2u);
        EXPECT_EQ(Lines()[0], "ZDecompressStream " + std::to_string(block.size()));
        EXPECT_EQ(Lines()[1], "Done ZDecompressStream");
    }
}

TEST_F(StreamInflate, DamagedOrShortBlocksGiveNull) {
    std::vector<uint8_t> data = PatternBytes(50000, 7, false);
    std::vector<uint8_t> block = Deflate(data);

    // Cut short: the length promises the whole block, half of it is there.
    {
        CStream s;
        s.WriteInteger(static_cast<int32_t>(block.size()));
        s.Write(block.data(), static_cast<int64_t>(block.size() / 2));
        ASSERT_EQ(s.GetSize(), 4 + static_cast<int64_t>(block.size() / 2));
        s.Seek(0, 0);
        EXPECT_EQ(s.ReadCompressedStream(), nullptr);
    }
    // The length covers only part of the block.
    {
        CStream s;
        WriteBlock(s, block, static_cast<int32_t>(block.size() / 3));
        EXPECT_EQ(s.ReadCompressedStream(), nullptr);
    }
    // A length far beyond the data is cut to what is left, so a whole block still
    // inflates and the cursor ends at the end.
    {
        CStream s;
        WriteBlock(s, block, 0x7FFFFFFF);
        CStream* out = s.ReadCompressedStream();
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(Bytes(*out, 0, static_cast<int64_t>(data.size())), data);
        delete out;
        EXPECT_EQ(s.m_Position, s.m_Size);
    }
    // Damaged bytes.
    {
        std::vector<uint8_t> bad = block;
        for (size_t i = 2; i < bad.size(); i += 97) bad[i] ^= 0x5A;
        CStream s;
        WriteBlock(s, bad, static_cast<int32_t>(bad.size()));
        EXPECT_EQ(s.ReadCompressedStream(), nullptr);
    }
    // Not zlib at all, zero and negative lengths, an empty stream.
    {
        CStream s;
        WriteBlock(s, std::vector<uint8_t>(64, 0xFF), 64);
        EXPECT_EQ(s.ReadCompressedStream(), nullptr);
    }
    for (int32_t length : {0, -1}) {
        CStream s;
        WriteBlock(s, block, length);
        EXPECT_EQ(s.ReadCompressedStream(), nullptr) << length;
    }
    {
        CStream s;
        EXPECT_EQ(s.ReadCompressedStream(), nullptr);
    }
}

TEST(StreamInflateHooks, AllocationHooksZeroFill) {
    auto* block = static_cast<uint8_t*>(MyZAlloc(nullptr, 10, 30));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(block[i], 0);
    MyZFree(nullptr, block);
    EXPECT_EQ(MyZAlloc(nullptr, 0, 30), nullptr);
}

}  // namespace
