// Tilemaps made, found, written, read, resized and masked by script, room
// positions turned into cells, and the packed cells of the game data unpacked
// on first use.
#include "layer_builtins_fixture.h"
#include "test_sprites.h"

#include "room/tilesets.h"

#include <cstring>

namespace {

class TilemapBuiltinsTest : public LayerBuiltinsTest {
protected:
    void SetUp() override {
        LayerBuiltinsTest::SetUp();
        m_savedNumber = Tileset_Main::number;
        m_savedTable = Tileset_Main::tilesets;
        m_tileset.tileWidth = m_tileset.tileHeight = 16;
        m_tileset.tileCount = 8;
        m_tileset.frameCount = 1;
        m_tileset.collisionMask = 0;
        Tileset_Main::tilesets = m_table;
        Tileset_Main::number = 1;
        ClearTestSprites();
        PutTestSprite(0, TestSpriteSpec{1, 64, 32});
        PutTestSprite(1, TestSpriteSpec{1, 64, 32});
        PutTestSprite(2, TestSpriteSpec{1, 16, 16});
        m_layer = AddLayer(0, "Tiles");
        m_layer->m_xoffset = 20;
    }
    void TearDown() override {
        LayerBuiltinsTest::TearDown();
        ClearTestSprites();
        Tileset_Main::tilesets = m_savedTable;
        Tileset_Main::number = m_savedNumber;
    }
    // A new tilemap at (100, 0) on the layer; its element id.
    int32_t Create(int32_t width, int32_t height, int32_t tileset = 0) {
        return RefOf("layer_tilemap_create", {Text("Tiles"), N(100), N(0), N(tileset), N(width), N(height)},
                     REFID_TILEMAP);
    }
    CLayerTilemapElement* Element(int32_t id) {
        return static_cast<CLayerTilemapElement*>(CLayerManager::GetElementFromID(room.get(), id));
    }

    CTileset m_tileset;
    CTileset* m_table[1] = {&m_tileset};
    int32_t m_savedNumber = 0;
    CTileset** m_savedTable = nullptr;
    CLayer* m_layer = nullptr;
};

}  // namespace

