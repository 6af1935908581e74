/*
 * Joins shader source fragments into 28 built-in programs, then picks, binds and feeds one of
 * them, or the active user shader, for a draw. InitVertexBuilderResources has to run first,
 * because StartShaderBlock finds the programs through the indices it stores in g_BuiltinPrograms.
 * The vertex format gives a usage set, and together with the fog, alpha test and lighting state
 * that set selects the variation. The light setters write shared global arrays and recount the
 * lights in use. That count decides both which lit variation is chosen and how many array elements
 * are uploaded to it, so the two lookups must agree.
 */
#include "graphics/builtin_shaders.h"

#include "graphics/gl_api.h"
#include "graphics/glsl_programs.h"
#include "graphics/matrices.h"
#include "graphics/render_state.h"
#include "graphics/vertex_batch.h"
#include "graphics/vertex_format.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

// Slots 0-3 are textured, 4-7 textured with normals, 8-11 colour only and 12-27 lit; -1 means not
// built. BuiltinProgramIndex computes these positions, so they must match the group table below.
int32_t g_BuiltinPrograms[kBuiltinProgramCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                   -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// Bit i switches on slot i of the light arrays below. Defining a light does not set its bit.
uint32_t g_LightFlags = 0;
// 0 is a directional light, 1 a point light.
int32_t g_LightTypes[8] = {};
// A direction for type 0, a world position for type 1. Only the first three components are
// uploaded; the range takes the fourth place in the uniform.
float g_LightPos[8][4] = {};
float g_LightRange[8] = {};
float g_LightColour[8][4] = {};
float g_LightAmbient[4] = {0.0f, 0.0f, 0.0f, 1.0f};
// The highest used light is a slot number, so 0 can mean either slot 0 or no light at all. The
// maximum is the larger of the two type counts, not their sum, since each type has its own uniform
// array.
int32_t g_HighestUsedLight = 0, g_NumUsedDirectionalLights = 0, g_NumUsedPointLights = 0, g_MaxUsedLights = 0;

// The attribute locations StartShaderBlock enabled for the current draw; only the first
// g_EnabledAttribCount entries are valid.
int32_t g_EnabledAttribCount = 0;
int32_t g_EnabledAttribs[16] = {};

// ---- program sources (GLSL ES 1.00) ----

const char VS_Preamble_GLES[] = "#define LOWPREC lowp\n";
// Fragment shaders in GLSL ES 1.00 have no default float precision, so the first line is required
// before any plain float is declared.
const char PS_Preamble_GLES[] =
    "precision mediump float;\n"
    "#define HIGHPREC highp\n"
    "#define LOWPREC lowp\n";

// The matrix indices must follow the order of m_CurrentMatrix, which is uploaded as one block. In
// the lighting, the world normal is negated so that its dot product with the direction the light
// travels is positive on faces turned towards the light. Directions are not normalised here, so a
// vector of length 2 lights twice as strongly. Point lights have full strength inside their range
// and none outside. Ambient is added after the multiplication by the vertex colour, so it shows
// even on black vertices; alpha comes from the vertex alone.
const char VS_Common[] = R"(
#define MATRIX_VIEW 0
#define MATRIX_PROJECTION 1
#define MATRIX_WORLD 2
#define MATRIX_WORLD_VIEW 3
#define MATRIX_WORLD_VIEW_PROJECTION 4
#define MATRICES_MAX 5
uniform mat4 vq_Matrices[MATRICES_MAX];
uniform bool vq_LightingEnabled;
uniform bool vq_VS_FogEnabled;
uniform float vq_FogStart;
uniform float vq_RcpFogRange;
#ifndef MAX_VS_LIGHTS
#define MAX_VS_LIGHTS 8
#endif
#define MIRROR_WIN32_LIGHTING_EQUATION
struct LightEnv {
    vec4 ambientcol;
    vec4 m_dirLights_dir[MAX_VS_LIGHTS];
    vec4 m_dirLights_diffusecol[MAX_VS_LIGHTS];
    vec4 m_pointLights_posrange[MAX_VS_LIGHTS];
    vec4 m_pointLights_diffusecol[MAX_VS_LIGHTS];
};
uniform LightEnv u_LightEnv;

float CalcFogFactor(vec4 pos) {
#ifdef USE_FOG
    vec4 viewpos = vq_Matrices[MATRIX_WORLD_VIEW] * pos;
    return (viewpos.z - vq_FogStart) * vq_RcpFogRange;
#else
    return 0.0;
#endif
}

vec4 DoDirLight(vec3 ws_normal, vec4 dir, vec4 diffusecol) {
    return max(0.0, dot(ws_normal, dir.xyz)) * diffusecol;
}

vec4 DoPointLight(vec3 ws_pos, vec3 ws_normal, vec4 posrange, vec4 diffusecol) {
    vec3 diffvec = ws_pos - posrange.xyz;
    float veclen = length(diffvec);
    diffvec /= veclen;
#ifdef MIRROR_WIN32_LIGHTING_EQUATION
    float atten = veclen < posrange.w ? 1.0 : 0.0;
#else
    float atten = clamp(1.0 - (veclen / posrange.w), 0.0, 1.0);
#endif
    return max(0.0, dot(ws_normal, diffvec)) * atten * diffusecol;
}

vec4 DoLighting(vec4 vertexcolour, vec4 objectspacepos, vec3 objectspacenormal) {
    vec3 ws_normal = -normalize((vq_Matrices[MATRIX_WORLD] * vec4(objectspacenormal, 0.0)).xyz);
    vec3 ws_pos = (vq_Matrices[MATRIX_WORLD] * objectspacepos).xyz;
    vec4 accumcol = vec4(0.0);
    for (int i = 0; i < MAX_VS_LIGHTS; i++)
        accumcol += DoDirLight(ws_normal, u_LightEnv.m_dirLights_dir[i], u_LightEnv.m_dirLights_diffusecol[i]);
    for (int i = 0; i < MAX_VS_LIGHTS; i++)
        accumcol += DoPointLight(ws_pos, ws_normal, u_LightEnv.m_pointLights_posrange[i],
                                 u_LightEnv.m_pointLights_diffusecol[i]);
    accumcol *= vertexcolour;
    accumcol += u_LightEnv.ambientcol;
    accumcol = min(vec4(1.0), accumcol);
    accumcol.a = vertexcolour.a;
    return accumcol;
}
)";

