// The render-target stack and the framebuffers of render-target textures.
#include "surface_fixture.h"

#include <gtest/gtest.h>

namespace {

// Exercises the cycle of saving the current render target, setting a texture in its place and
// restoring the saved one. Most checks read the global state this cycle keeps: bound framebuffer,
// size, format and stack height; others count recorded GL calls or live GL objects. Target makes
// an empty colour texture to draw into. A save comes before the first set, so that the restore has
// something to return to.
Texture* Target(int32_t w, int32_t h, int32_t format = 6) {
    return GR_Texture_Get_Surface(GR_Texture_Create_Empty(w, h, true, false, format));
}

}  // namespace

TEST_F(SurfaceRecordingTest, NinetyNinePushesFitAndTheHundredthIsRefused) {
    for (int32_t i = 0; i < 99; ++i) ASSERT_TRUE(Graphics::SaveRenderTarget()) << i;
    EXPECT_EQ(g_RenderBufferStackTop, 99);
    EXPECT_FALSE(Graphics::SaveRenderTarget());
    EXPECT_EQ(g_RenderBufferStackTop, 99);
    // The refused push left nothing behind, so exactly 99 restores succeed and the next one fails.
    for (int32_t i = 0; i < 99; ++i) ASSERT_TRUE(Graphics::RestoreRenderTarget());
    EXPECT_FALSE(Graphics::RestoreRenderTarget());
}

TEST_F(SurfaceRecordingTest, RestoringReturnsToTheTargetBelowAndToTheScreenAtTheBase) {
    Texture* a = Target(64, 32);
    Texture* b = Target(16, 8);
    // Rules out the "none" name, so the comparisons with a->framebuffer below can't pass on a
    // texture that has no framebuffer.
    ASSERT_NE(a->framebuffer, kNoGLName);
    ASSERT_TRUE(Graphics::SaveRenderTarget());
    ASSERT_TRUE(Graphics::SetRenderTarget(0, a, nullptr));
    EXPECT_EQ(g_CurrentFrameBuffer, a->framebuffer);
    // The flag is -1 while a texture is the target and goes back to 1 once the screen is.
    EXPECT_EQ(g_RenderTargetActive, -1);
    ASSERT_TRUE(Graphics::SaveRenderTarget());
    ASSERT_TRUE(Graphics::SetRenderTarget(0, b, nullptr));
    EXPECT_EQ(g_CurrFBOWidth, 16);

    // Undoes only the second set: a is bound again, with its own 64 x 32 size.
    ASSERT_TRUE(Graphics::RestoreRenderTarget());
    EXPECT_EQ(g_CurrentFrameBuffer, a->framebuffer);
    EXPECT_EQ(g_CurrFBOWidth, 64);
    EXPECT_EQ(g_CurrFBOHeight, 32);
    EXPECT_EQ(g_RenderTargetActive, -1);

    ASSERT_TRUE(Graphics::RestoreRenderTarget());
    EXPECT_EQ(g_CurrentFrameBuffer, 0u);
    EXPECT_EQ(g_CurrFBOWidth, 640);
    EXPECT_EQ(g_CurrFBOHeight, 480);
    EXPECT_EQ(g_RenderTargetActive, 1);
}

TEST_F(SurfaceRecordingTest, OnlyStageZeroIsAccepted) {
    Texture* a = Target(8, 8);
    EXPECT_FALSE(Graphics::SetRenderTarget(1, a, nullptr));
    EXPECT_FALSE(Graphics::SetRenderTarget(-1, a, nullptr));
    // Stage 0 is not enough by itself: a null colour target is refused too.
    EXPECT_FALSE(Graphics::SetRenderTarget(0, nullptr, nullptr));
}

TEST_F(SurfaceRecordingTest, TheRestoreFormatIsTheOneBelowTheCurrentTarget) {
    // Switched on before the texture of format 14 is made, and off again at the end because the
    // flag is global.
    g_SupportHalfFloatSurfs = true;
    Texture* half = Target(8, 8, 14);
    Texture* plain = Target(8, 8, 6);
    // With nothing saved yet, the answer is format 6.
    EXPECT_EQ(topRenderBufferStackFormat(), 6);
    ASSERT_TRUE(Graphics::SaveRenderTarget());
    ASSERT_TRUE(Graphics::SetRenderTarget(0, half, nullptr));
    // The save stored the screen's format, so the answer stays 6 although the current target has
    // 14. The second save stores that 14.
    EXPECT_EQ(topRenderBufferStackFormat(), 6);
    EXPECT_EQ(g_CurrentFrameBufferFormat, 14);
    ASSERT_TRUE(Graphics::SaveRenderTarget());
    ASSERT_TRUE(Graphics::SetRenderTarget(0, plain, nullptr));
    EXPECT_EQ(topRenderBufferStackFormat(), 14);
    g_SupportHalfFloatSurfs = false;
}

