// The renderer starts and stops many times in one process with nothing left
// behind, and frames raise the present flag only when asked.
#include "graphics_fixture.h"

namespace {

// Leaves things behind on purpose: a saved state that is not restored and a vertex format that is
// not freed. Closing the device has to clear both away.
void DrawAFrame() {
    GR_D3D_Start_Frame();
    Graphics::Clear(0xFF102030u, 1.0f, 0, eClear_Colour);
    auto* v = static_cast<Vertex16*>(Graphics::AllocVerts(ePrimType_TriangleList, nullptr, 16, 3));
    v[0] = {0, 0, 0, 0xFFFFFFFFu};
    v[1] = {8, 0, 0, 0xFFFFFFFFu};
    v[2] = {0, 8, 0, 0xFFFFFFFFu};
    VertexFormat_Begin();
    VertexFormat_AddElement(eVT_Float3, eVU_Position);
    VertexFormat_AddElement(eVT_Colour, eVU_Colour);
    const int32_t handle = VertexFormat_End();
    // The format handle goes where the first batch passed its vertex size of 16.
    Graphics::AllocVerts(ePrimType_LineList, nullptr, handle, 2);
    g_States.SaveStates();
    GR_D3D_Finish_Frame(true);
}

TEST(Restart, TheRendererRestartsAHundredTimesOnLlvmpipeLeavingNoGLObjects) {
    // The counters are shared by the whole process, so each run is compared with this starting
    // point and not with zero.
    const GLObjectCounts before = g_GLLiveObjects;
    EGLHeadlessContext context;
    for (int run = 0; run < 100; ++run) {
        ASSERT_TRUE(context.Create(16, 16)) << context.Error();
        OpenDevice(EGL_GLApi(), 16, 16);
        ASSERT_TRUE(g_GraphicsInitialised);
        DrawAFrame();
        // Would grow from run to run if closing left old programs in the table.
        EXPECT_EQ(g_Shaders.count, kBuiltinProgramCount);
        EXPECT_EQ(g_GLLiveObjects.programs - before.programs, kBuiltinProgramCount);
        // Closed before the context goes, since GL objects can only be deleted while their context
        // exists.
        CloseDevice();
        context.Destroy();
        // Asserted, so the loop stops at the first run that leaks and names it.
        ASSERT_EQ(g_GLLiveObjects.programs, before.programs) << "run " << run;
        ASSERT_EQ(g_GLLiveObjects.shaders, before.shaders) << "run " << run;
        ASSERT_EQ(g_GLLiveObjects.textures, before.textures) << "run " << run;
        ASSERT_EQ(g_GLLiveObjects.buffers, before.buffers) << "run " << run;
        ASSERT_EQ(g_Shaders.count, 0);
        ASSERT_EQ(g_States.StackDepth(), 0);
        ASSERT_EQ(g_NewFormat, nullptr);
    }
}

TEST_F(RecordingTest, AFrameIsPresentedOnlyWhenAsked) {
    EXPECT_TRUE(GR_D3D_Start_Frame());
    EXPECT_EQ(begin_end, 1);
    EXPECT_FALSE(g_fFlip);
    Graphics::AllocVerts(ePrimType_TriangleList, nullptr, 16, 3);
    // Finishing draws the three vertices still waiting in the batch, hence the single draw and the
    // empty batch checked below.
    GR_D3D_Finish_Frame(true);
    EXPECT_TRUE(g_fFlip);
    EXPECT_EQ(begin_end, 0);
    EXPECT_EQ(g_GLRecorder.Count("DrawArrays"), 1);
    EXPECT_EQ(g_CurrentVertexCount, 0);
    // Starting a frame lowers the flag raised by the one before.
    GR_D3D_Start_Frame();
    EXPECT_FALSE(g_fFlip);
    GR_D3D_Finish_Frame(false);
    EXPECT_FALSE(g_fFlip);
}

TEST(ClosedDevice, EveryDeviceCallDoesNothingWithoutABackend) {
    ASSERT_FALSE(Graphics_HasBackend());
    // Success here does not mean a working device; g_GraphicsInitialised tells the two apart.
    EXPECT_TRUE(GR_D3D_Init(nullptr, 64, 64, 0));
    EXPECT_FALSE(g_GraphicsInitialised);
    EXPECT_FALSE(GR_D3D_Start_Frame());
    Graphics::Clear(0, 1.0f, 0, eClear_Colour);
    g_States.Force();
    Graphics::AllocVerts(ePrimType_TriangleList, nullptr, 16, 3);
    Graphics::Flush();
    int32_t w = 1, h = 1;
    EXPECT_EQ(Graphics::GrabScreenRect(0, 0, 0, 0, &w, &h, nullptr), nullptr);
    EXPECT_FALSE(GR_D3D_Finish_Frame(true));
    FINALIZE_Graphics_Display();
    GR_D3D_End();
}

}  // namespace
