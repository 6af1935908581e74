/*
 * Turns script calls on shaders and texture stages into calls on the shader table, the uniform
 * uploads and the graphics device. Handlers read their arguments from the RValue array, check them
 * and pass on plain numbers or flat vectors of int or float. The uniform setters go through
 * PrepareUniformUpload before sending a value, so a pending shader request is in force by then.
 * The texture handlers share ResolveTexture, which maps a script number to an entry of
 * tex_textures. InitShaderFunctions ties the handlers to their script names.
 */
#include "texture/shader_builtins.h"

#include "core/arguments.h"
#include "core/array.h"
#include "core/builtin_args.h"
#include "core/error.h"
#include "core/ref_names.h"
#include "core/ref_string.h"
#include "graphics/device.h"
#include "graphics/glsl_programs.h"
#include "graphics/matrices.h"
#include "graphics/texture_hooks.h"
#include "graphics/vertex_batch.h"
#include "io/buffer_table.h"
#include "texture/shader.h"
#include "texture/texture_table.h"
#include "vm/function_registry.h"

#include <vector>

namespace {

// Gives ZZGetRef the shader count as the limit and no table of entries; handlers that need the
// record pass the index on to GetShader.
int32_t ShaderArg(RValue* args, int index) {
    return ZZGetRef(args, index, REFID_SHADER, g_ShaderTotal, static_cast<void* const*>(nullptr), false, false);
}

// Every uniform setter draws what is batched and applies a pending shader first.
void PrepareUniformUpload() {
    // The order matters: batched vertices belong to the shader and uniform values in force until
    // now, so they are drawn before the switch. The pending shader comes next because GL writes
    // uniforms into the program in use.
    Graphics::Flush();
    Shader_ApplyPending();
}

// The array argument of an array setter, or null after "Illegal argument type".
RefDynamicArrayOfRValue* ArrayArg(RValue* args, int index) {
    // A value of array kind may still have no array behind it, so the pointer is tested as well.
    // Callers stop on null, the error being reported already.
    if (KindOf(args[index]) != VALUE_ARRAY || args[index].pRefArray == nullptr) {
        ZZError("Illegal argument type");
        return nullptr;
    }
    return args[index].pRefArray;
}

// Sends up to four numbers to one uniform. The handle is argument 0, so a call with a handle and
// two values has argc 3, count 2 and sends {a, b, 0, 0}; arguments past the fourth value are not
// read.
void SetFour(RValue* args, int argc, bool integer) {
    PrepareUniformUpload();
    const int count = argc - 1;
    double v[4] = {0, 0, 0, 0};
    for (int i = 0; i < count && i < 4; ++i) v[i] = ZZGetReal(args, i + 1);
    // With no arguments the handle falls back to -1; count is then -1 too, and the loop above
    // reads nothing.
    const int32_t handle = argc > 0 ? ZZGetInt32(args, 0) : -1;
    if (integer)
        Shader_Set_Uniform_I(handle, count, v[0], v[1], v[2], v[3]);
    else
        Shader_Set_Uniform_F(handle, count, v[0], v[1], v[2], v[3]);
}

// The texture id a texture argument names: an existing id, else -1 (a value of
// -1 or below the table's size: the blank texture), else the texture of a
// page entry at that address. `found` says whether anything was named at all.
int32_t ResolveTexture(int64_t value, bool* blank) {
    *blank = false;
    // The range test comes before the cast, which would drop the high bits: 4294967301 would
    // otherwise be taken for texture 5.
    if (value >= INT32_MIN && value <= INT32_MAX &&
        GR_Texture_Exists(static_cast<int32_t>(value), false, false, false, false))
        return static_cast<int32_t>(value);
    // Reached when the number names no existing texture. With tex_numb at 10, a 7 whose texture is
    // gone gives blank, and so does a negative number.
    if (value == -1 || value < tex_numb) {
        *blank = true;
        return -1;
    }
    // A larger number is tried as the address of a page entry, whose own texture must exist too.
    // If that fails the result is -1 with blank still false, which tells F_Texture_Set_Stage to
    // leave the stage alone.
    const ZZTPageEntry* entry = GR_Texture_Find_Entry(value);
    if (entry != nullptr && GR_Texture_Exists(entry->texture, false, false, false, false)) return entry->texture;
    return -1;
}

// Shared by the width and height built-ins. When no texture is found it returns 1.0, and the blank
// case is treated the same way.
double TexelSize(RValue* args, int argc, bool width) {
    FixedArgs<1> a(args, argc);
    bool blank = false;
    const int32_t id = ResolveTexture(ZZGetPtrOrInt(a.get(), 0), &blank);
    if (id < 0) return 1.0;
    const RTexture* t = tex_textures[id];
    return width ? t->texelWidth : t->texelHeight;
}

// The array argument of an array upload and its length, with the upload
// prepared; null after reporting when there is no array or it is empty.
RefDynamicArrayOfRValue* UniformArray(RValue* args, int32_t* length) {
    // The argument's type is checked before anything is drawn, but the length afterwards, so an
    // empty array has already flushed the batch and applied the pending shader when the error is
    // reported.
    RefDynamicArrayOfRValue* array = ArrayArg(args, 1);
    if (array == nullptr) return nullptr;
    PrepareUniformUpload();
    *length = Array_GetLength(array);
    if (*length <= 0) {
        ZZError("Illegal array count");
        return nullptr;
    }
    return array;
}

}  // namespace

