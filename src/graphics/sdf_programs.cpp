/*
 * Assembles three text shader programs from string pieces and adds them to the program table. They
 * share one vertex shader and one fragment header with the edge width and the layering function;
 * only the last piece, the body, differs. Each body reads the distance from the texture's alpha,
 * turns it into coverage with smoothstep, then runs the alpha test before fog.
 */
#include "graphics/sdf_programs.h"

#include "graphics/builtin_shaders.h"
#include "graphics/glsl_programs.h"

#include <string>

namespace {

// Fog is worked out from the untransformed position. The three varyings must keep the names and
// types that the fragment header declares, or the programs will not link.
const char kVertex[] = R"(
attribute vec3 in_Position;
attribute LOWPREC vec4 in_Colour;
attribute vec2 in_TextureCoord;
varying vec2 v_vTexcoord;
varying LOWPREC vec4 v_vColour;
varying float v_fFog;
void main() {
    vec4 pos = vec4(in_Position, 1.0);
    gl_Position = vq_Matrices[MATRIX_WORLD_VIEW_PROJECTION] * pos;
    v_vColour = in_Colour;
    v_vTexcoord = in_TextureCoord;
    v_fFog = CalcFogFactor(pos);
}
)";

// The edge width in distance units of one screen pixel: from the texture
// coordinate's rate of change when derivatives exist, else a fixed width.
const char kSmoothing[] = R"(
varying HIGHPREC vec2 v_vTexcoord;
varying LOWPREC vec4 v_vColour;
varying float v_fFog;
uniform vec2 vq_SDF_Dist_UV;
float EdgeWidth() {
#ifdef GL_OES_standard_derivatives
    float s = length(fwidth(v_vTexcoord) * vq_SDF_Dist_UV);
#else
    float s = 0.05 + 0.0 * vq_SDF_Dist_UV.x;
#endif
    return clamp(s, 0.001, 0.5);
}
vec4 Over(vec4 dst, vec3 rgb, float a) {
    float oa = a + dst.a * (1.0 - a);
    vec3 orgb = (rgb * a + dst.rgb * dst.a * (1.0 - a)) / max(oa, 0.00001);
    return vec4(orgb, oa);
}
)";

// With an edge width of 0.1, distance 0.4 gives no coverage, 0.5 gives half and 0.6 gives full.
// EdgeWidth never returns less than 0.001, so the two smoothstep limits cannot meet, a case GLSL
// leaves undefined.
const char kPlain[] = R"(
void main() {
    float d = texture2D(vq_BaseTexture, v_vTexcoord).a;
    float s = EdgeWidth();
    vec4 col = vec4(v_vColour.rgb, v_vColour.a * smoothstep(0.5 - s, 0.5 + s, d));
    DoAlphaTest(col);
    gl_FragColor = DoFog(col, v_fFog);
}
)";

// Layers go from back to front: glow, outline, core. The vertex colour tints the core alone, while
// its alpha fades the finished stack. A half-covered opaque core over an opaque outline gives
// alpha 0.5 + 1 * 0.5 = 1 and an even mix of both colours.
const char kEffect[] = R"(
uniform float vq_SDF_DrawGlow;
uniform vec2 vq_SDF_Glow_MinMax;
uniform vec4 vq_SDF_Glow_Col;
uniform float vq_SDF_DrawOutline;
uniform float vq_SDF_Outline_Thresh;
uniform vec4 vq_SDF_Outline_Col;
uniform float vq_SDF_Core_Thresh;
uniform vec4 vq_SDF_Core_Col;
void main() {
    float d = texture2D(vq_BaseTexture, v_vTexcoord).a;
    float s = EdgeWidth();
    vec4 col = vec4(0.0);
    if (vq_SDF_DrawGlow > 0.5) {
        float g = smoothstep(vq_SDF_Glow_MinMax.x, vq_SDF_Glow_MinMax.y, d);
        col = Over(col, vq_SDF_Glow_Col.rgb, vq_SDF_Glow_Col.a * g);
    }
    if (vq_SDF_DrawOutline > 0.5) {
        float o = smoothstep(vq_SDF_Outline_Thresh - s, vq_SDF_Outline_Thresh + s, d);
        col = Over(col, vq_SDF_Outline_Col.rgb, vq_SDF_Outline_Col.a * o);
    }
    float c = smoothstep(vq_SDF_Core_Thresh - s, vq_SDF_Core_Thresh + s, d);
    col = Over(col, vq_SDF_Core_Col.rgb * v_vColour.rgb, vq_SDF_Core_Col.a * c);
    col.a *= v_vColour.a;
    DoAlphaTest(col);
    gl_FragColor = DoFog(col, v_fFog);
}
)";

const char kBlur[] = R"(
uniform vec2 vq_SDF_Blur_MinMax;
uniform vec4 vq_SDF_Blur_Col;
void main() {
    float d = texture2D(vq_BaseTexture, v_vTexcoord).a;
    float lo = min(vq_SDF_Blur_MinMax.x, vq_SDF_Blur_MinMax.y - 0.001);
    float a = smoothstep(lo, vq_SDF_Blur_MinMax.y, d) + 0.0 * EdgeWidth();
    vec4 col = vec4(vq_SDF_Blur_Col.rgb, vq_SDF_Blur_Col.a * a * v_vColour.a);
    DoAlphaTest(col);
    gl_FragColor = DoFog(col, v_fFog);
}
)";

}  // namespace

void Graphics_AddSDFPrograms(int32_t out[eSDF_Count]) {
    // GLSL wants extension directives ahead of other code, so this one goes before the preamble.
    const std::string preamble = std::string("#extension GL_OES_standard_derivatives : enable\n") + PS_Preamble_GLES;
    // The order must follow eSDFProgram, because the loop index picks the body and the output
    // slot.
    const std::string bodies[eSDF_Count] = {std::string(kSmoothing) + kPlain, std::string(kSmoothing) + kEffect,
                                            std::string(kSmoothing) + kBlur};
    for (int32_t k = 0; k < eSDF_Count; ++k) {
        char* vs = GenerateShaderVariation(0, VS_Preamble_GLES, VS_Common, kVertex, false);
        char* fs = GenerateShaderVariation(0, preamble.c_str(), PS_Common, bodies[k].c_str(), false);
        out[k] = Shader_Add(vs, fs, nullptr, nullptr, 0, nullptr);
        // Both generated strings belong to this loop, which frees them on each pass.
        delete[] vs;
        delete[] fs;
    }
}