// The alpha test discards a pixel whose alpha equals the reference too, so a reference of 0 still
// drops fully transparent pixels. The fog factor arrives unclamped and is limited here, per pixel;
// fog changes the colour but leaves alpha alone.
const char PS_Common[] = R"(
uniform sampler2D vq_BaseTexture;
uniform bool vq_PS_FogEnabled;
uniform LOWPREC vec4 vq_FogColour;
uniform bool vq_AlphaTestEnabled;
uniform LOWPREC float vq_AlphaRefValue;

void DoAlphaTest(vec4 SrcColour) {
#ifdef USE_ALPHATEST
    if (SrcColour.a <= vq_AlphaRefValue) discard;
#endif
}

vec4 DoFog(vec4 SrcColour, float fogval) {
#ifdef USE_FOG
    SrcColour.rgb = mix(SrcColour.rgb, vq_FogColour.rgb, clamp(fogval, 0.0, 1.0));
#endif
    return SrcColour;
}
)";

const char SV_VertexShader[] = R"(
attribute vec3 in_Position;
attribute LOWPREC vec4 in_Colour;
attribute vec2 in_TextureCoord;
varying vec2 v_vTexcoord;
varying LOWPREC vec4 v_vColour;
varying float v_fFog;
void main() {
    vec4 pos = vec4(in_Position, 1.0);
    gl_Position = vq_Matrices[MATRIX_WORLD_VIEW_PROJECTION] * pos;
    gl_PointSize = 1.0;
    v_vColour = in_Colour;
    v_vTexcoord = in_TextureCoord;
    v_fFog = CalcFogFactor(pos);
}
)";

