// The shader manager: GLSL ES programs compiled and linked from source text,
// kept in one table with their uniforms, samplers and attributes reflected, and
// the lazy switch of the current program. Both the built-in programs and the
// game's shaders live in this table.
#pragma once

#include <cstdint>

struct GLSLSampler {
    char* name = nullptr;
    int32_t location = -1;
    int32_t stage = 0;
};

struct GLSLUniform {
    char* name = nullptr;
    int32_t location = -1;
    uint32_t type = 0x8B52;  // GL_FLOAT_VEC4
    int32_t components = 4;
    int32_t rows = 1;
    int32_t elements = 4;
    int32_t arraySize = 1;
};

// The built-in uniform locations, in this order.
enum eBuiltinUniform : int32_t {
    eU_Matrices,
    eU_BaseTexture,
    eU_LightingEnabled,
    eU_VSFogEnabled,
    eU_FogStart,
    eU_RcpFogRange,
    eU_PSFogEnabled,
    eU_FogColour,
    eU_AlphaTestEnabled,
    eU_AlphaRefValue,
    eU_LightAmbient,
    eU_LightDirDir,
    eU_LightDirColour,
    eU_LightPointPosRange,
    eU_LightPointColour,
    eU_MAX
};
extern const char* const g_BuiltinUniformNames[eU_MAX];

class GLSLShader {
public:
    GLSLShader() = default;
    ~GLSLShader();
    GLSLShader(const GLSLShader&) = delete;
    GLSLShader& operator=(const GLSLShader&) = delete;

    uint32_t vertexShader = 0xFFFFFFFFu;
    uint32_t fragmentShader = 0xFFFFFFFFu;
    uint32_t program = 0xFFFFFFFFu;
    char* vertexSource = nullptr;
    char* fragmentSource = nullptr;
    GLSLSampler* samplers = nullptr;
    int32_t samplerCount = 0;
    int32_t positionAttrib = -1, normalAttrib = -1, texcoordAttrib = -1, colourAttrib = -1;
    int32_t* attribLocations = nullptr;
    int32_t attribCount = 0;
    int32_t* attribUsages = nullptr;
    int32_t* attribUsageIndices = nullptr;
    int32_t uniformLocations[eU_MAX] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    GLSLUniform* uniforms = nullptr;
    int32_t uniformCount = 0;
    int32_t matrixSerial = -1;

    bool HasProgram() const { return program != 0xFFFFFFFFu && program != 0; }
    // Deletes the GL objects, keeping the sources for a rebuild.
    void DeleteGLObjects();
    void FreeAttribs();
};

struct ShaderTable {
    int32_t count = 0;
    GLSLShader** items = nullptr;
};
extern ShaderTable g_Shaders;
extern int32_t g_ActiveUserShaderM;
extern int32_t g_NextActiveUserShaderM;
extern bool g_ShaderDirtyM;
extern uint32_t g_currentNativeShaderID;

int32_t Shader_Add(const char* vertexSource, const char* fragmentSource, char** errorText, bool* failingStage,
                   int32_t attribCount, const char* const* attribNames);
GLSLShader* Shader_Setup(const char* vertexSource, const char* fragmentSource, char** errorText, bool* failingStage,
                         int32_t attribCount, const char* const* attribNames);
bool Shader_Build(GLSLShader* shader, char** errorText, bool* failingStage, int32_t attribCount,
                  const char* const* attribNames);
uint32_t LoadShader(uint32_t stage, const char* source, char** errorText);
void InitialiseUniforms(GLSLShader* shader);
void InitialisePreParsedAttribs(GLSLShader* shader, int32_t count, const char* const* names);
// The vertex-format usage of an attribute name (1 position, 2 colour, 3 normal,
// 4 texture coordinate and everything else).
int32_t AttributeUsageForName(const char* name);
GLSLShader* Shader_Get(int32_t index);
void BindShader(uint32_t program);
void Shader_SetM(int32_t index);
void Shader_Commit();
int32_t Shader_Get_Uniform_Handle(GLSLShader* shader, const char* name);
int32_t Shader_Get_Sampler_Index(GLSLShader* shader, const char* name);

// By handle, on the active user shader's program.
bool Shader_Set_Uniform_F(int32_t handle, int32_t count, double v0, double v1, double v2, double v3);
bool Shader_Set_Uniform_I(int32_t handle, int32_t count, double v0, double v1, double v2, double v3);
bool Shader_Set_Uniform_B(int32_t handle, int32_t count, double v0, double v1, double v2, double v3);
bool Shader_Set_Uniform_FA(int32_t handle, int32_t count, const float* values);
bool Shader_Set_Uniform_IA(int32_t handle, int32_t count, const int32_t* values);
bool Shader_Set_Uniform_Matrix_N(int32_t handle, int32_t count, const float* values);
// By location, on the current program.
void Shader_Set_Uniform_F(int32_t location, int32_t components, int32_t count, const float* values);
void Shader_Set_Uniform_I(int32_t location, int32_t components, int32_t count, const int32_t* values);
void Shader_Set_Uniform_Matrix(int32_t location, int32_t rows, int32_t count, const float* values);

void InitShaderManagerResources();
void FreeShaderManagerResources();
void DeleteShaderManagerResources();
