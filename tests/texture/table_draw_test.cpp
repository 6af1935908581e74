// The texture table and texture-page drawing, checked on the recorder's vertices.
#include "texture_fixture.h"
#include "texture_writer.h"

#include "core/memory_manager.h"
#include "graphics/graphics_state.h"
#include "texture/bitmaps.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A run-time texture of w x h opaque white pixels.
int32_t WhiteTexture(int32_t w, int32_t h) {
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4, 0xFF);
    return GR_Texture_Create_And_Fill(w, h, pixels.data(), static_cast<int32_t>(pixels.size()), 6, 0x80);
}

ZZTPageEntry Entry(int16_t texture) {
    // A 16 x 16 frame trimmed to the 8 x 4 rectangle at (4, 6), taken from (2, 3) on the page.
    ZZTPageEntry e{2, 3, 8, 4, 4, 6, 8, 4, 16, 16, texture};
    return e;
}

}  // namespace

TEST_F(TextureRecordingTest, FreedRunTimeIdsAreReusedAndGameDataIdsKept) {
    // Ids the device took for itself (its white texture) come first.
    const int32_t first = tex_numb;
    const int32_t a = WhiteTexture(2, 2);
    const int32_t b = WhiteTexture(2, 2);
    GR_Texture_Free(a);
    EXPECT_EQ(GR_Texture_Get_NoLoad(a), nullptr);
    EXPECT_EQ(WhiteTexture(4, 4), a);
    tex_textures[b]->dataIndex = 3;  // as the game-data loader marks its textures
    GR_Texture_Free(b);
    ASSERT_NE(GR_Texture_Get_NoLoad(b), nullptr);
    EXPECT_FALSE(GR_Texture_Get_NoLoad(b)->Loaded());
    const int32_t c = WhiteTexture(2, 2);
    EXPECT_EQ(c, first + 2);
    EXPECT_EQ(tex_numb, first + 3);
}

TEST_F(TextureRecordingTest, HandlesAreIdsOrRegisteredEntriesOnly) {
    // A 3 x 2 texture inside a 4 x 4 record answers its covered fraction.
    const int32_t id = WhiteTexture(4, 4);
    tex_textures[id]->width = 3;
    tex_textures[id]->height = 2;
    EXPECT_FLOAT_EQ(GR_Texture_Get_Width(id), 0.75f);
    EXPECT_FLOAT_EQ(GR_Texture_Get_Height(id), 0.5f);
    EXPECT_FLOAT_EQ(GR_Texture_Get_Width(-1), 1.0f);
    EXPECT_FLOAT_EQ(GR_Texture_Get_Width(tex_numb), 1.0f);  // no such id
    ZZTPageEntry entry = Entry(static_cast<int16_t>(id));
    const auto handle = static_cast<int64_t>(reinterpret_cast<uintptr_t>(&entry));
    // Not registered: a large number is never read as an entry.
    EXPECT_EQ(GR_Texture_Resolve_Handle(handle), -1);
    EXPECT_FLOAT_EQ(GR_Texture_Get_Width(handle), 1.0f);
    EXPECT_EQ(GR_Texture_Resolve_Handle(123456789), -1);
    GR_Texture_Register_Entry(&entry);
    EXPECT_EQ(GR_Texture_Resolve_Handle(handle), id);
    EXPECT_FLOAT_EQ(GR_Texture_Get_Width(handle), 0.75f);
    GR_Texture_Unregister_Entry(&entry);
}

TEST_F(TextureRecordingTest, EntryDrawsUseOffsetsSourceAndFixAZeroCrop) {
    const int32_t id = WhiteTexture(16, 16);
    ZZTPageEntry e = Entry(static_cast<int16_t>(id));
    e.cropWidth = 0;
    GR_Set_Draw_Alpha(0.5f);
    ASSERT_TRUE(GR_Texture_Draw_Simple(&e, 100, 200));
    GR_Set_Draw_Alpha(1.0f);
    EXPECT_EQ(e.cropWidth, 1);
    const std::vector<Vertex24> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[0].x, 104);
    EXPECT_FLOAT_EQ(v[0].y, 206);
    EXPECT_FLOAT_EQ(v[2].x, 105);
    EXPECT_FLOAT_EQ(v[2].y, 210);
    EXPECT_FLOAT_EQ(v[0].u, 2.0f / 16);
    EXPECT_FLOAT_EQ(v[0].v, 3.0f / 16);
    EXPECT_FLOAT_EQ(v[2].u, 10.0f / 16);
    EXPECT_FLOAT_EQ(v[2].v, 7.0f / 16);
    EXPECT_EQ(v[0].colour >> 24, 127u);
    EXPECT_EQ(v[5].x, v[0].x);  // TL, TR, BR, BR, BL, TL
    EXPECT_EQ(v[3].x, v[2].x);
}

TEST_F(TextureRecordingTest, DrawByIdOfAnEmptyTextureIsEightByEight) {
    const int32_t id = GR_Texture_Create_Empty(0, 0, false, false, 6);
    ASSERT_TRUE(GR_Texture_Draw(id, 0, 0, 10, 10, 1, 1, 0, 0xFFFFFF, 1));
    const std::vector<Vertex24> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[2].x - v[0].x, 8);
    EXPECT_FLOAT_EQ(v[2].y - v[0].y, 8);
}