// The alpha test sees the product of vertex and texture alpha, and runs before the fog.
const char SV_PixelShader[] = R"(
varying HIGHPREC vec2 v_vTexcoord;
varying LOWPREC vec4 v_vColour;
varying float v_fFog;
void main() {
    vec4 col = v_vColour * texture2D(vq_BaseTexture, v_vTexcoord);
    DoAlphaTest(col);
    gl_FragColor = DoFog(col, v_fFog);
}
)";

// For formats without texture coordinates: neither stage reads any, and the vertex colour is the
// whole picture colour.
const char SVS_VertexShader[] = R"(
attribute vec3 in_Position;
attribute LOWPREC vec4 in_Colour;
varying LOWPREC vec4 v_vColour;
varying float v_fFog;
void main() {
    vec4 pos = vec4(in_Position, 1.0);
    gl_Position = vq_Matrices[MATRIX_WORLD_VIEW_PROJECTION] * pos;
    gl_PointSize = 1.0;
    v_vColour = in_Colour;
    v_fFog = CalcFogFactor(pos);
}
)";

const char SVS_PixelShader[] = R"(
varying LOWPREC vec4 v_vColour;
varying float v_fFog;
void main() {
    vec4 col = v_vColour;
    DoAlphaTest(col);
    gl_FragColor = DoFog(col, v_fFog);
}
)";

// Lighting is worked out per vertex and replaces the vertex colour, so the pixel stage only
// interpolates it and needs no light uniforms.
const char SVN_Lit_VertexShader[] = R"(
attribute vec3 in_Position;
attribute vec3 in_Normal;
attribute LOWPREC vec4 in_Colour;
attribute vec2 in_TextureCoord;
varying vec2 v_vTexcoord;
varying LOWPREC vec4 v_vColour;
varying float v_fFog;
void main() {
    vec4 pos = vec4(in_Position, 1.0);
    gl_Position = vq_Matrices[MATRIX_WORLD_VIEW_PROJECTION] * pos;
    gl_PointSize = 1.0;
    v_vColour = DoLighting(in_Colour, pos, in_Normal);
    v_vTexcoord = in_TextureCoord;
    v_fFog = CalcFogFactor(pos);
}
)";

const char SVN_Lit_PixelShader[] = R"(
varying HIGHPREC vec2 v_vTexcoord;
varying LOWPREC vec4 v_vColour;
varying float v_fFog;
void main() {
    vec4 col = v_vColour * texture2D(vq_BaseTexture, v_vTexcoord);
    DoAlphaTest(col);
    gl_FragColor = DoFog(col, v_fFog);
}
)";

// ---- building ----

char* GenerateShaderVariation(int32_t v, const char* preamble, const char* common, const char* body, bool lit) {
    // Bit 0 of v turns fog on, bit 1 the alpha test, and for lit programs bits 2-3 hold the power
    // of two for the light array size. For example v = 9 is binary 1001: fog, no alpha test, and 1
    // << 2 = 4 lights of each type.
    char lights[32] = "";
    if (lit) std::snprintf(lights, sizeof lights, "#define MAX_VS_LIGHTS %d\n", 1 << ((v >> 2) & 3));
    const char* fog = (v & 1) != 0 ? "#define USE_FOG\n" : "";
    const char* alpha = (v & 2) != 0 ? "#define USE_ALPHATEST\n" : "";
    const size_t length =
        std::strlen(preamble) + std::strlen(fog) + std::strlen(alpha) + std::strlen(lights) + std::strlen(common) +
        std::strlen(body);
    // The caller owns this array and must release it with delete[].
    char* text = new char[length + 1];
    char* p = text;
    // The order matters: the defines must stand before the common part, which tests them and would
    // otherwise fall back to 8 lights, and the common functions must be declared before the body
    // calls them.
    for (const char* part : {preamble, fog, alpha, static_cast<const char*>(lights), common, body}) {
        const size_t n = std::strlen(part);
        std::memcpy(p, part, n);
        p += n;
    }
    *p = '\0';
    return text;
}

