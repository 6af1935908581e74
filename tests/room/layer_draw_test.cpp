// Layer elements drawn into the vertex batch, checked on the recorder: the
// texture corners of mirrored, flipped and turned tile cells, the cells a
// tilemap draws for an area, and the switch into a view's space around a UI
// layer laid out in the view.
#include "sprite/sprite_fixture.h"

#include "graphics/device.h"
#include "room/cameras.h"
#include "room/layer_draw.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/run_room.h"
#include "room/tilesets.h"
#include "room/views.h"

#include <gtest/gtest.h>

namespace {

TEST(TileCornersTest, MirrorFlipAndTurnMoveTheTextureCorners) {
    struct Case {
        const char* what;
        uint32_t cell;
        // top-left, top-right, bottom-left, bottom-right as (u, v) of A = 0, B = 1
        float u[4], v[4];
    };
    const Case cases[] = {
        {"plain", 1, {0, 1, 0, 1}, {0, 0, 1, 1}},
        {"mirror", 1 | kTileMirror, {1, 0, 1, 0}, {0, 0, 1, 1}},
        {"flip", 1 | kTileFlip, {0, 1, 0, 1}, {1, 1, 0, 0}},
        {"turn", 1 | kTileRotate, {0, 0, 1, 1}, {1, 0, 1, 0}},
        {"turn and mirror", 1 | kTileRotate | kTileMirror, {1, 1, 0, 0}, {1, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        const TileUV t = TileCornerUV(0, 0, 1, 1, c.cell);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(t.u[k], c.u[k]) << c.what << " corner " << k;
            EXPECT_EQ(t.v[k], c.v[k]) << c.what << " corner " << k;
        }
    }
}

// A 4 x 1 tileset of 8 x 8 tiles on a 32 x 8 white texture, and a tilemap of
// width x height cells all showing tile 1 at (x, y).
class TilemapDrawTest : public SpriteRecordingTest {
protected:
    void SetUp() override {
        SpriteRecordingTest::SetUp();
        m_entry = ZZTPageEntry{0, 0, 32, 8, 0, 0, 32, 8, 32, 8, static_cast<int16_t>(WhiteTexture(32, 8))};
        m_tileset.pageEntry = &m_entry;
        m_tileset.tileWidth = m_tileset.tileHeight = 8;
        m_tileset.columns = 4;
        m_tileset.frameCount = 1;
        m_tileset.tileCount = 4;
        m_tileset.frames = m_frames;
        Tileset_Main::number = 1;
        Tileset_Main::tilesets = m_table;
        m_table[0] = &m_tileset;
    }
    void TearDown() override {
        m_tileset.pageEntry = nullptr;
        m_tileset.frames = nullptr;
        Tileset_Main::number = 0;
        Tileset_Main::tilesets = nullptr;
        SpriteRecordingTest::TearDown();
    }
    // The number of cells drawn for the area.
    size_t Cells(int32_t w, int32_t h, float x, float y, std::vector<float> area) {
        std::vector<uint32_t> cells(static_cast<size_t>(w) * h, 1);
        CLayerTilemapElement el;
        el.m_backgroundIndex = 0;
        el.m_mapWidth = w, el.m_mapHeight = h;
        el.m_x = x, el.m_y = y;
        el.m_pTiles = cells.data();
        CLayer layer;
        g_GLRecorder.Clear();
        DrawLayerTilemapElement(area.data(), &layer, &el, 0, 0, 0);
        const size_t n = Drawn().size() / 6;
        el.m_pTiles = nullptr;
        return n;
    }

    ZZTPageEntry m_entry{};
    CTileset m_tileset;
    uint32_t m_frames[4] = {0, 1, 2, 3};
    CTileset* m_table[1] = {};
};

TEST_F(TilemapDrawTest, OnlyTheCellsOfTheAreaAreDrawn) {
    EXPECT_EQ(Cells(10, 10, 0, 0, {0, 0, 80, 80}), 100u);
    EXPECT_EQ(Cells(10, 10, 0, 0, {0, 0, 15, 7}), 2u);   // columns 0-1 (and row 0): up to the cell holding the edge
    EXPECT_EQ(Cells(10, 10, 100, 0, {0, 0, 80, 80}), 0u);  // the map lies right of the area
    EXPECT_EQ(Cells(10, 10, -0.5f, 0, {0, 0, 7, 7}), 1u);  // culls with the origin cut to 0
    GR_Set_IgnoreSpriteCull(true);
    EXPECT_EQ(Cells(10, 10, 100, 0, {0, 0, 8, 8}), 100u);
    GR_Set_IgnoreSpriteCull(false);
}

TEST_F(TilemapDrawTest, CellBitsAndUnknownTilesDrawAsTheyShould) {
    // A cell past the tileset's tiles draws nothing; bits 19-27 are ignored.
    std::vector<uint32_t> cells = {1, 300, 2 | 0x0FF80000u, 0x40000000u};
    CLayerTilemapElement el;
    el.m_backgroundIndex = 0;
    el.m_mapWidth = 4, el.m_mapHeight = 1;
    el.m_pTiles = cells.data();
    g_GLRecorder.Clear();
    const float area[4] = {0, 0, 64, 64};
    DrawLayerTilemapElement(area, nullptr, &el, 16, 4, 0.25f);  // no layer: the given place and depth
    const std::vector<Vertex24> v = Drawn();
    ASSERT_EQ(v.size(), 12u);
    EXPECT_EQ(v[0].x, 16);
    EXPECT_EQ(v[0].y, 4);
    EXPECT_EQ(v[0].z, 0.25f);
    EXPECT_EQ(v[6].x, 32);                 // the third cell: tile 2
    EXPECT_FLOAT_EQ(v[6].u, 16.0f / 32);   // tile 2 starts at x 16 of the texture
    el.m_pTiles = nullptr;
}

// The viewport is the device's: the renderer runs over the recorder.
using LayerViewTest = SpriteRecordingTest;

TEST_F(LayerViewTest, AViewLayerIsDrawnInTheViewsOwnSpace) {
    CRoom room;
    room.m_enableViews = true;
    room.m_Views[0]->xport = 10, room.m_Views[0]->yport = 20, room.m_Views[0]->wport = 100, room.m_Views[0]->hport = 50;
    Run_Room = &room;
    g_DisplayScaleX = g_DisplayScaleY = 1.0f;
    CCamera* cam = g_CM.CreateCamera();
    cam->m_viewX = 300, cam->m_viewY = 400, cam->m_viewW = 200, cam->m_viewH = 100;
    cam->BuildView();
    g_CM.SetActiveCamera(cam->GetID());
    g_ViewPortX = 1, g_ViewPortY = 2, g_ViewPortW = 3, g_ViewPortH = 4;
    CLayer plain;
    plain.SetView();
    EXPECT_EQ(g_ViewPortX, 1);  // room layers: nothing changes
    CLayer ui;
    ui.m_type = 2;
    ui.SetView();
    EXPECT_EQ(g_ViewPortX, 10);
    EXPECT_EQ(g_ViewPortH, 50);
    EXPECT_EQ(cam->GetViewX(), 0);  // the camera shows the view's own space
    EXPECT_EQ(cam->GetViewWidth(), 200);
    ui.RestoreView();
    EXPECT_EQ(g_ViewPortX, 1);
    EXPECT_EQ(g_ViewPortH, 4);
    EXPECT_EQ(cam->GetViewX(), 300);
    EXPECT_EQ(cam->GetViewY(), 400);
    g_CM.DestroyCamera(cam->GetID());
    Run_Room = nullptr;
}

}  // namespace
