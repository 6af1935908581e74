// Shaders: what the error report reads about a failed compilation.
#pragma once

// Set by shader compilation before it reports a compile error: the failing
// shader's name and whether the failing stage is the fragment shader.
extern const char* g_ShaderErrorName;
extern bool g_ShaderVorP;

// Registers the shader built-ins through Function_Add.
void InitShaderFunctions();