namespace {

// A run of consecutive program slots, starting at first, that share a pair of shader bodies;
// variation v goes into slot first + v.
struct ProgramGroup {
    int32_t first;
    int32_t variations;
    const char* vertex;
    const char* fragment;
    bool lit;
};

// In the order they are built: textured, textured with normals, lit, colour only.
const ProgramGroup kGroups[] = {
    {0, 4, SV_VertexShader, SV_PixelShader, false},
    {4, 4, SVN_VertexShader, SVN_PixelShader, false},
    {12, 16, SVN_Lit_VertexShader, SVN_Lit_PixelShader, true},
    {8, 4, SVS_VertexShader, SVS_PixelShader, false},
};

// Indexed by g_MaxUsedLights, 0 to 8: the smallest power of two that holds that many lights, at
// least 1 because a GLSL array cannot be empty. Three lights give 4, five give 8.
const int32_t kLightArraySize[9] = {1, 1, 2, 4, 4, 8, 8, 8, 8};
// The exponent of the size above. 1 << code must equal that size, or the upload would not fit the
// array the program was built with.
const int32_t kLightSizeCode[9] = {0, 0, 1, 2, 2, 3, 3, 3, 3};

}  // namespace

void InitVertexBuilderResources() {
    for (const ProgramGroup& group : kGroups) {
        // Only the first slot is checked, so a group is built or skipped as a whole and a repeated
        // call does not build existing programs again.
        if (g_BuiltinPrograms[group.first] != -1) continue;
        for (int32_t v = 0; v < group.variations; ++v) {
            // Both stages get the same v, so they agree on fog. The sources are freed straight
            // after Shader_Add, which therefore must not hold on to the pointers.
            char* vs = GenerateShaderVariation(v, VS_Preamble_GLES, VS_Common, group.vertex, group.lit);
            char* fs = GenerateShaderVariation(v, PS_Preamble_GLES, PS_Common, group.fragment, group.lit);
            g_BuiltinPrograms[group.first + v] = Shader_Add(vs, fs, nullptr, nullptr, 0, nullptr);
            delete[] vs;
            delete[] fs;
        }
    }
}

void FreeVertexBuilderResources() {}

void DeleteVertexBuilderResources() {
    // Only the indices are forgotten, which lets the next InitVertexBuilderResources build every
    // group anew.
    for (int32_t& program : g_BuiltinPrograms) program = -1;
}

// ---- choosing and feeding the program of a draw ----

uint32_t LayoutUsageSet(int32_t format) {
    // The set has bit 1 for position, 2 for colour, 4 for texture coordinates and 8 for normals. A
    // handle is resolved through its format's usage mask, and an unknown handle gives the empty
    // set; other usages in the mask are ignored.
    if ((format & kVertexFormatHandleBit) != 0) {
        const VertexFormat* vf = GetVertexFormat(format);
        if (vf == nullptr) return 0;
        uint32_t set = 0;
        if ((vf->m_usageMask & (1u << eVU_Position)) != 0) set |= 1;
        if ((vf->m_usageMask & (1u << eVU_Colour)) != 0) set |= 2;
        if ((vf->m_usageMask & (1u << eVU_TexCoord)) != 0) set |= 4;
        if ((vf->m_usageMask & (1u << eVU_Normal)) != 0) set |= 8;
        return set;
    }
    if (format == 16) return 3;
    if (format == 24) return 7;
    return 15;
}

int32_t BuiltinProgramIndex(uint32_t usageSet) {
    // The fog and alpha test bits mean the same here as in GenerateShaderVariation.
    const int32_t base = (g_FogState ? 1 : 0) + (g_AlphaTestEnable ? 2 : 0);
    switch (usageSet) {
        case 15:
            // With fog on, no alpha test and three point lights, base is 1 and the size code 2, so
            // the result is 12 + (1 | 8) = 21, the lit variation 9. The shift binds tighter than
            // the bitwise or.
            if (g_LightingEnable) return 12 + (base | kLightSizeCode[g_MaxUsedLights] << 2);
            return 4 + base;
        case 7: return base;
        case 3: return 8 + base;
        // Other combinations, such as position and texture without colour, have no built-in
        // program; StartShaderBlock then returns null.
        default: return -1;
    }
}