void F_Shader_Set(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    // -1 is allowed: the range is checked by the selection itself.
    ZZVQL_shader_set(
        ZZGetRef(a.get(), 0, REFID_SHADER, g_ShaderTotal, static_cast<void* const*>(nullptr), true, false));
}

void F_Shader_Get_Name(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    ZZCreateString(&result, Shader_Name(ShaderArg(a.get(), 0)));
}

void F_Shader_Reset(RValue&, CInstance*, CInstance*, int, RValue*) { Shader_Reset(); }

// Reports the requested shader rather than g_ActiveUserShader, so a request still waiting to be
// applied counts. The kind of the result differs: real -1 for the built-in programs, a shader
// reference otherwise.
void F_Shader_Current(RValue& result, CInstance*, CInstance*, int, RValue*) {
    if (g_NextActiveUserShader == nullptr) {
        RValue_SetReal(result, -1.0);
        return;
    }
    result.v64 = MakeRef(REFID_SHADER, g_NextActiveUserShader->index);
    result.flags = 0;
    result.kind = VALUE_REF;
}

// The handle goes back to the script as a real, and the setters read it again as argument 0.
void F_Shader_Get_Uniform(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    Shader* s = GetShader(ShaderArg(a.get(), 0));
    const char* name = ZZGetString(a.get(), 1);
    RValue_SetReal(result, Shader_Get_Uniform_Handle(s, name));
}

void F_Shader_Get_Sampler_Index(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    Shader* s = GetShader(ShaderArg(a.get(), 0));
    const char* name = ZZGetString(a.get(), 1);
    RValue_SetReal(result, Shader_Get_Sampler_Index(s, name));
}

void F_Shader_Set_Uniform_I(RValue&, CInstance*, CInstance*, int argc, RValue* args) { SetFour(args, argc, true); }

void F_Shader_Set_Uniform_F(RValue&, CInstance*, CInstance*, int argc, RValue* args) { SetFour(args, argc, false); }

// The array holds RValues, so its elements are converted one by one into a packed int vector that
// the upload can read directly.
void F_Shader_Set_Uniform_I_Array(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    int32_t length = 0;
    RefDynamicArrayOfRValue* array = UniformArray(a.get(), &length);
    if (array == nullptr) return;
    std::vector<int32_t> values(static_cast<size_t>(length));
    for (int32_t i = 0; i < length; ++i) values[static_cast<size_t>(i)] = ZZGetInt32(array->m_Array, i);
    Shader_Set_Uniform_IA(ZZGetInt32(a.get(), 0), length, values.data());
}

void F_Shader_Set_Uniform_F_Array(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    int32_t length = 0;
    RefDynamicArrayOfRValue* array = UniformArray(a.get(), &length);
    if (array == nullptr) return;
    // Four zeros after the values complete a partial last item.
    std::vector<float> values(static_cast<size_t>(length) + 4, 0.0f);
    // The padding is not counted in the length passed on: six values make a vector of ten floats,
    // but length stays 6. For a four-float uniform the second item is then values 5 and 6 followed
    // by two zeros.
    for (int32_t i = 0; i < length; ++i) values[static_cast<size_t>(i)] = ZZGetFloat(array->m_Array, i);
    Shader_Set_Uniform_FA(ZZGetInt32(a.get(), 0), length, values.data());
}

// Uploads floats straight from a buffer, with the offset in bytes and the count in floats. The
// checks all come before PrepareUniformUpload, so a refused call leaves the batch and the shader
// request untouched.
void F_Shader_Set_Uniform_F_Buffer(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<4> a(args, argc);
    RValue* v = a.get();
    const int32_t handle = ZZGetInt32(v, 0);
    const int32_t bufferIndex =
        ZZGetRef(v, 1, REFID_BUFFER, g_BufferCount, static_cast<void* const*>(nullptr), true, false);
    const int32_t offset = ZZGetInt32(v, 2);
    const int32_t count = ZZGetInt32(v, 3);
    IBuffer* buffer = GetIBuffer(bufferIndex);
    if (buffer == nullptr) {
        ZZError("Illegal Buffer Index %d", bufferIndex);
        return;
    }
    if (offset < 0) {
        ZZError("Illegal Buffer Offset %d", offset);
        return;
    }
    // The end is computed in 64 bits so that a huge count cannot wrap. Offset 8 with count 4 ends
    // at 8 + 16 = 24, which fits a buffer of 24 bytes but not one of 23.
    if (count <= 0 || static_cast<int64_t>(offset) + 4 * static_cast<int64_t>(count) > buffer->m_Size) {
        ZZError("Illegal Buffer Count %d. Trying to read outside of the buffer.", count);
        return;
    }
    PrepareUniformUpload();
    std::vector<float> values(static_cast<size_t>(count) + 4, 0.0f);
    for (int32_t i = 0; i < count; ++i) {
        RValue r{};
        // Peek hands the 32-bit float back as a double in r.val; narrowing it again loses nothing.
        buffer->Peek(offset + 4 * i, eBuffer_F32, &r);
        values[static_cast<size_t>(i)] = static_cast<float>(r.val);
    }
    Shader_Set_Uniform_FA(handle, count, values.data());
}

