// The byte buffer: typed sequential writes and reads, alignment, growth and wrap
// at the end of the memory, seeking, texts and the 16-bit float element.
#include "core/ref_string.h"
#include "core/value.h"
#include "io/buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Drives IBuffer through its three formats and checks both the return codes and the bookkeeping
// fields that a write or read moves. Values go in as RValue reals built by Num, and results come
// back in a Val that frees them at the end of its scope. A round trip writes first, seeks back to
// the start and then reads the same types in the same order, since the bytes carry no type of
// their own. The last test checks the 16-bit float conversion by itself, without a buffer.
RValue Num(double d) {
    RValue v{};
    v.val = d;
    v.kind = VALUE_REAL;
    return v;
}

// A value released when it goes.
struct Val {
    // Starts as undefined so that the destructor has a valid value to free even when a test stops
    // before any read fills it.
    RValue v{};
    Val() { v.kind = VALUE_UNDEFINED; }
    ~Val() { FREE_RValue(&v); }
};

TEST(BufferTest, AlignmentRequestsRoundUpToPowersOfTwo) {
    // Each pair is the request and the alignment kept. 0 becomes 1, 17 becomes 32, and 257 to 511
    // round up to 512, yet 512 itself and 1024 fall back to 1.
    const int cases[][2] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {5, 8}, {17, 32}, {129, 256}, {257, 512}, {511, 512},
                            {512, 1}, {1024, 1}};
    for (const auto& c : cases) {
        IBuffer b(8, eBuffer_Format_Fixed, c[0]);
        EXPECT_EQ(b.m_Alignment, c[1]) << c[0];
        // The address of the memory has to be a multiple too, otherwise an aligned offset would
        // not give an aligned address.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.m_pData) % static_cast<uintptr_t>(c[1]), 0u);
    }
}

TEST(BufferTest, GrowBufferGrowsAndAlignsWrites) {
    IBuffer b(0, eBuffer_Format_Grow, 4);
    RValue one = Num(0xAB);
    EXPECT_EQ(b.Write(eBuffer_U8, &one), 0);
    // One byte written into an empty buffer brings 4 bytes of memory, not 1.
    EXPECT_EQ(b.m_Size, 4);
    RValue h = Num(0x1234);
    // The position is 1 after the byte, so the write first moves up to 4 and then stores two
    // bytes, ending at 6. That exceeds the 4 bytes present and grows the memory to 8.
    EXPECT_EQ(b.Write(eBuffer_U16, &h), 0);
    EXPECT_EQ(b.m_Position, 6);
    EXPECT_EQ(b.m_Size, 8);
    // The padding at offsets 1 to 3 must read as zero, and 0x1234 is stored low byte first.
    const uint8_t expected[6] = {0xAB, 0, 0, 0, 0x34, 0x12};
    EXPECT_EQ(std::memcmp(b.m_pData, expected, 6), 0);
    // The used size counts the padding as well as the three bytes of data.
    EXPECT_EQ(b.m_UsedSize, 6);
}

TEST(BufferTest, FixedBufferRefusesAndReportsTheEnd) {
    IBuffer b(4, eBuffer_Format_Fixed, 1);
    b.Seek(eBuffer_Start, 2);
    RValue x = Num(7);
    // Two bytes remain after offset 2 and a U32 needs four. The refusal is all or nothing: neither
    // the position nor the used size moves.
    EXPECT_EQ(b.Write(eBuffer_U32, &x), -2);
    EXPECT_EQ(b.m_Position, 2);
    EXPECT_EQ(b.m_UsedSize, 0);
    Val r;
    // A read past the end returns -1 but still fills the result, with the real number -3, so a
    // caller has to look at the return code to tell it from data.
    EXPECT_EQ(b.Read(eBuffer_U32, &r.v), -1);
    EXPECT_EQ(r.v.kind, VALUE_REAL);
    EXPECT_EQ(r.v.val, -3.0);
    // An unknown element type gives -1, which keeps it apart from the -2 of a full buffer.
    EXPECT_EQ(b.Write(99, &x), -1);
}