void SetFogUniforms(GLSLShader* s) {
    const int32_t* u = s->uniformLocations;
    const GLint on = g_FogState ? 1 : 0;
    if (u[eU_VSFogEnabled] != -1) g_GL.Uniform1iv(u[eU_VSFogEnabled], 1, &on);
    if (u[eU_PSFogEnabled] != -1) g_GL.Uniform1iv(u[eU_PSFogEnabled], 1, &on);
    if (u[eU_FogStart] != -1) g_GL.Uniform1fv(u[eU_FogStart], 1, &g_FogStart);
    const float range = g_FogEnd - g_FogStart;
    // An empty or reversed range would divide by zero or flip the fog, so 1 is used instead. With
    // start 100 and end 300 the reciprocal is 0.005, and a view depth of 200 gives a factor of
    // 0.5.
    const float reciprocal = range > 0.0f ? 1.0f / range : 1.0f;
    if (u[eU_RcpFogRange] != -1) g_GL.Uniform1fv(u[eU_RcpFogRange], 1, &reciprocal);
    if (u[eU_FogColour] != -1) g_GL.Uniform4fv(u[eU_FogColour], 1, g_FogCol);
}

void SetLightingUniforms(GLSLShader* s, int32_t count) {
    // Enabled lights are packed by type in slot order, without gaps. With slots 1 and 4
    // directional and slot 2 a point light, dirs gets two entries and points one.
    float dirs[8][4], dirColours[8][4], points[8][4], pointColours[8][4];
    int32_t dirCount = 0, pointCount = 0;
    for (int32_t i = 0; i < 8; ++i) {
        if ((g_LightFlags & (1u << i)) == 0) continue;
        float(*place)[4] = nullptr;
        float(*colour)[4] = nullptr;
        if (g_LightTypes[i] == 0 && dirCount < count) {
            place = &dirs[dirCount];
            colour = &dirColours[dirCount++];
        } else if (g_LightTypes[i] == 1 && pointCount < count) {
            place = &points[pointCount];
            colour = &pointColours[pointCount++];
        } else {
            continue;
        }
        (*place)[0] = g_LightPos[i][0];
        (*place)[1] = g_LightPos[i][1];
        (*place)[2] = g_LightPos[i][2];
        (*place)[3] = g_LightRange[i];
        std::memcpy(*colour, g_LightColour[i], sizeof *colour);
    }
    // The shader loops over the full array, so leftover entries must be set: a zero colour cancels
    // their light, and the unit direction and range keep the other values well formed.
    auto fill = [count](float (*place)[4], float (*colour)[4], int32_t from) {
        for (int32_t i = from; i < count; ++i) {
            place[i][0] = 0.0f, place[i][1] = 1.0f, place[i][2] = 0.0f, place[i][3] = 1.0f;
            colour[i][0] = colour[i][1] = colour[i][2] = colour[i][3] = 0.0f;
        }
    };
    fill(dirs, dirColours, dirCount);
    fill(points, pointColours, pointCount);
    const int32_t* u = s->uniformLocations;
    if (u[eU_LightAmbient] != -1) g_GL.Uniform4fv(u[eU_LightAmbient], 1, g_LightAmbient);
    if (u[eU_LightDirDir] != -1) g_GL.Uniform4fv(u[eU_LightDirDir], count, &dirs[0][0]);
    if (u[eU_LightDirColour] != -1) g_GL.Uniform4fv(u[eU_LightDirColour], count, &dirColours[0][0]);
    if (u[eU_LightPointPosRange] != -1) g_GL.Uniform4fv(u[eU_LightPointPosRange], count, &points[0][0]);
    if (u[eU_LightPointColour] != -1) g_GL.Uniform4fv(u[eU_LightPointColour], count, &pointColours[0][0]);
}

