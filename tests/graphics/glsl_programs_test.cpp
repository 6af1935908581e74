// The shader manager on llvmpipe: building, reflection of samplers, uniforms
// and attributes, uniform setters, failures and the lazy program switch.
#include "graphics_fixture.h"

#include <GLES2/gl2.h>

namespace {

// Builds small programs, activates them, and compares the manager's reflected data and the values
// GL holds with what was asked for. Shader_Add compiles and links, Shader_SetM only requests a
// program, and the next Flush makes it current; uniform setters need that last step.
// AddAndActivate runs this sequence for the tests. This vertex source feeds every attribute and
// uniform into its outputs, because GL may drop unused ones. Reading u_pairs[3] and u_mats[1], the
// last elements, keeps the arrays at full length.
const char kVertex[] = R"(
attribute vec3 in_Position;
attribute vec4 in_Colour0;
attribute vec4 in_Colour1;
attribute vec2 in_Extra;
uniform mat4 vq_Matrices[5];
uniform vec3 u_three;
uniform vec2 u_pairs[4];
uniform mat3 u_mats[2];
varying vec4 v_c;
void main() {
    v_c = in_Colour0 + in_Colour1 + vec4(in_Extra, u_three.x + u_pairs[3].y, u_mats[1][2].z);
    gl_Position = vq_Matrices[4] * vec4(in_Position, 1.0);
}
)";

// The base texture is declared between the other two samplers, so declaration order alone would
// not give it stage 0. All three are sampled so that they stay active.
const char kFragment[] = R"(
precision mediump float;
uniform sampler2D u_first;
uniform sampler2D vq_BaseTexture;
uniform sampler2D u_second;
varying vec4 v_c;
void main() {
    gl_FragColor = v_c * texture2D(u_first, vec2(0.0)) * texture2D(vq_BaseTexture, vec2(0.0)) *
                   texture2D(u_second, vec2(0.0));
}
)";

class GLSLProgramTest : public PixelTest {
protected:
    // Adds the test program and makes it the active user shader.
    GLSLShader* AddAndActivate() {
        // The reflected usage arrays are checked in this order, and the count passed to Shader_Add
        // must match the number of names.
        const char* attributes[] = {"in_Position", "in_Colour0", "in_Colour1", "in_Extra"};
        const int32_t index = Shader_Add(kVertex, kFragment, nullptr, nullptr, 4, attributes);
        EXPECT_GE(index, 0);
        Shader_SetM(index);
        Graphics::Flush();
        EXPECT_EQ(g_ActiveUserShaderM, index);
        return Shader_Get(index);
    }

    // Reads from GL itself and not from the manager's records. GL writes as many floats as the
    // uniform has without knowing the buffer's size, so n must be at least that many: 3 for a
    // vec3, 9 for a mat3.
    std::vector<float> ReadFloats(GLSLShader* s, const char* name, int32_t n) {
        std::vector<float> values(static_cast<size_t>(n));
        glGetUniformfv(s->program, glGetUniformLocation(s->program, name), values.data());
        return values;
    }
};

TEST_F(GLSLProgramTest, SamplersGetStagesWithTheBaseTextureFirst) {
    GLSLShader* s = AddAndActivate();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Shader_Get_Sampler_Index(s, "vq_BaseTexture"), 0);
    const int32_t first = Shader_Get_Sampler_Index(s, "u_first");
    const int32_t second = Shader_Get_Sampler_Index(s, "u_second");
    // GL does not promise an order for active uniforms, so the two other samplers may take stages
    // 1 and 2 either way round.
    EXPECT_TRUE((first == 1 && second == 2) || (first == 2 && second == 1)) << first << " " << second;
    EXPECT_EQ(Shader_Get_Sampler_Index(s, "u_missing"), -1);
}

