// The byte buffer's region work: aligned access of every element type, peeks
// and pokes, fills, copies with offsets from scripts (negative, past the end,
// overflowing), zlib streams with a bounded output, base64, digests checked
// against OpenSSL, files of the save area, the raw stream access and the fast
// format.
#include "core/console.h"
#include "core/memory_manager.h"
#include "core/ref_string.h"
#include "core/value.h"
#include "io/buffer.h"
#include "save_area.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Drives the byte buffer through its operations and compares raw bytes, end offsets and used sizes
// with values worked out by hand or computed by OpenSSL and zlib. Inputs go in as RValues from
// small helpers, two of which free what they hold when they leave scope; outputs start as
// undefined, so a call that writes nothing can be told from one that writes zero. Buffers are
// built from a size, a format and an alignment, and the format decides whether a region is cut,
// wrapped or grown. Some tests change process-wide state, namely the decompression limit, the log
// hook and the surface hooks, and put it back before they end.
RValue Num(double d) {
    RValue v{};
    v.val = d;
    v.kind = VALUE_REAL;
    return v;
}
// Owns one result value and frees it at scope end. Don't copy it: the copy would free the same
// string a second time.
struct Val {
    RValue v{};
    Val() { v.kind = VALUE_UNDEFINED; }
    ~Val() { FREE_RValue(&v); }
    // Integer kinds keep their number in v32 or v64, so reading val for them would give a wrong
    // result. An undefined value falls through to val as well, so check the kind where that
    // matters.
    double Number() const {
        return v.kind == VALUE_INT32 ? v.v32 : v.kind == VALUE_INT64 ? static_cast<double>(v.v64) : v.val;
    }
    std::string Text() const { return KindOf(v) == VALUE_STRING ? RValue_StringText(v) : "<not text>"; }
};
struct Str {
    RValue v{};
    explicit Str(const char* t) { ZZCreateString(&v, t); }
    ~Str() { FREE_RValue(&v); }
};

// Takes an explicit length so that zero bytes survive into the comparison. It checks no bounds:
// from and n must lie inside the buffer.
std::string Bytes(const IBuffer& b, int from, int n) {
    return std::string(reinterpret_cast<const char*>(b.m_pData + from), static_cast<size_t>(n));
}

TEST(BufferOps, EveryTypeAtEveryAlignment) {
    // Indexed by type - 1. The numbers sit near the ends of their ranges or are exact binary
    // fractions such as 1.5 and 0.25, so they can be compared for equality; the entries of the two
    // text types are not used.
    const double values[] = {200, -100, 60000, -30000, 4000000000.0, -2000000000, 1.5, 0.25, 1e300, 1, 0, 1e15, 0};
    for (int alignment : {1, 2, 4, 8, 16}) {
        SCOPED_TRACE(alignment);
        IBuffer b(0, eBuffer_Format_Grow, alignment);
        std::vector<int> at;
        for (int type = 1; type <= 13; ++type) {
            RValue one = Num(7);
            ASSERT_EQ(b.Write(eBuffer_U8, &one), 0);  // puts the next value off its alignment
            Str text("hi");
            RValue v = Num(values[type - 1]);
            const bool isText = type == eBuffer_String || type == eBuffer_Text;
            ASSERT_EQ(b.Write(type, isText ? &text.v : &v), 0) << type;
            // As a string "hi" takes 3 bytes with its terminator, as a text only 2.
            const int size = isText ? (type == eBuffer_String ? 3 : 2) : IBuffer::SizeOf(type);
            // The write pads first and then moves the position past the element, so the start is
            // found by going back. At alignment 4, after a byte at 0, a two-byte element goes to
            // 4, the position becomes 6, and 6 - 2 = 4.
            at.push_back(b.m_Position - size);
            EXPECT_EQ(at.back() % alignment, 0) << type;
        }
        b.Seek(eBuffer_Start, 0);
        for (int type = 1; type <= 13; ++type) {
            SCOPED_TRACE(type);
            Val skip, r, peek;
            // Reads must follow the writes step by step, this filler byte included, because the
            // padding depends on the current position.
            ASSERT_EQ(b.Read(eBuffer_U8, &skip.v), 0);
            if (type == eBuffer_Text) {
                // A text has no terminator: it reads on into what follows.
                b.Seek(eBuffer_Start, at[type - 1] + 2);
                continue;
            }
            ASSERT_EQ(b.Read(type, &r.v), 0);
            // A peek takes its own offset, so it can follow the read without disturbing the next
            // one.
            b.Peek(at[type - 1], type, &peek.v);
            if (type == eBuffer_String) {
                EXPECT_EQ(r.Text(), "hi");
                EXPECT_EQ(peek.Text(), "hi");
                continue;
            }
            const double expected = values[type - 1];
            EXPECT_EQ(r.Number(), expected);
            EXPECT_EQ(peek.Number(), expected);
        }
    }
}

