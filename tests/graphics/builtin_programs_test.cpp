// The built-in programs: which one a draw uses, the uniforms they get, and on
// llvmpipe what each variant draws.
#include "graphics_fixture.h"

#include <GLES2/gl2.h>

#include <cmath>
#include <cstdlib>

namespace {

// One row of the choice table: the global draw states, the usage bits of the vertex layout and the
// program index they must give. As the rows and strides below show, bit 1 is position, 2 colour, 4
// texture coordinates and 8 normals. An index of -1 means that no built-in program fits the
// layout.
struct Choice {
    bool fog, alpha, lighting;
    int32_t maxLights;
    uint32_t usage;
    int32_t program;
};

TEST(BuiltinProgramChoice, FollowsTheLayoutAndTheFogAlphaAndLightingStates) {
    // Fog adds 1 and alpha test adds 2 to a base set by the layout: 0 for usage 7, 4 for 15, 8 for
    // 3. Lit draws start at 12 and add four times a light-size step, where 2 lights give step 1, 3
    // give step 2 and 8 give step 3. So fog with 8 lights is 12 + 1 + 12 = 25.
    const Choice table[] = {
        {false, false, false, 0, 7, 0},   {true, false, false, 0, 7, 1},   {false, true, false, 0, 7, 2},
        {true, true, false, 0, 7, 3},     {false, false, false, 0, 15, 4}, {true, true, false, 0, 15, 7},
        {false, false, false, 0, 3, 8},   {true, true, false, 0, 3, 11},   {false, false, true, 0, 15, 12},
        {false, false, true, 3, 15, 12 + (2 << 2)}, {true, false, true, 8, 15, 12 + (1 | 3 << 2)},
        {false, false, true, 2, 15, 16},  {false, false, true, 5, 7, 0},   // no normals: unlit
        {false, false, false, 0, 5, -1},  {false, false, false, 0, 0, -1},  // position and texture only
    };
    for (const Choice& c : table) {
        g_FogState = c.fog;
        g_AlphaTestEnable = c.alpha;
        g_LightingEnable = c.lighting;
        g_MaxUsedLights = c.maxLights;
        EXPECT_EQ(BuiltinProgramIndex(c.usage), c.program)
            << c.fog << c.alpha << c.lighting << " lights " << c.maxLights << " usage " << c.usage;
    }
    // The states are globals shared with the other tests, so they go back to off before the test
    // ends.
    g_FogState = g_AlphaTestEnable = g_LightingEnable = false;
    g_MaxUsedLights = 0;
    EXPECT_EQ(LayoutUsageSet(16), 3u);
    EXPECT_EQ(LayoutUsageSet(24), 7u);
    EXPECT_EQ(LayoutUsageSet(36), 15u);
    // A value with the handle bit set is not taken as a byte stride; this one yields the empty
    // set, which the table above maps to -1.
    EXPECT_EQ(LayoutUsageSet(kVertexFormatHandleBit | 0x5555), 0u);
}

TEST(BuiltinProgramSources, VariationsPutTheirDefinesBeforeTheCommonPart) {
    // Bit 0 of the variation number is fog, bit 1 alpha test, and the rest is the power of two for
    // the light arrays: 7 has both low bits set and 7 >> 2 = 1, so 2 lights. The returned array
    // belongs to the caller and must be released with delete[].
    char* text = GenerateShaderVariation(7, "P\n", "C\n", "B\n", true);
    EXPECT_STREQ(text, "P\n#define USE_FOG\n#define USE_ALPHATEST\n#define MAX_VS_LIGHTS 2\nC\nB\n");
    delete[] text;
    // 12 has both low bits clear and 12 >> 2 = 3, which gives 1 << 3 = 8 lights and no other
    // define.
    text = GenerateShaderVariation(12, "P\n", "C\n", "B\n", true);
    EXPECT_STREQ(text, "P\n#define MAX_VS_LIGHTS 8\nC\nB\n");
    delete[] text;
    // With the last argument false, no light define is written, whatever the number.
    text = GenerateShaderVariation(3, "P\n", "C\n", "B\n", false);
    EXPECT_STREQ(text, "P\n#define USE_FOG\n#define USE_ALPHATEST\nC\nB\n");
    delete[] text;
}

TEST(Lights, EnablingRecountsAndIndicesWrapAtEight) {
    Lights_Reset();
    // Index 9 wraps to slot 1. The zero range comes out as 0.001, and the colour has red in its
    // low byte, so 0x0000FF gives a red component of 1.
    GR_3D_Light_Define_Point(9, 1, 2, 3, 0.0f, 0x0000FFu);
    EXPECT_EQ(g_LightTypes[1], 1);
    EXPECT_FLOAT_EQ(g_LightRange[1], 0.001f);
    EXPECT_FLOAT_EQ(g_LightColour[1][0], 1.0f);
    GR_3D_Light_Define_Direction(0, 0, 0, 1, 0xFFFFFFu);
    GR_3D_Light_Define_Direction(2, 0, 1, 0, 0xFFFFFFu);
    GR_3D_Light_Define_Direction(3, 1, 0, 0, 0xFFFFFFu);
    // Slots 0, 2 and 3 are directional and slot 1 is a point light. The maximum is the larger
    // count of the two kinds, 3 against 1, not the total of 4.
    for (int i : {0, 1, 2, 3}) GR_3D_Light_Enable(i, true);
    EXPECT_EQ(g_NumUsedDirectionalLights, 3);
    EXPECT_EQ(g_NumUsedPointLights, 1);
    EXPECT_EQ(g_MaxUsedLights, 3);
    EXPECT_EQ(g_HighestUsedLight, 3);
    GR_3D_Light_Enable(3, false);
    EXPECT_EQ(g_MaxUsedLights, 2);
    Lights_Reset();
}

// Three directional lights and one point light: arrays of 4, the unused
// entries filled with (0, 1, 0, 1) and colour 0.
TEST_F(RecordingTest, LightingUploadsArraysSizedToTheUsedLights) {
    GR_3D_Light_Define_Direction(0, 0, 0, 1, 0xFFFFFFu);
    GR_3D_Light_Define_Direction(1, 0, 1, 0, 0x0000FFu);
    GR_3D_Light_Define_Direction(2, 1, 0, 0, 0x00FF00u);
    GR_3D_Light_Define_Point(3, 5, 6, 7, 50, 0xFF0000u);
    for (int i = 0; i < 4; ++i) GR_3D_Light_Enable(i, true);
    GR_D3D_Set_Lighting(true);
    // Stride 36 is the layout with normals; a layout without them would pick an unlit program. The
    // vertices stay unwritten because only the recorded calls are examined.
    Graphics::AllocVerts(ePrimType_TriangleList, nullptr, 36, 3);
    Graphics::Flush();
    // Three lights of one kind need arrays of 4, which is size step 2 and program 20.
    GLSLShader* lit = Shader_Get(g_BuiltinPrograms[12 + (2 << 2)]);
    ASSERT_NE(lit, nullptr);
    const GLRecordedCall* dirs = nullptr;
    const GLRecordedCall* points = nullptr;
    // In a recorded call, args[0] is the uniform location, args[1] the element count, and the
    // values follow. A later upload to the same location replaces an earlier match.
    for (const GLRecordedCall* c : g_GLRecorder.Calls("Uniform4fv")) {
        if (c->args[0] == lit->uniformLocations[eU_LightDirDir]) dirs = c;
        if (c->args[0] == lit->uniformLocations[eU_LightPointPosRange]) points = c;
    }
    ASSERT_NE(dirs, nullptr);
    ASSERT_NE(points, nullptr);
    EXPECT_EQ(dirs->args[1], 4);
    const std::vector<double> dirValues(dirs->args.begin() + 2, dirs->args.end());
    // A directional light carries 1000000 in its fourth component, where a point light has its
    // range.
    EXPECT_EQ(dirValues, std::vector<double>({0, 0, 1, 1000000, 0, 1, 0, 1000000, 1, 0, 0, 1000000, 0, 1, 0, 1}));
    const std::vector<double> pointValues(points->args.begin() + 2, points->args.end());
    // The point light sits in slot 3 but is uploaded as entry 0: each kind is packed into its own
    // array without gaps.
    EXPECT_EQ(pointValues, std::vector<double>({5, 6, 7, 50, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}));
    EXPECT_EQ(g_GLRecorder.Count("DrawArrays"), 1);
    Lights_Reset();
}

TEST_F(RecordingTest, FogWithEqualStartAndEndUploadsAReciprocalRangeOfOne) {
    g_States.SetRenderState(eRS_FogEnable, 1);
    // Render states hold integers, so the float travels as its bit pattern. Equal start and end
    // make the range 0, whose reciprocal would be a division by zero; 1 is expected instead.
    g_States.SetRenderState(eRS_FogStart, FloatStateBits(5.0f));
    g_States.SetRenderState(eRS_FogEnd, FloatStateBits(5.0f));
    Graphics::AllocVerts(ePrimType_TriangleList, nullptr, 24, 3);
    Graphics::Flush();
    GLSLShader* fog = Shader_Get(g_BuiltinPrograms[1]);
    bool found = false;
    for (const GLRecordedCall* c : g_GLRecorder.Calls("Uniform1fv"))
        if (c->args[0] == fog->uniformLocations[eU_RcpFogRange]) found = c->args[2] == 1.0;
    EXPECT_TRUE(found);
}

TEST_F(RecordingTest, MatricesReachAProgramOnlyAfterTheyChange) {
    auto uploads = [] { return g_GLRecorder.Count("UniformMatrix4fv"); };
    Graphics::AllocVerts(ePrimType_TriangleList, nullptr, 16, 3);
    Graphics::Flush();
    // The first draw may upload matrices, so later counts are compared with this one rather than
    // with zero.
    const int32_t first = uploads();
    Graphics::AllocVerts(ePrimType_TriangleList, nullptr, 16, 3);
    Graphics::Flush();
    EXPECT_EQ(uploads(), first);
    GR_D3D_Set_View_Area(0, 0, 100, 100, 0);
    Graphics::AllocVerts(ePrimType_TriangleList, nullptr, 16, 3);
    Graphics::Flush();
    EXPECT_EQ(uploads(), first + 1);
    const GLRecordedCall* last = g_GLRecorder.Calls("UniformMatrix4fv").back();
    EXPECT_EQ(last->args[1], 5);  // the five matrices in one call
}

// ---- on llvmpipe ----

GLuint BoundName(void* texture) { return texture != nullptr ? *static_cast<GLuint*>(texture) : 0; }
void BindGLTexture(int32_t stage, void* texture, bool) {
    glActiveTexture(GL_TEXTURE0 + stage);
    glBindTexture(GL_TEXTURE_2D, BoundName(texture));
}

// A 2 x 1 texture: a white texel and a half-transparent green one.
class ProgramPixelTest : public PixelTest {
protected:
    void SetUp() override {
        PixelTest::SetUp();
        // Read as 0xAABBGGRR, matching the byte order of GL_RGBA on a little-endian machine.
        const uint32_t texels[2] = {0xFFFFFFFFu, 0x8000FF00u};
        glGenTextures(1, &m_texture);
        glBindTexture(GL_TEXTURE_2D, m_texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
        // The default minifying filter needs mipmaps, and only level 0 exists, so the texture
        // would be incomplete without this. Nearest sampling also keeps the two texels from
        // mixing.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glBindTexture(GL_TEXTURE_2D, 0);
        g_TextureHooks.setTexture = BindGLTexture;
        Graphics::Clear(0xFF000000u, 1.0f, 0, eClear_Colour);
        // With blending off, a fragment's colour and alpha land in the target unchanged, so the
        // tests can compare alpha too.
        g_States.SetRenderState(eRS_AlphaBlendEnable, 0);
    }
    void TearDown() override {
        glDeleteTextures(1, &m_texture);
        PixelTest::TearDown();
    }

    // A textured quad over [x0, x1) x [y0, y1) reading texel u (0 or 1).
    void TexturedRect(float x0, float y0, float x1, float y1, uint32_t colour, float u, float z = 0.0f) {
        // Aims at the texel centre: u = 0 gives 0.25 and u = 1 gives 0.75.
        const float uc = u * 0.5f + 0.25f;
        auto* v = static_cast<Vertex24*>(Graphics::AllocVerts(ePrimType_TriangleList, &m_texture, 24, 6));
        const float corners[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}};
        for (int i = 0; i < 6; ++i) v[i] = {corners[i][0], corners[i][1], z, colour, uc, 0.5f};
    }

