// The presenter under SDL's offscreen driver: what the runtime drew into the
// shell's colour texture is what the window shows after the present, and one
// texture is kept per drawable size.
#include "platform/sdl/sdl_shell.h"
#include "platform/shell.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

class PresenterTest : public testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        if (!SdlShell_Open(32, 16, true)) GTEST_SKIP() << "no GL ES 2 window under the offscreen driver";
    }
    void TearDown() override { SdlShell_Close(); }

    // Draws one colour into the frame's texture the way the runtime would.
    static void DrawFrame(float r, float g, float b) {
        SdlShell_PrepareFrame();
        glBindFramebuffer(GL_FRAMEBUFFER, g_ShellFramebuffer);
        glViewport(0, 0, g_ShellWidth, g_ShellHeight);
        glClearColor(r, g, b, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
};

TEST_F(PresenterTest, TheWindowShowsTheFrameDrawnIntoTheSharedTexture) {
    DrawFrame(1.0f, 0.0f, 0.0f);
    ASSERT_EQ(g_ShellWidth, 32);
    ASSERT_EQ(g_ShellHeight, 16);
    SdlShell_Present(0);
    std::vector<uint8_t> pixels(32 * 16 * 4);
    ASSERT_TRUE(SdlShell_ReadWindowPixels(32, 16, pixels.data()));
    for (int i : {0, 31 * 4, (15 * 32 + 31) * 4}) {
        EXPECT_EQ(pixels[i], 255) << i;
        EXPECT_EQ(pixels[i + 1], 0) << i;
        EXPECT_EQ(pixels[i + 2], 0) << i;
    }
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), g_ShellFramebuffer) << "the runtime's framebuffer is bound again";
}

TEST_F(PresenterTest, EachDrawableSizeKeepsItsOwnTexture) {
    DrawFrame(0, 0, 1);
    SdlShell_Resize(20, 16);
    DrawFrame(0, 0, 1);
    SdlShell_Resize(32, 16);
    DrawFrame(0, 0, 1);
    SdlShell_Resize(32, 20);
    DrawFrame(0, 0, 1);
    EXPECT_EQ(SdlShell_TextureRecords(), 3) << "the same width with another height is a new size";
}

}  // namespace
