// A game with two texture pages: the pages load as textures, the page entries
// are rewritten to texture ids, and the entries draw on llvmpipe as a quad, a
// part, a stretched, a rotated and a tiled image.
#include "runtime_fixture.h"
#include "texture_writer.h"

#include "core/game_data.h"
#include "graphics/graphics_fixture.h"
#include "runner/texture_chunks.h"
#include "texture/gl_texture.h"
#include "texture/texture_table.h"

#include <png.h>

#include <cmath>

namespace {

constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u, kYellow = 0xFF00FFFFu,
                   kWhite = 0xFFFFFFFFu, kBlack = 0xFF000000u;

void PngWrite(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

std::vector<uint8_t> EncodePNG(int w, int h, const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, PngWrite, nullptr);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y) png_write_row(png, const_cast<uint8_t*>(rgba.data() + y * w * 4));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// 16 x 16 pixels whose colour depends on the quadrant (as 0xAABBGGRR words).
std::vector<uint8_t> Quadrants(uint32_t tl, uint32_t tr, uint32_t bl, uint32_t br) {
    std::vector<uint8_t> rgba;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint32_t c = y < 8 ? (x < 8 ? tl : tr) : (x < 8 ? bl : br);
            for (int i = 0; i < 4; ++i) rgba.push_back(static_cast<uint8_t>(c >> (8 * i)));
        }
    return rgba;
}

}  // namespace

class TexturePagesTest : public RuntimeTest {
protected:
    void TearDown() override {
        if (m_contextOpen) {
            CloseDevice();
            m_context.Destroy();
        }
        RuntimeTest::TearDown();
    }

    // Page 0 (QOI-style): red left half, green right half. Page 1 (PNG): blue,
    // yellow, white and black quadrants. Entry 0 is all of page 0; entry 1 is
    // page 1's yellow quadrant, trimmed inside a 12 x 12 frame at (2, 2).
    bool StartTwoPageGame() {
        vqgame::GameWriter w;
        vqgame::TexturePageSpec qoi, png;
        qoi.data = vqgame::EncodeQOI(Quadrants(kRed, kGreen, kRed, kGreen), 16, 16);
        png.data = EncodePNG(16, 16, Quadrants(kBlue, kYellow, kWhite, kBlack));
        vqgame::PageEntrySpec whole{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, 0};
        vqgame::PageEntrySpec yellow{8, 0, 8, 8, 2, 2, 8, 8, 12, 12, 1};
        vqgame::PageEntrySpec stray{0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 2};
        vqgame::AddTexturePages(w, {qoi, png}, {whole, yellow, stray});
        m_image = w.Build();
        return Start(WriteGame(m_image));
    }

    ZZTPageEntry* EntryAt(const std::string& label) {
        return reinterpret_cast<ZZTPageEntry*>(g_pWADBaseAddress + m_image.At(label));
    }

    void OpenPixels() {
        InstallTextureHooks();
        ASSERT_TRUE(m_context.Create(64, 64)) << m_context.Error();
        OpenDevice(EGL_GLApi(), 64, 64);
        m_contextOpen = true;
        Graphics::Clear(kBlack, 1.0f, 0, eClear_Colour);
    }

    uint32_t Pixel(int32_t x, int32_t y) {
        int32_t w = 1, h = 1, format = 0;
        uint8_t* p = Graphics::GrabScreenRect(0, 0, x, y, &w, &h, &format);
        uint32_t value = 0;
        std::memcpy(&value, p, 4);
        MemoryManager::Free(p);
        return value;
    }

    vqgame::Image m_image;
    EGLHeadlessContext m_context;
    bool m_contextOpen = false;
};

TEST_F(TexturePagesTest, PagesBecomeTexturesAndEntriesNameTheirIds) {
    ASSERT_TRUE(StartTwoPageGame()) << ConsoleCapture::All();
    ASSERT_EQ(g_NumZZTextures, 2);
    ZZTPageEntry* whole = EntryAt("tpag:0");
    ZZTPageEntry* yellow = EntryAt("tpag:1");
    EXPECT_EQ(whole->texture, g_ZZTextures[0]);
    EXPECT_EQ(yellow->texture, g_ZZTextures[1]);
    EXPECT_EQ(EntryAt("tpag:2")->texture, 2);  // no such page: left as it was
    EXPECT_EQ(ConsoleCapture::Count("what!!!!"), 1);
    const RTexture* page = GR_Texture_Get_NoLoad(g_ZZTextures[1]);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->width, 16);
    EXPECT_EQ(page->dataIndex, 1);
    // The entries are live page-entry references; other numbers are not.
    EXPECT_EQ(GR_Texture_Resolve_Handle(static_cast<int64_t>(reinterpret_cast<uintptr_t>(yellow))), g_ZZTextures[1]);
    EXPECT_EQ(GR_Texture_Resolve_Handle(static_cast<int64_t>(reinterpret_cast<uintptr_t>(yellow)) + 2), -1);
}