    // A lit quad facing the camera (normal towards -z) over the given rectangle.
    void LitRect(float x0, float y0, float x1, float y1, uint32_t colour, float nz = -1.0f) {
        // Six floats, a colour and two floats make 36 bytes; the size and field order must match
        // the stride passed to AllocVerts.
        struct Vertex36 {
            float x, y, z, nx, ny, nz;
            uint32_t colour;
            float u, v;
        };
        auto* v = static_cast<Vertex36*>(Graphics::AllocVerts(ePrimType_TriangleList, &m_texture, 36, 6));
        const float corners[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}};
        for (int i = 0; i < 6; ++i) v[i] = {corners[i][0], corners[i][1], 0, 0, 0, nz, colour, 0.25f, 0.5f};
    }

    // Compares the four channels separately and allows a difference of 1 for rounding: 0x7F
    // matches 0x80, 0x7E does not.
    static bool Near(uint32_t a, uint32_t b) {
        for (int shift = 0; shift < 32; shift += 8)
            if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 1)
                return false;
        return true;
    }

    // Draws pass the address of this member, and BindGLTexture reads the name through it, so it
    // must stay valid until the batch is flushed.
    GLuint m_texture = 0;
};

TEST_F(ProgramPixelTest, EveryBuiltinProgramIsBuilt) {
    for (int32_t i = 0; i < kBuiltinProgramCount; ++i) {
        GLSLShader* s = Shader_Get(g_BuiltinPrograms[i]);
        ASSERT_NE(s, nullptr) << "program " << i;
        EXPECT_TRUE(s->HasProgram()) << "program " << i;
        // A location of -1 would mean the linked program has no active position attribute.
        EXPECT_GE(s->positionAttrib, 0) << "program " << i;
    }
}

