// Uploading texture data: forms by magic, CPU mip levels, failures recorded once,
// pixel copies and region updates. Checked on the recorder.
#include "texture_fixture.h"
#include "texture_writer.h"

#include "core/memory_manager.h"
#include "texture/texture_upload.h"

#include <gtest/gtest.h>

namespace {

// A texture over an engine-owned copy of the bytes.
Texture* FromBytes(const std::vector<uint8_t>& bytes) {
    // Several tests pass a temporary vector that dies with the call, while the upload happens
    // later, in _CreateTexture or on a bind. The texture therefore gets bytes that outlive the
    // argument.
    auto* copy = static_cast<unsigned char*>(MemoryManager::Alloc(bytes.size(), __FILE__, __LINE__, false));
    std::memcpy(copy, bytes.data(), bytes.size());
    ImageInfo info;
    return Graphics::CreateTextureFromFile(copy, static_cast<uint32_t>(bytes.size()), &info, 6, false);
}

// Lists the sizes of the glTexImage2D calls in the order they were made, largest level first when
// mip levels are sent. Arguments 3 and 4 are the width and height. It reads all calls still
// recorded, so a test clears the recorder just before the upload it checks.
std::vector<std::pair<int, int>> LevelSizes() {
    std::vector<std::pair<int, int>> sizes;
    for (const GLRecordedCall* c : g_GLRecorder.Calls("TexImage2D"))
        sizes.emplace_back(static_cast<int>(c->args[3]), static_cast<int>(c->args[4]));
    return sizes;
}

}  // namespace

TEST(MipLevels, HalveDownToOneByOneWithPairAverages) {
    // 4 x 1: levels 2 x 1 and 1 x 1, each pixel the average of two neighbours.
    const uint8_t row[16] = {0, 0, 0, 0, 10, 20, 30, 40, 100, 100, 100, 100, 200, 0, 50, 255};
    uint8_t level1[8], level2[4];
    int32_t w, h;
    MakeMipLevel(row, 4, 1, level1, &w, &h);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    // Averages are taken per channel and rounded down: the last alpha is (100 + 255) / 2 = 177.5,
    // stored as 177.
    EXPECT_EQ(std::vector<int>(level1, level1 + 8), (std::vector<int>{5, 10, 15, 20, 150, 50, 75, 177}));
    // The second level is made from the first level's output, so rounding carries over: (5 + 150)
    // / 2 = 77 and (20 + 177) / 2 = 98.
    MakeMipLevel(level1, 2, 1, level2, &w, &h);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(std::vector<int>(level2, level2 + 4), (std::vector<int>{77, 30, 45, 98}));
    // 2 x 2 blocks average four pixels.
    const uint8_t block[16] = {0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 255, 255, 255, 255};
    uint8_t one[4];
    MakeMipLevel(block, 2, 2, one, &w, &h);
    // (0 + 4 + 8 + 255) / 4 = 66.75, again rounded down.
    EXPECT_EQ(std::vector<int>(one, one + 4), (std::vector<int>{66, 66, 66, 66}));
}

TEST_F(TextureRecordingTest, GeneratedMipLevelsFollowTheSizes) {
    Texture* t = FromBytes(vqgame::EncodeRAW(std::vector<uint8_t>(8 * 2 * 4, 7), 8, 2));
    g_GLRecorder.Clear();
    _CreateTexture(t, false, eMip_On, nullptr, 0, 0);
    // The height reaches 1 before the width does and then stays there, so the chain goes on until
    // both sides are 1.
    EXPECT_EQ(LevelSizes(), (std::vector<std::pair<int, int>>{{8, 2}, {4, 1}, {2, 1}, {1, 1}}));
    EXPECT_EQ(t->flags & (kTexFlag_HasMips | kTexFlag_Decoded | kTexFlag_Ready),
              kTexFlag_HasMips | kTexFlag_Decoded | kTexFlag_Ready);
    // Binding with "mipenable" 0 afterwards uploads again without mip levels.
    g_GLRecorder.Clear();
    // The texture now has mip levels that the stage does not ask for, and the bind itself settles
    // the difference by uploading the base level again and clearing the flag.
    BindTextureOnStage(0, t);
    EXPECT_EQ(LevelSizes(), (std::vector<std::pair<int, int>>{{8, 2}}));
    EXPECT_EQ(t->flags & kTexFlag_HasMips, 0);
    Graphics::FreeTexture(t);
}

