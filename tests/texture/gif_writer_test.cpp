// Animated GIFs recorded from surfaces: the fixed palette, the handle table, the
// frames as a decoder reads them back (pixels, palettes, the looping and delay
// blocks) and the colour quantiser.
#include "surface_fixture.h"

#include "console_capture.h"
#include "core/device_log.h"
#include "graphics/device.h"
#include "io/buffer_table.h"
#include "texture/gif_quantiser.h"
#include "texture/gif_writer.h"
#include "texture/gl_texture.h"

#include <gif_lib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A decoded GIF: giflib's reader over the bytes of a buffer.
struct Decoded {
    // giflib is handed this struct's address as its user data, so a Decoded must stay in place
    // while the reader is open. The destructor closes the reader before the bytes go away.
    GifFileType* gif = nullptr;
    std::vector<uint8_t> bytes;
    size_t at = 0;
    ~Decoded() {
        if (gif != nullptr) DGifCloseFile(gif, nullptr);
    }
};

int ReadBytes(GifFileType* gif, GifByteType* out, int n) {
    auto* d = static_cast<Decoded*>(gif->UserData);
    // Near the end of the data fewer bytes than asked are returned, and 0 once nothing is left.
    // giflib takes that as a read error, so a cut file makes Decode return false instead of
    // running past the vector.
    const size_t left = d->bytes.size() - d->at;
    const size_t take = static_cast<size_t>(n) < left ? static_cast<size_t>(n) : left;
    std::memcpy(out, d->bytes.data() + d->at, take);
    d->at += take;
    return static_cast<int>(take);
}

// This copies the used part of the buffer, so the result stays valid after the buffer is freed. An
// unknown handle gives an empty vector, which then fails to decode.
std::vector<uint8_t> BufferBytes(int handle) {
    IBuffer* b = GetIBuffer(handle);
    if (b == nullptr) return {};
    return std::vector<uint8_t>(b->m_pData, b->m_pData + b->m_UsedSize);
}

bool Decode(const std::vector<uint8_t>& bytes, Decoded& d) {
    d.bytes = bytes;
    int error = 0;
    d.gif = DGifOpen(&d, ReadBytes, &error);
    return d.gif != nullptr && DGifSlurp(d.gif) == GIF_OK;
}

class GifWriterTest : public SurfacePixelTest {
protected:
    void SetUp() override {
        SurfacePixelTest::SetUp();
        m_savedLog = SetDeviceLogHook(ConsoleCapture::Hook);
        ConsoleCapture::Clear();
    }
    // GIFs and buffers left by a test are freed before the log hook and the base fixture are put
    // back. The handle test relies on this: it expects its first Gif_Open to return 0.
    void TearDown() override {
        Gif_FreeAll();
        FreeAllBuffers();
        SetDeviceLogHook(m_savedLog);
        SurfacePixelTest::TearDown();
    }
    // An rgba8 surface whose pixel (x, y) is colour(x, y) (0x00BBGGRR).
    template <typename F>
    int32_t PatternSurface(int32_t w, int32_t h, F colour) {
        // The surface starts out filled with one colour and is then overwritten whole. The
        // pattern's colours carry no alpha, so 0xFF is added to each pixel.
        const int32_t id = FilledSurface(w, h, 0);
        std::vector<uint32_t> px(static_cast<size_t>(w) * h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) px[static_cast<size_t>(y) * w + x] = colour(x, y) | 0xFF000000u;
        Graphics::Surface_SetRect(px.data(), GR_Texture_Get_Surface(GR_Surface_Get_Texture(id)), 0, 0, w, h);
        return id;
    }
    DeviceLogHook m_savedLog = nullptr;
};

// Red is the low byte, so the quarters are red, green, blue and white, row by row. The split at 16
// suits a 32 x 32 surface: (20, 5) gives 1 + 0, which is green.
uint32_t Quadrants(int32_t x, int32_t y) {
    static const uint32_t colours[4] = {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF};
    return colours[(x < 16 ? 0 : 1) + (y < 16 ? 0 : 2)];
}

}  // namespace