namespace {

void EnableAttrib(int32_t location) {
    // A location of -1 means the program does not use the attribute; skipping it lets callers pass
    // locations unchecked.
    if (location < 0 || g_EnabledAttribCount >= 16) return;
    g_GL.EnableVertexAttribArray(static_cast<GLuint>(location));
    g_EnabledAttribs[g_EnabledAttribCount++] = location;
}

void SetAlphaTestUniforms(GLSLShader* s) {
    const GLint on = 1;
    const float reference = static_cast<float>(g_AlphaRef) / 255.0f;
    if (s->uniformLocations[eU_AlphaTestEnabled] != -1) g_GL.Uniform1iv(s->uniformLocations[eU_AlphaTestEnabled], 1, &on);
    if (s->uniformLocations[eU_AlphaRefValue] != -1) g_GL.Uniform1fv(s->uniformLocations[eU_AlphaRefValue], 1, &reference);
}

}  // namespace

GLSLShader* StartShaderBlock(int32_t format) {
    const uint32_t usageSet = LayoutUsageSet(format);
    GLSLShader* shader = nullptr;
    // A user shader without a usable program falls through to the built-in one. Binding comes
    // before any uniform call, since glUniform writes to the program currently in use.
    GLSLShader* user = g_ActiveUserShaderM >= 0 ? Shader_Get(g_ActiveUserShaderM) : nullptr;
    if (user != nullptr && user->HasProgram()) {
        shader = user;
        BindShader(shader->program);
        if (g_FogState) SetFogUniforms(shader);
        if (g_AlphaTestEnable) SetAlphaTestUniforms(shader);
    } else {
        const int32_t index = BuiltinProgramIndex(usageSet);
        if (index < 0) return nullptr;
        shader = Shader_Get(g_BuiltinPrograms[index]);
        if (shader == nullptr || !shader->HasProgram()) return nullptr;
        BindShader(shader->program);
        // Uniforms stay with their program, so each shader remembers the matrix set it last
        // received and the upload is skipped while nothing has changed.
        if (shader->matrixSerial != g_MatrixSetID) {
            if (shader->uniformLocations[eU_Matrices] != -1)
                g_GL.UniformMatrix4fv(shader->uniformLocations[eU_Matrices], eMatrix_MAX, GL_FALSE, &m_CurrentMatrix[0][0]);
            shader->matrixSerial = g_MatrixSetID;
        }
        if (g_FogState) SetFogUniforms(shader);
        if (g_AlphaTestEnable) SetAlphaTestUniforms(shader);
        // Slots from 12 on are the lit programs. With no light enabled the size is 1 and the
        // single entry is black, leaving only the ambient colour.
        if (index >= 12) SetLightingUniforms(shader, kLightArraySize[g_MaxUsedLights]);
    }

    // This clears the list, not the GL state: arrays enabled for an earlier draw stay enabled
    // unless they were switched off before this point.
    g_EnabledAttribCount = 0;
    const VertexFormat* vf = (format & kVertexFormatHandleBit) != 0 ? GetVertexFormat(format) : nullptr;
    // With known usages, each shader attribute takes the format element with the same usage and
    // usage index, whatever their order; one without a partner is not enabled.
    if (vf != nullptr && shader->attribCount > 0 && shader->attribUsages != nullptr) {
        for (int32_t a = 0; a < shader->attribCount; ++a)
            for (int32_t e = 0; e < vf->m_numElements; ++e)
                if (vf->m_elements[e].usage == shader->attribUsages[a] &&
                    vf->m_native[e].usageIndex == shader->attribUsageIndices[a]) {
                    EnableAttrib(shader->attribLocations[a]);
                    break;
                }
    } else if (vf != nullptr && shader->attribCount > 0) {
        // Without usages, attributes and elements are paired by position, and the surplus on
        // either side is left out.
        const int32_t n = vf->m_numElements < shader->attribCount ? vf->m_numElements : shader->attribCount;
        for (int32_t a = 0; a < n; ++a) EnableAttrib(shader->attribLocations[a]);
    } else {
        if ((usageSet & 1) != 0) EnableAttrib(shader->positionAttrib);
        if ((usageSet & 8) != 0) EnableAttrib(shader->normalAttrib);
        if ((usageSet & 2) != 0) EnableAttrib(shader->colourAttrib);
        if ((usageSet & 4) != 0) EnableAttrib(shader->texcoordAttrib);
    }
    return shader;
}