TEST_F(GLSLProgramTest, AttributesGetUsagesAndUsageIndicesFromTheirNames) {
    GLSLShader* s = AddAndActivate();
    ASSERT_EQ(s->attribCount, 4);
    // in_Extra matches no known name and falls back to usage 4. The two colours share usage 2 and
    // are told apart by their indices, 0 and 1.
    EXPECT_EQ(std::vector<int32_t>(s->attribUsages, s->attribUsages + 4), std::vector<int32_t>({1, 2, 2, 4}));
    EXPECT_EQ(std::vector<int32_t>(s->attribUsageIndices, s->attribUsageIndices + 4),
              std::vector<int32_t>({0, 0, 1, 0}));
    // Both spellings of colour are known. The number behind the name matters too: 16 still counts
    // as a colour, while 17 gets the same usage as an unknown name.
    const std::pair<const char*, int32_t> names[] = {
        {"in_Position", 1}, {"in_Colour", 2}, {"in_Color16", 2}, {"in_Colour17", 4},
        {"in_Normal", 3},   {"in_TextureCoord", 4}, {"in_Whatever", 4}};
    for (const auto& [name, usage] : names) EXPECT_EQ(AttributeUsageForName(name), usage) << name;
}

TEST_F(GLSLProgramTest, UniformSettersSendWhatTheUniformHolds) {
    GLSLShader* s = AddAndActivate();
    const int32_t three = Shader_Get_Uniform_Handle(s, "u_three");
    const int32_t pairs = Shader_Get_Uniform_Handle(s, "u_pairs");
    const int32_t mats = Shader_Get_Uniform_Handle(s, "u_mats");
    ASSERT_GE(three, 0);
    ASSERT_GE(pairs, 0);
    ASSERT_GE(mats, 0);
    EXPECT_EQ(s->uniforms[three].components, 3);
    EXPECT_EQ(s->uniforms[mats].rows, 3);
    EXPECT_EQ(s->uniforms[pairs].arraySize, 4);

    // A vec3 given four values takes three.
    EXPECT_TRUE(Shader_Set_Uniform_F(three, 4, 1, 2, 3, 4));
    EXPECT_EQ(ReadFloats(s, "u_three", 3), std::vector<float>({1, 2, 3}));

    // vec2[4] given 5 floats: 3 items, the last the fifth value and a 0.
    const float five[] = {1, 2, 3, 4, 5};
    const float sevens[] = {7, 7, 7, 7, 7, 7, 7, 7};
    // Fills all four items first, so that the later read of item 3 can show that the shorter call
    // left it alone.
    EXPECT_TRUE(Shader_Set_Uniform_FA(pairs, 8, sevens));
    EXPECT_TRUE(Shader_Set_Uniform_FA(pairs, 5, five));
    EXPECT_EQ(ReadFloats(s, "u_pairs[2]", 2), std::vector<float>({5, 0}));
    EXPECT_EQ(ReadFloats(s, "u_pairs[3]", 2), std::vector<float>({7, 7}));

    // mat3[2] given 20 floats: 2 matrices; given 8: none.
    std::vector<float> twenty(20);
    for (int i = 0; i < 20; ++i) twenty[i] = static_cast<float>(i);
    // A mat3 takes 9 floats, so 20 hold two whole matrices and two left-over values, which are not
    // sent. The second matrix starts at float 9, hence 9.0 as its first entry.
    EXPECT_TRUE(Shader_Set_Uniform_FA(mats, 20, twenty.data()));
    EXPECT_EQ(ReadFloats(s, "u_mats[1]", 9)[0], 9.0f);
    const std::vector<float> ones(8, 1.0f);
    // Too few floats for one matrix still returns true, but the earlier 9.0 must remain.
    EXPECT_TRUE(Shader_Set_Uniform_FA(mats, 8, ones.data()));
    EXPECT_EQ(ReadFloats(s, "u_mats[1]", 9)[0], 9.0f);

    // A bad handle, or no active user shader, sends nothing.
    EXPECT_FALSE(Shader_Set_Uniform_F(-1, 1, 0, 0, 0, 0));
    // Handles run from 0 to uniformCount - 1, so this is the first one past the end.
    EXPECT_FALSE(Shader_Set_Uniform_F(s->uniformCount, 1, 0, 0, 0, 0));
    Shader_SetM(-1);
    Graphics::Flush();
    // The handle was good a moment ago. It is refused now because the Flush has left no user
    // shader active.
    EXPECT_FALSE(Shader_Set_Uniform_F(three, 1, 0, 0, 0, 0));
}