TEST(GifPaletteTest, ColoursMapToTheThreeThreeTwoCube) {
    struct Case {
        uint32_t colour;
        int32_t entry;
    };
    // From 0x00BBGGRR the entry takes the top three bits of red, three of green and two of blue.
    // For 0x7F3F1F red is 31 >> 5 = 0, green 63 >> 5 = 1 and blue 127 >> 6 = 1, so the entry is 0
    // + 4 + 1 = 5.
    const Case cases[] = {{0xFF0000, 3}, {0x0000FF, 224}, {0xFFFFFF, 255}, {0x00FF00, 28}, {0x000000, 0},
                          {0x7F3F1F, (0 << 5) + (1 << 2) + 1}};
    for (const Case& c : cases) EXPECT_EQ(Gif_FixedPaletteIndex(c.colour), c.entry) << std::hex << c.colour;
    const uint8_t redLevels[8] = {15, 47, 79, 111, 143, 175, 207, 239};
    const uint8_t blueLevels[4] = {31, 95, 159, 223};
    for (int r = 0; r < 8; ++r)
        for (int b = 0; b < 4; ++b) {
            uint8_t rgb[3];
            // Green is held at step 7 and shares red's levels. A level lies near the middle of its
            // step: 7 x 32 + 15 = 239 for red and 3 x 64 + 31 = 223 for blue, so pure red comes
            // back as 239, not 255.
            Gif_FixedPaletteColour(r * 32 + 7 * 4 + b, rgb);
            EXPECT_EQ(rgb[0], redLevels[r]);
            EXPECT_EQ(rgb[1], redLevels[7]);
            EXPECT_EQ(rgb[2], blueLevels[b]);
        }
}

TEST(GifQuantiserTest, FramesOfAFewColoursGetThoseColoursBack) {
    // 32 x 32 pixels of four colours: each finds an entry within a few levels of
    // itself, and black (a reserved entry) is matched exactly.
    std::vector<uint32_t> px(1024);
    for (int i = 0; i < 1024; ++i) px[static_cast<size_t>(i)] = Quadrants(i % 32, i / 32);
    px[0] = 0;
    GifQuantiser q(px.data(), 1024, 30);
    q.Run();
    for (uint32_t c : {0x0000FFu, 0x00FF00u, 0xFF0000u, 0xFFFFFFu, 0x000000u}) {
        const int32_t b = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, r = c & 0xFF;
        // Search takes blue, green, red, and the entry holds them in the same order. The limit of
        // 6 is on the three differences added together.
        const int32_t k = q.Search(b, g, r);
        ASSERT_GE(k, 0);
        const int32_t* e = q.Entry(k);
        EXPECT_LE(std::abs(e[0] - b) + std::abs(e[1] - g) + std::abs(e[2] - r), 6) << std::hex << c;
        if (c == 0) {
            EXPECT_EQ(e[0] + e[1] + e[2], 0);
        }
    }
    // The colour map is sorted by green.
    for (int k = 1; k < 256; ++k) EXPECT_LE(q.Entry(k - 1)[1], q.Entry(k)[1]);
}

TEST(GifQuantiserTest, SmallFramesAndBadSamplingAreRefused) {
    ErrorCatcher errors;
    std::vector<uint32_t> px(400, 0x00FF00);
    GifQuantiser small(px.data(), 400, 30);
    EXPECT_EQ(CaughtError(), "Gif too small");
    small.Run();  // goes on once the report returns
    std::vector<uint32_t> enough(600, 0x00FF00);
    CaughtError().clear();
    // 600 pixels are enough, so the complaint is about the sampling of 31, one past the range. The
    // message was cleared above so that the first error cannot be read again.
    GifQuantiser bad(enough.data(), 600, 31);
    EXPECT_EQ(CaughtError(), "Sample must be 1..30");
}