TEST_F(TilemapBuiltinsTest, CellsAreCheckedAgainstTheTilesetAndStoredUnmasked) {
    const int32_t id = Create(4, 3);
    EXPECT_EQ(Real("tilemap_get", {N(id), N(3), N(2)}), 0);  // new cells are empty
    struct Case {
        const char* what;
        double data, cx, cy;
        bool stored;
    };
    const Case cases[] = {
        {"index 0 with mirror", 0x10000000, 0, 0, true},
        {"last index", 7, 1, 0, true},
        {"index at the tile count", 8, 2, 0, false},
        {"column at the width", 1, 4, 0, false},
        {"row -1", 1, 0, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RValue r = Call("tilemap_set", {Ref(REFID_TILEMAP, id), N(c.data), N(c.cx), N(c.cy)});
        EXPECT_EQ(r.kind & KIND_MASK, VALUE_REAL);
        EXPECT_EQ(r.val, c.stored ? 1.0 : 0.0);
        if (c.stored) {
            EXPECT_EQ(Real("tilemap_get", {N(id), N(c.cx), N(c.cy)}), c.data);
        }
    }
    EXPECT_EQ(Real("tilemap_get", {N(id), N(4), N(0)}), -1);
    // Cells read back unsigned.
    Element(id)->m_pTiles[5] = 0x80000000u;
    EXPECT_EQ(Real("tilemap_get", {N(id), N(1), N(1)}), 2147483648.0);
    // With the global mask at 0 every index passes and is stored as given.
    EXPECT_EQ(Real("tilemap_get_global_mask"), 2147483647.0);
    Real("tilemap_set_global_mask", {N(0)});
    EXPECT_EQ(Real("tilemap_set", {N(id), N(8), N(2), N(2)}), 1);
    EXPECT_EQ(Real("tilemap_get", {N(id), N(2), N(2)}), 8);
    // The tilemap's own mask narrows the check in the same way.
    Real("tilemap_set_global_mask", {N(0x7FFFFFFF)});
    Real("tilemap_set_mask", {N(id), N(0x7FFFFFF0)});
    EXPECT_EQ(Real("tilemap_get_mask", {N(id)}), 0x7FFFFFF0);
    EXPECT_EQ(Real("tilemap_set", {N(id), N(9), N(3), N(2)}), 1);  // 9 & ~15 = 0
    Real("tilemap_clear", {N(id), N(3)});
    EXPECT_EQ(Real("tilemap_get", {N(id), N(0), N(0)}), 3);
    EXPECT_EQ(Real("tilemap_get", {N(id), N(3), N(2)}), 3);
}

// A tilemap at x = 100 on a layer offset by 20, with 16-pixel tiles, 4 wide.
TEST_F(TilemapBuiltinsTest, RoomPositionsTurnIntoCells) {
    const int32_t id = Create(4, 2);
    struct Case {
        double x, cell;
    };
    for (const Case& c : {Case{120, 0}, Case{135.9, 0}, Case{136, 1}, Case{119.9, -1}, Case{184, -1}, Case{183.5, 3}})
        EXPECT_EQ(Real("tilemap_get_cell_x_at_pixel", {N(id), N(c.x), N(5)}), c.cell) << c.x;
    EXPECT_EQ(Real("tilemap_get_cell_y_at_pixel", {N(id), N(130), N(31.5)}), 1);
    EXPECT_EQ(Real("tilemap_get_cell_y_at_pixel", {N(id), N(130), N(32)}), -1);
    EXPECT_EQ(Real("tilemap_set_at_pixel", {N(id), N(6), N(170), N(20)}), 1);
    EXPECT_EQ(Real("tilemap_get", {N(id), N(3), N(1)}), 6);
    EXPECT_EQ(Real("tilemap_get_at_pixel", {N(id), N(170), N(20)}), 6);
    EXPECT_EQ(Real("tilemap_set_at_pixel", {N(id), N(8), N(170), N(20)}), 0);
    // Negative sizes make positive cell counts and spans but cover no position.
    const int32_t odd = Create(-2, -3);
    m_tileset.tileWidth = m_tileset.tileHeight = -16;
    EXPECT_EQ(Real("tilemap_set_at_pixel", {N(odd), N(1), N(130), N(10)}), 0);
    EXPECT_EQ(Real("tilemap_get_cell_x_at_pixel", {N(odd), N(130), N(10)}), -1);
    EXPECT_EQ(Real("tilemap_set", {N(odd), N(1), N(0), N(0)}), 0);
    m_tileset.tileWidth = m_tileset.tileHeight = 16;
    // A missing tileset is an error of the pixel built-ins.
    Real("tilemap_tileset", {N(id), N(5)});
    EXPECT_NE(Error("tilemap_get_at_pixel", {N(id), N(130), N(5)})
                  .find("tilemap_get_at_pixel() - could not find tileset for this map"),
              std::string::npos);
    EXPECT_NE(Error("tilemap_get_tile_width", {N(id)}).find("could not find tileset for this map"),
              std::string::npos);
}

TEST_F(TilemapBuiltinsTest, ResizingKeepsTheCoveredCells) {
    const int32_t id = Create(4, 2);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c) Element(id)->m_pTiles[r * 4 + c] = static_cast<uint32_t>(1 + c + 10 * r);
    Real("tilemap_set_width", {N(id), N(6)});
    EXPECT_EQ(Real("tilemap_get_width", {N(id)}), 6);
    const std::vector<double> grown = {1, 2, 3, 4, 0, 0, 11, 12, 13, 14, 0, 0};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(Real("tilemap_get", {N(id), N(i % 6), N(i / 6)}), grown[i]) << i;
    const uint32_t* cells = Element(id)->m_pTiles;
    Real("tilemap_set_width", {N(id), N(6)});  // the same width: nothing happens
    EXPECT_EQ(Element(id)->m_pTiles, cells);
    Real("tilemap_set_width", {N(id), N(-5)});
    EXPECT_EQ(Real("tilemap_get_width", {N(id)}), 1);
    EXPECT_EQ(Real("tilemap_get", {N(id), N(0), N(1)}), 11);
    Real("tilemap_set_height", {N(id), N(3)});
    EXPECT_EQ(Real("tilemap_get_height", {N(id)}), 3);
    EXPECT_EQ(Real("tilemap_get", {N(id), N(0), N(2)}), 0);
}

