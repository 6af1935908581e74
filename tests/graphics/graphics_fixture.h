// Fixtures that open the renderer over one of its two backends: the recorder
// (no GL; every call kept) or a headless EGL context on llvmpipe, whose pixels
// the tests read back.
#pragma once

#include "core/memory_manager.h"
#include "graphics/builtin_shaders.h"
#include "graphics/device.h"
#include "graphics/egl/egl_context.h"
#include "graphics/glsl_programs.h"
#include "graphics/graphics_state.h"
#include "graphics/matrices.h"
#include "graphics/null/recording_gl.h"
#include "graphics/render_state.h"
#include "graphics/texture_hooks.h"
#include "graphics/vertex_batch.h"
#include "graphics/vertex_format.h"
#include "platform/platform_variables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

// The texture hooks in place when the device was opened, given back when it
// closes, so a test over the recorder leaves the hooks as it found them.
inline GraphicsTextureHooks& TextureHooksBeforeOpen() {
    static GraphicsTextureHooks hooks;
    return hooks;
}

// Opens the device over the given backend at the given display size, and
// closes it again afterwards.
inline void OpenDevice(const GLApi& api, int32_t w, int32_t h) {
    TextureHooksBeforeOpen() = g_TextureHooks;
    Graphics_InstallBackend(&api, w, h);
    g_DeviceWidth = w;
    g_DeviceHeight = h;
    GR_D3D_Init(nullptr, w, h, 0);
}

inline void CloseDevice() {
    FINALIZE_Graphics_Display();
    GR_D3D_End();
    VertexFormats_FreeAll();
    Graphics_InstallBackend(nullptr, 0, 0);
    g_TextureHooks = TextureHooksBeforeOpen();
    region_width = region_height = 0;
    g_RenderTargetActive = 1;
}

class RecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_GLRecorder.Reset();
        OpenDevice(Recording_GLApi(), 640, 480);
        g_GLRecorder.Clear();
        g_numVertexBatches = 0;
    }
    void TearDown() override {
        CloseDevice();
        g_GLRecorder.Reset();
    }
};

struct Vertex16 {
    float x, y, z;
    uint32_t colour;
};
struct Vertex24 {
    float x, y, z;
    uint32_t colour;
    float u, v;
};

// A headless GL ES context of w x h with the device open on it; the 2D view
// covers the display, so room coordinates are pixels from the top left.
class PixelTest : public ::testing::Test {
protected:
    static constexpr int32_t kSize = 32;

    void SetUp() override { Open(kSize, kSize); }
    void TearDown() override { Close(); }

    void Open(int32_t w, int32_t h) {
        ASSERT_TRUE(m_context.Create(w, h)) << m_context.Error();
        OpenDevice(EGL_GLApi(), w, h);
    }
    void Close() {
        CloseDevice();
        m_context.Destroy();
    }

    // The pixel at (x, y) from the top left, as 0xAABBGGRR.
    uint32_t Pixel(int32_t x, int32_t y) {
        int32_t w = 1, h = 1, format = 0;
        uint8_t* p = Graphics::GrabScreenRect(0, 0, x, y, &w, &h, &format);
        uint32_t value = 0;
        std::memcpy(&value, p, 4);
        MemoryManager::Free(p);
        return value;
    }

    // Writes a triangle list of the given 16-byte vertices.
    static void Triangles(std::initializer_list<Vertex16> vertices, int32_t prim = ePrimType_TriangleList) {
        auto* out = static_cast<Vertex16*>(
            Graphics::AllocVerts(prim, nullptr, 16, static_cast<int32_t>(vertices.size())));
        for (const Vertex16& v : vertices) *out++ = v;
    }
    // An axis-aligned quad of two triangles covering [x0, x1) x [y0, y1).
    static void Rect(float x0, float y0, float x1, float y1, uint32_t colour, float z = 0.0f) {
        Triangles({{x0, y0, z, colour}, {x1, y0, z, colour}, {x0, y1, z, colour},
                   {x1, y0, z, colour}, {x1, y1, z, colour}, {x0, y1, z, colour}});
    }

    EGLHeadlessContext m_context;
};
