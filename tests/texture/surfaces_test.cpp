// Surfaces: ids, the target stack with its camera hand-over, drawing into and
// with surfaces, and reading pixels back.
#include "surface_fixture.h"

#include "platform/device.h"
#include "texture/app_surface.h"
#include "texture/bitmaps.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Colours are 0xAABBGGRR, so in memory red is byte 0 and blue byte 2 of a pixel, which the raw
// byte checks further down rely on. The recording tests check ids, the target stack and the GL
// calls made; the pixel tests fill small surfaces, draw or copy with them and read single pixels
// back.
constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u, kBlack = 0xFF000000u;

// A camera stand-in that records what the stack asked of it.
struct FakeCameras {
    // -1 stands for no active camera; a test sets an id here before it pushes a surface.
    int32_t active = -1;
    float view[5] = {};
    float viewMatrix[16] = {};
    bool exists = true;
    int32_t defaultUpdates = 0;
    float lastDefault[5] = {};
    float lastActive[5] = {};
    int32_t matricesSetFor = -1;
};
// Global because the hooks capture nothing and can only reach state like this.
FakeCameras g_cams;

// Starts from a fresh record, then points the hooks at it. The fixture's ResetDrawingState puts
// default hooks back after the test, so nothing has to be uninstalled.
void InstallFakeCameras() {
    g_cams = FakeCameras();
    g_SurfaceCameraHooks.getActive = [](float view[5], float vm[16], float pm[16]) {
        for (int i = 0; i < 5; ++i) view[i] = g_cams.view[i];
        for (int i = 0; i < 16; ++i) vm[i] = g_cams.viewMatrix[i], pm[i] = 0.0f;
        return g_cams.active;
    };
    g_SurfaceCameraHooks.exists = [](int32_t) { return g_cams.exists; };
    g_SurfaceCameraHooks.setActive = [](int32_t id) { g_cams.active = id; };
    g_SurfaceCameraHooks.setMatrices = [](int32_t id, const float*, const float*) { g_cams.matricesSetFor = id; };
    // Also makes camera 0 active, the id that defaultId returns. A test that later sees its own
    // camera active again therefore knows that the pop restored it.
    g_SurfaceCameraHooks.updateDefault = [](float x, float y, float w, float h, float a) {
        ++g_cams.defaultUpdates;
        const float v[5] = {x, y, w, h, a};
        std::copy(v, v + 5, g_cams.lastDefault);
        g_cams.active = 0;
    };
    // Only records the rectangle; the active camera is left as it was.
    g_SurfaceCameraHooks.updateActive = [](float x, float y, float w, float h, float a) {
        const float v[5] = {x, y, w, h, a};
        std::copy(v, v + 5, g_cams.lastActive);
    };
    g_SurfaceCameraHooks.defaultId = []() { return 0; };
}

}  // namespace

TEST_F(SurfaceRecordingTest, IdsOnlyGrowAndAreNeverHandedOutAgain) {
    const int32_t a = GR_Surface_Create(8, 8, -1, 6);
    const int32_t b = GR_Surface_Create(8, 8, -1, 6);
    EXPECT_EQ(b, a + 1);
    GR_Surface_Free(a, false);
    EXPECT_FALSE(GR_Surface_Exists(a));
    // The freed id is not filled again, so an id kept by a script after the free cannot come to
    // mean a different surface.
    EXPECT_EQ(GR_Surface_Create(8, 8, -1, 6), a + 2);
    // The counter holds the next id to give out: after a, a + 1 and a + 2 it stands at a + 3.
    EXPECT_EQ(g_currSurfID, a + 3);
}