// The script passes just the handle: the matrix sent is the world matrix current at the time of
// the call.
void F_Shader_Set_Uniform_Matrix(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    PrepareUniformUpload();
    float world[16];
    Graphics::GetMatrix(eMatrix_World, world);
    Shader_Set_Uniform_Matrix_N(ZZGetInt32(a.get(), 0), 1, world);
}

void F_Shader_Set_Uniform_Matrix_Array(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    RefDynamicArrayOfRValue* array = ArrayArg(a.get(), 1);
    if (array == nullptr) return;
    PrepareUniformUpload();
    const int32_t length = Array_GetLength(array);
    if (length < 16) {
        ZZError("Illegal array count");
        return;
    }
    // Whole matrices are sent and leftover numbers dropped: 35 elements give 2 matrices, so 32
    // floats are read and 3 ignored. The check above ensures at least one.
    const int32_t matrices = length / 16;
    std::vector<float> values(static_cast<size_t>(matrices) * 16);
    for (size_t i = 0; i < values.size(); ++i) values[i] = ZZGetFloat(array->m_Array, static_cast<int>(i));
    Shader_Set_Uniform_Matrix_N(ZZGetInt32(a.get(), 0), matrices, values.data());
}

// Relies on the rule that errorText is null for a shader that compiled. An index without a shader
// gives 0 as well.
void F_Shader_Is_Compiled(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> a(args, argc);
    const Shader* s = GetShader(ShaderArg(a.get(), 0));
    RValue_SetReal(result, s != nullptr && s->errorText == nullptr ? 1.0 : 0.0);
}

void F_Shaders_Are_Supported(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_SetReal(result, Graphics::ShadersSupported() ? 1.0 : 0.0);
}

void F_Texture_Set_Stage(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> a(args, argc);
    RValue* v = a.get();
    // The kind is tested on the raw value, before ZZGetPtrOrInt turns it into a plain number and
    // the difference is lost.
    if (KindOf(v[1]) == VALUE_REF) {
        ZZError("texture_set_stage argument 2 incorrect type (ref) expecting a Number or Pointer");
        return;
    }
    const int32_t stage = ZZGetInt32(v, 0);
    const int64_t value = ZZGetPtrOrInt(v, 1);
    // Vertices already batched were meant for the texture now on the stage, so they are drawn
    // before it changes.
    Graphics::Flush();
    bool blank = false;
    const int32_t id = ResolveTexture(value, &blank);
    // Three outcomes: a found texture is bound, a blank result clears the stage with null, and a
    // number that names nothing leaves the stage as it was.
    if (id >= 0)
        Graphics::SetTexture(stage, tex_textures[id]->texture);
    else if (blank)
        Graphics::SetTexture(stage, nullptr);
}

void F_Texture_Get_Texel_Width(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(result, TexelSize(args, argc, true));
}

void F_Texture_Get_Texel_Height(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(result, TexelSize(args, argc, false));
}

void InitShaderFunctions() {
    struct Entry {
        const char* name;
        PFUNC_BUILTIN handler;
        int count;
    };
    // The last column is the argument count given to Function_Add. The two entries with -1 take a
    // varying number of values, which is why SetFour works from argc.
    static const Entry kTable[] = {
        {"shader_set", F_Shader_Set, 1},
        {"shader_get_name", F_Shader_Get_Name, 1},
        {"shader_reset", F_Shader_Reset, 1},
        {"shader_current", F_Shader_Current, 0},
        {"shader_get_uniform", F_Shader_Get_Uniform, 2},
        {"shader_get_sampler_index", F_Shader_Get_Sampler_Index, 2},
        {"shader_set_uniform_i", F_Shader_Set_Uniform_I, -1},
        {"shader_set_uniform_i_array", F_Shader_Set_Uniform_I_Array, 2},
        {"shader_set_uniform_f", F_Shader_Set_Uniform_F, -1},
        {"shader_set_uniform_f_array", F_Shader_Set_Uniform_F_Array, 2},
        {"shader_set_uniform_f_buffer", F_Shader_Set_Uniform_F_Buffer, 4},
        {"shader_set_uniform_matrix", F_Shader_Set_Uniform_Matrix, 1},
        {"shader_set_uniform_matrix_array", F_Shader_Set_Uniform_Matrix_Array, 2},
        {"shader_is_compiled", F_Shader_Is_Compiled, 1},
        {"shaders_are_supported", F_Shaders_Are_Supported, 0},
        {"texture_set_stage", F_Texture_Set_Stage, 2},
        {"texture_get_texel_width", F_Texture_Get_Texel_Width, 1},
        {"texture_get_texel_height", F_Texture_Get_Texel_Height, 1},
    };
    for (const Entry& e : kTable) Function_Add(e.name, e.handler, e.count, false);
}