TEST_F(SurfaceRecordingTest, AFlushedTargetIsMadeAgainEmptyBeforeItIsBound) {
    Texture* a = Target(8, 8);
    Graphics::FlushTexture(a);
    EXPECT_EQ(a->framebuffer, kNoGLName);
    // Forgets the calls made while creating and flushing the texture, so the counts below belong
    // to binding it again.
    g_GLRecorder.Clear();
    ASSERT_TRUE(Graphics::SaveRenderTarget());
    ASSERT_TRUE(Graphics::SetRenderTarget(0, a, nullptr));
    EXPECT_EQ(g_GLRecorder.Count("GenFramebuffers"), 1);
    EXPECT_GE(g_GLRecorder.Count("Clear"), 1);
    EXPECT_NE(a->framebuffer, kNoGLName);
    EXPECT_EQ(g_CurrentFrameBuffer, a->framebuffer);
}

TEST_F(SurfaceRecordingTest, FreeingTargetsLeavesNoFramebufferOrRenderBuffer) {
    // The comparison is with these counts rather than with zero, since the fixture may hold
    // objects of its own.
    const GLObjectCounts before = g_GLLiveObjects;
    // Without depth textures the depth comes from render buffers.
    const bool depthTextures = g_SupportDepthTexture, packed = g_SupportPackedDepthStencil;
    g_SupportDepthTexture = g_SupportPackedDepthStencil = false;
    g_SupportSeparate8bitStencil = true;
    // Ten rounds, with colour and depth textures made, bound, released and freed in each, make
    // anything left behind add up.
    for (int32_t i = 0; i < 10; ++i) {
        const int32_t colour = GR_Texture_Create_Empty(16, 16, true, false, 6);
        const int32_t depth = GR_Texture_Create_Empty(16, 16, false, true, 8);
        ASSERT_TRUE(Graphics::SaveRenderTarget());
        ASSERT_TRUE(Graphics::SetRenderTarget(0, GR_Texture_Get_Surface(colour), GR_Texture_Get_Surface(depth)));
        // Goes back to the screen first, so neither texture is the current target when it is
        // freed.
        ASSERT_TRUE(Graphics::RestoreRenderTarget());
        GR_Texture_Free(colour);
        GR_Texture_Free(depth);
    }
    // These are globals, so the saved values go back for the tests that follow.
    g_SupportDepthTexture = depthTextures, g_SupportPackedDepthStencil = packed;
    g_SupportSeparate8bitStencil = false;
    EXPECT_EQ(g_GLLiveObjects.framebuffers, before.framebuffers);
    EXPECT_EQ(g_GLLiveObjects.renderbuffers, before.renderbuffers);
    EXPECT_EQ(g_GLLiveObjects.textures, before.textures);
}

TEST_F(SurfacePixelTest, DrawingIntoATargetReachesItsTextureAndNotTheScreen) {
    Graphics::Clear(0xFF000000u, 1.0f, 0, eClear_Colour);
    Texture* a = Target(8, 8);
    ASSERT_TRUE(Graphics::SaveRenderTarget());
    ASSERT_TRUE(Graphics::SetRenderTarget(0, a, nullptr));
    // The viewport and view area are fitted to the 8 x 8 target before it is cleared.
    GR_D3D_Set_View_Port(0, 0, 8, 8);
    GR_D3D_Set_View_Area(0.0f, 0.0f, 8.0f, 8.0f, 0.0f);
    Graphics::Clear(0xFF0000FFu, 1.0f, 0, eClear_Colour);
    // Makes the screen current again, so the last check reads the screen and not the texture.
    ASSERT_TRUE(Graphics::RestoreRenderTarget());
    uint8_t* p = Graphics::Surface_GrabRect(a, 0, 0, 1, 1);
    ASSERT_NE(p, nullptr);
    // 0xFF0000FF has red in its low byte, so the first byte read back is 255 and the second 0.
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], 0);
    // The grabbed pixels belong to the caller, which returns them through MemoryManager.
    MemoryManager::Free(p);
    EXPECT_EQ(Pixel(0, 0), 0xFF000000u);
}