TEST_F(SurfaceRecordingTest, DepthBuffersFollowTheSwitchAtCreation) {
    const int32_t with = GR_Surface_Create(8, 8, -1, 6);
    g_createsurfacedepthbuffers = false;
    const int32_t without = GR_Surface_Create(8, 8, -1, 6);
    // The switch is off by now, yet the first surface still has its depth: the choice is made
    // once, at creation.
    EXPECT_TRUE(GR_Surface_Has_Depth(with));
    EXPECT_NE(GR_Surface_Get_Texture_Depth(with), -1);
    EXPECT_FALSE(GR_Surface_Has_Depth(without));
    EXPECT_EQ(GR_Surface_Get_Texture_Depth(without), -1);
    // An id that was never created gives -1 for the width but 0 for the format.
    EXPECT_EQ(GR_Surface_Get_Width(12345), -1);
    EXPECT_EQ(GR_Surface_Get_Format(12345), 0);
}

TEST_F(SurfaceRecordingTest, AnUnsupportedFormatFailsAndLeavesNoRecord) {
    const int32_t id = GR_Surface_Create(8, 8, -1, 15);  // the recorder has no float surfaces
    EXPECT_EQ(id, -1);
    // The call returned only -1, so the last id taken from the counter is used to look for a
    // record left behind.
    EXPECT_FALSE(GR_Surface_Exists(g_currSurfID - 1));
}

