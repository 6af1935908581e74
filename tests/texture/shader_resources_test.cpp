// Game shaders: the shader chunk's records, their compilation and engine
// uniforms, and the selection of the shader that drawing uses.
#include "shader_fixture.h"

#include "graphics/script_lights.h"

#include <gtest/gtest.h>

namespace {

// Textured shader of most loads here: the sampled texel times the vertex colour, so the white
// vertices of TexturedQuad leave the texture's own colour. The tests build a chunk in memory, load
// it through the fixture, then check the records or draw a quad and read the middle pixel back.
const std::string kPlainFragment = shader_src::Fragment("uniform sampler2D vq_BaseTexture;\n",
                                                         "texture2D(vq_BaseTexture, v_uv) * v_colour");

}  // namespace

TEST_F(ShaderPixelTest, ChunkRecordsLoadAndCompile) {
    vqgame::ShaderSpec good = Spec("sh_plain", kPlainFragment);
    // The writer stores type and blob list together, so a value other than 0 is needed to show
    // that the reader separates them again.
    good.type = 3;
    good.blobList = true;
    good.blobs = {{1, 2, 3, 4, 5}, {9}};
    good.otherSources = {std::string("hlsl vs"), std::string("hlsl ps")};
    // The undeclared name makes this text fail in the compiler, before any linking.
    vqgame::ShaderSpec badFragment = Spec("sh_bad_fs", "void main() { gl_FragColor = nonsense; }\n");
    // The fragment stage reads a varying the vertex stage never writes: linking fails.
    vqgame::ShaderSpec badLink = Spec("sh_bad_link", shader_src::Fragment("varying float v_missing;\n",
                                                                          "vec4(v_missing)"));
    vqgame::ShaderSpec noFragment = Spec("sh_no_fs", "");
    // An empty string would still be a text; resetting the optional leaves the record without a
    // fragment source at all.
    noFragment.fragment.reset();
    // A shader that fails to build does not fail the load. Slot positions become ids: 0 good, 1
    // empty, 2 bad fragment, 3 bad link, 4 no fragment.
    ASSERT_TRUE(Load({good, std::nullopt, badFragment, badLink, noFragment}));

    ASSERT_EQ(g_ShaderTotal, 5);
    const Shader* s = GetShader(0);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->name, "sh_plain");
    EXPECT_EQ(s->type, 3);  // the blob-list bit taken off
    EXPECT_STREQ(s->sources[0], shader_src::kVertex);
    // The other sources follow the GLSL pair, so the first of them sits at index 2; only two were
    // given, which leaves index 4 null.
    EXPECT_STREQ(s->sources[2], "hlsl vs");
    EXPECT_EQ(s->sources[4], nullptr);
    ASSERT_EQ(s->attribCount, 3);
    EXPECT_STREQ(s->attribNames[2], "in_TextureCoord");
    ASSERT_NE(s->blobs[0], nullptr);
    EXPECT_EQ(s->blobSizes[0], 5u);
    EXPECT_EQ(std::vector<uint8_t>(s->blobs[0], s->blobs[0] + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(s->blobs[2], nullptr);
    EXPECT_EQ(s->errorText, nullptr);
    EXPECT_GE(s->programIndex, 0);
    EXPECT_EQ(s->baseTextureStage, 0);
    EXPECT_GE(s->handles[eSH_Matrices], 0);
    // Neither text declares a fog uniform, so its handle stays -1, while the matrices used by the
    // vertex text have a real one.
    EXPECT_EQ(s->handles[eSH_FogColour], -1);

    const Shader* fs = GetShader(2);
    ASSERT_NE(fs->errorText, nullptr);
    EXPECT_STRNE(fs->errorText, "Invalid shader");  // the compiler's log
    EXPECT_TRUE(fs->failingStage);
    EXPECT_EQ(fs->programIndex, -1);
    const Shader* link = GetShader(3);
    ASSERT_NE(link->errorText, nullptr);
    // The flag tells the two failures apart: true for the fragment text that did not compile,
    // false when both stages compiled and only the link failed.
    EXPECT_FALSE(link->failingStage);
    EXPECT_STREQ(GetShader(4)->errorText, "Invalid shader");

    // Id 1 is the empty slot and id 5 is one past the last; both give the placeholder name. A
    // shader that failed to build keeps its own name.
    EXPECT_FALSE(ShaderExists(1));
    EXPECT_STREQ(Shader_Name(1), "<undefined>");
    EXPECT_STREQ(Shader_Name(5), "<undefined>");
    EXPECT_STREQ(Shader_Name(3), "sh_bad_link");
    EXPECT_EQ(Shader_Find("sh_bad_fs"), 2);
    // Names are matched with their case, so the upper-case spelling finds nothing.
    EXPECT_EQ(Shader_Find("SH_BAD_FS"), -1);
    std::vector<int32_t> list;
    Shader_List(list);
    // The list skips the empty slot but keeps the shaders that failed to build.
    EXPECT_EQ(list, (std::vector<int32_t>{0, 2, 3, 4}));

    // A second load replaces every record.
    ASSERT_TRUE(Load({Spec("sh_other", kPlainFragment)}));
    EXPECT_EQ(g_ShaderTotal, 1);
    EXPECT_EQ(Shader_Find("sh_plain"), -1);
}

TEST_F(ShaderPixelTest, HostileChunksFailTheLoadCleanly) {
    vqgame::ShaderSpec s = Spec("sh", kPlainFragment);
    s.blobList = true;
    s.blobs = {{1, 2, 3, 4}};
    struct Case {
        const char* what;
        std::function<void(vqgame::Image&)> patch;
    };
    // Each patch overwrites one 32-bit word at an offset the builder recorded. The entry case
    // points 8 bytes before the end, too little for a record whose attribute count alone sits at
    // byte 40. The attribute count 0x40000000 times 4 bytes is 2^32, which a 32-bit product would
    // wrap to 0.
    const Case cases[] = {
        {"count past the chunk", [](vqgame::Image& im) { im.PutU32(im.At("shdr:chunk"), 1000); }},
        {"entry past the image",
         [](vqgame::Image& im) { im.PutU32(im.At("shdr:chunk") + 4, static_cast<uint32_t>(im.bytes.size()) - 8); }},
        {"name outside", [](vqgame::Image& im) { im.PutU32(im.At("shdr:0"), 0xFFFFFF00u); }},
        {"source outside", [](vqgame::Image& im) { im.PutU32(im.At("shdr:0") + 12, 0xFFFFFF00u); }},
        {"attribute count", [](vqgame::Image& im) { im.PutU32(im.At("shdr:0") + 40, 0x40000000u); }},
        {"attribute name outside", [](vqgame::Image& im) { im.PutU32(im.At("shdr:0") + 44, 0xFFFFFF00u); }},
        // The first blob's length: after the 11 words, 3 attribute names and the version.
        {"blob past the image", [](vqgame::Image& im) { im.PutU32(im.At("shdr:0") + 4 * 16 + 4, 0x7FFFFFFFu); }},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Load({s}));  // records of an earlier load go as well
        // The patch goes into the bytes already built, and LoadBuilt reads them again without
        // rebuilding; calling Load here would undo it.
        c.patch(image);
        // Clears the failure state so that the check below sees only what the patched load
        // reports.
        GameFile_ResetFailures();
        EXPECT_FALSE(LoadBuilt()) << c.what;
        EXPECT_TRUE(GameFile_Failed()) << c.what;
        EXPECT_EQ(g_ShaderTotal, 0) << c.what;
        EXPECT_EQ(GetShader(0), nullptr) << c.what;
    }
}