TEST(BufferTest, WrapBufferContinuesAtTheStart) {
    IBuffer b(10, eBuffer_Format_Wrap, 4);
    RValue a = Num(0x11111111), c = Num(0x22222222), d = Num(0x44332211);
    EXPECT_EQ(b.Write(eBuffer_U32, &a), 0);
    EXPECT_EQ(b.Write(eBuffer_U32, &c), 0);
    EXPECT_EQ(b.m_Position, 8);
    // The third value starts at offset 8 with only two bytes left there, so it splits: 0x11 and
    // 0x22 go to 8 and 9, 0x33 and 0x44 to 0 and 1.
    EXPECT_EQ(b.Write(eBuffer_U32, &d), 0);
    EXPECT_EQ(b.m_pData[8], 0x11);
    EXPECT_EQ(b.m_pData[9], 0x22);
    EXPECT_EQ(b.m_pData[0], 0x33);
    EXPECT_EQ(b.m_pData[1], 0x44);
    EXPECT_EQ(b.m_Position, 2);
    // Twelve bytes have passed through the stream, a multiple of 4, while the position in memory
    // is 2. One lap of 10 bytes shifts the alignment by 10 mod 4 = 2, and the phase keeps that
    // shift. Aligning the bare position would push the next write on to 4.
    EXPECT_EQ(b.m_WrapPhase, 2);
    RValue e = Num(5);
    EXPECT_EQ(b.Write(eBuffer_U8, &e), 0);
    EXPECT_EQ(b.m_pData[2], 5);  // 2 is aligned in the stream

    // With no memory there is no start to continue at, so wrapping gives the same codes as a fixed
    // buffer at its end.
    IBuffer empty(0, eBuffer_Format_Wrap, 1);
    EXPECT_EQ(empty.Write(eBuffer_U8, &e), -2);
    Val r;
    EXPECT_EQ(empty.Read(eBuffer_U8, &r.v), -1);
}

TEST(BufferTest, Seek) {
    IBuffer b(10, eBuffer_Format_Fixed, 1);
    EXPECT_EQ(b.Seek(eBuffer_End, 0), 10);
    // An offset from the end counts backwards: 10 - 15 is -5, which is raised to 0.
    EXPECT_EQ(b.Seek(eBuffer_End, 15), 0);
    EXPECT_EQ(b.Seek(eBuffer_Start, -3), 0);
    EXPECT_EQ(b.Seek(eBuffer_Relative, 25), 25);  // nothing clamps it to the size
    EXPECT_EQ(b.Seek(eBuffer_Relative, -40), 0);
    IBuffer w(10, eBuffer_Format_Wrap, 1);
    // A wrap buffer folds the position into its size: 23 becomes 3, and then 3 - 5 = -2 becomes 8.
    EXPECT_EQ(w.Seek(eBuffer_Relative, 23), 3);
    EXPECT_EQ(w.Seek(eBuffer_Relative, -5), 8);
}

TEST(BufferTest, TypedRoundTrips) {
    IBuffer b(0, eBuffer_Format_Grow, 1);
    struct Case {
        int type;
        double in;
        uint32_t kind;
        double out;
    };
    // The 8-bit and 16-bit integers, S32 and Bool come back as INT32, while U32 and U64 need INT64
    // because 4e9 does not fit in 32 signed bits. 300 keeps its low byte, 300 - 256 = 44, and 0.7
    // as a Bool becomes 1 instead of being cut to 0.
    const Case cases[] = {
        {eBuffer_U8, 300, VALUE_INT32, 44},     {eBuffer_S8, -2, VALUE_INT32, -2},
        {eBuffer_U16, 65535, VALUE_INT32, 65535}, {eBuffer_S16, -300, VALUE_INT32, -300},
        {eBuffer_U32, 4e9, VALUE_INT64, 4e9},   {eBuffer_S32, -7, VALUE_INT32, -7},
        {eBuffer_F16, 1.5, VALUE_REAL, 1.5},    {eBuffer_F32, 0.1, VALUE_REAL, static_cast<double>(0.1f)},
        {eBuffer_F64, 0.1, VALUE_REAL, 0.1},    {eBuffer_Bool, 0.7, VALUE_INT32, 1},
        {eBuffer_U64, 1e15, VALUE_INT64, 1e15},
    };
    for (const Case& c : cases) {
        RValue v = Num(c.in);
        // A failed write must end the test here, since every later read would start at the wrong
        // byte.
        ASSERT_EQ(b.Write(c.type, &v), 0) << c.type;
    }
    b.Seek(eBuffer_Start, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Val r;
        ASSERT_EQ(b.Read(c.type, &r.v), 0);
        EXPECT_EQ(r.v.kind, c.kind);
        // The kind decides which member of the value holds the number, so it has to be looked at
        // before the comparison.
        const double got = r.v.kind == VALUE_INT32 ? r.v.v32 : r.v.kind == VALUE_INT64 ? static_cast<double>(r.v.v64)
                                                                                       : r.v.val;
        EXPECT_EQ(got, c.out);
    }
}