TEST_F(SurfaceRecordingTest, TheStackHoldsSeventeenAndRefusesTheEighteenth) {
    const int32_t s = GR_Surface_Create(8, 8, -1, 6);
    // The same surface each time: entries are counted, not distinct surfaces.
    for (int32_t i = 0; i < 17; ++i) ASSERT_TRUE(ZZVQL_surface_set_target_ext(0, s, -1)) << i;
    EXPECT_EQ(StackSP, 17);
    EXPECT_FALSE(ZZVQL_surface_set_target_ext(0, s, -1));
    EXPECT_EQ(CaughtError(),
              "Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
    // The refused push must not move the stack pointer, or the seventeen resets below would no
    // longer match the sets.
    EXPECT_EQ(StackSP, 17);
    for (int32_t i = 0; i < 17; ++i) ASSERT_TRUE(ZZVQL_surface_reset_target());
    // With the last entry popped, no surface is the target and drawing goes to the screen again.
    EXPECT_EQ(ZZVQL_surface_get_target(), -1);
    EXPECT_EQ(g_RenderTargetActive, 1);
    // One reset more than there were sets: it fails with its own message instead of going below
    // the bottom of the stack.
    EXPECT_FALSE(ZZVQL_surface_reset_target());
    EXPECT_EQ(CaughtError(), "Unbalanced surface stack. you are trying to pop a surface that has not been set.");
}

TEST_F(SurfaceRecordingTest, SettingTheBoundSurfaceAgainPushesWithoutTouchingTheDevice) {
    const int32_t s = GR_Surface_Create(8, 8, -1, 6);
    ASSERT_TRUE(ZZVQL_surface_set_target_ext(0, s, -1));
    // Drops the calls of the first bind, so the counts below cover only the repeated set and its
    // reset.
    g_GLRecorder.Clear();
    ASSERT_TRUE(ZZVQL_surface_set_target_ext(0, s, -1));
    // The repeated set still takes an entry, because the script will call reset once for it;
    // without one, that reset would take s itself off.
    EXPECT_EQ(StackSP, 2);
    ASSERT_TRUE(ZZVQL_surface_reset_target());
    EXPECT_EQ(g_GLRecorder.Count("BindFramebuffer"), 0);
    EXPECT_EQ(g_GLRecorder.Count("Viewport"), 0);
    EXPECT_EQ(ZZVQL_surface_get_target(), s);
}

TEST_F(SurfaceRecordingTest, OtherStagesDoNotPushAndComeBackWithTheNextPop) {
    const int32_t s = GR_Surface_Create(8, 8, -1, 6);
    const int32_t t = GR_Surface_Create(8, 8, -1, 6);
    ASSERT_TRUE(ZZVQL_surface_set_target_ext(0, s, -1));
    // This device takes one colour attachment: the stage is recorded, the bind refused.
    ZZVQL_surface_set_target_ext(1, t, -1);
    EXPECT_EQ(StackSP, 1);
    // The stage reports the surface it was given even though the device refused the bind.
    EXPECT_EQ(ZZVQL_surface_get_target_ext(1), t);
    EXPECT_EQ(ZZVQL_surface_get_target_ext(4), -1);
    ASSERT_TRUE(ZZVQL_surface_reset_target());
    // The pop brings back all the stages as they were when stage 0 was pushed, and stage 1 was
    // empty then.
    EXPECT_EQ(ZZVQL_surface_get_target_ext(1), -1);
}

TEST_F(SurfaceRecordingTest, BoundOrStackedSurfacesAreActiveAndTheUnboundAreNot) {
    const int32_t s = GR_Surface_Create(8, 8, -1, 6);
    const int32_t t = GR_Surface_Create(8, 8, -1, 6);
    ASSERT_TRUE(ZZVQL_surface_set_target_ext(0, s, -1));
    ASSERT_TRUE(ZZVQL_surface_set_target_ext(0, t, -1));
    EXPECT_TRUE(FindActiveSurface(s));  // named by the stack entry
    EXPECT_TRUE(FindActiveSurface(t));  // bound now
    // s is not bound at this moment, but the entry of the second push names it as the target to
    // return to, so a resize is refused.
    EXPECT_FALSE(GR_Surface_Resize(s, 4, 4));
    EXPECT_EQ(CaughtError(),
              "Surface in use via surface_set_target(). It can not be resized until it has been removed from the "
              "surface stack.");
    ZZVQL_surface_reset_target();
    ZZVQL_surface_reset_target();
    EXPECT_FALSE(FindActiveSurface(s));
    // Off the stack the same id can be resized, and it keeps its number with the new size.
    EXPECT_TRUE(GR_Surface_Resize(s, 4, 6));
    EXPECT_EQ(GR_Surface_Get_Width(s), 4);
    EXPECT_EQ(GR_Surface_Get_Height(s), 6);
}

TEST_F(SurfaceRecordingTest, TheCameraIsHandedToTheSurfaceAndBack) {
    InstallFakeCameras();
    // Any id other than the fake's default 0 will do, so that the hand-over and the return can be
    // told apart.
    g_cams.active = 7;
    const float view[5] = {10, 20, 300, 200, 0};
    std::copy(view, view + 5, g_cams.view);
    const int32_t s = GR_Surface_Create(64, 32, -1, 6);
    ASSERT_TRUE(ZZVQL_surface_set_target_ext(0, s, -1));
    EXPECT_EQ(SurfaceStack[0].cameraId, 7);
    EXPECT_EQ(g_cams.defaultUpdates, 1);
    // The default camera is given the surface's size, 64 x 32, not the 300 x 200 view of the
    // camera it replaces.
    EXPECT_EQ(g_cams.lastDefault[2], 64.0f);
    EXPECT_EQ(g_cams.lastDefault[3], 32.0f);
    EXPECT_EQ(g_ViewPortW, 64);
    // The vertical fix-up is 0 while a surface is the target and -1 on the screen, as checked
    // again after the reset.
    EXPECT_EQ(g_GLCoordFixScaleY, 0.0f);
    ASSERT_TRUE(ZZVQL_surface_reset_target());
    // The camera of the push is active again with its own matrices.
    EXPECT_EQ(g_cams.active, 7);
    EXPECT_EQ(g_cams.matricesSetFor, 7);
    EXPECT_EQ(g_ViewPortW, 640);
    EXPECT_EQ(g_GLCoordFixScaleY, -1.0f);
}

TEST_F(SurfaceRecordingTest, ADestroyedCameraGivesWayToTheSavedViewRectangle) {
    InstallFakeCameras();
    g_cams.active = 3;
    const float view[5] = {5, 6, 70, 80, 0};
    std::copy(view, view + 5, g_cams.view);
    const int32_t s = GR_Surface_Create(16, 16, -1, 6);
    ASSERT_TRUE(ZZVQL_surface_set_target_ext(0, s, -1));
    // The entry saved camera 3 at the push. Marking it -2 keeps the pop from activating an id that
    // is gone; the fake's exists still answers true, so it gives no hint of this.
    GR_handle_destroyed_camera(3);
    EXPECT_EQ(SurfaceStack[0].cameraId, -2);
    ASSERT_TRUE(ZZVQL_surface_reset_target());
    // With no camera to return to, the pop passes the rectangle saved at the push, here (5, 6, 70,
    // 80), to whichever camera is active.
    EXPECT_EQ(g_cams.lastActive[0], 5.0f);
    EXPECT_EQ(g_cams.lastActive[3], 80.0f);
}

TEST_F(SurfaceRecordingTest, FreeingEverythingLeavesTheApplicationSurfaceMarker) {
    g_ApplicationSurface = GR_Surface_Create(8, 8, -1, 6);
    // A re-creation of the application surface keeps its size in step.
    ASSERT_TRUE(GR_Surface_Resize(g_ApplicationSurface, 32, 16));
    EXPECT_EQ(g_ApplicationWidth, 32);
    EXPECT_EQ(g_ApplicationHeight, 16);
    // The second argument is the force flag; with false the call leaves the application surface
    // alone.
    GR_Surface_Free(g_ApplicationSurface, false);  // only by force
    EXPECT_TRUE(GR_Surface_Exists(g_ApplicationSurface));
    // Freed while it is the target, so FreeAll also has to take the drawing back to the screen.
    ASSERT_TRUE(ZZVQL_surface_set_target_ext(0, g_ApplicationSurface, -1));
    GR_Surface_FreeAll();
    EXPECT_EQ(g_ApplicationSurface, static_cast<int32_t>(0xFEEEDEADu));
    EXPECT_EQ(g_RenderTargetActive, 1);
}

TEST_F(SurfaceRecordingTest, SurfacesLeaveNoGLObjectBehind) {
    // Compared with a snapshot rather than zero, since the fixture's own objects may already be
    // alive.
    const GLObjectCounts before = g_GLLiveObjects;
    for (int32_t i = 0; i < 20; ++i) {
        const int32_t s = GR_Surface_Create(16, 16, -1, 6);
        ASSERT_TRUE(ZZVQL_surface_set_target_ext(0, s, -1));
        ASSERT_TRUE(ZZVQL_surface_reset_target());
        // Even rounds free their surface singly and odd ones leave it, so both ways of freeing
        // handle ten surfaces each.
        if (i % 2 == 0) GR_Surface_Free(s, false);
    }
    GR_Surface_FreeAll();
    EXPECT_EQ(g_GLLiveObjects.textures, before.textures);
    EXPECT_EQ(g_GLLiveObjects.framebuffers, before.framebuffers);
}

// ---- pixels ----

TEST_F(SurfacePixelTest, ASurfaceDrawnIntoIsDrawnBackPlainPartStretchedTiledAndGeneral) {
    const int32_t s = FilledSurface(4, 4, kRed);
    // Its top-left pixel green.
    ASSERT_TRUE(ZZVQL_surface_set_target_ext(0, s, -1));
    Draw_Color = kGreen;
    // Covers exactly one pixel: the right and bottom edges given to the rectangle are not drawn.
    ZZVQL_draw_rectangle(0, 0, 1, 1, false);
    ASSERT_TRUE(ZZVQL_surface_reset_target());
    EXPECT_EQ(SurfacePixel(s, 0, 0), kGreen);
    EXPECT_EQ(SurfacePixel(s, 1, 1), kRed);

    // Black shows wherever a draw below does not reach, which lets the cases check the outer edges
    // too.
    Graphics::Clear(kBlack, 1.0f, 0, eClear_Colour);
    GR_Surface_DrawSimple(s, 2, 2);
    ZZVQL_draw_surface_part_ext(s, 1, 1, 2, 2, 10, 2, 1, 1, 0xFFFFFF, 1.0f);
    // Four texels over eight pixels: each becomes a 2 x 2 block, so the green one covers x 20 to
    // 21 and y 2 to 3, and x 28 is already outside.
    GR_Surface_DrawStretched(s, 20, 2, 8, 8, 0xFFFFFF, 1.0f);
    GR_Surface_DrawGeneral(s, 0, 0, 4, 4, 2, 20, 1, 1, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1.0f);
    // The draws wait in the batch; without the flush the reads below could miss them.
    Graphics::Flush();
    struct Case {
        int32_t x, y;
        uint32_t colour;
    };
    const Case cases[] = {
        {2, 2, kGreen}, {3, 3, kRed}, {5, 5, kRed}, {6, 6, kBlack},  // plain, 4 x 4 at (2, 2)
        {10, 2, kRed}, {11, 3, kRed}, {12, 2, kBlack},                // part: the red 2 x 2 inside
        {20, 2, kGreen}, {21, 3, kGreen}, {22, 2, kRed}, {27, 9, kRed}, {28, 2, kBlack},  // stretched twice
        {2, 20, kGreen}, {3, 21, kRed},                               // general
    };
    for (const Case& c : cases) EXPECT_EQ(Pixel(c.x, c.y), c.colour) << c.x << "," << c.y;

    Graphics::Clear(kBlack, 1.0f, 0, eClear_Colour);
    // The 4 x 4 surface repeats from (0, 0), so each pixel whose x and y are both multiples of 4
    // is green: (28, 8) is tile 7 across and 2 down, and (29, 9) is the red texel beside its
    // corner.
    GR_Surface_DrawTiled(s, 0, 0, 1, 1, true, true, 0, 0, 32, 32, 0xFFFFFF, 1.0f);
    Graphics::Flush();
    EXPECT_EQ(Pixel(0, 0), kGreen);
    EXPECT_EQ(Pixel(4, 4), kGreen);
    EXPECT_EQ(Pixel(28, 8), kGreen);
    EXPECT_EQ(Pixel(29, 9), kRed);
}

TEST_F(SurfacePixelTest, AStretchWithoutSizeDrawsNothing) {
    const int32_t s = FilledSurface(4, 4, kRed);
    Graphics::Clear(kBlack, 1.0f, 0, eClear_Colour);
    // One call has a negative width and the other a zero height, so each dimension is tried alone.
    GR_Surface_DrawStretched(s, 0, 0, -10, 10, 0xFFFFFF, 1.0f);
    GR_Surface_DrawStretched(s, 0, 0, 10, 0, 0xFFFFFF, 1.0f);
    Graphics::Flush();
    EXPECT_EQ(Pixel(0, 0), kBlack);
}

TEST_F(SurfacePixelTest, ScreenReadsAreTopRowFirstAndSurfaceReadsInGLRowOrder) {
    // The screen: the top row red, the rest blue.
    Graphics::Clear(kBlue, 1.0f, 0, eClear_Colour);
    Draw_Color = kRed;
    ZZVQL_draw_rectangle(0, 0, 32, 1, false);
    Graphics::Flush();
    // The width and height go in by pointer: one column, two rows.
    int32_t w = 1, h = 2, format = 0;
    uint8_t* screen = Graphics::GrabScreenRect(0, 0, 0, 0, &w, &h, &format);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen[0], 255);  // first row: the top, red
    // One pixel per row makes a row 4 bytes long, so index 4 + 2 is the blue byte of the second
    // row.
    EXPECT_EQ(screen[4 + 2], 255);  // second row: blue
    MemoryManager::Free(screen);

    // A surface drawn the same way: its rows come as GL keeps them.
    const int32_t s = FilledSurface(4, 4, kBlue);
    ASSERT_TRUE(ZZVQL_surface_set_target_ext(0, s, -1));
    // Draw_Color is still the red set for the screen part.
    ZZVQL_draw_rectangle(0, 0, 4, 1, false);
    ASSERT_TRUE(ZZVQL_surface_reset_target());
    uint8_t* rows = Graphics::Surface_GrabRect(GR_Texture_Get_Surface(GR_Surface_Get_Texture(s)), 0, 0, 1, 2);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows[0], 255);  // GL row 0 holds what was drawn at the top
    EXPECT_EQ(rows[4 + 2], 255);
    MemoryManager::Free(rows);
}