TEST_F(ProgramPixelTest, TexturedDrawingMultipliesTheVertexColour) {
    TexturedRect(0, 0, 8, 8, 0xFF0000FFu, 0);      // red times white
    TexturedRect(8, 0, 16, 8, 0xFFFFFFFFu, 1);     // white times half-green
    TexturedRect(16, 0, 24, 8, 0xFF808080u, 0);    // grey times white
    Graphics::Flush();
    EXPECT_EQ(Pixel(4, 4), 0xFF0000FFu);
    EXPECT_EQ(Pixel(12, 4), 0x8000FF00u);
    EXPECT_TRUE(Near(Pixel(20, 4), 0xFF808080u)) << std::hex << Pixel(20, 4);
}

TEST_F(ProgramPixelTest, AlphaTestDiscardsFragmentsAtOrBelowTheReference) {
    g_States.SetRenderState(eRS_AlphaTestEnable, 1);
    g_States.SetRenderState(eRS_AlphaRef, 128);
    Rect(0, 0, 8, 8, 0x640000FFu);   // alpha 100: discarded
    Rect(8, 0, 16, 8, 0x800000FFu);  // alpha 128: discarded (at the reference)
    Rect(16, 0, 24, 8, 0xC80000FFu); // alpha 200: drawn
    // The vertex alpha is 255, so this quad is discarded only if the test is applied after the
    // texel has been multiplied in.
    TexturedRect(24, 0, 32, 8, 0xFFFFFFFFu, 1);  // texel alpha 128: discarded
    Graphics::Flush();
    EXPECT_EQ(Pixel(4, 4), 0xFF000000u);
    EXPECT_EQ(Pixel(12, 4), 0xFF000000u);
    EXPECT_EQ(Pixel(20, 4), 0xC80000FFu);
    EXPECT_EQ(Pixel(28, 4), 0xFF000000u);
}