TEST_F(ShaderPixelTest, SelectedShaderDrawsWithItsUniformsUntilReset) {
    const std::string tint = shader_src::Fragment("uniform sampler2D vq_BaseTexture;\nuniform vec4 u_tint;\n",
                                                  "texture2D(vq_BaseTexture, v_uv) * u_tint");
    ASSERT_TRUE(Load({Spec("sh_tint", tint)}));
    Shader* s = GetShader(0);
    const int32_t handle = Shader_Get_Uniform_Handle(s, "u_tint");
    ASSERT_GE(handle, 0);
    const int32_t texture = SolidTexture(4, 4, 0xFF80FFFFu);  // (255, 255, 128)

    ZZVQL_shader_set(0);
    EXPECT_EQ(g_ActiveUserShader, s);
    EXPECT_EQ(g_ActiveUserShaderM, s->programIndex);
    // The uniform goes to the active shader, so the selection has to come first. Texture (255,
    // 255, 128) times tint (1, 0.5, 0) gives (255, 127.5, 0), and Near accepts either rounding of
    // the green.
    ASSERT_TRUE(Shader_Set_Uniform_F(handle, 4, 1.0, 0.5, 0.0, 1.0));
    TexturedQuad(Record(texture));
    EXPECT_TRUE(Near(Centre(), 0xFF0080FFu)) << std::hex << Centre();

    Shader_Reset();
    EXPECT_EQ(g_ActiveUserShader, nullptr);
    EXPECT_EQ(g_ActiveUserShaderM, -1);
    TexturedQuad(Record(texture));
    // Without the tint the full green and the half blue of the texture are back.
    EXPECT_TRUE(Near(Centre(), 0xFF80FFFFu)) << std::hex << Centre();
    // With no user shader active a handle sets nothing.
    EXPECT_FALSE(Shader_Set_Uniform_F(handle, 4, 0, 0, 0, 0));
}

