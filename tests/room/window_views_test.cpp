// Window, room and GUI positions converted both ways through the views of a
// running room, their cameras and the GUI transform; the letterbox of an
// application surface shown on a device of another aspect.
#include "room_fixture.h"
#include "room_writer.h"

#include "graphics/device.h"
#include "platform/device.h"
#include "platform/input_state.h"
#include "platform/platform_variables.h"
#include "room/cameras.h"
#include "room/room.h"
#include "room/run_room.h"
#include "room/views.h"
#include "room/window_views.h"

#include <gtest/gtest.h>

namespace {

// Saves the display sizes a case changes and puts them back.
struct DisplayState {
    int32_t dw = g_DeviceWidth, dh = g_DeviceHeight, aw = g_ApplicationWidth, ah = g_ApplicationHeight;
    bool keep = g_KeepAspectRatio, using_ = g_bUsingAppSurface;
    int32_t gw = g_GUI_Width, gh = g_GUI_Height;
    ~DisplayState() {
        g_DeviceWidth = dw, g_DeviceHeight = dh, g_ApplicationWidth = aw, g_ApplicationHeight = ah;
        g_KeepAspectRatio = keep, g_bUsingAppSurface = using_;
        g_GUI_Width = gw, g_GUI_Height = gh;
    }
};

TEST(LetterboxTest, FullScreenOffsetKeepsTheApplicationsAspect) {
    DisplayState saved;
    struct Case {
        int32_t aw, ah, dw, dh;
        bool keep;
        int32_t l, t, r, b;
    };
    const Case cases[] = {
        {1024, 768, 2048, 1536, true, 0, 0, 2048, 1536},
        {1024, 768, 2560, 1600, true, 213, 0, 2346, 1600},
        {1024, 768, 2048, 2048, true, 0, 256, 2048, 1792},
        {1024, 768, 2560, 1600, false, 0, 0, 2560, 1600},
    };
    for (const Case& c : cases) {
        g_ApplicationWidth = c.aw, g_ApplicationHeight = c.ah, g_DeviceWidth = c.dw, g_DeviceHeight = c.dh;
        g_KeepAspectRatio = c.keep;
        g_bUsingAppSurface = true;
        int32_t l, t, r, b;
        Get_FullScreenOffset(&l, &t, &r, &b);
        EXPECT_EQ(l, c.l) << c.dw << "x" << c.dh;
        EXPECT_EQ(t, c.t) << c.dw << "x" << c.dh;
        EXPECT_EQ(r, c.r) << c.dw << "x" << c.dh;
        EXPECT_EQ(b, c.b) << c.dw << "x" << c.dh;
    }
}

// A 640 x 480 window split into two ports: view 0 shows the room's (0, 0,
// 320, 480) one to one on the left half, view 1 shows (1000, 500, 160, 240) at
// double size on the right half.
class WindowViewsTest : public CollectorOffTest {
protected:
    void SetUp() override {
        CollectorOffTest::SetUp();
        vqgame::GameWriter w;
        vqgame::RoomSpec r;
        r.name = "rm_split";
        r.width = 2000, r.height = 2000;
        r.enableViews = true;
        vqgame::RoomViewSpec left;
        left.visible = true;
        left.wview = left.wport = 320;
        left.hview = left.hport = 480;
        vqgame::RoomViewSpec right = left;
        right.xview = 1000, right.yview = 500, right.wview = 160, right.hview = 240;
        right.xport = 320;
        r.views = {left, right};
        vqgame::AddRoomChunk(w, {r});
        w.Header().rooms = {0};
        ASSERT_TRUE(StartGame(w)) << ConsoleCapture::All();
        g_DeviceWidth = g_ApplicationWidth = 640;
        g_DeviceHeight = g_ApplicationHeight = 480;
        g_KeepAspectRatio = false;
        UpdateViews();
    }
    DisplayState m_saved;
};

TEST_F(WindowViewsTest, WindowToRoomToWindowThroughEachView) {
    struct Case {
        int32_t wx, wy;    // window position
        int view;          // the view under it
        int32_t rx, ry;    // room position
    };
    const Case cases[] = {
        {100, 200, 0, 100, 200},
        {0, 0, 0, 0, 0},
        {319, 479, 0, 319, 479},
        {400, 100, 1, 1040, 550},
        {320, 0, 1, 1000, 500},
        {480, 240, 1, 1080, 620},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.wx) + "," + std::to_string(c.wy));
        EXPECT_EQ(GR_Window_Views_Get_ID(c.wx, c.wy), c.view);
        int32_t rx = -1, ry = -1;
        GR_Window_Views_Convert(c.wx, c.wy, &rx, &ry, true);
        EXPECT_EQ(rx, c.rx);
        EXPECT_EQ(ry, c.ry);
        int32_t px = -1, py = -1;
        GR_Window_View_Convert_World(c.view, static_cast<float>(c.rx), static_cast<float>(c.ry), &px, &py);
        EXPECT_NEAR(px, c.wx, 1);
        EXPECT_NEAR(py, c.wy, 1);
        // Without the camera the position stays relative to the port.
        GR_Window_View_Convert(c.view, c.wx, c.wy, &rx, &ry, false);
        EXPECT_EQ(rx, c.wx - (c.view == 1 ? 320 : 0));
    }
}

TEST_F(WindowViewsTest, HigherViewWinsAndSurfaceViewsAreNeverHit) {
    // View 1 moved over the whole window: it wins the overlap.
    Run_Room->m_Views[1]->xport = 0;
    Run_Room->m_Views[1]->wport = 640;
    UpdateViews();
    EXPECT_EQ(GR_Window_Views_Get_ID(100, 100), 1);
    Run_Room->m_Views[1]->surface_id = 3;
    UpdateViews();
    EXPECT_EQ(GR_Window_Views_Get_ID(100, 100), 0);
    // The mouse of a device outside 0..9 reads 0.
    g_MousePosX[0] = 100;
    EXPECT_EQ(GR_Window_Views_Mouse_Get_X(10), 0);
    EXPECT_EQ(GR_Window_Views_Mouse_Get_X(-1), 0);
    EXPECT_EQ(GR_Window_Views_Mouse_Get_X(0), 100);
    g_MousePosX[0] = 0;
}

TEST_F(WindowViewsTest, WithoutViewsTheWindowMapsOntoTheWholeRoom) {
    Run_Room->m_enableViews = false;
    UpdateViews();
    int32_t rx, ry;
    GR_Window_Views_Convert(320, 240, &rx, &ry, true);
    EXPECT_EQ(rx, 1000);
    EXPECT_EQ(ry, 999);  // 2000 / 480 x 240 in f32 falls just short of 1000 and is cut toward zero
}

TEST_F(WindowViewsTest, GuiPositionsFollowTheGuiSize) {
    g_GUI_Width = 320;
    g_GUI_Height = 240;
    Calc_GUI_Scale();
    struct Case {
        float wx, wy, gx, gy;
    };
    for (const Case& c : {Case{100, 200, 50, 100}, Case{0, 0, 0, 0}, Case{640, 480, 320, 240}}) {
        EXPECT_FLOAT_EQ(mouse_x_to_gui(c.wx, c.wy), c.gx);
        EXPECT_FLOAT_EQ(mouse_y_to_gui(c.wx, c.wy), c.gy);
    }
    float rect[4];
    Calc_GUI_Matrices_And_Rect(nullptr, nullptr, rect);
    EXPECT_EQ(rect[0], 0);
    EXPECT_EQ(rect[2], 320);
    EXPECT_EQ(rect[3], 240);
}

}  // namespace
