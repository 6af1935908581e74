// Collision masks and bounding boxes: the mask layout, tolerance, shapes,
// combined masks, the three box modes and trimming of run-time frames.
#include "sprite_fixture.h"

namespace {

// Checks the masks and boxes that CSprite computes from the pixels of its frames. A test draws
// frames as rows of '#' and '.', lets the sprite compute, and reads the mask back through Rows in
// the same notation, so both sides can be compared by eye. SpriteMaskTest runs without the
// renderer and frees one sprite at a time; SpriteReadBackTest needs the renderer, because its
// frames are read from texture pages. Mask rows are relative to the box, not to the frame.
constexpr uint32_t kOpaque = 0xFF000000u;

// Mask bits as rows of '#' and '.', W columns each.
std::vector<std::string> Rows(const CSprite& s, int frame) {
    std::vector<std::string> rows;
    const uint8_t* m = s.GetMaskData(frame);
    const uint32_t rowBytes = s.MaskRowBytes();
    // Box edges are inclusive, hence the + 1. The width comes from the box, so the padding bits
    // that fill up a row's last byte are not shown.
    const auto w = static_cast<uint32_t>(s.m_bbox.right - s.m_bbox.left + 1);
    for (uint32_t y = 0; y < s.MaskRows(); ++y) {
        std::string row;
        // Column x is bit 0x80 >> (x % 8) of byte x / 8 in its row: column 10 is 0x20 of the
        // second byte.
        for (uint32_t x = 0; x < w; ++x) row += (m[y * rowBytes + x / 8] & (0x80u >> (x % 8))) != 0 ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

// A frame whose pixels are opaque where the picture has '#'.
CBitmap32* Picture(const std::vector<std::string>& picture) {
    // The first row sets the width for the whole picture. Rows are indexed without a check, so the
    // others must be at least as long, and there must be a first row.
    return MakeBitmap(static_cast<int32_t>(picture[0].size()), static_cast<int32_t>(picture.size()),
                      [&](int32_t x, int32_t y) { return picture[y][x] == '#' ? kOpaque : 0u; });
}

class SpriteMaskTest : public ::testing::Test {
protected:
    void TearDown() override { delete m_sprite; }
    // Takes ownership and deletes the sprite held before, so a test may make several in turn and
    // TearDown frees the last.
    CSprite* Own(CSprite* s) {
        delete m_sprite;
        m_sprite = s;
        return s;
    }
    CSprite* m_sprite = nullptr;
};

}  // namespace

TEST_F(SpriteMaskTest, RowsArePackedMostSignificantBitFirst) {
    // A 10 x 3 frame whose box is the whole frame: rows of 2 bytes, 6 bytes a mask.
    CSprite* s = Own(BitmapSprite({Picture({"#........#", "..........", ".#.#.#.#.#"})}));
    s->CreateMask();
    ASSERT_EQ(s->m_numMasks, 1);
    EXPECT_EQ(s->m_masks[0].m_size, 6);
    const uint8_t* m = s->GetMaskData(0);
    EXPECT_EQ(m[0], 0x80);
    EXPECT_EQ(m[1], 0x40);  // column 9: bit 6 of the second byte
    // Row 2 starts at byte 2 * 2 = 4, and its first eight columns .#.#.#.# read as 01010101.
    EXPECT_EQ(m[4], 0x55);
    EXPECT_EQ(Rows(*s, 0), (std::vector<std::string>{"#........#", "..........", ".#.#.#.#.#"}));
}

TEST_F(SpriteMaskTest, OnlyAlphaAboveTheToleranceIsSolid) {
    const uint32_t alphas[] = {127, 128, 129, 255};
    CSprite* s = Own(BitmapSprite({MakeBitmap(4, 1, [&](int32_t x, int32_t) { return alphas[x] << 24; })}));
    struct Case {
        uint32_t tolerance;
        const char* row;
    };
    // 384 is 0x180, so the shift by 24 pushes its top bit out and leaves 0x80000000, the same as
    // 128. The comparison is strict: alpha 128 is not solid at tolerance 128, and at 255 nothing
    // is.
    const Case cases[] = {{0, "####"}, {128, "..##"}, {384, "..##"}, {255, "...."}};
    for (const Case& c : cases) {
        const tagZZRECT box{0, 0, 3, 0};
        s->ComputeMask(true, eBBoxMode_Manual, &box, eMaskShape_Precise, c.tolerance << 24);
        EXPECT_EQ(Rows(*s, 0), std::vector<std::string>{c.row}) << c.tolerance;
    }
}

TEST_F(SpriteMaskTest, ManualBoxesAreClampedExceptForEllipsesAndDiamonds) {
    CSprite* s = Own(BitmapSprite({MakeBitmap(32, 32, [](int32_t, int32_t) { return kOpaque; })}));
    // Reaches past the 32 x 32 frame on all sides: the precise shape cuts it to 0..31, the ellipse
    // keeps -5 and 500.
    const tagZZRECT wide{-5, -5, 500, 500};
    s->ComputeMask(true, eBBoxMode_Manual, &wide, eMaskShape_Precise, 0);
    EXPECT_FLOAT_EQ(s->m_bbox.left, 0);
    EXPECT_FLOAT_EQ(s->m_bbox.right, 31);
    EXPECT_FLOAT_EQ(s->m_bbox.bottom, 31);
    s->ComputeMask(true, eBBoxMode_Manual, &wide, eMaskShape_Ellipse, 0);
    EXPECT_FLOAT_EQ(s->m_bbox.left, -5);
    EXPECT_FLOAT_EQ(s->m_bbox.right, 500);
}

TEST_F(SpriteMaskTest, EllipseAndDiamondShapes) {
    // All pixels are transparent, so the bits set below can come only from the shape laid into the
    // box.
    CSprite* s = Own(BitmapSprite({MakeBitmap(4, 4, [](int32_t, int32_t) { return 0u; })}));
    const tagZZRECT box{0, 0, 3, 3};
    s->ComputeMask(true, eBBoxMode_Manual, &box, eMaskShape_Ellipse, 0);
    EXPECT_EQ(Rows(*s, 0), (std::vector<std::string>{".##.", "####", "####", ".##."}));
    s->ComputeMask(true, eBBoxMode_Manual, &box, eMaskShape_Diamond, 0);
    EXPECT_EQ(Rows(*s, 0), (std::vector<std::string>{"....", ".##.", ".##.", "...."}));
    s->ComputeMask(true, eBBoxMode_Manual, &box, 9, 0);  // an unknown kind sets no bit
    EXPECT_EQ(Rows(*s, 0), (std::vector<std::string>{"....", "....", "....", "...."}));
    s->ComputeMask(true, eBBoxMode_Manual, &box, eMaskShape_Rectangle, 0);
    EXPECT_EQ(s->GetMaskData(0), nullptr);  // rectangles have no mask
}

TEST_F(SpriteMaskTest, SharedMasksAddTheFirstFramesShapeToEachLaterFrame) {
    CSprite* s = Own(BitmapSprite({Picture({"#..", "..."}), Picture({".#.", "..."}), Picture({"...", "..#"})}));
    const tagZZRECT unused{0, 0, 0, 0};
    s->ComputeMask(false, eBBoxMode_FullImage, &unused, eMaskShape_Precise, 0);
    EXPECT_EQ(Rows(*s, 0), (std::vector<std::string>{"#..", "..."}));
    EXPECT_EQ(Rows(*s, 1), (std::vector<std::string>{"##.", "..."}));
    // Frame 2 has column 0 from frame 0 but not column 1 from frame 1: the later frames take the
    // first frame's shape and do not pile up on each other.
    EXPECT_EQ(Rows(*s, 2), (std::vector<std::string>{"#..", "..#"}));
}

TEST_F(SpriteMaskTest, AutomaticBoxIsTheUnionOfOpaquePixelsAndTrimsOwnedFrames) {
    CSprite* s = Own(BitmapSprite({Picture({"....", ".#..", "....", "...."}), Picture({"....", "....", "..#.", "...#"})}));
    // The entries are made before the mask is computed, so that the trim has something to cut; the
    // loop below reads the result.
    s->InitLocalTPE();
    const tagZZRECT unused{0, 0, 0, 0};
    s->ComputeMask(true, eBBoxMode_Automatic, &unused, eMaskShape_Precise, 0);
    EXPECT_FLOAT_EQ(s->m_bbox.left, 1);
    EXPECT_FLOAT_EQ(s->m_bbox.top, 1);
    EXPECT_FLOAT_EQ(s->m_bbox.right, 3);
    EXPECT_FLOAT_EQ(s->m_bbox.bottom, 3);
    // The box starts at (1, 1), so the frame's pixels (2, 2) and (3, 3) show up at (1, 1) and (2,
    // 2).
    EXPECT_EQ(Rows(*s, 1), (std::vector<std::string>{"...", ".#.", "..#"}));
    // Frame 1 trimmed to its own pixels (2, 2)..(3, 3); a second trim gives the same entry.
    for (int pass = 0; pass < 2; ++pass) {
        const ZZTPageEntry& e = *s->m_ppTPE[1];
        EXPECT_EQ(e.x, 2);
        EXPECT_EQ(e.y, 2);
        EXPECT_EQ(e.xOffset, 2);
        EXPECT_EQ(e.cropWidth, 2);
        EXPECT_EQ(e.w, 2);
        EXPECT_EQ(e.originalWidth, 4);
        s->ComputeMask(true, eBBoxMode_Automatic, &unused, eMaskShape_Precise, 0);
    }
    // Every pixel transparent: the box is 0, 0, 0, 0 and the entry a 1 x 1 crop.
    Own(BitmapSprite({Picture({"..", ".."})}));
    // Goes through m_sprite because the call above deleted the sprite that s still points to.
    m_sprite->InitLocalTPE();
    m_sprite->ComputeMask(true, eBBoxMode_Automatic, &unused, eMaskShape_Precise, 0);
    EXPECT_FLOAT_EQ(m_sprite->m_bbox.right, 0);
    EXPECT_FLOAT_EQ(m_sprite->m_bbox.bottom, 0);
    EXPECT_EQ(m_sprite->m_ppTPE[0]->cropWidth, 1);
}

TEST_F(SpriteMaskTest, BoxModesAndManualBoxes) {
    CSprite* s = Own(BitmapSprite({Picture({"....", ".##.", "....", "...."})}, 2, 2));
    s->SetBoundingBoxMode(eBBoxMode_FullImage);
    EXPECT_FLOAT_EQ(s->m_bbox.right, 3);
    s->SetBoundingBoxMode(eBBoxMode_Automatic);
    EXPECT_FLOAT_EQ(s->m_bbox.left, 1);
    EXPECT_FLOAT_EQ(s->m_bbox.right, 2);
    EXPECT_FLOAT_EQ(s->m_bbox.bottom, 1);
    // A mode outside the three known ones is ignored, and the one set before stays.
    for (int32_t bad : {3, -1}) {
        s->SetBoundingBoxMode(bad);
        EXPECT_EQ(s->m_bboxMode, eBBoxMode_Automatic);
    }
    const tagZZRECT box{0, 0, 1, 1};
    s->SetBoundingBox(&box);  // not manual: nothing changes
    EXPECT_FLOAT_EQ(s->m_bbox.right, 2);
    s->SetBoundingBoxMode(eBBoxMode_Manual);
    s->SetBoundingBox(&box);
    EXPECT_FLOAT_EQ(s->m_bbox.right, 1);
    // The box now covers columns and rows 0..1, which leaves just the pixel (1, 1) of the picture
    // in view.
    EXPECT_EQ(Rows(*s, 0), (std::vector<std::string>{"..", ".#"}));
    // Starts at 1 so that the 0 after the call for frame -1 shows the box was written. For frame 0
    // the answer is the opaque columns 1..2, although the manual box ends at 1.
    tagZZRECT img{1, 1, 1, 1};
    s->GetBoundingBoxImg(&img, -1);
    EXPECT_FLOAT_EQ(img.right, 0);
    s->GetBoundingBoxImg(&img, 0);
    EXPECT_FLOAT_EQ(img.left, 1);
    EXPECT_FLOAT_EQ(img.right, 2);
}

TEST_F(SpriteMaskTest, GameDataSpritesKeepTheirMasksAndBox) {
    vqgame::GameWriter w;
    vqgame::SpriteSpec spec = vqgame::SpriteNamed("spr_data", 8, 1);
    spec.version = 1;
    spec.frames = {-1};
    spec.masks = {{0xF0}};
    vqgame::AddSprites(w, {spec});
    vqgame::Image image = w.Build();
    ASSERT_TRUE(LoadSpriteChunk(image));
    CSprite* s = Sprite_Data(0);
    const tagZZRECT box{2, 0, 3, 0};
    // Box 2..3 and the ellipse are both turned down: the right edge stays 7 for the 8 pixel wide
    // sprite, and the mask byte stays as stored.
    s->ComputeMask(true, eBBoxMode_Manual, &box, eMaskShape_Ellipse, 0);
    EXPECT_FLOAT_EQ(s->m_bbox.right, 7);
    EXPECT_EQ(s->GetMaskData(0)[0], 0xF0);
    // This fixture does not forget the image by itself, and the game-data globals point into the
    // local image, so they are cleared before it goes out of scope.
    ForgetSpriteImage();
}

namespace {

class SpriteReadBackTest : public SpriteRecordingTest {};

}  // namespace

TEST_F(SpriteReadBackTest, FramesAreReadBackFromTheirPageForBoxesAndMasks) {
    // An 8 x 8 page with one opaque pixel at (3, 3). Frame 0 stores the page's
    // 4 x 4 square at (2, 2) at (2, 3) inside an 8 x 8 frame, so the pixel sits
    // at (3, 4) of the frame; frame 1 has no entry.
    std::vector<uint8_t> pixels(8 * 8 * 4, 0);
    pixels[(3 * 8 + 3) * 4 + 3] = 255;
    const int32_t id = GR_Texture_Create_And_Fill(8, 8, pixels.data(), static_cast<int32_t>(pixels.size()), 6, 0x80);
    // A page pixel lands in the frame at its place minus the entry's corner plus the offset: x is
    // 3 - 2 + 2 = 3 and y is 3 - 2 + 3 = 4.
    ZZTPageEntry entry{2, 2, 4, 4, 2, 3, 4, 4, 8, 8, static_cast<int16_t>(id)};
    CSprite s;
    s.SetFrameCount(2);
    s.m_width = s.m_height = 8;
    s.m_ppTPE = static_cast<ZZTPageEntry**>(VQ_ALLOC(2 * sizeof(ZZTPageEntry*), true));
    s.m_ppTPE[0] = &entry;
    s.m_ppTPE[1] = nullptr;
    s.m_numTPE = 2;
    CBitmap32* frame = s.GenerateBitmapDataForFrame(0);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetWidth(), 8);
    EXPECT_EQ(frame->GetData()[4 * 8 + 3] >> 24, 255u);
    EXPECT_EQ(frame->GetData()[3 * 8 + 3] >> 24, 0u);
    delete frame;
    EXPECT_EQ(s.GenerateBitmapDataForFrame(1), nullptr);
    EXPECT_EQ(s.GenerateBitmapDataForFrame(2), nullptr);
    // The automatic box of a sprite without bitmaps of its own comes from the pages.
    s.ComputeBoundingBox();
    EXPECT_FLOAT_EQ(s.m_bbox.left, 3);
    EXPECT_FLOAT_EQ(s.m_bbox.top, 4);
    EXPECT_FLOAT_EQ(s.m_bbox.right, 3);
    EXPECT_FLOAT_EQ(s.m_bbox.bottom, 4);
    // Read-back keeps the bitmaps only when every frame could be read.
    EXPECT_FALSE(s.GenerateBitmapData());
    EXPECT_EQ(s.m_numBitmaps, 1);
    // A page of another format is refused with a script error.
    std::vector<uint8_t> red(8 * 8, 0x80);
    // The same entry is pointed at a page of one byte a pixel, 8 * 8 = 64 bytes, so the texture is
    // all that differs from the read that worked.
    entry.texture = static_cast<int16_t>(GR_Texture_Create_And_Fill(8, 8, red.data(), 64, 12, 0x80));
    EXPECT_EQ(s.GenerateBitmapDataForFrame(0), nullptr);
    EXPECT_EQ(LastSpriteError(), "GenerateBitmapDataForFrame() - can't use texture with format r8unorm, must be rgba8unorm");
    // The entry is a local and not the sprite's to free, so its place is emptied before the sprite
    // is destroyed.
    s.m_ppTPE[0] = nullptr;
}

TEST_F(SpriteReadBackTest, AssignCopiesBitmapSpritesOnly) {
    CSprite* source = BitmapSprite({MakeBitmap(4, 2, [](int32_t x, int32_t) { return x == 1 ? 0xFF000000u : 0u; })}, 1, 1);
    source->m_collisionKind = eCollision_Precise;
    // The source gets its texture and entry before the copy is made, so that the checks can tell a
    // texture of the copy's own from a shared one.
    source->InitTexture(false, false);
    source->InitLocalTPE();
    CSprite copy;
    copy.Assign(source);
    EXPECT_EQ(copy.m_numb, 1);
    EXPECT_EQ(copy.m_xOrigin, 1);
    ASSERT_EQ(copy.m_numBitmaps, 1);
    EXPECT_NE(copy.m_ppBitmaps[0], source->m_ppBitmaps[0]);
    ASSERT_NE(copy.m_ppTPE, nullptr);
    EXPECT_TRUE(copy.m_TPEOwned);
    EXPECT_NE(copy.m_ppTPE[0]->texture, source->m_ppTPE[0]->texture);
    EXPECT_NE(GR_Texture_Get_NoLoad(copy.m_ppTPE[0]->texture), nullptr);
    EXPECT_EQ(Rows(copy, 0), (std::vector<std::string>{".#..", ".#.."}));
    // Assigning from these kinds must leave the earlier copy in place, which its one frame shows.
    for (int32_t kind : {eSpriteKind_SWF, eSpriteKind_Skeleton, eSpriteKind_Vector}) {
        CSprite other;
        other.m_kind = kind;
        copy.Assign(&other);
        EXPECT_EQ(copy.m_numb, 1) << kind;
    }
    delete source;
}