TEST(BufferTest, Texts) {
    IBuffer b(16, eBuffer_Format_Fixed, 1);
    Val abc;
    ZZCreateString(&abc.v, "abc");
    // Text stores the three characters alone, and String adds a closing zero byte, so the position
    // goes 3, then 3 + 4 = 7.
    EXPECT_EQ(b.Write(eBuffer_Text, &abc.v), 0);
    EXPECT_EQ(b.m_Position, 3);
    EXPECT_EQ(b.Write(eBuffer_String, &abc.v), 0);
    EXPECT_EQ(b.m_Position, 7);
    EXPECT_EQ(b.Write(static_cast<const char*>(nullptr)), 0);  // the text of code 4
    b.Seek(eBuffer_Start, 0);
    Val r;
    EXPECT_EQ(b.Read(eBuffer_String, &r.v), 0);
    // The Text left no zero byte behind it, so the String read runs on through both texts up to
    // the zero at offset 6.
    EXPECT_STREQ(RValue_StringText(r.v), "abcabc");
    EXPECT_EQ(b.m_Position, 7);
    // The returned text belongs to the caller, who has to release it with ZZStrFree.
    char* text = b.ReadString();
    EXPECT_STREQ(text, "\x04");
    ZZStrFree(text);
    EXPECT_EQ(KindOf(b.m_Value), VALUE_UNDEFINED);

    // A text that meets the end of the memory ends there; the position passes the end.
    IBuffer tail(3, eBuffer_Format_Fixed, 1);
    std::memcpy(tail.m_pData, "xyz", 3);
    EXPECT_EQ(tail.Read(eBuffer_Text, &r.v), 0);
    EXPECT_STREQ(RValue_StringText(r.v), "xyz");
    EXPECT_EQ(tail.m_Position, 4);
    // The position, 4, is now beyond the 3 bytes, and that yields null, not an empty text.
    EXPECT_EQ(tail.ReadString(), nullptr);
}

TEST(BufferTest, Binary16) {
    struct Case {
        float f;
        uint16_t h;
    };
    // 65504 is the largest finite half. 65520 lies midway between it and 65536 and rounds up to
    // infinity. 2^-24 is the smallest subnormal and 2^-14 the smallest normal number, while 1e-10
    // is less than half of 2^-24 and becomes zero.
    const Case cases[] = {
        {1.0f, 0x3C00},        {65504.0f, 0x7BFF},     {65520.0f, 0x7C00},  {70000.0f, 0x7C00},
        {std::ldexp(1.0f, -24), 0x0001}, {1e-10f, 0x0000}, {-2.0f, 0xC000}, {std::ldexp(1.0f, -14), 0x0400},
        {-std::numeric_limits<float>::infinity(), 0xFC00}, {std::numeric_limits<float>::quiet_NaN(), 0x7E00},
    };
    for (const Case& c : cases) EXPECT_EQ(float_to_half(c.f), c.h) << c.f;
    EXPECT_EQ(half_to_float(0x0001), std::ldexp(1.0f, -24));
    EXPECT_EQ(half_to_float(0x7BFF), 65504.0f);
    // The exponent field is 13, giving 2^-2, and the fraction is 341/1024, so the value is
    // 1365/4096.
    EXPECT_EQ(half_to_float(0x3555), 0.333251953125f);
    EXPECT_TRUE(std::isinf(half_to_float(0x7C00)));
    EXPECT_TRUE(std::isnan(half_to_float(0x7E00)));
}

}  // namespace
