// Game shaders on a headless GL context: a shader chunk built by the test-data
// builder and read as the game-data loader reads it, solid-colour textures and
// textured quads drawn through the batch.
#pragma once

#include "surface_fixture.h"
#include "shader_writer.h"

#include "core/game_data.h"
#include "texture/shader.h"

#include <string>
#include <vector>

// GLSL ES texts for the shaders of the tests.
namespace shader_src {

// Positions through the world-view-projection matrix; colour and UV passed on.
inline const char* kVertex =
    "attribute vec3 in_Position;\n"
    "attribute vec4 in_Colour;\n"
    "attribute vec2 in_TextureCoord;\n"
    "uniform mat4 vq_Matrices[5];\n"
    "varying vec2 v_uv;\n"
    "varying vec4 v_colour;\n"
    "void main() {\n"
    "    gl_Position = vq_Matrices[4] * vec4(in_Position, 1.0);\n"
    "    v_uv = in_TextureCoord;\n"
    "    v_colour = in_Colour;\n"
    "}\n";

// A fragment text: the precision line, the varyings and the given body.
inline std::string Fragment(const std::string& declarations, const std::string& colour) {
    return "precision mediump float;\nvarying vec2 v_uv;\nvarying vec4 v_colour;\n" + declarations +
           "void main() {\n    gl_FragColor = " + colour + ";\n}\n";
}

}  // namespace shader_src

class ShaderPixelTest : public TexturePixelTest {
protected:
    void TearDown() override {
        Shader_FreeAll();
        g_pWADBaseAddress = nullptr;
        g_pWADEndAddress = nullptr;
        g_nWADFileLength = 0;
        GameFile_ResetFailures();
        TexturePixelTest::TearDown();
    }

    // Builds the image of the shader slots (its bytes kept in `image`).
    void Build(const std::vector<std::optional<vqgame::ShaderSpec>>& slots) {
        vqgame::GameWriter w;
        vqgame::AddShaders(w, slots);
        image = w.Build();
    }
    // Reads the shader chunk of `image` as the loader does.
    bool LoadBuilt() {
        g_pWADBaseAddress = image.bytes.data();
        g_nWADFileLength = image.bytes.size();
        g_pWADEndAddress = image.bytes.data() + image.bytes.size();
        const uint32_t chunk = image.At("SHDR");
        uint32_t size = 0;
        std::memcpy(&size, image.bytes.data() + chunk - 4, 4);
        return Shader_Load(image.bytes.data() + chunk, size, image.bytes.data());
    }
    bool Load(const std::vector<std::optional<vqgame::ShaderSpec>>& slots) {
        Build(slots);
        return LoadBuilt();
    }
    static vqgame::ShaderSpec Spec(const std::string& name, const std::string& fragment,
                                   const std::string& vertex = shader_src::kVertex) {
        vqgame::ShaderSpec s;
        s.name = name;
        s.vertex = vertex;
        s.fragment = fragment;
        s.attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
        return s;
    }

    // A run-time texture of w x h pixels of one colour (0xAABBGGRR).
    static int32_t SolidTexture(int32_t w, int32_t h, uint32_t colour) {
        std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, colour);
        return GR_Texture_Create_And_Fill(w, h, reinterpret_cast<const uint8_t*>(pixels.data()),
                                          static_cast<int32_t>(pixels.size() * 4), 6, 0x80);
    }
    static Texture* Record(int32_t id) { return tex_textures[id]->texture; }

    // A quad over the whole target drawn with the texture, white vertices.
    static void TexturedQuad(void* texture) {
        struct V {
            float x, y, z;
            uint32_t colour;
            float u, v;
        };
        const float s = static_cast<float>(kSize);
        const V quad[6] = {{0, 0, 0, 0xFFFFFFFF, 0, 0}, {s, 0, 0, 0xFFFFFFFF, 1, 0}, {0, s, 0, 0xFFFFFFFF, 0, 1},
                           {s, 0, 0, 0xFFFFFFFF, 1, 0}, {s, s, 0, 0xFFFFFFFF, 1, 1}, {0, s, 0, 0xFFFFFFFF, 0, 1}};
        auto* out = static_cast<V*>(Graphics::AllocVerts(ePrimType_TriangleList, texture, 24, 6));
        std::memcpy(out, quad, sizeof quad);
        Graphics::Flush();
    }
    // The pixel at the middle of the target.
    uint32_t Centre() { return Pixel(kSize / 2, kSize / 2); }

    vqgame::Image image;
    ErrorCatcher m_errors;
};

// Whether two colours (0xAABBGGRR) differ by at most one per channel.
inline bool Near(uint32_t a, uint32_t b) {
    for (int k = 0; k < 32; k += 8) {
        const int d = static_cast<int>((a >> k) & 0xFF) - static_cast<int>((b >> k) & 0xFF);
        if (d > 1 || d < -1) return false;
    }
    return true;
}
