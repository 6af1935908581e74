// Image decoders: each image form decodes to the expected pixels, and hostile
// data fails cleanly without a large allocation.
#include "image_fixtures.h"
#include "texture/image_decoders.h"
#include "texture_writer.h"

#include "core/job_manager.h"
#include "core/memory_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using fixtures::Bytes;

namespace {

// Decoded pixels freed at the end of the test.
struct Decoded {
    // The destructor gives this back to MemoryManager, so it must be a block the test owns. An
    // image that the PNG decoder still holds has to be replaced by null here first.
    uint8_t* pixels = nullptr;
    int32_t width = 0, height = 0;
    ~Decoded() {
        if (pixels != nullptr) MemoryManager::Free(pixels);
    }
    // Rows have no padding, so pixel (1, 1) of an image 2 wide starts at byte (1 x 2 + 1) x 4 =
    // 12. Nothing is range checked: assert on the pointer and the size before calling.
    uint32_t At(int x, int y) const {
        uint32_t v;
        std::memcpy(&v, pixels + (static_cast<size_t>(y) * width + x) * 4, 4);
        return v;
    }
};

// RGBA bytes as one little-endian word (0xAABBGGRR).
constexpr uint32_t RGBA(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

// The header is 12 bytes: the magic, the width and height with the low byte first, and four bytes
// left at zero, which in the packed form state the unpacked length. The operations follow as
// given, with no check that they fill w x h pixels, so streams that end early can be built too.
Bytes QOIStream(uint16_t w, uint16_t h, const Bytes& ops) {
    Bytes out = {'f', 'i', 'o', 'q', static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(h),
                 static_cast<uint8_t>(h >> 8), 0, 0, 0, 0};
    out.insert(out.end(), ops.begin(), ops.end());
    return out;
}

// Values wrap at 256, which mixes smooth steps with jumps: from x = 19 to x = 20 red goes from 247
// to 4. Alpha changes in the middle of the row.
Bytes Gradient(int w, int h) {
    Bytes rgba;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            rgba.push_back(static_cast<uint8_t>(x * 13));
            rgba.push_back(static_cast<uint8_t>(y * 29));
            rgba.push_back(static_cast<uint8_t>((x * y) & 255));
            rgba.push_back(static_cast<uint8_t>(x < w / 2 ? 255 : 100 + y));
        }
    return rgba;
}

}  // namespace