TEST_F(TextureRecordingTest, PartsAreClippedToTheTrimmedImage) {
    const int32_t id = WhiteTexture(16, 16);
    ZZTPageEntry e = Entry(static_cast<int16_t>(id));
    // Entirely outside the trimmed image (it spans x 4..12): success, nothing drawn.
    EXPECT_TRUE(GR_Texture_Draw_Part(&e, 12, 6, 4, 4, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    EXPECT_TRUE(Drawn().empty());
    // From x 1: drawn from the image's left edge, shifted by 3 x the scale of 2.
    ASSERT_TRUE(GR_Texture_Draw_Part(&e, 1, 6, 6, 2, 50, 60, 2, 2, 0, 0xFFFFFF, 1));
    const std::vector<Vertex24> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[0].x, 56);
    EXPECT_FLOAT_EQ(v[0].y, 60);
    EXPECT_FLOAT_EQ(v[2].x, 56 + 3 * 2);  // 6 - 3 pixels remain
    EXPECT_FLOAT_EQ(v[2].y, 64);
    EXPECT_FLOAT_EQ(v[0].u, 2.0f / 16);
    EXPECT_FLOAT_EQ(v[2].u, 5.0f / 16);
}

TEST_F(TextureRecordingTest, SmallAnglesDrawUnrotatedOnlyWithinEachThreshold) {
    const int32_t id = WhiteTexture(8, 8);
    ASSERT_TRUE(GR_Texture_Draw(id, 0, 0, 0, 0, 1, 1, 0.0005f, 0xFFFFFF, 1));
    ASSERT_TRUE(GR_Texture_Draw_Part_Color(id, 0, 0, 8, 8, 0, 0, 1, 1, 0.0005f, 0xFF, 0xFF, 0xFF, 0xFF, 1));
    const std::vector<Vertex24> v = Drawn();
    ASSERT_EQ(v.size(), 12u);
    EXPECT_FLOAT_EQ(v[1].y, 0.0f);   // top-right of the unrotated quad
    EXPECT_LT(v[7].y, -0.001f);      // rotated: the top-right corner rises
}

TEST_F(TextureRecordingTest, TiledDrawsAndTheirLimits) {
    const int32_t id = WhiteTexture(16, 16);
    // By id: a scale below one pixel per tile draws nothing and fails.
    EXPECT_FALSE(GR_Texture_Draw_Tiled(id, 0, 0, 0, 0, 0.05f, 1, true, true, 0, 0, 64, 64, 0xFFFFFF, 1));
    EXPECT_FALSE(GR_Texture_Draw_Tiled(id, 0, 0, 0, 0, -1, 1, true, true, 0, 0, 64, 64, 0xFFFFFF, 1));
    // 16-pixel tiles from x 5 over a 40 x 16 view: columns at -11, 5, 21, 37; one row at 0.
    ASSERT_TRUE(GR_Texture_Draw_Tiled(id, 0, 0, 5, 0, 1, 1, true, false, 0, 0, 40, 16, 0xFFFFFF, 1));
    std::vector<Vertex24> v = Drawn();
    ASSERT_EQ(v.size(), 16u);
    EXPECT_FLOAT_EQ(v[0].x, -11);
    EXPECT_FLOAT_EQ(v[12].x, 37);

    // An entry under a 3D camera is drawn once, untiled.
    ZZTPageEntry e = Entry(static_cast<int16_t>(id));
    g_pActiveCameraIs3D = [] { return true; };
    g_GLRecorder.Clear();
    ASSERT_TRUE(GR_Texture_Draw_Tiled(&e, 0, 0, 0, 0, 1, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1));
    EXPECT_EQ(Drawn().size(), 6u);
    g_pActiveCameraIs3D = nullptr;
    // Tiles too small to count are refused instead of filling memory.
    g_roomExtents[0] = 0;
    g_roomExtents[1] = 0;
    g_roomExtents[2] = 640;
    g_roomExtents[3] = 480;
    g_GLRecorder.Clear();
    EXPECT_FALSE(GR_Texture_Draw_Tiled(&e, 0, 0, 0, 0, 0.001f, 0.001f, true, true, 0, 0, 0, 0, 0xFFFFFF, 1));
    EXPECT_TRUE(Drawn().empty());
    // Normal tiling of the entry over the room: whole tiles of the full frame size.
    ASSERT_TRUE(GR_Texture_Draw_Tiled(&e, 0, 0, 0, 0, 1, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1));
    v = Drawn();
    EXPECT_EQ(v.size() % 6, 0u);
    EXPECT_GE(v.size() / 6, static_cast<size_t>((640 / 16) * (480 / 16)));
}

TEST_F(TextureRecordingTest, BytesTexturesAreWhiteWithTheGivenAlpha) {
    const uint8_t alpha[4] = {0, 64, 128, 255};
    const int32_t id = GR_Texture_Create_Bytes(2, 2, alpha);
    ASSERT_GE(id, 0);
    Texture* t = GR_Texture_Get_Surface(id);
    ASSERT_NE(t, nullptr);
    uint32_t px;
    std::memcpy(&px, t->cpuPixels + 8, 4);
    EXPECT_EQ(px, 0x80FFFFFFu);
    EXPECT_EQ(GR_Texture_Create_Bytes(-1, 2, alpha), -1);
}

TEST_F(TextureRecordingTest, UnloadedTexturesWithoutAFallbackAreNotDrawn) {
    const int32_t id = GR_Texture_Create(nullptr, 0, false, false);
    EXPECT_FALSE(GR_Texture_Draw(id, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    // With a fallback image loaded, the entry borrows its texture.
    const int32_t fallback = WhiteTexture(4, 4);
    ZZTPageEntry f{0, 0, 4, 4, 0, 0, 4, 4, 4, 4, static_cast<int16_t>(fallback)};
    g_pFallbackTexture = &f;
    RTexture* e = GR_Texture_Get(id, false, false, false, true);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->substitute, 1);
    EXPECT_EQ(e->texture, tex_textures[fallback]->texture);
    g_pFallbackTexture = nullptr;
    GR_Texture_Free(id);  // a borrowed record is never freed through the borrower
    EXPECT_NE(tex_textures[fallback]->texture, nullptr);
}
