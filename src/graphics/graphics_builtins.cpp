/*
 * Sets up the start-up state of drawing and registers the script functions for graphics.
 * INITIALIZE_Graphics_Draw fills the shared unit-circle table, InitGraphicFunctions resets the
 * display settings and then calls the registration function of one family after another, and
 * Init3DFunctions walks two local tables that tie script names to handlers for matrices, gpu_*
 * states and lights. Init3DFunctions also resets the draw colour and the matrix stack, so calling
 * it again affects live drawing state as well as the function registry. Adding a function to the
 * 3D family means declaring its handler and adding a row to a table.
 */
#include "graphics/graphics_builtins.h"

#include "graphics/display_builtins.h"
#include "graphics/draw_builtins.h"
#include "graphics/gpu_state_builtins.h"
#include "graphics/graphics_pending_builtins.h"
#include "graphics/graphics_state.h"
#include "graphics/lighting_builtins.h"
#include "graphics/matrix_builtins.h"
#include "sprite/skeleton_builtins.h"
#include "texture/primitives.h"
#include "texture/surface_builtins.h"
#include "texture/texture_group_builtins.h"
#include "texture/texture_info_builtins.h"
#include "texture/texturegroup_add_builtins.h"
#include "vm/function_registry.h"

#include <cmath>

// Number of segments in a full circle. The table below has room for 64 at most, because a circle
// of n segments uses n + 1 points.
int32_t g_CirclePrecision = 24;
// Point i lies at index 2 * i (x) and 2 * i + 1 (y), so 65 points take 130 floats. The values are
// zero until INITIALIZE_Graphics_Draw has run, which would collapse a circle into its centre.
float g_CirclePoints[2 * 65];

// Puts the precision back to 24 even if it was changed before, then rebuilds the points to match.
// The count and the table belong together: raising one without refilling the other would leave
// stale or zero points in use.
void INITIALIZE_Graphics_Draw() {
    g_CirclePrecision = 24;
    // The bound is inclusive on purpose: the extra point repeats the first and closes the circle.
    // For 24 segments this writes 25 points, up to index 49, and leaves the rest of the table as
    // it was.
    for (int i = 0; i <= g_CirclePrecision; ++i) {
        // The product starts with a double, so dividing by the integer precision loses nothing.
        // With 24 segments a step is 15 degrees; i = 6 gives pi / 2, the point (0, 1) up to
        // rounding.
        const double angle = 2.0 * M_PI * i / g_CirclePrecision;
        // The angle is worked out in double and narrowed only for storage. At i = 24 the sine
        // comes out as a tiny non-zero number, so the closing point matches the first closely but
        // not bit for bit.
        g_CirclePoints[2 * i] = static_cast<float>(std::cos(angle));
        g_CirclePoints[2 * i + 1] = static_cast<float>(std::sin(angle));
    }
    // The literal repeats the value assigned at the top of the function; if the default changes,
    // both must change, or the table and this call would disagree.
    GR_Draw_Circle_Precision(24);
}

// Covers the display, drawing, texture, surface and skeleton families. The matrix, gpu_* and light
// functions are not part of it and need a separate call to Init3DFunctions.
void InitGraphicFunctions() {
    // Precedes the registrations, and makes a repeated call to this function discard the current
    // display settings too.
    DisplaySettings_Reset();
    InitDisplayFunctions();
    InitDrawFunctions();
    InitTextureInfoFunctions();
    InitTextureQueryFunctions();
    InitTextureGroupAddFunctions();
    InitSurfaceFunctions();
    InitSkeletonFunctions();
    InitPendingGraphicFunctions();
}