TEST(QOIDecoder, EachOperationChangesThePixelAsDocumented) {
    struct Case {
        const char* what;
        Bytes ops;
        int pixels;
        uint32_t last;
    };
    // Decoding starts from opaque black, and deltas are signed fields that wrap within a byte.
    // 0x9F is 10 01 11 11 in bits: the tag, then +1, -1, -1, giving 1, 255, 255. 0xD0 0x78 is 110
    // 10000 0111 1000: -16, +7, -8, giving 240, 7, 248. The low four bits of 0xF4 choose the
    // channels that follow, here green alone.
    const Case cases[] = {
        {"small delta 0x9F: R+1 G-1 B-1", {0x9F}, 1, RGBA(1, 255, 255, 255)},
        {"medium delta of zero", {0xC0, 0x00}, 1, RGBA(0, 0, 0, 255)},
        {"medium delta R-16 G+7 B-8", {0xD0, 0x78}, 1, RGBA(240, 7, 248, 255)},
        {"large delta R+15 G-16 B+1 A-1", {0xE7, 0xC0, 0x3F}, 1, RGBA(15, 240, 1, 254)},
        {"literal of all four", {0xFF, 10, 20, 30, 40}, 1, RGBA(10, 20, 30, 40)},
        {"literal of green only", {0xF4, 77}, 1, RGBA(0, 77, 0, 255)},
        {"short run 0x40", {0x40}, 1, RGBA(0, 0, 0, 255)},
        {"short run 0x5F", {0x5F}, 32, RGBA(0, 0, 0, 255)},
        {"long run 0x60 0x00", {0x60, 0x00}, 33, RGBA(0, 0, 0, 255)},
        // The literal stores (10,20,30,40) at index 40; the index op reads it back
        // after another pixel, and does not itself touch the table.
        {"index reads the stored pixel", {0xFF, 10, 20, 30, 40, 0x9F, 40}, 3, RGBA(10, 20, 30, 40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The image is one row exactly as long as the operations should produce, so its last pixel
        // shows the state after the final one. In the index case the slot is (10 ^ 20 ^ 30 ^ 40) &
        // 63 = 40.
        const Bytes data = QOIStream(static_cast<uint16_t>(c.pixels), 1, c.ops);
        Decoded d;
        d.pixels = ReadQOIFFile(data.data(), static_cast<int32_t>(data.size()), &d.width, &d.height, false);
        ASSERT_NE(d.pixels, nullptr);
        EXPECT_EQ(d.width, c.pixels);
        EXPECT_EQ(d.At(c.pixels - 1, 0), c.last);
    }
    // The small delta's pixel lands at index (1^255^255^255)&63 = 62.
    const Bytes data = QOIStream(3, 1, {0x9F, 0xFF, 9, 9, 9, 9, 62});
    Decoded d;
    // The literal 9, 9, 9, 9 xors to 0 and so belongs in slot 0; slot 62 still holds the delta's
    // pixel when the third operation reads it.
    d.pixels = ReadQOIFFile(data.data(), static_cast<int32_t>(data.size()), &d.width, &d.height, false);
    ASSERT_NE(d.pixels, nullptr);
    EXPECT_EQ(d.At(2, 0), RGBA(1, 255, 255, 255));
}

TEST(QOIDecoder, EncodedImagesDecodeExactlyPlainAndPacked) {
    const Bytes rgba = Gradient(19, 11);
    for (bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "2zoq" : "fioq");
        const Bytes data = vqgame::EncodeQOI(rgba, 19, 11, packed);
        int32_t hw = 0, hh = 0;
        EXPECT_TRUE(ReadQOIFFileHeader(data.data(), static_cast<int32_t>(data.size()), &hw, &hh, false));
        EXPECT_EQ(hw, 19);
        EXPECT_EQ(hh, 11);
        Decoded d;
        d.pixels = ReadQOIFFile(data.data(), static_cast<int32_t>(data.size()), &d.width, &d.height, false);
        ASSERT_NE(d.pixels, nullptr);
        ASSERT_EQ(d.width, 19);
        ASSERT_EQ(d.height, 11);
        EXPECT_EQ(0, std::memcmp(d.pixels, rgba.data(), rgba.size()));
    }
}

TEST(PNGDecoder, PaletteWithTransparencyAndGrey16BecomeRGBA) {
    const std::vector<png_color> palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
    // The transparency list gives alpha 128, 255 and 0 to the first three of four colours. An
    // alpha of 0 does not clear the colour: pixel (0, 1) stays blue.
    const Bytes pal = fixtures::EncodePNG(2, 2, PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 2, 3}, palette, {128, 255, 0});
    Decoded p;
    p.pixels = ReadPNGFile(pal.data(), static_cast<int32_t>(pal.size()), &p.width, &p.height, false);
    ASSERT_NE(p.pixels, nullptr);
    EXPECT_EQ(p.At(0, 0), RGBA(255, 0, 0, 128));
    EXPECT_EQ(p.At(1, 0), RGBA(0, 255, 0, 255));
    EXPECT_EQ(p.At(0, 1), RGBA(0, 0, 255, 0));
    EXPECT_EQ(p.At(1, 1), RGBA(9, 9, 9, 255));  // beyond the transparency list: opaque
    p.pixels = nullptr;                           // held by the decoder until FreePNGFile

    // A second call with other data decodes that data (no held image answered again).
    const Bytes grey = fixtures::EncodePNG(2, 1, PNG_COLOR_TYPE_GRAY, 16, {0x12, 0x34, 0xAB, 0xCD});
    Decoded g;
    g.pixels = ReadPNGFile(grey.data(), static_cast<int32_t>(grey.size()), &g.width, &g.height, false);
    ASSERT_NE(g.pixels, nullptr);
    EXPECT_EQ(g.width, 2);
    // PNG stores 16-bit samples with the high byte first, and the result is that byte: 0x1234
    // becomes 0x12, repeated in red, green and blue.
    EXPECT_EQ(g.At(0, 0), RGBA(0x12, 0x12, 0x12, 255));
    EXPECT_EQ(g.At(1, 0), RGBA(0xAB, 0xAB, 0xAB, 255));
    g.pixels = nullptr;
    FreePNGFile();
}

TEST(PNGDecoder, TextureScaleHalvesOncePerFactorOfTwo) {
    const Bytes png = fixtures::EncodeRGBAPNG(256, 128, Bytes(256 * 128 * 4, 200));
    const int32_t saved = g_TextureScale;
    g_TextureScale = 4;
    int32_t w = 0, h = 0;
    // With the last argument true the scale applies: 4 is two factors of two, so 256 x 128 is
    // halved twice to 64 x 32. With false, the next call gives the full size although the scale is
    // still 4. The pointers are not kept, as the decoder holds the image until FreePNGFile.
    ASSERT_NE(ReadPNGFile(png.data(), static_cast<int32_t>(png.size()), &w, &h, true), nullptr);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 32);
    ASSERT_NE(ReadPNGFile(png.data(), static_cast<int32_t>(png.size()), &w, &h, false), nullptr);
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 128);
    FreePNGFile();
    g_TextureScale = saved;
}