TEST(BufferOps, PeekAndPokeStayInsideOrWrap) {
    IBuffer fixed(6, eBuffer_Format_Fixed, 1);
    RValue v = Num(0x11223344);
    fixed.Poke(4, eBuffer_U32, &v);  // does not fit: nothing
    fixed.Poke(-1, eBuffer_U8, &v);
    EXPECT_EQ(Bytes(fixed, 0, 6), std::string(6, '\0'));
    EXPECT_EQ(fixed.m_UsedSize, 0);
    Val untouched;
    // Bytes 4 to 7 would be needed and the buffer ends at 5. The output is left as it was, which
    // the undefined kind shows.
    fixed.Peek(4, eBuffer_U32, &untouched.v);
    EXPECT_EQ(untouched.v.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
    fixed.Peek(INT32_MAX, eBuffer_U8, &untouched.v);
    EXPECT_EQ(untouched.v.kind, static_cast<uint32_t>(VALUE_UNDEFINED));

    IBuffer wrap(6, eBuffer_Format_Wrap, 1);
    wrap.Poke(10, eBuffer_U32, &v);  // 10 mod 6 = 4: bytes 4, 5, 0, 1
    // The low byte goes first: 44 to byte 4, 33 to 5, then 22 and 11 to bytes 0 and 1.
    EXPECT_EQ(Bytes(wrap, 0, 6), std::string("\x22\x11\0\0\x44\x33", 6));
    Val r;
    wrap.Peek(4, eBuffer_U32, &r.v);
    EXPECT_EQ(r.Number(), static_cast<double>(0x11223344));
    // An element that crosses the end has touched the last byte, so the whole buffer counts as
    // used.
    EXPECT_EQ(wrap.m_UsedSize, 6);
}

TEST(BufferOps, FillPlacesElementsByAlignmentOrStride) {
    IBuffer aligned(10, eBuffer_Format_Fixed, 4);
    // A non-zero background tells cleared bytes from untouched ones: byte 0 lies before the region
    // and must stay EE.
    std::memset(aligned.m_pData, 0xEE, 10);
    RValue v = Num(0x0102);
    aligned.Fill(1, -1, eBuffer_U16, &v, -1, true);  // elements at 4 and 8; the gaps cleared
    EXPECT_EQ(Bytes(aligned, 0, 10), std::string("\xEE\0\0\0\x02\x01\0\0\x02\x01", 10));
    EXPECT_EQ(aligned.m_UsedSize, 10);

    IBuffer strided(8, eBuffer_Format_Fixed, 1);
    RValue w = Num(0x0A0B0C0D);
    // A stride of 3 is shorter than the 4-byte element, so its top byte 0A is never stored. A
    // third element at 6 would need bytes up to 8, one past the end, and is left out.
    strided.Fill(0, 8, eBuffer_U32, &w, 3, false);  // 3 leading bytes every 3 bytes: at 0 and 3
    EXPECT_EQ(Bytes(strided, 0, 8), std::string("\x0D\x0C\x0B\x0D\x0C\x0B\0\0", 8));

    IBuffer wrap(6, eBuffer_Format_Wrap, 1);
    wrap.Fill(4, 4, eBuffer_U16, &v, -1, true);  // at 4 and 6 (= 0): the region runs on at the start
    EXPECT_EQ(Bytes(wrap, 0, 6), std::string("\x02\x01\0\0\x02\x01", 6));

    // Offsets outside a non-wrap buffer and sizes past its end change nothing outside it.
    for (int offset : {-1, 10, INT32_MAX, INT32_MIN}) {
        IBuffer b(4, eBuffer_Format_Fixed, 1);
        // With offset 10, adding this size no longer fits 32 bits, so the bounds must hold without
        // relying on that sum.
        b.Fill(offset, INT32_MAX, eBuffer_U8, &v, -1, true);
        EXPECT_EQ(b.m_UsedSize, 0) << offset;
    }
    Str empty("");
    IBuffer text(4, eBuffer_Format_Fixed, 1);
    text.Fill(0, -1, eBuffer_Text, &empty.v, -1, true);  // an empty element: nothing, and no endless loop
    EXPECT_EQ(text.m_UsedSize, 0);
}

// The result is the offset just after the last byte written, or -1 when nothing was copied. A
// count of -1 means the rest of the source, and a negative destination starts at 0.
TEST(BufferOps, CopiesWithOffsetsFromScripts) {
    const uint8_t src[6] = {1, 2, 3, 4, 5, 6};
    struct Case {
        const char* what;
        eBuffer_Format format;
        int size;
        int64_t srcOffset, count, destOffset;
        int result;
        std::string contents;
    };
    // In the wrap row six bytes start at 3 in a buffer of 4: they land on 3, 0, 1, 2, 3, 0, so 5
    // replaces 1 and 6 replaces 2. The end is (3 + 6) mod 4 = 1.
    const Case cases[] = {
        {"whole", eBuffer_Format_Fixed, 6, 0, -1, 0, 6, std::string("\1\2\3\4\5\6", 6)},
        {"cut at the end", eBuffer_Format_Fixed, 4, 0, 6, 2, 4, std::string("\0\0\1\2", 4)},
        {"negative destination", eBuffer_Format_Fixed, 4, 4, 2, -5, 2, std::string("\5\6\0\0", 4)},
        {"destination past the end", eBuffer_Format_Fixed, 4, 0, 2, 4, -1, std::string(4, '\0')},
        {"source past the end", eBuffer_Format_Fixed, 4, 6, 2, 0, -1, std::string(4, '\0')},
        {"huge count", eBuffer_Format_Fixed, 4, 2, INT64_MAX / 2, 0, 4, std::string("\3\4\5\6", 4)},
        {"huge destination", eBuffer_Format_Fixed, 4, 0, 2, INT32_MAX, -1, std::string(4, '\0')},
        {"wrap destination", eBuffer_Format_Wrap, 4, 0, 6, 3, 1, std::string("\6\3\4\5", 4)},
        {"grow", eBuffer_Format_Grow, 0, 1, 3, 2, 5, std::string("\0\0\2\3\4", 5)},
        {"grow past the 32-bit range", eBuffer_Format_Grow, 0, 0, 6, INT32_MAX - 2, -1, std::string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IBuffer b(c.size, c.format, 1);
        const int end = IBuffer::CopyMemoryToBuffer(&b, src, 6, c.srcOffset, c.count, c.destOffset,
                                                    c.format == eBuffer_Format_Grow, c.format == eBuffer_Format_Wrap,
                                                    false);
        EXPECT_EQ(end, c.result);
        // Comparing up to m_Size also checks growth: three bytes placed at 2 must leave a size of
        // exactly 5, and a refused copy must leave the buffer empty.
        EXPECT_EQ(Bytes(b, 0, b.m_Size), c.contents);
    }
}

TEST(BufferOps, CopyBetweenBuffersNeedsUsedBytes) {
    IBuffer a(4, eBuffer_Format_Fixed, 1);
    IBuffer b(4, eBuffer_Format_Fixed, 1);
    RValue v = Num(9);
    a.Copy(0, 4, &b, 0, true);  // nothing used yet
    EXPECT_EQ(b.m_UsedSize, 0);
    a.Write(eBuffer_U8, &v);
    a.Copy(0, 4, &b, 1, true);  // the whole size is read, cut at the destination's end
    EXPECT_EQ(Bytes(b, 0, 4), std::string("\0\x09\0\0", 4));
    // Three bytes fit from offset 1, so the used size becomes 1 + 3 = 4, although only one byte of
    // the source was ever written.
    EXPECT_EQ(b.m_UsedSize, 4);
}

TEST(BufferOps, CompressRoundTripAndBoundedOutput) {
    IBuffer b(0, eBuffer_Format_Grow, 1);
    int n = 0;
    EXPECT_EQ(b.Compress(0, -1, &n), nullptr);  // nothing used
    std::string text;
    // 5000 times 7 bytes makes 35000, well above the limit of 10000 set further down, while
    // packing into far less.
    for (int i = 0; i < 5000; ++i) text += "velqor ";
    b.WriteArray(eBuffer_U8, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()));
    uint8_t* packed = b.Compress(0, -1, &n);
    ASSERT_NE(packed, nullptr);
    // One plain zlib stream: raw zlib reads it back.
    std::vector<uint8_t> raw(text.size());
    uLongf rawSize = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &rawSize, packed, static_cast<uLong>(n)), Z_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw.data()), rawSize), text);

    IBuffer z(packed, n, eBuffer_Format_Fixed, 1, true);
    z.m_UsedSize = n;
    int out = 0;
    uint8_t* back = z.Decompress(&out);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), static_cast<size_t>(out)), text);
    // The unpacked block belongs to the caller and comes from the memory manager, so it goes back
    // there.
    MemoryManager::Free(back);

    // A stream that inflates past the limit is refused, not followed.
    const int64_t saved = g_BufferDecompressLimit;
    g_BufferDecompressLimit = 10000;
    // Old lines are dropped first, so that the word looked for can only come from the calls below.
    ConsoleCapture::Clear();
    const DeviceLogHook log = SetDeviceLogHook(ConsoleCapture::Hook);
    EXPECT_EQ(z.Decompress(&out), nullptr);
    EXPECT_EQ(out, 0);
    EXPECT_TRUE(ConsoleCapture::Has("limit")) << "no console line";
    // The limit is global. It is restored before the junk case, so that failure comes from the
    // data and not from the lowered limit.
    g_BufferDecompressLimit = saved;

    IBuffer junk(4, eBuffer_Format_Fixed, 1);
    junk.WriteArray(eBuffer_U8, reinterpret_cast<const uint8_t*>("abcd"), 4);
    EXPECT_EQ(junk.Decompress(&out), nullptr);
    EXPECT_TRUE(ConsoleCapture::Has("inflate failed with error:"));
    // The checks since the hook was set are EXPECTs, which carry on after a failure, so this line
    // is still reached.
    SetDeviceLogHook(log);
}

