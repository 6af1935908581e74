// The shader built-ins from a script's side, on a headless GL context.
#include "texture/shader_fixture.h"

#include "core/array.h"
#include "core/builtin_call.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "io/buffer_table.h"
#include "texture/shader_builtins.h"
#include "vm/function_registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

RValue Num(double v) {
    RValue r{};
    r.val = v;
    r.kind = VALUE_REAL;
    return r;
}
// The string is allocated, so the caller releases it with FREE_RValue once the built-in has
// returned.
RValue Text(const std::string& text) {
    RValue r{};
    ZZCreateString(&r, text.c_str());
    return r;
}
RValue Ref(uint32_t type, int32_t index) {
    RValue r{};
    r.v64 = MakeRef(type, index);
    r.kind = VALUE_REF;
    return r;
}
// A new script array of numbers; the test frees it with FREE_RValue.
RValue NumArray(size_t count, double first = 0.0) {
    RValue a{};
    a.pRefArray = ARRAY_RefAlloc();
    a.kind = VALUE_ARRAY;
    // Filling from the top index down makes the first write reach the full length. The signed
    // counter lets the loop end at -1, and a count of 0 leaves an empty array, which the argument
    // checks rely on.
    for (int i = static_cast<int>(count) - 1; i >= 0; --i) {
        RValue n = Num(first + i);
        SET_RValue_Array(&a, &n, nullptr, i);
    }
    return a;
}
double Real(PFUNC_BUILTIN handler, std::vector<RValue> args = {}) { return CallReal(handler, std::move(args)); }
// Runs a built-in for its error alone. The old message is cleared first, so an empty result means
// that this call raised nothing, and the returned value is freed because it may hold a string or
// array.
std::string ErrorOf(PFUNC_BUILTIN handler, std::vector<RValue> args) {
    CaughtError().clear();
    RValue r = CallBuiltin(handler, std::move(args));
    FREE_RValue(&r);
    return CaughtError();
}

// A shader whose colour is its uniform u_value (of the given GLSL type) spread
// over red, green, blue, alpha.
std::string ValueFragment(const std::string& type, const std::string& colour) {
    return shader_src::Fragment("uniform " + type + " u_value;\n", colour);
}

class ShaderBuiltinsTest : public ShaderPixelTest {
protected:
    // Loads the shaders and selects the first through shader_set.
    void LoadAndSet(const std::vector<std::optional<vqgame::ShaderSpec>>& slots) {
        // A failed ASSERT returns from this helper only; the test that called it carries on.
        ASSERT_TRUE(Load(slots));
        CallBuiltin(F_Shader_Set, {Ref(REFID_SHADER, 0)});
        ASSERT_EQ(CaughtError(), "");
    }
    // Looks a uniform up the way a script does. The handle comes back as a real and is passed to
    // the setters as a number again.
    int32_t Uniform(int32_t shader, const char* name) {
        RValue n = Text(name);
        const double h = Real(F_Shader_Get_Uniform, {Ref(REFID_SHADER, shader), n});
        FREE_RValue(&n);
        return static_cast<int32_t>(h);
    }
    // The centre pixel after drawing with the active shader.
    uint32_t Drawn() {
        // Each call draws anew and then reads the pixel back. The failure messages use Centre()
        // directly, which reads the same pixel without another draw.
        TexturedQuad(nullptr);
        return Centre();
    }
};

}  // namespace

TEST(ShaderRegistration, TheFamilyIsRegisteredWithItsArgumentCounts) {
    // The registry is finalised before and after the test, so functions of other tests do not
    // affect the ids and these do not stay behind.
    FINALIZE_Code_Function();
    InitShaderFunctions();
    // The order of this table is part of the check, because ids must rise from one row to the
    // next. A count of -1 marks the setters that take a varying number of values.
    const std::pair<const char*, int> expected[] = {
        {"shader_set", 1},
        {"shader_get_name", 1},
        {"shader_reset", 1},
        {"shader_current", 0},
        {"shader_get_uniform", 2},
        {"shader_get_sampler_index", 2},
        {"shader_set_uniform_i", -1},
        {"shader_set_uniform_i_array", 2},
        {"shader_set_uniform_f", -1},
        {"shader_set_uniform_f_array", 2},
        {"shader_set_uniform_f_buffer", 4},
        {"shader_set_uniform_matrix", 1},
        {"shader_set_uniform_matrix_array", 2},
        {"shader_is_compiled", 1},
        {"shaders_are_supported", 0},
        {"texture_set_stage", 2},
        {"texture_get_texel_width", 1},
        {"texture_get_texel_height", 1},
    };
    int previous = -1;
    for (const auto& [name, count] : expected) {
        const int id = Code_Function_Find_BuiltIn(name);
        // The id is used for the lookup below, so a missing name has to stop the test here.
        ASSERT_GE(id, 0) << name;
        EXPECT_GT(id, previous) << name << " out of order";
        previous = id;
        const char* n = nullptr;
        PFUNC_BUILTIN routine = nullptr;
        int argc = 0;
        Code_Function_GET_the_function(id, &n, &routine, &argc);
        EXPECT_EQ(argc, count) << name;
        EXPECT_NE(routine, nullptr) << name;
    }
    FINALIZE_Code_Function();
}