TEST_F(GLSLProgramTest, ProgramChangesWaitForTheNextFlushAndCostOneSwitch) {
    const int32_t index = Shader_Add(kVertex, kFragment, nullptr, nullptr, 0, nullptr);
    Shader_SetM(index);
    // The request is only noted here; the active shader stays at -1 until the Flush below.
    EXPECT_TRUE(g_ShaderDirtyM);
    EXPECT_EQ(g_ActiveUserShaderM, -1);
    Shader_SetM(-1);  // back to the current one: nothing pending
    EXPECT_FALSE(g_ShaderDirtyM);
    Shader_SetM(index);
    Graphics::Flush();
    EXPECT_EQ(g_ActiveUserShaderM, index);
    EXPECT_EQ(g_currentNativeShaderID, Shader_Get(index)->program);
    // A missing program makes no program current.
    Shader_SetM(9999);
    Graphics::Flush();
    EXPECT_EQ(g_ActiveUserShaderM, -1);
}

TEST_F(GLSLProgramTest, AFailingStageIsReportedWithItsLog) {
    // On failure Shader_Add hands over a text the caller must release with delete[]. The pointer
    // is set back to null after each case, so that an old message cannot pass for a new one.
    char* error = nullptr;
    bool fragmentFailed = false;
    EXPECT_EQ(Shader_Add(kVertex, "void main() { nonsense; }", &error, &fragmentFailed, 0, nullptr), -1);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(fragmentFailed);
    EXPECT_NE(std::string(error).find("nonsense"), std::string::npos) << error;
    delete[] error;
    error = nullptr;
    EXPECT_EQ(Shader_Add("void main() { nonsense; }", kFragment, &error, &fragmentFailed, 0, nullptr), -1);
    // The flag was still true from the case above, so false here must have been written by the
    // failing vertex stage.
    EXPECT_FALSE(fragmentFailed);
    delete[] error;
    error = nullptr;
    // Stages that compile but do not link: the flag is cleared.
    fragmentFailed = true;
    // Each stage is valid by itself, but v_other is a vec4 in one and a vec3 in the other, so the
    // error appears only at link time.
    const char* vs = "varying vec4 v_other; void main() { v_other = vec4(1.0); gl_Position = vec4(0.0); }";
    const char* fs = "precision mediump float; varying vec3 v_other; void main() { gl_FragColor = vec4(v_other, 1.0); }";
    EXPECT_EQ(Shader_Add(vs, fs, &error, &fragmentFailed, 0, nullptr), -1);
    EXPECT_FALSE(fragmentFailed);
    EXPECT_NE(error, nullptr);
    delete[] error;
    // Both output pointers may be null, even when the call fails.
    EXPECT_EQ(Shader_Add("", kFragment, nullptr, nullptr, 0, nullptr), -1);
}

TEST_F(GLSLProgramTest, ALostContextRebuildsEveryProgramFromItsSources) {
    GLSLShader* s = AddAndActivate();
    // The pointer s is kept across the release and the rebuild: the shader object stays where it
    // is and only its GL program goes and comes back.
    FreeShaderManagerResources();
    EXPECT_FALSE(s->HasProgram());
    InitShaderManagerResources();
    EXPECT_TRUE(s->HasProgram());
    // The built-in programs must return as well, not just the one added by the test.
    for (int32_t i = 0; i < kBuiltinProgramCount; ++i) EXPECT_TRUE(Shader_Get(g_BuiltinPrograms[i])->HasProgram());
}

}  // namespace
