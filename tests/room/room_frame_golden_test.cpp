// Whole frames of a running room drawn headless on llvmpipe and read back: a
// tiled background, a tilemap whose cells are mirrored, flipped and turned, a
// sprite element and an instance in depth order; the same room through two
// views, through a turned camera and through a camera that follows the
// instance; a GUI pass over it; the application surface letterboxed into a
// window of another aspect; and a game's own screen_save of the frame.
#include "golden.h"
#include "room_fixture.h"
#include "room_writer.h"
#include "object_writer.h"
#include "sprite_writer.h"
#include "texture_writer.h"

#include "instance/instance.h"
#include "io/file_dirs.h"
#include "room/cameras.h"
#include "room/room.h"
#include "room/run_room.h"
#include "runner/frame_loop.h"
#include "runner/startup.h"
#include "texture/app_surface.h"
#include "texture/gl_texture.h"
#include "vm/debug_hooks.h"
#include "debug/profiler.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

constexpr int kPage = 64;

void Fill(std::vector<uint8_t>& px, int x0, int y0, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) {
            uint8_t* p = &px[static_cast<size_t>(y * kPage + x) * 4];
            p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
        }
}

// The page: a red sprite with a yellow corner, a green sprite, an 8 x 8 blue
// background tile, and eight 8 x 8 tiles of distinct colours, each with a
// black mark in its top-left corner and a white one in its top-right corner so
// that every turn and mirror shows.
std::vector<uint8_t> PagePixels() {
    std::vector<uint8_t> px(kPage * kPage * 4, 0);
    Fill(px, 0, 0, 16, 16, 220, 30, 30);
    Fill(px, 0, 0, 5, 5, 250, 230, 20);
    Fill(px, 16, 0, 16, 16, 30, 200, 60);
    Fill(px, 32, 0, 8, 8, 40, 60, 160);
    Fill(px, 32, 0, 2, 2, 120, 140, 230);
    const uint8_t colours[8][3] = {{0, 0, 0},     {200, 40, 200}, {40, 200, 200}, {240, 140, 20},
                                   {160, 160, 160}, {90, 60, 30},  {20, 100, 40},  {250, 200, 200}};
    for (int t = 1; t < 8; ++t) {
        const int x = 8 * (t % 4), y = 32 + 8 * (t / 4);
        Fill(px, x, y, 8, 8, colours[t][0], colours[t][1], colours[t][2]);
        Fill(px, x, y, 3, 2, 0, 0, 0);
        Fill(px, x + 6, y, 2, 3, 255, 255, 255);
    }
    return px;
}

struct FrameSpec {
    int32_t width = 64, height = 64;  // the window (and application surface)
    std::vector<vqgame::RoomViewSpec> views;
    std::string guiCode;      // the instance's draw GUI event
    std::string guiEndCode;   // its draw GUI end event
};

class RoomFrameGoldenTest : public CollectorOffTest {
protected:
    void SetUp() override {
        CollectorOffTest::SetUp();
        g_HeadlessGraphics = true;
    }