TEST_F(SurfacePixelTest, SetRectClipsAtTheCornerRowByRow) {
    const int32_t s = FilledSurface(4, 4, kBlack);
    uint32_t block[16];
    // Multiples of 10 up to 150 give each block pixel its own red value, so a wrong row or column
    // would show.
    for (uint32_t i = 0; i < 16; ++i) block[i] = 0xFF000000u | (i * 10);
    // Placed at (-2, -2), block column x + 2 and row y + 2 land at (x, y). The surface's (0, 0)
    // takes index 2 * 4 + 2 = 10, and its (1, 1) takes 3 * 4 + 3 = 15.
    Graphics::Surface_SetRect(block, GR_Texture_Get_Surface(GR_Surface_Get_Texture(s)), -2, -2, 4, 4);
    // The lower-right 2 x 2 of the block lands at the top-left of the texture.
    EXPECT_EQ(SurfacePixel(s, 0, 0), block[10]);
    EXPECT_EQ(SurfacePixel(s, 1, 0), block[11]);
    EXPECT_EQ(SurfacePixel(s, 0, 1), block[14]);
    EXPECT_EQ(SurfacePixel(s, 1, 1), block[15]);
    EXPECT_EQ(SurfacePixel(s, 2, 0), kBlack);
}

TEST_F(SurfacePixelTest, AScreenshotPartOutsideTheSurfaceIsTransparentThere) {
    const int32_t s = FilledSurface(4, 4, kRed);
    // The caller owns the returned bitmap, hence the unique_ptr. Bitmap pixel (2, 2) corresponds
    // to surface pixel (0, 0).
    std::unique_ptr<IBitmap> bitmap(GR_Surface_Screenshot_Part(s, -2, -2, 4, 4));
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->GetWidth(), 4);
    auto at = [&](int32_t x, int32_t y) {
        void* row = nullptr;
        int32_t stride = 0;
        bitmap->LockBits(y, &row, &stride);
        return static_cast<uint32_t*>(row)[x];
    };
    EXPECT_EQ(at(0, 0), 0u);
    // Row 3 lies inside the surface and only the column is outside, so clipping has to work per
    // pixel and not by whole rows.
    EXPECT_EQ(at(1, 3), 0u);
    EXPECT_EQ(at(2, 2), kRed);
    EXPECT_EQ(at(3, 3), kRed);
}