TEST(BufferOps, Base64RoundTrip) {
    IBuffer b(0, eBuffer_Format_Grow, 1);
    b.WriteArray(eBuffer_U8, reinterpret_cast<const uint8_t*>("any carnal pleas"), 16);
    Val text;
    // Six bytes from offset 4 are "carnal". Six divides by three, so the eight characters need no
    // padding signs.
    b.Base64encode(&text.v, 4, 6);
    EXPECT_EQ(text.Text(), "Y2FybmFs");
    IBuffer d(0, eBuffer_Format_Grow, 1);
    EXPECT_TRUE(d.Base64decode("Y2FybmFs", 2, -1));
    // Decoding to offset 2 grows the buffer to 2 + 6 = 8 bytes and leaves zeros in the gap.
    EXPECT_EQ(Bytes(d, 0, d.m_Size), std::string("\0\0carnal", 8));
    EXPECT_FALSE(d.Base64decode("", 0, -1));
    EXPECT_FALSE(d.Base64decode(nullptr, 0, -1));
}

std::string OpenSslHex(const EVP_MD* md, const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
    std::string hex;
    // Two hex digits and the terminator that snprintf writes.
    char two[3];
    for (unsigned int i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", out[i]);
        hex += two;
    }
    return hex;
}

TEST(BufferOps, DigestsAgreeWithOpenSsl) {
    std::string data;
    // 7 and 256 share no factor, so the first 256 bytes take every byte value once, zero included.
    // Code that stopped at a zero byte would fail.
    for (int i = 0; i < 300; ++i) data += static_cast<char>(i * 7);
    IBuffer b(static_cast<int>(data.size()), eBuffer_Format_Fixed, 1);
    // A plain memcpy leaves the used size alone, so the digests must go by the buffer's size,
    // unlike Copy and Compress, which do nothing while no byte is used.
    std::memcpy(b.m_pData, data.data(), data.size());
    struct Case {
        int offset, size;
        std::string region;
    };
    // Offsets are clamped and sizes cut: -5 becomes 0 with the size still 3, 290 leaves the last
    // 10 bytes, and 5000 becomes 299, the last byte, so one byte is digested.
    const Case cases[] = {{0, -1, data}, {10, 100, data.substr(10, 100)}, {-5, 3, data.substr(0, 3)},
                          {290, 1000, data.substr(290)}, {5000, 4, data.substr(299)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        Val md5, sha1, crc;
        b.MD5(&md5.v, c.offset, c.size);
        b.SHA1(&sha1.v, c.offset, c.size);
        b.CRC32(&crc.v, c.offset, c.size);
        EXPECT_EQ(md5.Text(), OpenSslHex(EVP_md5(), c.region));
        EXPECT_EQ(sha1.Text(), OpenSslHex(EVP_sha1(), c.region));
        // No final inversion: the complement of the usual CRC-32.
        const uLong usual = crc32(0, reinterpret_cast<const Bytef*>(c.region.data()), static_cast<uInt>(c.region.size()));
        EXPECT_EQ(crc.Number(), static_cast<double>(~static_cast<uint32_t>(usual)));
    }
    // A wrap buffer reads its region circularly, round and round.
    IBuffer w(4, eBuffer_Format_Wrap, 1);
    std::memcpy(w.m_pData, "abcd", 4);
    Val md5;
    // Ten bytes from offset 2 of a 4-byte buffer go round more than twice: cd, abcd, abcd.
    w.MD5(&md5.v, 2, 10);
    EXPECT_EQ(md5.Text(), OpenSslHex(EVP_md5(), "cdabcdabcd"));
    IBuffer empty(0, eBuffer_Format_Grow, 1);
    Val none;
    empty.SHA1(&none.v, 0, -1);
    // With no bytes at all there is no last byte to clamp to, and the result is not set, rather
    // than being the digest of empty input.
    EXPECT_EQ(none.v.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
}

TEST(BufferOps, StreamAccessAndTheFastFormat) {
    IBuffer wrap(4, eBuffer_Format_Wrap, 1);
    wrap.m_Position = 3;
    // The bytes land on 3, 0 and 1, and the position ends at (3 + 3) mod 4 = 2.
    EXPECT_EQ(wrap.Write("xyz", 1, 3), 3);
    EXPECT_EQ(Bytes(wrap, 0, 4), std::string("yz\0x", 4));
    EXPECT_EQ(wrap.m_Position, 2);
    char out[8] = {};
    wrap.m_Position = 3;
    EXPECT_EQ(wrap.Read(out, 1, 3), 3);
    EXPECT_STREQ(out, "xyz");
    IBuffer fixed(4, eBuffer_Format_Fixed, 1);
    fixed.m_Position = 2;
    // Only bytes 2 and 3 are left, so two of the three items are stored and the count returned
    // says so.
    EXPECT_EQ(fixed.Write("abc", 1, 3), 2);
    EXPECT_EQ(fixed.Write("abc", INT32_MAX, 4), 0);  // sizes that overflow move nothing

    // Alignment 8 is asked for but has no effect here: two single bytes fit into the 2-byte
    // buffer, which they could not if the second had to start at 8.
    Buffer_Fast fast(2, eBuffer_Format_Fast, 8);
    RValue v = Num(300);
    // An element wider than a byte is refused with its own code, and the position does not move,
    // since both byte writes below still fit.
    EXPECT_EQ(fast.Write(eBuffer_U16, &v), -4);
    EXPECT_EQ(fast.Write(eBuffer_U8, &v), 0);
    EXPECT_EQ(fast.Write(eBuffer_U8, &v), 0);
    EXPECT_EQ(fast.Write(eBuffer_U8, &v), -2);
    fast.Seek(eBuffer_Start, 0);
    Val r;
    EXPECT_EQ(fast.Read(eBuffer_U8, &r.v), 0);
    EXPECT_EQ(r.v.kind, static_cast<uint32_t>(VALUE_REAL));
    // 300 does not fit a byte and keeps its low eight bits: 300 - 256 = 44.
    EXPECT_EQ(r.v.val, 44);
}

class BufferFiles : public SaveAreaTest {};

// Save takes an offset and a size in the buffer; Load takes a file offset, a size and a buffer
// offset. In both, -1 means everything that is left.
TEST_F(BufferFiles, SaveAndLoadTheirForms) {
    IBuffer b(0, eBuffer_Format_Grow, 1);
    b.WriteArray(eBuffer_U8, reinterpret_cast<const uint8_t*>("0123456789"), 10);
    ASSERT_TRUE(b.Save("all.bin", 0, -1));
    EXPECT_EQ(GetSave("all.bin"), "0123456789");
    ASSERT_TRUE(b.Save("part.bin", 4, 100));
    EXPECT_EQ(GetSave("part.bin"), "456789");
    // Offset 50 is past the ten bytes and falls back to the last one, so a single "9" is written.
    // The missing folder is no obstacle.
    ASSERT_TRUE(b.Save("sub/last.bin", 50, 3));
    EXPECT_EQ(GetSave("sub/last.bin"), "9");
    EXPECT_FALSE(b.Save("../escape.bin", 0, -1));
    EXPECT_FALSE(b.Save("/etc/escape.bin", 0, -1));
    // A false result alone would not prove that nothing was written, so the disk is checked too.
    EXPECT_TRUE(FilesOutsideAreas().empty());

    IBuffer fixed(4, eBuffer_Format_Fixed, 1);
    EXPECT_TRUE(fixed.Load("all.bin", 0, -1, 0));  // what fits
    EXPECT_EQ(Bytes(fixed, 0, 4), "0123");
    IBuffer partial(0, eBuffer_Format_Grow, 1);
    EXPECT_TRUE(partial.Load("all.bin", 7, 2, 1));
    // The literal is split because "\078" would be read as the octal escape \07 followed by an 8.
    EXPECT_EQ(Bytes(partial, 0, partial.m_Size), std::string("\0" "78", 3));
    PutBundle("only_bundle.bin", "bundle");
    IBuffer fromBundle(0, eBuffer_Format_Grow, 1);
    // The name was put in the bundle only, so loading has to look there as well as in the save
    // area.
    EXPECT_TRUE(fromBundle.Load("only_bundle.bin", 0, -1, 0));
    EXPECT_EQ(Bytes(fromBundle, 0, fromBundle.m_Size), "bundle");
    EXPECT_FALSE(fromBundle.Load("missing.bin", 0, -1, 0));
    EXPECT_FALSE(fromBundle.Load("http://example.com/x", 0, -1, 0));
    EXPECT_FALSE(fromBundle.Load("../../etc/passwd", 0, -1, 0));
}

}  // namespace

namespace {

// A 2 x 2 surface of 4 bytes a pixel whose pixel transfers are recorded.
std::string g_setPixels;
// Swaps the global surface hooks for the life of the object. The old ones are copied by the member
// initializer, which runs before the constructor body replaces them, and the destructor puts them
// back even if a test returns early.
struct FakeSurface {
    BufferSurfaceHooks saved = g_BufferSurfaceHooks;
    FakeSurface() {
        g_setPixels.clear();
        g_BufferSurfaceHooks.exists = [](int s) { return s == 1; };
        g_BufferSurfaceHooks.describe = [](int, bool, int* w, int* h, int* bpp) {
            *w = 2;
            *h = 2;
            *bpp = 4;
            return true;
        };
        // Hands out a fresh 16-byte block and keeps no pointer to it, so freeing it is up to the
        // code that asked.
        g_BufferSurfaceHooks.grab = [](int, bool) {
            auto* p = static_cast<uint8_t*>(MemoryManager::Alloc(16, __FILE__, __LINE__, false));
            for (int i = 0; i < 16; ++i) p[i] = static_cast<uint8_t>('a' + i);
            return p;
        };
        // Copies the 16 bytes during the call, so the record does not depend on the buffer
        // afterwards.
        g_BufferSurfaceHooks.set = [](int, bool, const uint8_t* px) {
            g_setPixels.assign(reinterpret_cast<const char*>(px), 16);
            return true;
        };
    }
    ~FakeSurface() { g_BufferSurfaceHooks = saved; }
};

TEST(BufferSurfaces, PixelsInAndOutWithinTheBuffer) {
    FakeSurface surface;
    IBuffer b(20, eBuffer_Format_Fixed, 1);
    b.Seek(eBuffer_Start, 2);
    b.GetSurface(1);
    EXPECT_EQ(Bytes(b, 2, 16), "abcdefghijklmnop");
    EXPECT_EQ(b.m_Position, 18);
    // The region must lie inside the buffer: a negative offset reads before it.
    for (int offset : {-1, -16, 5, INT32_MAX, INT32_MIN}) {
        EXPECT_FALSE(b.SetSurface(1, offset)) << offset;
        EXPECT_FALSE(b.SetSurfaceDepth(1, offset)) << offset;
    }
    // A refused region must be turned away before the hook is reached. With 20 bytes and 16 for
    // the pixels, 4 is the last offset that fits, as 5 + 16 = 21.
    EXPECT_TRUE(g_setPixels.empty());
    EXPECT_TRUE(b.SetSurface(1, 4));
    // The pixels were stored from byte 2, so reading from 4 skips "ab" and ends with the two zero
    // bytes at 18 and 19.
    EXPECT_EQ(g_setPixels, "cdefghijklmnop" + std::string(2, '\0'));
    EXPECT_FALSE(b.SetSurface(2, 0));  // no such surface
    IBuffer small(8, eBuffer_Format_Fixed, 1);
    // Each row is 2 pixels of 4 bytes, so the first fills the 8 bytes and the second has no room.
    small.GetSurface(1);  // rows that do not fit a fixed buffer are dropped
    EXPECT_EQ(small.m_UsedSize, 8);
    EXPECT_EQ(Bytes(small, 0, 8), "abcdefgh");
}

}  // namespace