// ---- lights ----

namespace {

void Recount() {
    g_HighestUsedLight = 0;
    g_NumUsedDirectionalLights = 0;
    g_NumUsedPointLights = 0;
    for (int32_t i = 0; i < 8; ++i) {
        if ((g_LightFlags & (1u << i)) == 0) continue;
        g_HighestUsedLight = i;
        if (g_LightTypes[i] == 0) ++g_NumUsedDirectionalLights;
        if (g_LightTypes[i] == 1) ++g_NumUsedPointLights;
    }
    // Three directional and two point lights give 3, for which arrays of 4 are used.
    g_MaxUsedLights =
        g_NumUsedDirectionalLights > g_NumUsedPointLights ? g_NumUsedDirectionalLights : g_NumUsedPointLights;
}

// Red is in the low byte and the top byte is ignored: 0x00FF8000 becomes 0, 0.502, 1 with alpha 1.
void StoreColour(float out[4], uint32_t colour) {
    out[0] = static_cast<float>(colour & 0xFF) / 255.0f;
    out[1] = static_cast<float>((colour >> 8) & 0xFF) / 255.0f;
    out[2] = static_cast<float>((colour >> 16) & 0xFF) / 255.0f;
    out[3] = 1.0f;
}

// Wraps any number into 0-7. The second step is needed because % keeps the sign in C++: -1 becomes
// 7, and 8 becomes 0.
int32_t LightIndex(int32_t light) { return ((light % 8) + 8) % 8; }

}  // namespace

void GR_D3D_Set_Lighting(bool on) { g_States.SetRenderState(eRS_Lighting, on ? 1 : 0); }

void GR_3D_Set_Ambient(uint32_t colour) { StoreColour(g_LightAmbient, colour); }

void GR_3D_Light_Define_Direction(int32_t light, float dx, float dy, float dz, uint32_t colour) {
    const int32_t i = LightIndex(light);
    g_LightTypes[i] = 0;
    StoreColour(g_LightColour[i], colour);
    g_LightPos[i][0] = dx, g_LightPos[i][1] = dy, g_LightPos[i][2] = dz, g_LightPos[i][3] = 0.0f;
    g_LightRange[i] = 1000000.0f;
    // The slot may already be enabled as the other type, so the counts can change even though no
    // flag did.
    Recount();
}

void GR_3D_Light_Define_Point(int32_t light, float x, float y, float z, float range, uint32_t colour) {
    const int32_t i = LightIndex(light);
    g_LightTypes[i] = 1;
    StoreColour(g_LightColour[i], colour);
    g_LightPos[i][0] = x, g_LightPos[i][1] = y, g_LightPos[i][2] = z, g_LightPos[i][3] = 1.0f;
    // Keeps the range above zero, so a zero or negative one reaches almost nothing.
    g_LightRange[i] = range > 0.0f ? range : 0.001f;
    Recount();
}

void GR_3D_Light_Enable(int32_t light, bool on) {
    const uint32_t bit = 1u << LightIndex(light);
    if (on)
        g_LightFlags |= bit;
    else
        g_LightFlags &= ~bit;
    Recount();
}

void GR_3D_Light_Process() {}

// Leaves all eight slots disabled, directional and black, and ambient opaque black. The recount
// comes last because it reads the cleared flags.
void Lights_Reset() {
    g_LightFlags = 0;
    for (int32_t i = 0; i < 8; ++i) {
        g_LightTypes[i] = 0;
        g_LightRange[i] = 0.0f;
        for (int32_t c = 0; c < 4; ++c) g_LightPos[i][c] = g_LightColour[i][c] = 0.0f;
    }
    g_LightAmbient[0] = g_LightAmbient[1] = g_LightAmbient[2] = 0.0f;
    g_LightAmbient[3] = 1.0f;
    Recount();
}