namespace {

// One row of the tables below. Rows are filled by position, so the order of the fields must stay
// name, routine, count.
struct Registration {
    // Points at a string literal, which lives as long as the program, so the name stays valid
    // after registration.
    const char* name;
    // The pointer type lets the compiler reject a handler with the wrong signature. The same
    // routine may appear in several rows, as F_GPUSetTexFilter does for gpu_set_texfilter and
    // gpu_set_tex_filter.
    PFUNC_BUILTIN routine;
    // Number of script arguments, handed to Function_Add as it stands: draw_light_define_point has
    // 6, gpu_pop_state 0. A value of -1 marks a row that states no fixed number, such as
    // gpu_set_fog. The compiler cannot check this against what the handler reads from args, so
    // keep the two in step by hand.
    int count;
};

// The matrices, then the batch flushes.
const Registration k3DFirst[] = {
        {"matrix_get", F_D3DGetMatrix, -1},
        {"matrix_set", F_D3DSetMatrix, 2},
        {"matrix_build_identity", F_D3DBuildMatrixIdentity, 0},
        {"matrix_build", F_D3DBuildMatrix, -1},
        {"matrix_build_lookat", F_D3DBuildMatrixLookat, -1},
        {"matrix_build_projection_ortho", F_D3DBuildMatrixProjOrtho, -1},
        {"matrix_build_projection_perspective", F_D3DBuildMatrixProjPersp, -1},
        {"matrix_build_projection_perspective_fov", F_D3DBuildMatrixProjPerspFov, -1},
        {"matrix_multiply", F_D3DMatrixMultiply, -1},
        {"matrix_transform_vertex", F_D3DMatrixTransformVertex, 4},
        {"matrix_inverse", F_D3DMatrixInverse, -1},
        {"draw_texture_flush", F_Kivo_DrawTextureFlush, 0},
        {"draw_flush", F_Kivo_DrawFlush, 0},
};
// The matrix stack, the gpu_* states and the lights.
const Registration k3DRest[] = {
        {"matrix_stack_push", F_D3DMatrixStackPush, 0},
        {"matrix_stack_pop", F_D3DMatrixStackPop, 0},
        {"matrix_stack_set", F_D3DMatrixStackSet, 1},
        {"matrix_stack_clear", F_D3DMatrixStackClear, 0},
        {"matrix_stack_top", F_D3DMatrixStackTop, 0},
        {"matrix_stack_is_empty", F_D3DMatrixStackIsEmpty, 0},
        {"gpu_set_sprite_cull", F_GPUSetSpriteCull, 1},
        {"gpu_set_stencil_enable", F_GPUSetStencilTestEnable, 1},
        {"gpu_set_stencil_func", F_GPUSetStencilFunc, 1},
        {"gpu_set_stencil_ref", F_GPUSetStencilRef, 1},
        {"gpu_set_stencil_read_mask", F_GPUSetStencilReadMask, 1},
        {"gpu_set_stencil_write_mask", F_GPUSetStencilWriteMask, 1},
        {"gpu_set_stencil_fail", F_GPUSetStencilFail, 1},
        {"gpu_set_stencil_depth_fail", F_GPUSetStencilDepthFail, 1},
        {"gpu_set_stencil_pass", F_GPUSetStencilPass, 1},
        {"gpu_set_blendenable", F_GPUSetBlendEnable, 1},
        {"gpu_set_depth", F_GPUSetDepth, 1},
        {"gpu_set_ztestenable", F_GPUSetZTestEnable, 1},
        {"gpu_set_zfunc", F_GPUSetZFunc, 1},
        {"gpu_set_zwriteenable", F_GPUSetZWriteEnable, 1},
        {"gpu_set_fog", F_GPUSetFog, -1},
        {"gpu_set_cullmode", F_GPUSetCullmode, 1},
        {"gpu_set_blendmode", F_GPUSetBlendMode, 1},
        {"gpu_set_blendmode_ext", F_GPUSetBlendModeExt, -1},
        {"gpu_set_blendmode_ext_sepalpha", F_GPUSetBlendModeExtSepAlpha, -1},
        {"gpu_set_blendequation", F_GPUSetBlendEquation, 1},
        {"gpu_set_blendequation_sepalpha", F_GPUSetBlendEquationSepAlpha, 2},
        {"gpu_set_colorwriteenable", F_GPUSetColourWriteEnable, -1},
        {"gpu_set_colourwriteenable", F_GPUSetColourWriteEnable, -1},
        {"gpu_set_alphatestenable", F_GPUSetAlphaTestEnable, 1},
        {"gpu_set_alphatestref", F_GPUSetAlphaTestRef, 1},
        {"gpu_set_texfilter", F_GPUSetTexFilter, 1},
        {"gpu_set_texfilter_ext", F_GPUSetTexFilterExt, 2},
        {"gpu_set_texrepeat", F_GPUSetTexRepeat, 1},
        {"gpu_set_texrepeat_ext", F_GPUSetTexRepeatExt, 2},
        {"gpu_set_tex_filter", F_GPUSetTexFilter, 1},
        {"gpu_set_tex_filter_ext", F_GPUSetTexFilterExt, 2},
        {"gpu_set_tex_repeat", F_GPUSetTexRepeat, 1},
        {"gpu_set_tex_repeat_ext", F_GPUSetTexRepeatExt, 2},
        {"gpu_set_tex_mip_filter", F_GPUSetTexMipFilter, 1},
        {"gpu_set_tex_mip_filter_ext", F_GPUSetTexMipFilterExt, 2},
        {"gpu_set_tex_mip_bias", F_GPUSetTexMipBias, 1},
        {"gpu_set_tex_mip_bias_ext", F_GPUSetTexMipBiasExt, 2},
        {"gpu_set_tex_min_mip", F_GPUSetTexMinMip, 1},
        {"gpu_set_tex_min_mip_ext", F_GPUSetTexMinMipExt, 2},
        {"gpu_set_tex_max_mip", F_GPUSetTexMaxMip, 1},
        {"gpu_set_tex_max_mip_ext", F_GPUSetTexMaxMipExt, 2},
        {"gpu_set_tex_max_aniso", F_GPUSetTexMaxAniso, 1},
        {"gpu_set_tex_max_aniso_ext", F_GPUSetTexMaxAnisoExt, 2},
        {"gpu_set_tex_mip_enable", F_GPUSetTexMipEnable, 1},
        {"gpu_set_tex_mip_enable_ext", F_GPUSetTexMipEnableExt, 2},
        {"gpu_get_sprite_cull", F_GPUGetSpriteCull, 0},
        {"gpu_get_stencil_enable", F_GPUGetStencilTestEnable, 0},
        {"gpu_get_stencil_func", F_GPUGetStencilFunc, 0},
        {"gpu_get_stencil_ref", F_GPUGetStencilRef, 0},
        {"gpu_get_stencil_read_mask", F_GPUGetStencilReadMask, 0},
        {"gpu_get_stencil_write_mask", F_GPUGetStencilWriteMask, 0},
        {"gpu_get_stencil_fail", F_GPUGetStencilFail, 0},
        {"gpu_get_stencil_depth_fail", F_GPUGetStencilDepthFail, 0},
        {"gpu_get_stencil_pass", F_GPUGetStencilPass, 0},
        {"gpu_get_blendenable", F_GPUGetBlendEnable, 0},
        {"gpu_get_depth", F_GPUGetDepth, 0},
        {"gpu_get_ztestenable", F_GPUGetZTestEnable, 0},
        {"gpu_get_zfunc", F_GPUGetZFunc, 0},
        {"gpu_get_zwriteenable", F_GPUGetZWriteEnable, 0},
        {"gpu_get_fog", F_GPUGetFog, 0},
        {"gpu_get_cullmode", F_GPUGetCullmode, 0},
        {"gpu_get_blendmode", F_GPUGetBlendMode, 0},
        {"gpu_get_blendmode_ext", F_GPUGetBlendModeExt, 0},
        {"gpu_get_blendmode_ext_sepalpha", F_GPUGetBlendModeExtSepAlpha, 0},
        {"gpu_get_blendmode_src", F_GPUGetBlendModeSrc, 0},
        {"gpu_get_blendmode_dest", F_GPUGetBlendModeDest, 0},
        {"gpu_get_blendmode_srcalpha", F_GPUGetBlendModeSrcAlpha, 0},
        {"gpu_get_blendmode_destalpha", F_GPUGetBlendModeDestAlpha, 0},
        {"gpu_get_blendequation", F_GPUGetBlendEquation, 0},
        {"gpu_get_blendequation_sepalpha", F_GPUGetBlendEquationSepAlpha, 0},
        {"gpu_get_colorwriteenable", F_GPUGetColourWriteEnable, 0},
        {"gpu_get_colourwriteenable", F_GPUGetColourWriteEnable, 0},
        {"gpu_get_alphatestenable", F_GPUGetAlphaTestEnable, 0},
        {"gpu_get_alphatestref", F_GPUGetAlphaTestRef, 0},
        {"gpu_get_texfilter", F_GPUGetTexFilter, 0},
        {"gpu_get_texfilter_ext", F_GPUGetTexFilterExt, 1},
        {"gpu_get_texrepeat", F_GPUGetTexRepeat, 0},
        {"gpu_get_texrepeat_ext", F_GPUGetTexRepeatExt, 1},
        {"gpu_get_tex_filter", F_GPUGetTexFilter, 0},
        {"gpu_get_tex_filter_ext", F_GPUGetTexFilterExt, 1},
        {"gpu_get_tex_repeat", F_GPUGetTexRepeat, 0},
        {"gpu_get_tex_repeat_ext", F_GPUGetTexRepeatExt, 1},
        {"gpu_get_tex_mip_filter", F_GPUGetTexMipFilter, 0},
        {"gpu_get_tex_mip_filter_ext", F_GPUGetTexMipFilterExt, 1},
        {"gpu_get_tex_mip_bias", F_GPUGetTexMipBias, 0},
        {"gpu_get_tex_mip_bias_ext", F_GPUGetTexMipBiasExt, 1},
        {"gpu_get_tex_min_mip", F_GPUGetTexMinMip, 0},
        {"gpu_get_tex_min_mip_ext", F_GPUGetTexMinMipExt, 1},
        {"gpu_get_tex_max_mip", F_GPUGetTexMaxMip, 0},
        {"gpu_get_tex_max_mip_ext", F_GPUGetTexMaxMipExt, 1},
        {"gpu_get_tex_max_aniso", F_GPUGetTexMaxAniso, 0},
        {"gpu_get_tex_max_aniso_ext", F_GPUGetTexMaxAnisoExt, 1},
        {"gpu_get_tex_mip_enable", F_GPUGetTexMipEnable, 0},
        {"gpu_get_tex_mip_enable_ext", F_GPUGetTexMipEnableExt, 1},
        {"gpu_push_state", F_GPUPushState, 0},
        {"gpu_pop_state", F_GPUPopState, 0},
        {"gpu_get_state", F_GPUGetState, 0},
        {"gpu_set_state", F_GPUSetState, 1},
        {"gpu_set_scissor", F_GPUSetScissor, -1},
        {"gpu_get_scissor", F_GPUGetScissor, 0},
        {"draw_light_define_ambient", F_D3DLightSetAmbient, 1},
        {"draw_light_define_direction", F_D3DLightDefineDirection, 5},
        {"draw_light_define_point", F_D3DLightDefinePoint, 6},
        {"draw_light_enable", F_D3DLightEnable, 2},
        {"draw_set_lighting", F_D3DSetLighting, 1},
        {"draw_light_get_ambient", F_D3DLightGetAmbient, 0},
        {"draw_light_get", F_D3DLightGet, 1},
        {"draw_get_lighting", F_D3DGetLighting, 0},
};

}  // namespace

// Registers in two passes with the draw colour reset between them, which is why the rows are split
// over two tables. Names go to Function_Add in row order, so moving a row changes the order of
// registration.
void Init3DFunctions() {
    for (const Registration& r : k3DFirst) Function_Add(r.name, r.routine, r.count, false);
    // Every bit is set, so all four 8-bit channels are 255: opaque white, whatever the channel
    // order.
    Draw_Color = 0xFFFFFFFFu;
    // The matrix stack functions are registered here before the stack itself is reset below. That
    // works because this loop passes the routines on without calling them, but scripts should not
    // run until the function has returned.
    for (const Registration& r : k3DRest) Function_Add(r.name, r.routine, r.count, false);
    // Each start-up begins with an empty stack, as the first did.
    g_matstacktop = 0;
    // Slot 0 is the one the top index now selects, so it must hold a usable matrix even while the
    // stack counts as empty. Higher slots keep their old contents.
    g_matstack[0] = zzMatrix::Identity();
}

// InitBufferVertexFunctions and Setup_VertexBufferFunctions: vertex_buffer_builtins.cpp.