TEST_F(TextureRecordingTest, RawFormsAndTheOwnMipsFlag) {
    // Kind 1 is RGBA4444: format 11, never mip levels.
    Texture* t4 = FromBytes(vqgame::EncodeRAW(std::vector<uint8_t>(4 * 4 * 2, 1), 4, 4, 1));
    EXPECT_EQ(t4->format, 11);
    g_GLRecorder.Clear();
    _CreateTexture(t4, false, eMip_On, nullptr, 0, 0);
    // Mip levels are requested here, yet the 16-bit form sends its base level alone.
    ASSERT_EQ(g_GLRecorder.Count("TexImage2D"), 1);
    // Argument 7 of glTexImage2D is the pixel type, which shows that the 16-bit pixels go up
    // packed and are not widened to RGBA8 first.
    EXPECT_EQ(g_GLRecorder.Calls("TexImage2D")[0]->args[7], GL_UNSIGNED_SHORT_4_4_4_4);
    // RGBA8 raw data with its own mip levels flagged makes none.
    Texture* t8 = FromBytes(vqgame::EncodeRAW(std::vector<uint8_t>(4 * 4 * 4, 1), 4, 4));
    // The flag has to be set between creation and upload, because _CreateTexture consults it when
    // deciding whether to build levels.
    t8->flags |= kTexFlag_OwnMips;
    g_GLRecorder.Clear();
    _CreateTexture(t8, false, eMip_On, nullptr, 0, 0);
    EXPECT_EQ(g_GLRecorder.Count("TexImage2D"), 1);
    Graphics::FreeTexture(t4);
    Graphics::FreeTexture(t8);
}

