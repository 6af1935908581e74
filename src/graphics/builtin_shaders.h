// The 28 built-in GLSL ES programs that stand in for the fixed-function
// pipeline when no game shader is active: vertex colour times texture, alpha
// test, linear fog and per-vertex lighting with up to 8 directional and 8 point
// lights. The program of a draw is chosen from the vertex layout and the fog,
// alpha-test and lighting states. Also the light table the lighting calls fill.
#pragma once

#include <cstdint>

class GLSLShader;

constexpr int32_t kBuiltinProgramCount = 28;
extern int32_t g_BuiltinPrograms[kBuiltinProgramCount];

extern const char VS_Preamble_GLES[];
extern const char PS_Preamble_GLES[];
extern const char VS_Common[];
extern const char PS_Common[];
extern const char SV_VertexShader[], SV_PixelShader[];
// The unlit programs of the layout with normals read no normal: their source
// is the plain layout's.
inline constexpr const char* SVN_VertexShader = SV_VertexShader;
inline constexpr const char* SVN_PixelShader = SV_PixelShader;
extern const char SVS_VertexShader[], SVS_PixelShader[];
extern const char SVN_Lit_VertexShader[], SVN_Lit_PixelShader[];

// ---- lights (index taken modulo 8) ----
extern uint32_t g_LightFlags;
extern int32_t g_LightTypes[8];
extern float g_LightPos[8][4];
extern float g_LightRange[8];
extern float g_LightColour[8][4];
extern float g_LightAmbient[4];
extern int32_t g_HighestUsedLight, g_NumUsedDirectionalLights, g_NumUsedPointLights, g_MaxUsedLights;

// A new text: the preamble, the defines of variation v, the common part and the
// body. The caller frees it with delete[].
char* GenerateShaderVariation(int32_t v, const char* preamble, const char* common, const char* body, bool lit);
void InitVertexBuilderResources();
void FreeVertexBuilderResources();
void DeleteVertexBuilderResources();

// The layout's usage set: bit 0 position, 1 colour, 2 texture coordinate,
// 3 normal; 0 for a handle that names no format.
uint32_t LayoutUsageSet(int32_t format);
// The index in g_BuiltinPrograms for a usage set under the current states, -1
// when no built-in program draws it.
int32_t BuiltinProgramIndex(uint32_t usageSet);
// Binds the program for a draw of the layout, uploads its uniforms and enables
// the vertex attributes it uses; null when nothing can draw it.
GLSLShader* StartShaderBlock(int32_t format);
void SetFogUniforms(GLSLShader* shader);
void SetLightingUniforms(GLSLShader* shader, int32_t count);

// The attribute locations enabled for the draw in progress.
extern int32_t g_EnabledAttribCount;
extern int32_t g_EnabledAttribs[16];

void GR_D3D_Set_Lighting(bool on);
void GR_3D_Set_Ambient(uint32_t colour);
void GR_3D_Light_Define_Direction(int32_t light, float dx, float dy, float dz, uint32_t colour);
void GR_3D_Light_Define_Point(int32_t light, float x, float y, float z, float range, uint32_t colour);
void GR_3D_Light_Enable(int32_t light, bool on);
void GR_3D_Light_Process();
// The lights back to their start (all off, ambient black).
void Lights_Reset();