TEST_F(SurfacePixelTest, CopyingPutsTheSourceRectangleAtTheDestinationPosition) {
    const int32_t src = FilledSurface(4, 4, kGreen);
    const int32_t dst = FilledSurface(8, 8, kBlack);
    Texture* d = GR_Texture_Get_Surface(GR_Surface_Get_Texture(dst));
    Texture* s = GR_Texture_Get_Surface(GR_Surface_Get_Texture(src));
    ASSERT_TRUE(ZZVQL_surface_set_target_ext(0, dst, -1));
    // Destination position first, then the source rectangle: 2 x 2 pixels from (1, 1) land on x 3
    // to 4 and y 2 to 3. The black checks below sit just outside on the right, left and bottom.
    Graphics::SurfaceCopy(d, 3, 2, s, 1, 1, 2, 2);
    ASSERT_TRUE(ZZVQL_surface_reset_target());
    EXPECT_EQ(SurfacePixel(dst, 3, 2), kGreen);
    EXPECT_EQ(SurfacePixel(dst, 4, 3), kGreen);
    EXPECT_EQ(SurfacePixel(dst, 5, 3), kBlack);
    EXPECT_EQ(SurfacePixel(dst, 2, 2), kBlack);
    EXPECT_EQ(SurfacePixel(dst, 3, 4), kBlack);
}

