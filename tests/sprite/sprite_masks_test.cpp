// Collision masks and bounding boxes: the mask layout, tolerance, shapes,
// combined masks, the three box modes and trimming of run-time frames.
#include "sprite_fixture.h"

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;

// Mask bits as rows of '#' and '.', W columns each.
std::vector<std::string> Rows(const CSprite& s, int frame) {
    std::vector<std::string> rows;
    const uint8_t* m = s.GetMaskData(frame);
    const uint32_t rowBytes = s.MaskRowBytes();
    const auto w = static_cast<uint32_t>(s.m_bbox.right - s.m_bbox.left + 1);
    for (uint32_t y = 0; y < s.MaskRows(); ++y) {
        std::string row;
        for (uint32_t x = 0; x < w; ++x) row += (m[y * rowBytes + x / 8] & (0x80u >> (x % 8))) != 0 ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

// A frame whose pixels are opaque where the picture has '#'.
CBitmap32* Picture(const std::vector<std::string>& picture) {
    return MakeBitmap(static_cast<int32_t>(picture[0].size()), static_cast<int32_t>(picture.size()),
                      [&](int32_t x, int32_t y) { return picture[y][x] == '#' ? kOpaque : 0u; });
}

class SpriteMaskTest : public ::testing::Test {
protected:
    void TearDown() override { delete m_sprite; }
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
    const Case cases[] = {{0, "####"}, {128, "..##"}, {384, "..##"}, {255, "...."}};
    for (const Case& c : cases) {
        const tagZZRECT box{0, 0, 3, 0};
        s->ComputeMask(true, eBBoxMode_Manual, &box, eMaskShape_Precise, c.tolerance << 24);
        EXPECT_EQ(Rows(*s, 0), std::vector<std::string>{c.row}) << c.tolerance;
    }
}

TEST_F(SpriteMaskTest, ManualBoxesAreClampedExceptForEllipsesAndDiamonds) {
    CSprite* s = Own(BitmapSprite({MakeBitmap(32, 32, [](int32_t, int32_t) { return kOpaque; })}));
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
    EXPECT_EQ(Rows(*s, 2), (std::vector<std::string>{"#..", "..#"}));
}

TEST_F(SpriteMaskTest, AutomaticBoxIsTheUnionOfOpaquePixelsAndTrimsOwnedFrames) {
    CSprite* s = Own(BitmapSprite({Picture({"....", ".#..", "....", "...."}), Picture({"....", "....", "..#.", "...#"})}));
    s->InitLocalTPE();
    const tagZZRECT unused{0, 0, 0, 0};
    s->ComputeMask(true, eBBoxMode_Automatic, &unused, eMaskShape_Precise, 0);
    EXPECT_FLOAT_EQ(s->m_bbox.left, 1);
    EXPECT_FLOAT_EQ(s->m_bbox.top, 1);
    EXPECT_FLOAT_EQ(s->m_bbox.right, 3);
    EXPECT_FLOAT_EQ(s->m_bbox.bottom, 3);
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
    EXPECT_EQ(Rows(*s, 0), (std::vector<std::string>{"..", ".#"}));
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
    s->ComputeMask(true, eBBoxMode_Manual, &box, eMaskShape_Ellipse, 0);
    EXPECT_FLOAT_EQ(s->m_bbox.right, 7);
    EXPECT_EQ(s->GetMaskData(0)[0], 0xF0);
    ForgetSpriteImage();
}
