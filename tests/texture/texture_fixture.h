// The renderer opened over the recorder or a headless EGL context, with the
// texture library's hooks installed (the graphics fixture resets them on close).
#pragma once

#include "graphics/graphics_fixture.h"
#include "texture/gl_texture.h"
#include "texture/texture_table.h"

class TextureRecordingTest : public RecordingTest {
protected:
    void SetUp() override {
        InstallTextureHooks();
        GR_Texture_Init();
        RecordingTest::SetUp();
    }
    void TearDown() override {
        GR_Texture_End();
        GR_Texture_Clear_Entries();
        RecordingTest::TearDown();
    }
    // The vertices the recorder saw drawn, as 24-byte vertices.
    std::vector<Vertex24> Drawn() {
        Graphics::Flush();
        std::vector<Vertex24> out;
        for (const GLRecordedCall* call : g_GLRecorder.Calls("DrawArrays")) {
            const size_t n = call->vertices.size() / sizeof(Vertex24);
            const auto* v = reinterpret_cast<const Vertex24*>(call->vertices.data());
            out.insert(out.end(), v, v + n);
        }
        return out;
    }
};

class TexturePixelTest : public PixelTest {
protected:
    void SetUp() override {
        InstallTextureHooks();
        GR_Texture_Init();
        PixelTest::SetUp();
    }
    void TearDown() override {
        GR_Texture_End();
        GR_Texture_Clear_Entries();
        PixelTest::TearDown();
    }
};
