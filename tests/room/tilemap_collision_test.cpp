// Tilemaps as collision targets: the cells a shape reaches, empty cells, the
// layer offset, the tile mask area of mirrored, flipped and rotated tiles, and
// instances tested at a place and put back.
#include "layer_fixture.h"
#include "sprite/mask_shapes.h"
#include "error_capture.h"
#include "test_sprites.h"

#include "core/memory_manager.h"
#include "core/ref_names.h"
#include "instance/collision_queries.h"
#include "room/run_room.h"
#include "room/tilemap_collision.h"
#include "room/tilesets.h"

#include <cmath>

namespace {

constexpr uint32_t kMirror = 1u << 28, kFlip = 1u << 29, kRotate = 1u << 30;

// Tileset of 16 x 16 tiles over a 64 x 32 mask (4 columns, 2 rows of images).
// Image 1: its left half solid; image 2: its top-left quarter; image 3: all;
// the rest empty.
bool TileMaskSolid(int, int x, int y) {
    const int image = (y / 16) * 4 + x / 16, u = x % 16, v = y % 16;
    if (image == 1) return u < 8;
    if (image == 2) return u < 8 && v < 8;
    return image == 3;
}

class TilemapCollisionTest : public LayerTest {
protected:
    void SetUp() override {
        LayerTest::SetUp();
        ResetShownErrors();
        m_savedRoom = Run_Room;
        Run_Room = room.get();
        m_savedTarget = CLayerManager::m_nTargetRoom;
        CLayerManager::m_nTargetRoom = -1;
        m_savedNumber = Tileset_Main::number;
        m_savedTable = Tileset_Main::tilesets;
        m_tileset.tileWidth = m_tileset.tileHeight = 16;
        m_tileset.tileCount = 8;
        m_tileset.frameCount = 1;
        m_tileset.frames = m_frames;
        m_tileset.collisionMask = 0;
        Tileset_Main::tilesets = m_table;
        Tileset_Main::number = 1;
        ClearTestSprites();
        Sprite_Put(0, maskfix::MaskSprite(64, 32, 0, 0, 1, TileMaskSolid).release(), "spr_tiles");
        PutTestSprite(1, TestSpriteSpec{1, 8, 8, 0, 0, 0, 0, 7, 7, 0});
        m_layer = CLayerManager::AddLayer(room.get(), 0, "Tiles");
        m_layer->m_xoffset = 100;
        // Row 0: image 1, image 1 mirrored, image 2 rotated, nothing.
        // Row 1: image 3, tile 4 (no image at this frame), tile 9 (past the tileset), image 3.
        const uint32_t cells[8] = {1, 1 | kMirror, 2 | kRotate, 0, 3, 4, 9, 3};
        m_element = CLayerManager::GetNewTilemapElement();
        m_element->m_backgroundIndex = 0;
        m_element->m_mapWidth = 4;
        m_element->m_mapHeight = 2;
        m_element->m_pTiles = static_cast<uint32_t*>(VQ_ALLOC(sizeof cells, false));
        std::copy(cells, cells + 8, m_element->m_pTiles);
        m_ref = MakeRef(REFID_TILEMAP, CLayerManager::AddNewElement(room.get(), m_layer, m_element, false));
    }
    void TearDown() override {
        LayerTest::TearDown();
        ClearTestSprites();
        Tileset_Main::tilesets = m_savedTable;
        Tileset_Main::number = m_savedNumber;
        m_tileset.frames = nullptr;
        CLayerManager::m_nTargetRoom = m_savedTarget;
        Run_Room = m_savedRoom;
    }

    uint32_t m_frames[8] = {0, 1, 2, 3, 0, 5, 6, 7};
    CTileset m_tileset;
    CTileset* m_table[1] = {&m_tileset};
    CLayer* m_layer = nullptr;
    CLayerTilemapElement* m_element = nullptr;
    int64_t m_ref = 0;

private:
    CRoom* m_savedRoom = nullptr;
    int32_t m_savedTarget = -1;
    int32_t m_savedNumber = 0;
    CTileset** m_savedTable = nullptr;
};

}  // namespace

TEST_F(TilemapCollisionTest, PointsFindTheCellAndItsMaskPixel) {
    struct Case {
        float x, y;
        bool hit;
        const char* why;
    };
    const Case cases[] = {
        {100, 0, true, "origin: cell (0, 0), solid half"},
        {99, 0, false, "left of the layer offset"},
        {112, 5, false, "cell (0, 0), empty half"},
        {117, 5, false, "mirrored cell: its left reads the empty half"},
        {130, 5, true, "mirrored cell: its right reads the solid half"},
        {164, 5, false, "one cell past the right edge"},
        {163.9f, 5, false, "cell without a tile"},
        {100, 31.9f, true, "bottom row, full tile"},
        {100, 32, false, "one cell past the bottom edge"},
        {120, 20, false, "tile whose image at this frame is 0"},
        {135, 20, false, "tile index past the tileset"},
        {180, 20, false, "beyond the element"},
    };
    for (const Case& c : cases) EXPECT_EQ(Tilemap_PointPlace(c.x, c.y, m_ref, nullptr, false), c.hit) << c.why;
    std::vector<int64_t> list;
    EXPECT_TRUE(Tilemap_PointPlace(100, 0, m_ref, &list, false));
    EXPECT_EQ(list, (std::vector<int64_t>{m_ref}));
}

