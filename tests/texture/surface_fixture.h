// Fixtures for surfaces, render targets and primitives: the texture fixtures
// with the surface table, the target stacks and the drawing state as at start,
// and the last script error caught.
#pragma once

#include "texture_fixture.h"

#include "io/buffer.h"

#include "core/error.h"
#include "graphics/colour.h"
#include "graphics/graphics_state.h"
#include "texture/primitives.h"
#include "texture/render_targets.h"
#include "texture/surfaces.h"

#include <string>

inline std::string& CaughtError() {
    static std::string text;
    return text;
}

inline void ResetDrawingState() {
    Surfaces_Reset();
    RenderTargets_Reset();
    Primitives_Reset();
    g_SurfaceCameraHooks = SurfaceCameraHooks();
    Draw_Color = 0xFF000000u;
    GR_Set_Draw_Alpha(1.0f);
    g_CoordFixScaleX = g_CoordFixScaleY = 0.0f;
    GR_Set_Depth(0.0f);
}

// Catches script errors while alive.
class ErrorCatcher {
public:
    ErrorCatcher() {
        CaughtError().clear();
        m_saved = SetErrorReporter([](const char* message) { CaughtError() = message; });
    }
    ~ErrorCatcher() { SetErrorReporter(m_saved); }
    ErrorCatcher(const ErrorCatcher&) = delete;
    ErrorCatcher& operator=(const ErrorCatcher&) = delete;

private:
    ErrorReporter m_saved;
};

class SurfaceRecordingTest : public TextureRecordingTest {
protected:
    void SetUp() override {
        ResetDrawingState();
        TextureRecordingTest::SetUp();
    }
    void TearDown() override {
        TextureRecordingTest::TearDown();
        ResetDrawingState();
    }
    ErrorCatcher m_errors;
};

class SurfacePixelTest : public TexturePixelTest {
protected:
    void SetUp() override {
        ResetDrawingState();
        TexturePixelTest::SetUp();
        // Drawing to the screen: the screen's own vertical fix-up.
        g_GLCoordFixScaleY = -1.0f;
    }
    void TearDown() override {
        TexturePixelTest::TearDown();
        ResetDrawingState();
    }
    // An rgba8 surface without depth, cleared to the colour.
    int32_t FilledSurface(int32_t w, int32_t h, uint32_t colour) {
        g_createsurfacedepthbuffers = false;
        const int32_t id = GR_Surface_Create(w, h, -1, 6);
        g_createsurfacedepthbuffers = true;
        EXPECT_TRUE(ZZVQL_surface_set_target_ext(0, id, -1));
        GR_Draw_Clear(colour);
        EXPECT_TRUE(ZZVQL_surface_reset_target());
        return id;
    }
    // The surface's pixel (x, y) from its top left, as 0xAABBGGRR.
    static uint32_t SurfacePixel(int32_t id, int32_t x, int32_t y) {
        uint8_t* p = Graphics::Surface_GrabRect(GR_Texture_Get_Surface(GR_Surface_Get_Texture(id)), x, y, 1, 1);
        uint32_t v = 0;
        if (p != nullptr) std::memcpy(&v, p, 4);
        MemoryManager::Free(p);
        return v;
    }
    ErrorCatcher m_errors;
};