// The eye is at z = -16000: a vertex at z has view depth 16000 + z.
TEST_F(ProgramPixelTest, FogBlendsTowardsItsColourWithDistance) {
    g_States.SetRenderState(eRS_FogEnable, 1);
    g_States.SetRenderState(eRS_FogColor, 0xFF0000u);  // blue
    g_States.SetRenderState(eRS_FogStart, FloatStateBits(15000.0f));
    g_States.SetRenderState(eRS_FogEnd, FloatStateBits(17000.0f));
    Rect(0, 0, 8, 8, 0xFF0000FFu, -2000.0f);   // before the start: no fog
    // Depth 16000 in the range 15000 to 17000 leaves (17000 - 16000) / 2000 = 0.5 of the red,
    // hence about 0x80 red and 0x80 blue.
    Rect(8, 0, 16, 8, 0xFF0000FFu, 0.0f);      // half way
    Rect(16, 0, 24, 8, 0xFF0000FFu, 3000.0f);  // past the end: all fog
    TexturedRect(24, 0, 32, 8, 0xFF0000FFu, 0, 0.0f);
    Graphics::Flush();
    EXPECT_EQ(Pixel(4, 4), 0xFF0000FFu);
    EXPECT_TRUE(Near(Pixel(12, 4), 0xFF800080u)) << std::hex << Pixel(12, 4);
    // The fog colour was given without alpha, yet the pixel is opaque: fog changes the colour and
    // keeps the fragment's own alpha.
    EXPECT_EQ(Pixel(20, 4), 0xFFFF0000u);
    EXPECT_TRUE(Near(Pixel(28, 4), 0xFF800080u)) << std::hex << Pixel(28, 4);
}