TEST_F(ShaderBuiltinsTest, SelectionQueriesAndNames) {
    // The empty slot keeps its place, so the broken shader has index 2 and the indices in use are
    // 0 and 2.
    ASSERT_TRUE(Load({Spec("sh_a", ValueFragment("vec4", "u_value")), std::nullopt,
                      Spec("sh_broken", "void main() { oops }\n")}));
    // With nothing selected the answer is the plain number -1; once a shader is set it is a
    // reference that holds both type and index.
    EXPECT_EQ(Real(F_Shader_Current), -1.0);
    CallBuiltin(F_Shader_Set, {Ref(REFID_SHADER, 0)});
    const RValue current = CallBuiltin(F_Shader_Current, {});
    EXPECT_EQ(KindOf(current), static_cast<uint32_t>(VALUE_REF));
    EXPECT_EQ(current.v64, MakeRef(REFID_SHADER, 0));
    CallBuiltin(F_Shader_Reset, {});
    EXPECT_EQ(Real(F_Shader_Current), -1.0);
    EXPECT_EQ(g_ActiveUserShader, nullptr);

    // The name belongs to the slot and does not depend on the shader having compiled.
    RValue name = CallBuiltin(F_Shader_Get_Name, {Ref(REFID_SHADER, 2)});
    ASSERT_EQ(KindOf(name), static_cast<uint32_t>(VALUE_STRING));
    EXPECT_STREQ(name.pRefString->Get(), "sh_broken");
    FREE_RValue(&name);
    EXPECT_EQ(Real(F_Shader_Is_Compiled, {Ref(REFID_SHADER, 0)}), 1.0);
    EXPECT_EQ(Real(F_Shader_Is_Compiled, {Ref(REFID_SHADER, 2)}), 0.0);
    EXPECT_EQ(Real(F_Shaders_Are_Supported), 1.0);
    // A broken shader selects no program: drawing keeps the built-in programs.
    CallBuiltin(F_Shader_Set, {Ref(REFID_SHADER, 2)});
    EXPECT_EQ(g_ActiveUserShaderM, -1);
    // Three slots were loaded, so 3 is the first index past the end. -1 is not an error: it
    // deselects, which leaves no next shader.
    EXPECT_EQ(ErrorOf(F_Shader_Set, {Num(3)}), "Illegal shader handle");
    EXPECT_EQ(ErrorOf(F_Shader_Set, {Num(-1)}), "");
    EXPECT_EQ(g_NextActiveUserShader, nullptr);
    EXPECT_NE(ErrorOf(F_Shader_Is_Compiled, {Num(7)}), "");
    // Index 0 is a valid shader, so it is the reference's type that has to be refused.
    EXPECT_NE(ErrorOf(F_Shader_Get_Name, {Ref(REFID_SURFACE, 0)}), "");
}

TEST_F(ShaderBuiltinsTest, ScalarSettersSendOnlyTheUniformsComponents) {
    LoadAndSet({Spec("sh_vec2", ValueFragment("vec2", "vec4(u_value, 0.0, 1.0)")),
                Spec("sh_ivec3", ValueFragment("ivec3", "vec4(vec3(u_value) / 4.0, 1.0)"))});
    const int32_t vec2 = Uniform(0, "u_value");
    ASSERT_GE(vec2, 0);
    // Three values for a vec2: the first two are sent.
    CallBuiltin(F_Shader_Set_Uniform_F, {Num(vec2), Num(1.0), Num(0.5), Num(0.25)});
    // Pixels read as alpha, blue, green, red from the top byte down. The values 1.0 and 0.5 give
    // red 0xFF and green 0x80, and the shader supplies blue 0 and alpha 1.
    EXPECT_TRUE(Near(Drawn(), 0xFF0080FFu)) << std::hex << Centre();

    // The second shader is selected before its uniform is set, since uniform values go to the
    // program in use.
    CallBuiltin(F_Shader_Set, {Ref(REFID_SHADER, 1)});
    const int32_t ivec3 = Uniform(1, "u_value");
    // The shader divides by 4, so 2 gives half green and 0 no blue, while the first value reaches
    // full red. The fourth value has no component in an ivec3 and is left out.
    CallBuiltin(F_Shader_Set_Uniform_I, {Num(ivec3), Num(4.9), Num(2), Num(0), Num(3)});
    EXPECT_TRUE(Near(Drawn(), 0xFF0080FFu)) << std::hex << Centre();
    // A bad handle sets nothing and raises nothing.
    EXPECT_EQ(ErrorOf(F_Shader_Set_Uniform_I, {Num(99), Num(1)}), "");
    // A uniform keeps its value in the program until it is set again, so an ignored call shows up
    // as an unchanged colour.
    EXPECT_TRUE(Near(Drawn(), 0xFF0080FFu));
}