TEST_F(SurfacePixelTest, AClearOfAnOddSizedSurfaceReachesItsLastRowAndColumn) {
    const int32_t s = FilledSurface(5, 3, kRed);
    // (4, 2) is the far corner of a 5 x 3 surface, the pixel lost if a size were rounded down to
    // even.
    EXPECT_EQ(SurfacePixel(s, 4, 2), kRed);
    EXPECT_EQ(SurfacePixel(s, 0, 0), kRed);
}

TEST_F(SurfacePixelTest, TextureReadsComeFromTheImageOrThroughAFramebuffer) {
    const uint32_t image[4] = {0xFF000001u, 0xFF000002u, 0xFF000003u, 0xFF000004u};  // 2 x 2
    const int32_t id = GR_Texture_Create_And_Fill(2, 2, reinterpret_cast<const unsigned char*>(image), 16, 6, 0x80);
    Texture* t = GR_Texture_Get_Surface(id);
    ASSERT_NE(t, nullptr);
    // A one-pixel-wide column from a texture two pixels wide: the result must be packed, with
    // image[1] directly followed by image[3].
    uint8_t* column = Graphics::Texture_GrabRect(t, 1, 0, 1, 2);
    ASSERT_NE(column, nullptr);
    uint32_t got[2];
    std::memcpy(got, column, 8);
    EXPECT_EQ(got[0], image[1]);
    EXPECT_EQ(got[1], image[3]);
    MemoryManager::Free(column);
    // A rectangle reaching past the image keeps zero there.
    uint8_t* wide = Graphics::Texture_GrabRect(t, 1, 1, 2, 1);
    ASSERT_NE(wide, nullptr);
    std::memcpy(got, wide, 8);
    EXPECT_EQ(got[0], image[3]);
    EXPECT_EQ(got[1], 0u);
    MemoryManager::Free(wide);

    // A render target has no image: its pixels come through a framebuffer.
    const int32_t s = FilledSurface(2, 2, kGreen);
    uint8_t* p = Graphics::Texture_GrabRect(GR_Texture_Get_Surface(GR_Surface_Get_Texture(s)), 0, 0, 1, 1);
    ASSERT_NE(p, nullptr);
    std::memcpy(got, p, 4);
    EXPECT_EQ(got[0], kGreen);
    MemoryManager::Free(p);
    // The read must not leave its framebuffer bound, or later drawing would go there.
    EXPECT_EQ(g_CurrentFrameBuffer, 0u);
}

