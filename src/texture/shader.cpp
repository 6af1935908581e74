#include "texture/shader.h"

const char* g_ShaderErrorName = nullptr;
bool g_ShaderVorP = false;

// The shader built-ins arrive with shaders; until then the family registers none.
void InitShaderFunctions() {}