    bool StartRoom(const FrameSpec& f) {
        vqgame::GameWriter& w = m_writer;
        w.Header().width = static_cast<uint32_t>(f.width);
        w.Header().height = static_cast<uint32_t>(f.height);
        vqgame::TexturePageSpec page;
        page.data = vqgame::EncodeQOI(PagePixels(), kPage, kPage);
        vqgame::AddTexturePages(w, {page},
                                {{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, 0},
                                 {16, 0, 16, 16, 0, 0, 16, 16, 16, 16, 0},
                                 {32, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0}});
        vqgame::SpriteSpec red = vqgame::SpriteNamed("spr_red", 16, 16);
        red.frames = {0};
        vqgame::SpriteSpec green = vqgame::SpriteNamed("spr_green", 16, 16);
        green.frames = {1};
        vqgame::SpriteSpec back = vqgame::SpriteNamed("spr_back", 8, 8);
        back.frames = {2};
        vqgame::AddSprites(w, {red, green, back});
        vqgame::TilesetSpec ts;
        ts.name = "ts_marks";
        ts.pageEntry = {0, 32, 32, 16, 0, 0, 32, 16, 32, 16, 0};
        ts.tileWidth = ts.tileHeight = 8;
        ts.borderX = ts.borderY = 0;
        ts.columns = 4;
        ts.tileCount = 8;
        ts.frames = {0, 1, 2, 3, 4, 5, 6, 7};
        vqgame::AddTilesetChunk(w, {ts});

        vqgame::ObjectSpec obj = vqgame::Named("obj_red");
        obj.sprite = 0;
        if (!f.guiCode.empty()) obj.events.push_back({8, 64, w.AddCode("vql_Object_obj_red_Draw_64", f.guiCode + "exit\n")});
        if (!f.guiEndCode.empty())
            obj.events.push_back({8, 75, w.AddCode("vql_Object_obj_red_Draw_75", f.guiEndCode + "exit\n")});
        vqgame::AddObjects(w, {obj});

        vqgame::RoomSpec r;
        r.name = "rm_frame";
        r.width = r.height = 64;
        r.instances = {{.x = 40, .y = 24, .objectIndex = 0, .id = 100001}};
        r.creationOrder = {100001};
        r.enableViews = !f.views.empty();
        r.views = f.views;
        vqgame::LayerSpec instances;
        instances.name = "Instances", instances.id = 1, instances.type = 2, instances.depth = 0;
        instances.instances = {100001};
        vqgame::LayerSpec assets;
        assets.name = "Assets", assets.id = 2, assets.type = 3, assets.depth = 100;
        vqgame::LayerSpriteSpec sprite;
        sprite.sprite = 1, sprite.x = 8, sprite.y = 40;
        assets.sprites = {sprite};
        vqgame::LayerSpec tiles;
        tiles.name = "Tiles", tiles.id = 3, tiles.type = 4, tiles.depth = 200;
        tiles.tileset = 0, tiles.width = 8, tiles.height = 8;
        std::vector<uint32_t> cells(64, 0);
        // Row 1: plain, mirrored, flipped, turned, mirrored and turned, bits 19-27
        // (ignored), an index past the tileset (drawn as nothing), plain again.
        const uint32_t row[8] = {1, 2 | 1u << 28, 3 | 1u << 29, 4 | 1u << 30, 5 | 1u << 28 | 1u << 30,
                                 6 | 0x0FF80000u, 300, 7};
        for (int i = 0; i < 8; ++i) cells[8 + i] = row[i];
        for (int i = 0; i < 8; ++i) cells[8 * 6 + i] = (i % 7) + 1;
        tiles.cellStream = vqgame::EncodeTilemapCells(cells);
        vqgame::LayerSpec background;
        background.name = "Background", background.id = 4, background.type = 1, background.depth = 300;
        background.background.sprite = 2;
        background.background.htiled = background.background.vtiled = true;
        r.layerList = {instances, assets, tiles, background};
        vqgame::AddRoomChunk(w, {r});
        w.Header().rooms = {0};
        m_width = f.width, m_height = f.height;
        return StartGame(w);
    }

    void Frames(int n) {
        for (int i = 0; i < n; ++i) iPad_Process();
    }
    std::vector<uint8_t> Frame() { return golden::ReadFrame(m_width, m_height); }

    vqgame::GameWriter m_writer;
    int32_t m_width = 0, m_height = 0;
};

vqgame::RoomViewSpec View(int32_t x, int32_t y, int32_t w, int32_t h, int32_t px, int32_t py, int32_t pw, int32_t ph) {
    vqgame::RoomViewSpec v;
    v.visible = true;
    v.xview = x, v.yview = y, v.wview = w, v.hview = h;
    v.xport = px, v.yport = py, v.wport = pw, v.hport = ph;
    return v;
}

}  // namespace

TEST_F(RoomFrameGoldenTest, LayersDrawInDepthOrder) {
    ASSERT_TRUE(StartRoom({})) << ConsoleCapture::All();
    Frames(1);
    EXPECT_TRUE(golden::Matches("room", Frame(), 64, 64));
}

TEST_F(RoomFrameGoldenTest, TwoViewsSideBySide) {
    FrameSpec f;
    f.width = 128;
    f.views = {View(0, 0, 64, 64, 0, 0, 64, 64), View(16, 0, 32, 32, 64, 0, 64, 64)};
    ASSERT_TRUE(StartRoom(f)) << ConsoleCapture::All();
    Frames(1);
    EXPECT_TRUE(golden::Matches("two_views", Frame(), 128, 64));
}

// While profiling, the frame is one span and each view one span inside it,
// every span closed again.
std::vector<std::string> g_spans;
TEST_F(RoomFrameGoldenTest, ProfilingSpansTheFrameAndEachView) {
    FrameSpec f;
    f.width = 128;
    f.views = {View(0, 0, 64, 64, 0, 0, 64, 64), View(16, 0, 32, 32, 64, 0, 64, 64)};
    ASSERT_TRUE(StartRoom(f)) << ConsoleCapture::All();
    const VMDebugHooks saved = g_VMDebugHooks;
    g_spans.clear();
    g_VMDebugHooks.profilePush = [](int kind, int index) {
        g_spans.push_back("+" + std::to_string(kind) + "." + std::to_string(index));
    };
    g_VMDebugHooks.profilePop = [] { g_spans.push_back("-"); };
    // The profiler decides at each frame's start whether the frame is profiled.
    g_Profiler.Init(nullptr, 0);
    g_Profiler.Enable(true);
    Frames(1);
    g_Profiler.Enable(false);
    g_VMDebugHooks = saved;

    // Keep the frame's own spans and the closings that match them.
    std::vector<std::string> opened, frame;
    for (const std::string& e : g_spans) {
        if (e != "-") {
            opened.push_back(e);
            if (e == "+6.12" || e == "+6.13") frame.push_back(e);
            continue;
        }
        ASSERT_FALSE(opened.empty()) << "a span closed that was never opened";
        if (opened.back() == "+6.12" || opened.back() == "+6.13") frame.push_back("-" + opened.back().substr(1));
        opened.pop_back();
    }
    EXPECT_TRUE(opened.empty());
    const std::vector<std::string> want = {"+6.12", "+6.13", "-6.13", "+6.13", "-6.13", "-6.12"};
    EXPECT_EQ(frame, want);
}