TEST_F(ShaderPixelTest, SelectionIsLazyAndUploadsOnlyOnChange) {
    ASSERT_TRUE(Load({Spec("sh_a", kPlainFragment), Spec("sh_b", kPlainFragment)}));
    // A lambda that converts to a plain function pointer cannot capture, so the counter and the
    // real entry point are static; they are assigned below on each run.
    static int uploads;
    static void (*real)(GLint, GLsizei, GLboolean, const GLfloat*);
    uploads = 0;
    real = g_GL.UniformMatrix4fv;
    g_GL.UniformMatrix4fv = [](GLint l, GLsizei n, GLboolean t, const GLfloat* v) {
        ++uploads;
        real(l, n, t, v);
    };

    ZZVQL_shader_set(0);
    EXPECT_EQ(uploads, 1);  // the five matrices at once
    ZZVQL_shader_set(0);
    EXPECT_EQ(uploads, 1);  // already active: nothing again
    // Asked for but not applied: the request changes, the active shader does not.
    Shader_Set(GetShader(1));
    EXPECT_TRUE(g_ShaderDirty);
    EXPECT_EQ(g_ActiveUserShader, GetShader(0));
    Shader_Set(GetShader(0));  // back to the active one: nothing pending
    EXPECT_FALSE(g_ShaderDirty);
    // Leaves shader 1 requested but not applied. The next call names the same shader, so comparing
    // ids alone would wrongly skip it; the pending flag is what makes it apply.
    Shader_Set(GetShader(1));
    ZZVQL_shader_set(1);  // already asked for, still pending: applied now
    EXPECT_EQ(g_ActiveUserShader, GetShader(1));
    EXPECT_EQ(uploads, 2);

    CaughtError().clear();
    // With two shaders loaded, 2 is the first id past the end, and -2 lies below -1, the value
    // that deselects. Both report an error and leave the earlier request alone.
    ZZVQL_shader_set(2);
    EXPECT_EQ(CaughtError(), "Illegal shader handle");
    ZZVQL_shader_set(-2);
    EXPECT_EQ(CaughtError(), "Illegal shader handle");
    EXPECT_EQ(g_NextActiveUserShader, GetShader(1));

    ZZVQL_shader_set(-1);
    EXPECT_EQ(g_ActiveUserShader, nullptr);
    EXPECT_EQ(g_DefaultTextureStage, 0);
    // The GL table is global, so the real function goes back before the next test. Only EXPECT
    // checks stand between the swap and this line, so a failed one cannot skip it.
    g_GL.UniformMatrix4fv = real;
}