TEST_F(ProgramPixelTest, LightsColourLitFacesAndLeaveTheRestToTheAmbient) {
    GR_3D_Set_Ambient(0x202020u);
    GR_3D_Light_Define_Direction(0, 0, 0, 1, 0x00FF00u);  // green, shining along +z
    GR_3D_Light_Enable(0, true);
    GR_D3D_Set_Lighting(true);
    LitRect(0, 0, 8, 8, 0xFFFFFFFFu);         // facing the light's source
    LitRect(8, 0, 16, 8, 0xFFFFFFFFu, 1.0f);  // facing away
    Graphics::Flush();
    // Green is ambient 0x20 plus a full 0xFF, clamped to 0xFF; red and blue get the ambient alone.
    EXPECT_TRUE(Near(Pixel(4, 4), 0xFF20FF20u)) << std::hex << Pixel(4, 4);
    EXPECT_TRUE(Near(Pixel(12, 4), 0xFF202020u)) << std::hex << Pixel(12, 4);

    // A point light lights only vertices within its range.
    GR_3D_Light_Enable(0, false);
    GR_3D_Light_Define_Point(1, 4, 20, -10, 100, 0x0000FFu);
    // Each quad's corners lie sqrt(4*4 + 4*4 + 10*10), about 11.5, from the light above its
    // centre. That is inside the range of 100 but outside this range of 5, so the second quad
    // shows only the ambient.
    GR_3D_Light_Define_Point(2, 12, 20, -10, 5, 0x0000FFu);
    GR_3D_Light_Enable(1, true);
    LitRect(0, 16, 8, 24, 0xFFFFFFFFu);
    Graphics::Flush();
    const uint32_t near = Pixel(4, 20);
    // Only a lower bound is checked, because distance and angle both can shape the exact
    // brightness.
    EXPECT_GT(near & 0xFF, 0x80u) << std::hex << near;
    GR_3D_Light_Enable(1, false);
    GR_3D_Light_Enable(2, true);
    LitRect(8, 16, 16, 24, 0xFFFFFFFFu);
    Graphics::Flush();
    EXPECT_TRUE(Near(Pixel(12, 20), 0xFF202020u)) << std::hex << Pixel(12, 20);
    Lights_Reset();
}

}  // namespace