TEST(JPEGDecoder, OneThreeAndFourComponents) {
    struct Case {
        int components;
        Bytes sample;  // one pixel's samples, repeated over 8 x 8
        uint32_t expected;
        bool opaque;
    };
    const Case cases[] = {
        {1, {90}, RGBA(90, 90, 90, 255), true},
        {3, {200, 40, 10}, RGBA(200, 40, 10, 255), true},
        {4, {10, 20, 30, 40}, RGBA(10, 20, 30, 40), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.components);
        Bytes samples;
        for (int i = 0; i < 64; ++i) samples.insert(samples.end(), c.sample.begin(), c.sample.end());
        const Bytes jpg = fixtures::EncodeJPEG(8, 8, c.components, samples);
        Decoded d;
        d.pixels = ReadJPEGFile(jpg.data(), static_cast<int32_t>(jpg.size()), &d.width, &d.height, false);
        ASSERT_NE(d.pixels, nullptr);
        EXPECT_EQ(d.width, 8);
        const uint32_t got = d.At(3, 3);
        // Channels are compared one at a time because JPEG is lossy: a difference of 1 in blue
        // would be 65536 in the whole word.
        for (int shift = 0; shift < 32; shift += 8)
            EXPECT_NEAR(static_cast<int>((got >> shift) & 255), static_cast<int>((c.expected >> shift) & 255), 2);
        // The tolerance above would let an alpha of 253 pass, so the opaque forms are checked
        // exactly. With four components the fourth sample becomes the alpha.
        if (c.opaque) {
            EXPECT_EQ(got >> 24, 255u);
        }
    }
}

TEST(GIFDecoder, TransparencyColourMapsAndColourFill) {
    const std::vector<GifColorType> global = {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {1, 2, 3}};
    // Red, transparent, blue in a row: the transparent pixel takes their average.
    fixtures::GifImage image{0, 0, 3, 1, {}, {0, 3, 1}, 3};
    const Bytes gif = fixtures::EncodeGIF(3, 1, global, {image});
    Decoded filled;
    // The last argument asks for transparent pixels to take their colour from their neighbours.
    // Red and blue average to 255 / 2 = 127 in both channels, with the fraction dropped, and the
    // alpha stays 0.
    filled.pixels = ReadGIFFile(gif.data(), static_cast<int32_t>(gif.size()), &filled.width, &filled.height, false, true);
    ASSERT_NE(filled.pixels, nullptr);
    EXPECT_EQ(filled.At(0, 0), RGBA(255, 0, 0, 255));
    EXPECT_EQ(filled.At(1, 0), RGBA(127, 0, 127, 0));
    EXPECT_EQ(filled.At(2, 0), RGBA(0, 0, 255, 255));
    Decoded plain;
    plain.pixels = ReadGIFFile(gif.data(), static_cast<int32_t>(gif.size()), &plain.width, &plain.height, false, false);
    ASSERT_NE(plain.pixels, nullptr);
    EXPECT_EQ(plain.At(1, 0), RGBA(1, 2, 3, 0));

    // A local map wins over the global one; an image smaller than the screen is
    // placed at its offset and the rest stays transparent.
    fixtures::GifImage local{1, 0, 1, 1, {{7, 8, 9}, {0, 0, 0}}, {0}, -1};
    // The frame is a single pixel at (1, 0) with no transparent index (-1). Its index 0 would be
    // red in the global map.
    const Bytes gif2 = fixtures::EncodeGIF(2, 2, global, {local});
    Decoded d;
    d.pixels = ReadGIFFile(gif2.data(), static_cast<int32_t>(gif2.size()), &d.width, &d.height, false, false);
    ASSERT_NE(d.pixels, nullptr);
    EXPECT_EQ(d.width, 2);
    EXPECT_EQ(d.At(1, 0), RGBA(7, 8, 9, 255));
    EXPECT_EQ(d.At(0, 0), 0u);
    EXPECT_EQ(d.At(1, 1), 0u);
}

