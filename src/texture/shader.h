// The game's own shaders: the records read from the shader chunk, compiled
// through the shader manager (graphics/glsl_programs.h), the engine uniforms
// looked up for each, and which user shader drawing uses.
#pragma once

#include <cstdint>
#include <vector>

class GLSLShader;

// Set by shader compilation before it reports a compile error: the failing
// shader's name and whether the failing stage is the fragment shader.
extern const char* g_ShaderErrorName;
extern bool g_ShaderVorP;

// The engine uniforms a user shader may declare, after its base-texture stage.
enum eShaderHandle : int32_t {
    eSH_Matrices,
    eSH_LightsDirection,
    eSH_LightsPosRange,
    eSH_LightsColour,
    eSH_AmbientColour,
    eSH_LightingEnabled,
    eSH_VSFogEnabled,
    eSH_PSFogEnabled,
    eSH_FogStart,
    eSH_RcpFogRange,
    eSH_FogColour,
    eSH_AlphaTestEnabled,
    eSH_AlphaRefValue,
    eSH_MAX
};
extern const char* const g_ShaderHandleNames[eSH_MAX];

// One shader of the game. The texts point into the game data image; the
// attribute-name array and the error text are the record's own.
struct Shader {
    Shader() = default;
    ~Shader();
    Shader(const Shader&) = delete;
    Shader& operator=(const Shader&) = delete;

    int32_t index = -1;
    const char* name = nullptr;
    int32_t type = 0;
    // GLSL ES vertex and fragment, then three pairs this device does not read.
    const char* sources[8] = {};
    const uint8_t* blobs[4] = {};
    uint32_t blobSizes[4] = {};
    char* errorText = nullptr;  // null when the shader compiled
    bool failingStage = false;  // true when the fragment stage failed
    int32_t attribCount = 0;
    const char** attribNames = nullptr;
    int32_t programIndex = -1;  // the shader manager's index, -1 when not compiled
    int32_t baseTextureStage = 0;
    int32_t handles[eSH_MAX] = {};
};

extern int32_t g_ShaderTotal;
extern std::vector<Shader*> g_ShaderArray;
extern Shader* g_ActiveUserShader;
extern Shader* g_NextActiveUserShader;
extern bool g_ShaderDirty;

// Reads the shader chunk (offsets from the start of the game data image) and
// compiles every shader; false, with the load marked failed, when the chunk's
// records do not fit in the image.
bool Shader_Load(uint8_t* chunk, uint32_t size, uint8_t* base);
// Compiles the shader and, when that succeeds, looks up its engine uniforms.
bool Shader_Setup(Shader* shader);
// Compiles the shader's GLSL ES pair into a program of the shader manager.
bool Shader_Load(Shader* shader);

Shader* GetShader(int32_t index);
bool ShaderExists(int32_t index);
int32_t Shader_Find(const char* name);
void Shader_List(std::vector<int32_t>& out);
const char* Shader_Name(int32_t index);

// The program of a shader in the shader manager's table, or null.
GLSLShader* Shader_Program(const Shader* shader);
int32_t Shader_Get_Uniform_Handle(Shader* shader, const char* name);
int32_t Shader_Get_Sampler_Index(Shader* shader, const char* name);
// Asks the shader manager for the shader's program (null: none).
void SetShader(Shader* shader);

// Asks for a shader (null: the built-in programs); FlushShader applies it.
void Shader_Set(Shader* shader);
void FlushShader();
// Applies the request when one is pending.
void Shader_ApplyPending();
void SetShaderUniforms_Lighting();
// Selects the shader of an index (-1: the built-in programs) and applies it.
void ZZVQL_shader_set(int32_t index);
// Back to the built-in programs.
void Shader_Reset();

// Deletes every shader record and forgets the requests (shutdown and reload).
void Shader_FreeAll();
