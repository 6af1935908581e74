// CPU bitmaps: building from platform bitmaps, background removal, edge
// smoothing, stretching, bounding boxes and the loader.
#include "texture/bitmaps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Red goes in the low byte, so on a little-endian machine the word's bytes lie in memory as red,
// green, blue, alpha. An argument above 255 would spill into the next channel.
constexpr uint32_t RGBA(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

// A platform bitmap of the format with the given bytes per row.
std::unique_ptr<IBitmap> Platform(int32_t format, int32_t w, int32_t h, const std::vector<uint8_t>& bytes) {
    // The format and size are set before LockBits because they decide how much memory the pixels
    // take. The bytes go in as one block from row 0 without using the returned stride, so the
    // caller's rows must be as long as the bitmap's own: 9 bytes for a 24-bit row of 3 pixels.
    std::unique_ptr<IBitmap> b(IBitmap::Create());
    b->SetPixelFormat(format);
    b->SetWidth(w);
    b->SetHeight(h);
    int32_t stride = 0;
    void* row = nullptr;
    b->LockBits(0, &row, &stride);
    std::memcpy(row, bytes.data(), bytes.size());
    return b;
}

}  // namespace

TEST(Bitmaps, BackgroundRemovalBleedsColourAndSmoothingFadesEdges) {
    // 3 x 2, 24-bit: magenta background with a red and a blue pixel in the top row.
    const std::vector<uint8_t> rgb = {255, 0, 0, 255, 0, 255, 0, 0, 255,  //
                                      255, 0, 255, 255, 0, 255, 255, 0, 255};
    auto source = Platform(pf24bit, 3, 2, rgb);
    // The second argument turns on background removal and the third edge smoothing. The three
    // bitmaps share one source, so they differ by these flags alone.
    CBitmap32 plain(source.get(), true, false);
    ASSERT_TRUE(plain.IsValid());
    const uint32_t* p = plain.GetData();
    EXPECT_EQ(p[0], RGBA(255, 0, 0, 255));
    EXPECT_EQ(p[1], RGBA(255, 0, 0, 0));  // transparent, coloured from its left neighbour
    EXPECT_EQ(p[3], RGBA(255, 0, 0, 0));  // from above
    EXPECT_EQ(p[5], RGBA(0, 0, 255, 0));
    CBitmap32 smooth(source.get(), true, true);
    // The red pixel touches three transparent pixels: 255 - 3 x 32.
    EXPECT_EQ(smooth.GetData()[0] >> 24, 159u);
    // Without background removal, smoothing changes nothing.
    CBitmap32 untouched(source.get(), false, true);
    EXPECT_EQ(untouched.GetData()[1], RGBA(255, 0, 255, 255));
}

TEST(Bitmaps, AlphaIsKeptOnlyByTheKeepAlphaForm) {
    auto source = Platform(pf32bit, 1, 1, {10, 20, 30, 128});
    CBitmap32 keep(source.get(), false, false, true);
    CBitmap32 opaque(source.get(), false, false, false);
    EXPECT_EQ(keep.GetData()[0], RGBA(10, 20, 30, 128));
    EXPECT_EQ(opaque.GetData()[0], RGBA(10, 20, 30, 255));
    auto eightBit = Platform(pf8bit, 1, 1, {7});
    EXPECT_FALSE(CBitmap32(eightBit.get(), false, false).IsValid());
    EXPECT_FALSE(CBitmap32(static_cast<IBitmap*>(nullptr), false, false).IsValid());
}

TEST(Bitmaps, ColourFillsStretchesRectanglesAndBoundingBoxes) {
    // A size of 0 x 0 still gives a valid bitmap, one pixel wide. The colour's low byte is stored
    // first, and its alpha byte of 0 is replaced by 0xFF.
    CBitmap32 one(0, 0, 0x00112233u);
    ASSERT_TRUE(one.IsValid());
    EXPECT_EQ(one.GetWidth(), 1);
    const auto* bytes = reinterpret_cast<const uint8_t*>(one.GetData());
    EXPECT_EQ(std::vector<int>(bytes, bytes + 4), (std::vector<int>{0x33, 0x22, 0x11, 0xFF}));

    // Red numbers the pixels 1 to 4, so the low byte shows which source pixel landed where. After
    // stretching, each covers a 2 x 2 block: p[5] is (1, 1), still pixel 1, and p[2] is (2, 0),
    // pixel 2.
    auto source = Platform(pf32bit, 2, 2, {1, 0, 0, 255, 2, 0, 0, 255, 3, 0, 0, 255, 4, 0, 0, 0});
    CBitmap32 b(source.get(), false, false, true);
    b.Stretch(4, 4);
    ASSERT_EQ(b.GetWidth(), 4);
    const uint32_t* p = b.GetData();
    EXPECT_EQ(p[0] & 255, 1u);
    EXPECT_EQ(p[5] & 255, 1u);
    EXPECT_EQ(p[2] & 255, 2u);
    EXPECT_EQ(p[15] & 255, 4u);
    tagZZRECT box;
    b.BoundingBox(&box);
    EXPECT_EQ(box.left, 0);
    EXPECT_EQ(box.right, 3);
    EXPECT_EQ(box.bottom, 3);  // row 3 still has two opaque pixels

    CBitmap32 part(&b, 2, 2, 2, 2);
    ASSERT_TRUE(part.IsValid());
    EXPECT_EQ(part.GetData()[3] & 255, 4u);
    EXPECT_FALSE(CBitmap32(&b, 3, 0, 2, 1).IsValid());  // one past the width

    CBitmap32 clear(&part, 1, 1, 1, 1);
    // The box still holds the 3s of the earlier call, so the zeros below show that BoundingBox
    // writes its result even when nothing is opaque.
    clear.GetData()[0] = 0;
    clear.BoundingBox(&box);
    EXPECT_EQ(box.right, 0);
    EXPECT_EQ(box.bottom, 0);
}

TEST(Bitmaps, LoaderFramesAndRoundTripThroughAPlatformBitmap) {
    const uint32_t pixels[2] = {RGBA(1, 2, 3, 4), RGBA(5, 6, 7, 8)};
    std::unique_ptr<IBitmapLoader> loader(IBitmapLoader::Create(pixels, 2, 1));
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader->GetFrameCount(), 1);
    EXPECT_EQ(loader->Create(1), nullptr);
    std::unique_ptr<IBitmap> frame(loader->Create(0));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetWidth(), 2);
    CBitmap32 copy(frame.get(), false, false, true);
    ASSERT_TRUE(copy.IsValid());
    EXPECT_EQ(copy.GetData()[1], pixels[1]);
    std::unique_ptr<IBitmap> back(copy.CreateBitmap32());
    ASSERT_NE(back, nullptr);
    int32_t stride = 0;
    void* row = nullptr;
    back->LockBits(0, &row, &stride);
    EXPECT_EQ(stride, 8);
    EXPECT_EQ(std::memcmp(row, pixels, 8), 0);
    // Alpha from another bitmap's grey level.
    CBitmap32 grey(2, 1, 0x00303030u);
    // 0x30 is 48, above both alphas, which stay 4 and 8: the grey level does not simply overwrite
    // the alpha.
    copy.SetAlphaFromBitmap(&grey);
    EXPECT_EQ(copy.GetData()[0] >> 24, 4u);
    EXPECT_EQ(copy.GetData()[1] >> 24, 8u);
}