TEST_F(GifWriterTest, HandlesReuseFreedSlots) {
    EXPECT_EQ(Gif_Open(64, 64, false, 0), 0);
    EXPECT_EQ(Gif_Open(64, 64, false, 0), 1);
    // Finishing returns a buffer handle, which is separate from the GIF handle, and frees slot 0.
    // A second finish therefore gets -1, and the next open takes slot 0 again.
    const int32_t buffer = Gif_Finish(0);
    EXPECT_GE(buffer, 0);
    EXPECT_FALSE(Gif_IsOpen(0));
    EXPECT_EQ(Gif_Finish(0), -1);
    EXPECT_EQ(Gif_Open(64, 64, false, 0), 0);
    // The table is full: it doubles from 2 to 4 slots and the first new one is taken.
    EXPECT_EQ(Gif_Open(8, 8, true, 0xFF0000), 2);
    // 0xFF0000 is pure blue, entry 3 of the fixed palette. GIF 1 was opened with the flag false
    // and reports index 0.
    EXPECT_EQ(Gif_BackgroundIndex(2), 3);
    EXPECT_EQ(Gif_Open(8, 8, true, 0x0000FF), 3);
    EXPECT_EQ(Gif_BackgroundIndex(3), 224);
    EXPECT_EQ(Gif_BackgroundIndex(1), 0);
}

TEST_F(GifWriterTest, FixedPaletteFramesDecodeToTheSurfacePixels) {
    const int32_t s = PatternSurface(32, 32, Quadrants);
    const int32_t gif = Gif_Open(32, 32, true, 0xFFFFFF);
    ASSERT_GE(gif, 0);
    // After the surface come the delay, the x and y to read from and whether to quantise. Both
    // frames return 0, so the result means success and is not a frame number.
    EXPECT_EQ(Gif_AddSurface(gif, s, 7, 0, 0, false), 0);
    EXPECT_EQ(Gif_AddSurface(gif, s, 9, 10, 10, false), 0);
    const int32_t buffer = Gif_Finish(gif);
    const std::vector<uint8_t> bytes = BufferBytes(buffer);
    ASSERT_GE(bytes.size(), 6u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF89a");

    Decoded d;
    ASSERT_TRUE(Decode(bytes, d));
    EXPECT_EQ(d.gif->SWidth, 32);
    EXPECT_EQ(d.gif->SHeight, 32);
    EXPECT_EQ(d.gif->SBackGroundColor, 255);
    ASSERT_EQ(d.gif->ImageCount, 2);
    for (int f = 0; f < 2; ++f) {
        const SavedImage& im = d.gif->SavedImages[f];
        ASSERT_NE(im.ImageDesc.ColorMap, nullptr);
        EXPECT_EQ(im.ImageDesc.ColorMap->ColorCount, 256);
        EXPECT_EQ(im.ImageDesc.ColorMap->Colors[224].Red, 239);
        // Every frame loops forever and carries its delay.
        ASSERT_EQ(im.ExtensionBlockCount, 3);
        // The loop extension arrives as two blocks, its name and then its data: a 1 followed by
        // the loop count, low byte first, where 0 means forever. The third block holds the delay.
        EXPECT_EQ(im.ExtensionBlocks[0].Function, APPLICATION_EXT_FUNC_CODE);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(im.ExtensionBlocks[0].Bytes), 11), "NETSCAPE2.0");
        EXPECT_EQ(im.ExtensionBlocks[1].Function, CONTINUE_EXT_FUNC_CODE);
        ASSERT_EQ(im.ExtensionBlocks[1].ByteCount, 3);
        EXPECT_EQ(im.ExtensionBlocks[1].Bytes[0], 1);
        EXPECT_EQ(im.ExtensionBlocks[1].Bytes[1], 0);
        EXPECT_EQ(im.ExtensionBlocks[1].Bytes[2], 0);
        GraphicsControlBlock gcb{};
        ASSERT_EQ(DGifSavedExtensionToGCB(d.gif, f, &gcb), GIF_OK);
        EXPECT_EQ(gcb.DelayTime, f == 0 ? 7 : 9);
        EXPECT_EQ(gcb.TransparentColor, NO_TRANSPARENT_COLOR);
    }
    const GifByteType* first = d.gif->SavedImages[0].RasterBits;
    EXPECT_EQ(first[0], 224);            // red
    EXPECT_EQ(first[31], 28);            // green
    EXPECT_EQ(first[31 * 32], 3);        // blue
    EXPECT_EQ(first[31 * 32 + 31], 255);  // white
    // Read from (10, 10): the last ten columns and rows lie outside the surface
    // and keep the background index.
    const GifByteType* second = d.gif->SavedImages[1].RasterBits;
    EXPECT_EQ(second[0], 224);       // source (10, 10): red
    EXPECT_EQ(second[6], 28);        // source (16, 10): green
    EXPECT_EQ(second[21], 28);       // source (31, 10)
    EXPECT_EQ(second[22], 255);      // outside
    EXPECT_EQ(second[22 * 32], 255);  // outside
    FreeIBuffer(buffer);
}