TEST_F(ShaderPixelTest, ShaderWithoutBaseTextureLeavesTheBatchTextureUnbound) {
    // The only sampler takes stage 0, but it is not the base texture: what is
    // bound there stays, the batch's texture is not bound anywhere.
    const std::string own = shader_src::Fragment("uniform sampler2D u_own;\n", "texture2D(u_own, v_uv)");
    ASSERT_TRUE(Load({Spec("sh_own", own)}));
    EXPECT_EQ(Shader_Get_Sampler_Index(GetShader(0), "u_own"), 0);
    const int32_t red = SolidTexture(2, 2, 0xFF0000FFu);
    const int32_t blue = SolidTexture(2, 2, 0xFFFF0000u);
    ZZVQL_shader_set(0);
    // -1 means that the active shader has no stage for the batch's texture.
    EXPECT_EQ(g_DefaultTextureStage, -1);
    // Red is bound by hand to the sampler's stage and the quad then brings blue; a red pixel shows
    // that the batch did not replace the binding.
    Graphics::SetTexture(0, Record(red));
    TexturedQuad(Record(blue));
    EXPECT_EQ(Centre(), 0xFF0000FFu);
}

TEST_F(ShaderPixelTest, LightingUniformsFollowTheLightsWhenTheShaderBecomesActive) {
    const std::string lit =
        shader_src::Fragment("uniform vec4 vq_AmbientColour;\nuniform bool vq_LightingEnabled;\n",
                             "vec4(vq_AmbientColour.rgb * (vq_LightingEnabled ? 1.0 : 0.0), 1.0)");
    // Shows the light's w as red and its y as green, so one pixel tells both.
    const std::string dir = shader_src::Fragment("uniform vec4 vq_Lights_Direction[8];\n",
                                                 "vec4(vq_Lights_Direction[1].w, vq_Lights_Direction[1].y, 0.0, 1.0)");
    ASSERT_TRUE(Load({Spec("sh_lit", lit), Spec("sh_dir", dir)}));
    ScriptLights_Reset();
    g_AmbientColour = 0xFF336699u;  // red 0x99, green 0x66, blue 0x33
    g_LightingEnabled = 1;
    g_Light_Direction[1][0] = 0.0f;
    g_Light_Direction[1][1] = 1.0f;
    g_Light_Direction[1][2] = 0.0f;
    g_Light_Direction[1][3] = 1.0f;
    // The stored w above is 1, yet the shader must see 0: the uniform's w comes from the enable
    // value, not from the direction array.
    g_Light_Enable[1] = 0.0f;  // an off light: w is 0

    ZZVQL_shader_set(0);
    TexturedQuad(nullptr);
    EXPECT_TRUE(Near(Centre(), 0xFF336699u)) << std::hex << Centre();

    ZZVQL_shader_set(1);
    TexturedQuad(nullptr);
    EXPECT_TRUE(Near(Centre(), 0xFF00FF00u)) << std::hex << Centre();
    g_Light_Enable[1] = 1.0f;
    // Shader 1 is already active and selecting it again would upload nothing, so it is deselected
    // first. The new w of 1 then adds red to the green, giving yellow.
    ZZVQL_shader_set(-1);
    ZZVQL_shader_set(1);
    TexturedQuad(nullptr);
    EXPECT_TRUE(Near(Centre(), 0xFF00FFFFu)) << std::hex << Centre();
    // The lights are globals and would otherwise carry over into the next test.
    ScriptLights_Reset();
}