TEST_F(TilemapCollisionTest, MaskAreasFollowMirrorFlipAndRotate) {
    struct Case {
        uint32_t cell;
        std::vector<float> corners;
    };
    // Image 2 is at (32, 0)..(48, 16).
    const Case cases[] = {
        {2, {32, 0, 48, 0, 48, 16, 32, 16}},
        {2 | kMirror, {48, 0, 32, 0, 32, 16, 48, 16}},
        {2 | kFlip, {32, 16, 48, 16, 48, 0, 32, 0}},
        {2 | kRotate, {32, 16, 32, 0, 48, 0, 48, 16}},
        {2 | kMirror | kRotate, {48, 16, 48, 0, 32, 0, 32, 16}},  // mirror first, then rotate
    };
    for (const Case& c : cases) {
        float out[8];
        int32_t column = -1, row = -1;
        GenerateTileMapUVs(out, 2, c.cell, &m_tileset, Sprite_Data(0), &column, &row);
        EXPECT_EQ(std::vector<float>(out, out + 8), c.corners) << std::hex << c.cell;
        EXPECT_EQ(column, 2);
        EXPECT_EQ(row, 0);
    }
}

TEST_F(TilemapCollisionTest, ShapesAgainstCells) {
    // Precise off: any non-empty cell in range; on: the mask decides.
    EXPECT_TRUE(Tilemap_CollisionRect(110, 1, 114, 4, m_ref, nullptr, false));
    EXPECT_FALSE(Tilemap_CollisionRect(110, 1, 114, 4, m_ref, nullptr, true));
    EXPECT_TRUE(Tilemap_CollisionRect(114, 4, 101, 1, m_ref, nullptr, true));
    // The rotated tile is solid in its cell's top-right quarter.
    EXPECT_TRUE(Tilemap_CollisionRect(141, 1, 147, 7, m_ref, nullptr, true));
    EXPECT_FALSE(Tilemap_CollisionRect(133, 1, 139, 7, m_ref, nullptr, true));
    EXPECT_FALSE(Tilemap_CollisionRect(141, 9, 147, 15, m_ref, nullptr, true));
    // Lines and ellipses, by mask and by cell.
    EXPECT_TRUE(Tilemap_CollisionLine(98, 5, 104, 5, m_ref, nullptr, true));
    EXPECT_FALSE(Tilemap_CollisionLine(110, 2, 114, 14, m_ref, nullptr, true));
    EXPECT_TRUE(Tilemap_CollisionLine(114, 14, 110, 2, m_ref, nullptr, false));
    EXPECT_TRUE(Tilemap_CollisionEllipse(100, 0, 106, 6, m_ref, nullptr, true));
    EXPECT_FALSE(Tilemap_CollisionEllipse(109, 1, 115, 7, m_ref, nullptr, true));
    EXPECT_TRUE(Tilemap_CollisionEllipse(109, 1, 115, 7, m_ref, nullptr, false));
    EXPECT_FALSE(Tilemap_CollisionRect(0, 0, 99, 40, m_ref, nullptr, false));
    // Far-off coordinates are clipped to the cells; undefined ones meet nothing.
    EXPECT_TRUE(Tilemap_CollisionRect(-1e30f, -1e30f, 1e30f, 1e30f, m_ref, nullptr, false));
    EXPECT_FALSE(Tilemap_CollisionRect(NAN, 0, 120, 20, m_ref, nullptr, false));
    EXPECT_FALSE(Tilemap_PointPlace(NAN, 5, m_ref, nullptr, false));
    // The queries reach these tests through their hooks.
    ASSERT_NE(g_TilemapCollision.rect, nullptr);
    EXPECT_TRUE(g_TilemapCollision.rect(141, 1, 147, 7, m_ref, nullptr, true));
}

TEST_F(TilemapCollisionTest, InstancesAreTestedInPlaceAndPutBack) {
    CInstance* inst = MakeInstance(100001, 0);
    inst->SetSpriteIndex(1);  // 8 x 8 box, no mask
    inst->SetPosition(300, 300);
    inst->Compute_BoundingBox(false);
    const CBBox before = inst->i_bbox;
    std::vector<int64_t> list;
    EXPECT_TRUE(Tilemap_InstancePlace(inst, 100, 0, m_ref, &list, true));
    EXPECT_EQ(list, (std::vector<int64_t>{m_ref}));
    EXPECT_FALSE(Tilemap_InstancePlace(inst, 110, 0, m_ref, nullptr, true));  // the empty halves of cells 0 and 1
    EXPECT_TRUE(Tilemap_InstancePlace(inst, 110, 0, m_ref, nullptr, false));  // boxes alone
    EXPECT_EQ(inst->i_x, 300);
    EXPECT_EQ(inst->i_bbox.left, before.left);
    EXPECT_EQ(inst->i_bbox.bottom, before.bottom);
    // A box meeting a cell by less than half a pixel does not count.
    EXPECT_FALSE(Tilemap_InstancePlace(inst, 92.4f, 0, m_ref, nullptr, false));
    EXPECT_TRUE(Tilemap_InstancePlace(inst, 92.6f, 0, m_ref, nullptr, false));
}

TEST_F(TilemapCollisionTest, AMissingTilesetIsReported) {
    m_element->m_backgroundIndex = 5;
    bool hit = true;
    try {
        hit = Tilemap_CollisionRect(100, 0, 120, 20, m_ref, nullptr, false);
    } catch (...) {
        hit = false;
    }
    EXPECT_FALSE(hit);
    EXPECT_NE(LastErrorReport().find("Tilemap_CollisionRect() - could not find tileset for this map"), std::string::npos)
        << LastErrorReport();
    // Elements that are not tilemaps give false without a word.
    EXPECT_FALSE(Tilemap_PointPlace(100, 0, MakeRef(REFID_TILEMAP, 424242), nullptr, false));
}