TEST_F(GifWriterTest, QuantisedFramesCarryTheirOwnPalette) {
    const int32_t s = PatternSurface(32, 32, Quadrants);
    const int32_t gif = Gif_Open(32, 32, false, 0);
    EXPECT_EQ(Gif_AddSurface(gif, s, 4, 10, 10, true), 0);
    Decoded d;
    const int32_t buffer = Gif_Finish(gif);
    ASSERT_TRUE(Decode(BufferBytes(buffer), d));
    ASSERT_EQ(d.gif->ImageCount, 1);
    const SavedImage& im = d.gif->SavedImages[0];
    auto colourAt = [&](int x, int y) {
        // The raster holds indices into the frame's own map. Which index a colour gets is up to
        // the quantiser, so the checks compare the colours looked up, not the indices.
        const GifColorType c = im.ImageDesc.ColorMap->Colors[im.RasterBits[y * 32 + x]];
        return std::vector<int>{c.Red, c.Green, c.Blue};
    };
    auto near = [](const std::vector<int>& got, int r, int g, int b) {
        return std::abs(got[0] - r) + std::abs(got[1] - g) + std::abs(got[2] - b) <= 6;
    };
    // The frame is read from (10, 10), so (6, 0) is source (16, 10), green, while (0, 25) is
    // source (10, 35), below the surface.
    EXPECT_TRUE(near(colourAt(0, 0), 255, 0, 0));      // red
    EXPECT_TRUE(near(colourAt(6, 0), 0, 255, 0));      // green
    EXPECT_TRUE(near(colourAt(0, 6), 0, 0, 255));      // blue
    EXPECT_TRUE(near(colourAt(6, 6), 255, 255, 255));  // white
    // Pixels outside the surface are black, which the reserved black entry matches.
    EXPECT_EQ(colourAt(31, 31), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(colourAt(0, 25), (std::vector<int>{0, 0, 0}));
    FreeIBuffer(buffer);
}

TEST_F(GifWriterTest, BadHandlesSurfacesAndFormatsAddNothing) {
    const int32_t gif = Gif_Open(16, 16, false, 0);
    const int32_t s = FilledSurface(16, 16, 0);
    EXPECT_EQ(Gif_AddSurface(gif + 1, s, 1, 0, 0, false), -1);
    EXPECT_EQ(Gif_AddSurface(-1, s, 1, 0, 0, false), -1);
    EXPECT_EQ(Gif_AddSurface(gif, s + 100, 1, 0, 0, false), -1);

    // This global flag is turned off just for creating the R8 surface and set to true again at
    // once.
    g_createsurfacedepthbuffers = false;
    const int32_t r8 = GR_Surface_Create(16, 16, -1, eTextureFormat_R8);
    g_createsurfacedepthbuffers = true;
    ASSERT_GE(r8, 0);
    EXPECT_EQ(Gif_AddSurface(gif, r8, 1, 0, 0, false), -1);
    EXPECT_TRUE(ConsoleCapture::Has(
        "gif_add_surface - can't add surface with format surface_r8unorm, must be surface_rgba8unorm"));

    // A 16 x 16 frame (256 pixels) needs no minimum without quantising, and is
    // refused by the quantiser with it.
    EXPECT_EQ(Gif_AddSurface(gif, s, 1, 0, 0, false), 0);
    CaughtError().clear();
    // The quantiser reports its error, yet the call returns 0 and the frame is added. The final
    // count of 2 is this frame and the one before it, with none from the calls that returned -1.
    EXPECT_EQ(Gif_AddSurface(gif, s, 1, 0, 0, true), 0);
    EXPECT_EQ(CaughtError(), "Gif too small");
    Decoded d;
    const int32_t buffer = Gif_Finish(gif);
    ASSERT_TRUE(Decode(BufferBytes(buffer), d));
    EXPECT_EQ(d.gif->ImageCount, 2);
    FreeIBuffer(buffer);
}