TEST_F(ShaderBuiltinsTest, ArraySettersCheckTheirArguments) {
    LoadAndSet({Spec("sh_arr", ValueFragment("vec2", "vec4(u_value, 0.0, 1.0)"))});
    RValue empty = NumArray(0);
    // One value short of the 16 that a matrix needs.
    RValue few = NumArray(15);
    struct Case {
        PFUNC_BUILTIN handler;
        RValue array;
        const char* message;
    };
    // The checks on type and count come down to the message alone, so a plain handle of 0 is
    // enough. The float and integer setters refuse an empty array, the matrix setter anything
    // below one full matrix.
    const Case cases[] = {
        {F_Shader_Set_Uniform_F_Array, Num(3), "Illegal argument type"},
        {F_Shader_Set_Uniform_I_Array, Num(3), "Illegal argument type"},
        {F_Shader_Set_Uniform_Matrix_Array, Num(3), "Illegal argument type"},
        {F_Shader_Set_Uniform_F_Array, empty, "Illegal array count"},
        {F_Shader_Set_Uniform_I_Array, empty, "Illegal array count"},
        {F_Shader_Set_Uniform_Matrix_Array, few, "Illegal array count"},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.handler, {Num(0), c.array}), c.message);
    // The cases above use these arrays, so they are released only after the loop.
    FREE_RValue(&empty);
    FREE_RValue(&few);

    // A float array into the vec2.
    RValue values = NumArray(2, 0.0);  // 0, 1
    CallBuiltin(F_Shader_Set_Uniform_F_Array, {Num(Uniform(0, "u_value")), values});
    // The array's 0 and 1 become red and green, which gives pure green.
    EXPECT_TRUE(Near(Drawn(), 0xFF00FF00u)) << std::hex << Centre();
    FREE_RValue(&values);
}

TEST_F(ShaderBuiltinsTest, MatrixSettersSendWholeMatrices) {
    // The colour is the matrix's third column (the values 8, 9, 10 scaled down).
    LoadAndSet({Spec("sh_mat", ValueFragment("mat4", "vec4(u_value[2].xyz / 16.0, 1.0)"))});
    const int32_t handle = Uniform(0, "u_value");
    RValue twenty = NumArray(20, 0.0);  // 0 .. 19: one matrix of 0 .. 15
    // Values left over after the last whole matrix are dropped without an error. Array order is
    // column order, so elements 8 to 10 land in u_value[2]; a transposed upload would put 2, 6 and
    // 10 there.
    EXPECT_EQ(ErrorOf(F_Shader_Set_Uniform_Matrix_Array, {Num(handle), twenty}), "");
    FREE_RValue(&twenty);
    // (8, 9, 10) / 16 = 0.5, 0.5625, 0.625
    EXPECT_TRUE(Near(Drawn(), 0xFF9F8F80u)) << std::hex << Centre();

    // The world matrix: identity has 1 on the third column's third row.
    Graphics::SetMatrix(eMatrix_World, zzMatrix::Identity().m);
    // This setter takes no matrix from the script: it sends the current world matrix, which is why
    // SetMatrix has to come first.
    CallBuiltin(F_Shader_Set_Uniform_Matrix, {Num(handle)});
    // The column is (0, 0, 1), so only blue is lit: 1 / 16 of 255 is about 16, or 0x10.
    EXPECT_TRUE(Near(Drawn(), 0xFF100000u)) << std::hex << Centre();
}