TEST_F(TexturePagesTest, PagesWithoutDataTakeTheirSizeFromTheRecord) {
    vqgame::GameWriter w;
    vqgame::TexturePageSpec later;
    later.width = 512;
    later.height = 256;
    vqgame::AddTexturePages(w, {later}, {});
    ASSERT_TRUE(Start(WriteGame(w.Build()))) << ConsoleCapture::All();
    const RTexture* t = GR_Texture_Get_NoLoad(g_ZZTextures[0]);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->texture, nullptr);
    EXPECT_EQ(t->width, 512);
    EXPECT_EQ(t->height, 256);
    EXPECT_FLOAT_EQ(t->texelWidth, 1.0f / 512);
    EXPECT_FLOAT_EQ(t->texelHeight, 1.0f / 256);
}

TEST_F(TexturePagesTest, TexturesBeyondWhatPageEntriesCanNameAreRefused) {
    vqgame::GameWriter w;
    vqgame::AddTexturePages(w, std::vector<vqgame::TexturePageSpec>(32769, vqgame::TexturePageSpec{}), {});
    EXPECT_FALSE(Start(WriteGame(w.Build())));
    EXPECT_TRUE(ConsoleCapture::Has("TXTR: 32769 textures are more than page entries can refer to"));
}

TEST_F(TexturePagesTest, EntriesDrawAsQuadPartStretchedRotatedAndTiled) {
    ASSERT_TRUE(StartTwoPageGame()) << ConsoleCapture::All();
    OpenPixels();
    ZZTPageEntry* whole = EntryAt("tpag:0");
    ZZTPageEntry* yellow = EntryAt("tpag:1");

    // Quad: page 0 at the origin.
    ASSERT_TRUE(GR_Texture_Draw_Simple(whole, 0, 0));
    // Part: the right half of page 0 at (20, 0).
    ASSERT_TRUE(GR_Texture_Draw_Part(whole, 8, 0, 8, 8, 20, 0, 1, 1, 0, 0xFFFFFF, 1));
    // Stretched: the yellow entry onto a 16 x 16 square at (40, 0).
    ASSERT_TRUE(GR_Texture_Draw_Pos(yellow, 40, 0, 56, 0, 56, 16, 40, 16, 0xFFFFFF, 1));
    // Rotated a quarter turn counter-clockwise about (16, 48): covers x 16..32, y 32..48.
    ASSERT_TRUE(GR_Texture_Draw(whole, 0, 0, 16, 48, 1, 1, static_cast<float>(M_PI / 2), 0xFFFFFF, 1));
    // Tiled: page 1 at half size along the row y 40..48, over the view x 36..64.
    ASSERT_TRUE(GR_Texture_Draw_Tiled(g_ZZTextures[1], 0, 0, 40, 40, 0.5f, 0.5f, true, false, 36, 40, 28, 8,
                                      0xFFFFFF, 1));
    Graphics::Flush();

    EXPECT_EQ(Pixel(3, 3), kRed);
    EXPECT_EQ(Pixel(12, 12), kGreen);
    EXPECT_EQ(Pixel(20, 0), kGreen);
    EXPECT_EQ(Pixel(27, 7), kGreen);
    EXPECT_EQ(Pixel(19, 3), kBlack);
    EXPECT_EQ(Pixel(28, 3), kBlack);
    EXPECT_EQ(Pixel(40, 0), kYellow);
    EXPECT_EQ(Pixel(55, 15), kYellow);
    EXPECT_EQ(Pixel(19, 45), kRed);    // local (2.5, 3.5): the red half
    EXPECT_EQ(Pixel(19, 36), kGreen);  // local (11.5, 3.5): the green half
    EXPECT_EQ(Pixel(15, 40), kBlack);
    EXPECT_EQ(Pixel(33, 41), kBlue);   // the tile at x 32, its blue quadrant
    EXPECT_EQ(Pixel(37, 41), kYellow);
    EXPECT_EQ(Pixel(57, 45), kWhite);  // the last tile at x 56
    EXPECT_EQ(Pixel(33, 49), kBlack);  // one row only
}