namespace {

TEST_F(SurfacePixelTest, BuffersTakeAndGiveASurfacesPixels) {
    const int32_t id = FilledSurface(4, 3, 0xFF2040FFu);
    // Starts with 16 bytes, while the surface needs 4 * 3 * 4 = 48, so the buffer has to grow
    // during the read.
    IBuffer grow(16, eBuffer_Format_Grow, 1);
    grow.GetSurface(id);
    ASSERT_EQ(grow.m_UsedSize, 4 * 3 * 4);
    uint32_t first = 0;
    std::memcpy(&first, grow.m_pData, 4);
    EXPECT_EQ(first, SurfacePixel(id, 0, 0));

    // Back the other way: a buffer of one colour replaces every pixel.
    IBuffer fixed(4 * 3 * 4, eBuffer_Format_Fixed, 1);
    for (int i = 0; i < 12; ++i) std::memcpy(fixed.m_pData + 4 * i, "\x10\x20\x30\xFF", 4);
    EXPECT_TRUE(fixed.SetSurface(id, 0));
    // The bytes 10 20 30 FF are red, green, blue and alpha in memory and read as 0xFF302010. The
    // last pixel is checked to show that the whole surface was written.
    EXPECT_EQ(SurfacePixel(id, 3, 2), 0xFF302010u);
    // Too few bytes after the offset, or a negative offset: nothing changes.
    EXPECT_FALSE(fixed.SetSurface(id, 4));
    EXPECT_FALSE(fixed.SetSurface(id, -4));
    // The depth forms have no depth texture to use.
    EXPECT_FALSE(fixed.SetSurfaceDepth(id, 0));
    EXPECT_FALSE(grow.GetSurfaceDepth(id));
}

}  // namespace