TEST(DDSHeader, FormatsByFourCC) {
    auto dds = [](uint32_t fourcc, uint32_t dxgi) {
        // 148 bytes are the 4 of the magic, the 124 of the header and the 20 of the DX10
        // extension, whose first field, at 128, is the format. Height, at 12, comes before width,
        // at 16, and the mip count is at 28.
        Bytes b(148, 0);
        auto put = [&](size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
        std::memcpy(b.data(), "DDS ", 4);
        put(4, 124);
        put(12, 32);
        put(16, 64);
        put(28, 3);
        put(76, 32);
        put(80, 4);
        put(84, fourcc);
        put(128, dxgi);
        return b;
    };
    struct Case {
        uint32_t fourcc, dxgi;
        bool ok;
        int32_t format;
    };
    const Case cases[] = {
        {0x30315844u, 98, true, 16},            // DX10 with BC7
        {0x35545844u, 0, true, 5},              // DXT5
        {0x31545844u, 0, false, -7},            // DXT1 is refused
        {0xFFFFFFFFu, 0, true, 17},             // the engine's ASTC payload
    };
    for (const Case& c : cases) {
        const Bytes b = dds(c.fourcc, c.dxgi);
        // The format starts at -7 so that a refused code can be seen to leave it untouched, as the
        // DXT1 row expects. Width and height are filled in even then.
        int32_t w = 0, h = 0, mips = 0, format = -7;
        EXPECT_EQ(ReadDDSFileHeader(b.data(), static_cast<int32_t>(b.size()), &w, &h, &mips, &format, false, nullptr,
                                    nullptr),
                  c.ok);
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(w, 64);
        EXPECT_EQ(h, 32);
    }
    // A header shorter than 128 bytes is not read at all.
    const Bytes b = dds(0x35545844u, 0);
    int32_t size = 0;
    EXPECT_EQ(ReadDDSFile(b.data(), 100, &size, nullptr, false), nullptr);
}

// Hostile data: claimed sizes beyond the data or the cap, and cut streams.
TEST(HostileImages, FailCleanlyWithoutLargeAllocations) {
    using Reader = unsigned char* (*)(const void*, int32_t, int32_t*, int32_t*, bool);
    auto gifReader = [](const void* d, int32_t l, int32_t* w, int32_t* h, bool) {
        return ReadGIFFile(d, l, w, h, false, true);
    };
    struct Case {
        const char* what;
        Reader read;
        Bytes data;
    };
    std::vector<Case> cases;

    Bytes bigPNG = fixtures::EncodeRGBAPNG(2, 2, Bytes(16, 50));
    fixtures::PatchPNGSize(bigPNG, 60000, 60000);
    cases.push_back({"PNG larger than the cap", &ReadPNGFile, bigPNG});
    Bytes wordPNG = fixtures::EncodeRGBAPNG(2, 2, Bytes(16, 50));
    // At four bytes per pixel this claims 64,000,000 bytes from data written for 2 x 2 pixels, so
    // the claim has to be weighed against the data itself.
    fixtures::PatchPNGSize(wordPNG, 4000, 4000);
    cases.push_back({"PNG larger than its data can hold", &ReadPNGFile, wordPNG});
    Bytes cutPNG = fixtures::EncodeRGBAPNG(32, 32, Gradient(32, 32));
    cutPNG.resize(cutPNG.size() / 2);
    cases.push_back({"PNG cut short", &ReadPNGFile, cutPNG});

    cases.push_back({"QOI of 65535 x 65535 with two bytes", &ReadQOIFFile, QOIStream(65535, 65535, {0x7F, 0xFF})});
    // 0x9F and 0x40 yield one pixel each, 2 of the 16 needed.
    cases.push_back({"QOI stream ends before the image", &ReadQOIFFile, QOIStream(4, 4, {0x9F, 0x40})});
    cases.push_back({"QOI literal cut inside", &ReadQOIFFile, QOIStream(1, 1, {0xFF, 1, 2})});
    Bytes packed = vqgame::EncodeQOI(Gradient(8, 8), 8, 8, true);
    for (int i = 8; i < 12; ++i) packed[i] = 0xFF;
    cases.push_back({"packed QOI claiming 4 GB unpacked", &ReadQOIFFile, packed});
    Bytes packedCut = vqgame::EncodeQOI(Gradient(8, 8), 8, 8, true);
    packedCut.resize(packedCut.size() - 8);
    cases.push_back({"packed QOI with a cut bzip2 stream", &ReadQOIFFile, packedCut});
    Bytes packedSmall = vqgame::EncodeQOI(Gradient(8, 8), 8, 8, true);
    // The stated length becomes 20, low byte first. Neighbouring gradient pixels differ, so no
    // runs can form and the 64 pixels need at least 64 bytes.
    packedSmall[8] = 20;
    packedSmall[9] = packedSmall[10] = packedSmall[11] = 0;
    cases.push_back({"packed QOI whose content exceeds its stated length", &ReadQOIFFile, packedSmall});
    cases.push_back({"QOI shorter than its header", &ReadQOIFFile, Bytes{'f', 'i', 'o', 'q', 1, 0}});

    const std::vector<GifColorType> map = {{1, 1, 1}, {2, 2, 2}};
    Bytes hugeGIF = fixtures::EncodeGIF(2, 2, map, {{0, 0, 2, 2, {}, {0, 1, 1, 0}, -1}});
    // Bytes 6 to 9 are the width and height of the GIF's logical screen. The frame stays 2 x 2, so
    // the screen size alone is too large.
    hugeGIF[6] = hugeGIF[7] = hugeGIF[8] = hugeGIF[9] = 0xFF;
    cases.push_back({"GIF screen of 65535 x 65535", gifReader, hugeGIF});
    Bytes cutGIF = fixtures::EncodeGIF(16, 16, map, {{0, 0, 16, 16, {}, Bytes(256, 1), -1}});
    cutGIF.resize(cutGIF.size() - 12);
    cases.push_back({"GIF cut short", gifReader, cutGIF});

    Bytes rgb(3 * 64 * 64, 128);
    Bytes cutJPEG = fixtures::EncodeJPEG(64, 64, 3, rgb);
    cutJPEG.resize(cutJPEG.size() / 2);
    cases.push_back({"JPEG cut short", &ReadJPEGFile, cutJPEG});
    Bytes hugeJPEG = fixtures::EncodeJPEG(8, 8, 1, Bytes(64, 1));
    // After the FF C0 marker come two length bytes and one precision byte, which puts the height
    // at i + 5 and the width at i + 7. The loop bound keeps i + 8 inside the data.
    for (size_t i = 0; i + 8 < hugeJPEG.size(); ++i)
        if (hugeJPEG[i] == 0xFF && hugeJPEG[i + 1] == 0xC0) {  // the frame header's size
            hugeJPEG[i + 5] = hugeJPEG[i + 6] = hugeJPEG[i + 7] = hugeJPEG[i + 8] = 0xFF;
            break;
        }
    cases.push_back({"JPEG frame of 65535 x 65535", &ReadJPEGFile, hugeJPEG});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both start at 0, so the -1 expected below shows that a failing reader writes them as
        // well as returning null.
        int32_t w = 0, h = 0;
        unsigned char* p = c.read(c.data.data(), static_cast<int32_t>(c.data.size()), &w, &h, false);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(w, -1);
        EXPECT_EQ(h, -1);
        if (p != nullptr) MemoryManager::Free(p);
    }
    FreePNGFile();
}