TEST_F(TilemapBuiltinsTest, ATilemapWithoutCellsReportsUntilResized) {
    const int32_t id = Create(0, 0);
    ErrorCapture capture;
    EXPECT_EQ(Real("tilemap_set", {N(id), N(1), N(0), N(0)}), 0);
    EXPECT_NE(capture.Text().find("tilemap_set() - tilemap is 0 by 0, not setting anything"), std::string::npos);
    EXPECT_NE(Error("tilemap_get", {N(id), N(0), N(0)}).find("tilemap_get() - tilemap element corrupted"),
              std::string::npos);
    EXPECT_NE(Error("draw_tilemap", {N(id), N(0), N(0)}).find("draw_tilemap() - tilemap element corrupted"),
              std::string::npos);
    Real("tilemap_set_width", {N(id), N(2)});
    EXPECT_EQ(Real("tilemap_get_height", {N(id)}), 1);
    EXPECT_EQ(Real("tilemap_set", {N(id), N(1), N(1), N(0)}), 1);
    // A negative size is refused by the memory manager, as a script error.
    EXPECT_NE(Error("layer_tilemap_create", {Text("Tiles"), N(0), N(0), N(0), N(-2), N(3)}), "");
}

// Packed cells in the game data image: runs of one word, literal words, and
// streams that yield too many or too few cells.
TEST_F(TilemapBuiltinsTest, PackedCellsAreUnpackedOnFirstUse) {
    auto word = [](std::vector<uint8_t>& b, uint32_t w) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(w >> (8 * i)));
    };
    std::vector<uint8_t> bytes;
    const size_t a = bytes.size();  // 3 x 3: 0x83 A (4), 0x02 B C (2), 0x82 D (3)
    bytes.push_back(0x83), word(bytes, 1), bytes.push_back(0x02), word(bytes, 2), word(bytes, 3);
    bytes.push_back(0x82), word(bytes, 4);
    const size_t b = bytes.size();  // 3 x 2 from one run of 6
    bytes.push_back(0x85), word(bytes, 5);
    const size_t c = bytes.size();  // 2 x 2 from a run of 6: stops at the last cell
    bytes.push_back(0x85), word(bytes, 6);
    const size_t d = bytes.size();  // 3 x 1 with one word: the rest stays empty
    bytes.push_back(0x01), word(bytes, 7);
    Publish(bytes);

    struct Case {
        size_t at;
        int32_t w, h;
        std::vector<double> cells;
    };
    const Case cases[] = {
        {a, 3, 3, {1, 1, 1, 1, 2, 3, 4, 4, 4}},
        {b, 3, 2, {5, 5, 5, 5, 5, 5}},
        {c, 2, 2, {6, 6, 6, 6}},
        {d, 3, 1, {7, 0, 0}},
    };
    ErrorCapture capture;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.at);
        CLayerTilemapElement* t = CLayerManager::GetNewTilemapElement();
        t->m_backgroundIndex = 0;
        t->m_mapWidth = k.w;
        t->m_mapHeight = k.h;
        t->m_pTiles = reinterpret_cast<uint32_t*>(bytes.data() + k.at);
        const int32_t id = CLayerManager::AddNewElement(room.get(), m_layer, t, false);
        for (size_t i = 0; i < k.cells.size(); ++i)
            EXPECT_EQ(Real("tilemap_get", {N(id), N(static_cast<double>(i % k.w)), N(static_cast<double>(i / k.w))}),
                      k.cells[i]);
        EXPECT_FALSE(t->m_pTiles >= reinterpret_cast<uint32_t*>(bytes.data()) &&
                     t->m_pTiles < reinterpret_cast<uint32_t*>(bytes.data() + bytes.size()));
    }
    EXPECT_NE(capture.Text().find("size mismatch got 1 expected 3 - sz=2"), std::string::npos);
}

