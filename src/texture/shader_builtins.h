// The shader built-ins: selecting user shaders, finding their uniforms and
// samplers, setting uniform values and binding textures to sampler stages.
#pragma once

#include "core/value.h"

class CInstance;

// Registers the shader family through Function_Add.
void InitShaderFunctions();

#define VQ_SHADER_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
VQ_SHADER_BUILTIN(F_Shader_Set);
VQ_SHADER_BUILTIN(F_Shader_Get_Name);
VQ_SHADER_BUILTIN(F_Shader_Reset);
VQ_SHADER_BUILTIN(F_Shader_Current);
VQ_SHADER_BUILTIN(F_Shader_Get_Uniform);
VQ_SHADER_BUILTIN(F_Shader_Get_Sampler_Index);
VQ_SHADER_BUILTIN(F_Shader_Set_Uniform_I);
VQ_SHADER_BUILTIN(F_Shader_Set_Uniform_I_Array);
VQ_SHADER_BUILTIN(F_Shader_Set_Uniform_F);
VQ_SHADER_BUILTIN(F_Shader_Set_Uniform_F_Array);
VQ_SHADER_BUILTIN(F_Shader_Set_Uniform_F_Buffer);
VQ_SHADER_BUILTIN(F_Shader_Set_Uniform_Matrix);
VQ_SHADER_BUILTIN(F_Shader_Set_Uniform_Matrix_Array);
VQ_SHADER_BUILTIN(F_Shader_Is_Compiled);
VQ_SHADER_BUILTIN(F_Shaders_Are_Supported);
VQ_SHADER_BUILTIN(F_Texture_Set_Stage);
VQ_SHADER_BUILTIN(F_Texture_Get_Texel_Width);
VQ_SHADER_BUILTIN(F_Texture_Get_Texel_Height);
#undef VQ_SHADER_BUILTIN