TEST_F(ShaderBuiltinsTest, BufferSetterReadsFloatsInsideTheBuffer) {
    LoadAndSet({Spec("sh_buf", ValueFragment("vec4", "u_value"))});
    const int32_t handle = Uniform(0, "u_value");
    // Four floats from byte 8 end at byte 24. That is 4 bytes past the end of the small buffer and
    // exactly the end of the big one, so the pair tests both sides of the limit.
    const int small = CreateBuffer(20, eBuffer_Format_Fixed, 1);
    const int big = CreateBuffer(24, eBuffer_Format_Fixed, 1);
    // The two leading 9s would saturate red and green if the offset were ignored or counted in
    // floats from the start.
    const float floats[6] = {9, 9, 1.0f, 0.5f, 0.0f, 1.0f};
    std::memcpy(GetIBuffer(big)->m_pData, floats, sizeof floats);
    struct Case {
        int buffer, offset, count;
        std::string message;
    };
    // A count of 0 is refused with the same message as a read past the end, and a negative offset
    // has its own. Index big + 5 names no buffer.
    const Case cases[] = {
        {small, 8, 4, "Illegal Buffer Count 4. Trying to read outside of the buffer."},
        {big, 8, 0, "Illegal Buffer Count 0. Trying to read outside of the buffer."},
        {big, -4, 1, "Illegal Buffer Offset -4"},
        {big + 5, 0, 1, "Illegal Buffer Index " + std::to_string(big + 5)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf(F_Shader_Set_Uniform_F_Buffer,
                          {Num(handle), Ref(REFID_BUFFER, c.buffer), Num(c.offset), Num(c.count)}),
                  c.message);
    EXPECT_EQ(ErrorOf(F_Shader_Set_Uniform_F_Buffer, {Num(handle), Ref(REFID_BUFFER, big), Num(8), Num(4)}), "");
    EXPECT_TRUE(Near(Drawn(), 0xFF0080FFu)) << std::hex << Centre();
    // The read goes by the offset argument and leaves the buffer's own position where it was.
    EXPECT_EQ(GetIBuffer(big)->m_Position, 0);
    FreeIBuffer(small);
    FreeIBuffer(big);
}

TEST_F(ShaderBuiltinsTest, TextureStagesAndTexelSizes) {
    // The base texture takes stage 0 and the other sampler stage 1.
    const std::string two = shader_src::Fragment("uniform sampler2D vq_BaseTexture;\nuniform sampler2D u_mask;\n",
                                                 "texture2D(u_mask, v_uv) * texture2D(vq_BaseTexture, v_uv)");
    LoadAndSet({Spec("sh_two", two)});
    RValue name = Text("u_mask");
    // The index is the stage itself, so the 1 returned here is the number that texture_set_stage
    // takes below.
    EXPECT_EQ(Real(F_Shader_Get_Sampler_Index, {Ref(REFID_SHADER, 0), name}), 1.0);
    FREE_RValue(&name);
    const int32_t green = SolidTexture(256, 2, 0xFF00FF00u);
    CallBuiltin(F_Texture_Set_Stage, {Num(1), Num(green)});
    TexturedQuad(nullptr);  // the blank (white) texture on stage 0
    // The shader multiplies both samples, so white times green shows that the mask reached its
    // stage; a white mask would give white.
    EXPECT_EQ(Centre(), 0xFF00FF00u);
    EXPECT_EQ(ErrorOf(F_Texture_Set_Stage, {Num(1), Ref(REFID_SURFACE, 0)}),
              "texture_set_stage argument 2 incorrect type (ref) expecting a Number or Pointer");

    // A texel's size is one over the texture's: 1 / 256 across and 1 / 2 down. An id that names no
    // texture answers 1.
    EXPECT_EQ(Real(F_Texture_Get_Texel_Width, {Num(green)}), 0.00390625);
    EXPECT_EQ(Real(F_Texture_Get_Texel_Height, {Num(green)}), 0.5);
    EXPECT_EQ(Real(F_Texture_Get_Texel_Width, {Num(-1)}), 1.0);
    // A page entry names its texture.
    ZZTPageEntry entry{0, 0, 2, 2, 0, 0, 2, 2, 2, 2, static_cast<int16_t>(green)};
    // A pointer is accepted as a texture only while its entry is registered.
    GR_Texture_Register_Entry(&entry);
    RValue pointer{};
    pointer.ptr = &entry;
    pointer.kind = VALUE_PTR;
    // The answer comes from the 256-pixel page the entry names, not from the entry's own 2 x 2
    // area, which would give 0.5.
    EXPECT_EQ(Real(F_Texture_Get_Texel_Width, {pointer}), 0.00390625);
    // The entry lives on the stack, so it has to leave the table before the test returns.
    GR_Texture_Unregister_Entry(&entry);
}