TEST_F(TextureRecordingTest, DataThatCannotBeDecodedFailsOnceAndIsNotRetried) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // The 100 x 100 image would need 40000 bytes but carries 16. In the overflow case 2^31 x 2^31
    // x 4 is 2^64, which wraps to 0 in 64 bits, so a size check on the wrapped product would let
    // it through.
    const Case cases[] = {
        {"unknown magic", {0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0, 0}},
        {"RAW larger than its data", vqgame::EncodeRAW(std::vector<uint8_t>(16, 1), 100, 100)},
        {"RAW whose size overflows", vqgame::EncodeRAW(std::vector<uint8_t>(16, 1), 0x80000000u, 0x80000000u)},
        {"QOI cut short", {'f', 'i', 'o', 'q', 4, 0, 4, 0, 0, 0, 0, 0, 0x40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Texture* t = FromBytes(c.bytes);
        g_GLRecorder.Clear();
        // Nothing has been uploaded yet, so this first bind is what tries to decode the data.
        BindTextureOnStage(0, t);
        EXPECT_FALSE(t->HasGLObject());
        EXPECT_TRUE(t->decodeFailed);
        EXPECT_EQ(t->flags & kTexFlag_Ready, 0);  // never announced as ready
        // The stage is not left with the failed texture or with its previous one: the blank
        // texture takes its place.
        EXPECT_EQ(_pLastTexture[0], g_pBlankTexture);
        g_GLRecorder.Clear();
        // With decodeFailed set, further binds on the same or another stage must not create a GL
        // object. Without that memory, a bad texture would be decoded again on each bind.
        BindTextureOnStage(0, t);
        BindTextureOnStage(1, t);
        EXPECT_EQ(g_GLRecorder.Count("GenTextures"), 0);
        Graphics::FreeTexture(t);
    }
}

TEST_F(TextureRecordingTest, CopySurfaceAndRegionUpdates) {
    Texture* t = Graphics::CreateTexture(16, 16, 0, 0, 6, nullptr);
    // The marker value tells apart pixels that were left alone, copied (0x11) and cleared (0x00).
    std::memset(t->cpuPixels, 0xAA, 16 * 16 * 4);
    std::vector<uint8_t> source(10 * 10 * 4, 0x11);
    // 10 x 10 pixels of 4 bytes need 400 bytes, so 399 is refused before anything is written.
    EXPECT_FALSE(Graphics::CopySurface(t, 0, 10, 10, source.data(), 10 * 10 * 4 - 1, 6));  // short source
    EXPECT_FALSE(Graphics::CopySurface(t, 0, 10, 10, source.data(), 10 * 10 * 4, 12));    // other format
    EXPECT_EQ(t->cpuPixels[0], 0xAA);
    ASSERT_TRUE(Graphics::CopySurface(t, 0, 10, 10, source.data(), 10 * 10 * 4, 6));
    // Rows in the destination are 16 pixels apart, not 10. Pixel (9, 9) is the last one copied;
    // (10, 9) and (0, 10) lie just outside the source and are cleared instead of keeping 0xAA.
    EXPECT_EQ(t->cpuPixels[(9 * 16 + 9) * 4], 0x11);
    EXPECT_EQ(t->cpuPixels[(9 * 16 + 10) * 4], 0x00);
    EXPECT_EQ(t->cpuPixels[(10 * 16) * 4], 0x00);
    // glTexSubImage2D can only change a texture that already has storage, so the object is
    // required before the region updates.
    ASSERT_TRUE(t->HasGLObject());
    g_GLRecorder.Clear();
    // The region spans x -5 to 5 and is cut at the left edge to start at 0 with width 5. Its rows,
    // 2 to 4, are inside and keep the height of 3.
    EXPECT_EQ(Graphics::UpdateRegion(t, -5, 2, 10, 3), 1);
    ASSERT_EQ(g_GLRecorder.Count("TexSubImage2D"), 1);
    const GLRecordedCall* sub = g_GLRecorder.Calls("TexSubImage2D")[0];
    EXPECT_EQ(sub->args[2], 0);
    EXPECT_EQ(sub->args[4], 5);
    EXPECT_EQ(sub->args[5], 3);
    EXPECT_EQ(Graphics::UpdateRegion(t, 20, 0, 4, 4), 1);  // outside: nothing
    // The recorder was not cleared in between, so a count of 1 is still the earlier call.
    EXPECT_EQ(g_GLRecorder.Count("TexSubImage2D"), 1);
    Graphics::FreeTexture(t);
}

TEST_F(TextureRecordingTest, NonPowerOfTwoTexturesAlwaysClamp) {
    Texture* t = FromBytes(vqgame::EncodeRAW(std::vector<uint8_t>(300 * 200 * 4, 3), 300, 200));
    g_TextureWrapModeU[0] = g_TextureWrapModeV[0] = 0;
    g_GLRecorder.Clear();
    BindTextureOnStage(0, t);
    EXPECT_NE(t->flags & kTexFlag_NonPow2, 0);
    int clamps = 0;
    for (const GLRecordedCall* c : g_GLRecorder.Calls("TexParameteri"))
        if ((c->args[1] == GL_TEXTURE_WRAP_S || c->args[1] == GL_TEXTURE_WRAP_T) && c->args[2] == GL_CLAMP_TO_EDGE)
            ++clamps;
    // One call for S and one for T; sending either parameter twice would also break this count.
    EXPECT_EQ(clamps, 2);
    Graphics::FreeTexture(t);
}

TEST_F(TextureRecordingTest, BindingNullBindsTheWhiteBlankTexture) {
    ASSERT_NE(g_pBlankTexture, nullptr);
    EXPECT_EQ(g_pBlankTexture->width, 16);
    // Byte 123 is the alpha of pixel 30 (30 x 4 + 3), so the blank texture is opaque there.
    EXPECT_EQ(g_pBlankTexture->cpuPixels[123], 0xFF);
    BindTextureOnStage(2, nullptr);
    EXPECT_EQ(_pLastTexture[2], g_pBlankTexture);
}

TEST_F(TextureRecordingTest, CompressedDataUploadsItsSizeOrIsRefused) {
    // Builds an ASTC file: 4 magic bytes, 3 block sizes and three 24-bit sizes, low byte first,
    // make a 16-byte header. The last argument counts bytes of block data, not blocks.
    auto astc = [](uint8_t bw, uint8_t bh, uint32_t w, uint32_t h, size_t blocks) {
        std::vector<uint8_t> b = {0x13, 0xAB, 0xA1, 0x5C, bw, bh, 1};
        for (uint32_t v : {w, h, 1u})
            for (int i = 0; i < 3; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        b.resize(16 + blocks, 0);
        return b;
    };
    // A 52-byte header is followed by 2048 bytes, half a byte for each of the 64 x 64 pixels.
    std::vector<uint8_t> pvr(52 + 2048, 0);
    pvr[4] = 64;   // height
    pvr[8] = 64;   // width
    std::memcpy(pvr.data() + 44, "PVR!", 4);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* extensions;
        int uploadedBytes;  // -1: refused
    };
    // Partial blocks count as whole ones: 100 x 50 in 6 x 6 blocks is 17 x 9 = 153 blocks of 16
    // bytes, or 2448. One byte less must be refused, and a block width of 0 must not reach the
    // division.
    const Case cases[] = {
        {"ASTC 6x6 of 100 x 50", astc(6, 6, 100, 50, 2448), "GL_KHR_texture_compression_astc_ldr", 2448},
        {"ASTC shorter than its blocks", astc(6, 6, 100, 50, 2447), "GL_KHR_texture_compression_astc_ldr", -1},
        {"ASTC without the device's support", astc(4, 4, 4, 4, 16), "", -1},
        {"ASTC with zero-sized blocks", astc(0, 6, 4, 4, 16), "GL_KHR_texture_compression_astc_ldr", -1},
        {"PVR of 64 x 64", pvr, "GL_IMG_texture_compression_pvrtc", 2048},
        {"PVR cut short", std::vector<uint8_t>(pvr.begin(), pvr.end() - 1), "GL_IMG_texture_compression_pvrtc", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Support is judged from this string, so it has to be in place before the upload.
        g_GLRecorder.extensions = c.extensions;
        Texture* t = FromBytes(c.bytes);
        g_GLRecorder.Clear();
        _CreateTexture(t, false, eMip_On, nullptr, 0, 0);
        if (c.uploadedBytes < 0) {
            EXPECT_TRUE(t->decodeFailed);
            EXPECT_EQ(g_GLRecorder.Count("CompressedTexImage2D"), 0);
        } else {
            ASSERT_EQ(g_GLRecorder.Count("CompressedTexImage2D"), 1);
            // Argument 6 is the image size in bytes, which leaves the file's header out.
            EXPECT_EQ(g_GLRecorder.Calls("CompressedTexImage2D")[0]->args[6], c.uploadedBytes);
            EXPECT_FALSE(t->decodeFailed);
        }
        Graphics::FreeTexture(t);
    }
    // The recorder is a global, so the last case's extensions are removed from it.
    g_GLRecorder.extensions.clear();
}