TEST_F(TilemapBuiltinsTest, FindingCollisionMasksAndDefaults) {
    const int32_t id = Create(2, 2);
    EXPECT_EQ(Real("tilemap_get_frame", {N(id)}), 0);
    EXPECT_EQ(RefOf("tilemap_get_tileset", {N(id)}, REFID_TILESET), 0);
    EXPECT_EQ(Real("tilemap_get_tile_height", {N(id)}), 16);
    EXPECT_EQ(Real("layer_tilemap_exists", {Text("Tiles"), N(id)}), 1);
    // The tileset's collision sprite until one of the same size is set.
    EXPECT_EQ(RefOf("layer_tilemap_get_colmask", {N(id)}, REFID_SPRITE), 0);
    EXPECT_EQ(Real("layer_tilemap_set_colmask", {N(id), Ref(REFID_SPRITE, 1)}), 0);
    EXPECT_EQ(RefOf("layer_tilemap_get_colmask", {N(id)}, REFID_SPRITE), 1);
    EXPECT_NE(Error("layer_tilemap_set_colmask", {N(id), N(2)})
                  .find("layer_tilemap_set_colmask size mismatch, expecting 64 by 32 and received 16 by 16"),
              std::string::npos);
    // Without their arguments the two answer their defaults.
    EXPECT_EQ(RefOf("layer_tilemap_get_colmask", {}, REFID_SPRITE), -1);
    EXPECT_EQ(Real("layer_tilemap_set_colmask", {N(id)}), -1);

    // The layer's tilemap: not the first element named like the layer when that
    // is a sprite, but the last tilemap of the layer.
    CLayerSpriteElement* s = CLayerManager::GetNewSpriteElement();
    s->m_pName = "Tiles";
    CLayerManager::AddNewElement(room.get(), m_layer, s, false);
    const int32_t later = Create(1, 1);  // in front of the first tilemap
    (void)later;
    EXPECT_EQ(RefOf("layer_tilemap_get_id", {Text("Tiles")}, REFID_TILEMAP), id);
    ErrorCapture capture;
    EXPECT_EQ(RefOf("layer_tilemap_get_id", {Text("none")}, REFID_TILEMAP), -1);
    EXPECT_NE(capture.Text().find("layer_tilemap_get_id() - specified tilemap not found"), std::string::npos);
    EXPECT_NE(Error("layer_tilemap_create", {Text("none"), N(0), N(0), N(0), N(1), N(1)})
                  .find("layer_tilemap_create() - could not find specified layer in current room"),
              std::string::npos);
}

TEST_F(TilemapBuiltinsTest, DrawTileChecksTilesetAndIndex) {
    ErrorCapture capture;
    EXPECT_EQ(Real("draw_tile", {N(3), N(1), N(0), N(0), N(0)}), -1);
    EXPECT_NE(capture.Text().find("draw_tile() - couldn't find specified tilemap"), std::string::npos);
    EXPECT_EQ(Real("draw_tile", {N(0), N(8), N(0), N(0), N(0)}), -1);
    EXPECT_NE(capture.Text().find("draw_tile() - tile index outside tile set count"), std::string::npos);
    Real("draw_tilemap", {N(12345), N(0), N(0)});
    EXPECT_NE(capture.Text().find("draw_tilemap() - couldn't find specified tilemap"), std::string::npos);
}

// Cells written into a room definition through the target room come into every
// room built from that definition.
TEST_F(TilemapBuiltinsTest, CellsWrittenIntoADefinitionReachTheRoomsBuiltFromIt) {
    const int index = Room_Add();
    CLayerManager::AddLayer(Room_Data(index), 0, "Tiles");
    CLayerManager::m_nTargetRoom = index;
    const int32_t id = Create(2, 1);
    Real("tilemap_set", {N(id), N(5), N(1), N(0)});
    EXPECT_EQ(CLayerManager::GetElementFromID(room.get(), id), nullptr);  // not in the running room

    CRoom built;
    CLayerManager::DuplicateRoomLayers(&built, Room_Data(index));
    auto* copy = static_cast<CLayerTilemapElement*>(CLayerManager::GetElementFromID(&built, id));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->m_pTiles[1], 5u);
}