TEST_F(RoomFrameGoldenTest, TurnedCamera) {
    FrameSpec f;
    f.views = {View(0, 0, 64, 64, 0, 0, 64, 64)};
    ASSERT_TRUE(StartRoom(f)) << ConsoleCapture::All();
    CCamera* cam = g_CM.GetCamera(Run_Room->m_Views[0]->cameraID);
    ASSERT_NE(cam, nullptr);
    cam->SetViewAngle(30);
    cam->SetViewDirty(true);
    Frames(1);
    EXPECT_TRUE(golden::Matches("turned", Frame(), 64, 64));
}

TEST_F(RoomFrameGoldenTest, CameraFollowsTheInstanceAcrossFrames) {
    FrameSpec f;
    vqgame::RoomViewSpec v = View(0, 0, 32, 32, 0, 0, 64, 64);
    v.object = 0;
    v.hborder = v.vborder = 8;
    f.views = {v};
    ASSERT_TRUE(StartRoom(f)) << ConsoleCapture::All();
    Frames(1);
    CInstance* inst = CInstance::ms_ID2Instance.Find(100001);
    ASSERT_NE(inst, nullptr);
    const CCamera* cam = g_CM.GetCamera(Run_Room->m_Views[0]->cameraID);
    EXPECT_EQ(cam->GetViewX(), 16);  // 40 + 8 - 32
    EXPECT_EQ(cam->GetViewY(), 0);
    inst->SetPosition(50, 50);
    Frames(1);
    EXPECT_EQ(cam->GetViewX(), 26);
    EXPECT_EQ(cam->GetViewY(), 26);
    EXPECT_TRUE(golden::Matches("follow", Frame(), 64, 64));
}

TEST_F(RoomFrameGoldenTest, GuiPassDrawsOverTheRoom) {
    FrameSpec f;
    f.guiCode = "push.i 65535\nconv.i.v\ncall.i draw_set_colour #1\npopz.v\n"
                "push.i 0\nconv.i.v\npush.i 20\nconv.i.v\npush.i 60\nconv.i.v\npush.i 4\nconv.i.v\npush.i 4\nconv.i.v\n"
                "call.i draw_rectangle #5\npopz.v\n";
    ASSERT_TRUE(StartRoom(f)) << ConsoleCapture::All();
    Frames(1);
    EXPECT_TRUE(golden::Matches("gui", Frame(), 64, 64));
}

TEST_F(RoomFrameGoldenTest, ApplicationSurfaceIsLetterboxedIntoAWiderWindow) {
    FrameSpec f;
    f.width = 128;
    ASSERT_TRUE(StartRoom(f)) << ConsoleCapture::All();
    g_NewApplicationSize = true;
    g_NewApplicationWidth = g_NewApplicationHeight = 64;
    const bool keep = g_KeepAspectRatio;
    g_KeepAspectRatio = true;
    Frames(1);
    g_KeepAspectRatio = keep;
    EXPECT_TRUE(golden::Matches("letterbox", Frame(), 128, 64));
}

// The game saves its own frame at the end of the GUI pass: the file holds the
// picture the device shows.
TEST_F(RoomFrameGoldenTest, ScreenSaveOfAHeadlessFrameGetsThePicture) {
    MakeTempDir();
    const std::string path = std::string(File_TempDir()) + "room_frame.png";
    std::remove(path.c_str());
    FrameSpec f;
    f.guiEndCode = "push.s " + std::to_string(m_writer.AddString(path)) + "\nconv.s.v\ncall.i screen_save #1\npopz.v\n";
    ASSERT_TRUE(StartRoom(f)) << ConsoleCapture::All();
    Frames(1);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_file(&image, path.c_str()), 0) << path;
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> saved(PNG_IMAGE_SIZE(image));
    ASSERT_NE(png_image_finish_read(&image, nullptr, saved.data(), 0, nullptr), 0);
    ASSERT_EQ(image.width, 64u);
    EXPECT_TRUE(golden::Matches("room", saved, 64, 64));
    std::remove(path.c_str());
}