TEST(AsyncDecoding, CallsBackFromAJobWithPixelsOrFailure) {
    JobManager* saved = g_pJobMan;
    JobManager manager;
    manager.Init(4);
    g_pJobMan = &manager;
    // The callback captures nothing and reaches these as statics. They keep their values if the
    // test runs again, hence the reset below.
    static std::atomic<int> s_done{0};
    static std::atomic<int> s_width{0}, s_failedWidth{0};
    s_done = 0;
    // The user value sent with each request tells which one is answered. The callback owns the
    // pixels and frees them. The count is raised last, so once the loop sees 2, both widths are
    // stored.
    auto callback = [](const char* pixels, int32_t w, int32_t, long user) {
        if (user == 1) s_width = w;
        if (user == 2) s_failedWidth = w;
        if (pixels != nullptr) MemoryManager::Free(const_cast<char*>(pixels));
        ++s_done;
    };
    static Bytes good, bad;
    good = vqgame::EncodeQOI(Gradient(5, 3), 5, 3);
    bad = QOIStream(4, 4, {0x40});
    EXPECT_TRUE(ReadQOIFFileAsync(good.data(), static_cast<int32_t>(good.size()), callback, 1, -1, false));
    EXPECT_TRUE(ReadQOIFFileAsync(bad.data(), static_cast<int32_t>(bad.size()), callback, 2, -1, false));
    // Null data is refused at once and brings no callback: the count is expected to stop at 2.
    EXPECT_FALSE(ReadPNGFileAsync(nullptr, 10, callback, 3, -1, false));
    // The wait is bounded: after 500 rounds of at least 2 ms it gives up, and the count check
    // fails instead of the test hanging.
    for (int i = 0; i < 500 && s_done < 2; ++i) {
        manager.Process(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(s_done.load(), 2);
    EXPECT_EQ(s_width.load(), 5);
    EXPECT_EQ(s_failedWidth.load(), -1);
    // The local manager is destroyed on return, so the global must stop pointing to it first.
    g_pJobMan = saved;
}
